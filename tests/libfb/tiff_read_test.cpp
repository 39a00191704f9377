// Reading TIFF files: layouts, orientation, 16-bit pixels, LogLuv, failures.
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "bytes.h"
#include "damage_sweep.h"
#include "fb.h"
#include "imagetype/TypedImage.h"
#include "libfb/fb_internal.h"
#include "test_support.h"
#include "tiff_fixtures.h"

using fbtest::TempDir;
using tifftest::Frame;
using tifftest::Rows;
using tifftest::TiffLayout;

namespace {

// Samples of a w x h picture with `samples` channels of `bits` (8 or 16),
// distinct per pixel and channel; rows top first.
std::vector<uint8_t> rampSamples(const TiffLayout& s) {
    std::vector<uint8_t> d(tifftest::rowBytes(s) * s.height);
    for (uint32_t y = 0; y < s.height; ++y) {
        for (uint32_t x = 0; x < s.width; ++x) {
            for (int c = 0; c < s.samples; ++c) {
                const size_t i = (static_cast<size_t>(y) * s.width + x) * s.samples + c;
                // The value must stay within a byte: the largest 5 x 7 picture with four samples
                // reaches 120 + 60 + 4 + 1 = 185. Starting at 1 keeps zero out of the ramp, so a
                // sample that was never delivered shows up.
                const unsigned v = 40 * c + 10 * y + x + 1;
                if (s.bits == 16) {
                    // The high byte is the value an 8-bit ramp would hold, so expectedPixel serves
                    // both depths. Pixel (1, 1), channel 2 gives 80 + 10 + 1 + 1 = 92, stored as
                    // 0x5CA2 in the machine's own byte order, which is how libtiff takes samples.
                    const uint16_t w = static_cast<uint16_t>(v << 8 | (0xA0 + c));
                    memcpy(&d[2 * i], &w, 2);
                } else {
                    d[i] = static_cast<uint8_t>(v);
                }
            }
        }
    }
    return d;
}

std::string writeRamp(const TempDir& dir, const std::string& name, const TiffLayout& s) {
    const std::string path = dir.path(name);
    std::vector<uint8_t> d = rampSamples(s);
    // An ASSERT cannot be used in a function that returns a value, so a failed write is recorded
    // here and the path is returned all the same.
    EXPECT_TRUE(tifftest::writeTiff(path, s, d.data()));
    return path;
}

// The 4-byte pixel the reader must deliver for file pixel (x, y) of a ramp.
std::vector<uint8_t> expectedPixel(const TiffLayout& s, uint32_t x, uint32_t y) {
    // This repeats the formula of rampSamples; the two must change together.
    auto v = [&](int c) { return static_cast<uint8_t>(40 * c + 10 * y + x + 1); };
    // A single sample arrives in the alpha byte with R, G and B at zero. Without a fourth sample,
    // the colour layouts below get an alpha of 255.
    if (s.samples == 1) return {0, 0, 0, v(0)};
    return {v(0), v(1), v(2), s.samples == 4 ? v(3) : uint8_t{255}};
}

std::vector<uint8_t> pixelAt(const std::vector<uint8_t>& row, int i, int size = 4) {
    // This copies pixel i out of the row; i must lie inside it, since nothing is checked here.
    return std::vector<uint8_t>(row.begin() + size * i, row.begin() + size * (i + 1));
}

} // namespace

// 8-bit and 16-bit layouts, in row mode and as a frame, with LZW strips of
// several rows and uncompressed files.
TEST(TiffRead, LayoutsDeliverTheFramePixels) {
    struct Case {
        uint16_t bits, samples, photometric, compression;
        int channels, format;
    };
    // The white-is-zero case shares expectedPixel with the black-is-zero one, so its values must
    // come through as stored, not inverted. The 16-bit cases expect 4-byte pixels with the high
    // bytes only, because the flag for wide pixels is not set here.
    const Case cases[] = {
        {8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 3, FBformat::TIFF8},
        {8, 4, PHOTOMETRIC_RGB, COMPRESSION_NONE, 4, FBformat::TIFF8},
        {8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 1, FBformat::TIFF8},
        {8, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, 1, FBformat::TIFF8},
        {16, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 3, FBformat::TIFF16},
        {16, 4, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 4, FBformat::TIFF16},
        {16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 1, FBformat::TIFF16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "bits " << c.bits << " samples " << c.samples << " compression " << c.compression);
        TempDir dir;
        TiffLayout s;
        s.width = 5;
        s.height = 7;
        s.bits = c.bits;
        s.samples = c.samples;
        s.photometric = c.photometric;
        s.compression = c.compression;
        // Seven rows in strips of three leave a last strip of a single row, so the short strip is
        // covered as well.
        s.rowsPerStrip = 3;
        // RGB accounts for three samples, so the fourth has to be declared as an extra one.
        if (c.samples == 4) s.extraSamples = 1;
        const std::string path = writeRamp(dir, "f.tif", s);

        Rows rows;
        ASSERT_TRUE(tifftest::readRows(path, &rows));
        EXPECT_EQ(rows.width, 5);
        EXPECT_EQ(rows.height, 7);
        EXPECT_EQ(rows.channels, c.channels);
        EXPECT_EQ(rows.format, c.format);
        Frame frame;
        ASSERT_TRUE(tifftest::readFrame(path, &frame));
        // A complete frame read answers the number of pixels, 5 * 7.
        EXPECT_EQ(frame.answer, 35);
        for (uint32_t y = 0; y < s.height; ++y) {
            for (uint32_t x = 0; x < s.width; ++x) {
                EXPECT_EQ(pixelAt(rows.rows[y], x), expectedPixel(s, x, y)) << "row pixel " << x << "," << y;
                // The frame is stored bottom row first, so the row is looked up from the top
                // before it is held against the same expected pixel as in row mode.
                const uint8_t* f = tifftest::frameRowFromTop(frame, y) + 4 * x;
                EXPECT_EQ(std::vector<uint8_t>(f, f + 4), expectedPixel(s, x, y))
                    << "frame pixel " << x << "," << y;
            }
        }
    }
}

