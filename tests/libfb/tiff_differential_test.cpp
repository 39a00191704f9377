// TIFF files checked against independent decoders and writers: libtiff's
// tiff2rgba and ImageMagick read what we write; we read what ImageMagick
// writes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "fb.h"
#include "imagetype/TypedImage.h"
#include "test_support.h"
#include "tiff_fixtures.h"

using fbtest::Picture;
using fbtest::TempDir;

namespace {

// Writes the picture, given top row first, through the library and returns the path. Failures are
// reported with EXPECT, because ASSERT cannot be used in a function that returns a value; the
// caller goes on and fails at the decoder.
std::string writeOurs(const TempDir& dir, const std::string& name, int format, const Picture& picture) {
    const std::string path = dir.path(name);
    FB* fb = FBopen(path.c_str(), FBmode::WriteFrame, format, picture.width, picture.height, picture.channels,
                    0.0f, 0, 90.0f);
    EXPECT_NE(fb, nullptr) << FBgetError();
    if (!fb) return path;
    std::vector<uint8_t> frame = tifftest::libraryFrame(picture);
    if (format == FBformat::TIFF16) {
        // 8-byte pixels: high bytes, then low bytes of each 16-bit sample.
        std::vector<uint8_t> wide(frame.size() * 2, 0);
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                // Picture row 0 is the top and frame row 0 the bottom: with 31 rows, y = 0 lands
                // in row 30.
                uint8_t* px = &wide[(static_cast<size_t>(picture.height - 1 - y) * picture.width + x) * 8];
                for (int c = 0; c < picture.channels; ++c) {
                    // A grey sample travels in the fourth place, the one alpha has in RGBA pixels;
                    // colour channels keep their own index.
                    const int at = picture.channels == 1 ? 3 : c;
                    // The sample 0xABCD puts 0xAB at byte at and 0xCD four bytes further on; the
                    // cast drops the upper half.
                    px[at] = static_cast<uint8_t>(picture.at(x, y, c) >> 8);
                    px[4 + at] = static_cast<uint8_t>(picture.at(x, y, c));
                }
            }
        }
        frame.swap(wide);
    }
    EXPECT_GT(FBwrite(fb, frame.data()), 0);
    // Checked as well as the write, since data still in a buffer may fail to reach the file only
    // at close.
    EXPECT_EQ(FBclose(fb), 1);
    return path;
}

// RGBA of a file as tiff2rgba decodes it, rows top first.
std::vector<uint8_t> tiff2rgba(const TempDir& dir, const std::string& path) {
    const std::string out = dir.path("rgba.tif");
    // An empty answer stands for a failed run. Callers assert the size before they index, so the
    // failure is reported there and nothing is read out of bounds.
    if (fbtest::run("tiff2rgba -c none " + fbtest::shq(path) + " " + fbtest::shq(out)) != 0) return {};
    return tifftest::libtiffSamples(out);
}

std::string writeMagick(const TempDir& dir, const std::string& name, const Picture& picture,
                        const std::string& options) {
    // PNM has grey and RGB forms only, so pictures with alpha go through PAM.
    const std::string pnm =
        dir.path(name + (picture.channels == 1 || picture.channels == 3 ? ".pnm" : ".pam"));
    fbtest::writePNM(pnm, picture);
    const std::string path = dir.path(name + ".tif");
    // The options are left unquoted on purpose, so that the shell splits them into separate
    // arguments; the paths are quoted.
    EXPECT_EQ(fbtest::run(std::string(fbtest::kConvert) + " " + fbtest::shq(pnm) + " " + options + " " +
                          fbtest::shq(path)),
              0);
    return path;
}

} // namespace

