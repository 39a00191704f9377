// The SGI image library's small services, which every other file of it may
// call and which call none of them: the error text, the byte-order
// converters, and the sizes of the row buffers.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sgi_internal.h"

namespace {

char* sgiErrorText = nullptr;

// Bytes of one row of 16-bit samples as the library has always sized it:
// xsize samples and a sixty-fourth more, two bytes each, twice over.
size_t oneRowBytes(unsigned int xsize) {
    return 4 * (static_cast<size_t>(xsize) + xsize / 64);
}

} // namespace

void img_seterror(const char* message) {
    free(sgiErrorText);
    sgiErrorText = message ? strdup(message) : nullptr;
}

void img_seterrorf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    img_seterror(text.c_str());
}

const char* img_lasterror() {
    return sgiErrorText ? sgiErrorText : "";
}

bool img_file_big_endian(const sgi_image* image) {
    return (image->swap != 0) != SGI_HOST_BIG_ENDIAN;
}

size_t img_tempbuffer_size(unsigned int xsize) {
    const size_t asWritten = oneRowBytes(xsize);
    const size_t longestRow = 4 * static_cast<size_t>(xsize) + 2;
    return asWritten > longestRow ? asWritten : longestRow;
}

extern "C" FB_API unsigned short* ibufalloc(sgi_image* image) {
    const size_t bytes = oneRowBytes(image->xsize);
    return static_cast<unsigned short*>(calloc(bytes ? bytes : 1, 1));
}

extern "C" FB_API int cvtshorts(void* buffer, int length) {
    auto* b = static_cast<uint8_t*>(buffer);
    for (int i = 0; i + 1 < length; i += 2) {
        const uint8_t t = b[i];
        b[i] = b[i + 1];
        b[i + 1] = t;
    }
    return 1;
}

extern "C" FB_API int cvtlongs(void* buffer, int length) {
    auto* b = static_cast<uint8_t*>(buffer);
    for (int i = 0; i + 3 < length; i += 4) {
        uint32_t v;
        memcpy(&v, b + i, 4);
        v = swaplong(v);
        memcpy(b + i, &v, 4);
    }
    return 1;
}

extern "C" FB_API int cvtimage(sgi_image* image) {
    cvtshorts(&image->magic, 2);
    cvtshorts(&image->type, 2);
    cvtshorts(&image->dim, 2);
    cvtshorts(&image->xsize, 2);
    cvtshorts(&image->ysize, 2);
    cvtshorts(&image->zsize, 2);
    cvtlongs(&image->pixmin, 4);
    cvtlongs(&image->pixmax, 4);
    cvtlongs(&image->wasteBytes, 4);
    cvtlongs(&image->colormap, 4);
    return 1;
}

uint32_t swaplong(uint32_t value) {
    return __builtin_bswap32(value);
}
