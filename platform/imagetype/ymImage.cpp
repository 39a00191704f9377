/*
 * Mirrors an image top to bottom by swapping tightly packed rows through a one-row buffer,
 * whatever the pixel type, since pixelSize gives the byte width.
 */
#include "imagetype/ymImage.h"

#include <cstring>
#include <vector>

namespace ymImage {

void imageFlipVertical(Image* image) {
    if (!image || !image->pixels() || image->width() < 1 || image->height() < 2) return;
    const size_t rowBytes = static_cast<size_t>(image->width()) * static_cast<size_t>(image->pixelSize());
    auto* base = static_cast<unsigned char*>(image->pixels());
    std::vector<unsigned char> tmp(rowBytes);
    // Works inwards from both ends; an odd height leaves the middle row in place.
    for (int top = 0, bottom = image->height() - 1; top < bottom; ++top, --bottom) {
        unsigned char* a = base + static_cast<size_t>(top) * rowBytes;
        unsigned char* b = base + static_cast<size_t>(bottom) * rowBytes;
        memcpy(tmp.data(), a, rowBytes);
        memcpy(a, b, rowBytes);
        memcpy(b, tmp.data(), rowBytes);
    }
}

} // namespace ymImage