// With FBtiff16_set, 16-bit files give 8-byte pixels: high bytes of R, G, B,
// A in bytes 0-3, low bytes in 4-7.
TEST(TiffRead, SixteenBitFilesGiveEightBytePixelsOnRequest) {
    struct Case {
        uint16_t samples;
        // Position k in each list stands for sample k of the file. The grey case has one entry, 3
        // and 7, because its value lands in the alpha bytes.
        std::vector<int> highAt, lowAt; // byte positions of sample c's high and low byte
    };
    const Case cases[] = {
        {3, {0, 1, 2}, {4, 5, 6}},
        {4, {0, 1, 2, 3}, {4, 5, 6, 7}},
        {1, {3}, {7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples);
        TempDir dir;
        TiffLayout s;
        s.width = 3;
        s.height = 2;
        s.bits = 16;
        s.samples = c.samples;
        s.photometric = c.samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
        s.compression = COMPRESSION_LZW;
        const std::string path = writeRamp(dir, "w.tif", s);

        Rows rows;
        ASSERT_TRUE(tifftest::readRows(path, &rows, true));
        Frame frame;
        ASSERT_TRUE(tifftest::readFrame(path, &frame, true));
        // The picture has 3 * 2 = 6 pixels, so the doubled count is 12. Row reads are not doubled:
        // readRows accepts a row only if the answer equals the width.
        EXPECT_EQ(frame.answer, 2 * 6) << "frame reads of 8-byte pixels count them twice";
        for (uint32_t y = 0; y < s.height; ++y) {
            for (uint32_t x = 0; x < s.width; ++x) {
                const std::vector<uint8_t> px = pixelAt(rows.rows[y], x, 8);
                const uint8_t* f = tifftest::frameRowFromTop(frame, y, 8) + 8 * x;
                // The frame is compared with the row pixel, and that one with the computed value
                // below, so both reading modes are held to the same result.
                EXPECT_EQ(std::vector<uint8_t>(f, f + 8), px);
                std::vector<uint8_t> want(8, 0);
                // Three-sample files get full alpha in the high and the low byte. The grey case
                // keeps the zeros in R, G and B, and four samples overwrite all eight bytes.
                if (c.samples == 3) want[3] = want[7] = 255;
                for (size_t k = 0; k < c.highAt.size(); ++k) {
                    // For pixel (2, 1) and sample 1 this gives 40 + 10 + 2 + 1 = 53 in byte 1, and
                    // the next line puts 0xA1 in byte 5.
                    want[c.highAt[k]] = static_cast<uint8_t>(40 * k + 10 * y + x + 1);
                    want[c.lowAt[k]] = static_cast<uint8_t>(0xA0 + k);
                }
                EXPECT_EQ(px, want) << x << "," << y;
            }
        }
    }
}

// The flag asked of an 8-bit file changes nothing: 4-byte pixels, a frame
// answer of width x height, nothing read or written beyond the row.
TEST(TiffRead, SixteenBitFlagOnAnEightBitFileKeepsFourBytePixels) {
    TempDir dir;
    TiffLayout s;
    s.samples = 3;
    const std::string path = writeRamp(dir, "e.tif", s);
    Frame frame;
    ASSERT_TRUE(tifftest::readFrame(path, &frame, true));
    EXPECT_EQ(frame.answer, 12);
    // readFrame reserves 8 bytes a pixel when asked for wide ones, here 4 * 3 * 8 = 96. With
    // 4-byte pixels only the first 48 may be written, so the rest must still hold the filling.
    EXPECT_EQ(std::vector<uint8_t>(frame.pixels.begin() + 48, frame.pixels.end()),
              std::vector<uint8_t>(48, 0xEE));
    const uint8_t* top = tifftest::frameRowFromTop(frame, 0);
    EXPECT_EQ(std::vector<uint8_t>(top, top + 4), expectedPixel(s, 0, 0));
}

TEST(TiffRead, PaletteGivesColourMapHighBytesAndIndexInAlpha) {
    TempDir dir;
    TiffLayout s;
    s.width = 4;
    s.height = 2;
    s.samples = 1;
    s.photometric = PHOTOMETRIC_PALETTE;
    s.compression = COMPRESSION_LZW;
    s.colorMap.resize(3 * 256);
    for (int i = 0; i < 256; ++i) {
        // The three channels follow different curves, so swapped channels would show. The low
        // bytes 0x11, 0x22 and 0x33 must not appear in the result, which takes the high bytes
        // only.
        s.colorMap[i] = static_cast<uint16_t>((255 - i) << 8 | 0x11);
        s.colorMap[256 + i] = static_cast<uint16_t>(i << 8 | 0x22);
        s.colorMap[512 + i] = static_cast<uint16_t>(((i * 7) & 255) << 8 | 0x33);
    }
    const uint8_t indices[] = {0, 1, 2, 200, 255, 17, 9, 128};
    const std::string path = dir.path("p.tif");
    ASSERT_TRUE(tifftest::writeTiff(path, s, indices));

    Rows rows;
    ASSERT_TRUE(tifftest::readRows(path, &rows));
    // The file has one sample a pixel, but the colours looked up in the map make it a
    // three-channel picture.
    EXPECT_EQ(rows.channels, 3);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            // Index 200 should arrive as 255 - 200 = 55, then 200, then 1400 & 255 = 120, with the
            // index 200 itself in the alpha byte.
            const int i = indices[y * 4 + x];
            EXPECT_EQ(pixelAt(rows.rows[y], x),
                      (std::vector<uint8_t>{static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i),
                                            static_cast<uint8_t>((i * 7) & 255), static_cast<uint8_t>(i)}));
        }
    }
    // The flag for 8-byte pixels does not apply to palette files.
    Frame frame;
    ASSERT_TRUE(tifftest::readFrame(path, &frame, true));
    // The answer is 4 * 2 pixels and not twice that, which shows that the pixels stayed at 4
    // bytes.
    EXPECT_EQ(frame.answer, 8);
}

