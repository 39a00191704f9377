// One harness for every FB reader. The format comes from the FB_FUZZ_FORMAT
// environment variable, from "--format=NAME" (replay), or from the program's
// name (fuzz_image_NAME). The input is written to a temporary file carrying
// the format's suffix, then opened, read as a frame, read row by row, closed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "fb.h"
#include "fuzz_common.h"
#include "imagetype/ymImage.h"

namespace {

struct Format {
    const char* name;
    const char* suffix;
};
const Format kFormats[] = {
    {"pix", ".pix"}, {"pix32", ".pix"}, {"tiff", ".tif"}, {"sgi", ".sgi"}, {"rla", ".rla"},
    {"bmp", ".bmp"}, {"jpeg", ".jpg"},  {"png", ".png"},  {"gif", ".gif"}, {"tga", ".tga"},
    {"hdr", ".hdr"}, {"exr", ".exr"},
};

// Frames above this many pixels are read only row by row, so that a header
// declaring a huge picture exercises the reader's own checks, not the
// harness's memory.
constexpr long kMaxFramePixels = 1 << 22;

const char* g_suffix = ".pix";

void readAll(const std::string& path) {
    bool small = false;
    FB* fb = FBopen(path.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 90.0f);
    if (fb) {
        long pixels = static_cast<long>(fb->width) * fb->height;
        small = fb->width > 0 && fb->height > 0 && pixels <= kMaxFramePixels;
        if (small) {
            std::vector<uint8_t> frame(static_cast<size_t>(pixels) * 8);
            FBread(fb, frame.data());
            FBread(fb, frame.data());
        }
        FBclose(fb);
    }
    fb = FBopen(path.c_str(), FBmode::ReadLine, -1, 0, 0, 0, 0.0f, 0, 90.0f);
    if (fb) {
        if (fb->width > 0) {
            std::vector<uint8_t> row(static_cast<size_t>(fb->width) * 8);
            for (int y = 0; y < fb->height + 2; ++y)
                if (FBread(fb, row.data()) <= 0 && y > fb->height) break;
        }
        FBclose(fb);
    }
    // Float readers fill image objects; the loader reads a whole frame.
    if (small) {
        ymImage::Image* image = FBloadImage(path.c_str());
        delete image;
    }
}

} // namespace

bool fuzzSelectFormat(const char* name) {
    for (const Format& f : kFormats) {
        if (strcmp(f.name, name) == 0) {
            g_suffix = f.suffix;
            return true;
        }
    }
    return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool chosen = fuzzChooseFormat();
    (void)chosen;
    std::string path = fuzzWriteTemp(data, size, g_suffix);
    if (path.empty()) return 0;
    readAll(path);
    unlink(path.c_str());
    return 0;
}
