// The Radiance RGBE reader: header parse, flat and run-length scanlines, the
// float image it fills, failures, and files written by ImageMagick and vips
// against vips's own decode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "damage_sweep.h"
#include "fb.h"
#include "float_image_checks.h"
#include "hdr_bytes.h"
#include "imagetype/TypedImage.h"
#include "libfb/fb_drivers.h"
#include "libfb/fmt_hdr.h"
#include "test_support.h"

namespace {

using fbtest::shq;
using fbtest::TempDir;
using hdrbytes::Bytes;

// Carries its own line feed, so a case that puts "\n" straight after it gets the blank line that
// ends a header.
const char kFormat[] = "FORMAT=32-bit_rle_rgbe\n";

// Used to push FORMAT or GAMMA= to a chosen line position, since the reader limits how many other
// lines a header may hold. A count of 0 gives an empty string.
std::string repeat(const std::string& line, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += line;
    return s;
}

// Only the path and the mode vary between these tests. A refused open comes back as null with its
// text in FBgetError(); a handle that is returned must be closed by the caller.
FB* openRead(const std::string& path, int mode = FBmode::ReadFrame) {
    return FBopen(path.c_str(), mode, -1, 0, 0, 0, 0.0f, 0, 90.0f);
}

// The floats a picture of RGBE pixels (top row first) must give, in the
// image's order: bottom row first.
std::vector<float> expectedImage(const Bytes& px, int width, int height) {
    // Three floats a pixel here against four bytes a pixel in px: the exponent byte has no float
    // of its own.
    std::vector<float> f(3 * static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = &px[4 * (static_cast<size_t>(y) * width + x)];
            // Turns the rows over. In a 3x2 picture the first pixel of the file (y = 0) goes to
            // row 1 of the image, which is float index 3 * (1 * 3 + 0) = 9.
            float* out = &f[3 * (static_cast<size_t>(height - 1 - y) * width + x)];
            // The three mantissas share the exponent byte p[3]. Mantissa 128 under exponent 129
            // gives 128 * 2^-7 = 1.0.
            for (int c = 0; c < 3; ++c)
                out[c] = hdrbytes::expected(p[c], p[3]);
        }
    }
    return f;
}

// Copies the pixels in the order the image stores them, without turning rows over. The cast relies
// on a pixel being three packed floats and on rows following each other without padding.
std::vector<float> imageFloats(const ymImage::Float3Image& image) {
    const auto* f = reinterpret_cast<const float*>(image.data());
    return std::vector<float>(f, f + 3 * static_cast<size_t>(image.width()) * image.height());
}

// Decodes scanline bytes with the run-length reader from memory.
int decode(const Bytes& data, int width, int height, std::vector<float>* out) {
    // No RGBE pixel decodes to a negative number, so a float that the reader skips stays at -1 and
    // cannot pass for a decoded value.
    out->assign(3 * static_cast<size_t>(width) * height, -1.0f);
    // The stream ends at data.size(), so data cut short looks to the reader like a file that ends
    // early. The cast only drops const for fmemopen's signature; mode "rb" does not write.
    FILE* f = fmemopen(const_cast<uint8_t*>(data.data()), data.size(), "rb");
    EXPECT_TRUE(f);
    // Answers 0 on success and -1 on failure, and fills the rows in file order. The turn to bottom
    // row first belongs to FBreadImage, so tests that use this helper compare pixel i with RGBE
    // pixel i directly.
    const int result = FBreadPixelsRLEHDR(f, out->data(), width, height);
    fclose(f);
    return result;
}

// ---- Header ------------------------------------------------------------------