// Every Orientation value, in row mode and as a frame; LZW strips of three
// rows make the bottom-up orientations read strips out of order.
TEST(TiffRead, OrientationChoosesRowAndDirection) {
    FB_REQUIRE_TOOL("tiffset");
    struct Case {
        int orientation;
        // fromBottom means that the first row delivered is the file's last one, mirrored that each
        // row is delivered from its right end.
        bool fromBottom, mirrored;
        const char* warning;
    };
    // Values 5 to 8 would need rows and columns exchanged. The reader does not do that: it warns
    // and treats 5 like 4, 6 like 1, 7 like 2 and 8 like 3. The last case, 9, expects the same as
    // 1 and no warning.
    const Case cases[] = {
        {1, false, false, ""},
        {2, false, true, ""},
        {3, true, true, ""},
        {4, true, false, ""},
        {5, true, false, "LeftTop: This orientation not supported properly"},
        {6, false, false, "RightTop: This orientation not supported properly"},
        {7, false, true, "RightBottom: This orientation not supported properly"},
        {8, true, true, "LeftBottom: This orientation not supported properly"},
        {9, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        TempDir dir;
        TiffLayout s;
        s.width = 5;
        s.height = 8;
        s.compression = COMPRESSION_LZW;
        s.rowsPerStrip = 3;
        const std::string path = writeRamp(dir, "o.tif", s);
        // The ramp is written without an Orientation tag, and the tag is added to the finished
        // file, so the stored rows are the same in all cases.
        ASSERT_EQ(fbtest::run("tiffset -s 274 " + std::to_string(c.orientation) + " " + fbtest::shq(path)),
                  0);

        ::testing::internal::CaptureStdout();
        Rows rows;
        // The result is kept and asserted only after the capture has ended; an ASSERT that
        // returned in between would leave standard output captured.
        const bool read = tifftest::readRows(path, &rows);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.warning)
            << "printed once per handle, no line end";
        ASSERT_TRUE(read);
        ::testing::internal::CaptureStdout();
        Frame frame;
        ASSERT_TRUE(tifftest::readFrame(path, &frame));
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(frame.answer, 40);
        for (int r = 0; r < 8; ++r) {
            // With fromBottom, row 0 comes from file row 7. That row is in the third strip, as the
            // strips hold rows 0-2, 3-5 and 6-7.
            const uint32_t fileRow = c.fromBottom ? 7 - r : r;
            for (int i = 0; i < 5; ++i) {
                // In a mirrored row of five pixels, pixel 0 comes from column 4.
                const uint32_t x = c.mirrored ? 4 - i : i;
                EXPECT_EQ(pixelAt(rows.rows[r], i), expectedPixel(s, x, fileRow))
                    << "row " << r << " pixel " << i;
                const uint8_t* f = tifftest::frameRowFromTop(frame, r) + 4 * i;
                EXPECT_EQ(std::vector<uint8_t>(f, f + 4), expectedPixel(s, x, fileRow))
                    << "frame " << r << "," << i;
            }
        }
    }
}

TEST(TiffRead, PixelTypeAndDepthFollowFormatAndChannels) {
    struct Case {
        uint16_t bits, samples, photometric;
        ymImage::PixelTypeId type;
        int depth;
    };
    // All the 8-bit colour files map to the 4-byte type, even those with three or five samples. At
    // 16 bits the float type follows the number of channels.
    const Case cases[] = {
        {8, 1, PHOTOMETRIC_MINISBLACK, ymImage::PixelByte1, 8},
        {8, 3, PHOTOMETRIC_RGB, ymImage::PixelByte4, 8},
        {8, 4, PHOTOMETRIC_RGB, ymImage::PixelByte4, 8},
        {16, 1, PHOTOMETRIC_MINISBLACK, ymImage::PixelFloat1, 16},
        {16, 3, PHOTOMETRIC_RGB, ymImage::PixelFloat3, 16},
        {16, 4, PHOTOMETRIC_RGB, ymImage::PixelFloat4, 16},
        {8, 5, PHOTOMETRIC_RGB, ymImage::PixelByte4, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bits << "/" << c.samples);
        TempDir dir;
        TiffLayout s;
        s.bits = c.bits;
        s.samples = c.samples;
        s.photometric = c.photometric;
        const std::string path = writeRamp(dir, "t.tif", s);
        FB* fb = FBopen(path.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 90.0f);
        ASSERT_NE(fb, nullptr) << FBgetError();
        // Type and depth are asked before any pixel is read, so they must be known from opening
        // the file alone.
        EXPECT_EQ(FBgetPixelType(fb), c.type);
        EXPECT_EQ(FBget_BitsPerChannel(fb), c.depth);
        FBclose(fb);
    }
}

