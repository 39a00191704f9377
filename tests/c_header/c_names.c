/* The C names of the open modes and format codes, compiled as C, equal the
 * C++ enumerators one by one, and every enumerator has its C name. */
#include <stdio.h>
#include <string.h>

#include "c_names.h"
#include "fb.h"

#define CODE(name)                                                                                           \
    { #name, name }

static const NamedCode cCodes[] = {
    CODE(FB_MODE_READ_FRAME), CODE(FB_MODE_WRITE_FRAME), CODE(FB_MODE_READ_LINE), CODE(FB_MODE_WRITE_LINE),
    CODE(FB_FORMAT_PIX),      CODE(FB_FORMAT_SGI),       CODE(FB_FORMAT_GIF),     CODE(FB_FORMAT_TIFF8),
    CODE(FB_FORMAT_TIFF16),   CODE(FB_FORMAT_TIM),       CODE(FB_FORMAT_RLA),     CODE(FB_FORMAT_FIDO),
    CODE(FB_FORMAT_HARRY),    CODE(FB_FORMAT_BMP32),     CODE(FB_FORMAT_BMP24),   CODE(FB_FORMAT_EXR),
    CODE(FB_FORMAT_HDR),      CODE(FB_FORMAT_JPEG),      CODE(FB_FORMAT_TIFF32),  CODE(FB_FORMAT_PNG),
};

/* The modes are a bit set: 1 read, 2 write, 4 one row a call. */
_Static_assert(FB_MODE_READ_FRAME == 1, "frame read: the read bit alone");
_Static_assert(FB_MODE_WRITE_FRAME == 2, "frame write: the write bit alone");
_Static_assert(FB_MODE_READ_LINE == (1 | 4), "row read: read and one row a call");
_Static_assert(FB_MODE_WRITE_LINE == (2 | 4), "row write: write and one row a call");

int main(void) {
    const size_t n = sizeof cCodes / sizeof cCodes[0];
    int failures = 0;
    size_t i, j;
    if (n != cxxCodeCount) {
        printf("%zu C names for %zu C++ enumerators\n", n, cxxCodeCount);
        ++failures;
    }
    for (i = 0; i < cxxCodeCount; ++i) {
        const NamedCode* c = NULL;
        for (j = 0; j < n; ++j)
            if (strcmp(cCodes[j].name, cxxCodes[i].name) == 0) c = &cCodes[j];
        if (!c) {
            printf("no C name %s for the C++ value %d\n", cxxCodes[i].name, cxxCodes[i].value);
            ++failures;
        } else if (c->value != cxxCodes[i].value) {
            printf("%s is %d in C but %d in C++\n", c->name, c->value, cxxCodes[i].value);
            ++failures;
        }
    }
    if (failures) return 1;
    printf("%zu C names equal their C++ enumerators\n", n);
    return 0;
}
