// fbconvert IN OUT [format] [quality]
// Converts an image file into another format. Without a format code the
// output format follows the name of OUT (.pix, .rla, .tiff, .bmp, .jpg, ...).
#include <cstdio>
#include <cstdlib>

#include "fb.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        fprintf(stderr, "usage: %s IN OUT [format] [quality]\n", argv[0]);
        return 2;
    }
    int format = argc > 3 ? atoi(argv[3]) : 0;
    float quality = argc > 4 ? static_cast<float>(atof(argv[4])) : 90.0f;
    if (!convertImageFile(argv[1], argv[2], format, quality)) {
        const char* error = FBgetError();
        fprintf(stderr, "%s: cannot convert \"%s\" to \"%s\": %s\n", argv[0], argv[1], argv[2],
                *error ? error : "unknown error");
        return 1;
    }
    return 0;
}