TEST(TiffRead, ReadingPastTheLastRowFails) {
    TempDir dir;
    TiffLayout s;
    s.height = 2;
    const std::string path = writeRamp(dir, "e.tif", s);
    FB* fb = FBopen(path.c_str(), FBmode::ReadLine, -1, 0, 0, 0, 0.0f, 0, 90.0f);
    ASSERT_NE(fb, nullptr);
    // One row is 4 pixels of 4 bytes.
    std::vector<uint8_t> row(16);
    EXPECT_EQ(FBread(fb, row.data()), 4);
    EXPECT_EQ(FBread(fb, row.data()), 4);
    // The picture has two rows, so the third read is the first one past the end.
    EXPECT_EQ(FBread(fb, row.data()), -1);
    // The message contains the handle's name, so it has to be compared before FBclose.
    EXPECT_EQ(std::string(FBgetError()), "FB: attempt to read past EOF on " + std::string(fb->name) + ".\n");
    FBclose(fb);

    // A second frame read of a finished handle answers -1, or -2 for 8-byte pixels.
    s.bits = 16;
    const std::string wide = writeRamp(dir, "w.tif", s);
    for (int flag = 0; flag < 2; ++flag) {
        fb = FBopen(wide.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 90.0f);
        ASSERT_NE(fb, nullptr);
        FBtiff16_set(fb, flag);
        // The buffer fits the larger case, 4 * 2 pixels of 8 bytes; with the flag off only half of
        // it is needed.
        std::vector<uint8_t> frame(64);
        // The eight pixels count twice when they are 8 bytes wide, and the failure answer on the
        // next line doubles in the same way.
        EXPECT_EQ(FBread(fb, frame.data()), flag ? 16 : 8);
        EXPECT_EQ(FBread(fb, frame.data()), flag ? -2 : -1);
        FBclose(fb);
    }
}

// A damaged strip fails its row with the message; the frame answer counts
// the rows delivered before it.
TEST(TiffRead, DamagedStripFailsItsRow) {
    TempDir dir;
    TiffLayout s;
    s.width = 8;
    s.height = 4;
    // One row to a strip confines the damage to a single row.
    s.rowsPerStrip = 1;
    s.compression = COMPRESSION_LZW;
    const std::string path = writeRamp(dir, "d.tif", s);
    // Point the third strip's offset far beyond the end of the file: the
    // StripOffsets entry (tag 273, four LONGs) holds the offset of its array.
    std::vector<uint8_t> bytes = fbtest::readFile(path);
    // The patching below reads and writes little-endian values only, so a file in the other byte
    // order has to stop the test here.
    ASSERT_EQ(bytes[0], 'I');
    // The vector called bytes does not hide the namespace of that name, because a name in front of
    // :: is looked up among namespaces and types only.
    const uint32_t ifd = bytes::get_u32le(&bytes[4]);
    const uint16_t count = bytes::get_u16le(&bytes[ifd]);
    bool patched = false;
    for (uint16_t i = 0; i < count; ++i) {
        // The directory starts with a 2-byte count, followed by entries of 12 bytes: tag at 0,
        // type at 2, number of values at 4, value or offset at 8.
        const uint8_t* e = &bytes[ifd + 2 + 12 * i];
        if (bytes::get_u16le(e) != TIFFTAG_STRIPOFFSETS) continue;
        ASSERT_EQ(bytes::get_u32le(e + 4), 4u);
        // Four LONGs do not fit into the entry's 4-byte value field, so it holds the offset of an
        // array. The third strip's offset is 2 * 4 = 8 bytes into that array.
        bytes::put_u32le(&bytes[bytes::get_u32le(e + 8) + 8], 0x7FFFFFF0);
        patched = true;
    }
    ASSERT_TRUE(patched);
    fbtest::writeFile(path, bytes);

    Frame frame;
    ASSERT_TRUE(tifftest::readFrame(path, &frame));
    // Rows 0 and 1 were delivered before the damaged one, 2 * 8 pixels.
    EXPECT_EQ(frame.answer, 16);
    FB* fb = FBopen(path.c_str(), FBmode::ReadLine, -1, 0, 0, 0, 0.0f, 0, 90.0f);
    ASSERT_NE(fb, nullptr);
    std::vector<uint8_t> row(32);
    EXPECT_EQ(FBread(fb, row.data()), 8);
    EXPECT_EQ(FBread(fb, row.data()), 8);
    // A row that cannot be decoded answers 0, unlike the -1 for reading past the last row.
    EXPECT_EQ(FBread(fb, row.data()), 0);
    EXPECT_EQ(std::string(FBgetError()),
              "FB: read of runlength packet from " + std::string(fb->name) + " failed.\n");
    EXPECT_EQ(fb->row, 2) << "a failed row leaves the cursor";
    FBclose(fb);
}

