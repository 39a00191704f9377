// Independent BMP decoders for the differential tests (ImageMagick and
// Pillow) and the comparison of their pictures with our frames.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace bmptools {

constexpr const char* kPython = "/usr/bin/python3";

inline bool havePillow() {
    return fbtest::haveTool(kPython) &&
           fbtest::run(std::string(kPython) + " -c 'import PIL' 2>/dev/null") == 0;
}

#define BMP_REQUIRE_PILLOW()                                                                                 \
    do {                                                                                                     \
        if (!bmptools::havePillow()) GTEST_SKIP() << "Pillow (python3-pil) is not installed";                \
    } while (0)

// Runs a Python program with Pillow; false when it failed.
inline bool python(const std::string& program) {
    return fbtest::run(std::string(kPython) + " -c " + fbtest::shq(program)) == 0;
}

// ImageMagick's decode of a file as 8-bit PAM (RGB or RGB_ALPHA).
inline bool magickDecode(const std::string& path, const std::string& scratch, fbtest::Picture* out) {
    const std::string pam = scratch + ".im.pam";
    if (fbtest::run(std::string(fbtest::kConvert) + " " + fbtest::shq(path) + " -depth 8 " +
                    fbtest::shq("PAM:" + pam)) != 0)
        return false;
    return fbtest::readPNM(pam, out);
}

// Pillow's decode of a file as RGBA (Pillow reads 32-bit BI_RGB as RGB, so its
// alpha is 255 there).
inline bool pillowDecode(const std::string& path, const std::string& scratch, fbtest::Picture* out) {
    const std::string pam = scratch + ".pil.pam";
    std::ostringstream py;
    py << "from PIL import Image\n"
       << "im = Image.open(" << fbtest::shq(path) << ").convert('RGBA')\n"
       << "f = open(" << fbtest::shq(pam) << ", 'wb')\n"
       << "f.write(b'P7\\nWIDTH %d\\nHEIGHT %d\\nDEPTH 4\\nMAXVAL 255\\nTUPLTYPE RGB_ALPHA\\nENDHDR\\n' % "
          "im.size)\n"
       << "f.write(im.tobytes())\n";
    return python(py.str()) && fbtest::readPNM(pam, out);
}

enum class Alpha { Compare, Opaque, Ignore };

// Compares a frame (bottom row first) with a picture (top row first): R, G
// and B always; A against the picture's alpha, against 255, or not at all.
inline ::testing::AssertionResult samePixels(const std::vector<uint8_t>& frame, int width, int height,
                                             const fbtest::Picture& ref, Alpha alpha) {
    if (ref.width != width || ref.height != height)
        return ::testing::AssertionFailure()
               << "size " << width << "x" << height << " vs " << ref.width << "x" << ref.height;
    const bool refAlpha = ref.channels == 4 || ref.channels == 2;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* px = &frame[(static_cast<size_t>(height - 1 - y) * width + x) * 4];
            for (int c = 0; c < 4; ++c) {
                int want;
                if (c < 3)
                    want = ref.channels >= 3 ? ref.at(x, y, c) : ref.at(x, y, 0);
                else if (alpha == Alpha::Ignore)
                    continue;
                else
                    want = alpha == Alpha::Compare && refAlpha ? ref.at(x, y, ref.channels - 1) : 255;
                if (px[c] != want)
                    return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") channel " << c
                                                         << ": " << int(px[c]) << " vs " << want;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace bmptools