// 8- and 16-bit files we write decode in ImageMagick to the pixels we wrote.
TEST(TiffDifferential, ImageMagickReadsOurFiles) {
    FB_REQUIRE_TOOL(fbtest::kConvert);
    struct Case {
        int format, channels, maxval;
    };
    // ImageMagick divides associated alpha out, so its RGBA cases are opaque.
    const Case cases[] = {{FBformat::TIFF8, 3, 255},    {FBformat::TIFF8, 1, 255},
                          {FBformat::TIFF8, 4, 255},    {FBformat::TIFF16, 3, 65535},
                          {FBformat::TIFF16, 1, 65535}, {FBformat::TIFF16, 4, 65535}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.format << "/" << c.channels);
        TempDir dir;
        Picture picture = fbtest::gradientPicture(45, 31, c.channels, c.maxval);
        // Alpha is every fourth sample, from index 3. At full alpha the division changes nothing,
        // so the colours can be compared exactly.
        if (c.channels == 4)
            for (size_t i = 3; i < picture.samples.size(); i += 4)
                picture.samples[i] = static_cast<uint16_t>(c.maxval);
        const std::string path = writeOurs(dir, "ours.tif", c.format, picture);
        Picture decoded;
        // Decoded at the depth of the file, so that no scaling comes between the samples written
        // and those compared.
        ASSERT_TRUE(tifftest::magickPicture(path, &decoded, c.maxval > 255 ? 16 : 8));
        ASSERT_EQ(decoded.width, 45);
        ASSERT_EQ(decoded.height, 31);
        ASSERT_EQ(decoded.channels, c.channels);
        EXPECT_EQ(decoded.samples, picture.samples);
    }
}

// RGBA files carry associated alpha: tiff2rgba hands those samples over as
// they are for 8-bit files, and rounded to 8 bits for 16-bit files.
TEST(TiffDifferential, Tiff2rgbaReadsOurAlphaFiles) {
    FB_REQUIRE_TOOL("tiff2rgba");
    for (int format : {FBformat::TIFF8, FBformat::TIFF16}) {
        SCOPED_TRACE(format);
        TempDir dir;
        const Picture picture = fbtest::gradientPicture(33, 17, 4, format == FBformat::TIFF16 ? 65535 : 255);
        const std::string path = writeOurs(dir, "ours.tif", format, picture);
        const std::vector<uint8_t> rgba = tiff2rgba(dir, path);
        // Has to be an ASSERT: the loop below indexes the picture by positions in rgba.
        ASSERT_EQ(rgba.size(), picture.samples.size());
        const bool wide = format == FBformat::TIFF16;
        for (size_t i = 0; i < rgba.size(); ++i) {
            // 65535 / 257 = 255, so dividing by 257 maps 16 bits onto 8. Rounding to the nearest
            // is at most 0.5 off, and the tiny extra absorbs floating-point error right at the
            // half.
            if (wide)
                ASSERT_NEAR(rgba[i], picture.samples[i] / 257.0, 0.5 + 1e-9) << i;
            else
                ASSERT_EQ(rgba[i], picture.samples[i]) << i;
        }
    }
}

// tiff2rgba decodes LogLuv itself: libtiff's XYZ to RGB with CCIR-709
// primaries and a 2.0 gamma. Its answer for the XYZ we meant to store must
// agree within the LogLuv tolerance (luminance 0.3%, u'v' 1/410 of range),
// here 4 levels of 255.
TEST(TiffDifferential, Tiff2rgbaReadsOurLogLuvFiles) {
    FB_REQUIRE_TOOL("tiff2rgba");
    TempDir dir;
    const int width = 8, height = 6;
    ymImage::Float4Image image;
    image.allocate(width, height);
    // Red rises along x to 0.66, green with y to 0.65, and blue falls from 0.5 to 0.265, so the
    // input stays positive and below 1 and each pixel differs from the others.
    for (int i = 0; i < width * height; ++i)
        image.data()[i] = {0.1f + 0.08f * (i % width), 0.15f + 0.1f * (i / width), 0.5f - 0.005f * i, 1.0f};
    const std::string path = dir.path("luv.tif");
    FB* fb = FBopen(path.c_str(), FBmode::WriteFrame, FBformat::TIFF32, width, height, 3, 0.0f, 0, 90.0f);
    ASSERT_NE(fb, nullptr);
    // This call counts values, not pixels: 48 pixels of four floats give 192.
    ASSERT_EQ(FBwriteImage(fb, &image), 4 * width * height);
    ASSERT_EQ(FBclose(fb), 1);

    const std::vector<uint8_t> rgba = tiff2rgba(dir, path);
    ASSERT_EQ(rgba.size(), static_cast<size_t>(width * height * 4));
    // Row-major, one row for each of X, Y and Z. Each row adds up to about 1, so equal RGB comes
    // out as equal XYZ.
    static const double toXyz[9] = {0.5140832,  0.3238887,  0.1620281, 0.2650741, 0.6701146,
                                    0.06481124, 0.02409765, 0.1228543, 0.853348};
    // The rows add up to 1 here too, so neutral colours stay neutral through both steps.
    static const double to709[9] = {2.690, -1.276, -0.414, -1.022, 1.978, 0.044, 0.061, -0.224, 1.163};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The file's first row is the image's last.
            const ymImage::FloatPixel4<float>& px = image.data()[(height - 1 - y) * width + x];
            const double in[3] = {px.r, px.g, px.b};
            double xyz[3], rgb[3];
            for (int r = 0; r < 3; ++r)
                xyz[r] = toXyz[3 * r] * in[0] + toXyz[3 * r + 1] * in[1] + toXyz[3 * r + 2] * in[2];
            for (int r = 0; r < 3; ++r)
                rgb[r] = to709[3 * r] * xyz[0] + to709[3 * r + 1] * xyz[1] + to709[3 * r + 2] * xyz[2];
            for (int c = 0; c < 3; ++c) {
                // Clips first, then applies the 2.0 gamma as a square root: 0.25 becomes 256 * 0.5
                // = 128. Negative values, which the second matrix can produce, must not reach
                // sqrt.
                const double want = rgb[c] <= 0 ? 0 : rgb[c] >= 1 ? 255 : 256.0 * std::sqrt(rgb[c]);
                EXPECT_NEAR(rgba[(static_cast<size_t>(y) * width + x) * 4 + c], want, 4.0)
                    << x << "," << y << "," << c;
            }
        }
    }
}