namespace {

// A float RGB file taken by tiffcp as XYZ and stored as LogLuv.
struct LogLuvFixture {
    // The directory is a member so that it lives as long as the path, which points into it.
    TempDir dir;
    std::string path;
    std::vector<float> xyz; // rows top first, three floats a pixel
    int width = 0, height = 0;
};

bool makeLogLuv(LogLuvFixture* f, int width, int height, uint16_t orientation = 0) {
    f->width = width;
    f->height = height;
    f->xyz.resize(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float* v = &f->xyz[(static_cast<size_t>(y) * width + x) * 3];
            // Moderate colours, one too bright and one far outside the gamut.
            v[0] = 0.1f + 0.05f * x;
            v[1] = 0.12f + 0.04f * y;
            v[2] = 0.2f + 0.03f * (x + y);
            // These two overrides must follow the general assignment, or it would replace them. A
            // picture one pixel wide has only the first.
            if (x == 0 && y == 0) v[0] = v[1] = v[2] = 3.0f;
            if (x == 1 && y == 0) v[0] = 0.6f, v[1] = 0.25f, v[2] = 0.009f;
        }
    }
    TiffLayout s;
    s.width = static_cast<uint32_t>(width);
    s.height = static_cast<uint32_t>(height);
    // The intermediate file declares plain 32-bit float RGB, although its numbers are meant as
    // XYZ. It keeps them exactly, so any loss comes from the LogLuv step.
    s.bits = 32;
    s.samples = 3;
    s.sampleFormat = SAMPLEFORMAT_IEEEFP;
    // With orientation 0 the tag is left out of the file.
    if (orientation) s.orientation = orientation;
    const std::string flat = f->dir.path("float.tif");
    if (!tifftest::writeTiff(flat, s, f->xyz.data())) return false;
    f->path = f->dir.path("luv.tif");
    // The compression option makes tiffcp store the floats as LogLuv; f->path is usable only if it
    // exits with 0.
    return fbtest::run("tiffcp -c sgilog " + fbtest::shq(flat) + " " + fbtest::shq(f->path)) == 0;
}

void xyzToRgb(const float* v, float* rgb) {
    // The matrix is stored row by row, one row for each of R, G and B. Each row adds up to about
    // 1, so equal X, Y and Z come out as grey: 3.0 in all three gives about 3.0 in each channel.
    static const float m[9] = {2.56562f,    -1.166989f,  -0.3985109f, -1.022095f, 1.978261f,
                               0.04382098f, 0.07469799f, -0.2518506f, 1.1768f};
    for (int r = 0; r < 3; ++r)
        rgb[r] = m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2];
}

} // namespace

// LogLuv keeps luminance to about 0.3% and chromaticity to about 1/410 of
// the u'v' range; through the XYZ-to-RGB matrix that is within 3 levels of
// 255 for these colours, and within 2% for the floats.
TEST(TiffRead, LogLuvBecomesClampedRgb) {
    FB_REQUIRE_TOOL("tiffcp");
    LogLuvFixture f;
    ASSERT_TRUE(makeLogLuv(&f, 6, 4));
    Rows rows;
    ASSERT_TRUE(tifftest::readRows(f.path, &rows));
    EXPECT_EQ(rows.format, FBformat::TIFF32);
    EXPECT_EQ(rows.channels, 3);
    FB* fb = FBopen(f.path.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 90.0f);
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(FBget_BitsPerChannel(fb), 32) << "BitsPerSample 16 in the file";
    // The type and depth reported for the handle follow the float data, while the row read above
    // delivered bytes.
    EXPECT_EQ(FBgetPixelType(fb), ymImage::PixelFloat3);
    FBclose(fb);

    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
            float rgb[3];
            xyzToRgb(&f.xyz[(static_cast<size_t>(y) * f.width + x) * 3], rgb);
            const std::vector<uint8_t> px = pixelAt(rows.rows[y], x);
            for (int c = 0; c < 3; ++c) {
                // The expected value is limited to 0..255 in the same way as the reader's bytes.
                // Without that, the bright grey would ask for about 765 and fail.
                const float want = std::min(255.0f, std::max(0.0f, rgb[c] * 255.0f));
                EXPECT_NEAR(px[c], want, 3.0) << x << "," << y << " channel " << c;
            }
            EXPECT_EQ(px[3], 255);
        }
    }
    // The bright grey clamps to white; the saturated red has R above 1 and
    // negative green and blue.
    EXPECT_EQ(pixelAt(rows.rows[0], 0), (std::vector<uint8_t>{255, 255, 255, 255}));
    // This pixel is XYZ 0.6, 0.25, 0.009, which the matrix turns into about 1.24, -0.12 and
    // -0.008.
    EXPECT_EQ(pixelAt(rows.rows[0], 1), (std::vector<uint8_t>{255, 0, 0, 255}));
}

TEST(TiffRead, LogLuvFillsAFloatImageBottomRowFirst) {
    FB_REQUIRE_TOOL("tiffcp");
    LogLuvFixture f;
    ASSERT_TRUE(makeLogLuv(&f, 5, 3));
    FB* fb = FBopen(f.path.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 90.0f);
    ASSERT_NE(fb, nullptr);
    ymImage::Byte4Image wrongType;
    // An image of the wrong type is refused with 0 and uses up nothing: the same handle fills the
    // float image right after.
    EXPECT_EQ(FBreadImage(fb, &wrongType), 0);
    ymImage::Float3Image image;
    EXPECT_EQ(FBreadImage(fb, &image), 15);
    FBclose(fb);
    ASSERT_EQ(image.width(), 5);
    ASSERT_EQ(image.height(), 3);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            float rgb[3];
            xyzToRgb(&f.xyz[(static_cast<size_t>(y) * 5 + x) * 3], rgb);
            // File row 0 is the last image row, so file row y is found at 2 - y.
            const ymImage::FloatPixel3<float>& px = image.data()[(2 - y) * 5 + x];
            const float got[3] = {px.r, px.g, px.b};
            // The tolerance is 2% of the value but never below 0.02, as a purely relative one
            // would vanish near zero. A channel of 3.0 may be off by 0.06, one of -0.008 by 0.02.
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(got[c], rgb[c], 0.02f * std::max(1.0f, std::fabs(rgb[c])))
                    << x << "," << y << "," << c;
        }
    }

    // One row: filled, flipped, answered with the width.
    LogLuvFixture one;
    // This fixture goes through FBloadImage, which opens the file, picks the image type and fills
    // it in one call.
    ASSERT_TRUE(makeLogLuv(&one, 7, 1));
    ymImage::Image* loaded = FBloadImage(one.path.c_str());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->pixelType(), ymImage::PixelFloat3);
    EXPECT_EQ(loaded->width(), 7);
    // The caller owns the loaded image.
    delete loaded;
}

