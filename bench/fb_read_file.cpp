// fb_read_file frame|rows|image FILE
// Reads an image file through FBopen and FBread, as one frame or row by row,
// or loads it into an image object with FBloadImage, and nothing else: the
// library's side of the whole-process comparisons. The frame is the caller's
// plain heap memory, as an application's would be.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "fb.h"
#include "imagetype/ymImage.h"

int main(int argc, char** argv) {
    const bool rows = argc == 3 && strcmp(argv[1], "rows") == 0;
    const bool image = argc == 3 && strcmp(argv[1], "image") == 0;
    if (argc != 3 || (!rows && !image && strcmp(argv[1], "frame") != 0)) {
        fprintf(stderr, "usage: %s frame|rows|image FILE\n", argv[0]);
        return 2;
    }
    if (image) {
        std::unique_ptr<ymImage::Image> loaded(FBloadImage(argv[2]));
        if (loaded) return 0;
        fprintf(stderr, "%s: cannot load \"%s\": %s\n", argv[0], argv[2], FBgetError());
        return 1;
    }
    FB* fb = FBopen(argv[2], rows ? FBmode::ReadLine : FBmode::ReadFrame, -1, 0, 0, 0, 0, 0, 0);
    if (!fb) {
        fprintf(stderr, "%s: cannot open \"%s\": %s\n", argv[0], argv[2], FBgetError());
        return 1;
    }
    const size_t width = static_cast<size_t>(fb->width), height = static_cast<size_t>(fb->height);
    std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[4 * width * (rows ? 1 : height)]);
    long moved = 0;
    if (pixels && rows) {
        for (size_t y = 0; y < height; ++y)
            moved += FBread(fb, pixels.get());
    } else if (pixels) {
        moved = FBread(fb, pixels.get());
    }
    const bool closed = FBclose(fb) != 0;
    if (moved != static_cast<long>(width * height) || !closed) {
        fprintf(stderr, "%s: reading \"%s\" failed: %s\n", argv[0], argv[2], FBgetError());
        return 1;
    }
    return 0;
}