TEST(HdrOpen, HeaderTable) {
    TempDir tmp;
    const std::string path = tmp.path("case.hdr");
    // 24 bytes, exactly the flat pixel data of the 3x2 picture that the accepted headers declare.
    const Bytes pixels(4 * 6, 0x80);
    // Positions in the case names count from the line after "#?". In the position 11 case five
    // SOFTWARE lines, FORMAT and five X lines make 5 + 1 + 5 = 11, so the last X is the line
    // refused. FORMAT itself may stand in position 11, as the case with ten other lines before it
    // shows.
    struct Case {
        const char* why;
        std::string header;
        bool opens;
        // Compared only when the file opens; the refused cases leave both at 0.
        int width, height;
        std::string error;      // exact; "<path>" stands for the file's name
        // False where the file has to stop right after the blank line. Pixel bytes there would be
        // taken for the size line and give another error.
        bool withPixels = true; // pixel bytes follow the header
    } cases[] = {
        {"program type line, FORMAT, blank, size", "#?RADIANCE\n" + std::string(kFormat) + "\n-Y 2 +X 3\n",
         true, 3, 2, ""},
        {"no program type line", std::string(kFormat) + "\n-Y 2 +X 3\n", true, 3, 2, ""},
        {"ten other lines, then FORMAT",
         "#?RADIANCE\n" + repeat("SOFTWARE=x\n", 10) + kFormat + "\n-Y 2 +X 3\n", true, 3, 2, ""},
        {"an other line in position 11",
         "#?RADIANCE\n" + repeat("SOFTWARE=x\n", 5) + kFormat + repeat("X\n", 5) + "\n-Y 2 +X 3\n", false, 0,
         0, "RGBE bad file format: missing blank line after FORMAT specifier"},
        {"GAMMA= as line 15",
         "#?RADIANCE\n" + repeat("A=b\n", 10) + kFormat +
             "EXPOSURE=1\nGAMMA=1.0\nGAMMA=1.5\nGAMMA=2.2\n\n-Y 2 +X 3\n",
         true, 3, 2, ""},
        {"GAMMA= without a value after line 10",
         "#?RADIANCE\n" + repeat("A=b\n", 10) + kFormat + "GAMMA=x\n\n-Y 2 +X 3\n", false, 0, 0,
         "RGBE bad file format: missing blank line after FORMAT specifier"},
        {"carriage returns: FORMAT and blank line not recognised",
         "#?RADIANCE\r\nFORMAT=32-bit_rle_rgbe\r\n\r\n-Y 2 +X 3\r\n", false, 0, 0, "RGBE read error"},
        {"size line with +Y", std::string(kFormat) + "\n+Y 2 +X 3\n", false, 0, 0,
         "RGBE bad file format: missing image size specifier"},
        {"size line with -X", std::string(kFormat) + "\n-Y 2 -X 3\n", false, 0, 0,
         "RGBE bad file format: missing image size specifier"},
        {"size line with free spacing", std::string(kFormat) + "\n-Y   2+X3 trailing words\n", true, 3, 2,
         ""},
        {"blank line before FORMAT", "#?RADIANCE\nA=b\n\n" + std::string(kFormat) + "\n-Y 2 +X 3\n", false, 0,
         0, "RGBE bad file format: no FORMAT specifier found"},
        {"a line starting with NUL", std::string("#?RADIANCE\n") + '\0' + "x\n" + kFormat + "\n-Y 2 +X 3\n",
         false, 0, 0, "RGBE bad file format: incomplete header"},
        {"end of file inside the header", "#?RADIANCE\n" + std::string(kFormat), false, 0, 0,
         "RGBE read error"},
        {"end of file after the blank line", "#?RADIANCE\n" + std::string(kFormat) + "\n", false, 0, 0,
         "RGBE read error", false},
        {"height 0", std::string(kFormat) + "\n-Y 0 +X 3\n", false, 0, 0,
         "FBopen: image size 3x0 of \"<path>\" is outside 1..32767"},
        {"negative width", std::string(kFormat) + "\n-Y 2 +X -3\n", false, 0, 0,
         "FBopen: image size -3x2 of \"<path>\" is outside 1..32767"},
        {"width 32768", std::string(kFormat) + "\n-Y 2 +X 32768\n", false, 0, 0,
         "FBopen: image size 32768x2 of \"<path>\" is outside 1..32767"},
        {"height beyond int does not wrap to 2", std::string(kFormat) + "\n-Y 4294967298 +X 3\n", false, 0, 0,
         "FBopen: image size 3x2147483647 of \"<path>\" is outside 1..32767"},
        {"a 1023-byte line is one line, its line feed no blank line",
         "#?RADIANCE\n" + std::string(1023, 'x') + "\n" + kFormat + "\n-Y 2 +X 3\n", true, 3, 2, ""},
        {"a 5000-byte line counts once among the first ten",
         "#?RADIANCE\n" + std::string(5000, 'y') + "\n" + repeat("A=b\n", 9) + kFormat + "\n-Y 2 +X 3\n",
         true, 3, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Bytes file;
        hdrbytes::append(file, c.header);
        if (c.withPixels) file.insert(file.end(), pixels.begin(), pixels.end());
        fbtest::writeFile(path, file);
        // Clears the text left by the case before, so that the comparison below sees what this
        // open reported.
        FBerror("");
        FB* fb = openRead(path);
        EXPECT_EQ(fb != nullptr, c.opens) << FBgetError();
        // An accepted file ends its case here, without a look at the error text. If it should have
        // been refused, the check above has already failed.
        if (fb) {
            EXPECT_EQ(fb->width, c.width);
            EXPECT_EQ(fb->height, c.height);
            FBclose(fb);
            continue;
        }
        // The size messages quote the file's path, which lies in a temporary directory and so is
        // not known when the table is written. The placeholder is swapped for it here; cases
        // without one are compared as they stand.
        std::string expected = c.error;
        const size_t at = expected.find("<path>");
        if (at != std::string::npos) expected.replace(at, 6, path);
        EXPECT_EQ(std::string(FBgetError()), expected);
    }
}

// The picture is flat because 3 pixels is below the width of 8 at which run-length scanlines
// begin.
TEST(HdrOpen, FieldsSlotsAndNoFrameRead) {
    TempDir tmp;
    const std::string path = tmp.path("small.hdr");
    fbtest::writeFile(path, hdrbytes::file(3, 2, hdrbytes::picture(3, 2), false));
    FB* fb = openRead(path);
    ASSERT_TRUE(fb) << FBgetError();
    imagereader::expectHandle(fb, 3, 2, 3, FBformat::HDR, ymImage::PixelFloat3, 4);
    EXPECT_EQ(FBclose(fb), 1);
}

// The file is the same good 3x2 picture that opens in frame mode, so the refusal comes from the
// mode alone. The text set beforehand must survive: this failure neither writes a message nor
// clears the old one.
TEST(HdrOpen, RowModeFailsWithoutMessage) {
    TempDir tmp;
    const std::string path = tmp.path("small.hdr");
    fbtest::writeFile(path, hdrbytes::file(3, 2, hdrbytes::picture(3, 2), false));
    FBerror("kept");
    EXPECT_EQ(openRead(path, FBmode::ReadLine), nullptr);
    EXPECT_STREQ(FBgetError(), "kept");
}

// The packed file keeps the .hdr name although its bytes are the output of compress. The refusal
// has to quote that path, the one the caller passed, and not anything about the pipe behind it.
TEST(HdrOpen, CompressedFileReadThroughAPipeIsRefused) {
    FB_REQUIRE_TOOL("compress");
    TempDir tmp;
    const std::string plain = tmp.path("p"), path = tmp.path("packed.hdr");
    fbtest::writeFile(plain, hdrbytes::file(3, 2, hdrbytes::picture(3, 2), false));
    ASSERT_EQ(fbtest::run("compress -c " + shq(plain) + " > " + shq(path)), 0);
    EXPECT_EQ(openRead(path), nullptr);
    EXPECT_EQ(std::string(FBgetError()), "FBopen: (" + path + ") Can't read HDR format from a pipe.");
}

TEST(HdrHeader, RecordValues) {
    // The program type is longer than the record keeps: the first 15 characters, RADIANCE_AND_MO,
    // must survive, and the rest of the line is dropped. PIXELS stands where the first scanline
    // would begin.
    const std::string text = "#?RADIANCE_AND_MORE_THAN_15 words\nGAMMA=2.2\nEXPOSURE=0.5\n" +
                             std::string(kFormat) + "\n-Y 4 +X 9\nPIXELS";
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
    ASSERT_TRUE(f);
    RgbeHeaderInfo info;
    // Fills the record with junk, so that flags and values that come out right must have been set
    // by the reader and were not zero by luck.
    memset(&info, 0x55, sizeof info);
    int width = 0, height = 0;
    EXPECT_EQ(FBreadHeaderHDR(f, &width, &height, &info), 0) << FBgetError();
    EXPECT_EQ(width, 9);
    EXPECT_EQ(height, 4);
    // The flags must be exactly these three, so a stray bit left from the junk would fail as well.
    EXPECT_EQ(info.flags, RGBE_VALID_PROGRAMTYPE | RGBE_VALID_GAMMA | RGBE_VALID_EXPOSURE);
    EXPECT_STREQ(info.programType, "RADIANCE_AND_MO");
    EXPECT_EQ(info.gamma, 2.2f);
    EXPECT_EQ(info.exposure, 0.5f);
    // Six bytes are read and the seventh stays 0, which makes the buffer a string for the
    // comparison.
    char rest[7] = {};
    EXPECT_EQ(fread(rest, 1, 6, f), 6u) << "the stream stops at the first scanline";
    EXPECT_STREQ(rest, "PIXELS");
    fclose(f);

    // A header without those lines: flags clear, values 1.0.
    const std::string bare = std::string(kFormat) + "\n-Y 1 +X 1\n";
    // The record still holds the values of the first header. The checks below therefore also show
    // that a second call resets the fields whose lines are missing.
    f = fmemopen(const_cast<char*>(bare.data()), bare.size(), "rb");
    EXPECT_EQ(FBreadHeaderHDR(f, &width, &height, &info), 0);
    EXPECT_EQ(info.flags, 0u);
    EXPECT_STREQ(info.programType, "");
    EXPECT_EQ(info.gamma, 1.0f);
    EXPECT_EQ(info.exposure, 1.0f);
    fclose(f);
}

// With a null record the reader does not treat "#?" and GAMMA= as special, so both use up the ten
// other lines. "#?" with nine lines makes ten and passes; with ten it makes eleven and fails,
// although FBopen accepts that same header in HeaderTable.
TEST(HdrHeader, WithoutARecordEveryLineCounts) {
    struct Case {
        const char* why;
        std::string text;
        int result;
    } cases[] = {
        {"#? line and nine others", "#?RADIANCE\n" + repeat("A=b\n", 9) + kFormat + "\n-Y 1 +X 1\n", 0},
        {"#? line and ten others", "#?RADIANCE\n" + repeat("A=b\n", 10) + kFormat + "\n-Y 1 +X 1\n", -1},
        {"GAMMA= after line 10", repeat("A=b\n", 10) + kFormat + "GAMMA=2.2\n\n-Y 1 +X 1\n", -1},
    };
    for (const Case& c : cases) {
        FILE* f = fmemopen(const_cast<char*>(c.text.data()), c.text.size(), "rb");
        int width = 0, height = 0;
        EXPECT_EQ(FBreadHeaderHDR(f, &width, &height, nullptr), c.result) << c.why;
        fclose(f);
    }
}

// ---- Pixels ------------------------------------------------------------------

TEST(HdrPixels, Conversion) {
    // The cases cover an ordinary pixel, exponent 0 (black whatever the mantissas are), and the
    // two ends of the exponent range. Exponent 1 scales by 2^-135, and exponent 255 by 2^119,
    // where 128 gives 2^126.
    struct Case {
        uint8_t rgbe[4];
        float r, g, b;
    } cases[] = {
        {{128, 64, 0, 129}, 1.0f, 0.5f, 0.0f},
        {{255, 255, 255, 0}, 0.0f, 0.0f, 0.0f},
        {{1, 2, 255, 1}, std::ldexp(1.0f, -135), std::ldexp(1.0f, -134), 255 * std::ldexp(1.0f, -135)},
        {{255, 1, 128, 255}, 255 * std::ldexp(1.0f, 119), std::ldexp(1.0f, 119), std::ldexp(1.0f, 126)},
    };
    for (const Case& c : cases) {
        float r, g, b;
        // The results are compared exactly. An 8-bit mantissa times a power of two needs no
        // rounding in a float, not even at 2^-135, which lies below the smallest normal number and
        // would be lost if such values were flushed to zero.
        FBrgbeToFloatHDR(&r, &g, &b, c.rgbe);
        EXPECT_EQ(r, c.r);
        EXPECT_EQ(g, c.g);
        EXPECT_EQ(b, c.b);
    }
}

// The data begins with 2, 2, 0, 130, the shape of a run-length marker. Below width 8 there are no
// run-length scanlines, so these bytes must come out as a pixel with mantissas 2, 2, 0 and
// exponent 130.
TEST(HdrPixels, NarrowPicturesAreFlatEvenWithMarkerBytes) {
    const Bytes px = {2, 2, 0, 130, 128, 64, 0, 129, 9, 9, 9, 0, 2, 2, 0, 3, 1, 1, 1, 137, 0, 255, 0, 128};
    std::vector<float> out;
    ASSERT_EQ(decode(px, 3, 2, &out), 0) << FBgetError();
    for (size_t i = 0; i < 6; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(out[3 * i + c], hdrbytes::expected(px[4 * i + c], px[4 * i + 3])) << i;
}

// A run-length scanline of width 130 whose four planes are each coded as the
// pairs given.
Bytes scanline130(const Bytes& plane) {
    // The last two bytes hold the width, high byte first: 0 * 256 + 130. The plane passed in has
    // to expand to 130 bytes for the scanline to be whole.
    Bytes d = {2, 2, 0, 130};
    // Since the same plane is coded four times, the mantissas and the exponent of a pixel are all
    // the same byte. The expected values in RunsAndLiterals depend on that.
    for (int c = 0; c < 4; ++c)
        d.insert(d.end(), plane.begin(), plane.end());
    return d;
}

TEST(HdrPixels, RunsAndLiterals) {
    // (128, v): a literal of 128 bytes starting with v; (129, v): a run of
    // one byte.
    Bytes plane = {128, 130};
    // With the 130 above, these 127 bytes fill up the literal of 128, the longest there is. A
    // count of 128 is still a literal; runs begin at 129.
    for (int i = 1; i < 128; ++i)
        plane.push_back(static_cast<uint8_t>(130 + i % 7));
    plane.insert(plane.end(), {129, 131, 129, 132});
    std::vector<float> out;
    ASSERT_EQ(decode(scanline130(plane), 130, 1, &out), 0) << FBgetError();
    // The plane once expanded: 128 literal bytes, then 131 at x = 128 and 132 at x = 129 from the
    // two runs of one byte.
    auto byteAt = [](int x) { return x == 0 ? 130 : x < 128 ? 130 + x % 7 : 131 + (x - 128); };
    for (int x = 0; x < 130; ++x) {
        // One byte serves as mantissa and exponent. At x = 0 that is 130 under exponent 130, so
        // 130 * 2^-6 = 2.03125.
        const float v = hdrbytes::expected(static_cast<uint8_t>(byteAt(x)), static_cast<uint8_t>(byteAt(x)));
        EXPECT_EQ(out[3 * x], v) << x;
        EXPECT_EQ(out[3 * x + 2], v) << x;
    }

    const Bytes run = {255, 140, 131, 141}; // runs of 127 and 3
    // The bad counts miss by one, to catch a limit that is off by one. In a plane of 8, code 137
    // is a run of 9; 134 followed by 131 is 6 + 3 = 9, where each run fits by itself but the
    // second passes the end.
    struct Case {
        const char* why;
        Bytes data;
        int width;
        const char* error;
    } cases[] = {
        {"a zero count", {2, 2, 0, 8, 0, 5}, 8, "RGBE bad file format: bad scanline data"},
        {"a run longer than the plane", {2, 2, 0, 8, 137, 5}, 8, "RGBE bad file format: bad scanline data"},
        {"a run past the rest of the plane",
         {2, 2, 0, 8, 134, 5, 131, 5},
         8,
         "RGBE bad file format: bad scanline data"},
        {"a literal longer than the plane",
         {2, 2, 0, 8, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         8,
         "RGBE bad file format: bad scanline data"},
        {"a width field that is not the width",
         {2, 2, 0, 9, 136, 5},
         8,
         "RGBE bad file format: wrong scanline width"},
        {"the file ends inside a literal", {2, 2, 0, 8, 8, 1, 2, 3}, 8, "RGBE read error"},
        {"the file ends inside a pair", {2, 2, 0, 8, 136}, 8, "RGBE read error"},
        {"the file ends inside the marker", {2, 2, 0}, 8, "RGBE read error"},
        {"the file ends after the first scanline", scanline130(run), 130, "RGBE read error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FBerror("");
        // The case of width 130 holds one good scanline and is asked for two, so the end of the
        // file is met where the second marker should be. The other cases ask for a single row.
        EXPECT_EQ(decode(c.data, c.width, c.width == 130 ? 2 : 1, &out), -1);
        EXPECT_STREQ(FBgetError(), c.error);
    }
}

// The switch to flat data is final: the reader does not look for a marker again, and row 2 is read
// as flat pixels as well.
TEST(HdrPixels, AScanlineWithoutMarkerStartsFlatDataToTheEnd) {
    const int w = 16, h = 3;
    const Bytes px = hdrbytes::picture(w, h, 5);
    Bytes d;
    hdrbytes::appendRleScanline(d, px.data(), w);
    d.insert(d.end(), px.begin() + 4 * w, px.end()); // rows 1 and 2 flat
    // Holds because picture() gives each pixel a first byte of 128 or more.
    ASSERT_NE(px[4 * w], 2) << "the flat row must not look like a marker";
    std::vector<float> out;
    ASSERT_EQ(decode(d, w, h, &out), 0) << FBgetError();
    for (int i = 0; i < w * h; ++i)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(out[3 * i + c], hdrbytes::expected(px[4 * i + c], px[4 * i + 3])) << i;

    // The marker test: a third byte of 128 or more is no marker.
    Bytes flat = {2, 2, 0x80, 16};
    // Fifteen more pixels complete the row of 16. The fourth byte equals the low byte of the
    // width, so it is the 0x80 in third place that has to rule the marker out.
    flat.insert(flat.end(), 4 * 15, 7);
    ASSERT_EQ(decode(flat, 16, 1, &out), 0) << FBgetError();
    // The four bytes were used as a pixel: mantissas 2, 2 and 0x80 under exponent 16.
    EXPECT_EQ(out[0], hdrbytes::expected(2, 16));
    EXPECT_EQ(out[2], hdrbytes::expected(0x80, 16));
}

// ---- The image object ----------------------------------------------------------

TEST(HdrImage, LoadsBottomRowFirst) {
    TempDir tmp;
    // The widths stand on both sides of 8, where run-length scanlines begin. 300 does not fit one
    // byte, so its marker uses the high byte too: 1 * 256 + 44.
    struct Case {
        int width, height;
        bool rle;
    } cases[] = {{3, 2, false}, {7, 4, false}, {8, 3, true}, {16, 5, true}, {300, 4, true}, {1, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const Bytes px = hdrbytes::picture(c.width, c.height, 3);
        const std::string path = tmp.path("p.hdr");
        fbtest::writeFile(path, hdrbytes::file(c.width, c.height, px, c.rle));
        ymImage::Image* image = FBloadImage(path.c_str());
        ASSERT_TRUE(image) << FBgetError();
        // Stops the test on another pixel type, because the cast below is not checked.
        ASSERT_EQ(image->pixelType(), ymImage::PixelFloat3);
        auto* floats = static_cast<ymImage::Float3Image*>(image);
        EXPECT_EQ(floats->width(), c.width);
        EXPECT_EQ(floats->height(), c.height);
        EXPECT_EQ(imageFloats(*floats), expectedImage(px, c.width, c.height));
        // The loaded image belongs to the caller.
        delete image;
    }
}

TEST(HdrImage, ReadImageAnswersPixelsAndRefusesOtherTypes) {
    TempDir tmp;
    const std::string path = tmp.path("p.hdr");
    const Bytes px = hdrbytes::picture(16, 3);
    fbtest::writeFile(path, hdrbytes::file(16, 3, px, true));
    FB* fb = openRead(path);
    ASSERT_TRUE(fb) << FBgetError();

    FBerror("kept");
    // Neither type can take this picture. A refused type answers 0 and leaves the message as it
    // was, unlike a read that fails on the data.
    ymImage::Float4Image four;
    ymImage::Half4Image halves;
    EXPECT_EQ(FBreadImage(fb, &four), 0);
    EXPECT_EQ(FBreadImage(fb, &halves), 0);
    EXPECT_EQ(four.pixels(), nullptr) << "nothing allocated";
    EXPECT_STREQ(FBgetError(), "kept");

    // Nothing was read either: the stream is still at the first scanline.
    ymImage::Float3Image image;
    // Success answers the number of pixels, 48 here, rather than 1.
    EXPECT_EQ(FBreadImage(fb, &image), 16 * 3) << FBgetError();
    EXPECT_EQ(imageFloats(image), expectedImage(px, 16, 3));

    // A second read goes on behind the pixel data.
    EXPECT_EQ(FBreadImage(fb, &image), 0);
    EXPECT_STREQ(FBgetError(), "RGBE read error");
    // This differs from a read that breaks off in the middle of the data, which zeroes the pixels
    // it did not reach.
    EXPECT_EQ(imageFloats(image), expectedImage(px, 16, 3)) << "the image keeps its pixels";
    FBclose(fb);
}

TEST(HdrImage, AFailedReadKeepsWhatWasReadAndZeroesTheRest) {
    TempDir tmp;
    const int w = 20, h = 4;
    const Bytes px = hdrbytes::picture(w, h, 2);
    // The header declares the full height whatever the number of rows that follow, so the result
    // is a file whose data stops early or goes on with what the case appends.
    auto rleRows = [&](int rows) {
        Bytes d = hdrbytes::header(w, h);
        for (int y = 0; y < rows; ++y)
            hdrbytes::appendRleScanline(d, &px[4 * static_cast<size_t>(y) * w], w);
        return d;
    };
    struct Case {
        const char* why;
        Bytes file;
        int kept; // pixels read, in file order
        const char* message;
    } cases[] = {
        {"a zero count in row 2",
         [&] {
             // Two good rows, then a marker for width 20 followed by a count of 0. The 40 pixels
             // before it are the ones kept.
             Bytes d = rleRows(2);
             d.insert(d.end(), {2, 2, 0, 20, 0, 0});
             d.resize(d.size() + 4 * 2 * w, 0); // enough bytes that the file could hold the picture
             return d;
         }(),
         2 * w, "RGBE bad file format: bad scanline data"},
        {"flat data from row 1 that ends inside row 2",
         [&] {
             Bytes d = rleRows(1);
             // Row 1 complete and 7 pixels of row 2, all flat. With the coded row 0 that makes 20
             // + 20 + 7 = 47 pixels kept.
             d.insert(d.end(), px.begin() + 4 * w, px.begin() + 4 * (2 * w + 7));
             return d;
         }(),
         2 * w + 7, "RGBE read error"},
    };
    for (const Case& c : cases) {
        const std::string path = tmp.path("bad.hdr");
        fbtest::writeFile(path, c.file);
        ymImage::Float3Image image;
        // The image has its size and a value of 7 in place before the read. Zeros after the break
        // must then come from the reader and not from fresh memory.
        image.allocate(w, h);
        for (int i = 0; i < w * h; ++i)
            image.data()[i] = {7.0f, 7.0f, 7.0f};
        FB* fb = openRead(path);
        ASSERT_TRUE(fb) << c.why << ": " << FBgetError();
        EXPECT_EQ(FBreadImage(fb, &image), 0) << c.why;
        EXPECT_STREQ(FBgetError(), c.message) << c.why;
        FBclose(fb);

        // In file order, not flipped: the pixels as read, then zeros.
        const std::vector<float> got = imageFloats(image);
        // The rows are turned over only once a picture is complete. After a failure they are still
        // in file order, so i indexes the image and the RGBE bytes alike.
        for (int i = 0; i < w * h; ++i) {
            for (int ch = 0; ch < 3; ++ch) {
                const float want = i < c.kept ? hdrbytes::expected(px[4 * i + ch], px[4 * i + 3]) : 0.0f;
                ASSERT_EQ(got[3 * i + ch], want) << c.why << ", pixel " << i;
            }
        }
    }
}

TEST(HdrImage, PictureTheFileCannotHoldIsRefusedBeforeAllocating) {
    TempDir tmp;
    const std::string path = tmp.path("bomb.hdr");
    // 32767 is the largest size the open accepts, so the file opens and the refusal is left to
    // FBreadImage. The floats of such a picture would take about 12.9 GB, while the file has 100
    // bytes of pixel data.
    Bytes d = hdrbytes::header(32767, 32767);
    d.resize(d.size() + 100, 0x81);
    fbtest::writeFile(path, d);
    FB* fb = openRead(path);
    ASSERT_TRUE(fb) << FBgetError();
    EXPECT_EQ(fb->width, 32767);
    ymImage::Float3Image image;
    EXPECT_EQ(FBreadImage(fb, &image), 0);
    EXPECT_STREQ(FBgetError(), "RGBE read error");
    EXPECT_EQ(image.pixels(), nullptr);
    FBclose(fb);
    EXPECT_EQ(FBloadImage(path.c_str()), nullptr);

    // Below width 8 a pixel takes 4 bytes: 3 * 2 * 4 = 24. From 8 on, a row takes at least its
    // 4-byte marker plus, in each of four planes, 2 bytes for every run of up to 127. Width 128
    // needs two runs a plane, so 4 + 4 * 2 * 2 = 20 a row and 40 for two; width 32767 needs 259
    // runs and 2076 bytes a row.
    struct Case {
        int width, height;
        uint64_t least;
    } sizes[] = {{3, 2, 24},   {7, 1, 28},   {8, 1, 12},
                 {127, 1, 12}, {128, 2, 40}, {32767, 32767, 32767ull * 2076}};
    for (const Case& c : sizes)
        EXPECT_EQ(FBleastPixelBytesHDR(c.width, c.height), c.least) << c.width << "x" << c.height;

    // The bound is reached exactly by a picture coded as full runs only.
    const int w = 254, h = 3;
    // Equal bytes throughout and a width of 2 * 127 make every plane two full runs. That is 20
    // bytes a row and 60 in all, with nothing to spare, so a bound one byte too high would refuse
    // a good file.
    const Bytes flat(4 * static_cast<size_t>(w) * h, 0x90);
    const Bytes runs = hdrbytes::file(w, h, flat, true);
    ASSERT_EQ(runs.size(), hdrbytes::header(w, h).size() + FBleastPixelBytesHDR(w, h));
    fbtest::writeFile(path, runs);
    ymImage::Image* loaded = FBloadImage(path.c_str());
    ASSERT_TRUE(loaded) << FBgetError();
    EXPECT_EQ(static_cast<ymImage::Float3Image*>(loaded)->data()[w * h - 1].g,
              hdrbytes::expected(0x90, 0x90));
    delete loaded;
}

TEST(HdrImage, CallersDescriptorStaysOpen) {
    TempDir tmp;
    const std::string path = tmp.path("p.hdr");
    const Bytes px = hdrbytes::picture(9, 2);
    fbtest::writeFile(path, hdrbytes::file(9, 2, px, true));
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 10, SEEK_SET), 10) << "as detection leaves it";
    imagereader::DirectHandle handle(path, fd, false);
    FBprivate& p = handle.p;
    // Goes to the driver directly instead of through FBopen. It must find the start of the file by
    // itself, as the descriptor stands at byte 10, and it sets the readImage and close slots
    // called below.
    ASSERT_EQ(FBopenReadHDR(&p), 1) << FBgetError();
    ymImage::Float3Image image;
    EXPECT_EQ(p.readImage(&p, &image), 18);
    EXPECT_EQ(imageFloats(image), expectedImage(px, 9, 2));
    EXPECT_EQ(p.close(&p), 1);
    // Close drops the reader's stream yet leaves the descriptor alone; fcntl would answer -1 for a
    // closed one.
    EXPECT_EQ(p.stream, nullptr);
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the caller's descriptor was closed";
    EXPECT_EQ(close(fd), 0);
}

class HdrSweep : public fbtest::DamageSweep {};

TEST_P(HdrSweep, CutsAndFlipsFailCleanly) {
    imagereader::sweepDamage(GetParam().make(), "damaged.hdr", GetParam().only(imagereader::sweepPlan()));
}

// One small file of each coding: 9 pixels is wide enough for run-length scanlines, 3 is not. The
// entries are functions, so the bytes are built when a test asks for them.
const std::vector<fbtest::SweepFixture> kHdrSweepFixtures = {
    {"run_length_9x2", [] { return hdrbytes::file(9, 2, hdrbytes::picture(9, 2, 4), true); }},
    {"flat_3x2", [] { return hdrbytes::file(3, 2, hdrbytes::picture(3, 2, 4), false); }},
};

FB_SWEEP_FIXTURES(HdrSweep, kHdrSweepFixtures);

// ---- Files of independent writers, against vips's decode ---------------------------

struct Decoded {
    Bytes rgbe;             // the pixels as vips decodes them, top row first
    std::vector<float> rgb; // vips's floats, with Radiance's half-unit offset
};

// Answers false when a vips command fails or when the output does not have the size of the
// picture, so a caller may index both arrays by width and height after true.
bool vipsDecode(const TempDir& tmp, const std::string& hdr, int width, int height, Decoded* out) {
    const std::string raw = tmp.path("rgbe.raw"), floats = tmp.path("f.v"), rawFloats = tmp.path("f.raw");
    // Saved raw, the picture stays in its coded form, four bytes a pixel. The floats need the
    // separate rad2float step below.
    if (fbtest::run("vips rawsave " + shq(hdr) + " " + shq(raw)) != 0) return false;
    if (fbtest::run("vips rad2float " + shq(hdr) + " " + shq(floats) + " && vips rawsave " + shq(floats) +
                    " " + shq(rawFloats)) != 0)
        return false;
    out->rgbe = fbtest::readFile(raw);
    const Bytes f = fbtest::readFile(rawFloats);
    out->rgb.resize(f.size() / 4);
    // Copies the bytes over instead of casting the pointer, which keeps the access to the floats
    // properly aligned.
    memcpy(out->rgb.data(), f.data(), f.size());
    const size_t pixels = static_cast<size_t>(width) * height;
    return out->rgbe.size() == 4 * pixels && out->rgb.size() == 3 * pixels;
}

// Ours against vips, pixel for pixel and exactly: the floats of vips's
// decoded RGBE bytes, and vips's own floats less Radiance's half unit
// (mantissa + 0.5), which are exact in single precision.
void expectSameAsVips(const TempDir& tmp, const std::string& hdr) {
    ymImage::Image* image = FBloadImage(hdr.c_str());
    // A failed ASSERT leaves this helper only; the calling test goes on with its next picture.
    ASSERT_TRUE(image) << FBgetError();
    auto* floats = static_cast<ymImage::Float3Image*>(image);
    const int w = floats->width(), h = floats->height();
    Decoded ref;
    ASSERT_TRUE(vipsDecode(tmp, hdr, w, h, &ref));
    EXPECT_EQ(imageFloats(*floats), expectedImage(ref.rgbe, w, h));
    const std::vector<float> got = imageFloats(*floats);
    size_t checked = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The two sides need different indexes: vips keeps the top row first, the image the
            // bottom row.
            const size_t file = static_cast<size_t>(y) * w + x;
            const float* ours = &got[3 * (static_cast<size_t>(h - 1 - y) * w + x)];
            const uint8_t e = ref.rgbe[4 * file + 3];
            // Half a mantissa step at this pixel's scale. Mantissa 128 under exponent 129 is 1.0
            // here and 128.5 / 128 = 1.00390625 from vips, a difference of 0.5 * 2^-7. Exponent 0
            // is black on both sides and gets no offset.
            const float half = e == 0 ? 0.0f : 0.5f * static_cast<float>(std::ldexp(1.0, e - 136));
            for (int c = 0; c < 3; ++c, ++checked)
                ASSERT_EQ(ours[c] + half, ref.rgb[3 * file + c]) << x << "," << y;
        }
    }
    // Shows that the loops compared each sample once, for example 3 * 16 * 6 = 288, and did not
    // pass by comparing nothing.
    EXPECT_EQ(checked, 3u * w * h);
    delete image;
}

TEST(HdrDifferential, ImageMagickFilesAgainstVips) {
    FB_REQUIRE_TOOL(fbtest::kConvert);
    FB_REQUIRE_TOOL("vips");
    TempDir tmp;
    struct Case {
        // 300 is wider than the longest run (127) and the longest literal (128), so a plane cannot
        // be coded as a single piece.
        int width, height;
        const char* why;
    } cases[] = {
        {5, 4, "flat rows below width 8"}, {16, 6, "run-length rows"}, {300, 5, "long runs and literals"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string ppm = tmp.path("src.ppm"), hdr = tmp.path("im.hdr");
        fbtest::writePNM(ppm, fbtest::gradientPicture(c.width, c.height, 3));
        ASSERT_EQ(fbtest::run(std::string(fbtest::kConvert) + " " + shq(ppm) + " " + shq(hdr)), 0);
        expectSameAsVips(tmp, hdr);
    }
}

TEST(HdrDifferential, VipsFilesAgainstVips) {
    FB_REQUIRE_TOOL(fbtest::kConvert);
    FB_REQUIRE_TOOL("vips");
    TempDir tmp;
    // 6 is stored flat and 40 is run-length coded. 513 is 2 * 256 + 1, so its marker has a high
    // width byte that is not 0.
    for (int width : {6, 40, 513}) {
        SCOPED_TRACE(width);
        const std::string ppm = tmp.path("src.ppm"), linear = tmp.path("lin.v"), hdr = tmp.path("vips.hdr");
        fbtest::writePNM(ppm, fbtest::gradientPicture(width, 7, 3, 255, 9));
        // Floats from 0 to well above 1, so exponents vary.
        ASSERT_EQ(fbtest::run("vips linear " + shq(ppm) + " " + shq(linear) + " '0.5 0.01 0.0001' 0"), 0);
        // Here vips is both the writer and the reference decoder; the reader under test is the one
        // independent part.
        ASSERT_EQ(fbtest::run("vips radsave " + shq(linear) + " " + shq(hdr)), 0);
        expectSameAsVips(tmp, hdr);
    }
}

} // namespace