// A float image read that loses rows answers the pixels of the rows it read,
// not the whole picture; the rows it could not read stay zero.
TEST(TiffRead, LogLuvImageReadWithAFailedRowAnswersWhatWasRead) {
    TempDir dir;
    const std::string path = dir.path("cut.tif");
    const uint32_t width = 5, height = 6, failing = 3;
    {
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_LOGLUV);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_SGILOG);
        // The tag must come after the compression, whose codec defines it. It makes the encoder
        // take float triples, which is why a row is handed over as 12 bytes a pixel.
        TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
        // One row to a strip makes the strip number equal to the file row, so exactly one chosen
        // row can be spoilt.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
        std::vector<float> row(3 * width, 0.25f);
        for (uint32_t y = 0; y < height; ++y) {
            // One byte of run-length data cannot hold a row: that row fails.
            const tmsize_t put = y == failing ? TIFFWriteRawStrip(tif, y, const_cast<char*>("\x01"), 1)
                                              : TIFFWriteEncodedStrip(tif, y, row.data(), 12 * width);
            ASSERT_GT(put, 0) << y;
        }
        // The file must be closed before it is opened for reading, since libtiff writes the
        // directory at this point.
        TIFFClose(tif);
    }
    FB* fb = FBopen(path.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 90.0f);
    ASSERT_NE(fb, nullptr) << FBgetError();
    ymImage::Float3Image image;
    // Three rows of five pixels were read before the failure, so the answer is 15 out of 30.
    EXPECT_EQ(FBreadImage(fb, &image), static_cast<int>(failing * width));
    FBclose(fb);
    ASSERT_EQ(image.height(), static_cast<int>(height));
    // Bottom row first: the three rows read are the image's last three.
    for (uint32_t y = 0; y < height; ++y) {
        const ymImage::FloatPixel3<float>& px = image.data()[static_cast<size_t>(height - 1 - y) * width];
        // Rows 4 and 5 are intact in the file but stay zero too, because reading stops at the
        // first row that fails. The rows before it hold a grey of about 0.25, well above the limit
        // of 0.1.
        if (y < failing)
            EXPECT_GT(px.g, 0.1f) << "file row " << y;
        else
            EXPECT_EQ(px.g, 0.0f) << "file row " << y;
    }
}

// Orientation 6 on a LogLuv file: one warning, pixels in file order.
TEST(TiffRead, LogLuvIgnoresTheDirectionAlongTheRow) {
    FB_REQUIRE_TOOL("tiffcp");
    LogLuvFixture plain, turned;
    ASSERT_TRUE(makeLogLuv(&plain, 4, 3));
    ASSERT_TRUE(makeLogLuv(&turned, 4, 3));
    // Tag 274 is Orientation. For an 8-bit file the value 7 reverses each row, which would show in
    // the comparison below.
    ASSERT_EQ(fbtest::run("tiffset -s 274 7 " + fbtest::shq(turned.path)), 0);
    Rows a, b;
    ASSERT_TRUE(tifftest::readRows(plain.path, &a));
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(tifftest::readRows(turned.path, &b));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "RightBottom: This orientation not supported properly");
    // Both fixtures are built from the same numbers, so the rows can be compared byte for byte
    // without any tolerance.
    EXPECT_EQ(a.rows, b.rows);
}

// Float RGB files (not LogLuv) are taken as RGB as they stand.
TEST(TiffRead, FloatRgbFilesAreNotConvertedFromXyz) {
    TempDir dir;
    TiffLayout s;
    s.width = 3;
    s.height = 2;
    s.bits = 32;
    s.samples = 3;
    s.sampleFormat = SAMPLEFORMAT_IEEEFP;
    // Two rows of three pixels. They include values above 1, below 0 and a NaN, to show what the
    // byte conversion does with each.
    const float values[18] = {0.0f, 0.5f, 1.0f, 2.0f, -1.0f, 0.25f, NAN,  0.1f, 0.9f,
                              0.2f, 0.3f, 0.4f, 0.6f, 0.7f,  0.8f,  1.0f, 1.0f, 1.0f};
    const std::string path = dir.path("float.tif");
    ASSERT_TRUE(tifftest::writeTiff(path, s, values));
    Rows rows;
    ASSERT_TRUE(tifftest::readRows(path, &rows));
    EXPECT_EQ(rows.format, FBformat::TIFF32);
    // Bytes are cut off, not rounded: 0.5 * 255 = 127.5 becomes 127.
    EXPECT_EQ(pixelAt(rows.rows[0], 0), (std::vector<uint8_t>{0, 127, 255, 255}));
    // 2.0 is limited to 255 and -1.0 to 0, while 0.25 * 255 = 63.75 becomes 63.
    EXPECT_EQ(pixelAt(rows.rows[0], 1), (std::vector<uint8_t>{255, 0, 63, 255}));
    EXPECT_EQ(pixelAt(rows.rows[0], 2), (std::vector<uint8_t>{0, 25, 229, 255})) << "NaN becomes 0";
    ymImage::Image* image = FBloadImage(path.c_str());
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->pixelType(), ymImage::PixelFloat3);
    // The cast holds only because the pixel type has just been asserted.
    const auto* px = static_cast<ymImage::Float3Image*>(image)->data();
    EXPECT_EQ(px[0].r, 0.2f) << "bottom row first";
    EXPECT_EQ(px[2].b, 1.0f);
    // Index 4 is the second pixel of the upper image row, which is file row 0. Its green was
    // written as -1.0.
    EXPECT_EQ(px[4].g, -1.0f) << "no limiting in float reads";
    delete image;
}