// Files ImageMagick writes read to the pixels ImageMagick decodes from them.
TEST(TiffDifferential, WeReadImageMagickFiles) {
    FB_REQUIRE_TOOL(fbtest::kConvert);
    struct Case {
        const char* what;
        int channels, maxval;
        std::string options;
    };
    const Case cases[] = {
        {"RGB LZW", 3, 255, "-depth 8 -compress LZW"},
        {"RGBA", 4, 255, "-depth 8 -compress None"},
        {"grey", 1, 255, "-depth 8 -compress LZW"},
        {"16-bit RGB", 3, 65535, "-depth 16 -compress LZW"},
        {"16-bit RGBA Zip", 4, 65535, "-depth 16 -compress Zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const Picture picture = fbtest::gradientPicture(39, 27, c.channels, c.maxval, 7);
        const std::string path = writeMagick(dir, "im", picture, c.options);
        Picture decoded;
        // The reference is what ImageMagick decodes from the finished file, not the source
        // picture, so anything its writer changed does not count against our reader.
        ASSERT_TRUE(tifftest::magickPicture(path, &decoded, c.maxval > 255 ? 16 : 8));
        ASSERT_EQ(decoded.channels, c.channels);

        tifftest::Frame frame;
        ASSERT_TRUE(tifftest::readFrame(path, &frame));
        ASSERT_EQ(frame.answer, 39 * 27);
        EXPECT_EQ(frame.channels, c.channels);
        const Picture ours = fbtest::pictureFromFrame(frame.pixels, 39, 27, c.channels);
        // With 4-byte pixels, 16-bit samples are cut to their high byte, not rounded: 0x12FF is
        // expected as 0x12.
        const int shift = c.maxval > 255 ? 8 : 0;
        for (size_t i = 0; i < ours.samples.size(); ++i)
            ASSERT_EQ(ours.samples[i], decoded.samples[i] >> shift) << "sample " << i;

        // The comparison above cannot see the low bytes of 16-bit samples, so the file is read
        // once more with wide pixels.
        if (c.maxval > 255) {
            // Both bytes of every sample with 8-byte pixels.
            tifftest::Frame wide;
            ASSERT_TRUE(tifftest::readFrame(path, &wide, true));
            for (int y = 0; y < 27; ++y) {
                // The 8 is the pixel size in bytes: high bytes at 0 to 3, low bytes at 4 to 7,
                // joined again below. 0x12 and 0xFF give back 0x12FF.
                const uint8_t* row = tifftest::frameRowFromTop(wide, y, 8);
                for (int x = 0; x < 39; ++x)
                    for (int k = 0; k < c.channels; ++k)
                        ASSERT_EQ(row[8 * x + k] << 8 | row[8 * x + 4 + k], decoded.at(x, y, k))
                            << x << "," << y;
            }
        }
    }
}

// Palette files: R, G, B within one level of ImageMagick's expansion of the
// 16-bit colour map (each tool rounds it its own way); A holds the index.
TEST(TiffDifferential, WeReadImageMagickPaletteFiles) {
    FB_REQUIRE_TOOL(fbtest::kConvert);
    TempDir dir;
    const Picture picture = fbtest::gradientPicture(40, 20, 3, 255, 3);
    // At most 200 colours, so that each index fits in 8 bits.
    const std::string path =
        writeMagick(dir, "pal", picture, "-colors 200 -type palette -depth 8 -compress LZW");
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    // TIFFGetField takes its pointers as variadic arguments, which the compiler cannot check, so
    // these variables must have exactly the 16-bit type the tags store.
    uint16_t photometric = 0, bits = 0;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFClose(tif);
    // Makes sure that ImageMagick really wrote an 8-bit palette; with any other layout the checks
    // below would not test palette reading.
    ASSERT_EQ(photometric, PHOTOMETRIC_PALETTE);
    ASSERT_EQ(bits, 8);
    Picture decoded;
    ASSERT_TRUE(tifftest::magickPicture(path, &decoded));
    // The raw samples of a palette file are the indices themselves, one byte a pixel from the top
    // row down.
    const std::vector<uint8_t> indices = tifftest::libtiffSamples(path);

    tifftest::Frame frame;
    ASSERT_TRUE(tifftest::readFrame(path, &frame));
    // Three channels although the fourth byte is filled: it holds the index and must not be taken
    // for alpha.
    EXPECT_EQ(frame.channels, 3);
    for (int y = 0; y < 20; ++y) {
        const uint8_t* row = tifftest::frameRowFromTop(frame, y);
        for (int x = 0; x < 40; ++x) {
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(row[4 * x + c], decoded.at(x, y, c), 1) << x << "," << y;
            ASSERT_EQ(row[4 * x + 3], indices[static_cast<size_t>(y) * 40 + x]);
        }
    }
}

// JPEG data stored as YCbCr (tiffcp's default for -c jpeg) is delivered as
// RGB, the same pixels as libtiff's own RGBA reader gives.
TEST(TiffDifferential, JpegYCbCrReadsLikeTiff2rgba) {
    FB_REQUIRE_TOOL("tiffcp");
    FB_REQUIRE_TOOL("tiff2rgba");
    TempDir dir;
    const Picture picture = fbtest::gradientPicture(48, 32, 3, 255, 5);
    const std::string plain = writeOurs(dir, "plain.tif", FBformat::TIFF8, picture);
    const std::string jpeg = dir.path("jpeg.tif");
    // 16 rows a strip divides the 32 rows into two strips, so the reader has to carry on across a
    // strip boundary.
    ASSERT_EQ(fbtest::run("tiffcp -c jpeg -r 16 " + fbtest::shq(plain) + " " + fbtest::shq(jpeg)), 0);
    TIFF* tif = TIFFOpen(jpeg.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint16_t photometric = 0;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFClose(tif);
    // Guards the premise: had tiffcp stored RGB, the test would pass without any colour
    // conversion.
    ASSERT_EQ(photometric, PHOTOMETRIC_YCBCR);

    // JPEG loses detail, so the expected pixels come from a second decoder of the same file and
    // not from the picture that went in.
    const std::vector<uint8_t> rgba = tiff2rgba(dir, jpeg);
    ASSERT_EQ(rgba.size(), 48u * 32u * 4u);
    tifftest::Frame frame;
    ASSERT_TRUE(tifftest::readFrame(jpeg, &frame));
    ASSERT_EQ(frame.answer, 48 * 32);
    EXPECT_EQ(frame.channels, 3);
    for (int y = 0; y < 32; ++y) {
        const uint8_t* row = tifftest::frameRowFromTop(frame, y);
        // Runs over bytes, not pixels, so the fourth byte of each pixel has to agree with
        // tiff2rgba too.
        for (int x = 0; x < 48 * 4; ++x)
            ASSERT_EQ(row[x], rgba[static_cast<size_t>(y) * 48 * 4 + x]) << x << "," << y;
    }
}
