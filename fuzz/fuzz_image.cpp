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
#include <memory>
#include <vector>

#include "fb.h"
#include "fuzz_common.h"
#include "imagetype/ymImage.h"
#include "libfb/fmt_codecs.h"

namespace {

// The input as the harness holds it: the codecs that FBopen never selects
// are opened through their own opens, which may want its first bytes or size.
struct Input {
    const uint8_t* data;
    size_t size;
};
typedef FB* (*Opener)(const std::string& path, int mode, const Input& input);

FB* openByDetection(const std::string& path, int mode, const Input&) {
    return FBopen(path.c_str(), mode, -1, 0, 0, 0, 0.0f, 0, 90.0f);
}

FB* openFido(const std::string& path, int mode, const Input&) {
    return FBopenWithDriver(path.c_str(), mode, -1, FBopenReadFIDO);
}

// A HARRY file records no height: take as many whole lines as the input has,
// up to the tallest frame, and at least one.
FB* openHarry(const std::string& path, int mode, const Input& input) {
    const size_t lines = input.size / 1440;
    const auto height = static_cast<uint16_t>(lines < 1 ? 1 : lines > 576 ? 576 : lines);
    return FBopenWithDriver(path.c_str(), mode, -1,
                            [height](FBprivate* p) { return FBopenReadHARRY(p, height); });
}

FB* openTim(const std::string& path, int mode, const Input& input) {
    uint8_t first[8] = {0};
    if (input.size) memcpy(first, input.data, input.size < sizeof first ? input.size : sizeof first);
    return FBopenWithDriver(path.c_str(), mode, -1,
                            [&first](FBprivate* p) { return FBopenReadTIM(p, first); });
}

struct Format {
    const char* name;
    const char* suffix;
    Opener open;
};
const Format kFormats[] = {
    {"pix", ".pix", openByDetection},  {"pix32", ".pix", openByDetection}, {"tiff", ".tif", openByDetection},
    {"sgi", ".sgi", openByDetection},  {"rla", ".rla", openByDetection},   {"bmp", ".bmp", openByDetection},
    {"jpeg", ".jpg", openByDetection}, {"png", ".png", openByDetection},   {"gif", ".gif", openByDetection},
    {"tga", ".tga", openByDetection},  {"hdr", ".hdr", openByDetection},   {"exr", ".exr", openByDetection},
    {"fido", ".cin", openFido},        {"harry", ".yuv", openHarry},       {"tim", ".tim", openTim},
};

const Format* g_format = &kFormats[0];

void readAll(const std::string& path, const Input& input) {
    bool small = false;
    FB* fb = g_format->open(path, FBmode::ReadFrame, input);
    if (fb) {
        small = fuzzReadFrames(fb);
        FBclose(fb);
    }
    fb = g_format->open(path, FBmode::ReadLine, input);
    if (fb) {
        fuzzReadRows(fb);
        FBclose(fb);
    }
    // Float readers fill image objects; the loader reads a whole frame (of
    // the formats FBopen detects).
    if (small && g_format->open == openByDetection) {
        ymImage::Image* image = FBloadImage(path.c_str());
        delete image;
    }
}

} // namespace

bool fuzzSelectFormat(const char* name) {
    for (const Format& f : kFormats) {
        if (strcmp(f.name, name) == 0) {
            g_format = &f;
            return true;
        }
    }
    return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool chosen = fuzzChooseFormat();
    (void)chosen;
    fuzzWithTempFile(data, size, g_format->suffix, [&](const std::string& path) {
        readAll(path, Input{data, size});
    });
    return 0;
}