// A file arriving on a pipe cannot be read: libtiff needs to seek.
TEST(TiffRead, PipeIsRefused) {
    TempDir dir;
    TiffLayout s;
    const std::string path = writeRamp(dir, "p.tif", s);
    std::vector<uint8_t> bytes = fbtest::readFile(path);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The whole file is written before anyone reads from the pipe. That works because the ramp is
    // small enough for the pipe's buffer; a large file would block here.
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // With the write end closed, a reader would meet the end of the data instead of waiting for
    // more.
    close(fds[1]);
    FB* fb = FBopenfd(fds[0], FBmode::ReadFrame, -1, 0, 0, 0);
    EXPECT_EQ(fb, nullptr);
    const std::string error = FBgetError();
    // rfind with start position 0 can match only at the beginning, so this checks the prefix of
    // the message.
    EXPECT_EQ(error.rfind("FBopen: (", 0), 0u) << error;
    EXPECT_NE(error.find("filedescriptor) Can't read TIFF format from a pipe."), std::string::npos) << error;
    // The descriptor belongs to the caller, so the test closes it itself after the refused open.
    close(fds[0]);
}

// FBopenfd reads the caller's descriptor itself and leaves it open.
TEST(TiffRead, CallersDescriptorIsReadAndStaysOpen) {
    TempDir dir;
    TiffLayout s;
    s.compression = COMPRESSION_LZW;
    const std::string path = writeRamp(dir, "d.tif", s);
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    FB* fb = FBopenfd(fd, FBmode::ReadFrame, -1, 0, 0, 0);
    ASSERT_NE(fb, nullptr) << FBgetError();
    std::vector<uint8_t> frame(48);
    EXPECT_EQ(FBread(fb, frame.data()), 12);
    EXPECT_EQ(FBclose(fb), 1);
    // F_GETFD answers -1 for a descriptor that is no longer open, so this detects a close made by
    // FBclose.
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the caller's descriptor stays open";
    close(fd);
    // The frame has three rows of 16 bytes, bottom first, so the top row begins at byte 32.
    const uint8_t* top = &frame[2 * 16];
    EXPECT_EQ(std::vector<uint8_t>(top, top + 4), expectedPixel(s, 0, 0));
}

namespace {

struct CraftedCase {
    // The name appears in the trace of a failing case.
    const char* what;
    TiffLayout layout;
    std::string message; // expected part of the error text
    std::string printed; // expected standard output
};

std::vector<CraftedCase> craftedCases() {
    std::vector<CraftedCase> cases;
    // One layout is reused and reset to the defaults before each further case, so that no setting
    // leaks from one case into the next.
    TiffLayout s;
    s.width = 40000;
    s.height = 1;
    s.samples = 1;
    s.photometric = PHOTOMETRIC_MINISBLACK;
    cases.push_back({"huge width", s, "image size 40000x1 of", ""});
    s = TiffLayout();
    s.bits = 4;
    s.samples = 1;
    s.photometric = PHOTOMETRIC_PALETTE;
    cases.push_back({"palette without colour map", s, "FBopen : Error", ""});
    s = TiffLayout();
    s.samples = 2;
    s.photometric = PHOTOMETRIC_MINISBLACK;
    s.extraSamples = 1;
    cases.push_back({"two samples", s, "TIFF samples per pixel not supported (samples=2, limit=16).", ""});
    s = TiffLayout();
    s.bits = 4;
    s.samples = 1;
    s.photometric = PHOTOMETRIC_MINISBLACK;
    // This is the only case that also prints to standard output; all the others must stay silent
    // there.
    cases.push_back({"four bits", s, "TIFF images with 4 bits per channel not supported.",
                     "Warning: TIFF images with 4 bits per channel not supported."});
    s = TiffLayout();
    // At 20 x 20 the picture needs four of the 16 x 16 tiles that writeTiff uses.
    s.width = 20;
    s.height = 20;
    s.tiled = true;
    cases.push_back({"tiled", s, "tiled TIFF images are not supported.", ""});
    s = TiffLayout();
    s.planar = PLANARCONFIG_SEPARATE;
    cases.push_back({"separate planes", s, "separate planes are not supported (planar=2)", ""});
    s = TiffLayout();
    s.bits = 16;
    s.samples = 1;
    s.photometric = PHOTOMETRIC_PALETTE;
    // A 16-bit palette needs 2^16 entries for each colour. With the full map present, the depth is
    // what the reader has to object to.
    s.colorMap.assign(3 * 65536, 0x1234);
    cases.push_back({"16-bit palette", s, "TIFF palette depth not supported (bits=16, limit=8).", ""});
    s = TiffLayout();
    s.bits = 32;
    s.samples = 4;
    s.sampleFormat = SAMPLEFORMAT_IEEEFP;
    s.extraSamples = 1;
    cases.push_back(
        {"float RGBA", s, "TIFF float layout not supported (photometric=2, samples=4, format=3).", ""});
    s = TiffLayout();
    s.bits = 32;
    s.samples = 3;
    s.sampleFormat = SAMPLEFORMAT_UINT;
    cases.push_back(
        {"32-bit integers", s, "TIFF float layout not supported (photometric=2, samples=3, format=1).", ""});
    return cases;
}

} // namespace

// Files the reader cannot deliver fail at open, with a message naming the
// reason; none of them reads outside a buffer (the sanitizer build checks).
TEST(TiffRead, CraftedFilesFailAtOpen) {
    for (const CraftedCase& c : craftedCases()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.path("c.tif");
        // The pixel values do not matter, since the files have to be refused at open. The tiled
        // case does not use this buffer at all.
        std::vector<uint8_t> data(tifftest::rowBytes(c.layout) * c.layout.height + 64, 0x42);
        ASSERT_TRUE(tifftest::writeTiff(path, c.layout, data.data()));
        FBerror("");
        ::testing::internal::CaptureStdout();
        FB* fb = FBopen(path.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 90.0f);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(fb, nullptr);
        // The check above does not end the test, so a handle that was opened against expectation
        // is closed here.
        if (fb) FBclose(fb);
        EXPECT_NE(std::string(FBgetError()).find(c.message), std::string::npos) << FBgetError();
        ::testing::internal::CaptureStdout();
        // Loading as an image takes its own path into the reader and must refuse the file as well.
        // Its output is captured only to keep it out of the test log.
        EXPECT_EQ(FBloadImage(path.c_str()), nullptr);
        ::testing::internal::GetCapturedStdout();
    }
}

// libtiff itself takes an 8-bit palette file without a colour map as grey.
TEST(TiffRead, EightBitPaletteWithoutColourMapReadsAsGrey) {
    TempDir dir;
    TiffLayout s;
    s.samples = 1;
    s.photometric = PHOTOMETRIC_PALETTE;
    const std::string path = dir.path("g.tif");
    std::vector<uint8_t> data = rampSamples(s);
    ASSERT_TRUE(tifftest::writeTiff(path, s, data.data()));
    ::testing::internal::CaptureStderr();
    Rows rows;
    ASSERT_TRUE(tifftest::readRows(path, &rows));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rows.channels, 1);
    // Pixel (2, 1) is sample 1 * 4 + 2 = 6, whose ramp value is 10 + 2 + 1 = 13. It arrives in the
    // alpha byte like any other grey.
    EXPECT_EQ(pixelAt(rows.rows[1], 2), (std::vector<uint8_t>{0, 0, 0, data[6]}));
}

// A header declaring a huge picture in a tiny file is refused before any
// pixel memory is taken.
TEST(TiffRead, BombIsRefused) {
    TempDir dir;
    const std::string path = dir.path("bomb.tif");
    // The header promises 900 million pixels, while the whole file has 138 bytes.
    const std::vector<uint8_t> d = tifftest::tinyFileDeclaring(30000, 30000);
    fbtest::writeFile(path, d);
    FB* fb = FBopen(path.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 90.0f);
    EXPECT_EQ(fb, nullptr);
    EXPECT_NE(std::string(FBgetError()).find("TIFF image data far beyond the file's size"), std::string::npos)
        << FBgetError();
}

// Every truncation and many byte flips of a small file either open and read
// or fail cleanly; run under the sanitizers this finds any stray access.
class TiffSweep : public fbtest::DamageSweep {};

TEST_P(TiffSweep, CutsAndFlipsFailCleanly) {
    TempDir dir;
    // The undamaged file is built once as bytes; the sweep derives its damaged versions from them.
    const std::vector<uint8_t> good = GetParam().make();
    const std::string path = dir.path("bad.tif");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The callback contains no expectations, because a damaged file may either open or be refused.
    // A failure shows up as a crash or as a sanitizer report.
    fbtest::sweepFile(path, good, GetParam().only(fbtest::DamagePlan()), [&](const fbtest::Damage&) {
        if (FB* fb = FBopen(path.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 90.0f)) {
            // Damage can alter the declared depth, so 8 bytes a pixel are reserved whichever size
            // the reader settles on. The dimensions come from the opened handle, not from the
            // original fixture.
            std::vector<uint8_t> pixels(static_cast<size_t>(fb->width) * fb->height * 8);
            FBtiff16_set(fb, 1);
            FBread(fb, pixels.data());
            FBclose(fb);
        }
        // The row reader and the image loader follow, as each handles a failed row in its own way.
        // Their results are dropped, and deleting a null image does nothing.
        Rows rows;
        (void)tifftest::readRows(path, &rows);
        delete FBloadImage(path.c_str());
        fbtest::readDamaged(path);
    });
    ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
}

// A 6 x 5 ramp in strips of two rows.
fbtest::SweepFixture tiffSweepFixture(const char* name, uint16_t compression, uint16_t orientation) {
    // The lambda copies the arguments because it runs later, when the test asks for the file and
    // this call has long returned. The file's bytes are read into the result before the temporary
    // directory goes out of scope.
    return {name, [=] {
                TempDir dir;
                TiffLayout s;
                s.width = 6;
                s.height = 5;
                // Five rows in strips of two leave a short last strip.
                s.rowsPerStrip = 2;
                s.compression = compression;
                s.orientation = orientation;
                return fbtest::readFile(writeRamp(dir, "good.tif", s));
            }};
}

// Building this list at start-up creates no files, as each fixture is written only when its
// function is called. The bottom-right case makes the reader take rows from the end and reverse
// them, so damage is also met on the path that reads strips out of order.
const std::vector<fbtest::SweepFixture> kTiffSweepFixtures = {
    tiffSweepFixture("lzw", COMPRESSION_LZW, 0),
    tiffSweepFixture("uncompressed", COMPRESSION_NONE, 0),
    tiffSweepFixture("lzw_bottom_right", COMPRESSION_LZW, ORIENTATION_BOTRIGHT),
};

FB_SWEEP_FIXTURES(TiffSweep, kTiffSweepFixtures);
