// Writing TIFF files: tags, pixel layouts, image objects, refusals, round
// trips and conversion.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fb.h"
#include "imagetype/TypedImage.h"
#include "libfb/fb_internal.h"
#include "libfb/fmt_tiff.h"
#include "test_support.h"
#include "tiff_fixtures.h"

using fbtest::TempDir;

namespace {

FB* openWrite(const std::string& path, int format, int width, int height, int channels,
              int mode = FBmode::WriteFrame, float resolution = 0.0f, int unit = 0) {
    return FBopen(path.c_str(), mode, format, width, height, channels, resolution, unit, 90.0f);
}

// Writes an 8-bit frame and closes; answers the write's result.
int writeFrame(const std::string& path, int format, int width, int height, int channels,
               const std::vector<uint8_t>& frame, float resolution = 0.0f, int unit = 0) {
    FB* fb = openWrite(path, format, width, height, channels, FBmode::WriteFrame, resolution, unit);
    if (!fb) return -100;
    const int written = FBwrite(fb, const_cast<uint8_t*>(frame.data()));
    return FBclose(fb) == 1 ? written : -200;
}

struct Tags {
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    uint16_t bits = 0, samples = 0, photometric = 0, compression = 0, planar = 0, orientation = 0, unit = 0;
    uint16_t minSample = 0, maxSample = 0, extraCount = 0, extra0 = 0;
    float xres = 0, yres = 0, stonits = 0;
};

Tags readTags(const std::string& path) {
    Tags t;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tif, nullptr);
    if (!tif) return t;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.height);
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &t.rowsPerStrip);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &t.bits);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &t.samples);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &t.photometric);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &t.compression);
    TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &t.planar);
    TIFFGetField(tif, TIFFTAG_ORIENTATION, &t.orientation);
    TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &t.unit);
    TIFFGetField(tif, TIFFTAG_MINSAMPLEVALUE, &t.minSample);
    TIFFGetField(tif, TIFFTAG_MAXSAMPLEVALUE, &t.maxSample);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &t.xres);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &t.yres);
    double stonits = 0;
    if (TIFFGetField(tif, TIFFTAG_STONITS, &stonits)) t.stonits = static_cast<float>(stonits);
    uint16_t* extra = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &t.extraCount, &extra) && t.extraCount) t.extra0 = extra[0];
    TIFFClose(tif);
    return t;
}

std::vector<uint8_t> solidFrame(int width, int height, uint8_t seed) {
    std::vector<uint8_t> f(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = static_cast<uint8_t>(seed + i * 7);
    return f;
}

// The tags every plain file has; ExtraSamples with four channels, StoNits
// and SampleFormat (from libtiff's LogLuv codec) for float files.
std::vector<uint16_t> expectedTags(int channels, bool isFloat) {
    std::vector<uint16_t> t = {256, 257, 258, 259, 262, 273, 274, 277, 278, 279, 282, 283, 284, 296};
    if (!isFloat) t.insert(t.end(), {280, 281});
    if (channels == 4 && !isFloat) t.push_back(338);
    if (isFloat) t.insert(t.end(), {339, 37439});
    std::sort(t.begin(), t.end());
    return t;
}

} // namespace

TEST(TiffWrite, HeaderSetsTheTagTable) {
    struct Case {
        int format, width, height, channels;
        float resolution;
        int unit;
        uint16_t samples, photometric, bits, compression;
        uint32_t rowsPerStrip;
        float xres;
        uint16_t resUnit;
    };
    const Case cases[] = {
        {FBformat::TIFF8, 5, 2, 3, 0, 0, 3, 2, 8, 5, 546, 100, 2},
        {FBformat::TIFF8, 5, 2, 1, 72, 2, 1, 1, 8, 5, 1638, 72, 2},
        {FBformat::TIFF8, 5, 2, 2, 72, 1, 3, 2, 8, 5, 546, 72, 3},
        {FBformat::TIFF8, 5, 2, 6, 0, 1, 4, 2, 8, 5, 409, 100, 2},
        {FBformat::TIFF8, 100, 2, 3, 300, 7, 3, 2, 8, 5, 27, 300, 2},
        {FBformat::TIFF8, 4000, 2, 3, 0, 0, 3, 2, 8, 5, 1, 100, 2},
        {FBformat::TIFF16, 5, 2, 4, 0, 0, 4, 2, 16, 5, 409, 100, 2},
        {FBformat::TIFF32, 5, 2, 3, 0, 0, 3, 32845, 16, 34676, 546, 100, 2},
        {FBformat::TIFF32, 5, 2, 4, 0, 0, 3, 32845, 16, 34676, 409, 100, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "format " << c.format << " width " << c.width << " channels " << c.channels);
        TempDir dir;
        const std::string path = dir.path("t.tif");
        FB* fb = openWrite(path, c.format, c.width, c.height, c.channels, FBmode::WriteFrame, c.resolution,
                           c.unit);
        ASSERT_NE(fb, nullptr) << FBgetError();
        EXPECT_EQ(fb->row, 0);
        EXPECT_EQ(fb->channels, std::min(4, c.channels == 2 ? 3 : c.channels));
        if (c.format == FBformat::TIFF32) {
            ymImage::Float4Image image;
            image.allocate(c.width, c.height);
            EXPECT_EQ(FBwriteImage(fb, &image), 4 * c.width * c.height);
        } else {
            std::vector<uint8_t> frame(static_cast<size_t>(c.width) * c.height * 8, 9);
            EXPECT_GT(FBwrite(fb, frame.data()), 0);
        }
        ASSERT_EQ(FBclose(fb), 1);

        const Tags t = readTags(path);
        EXPECT_EQ(t.height, static_cast<uint32_t>(c.height));
        EXPECT_EQ(t.width, static_cast<uint32_t>(c.width));
        EXPECT_EQ(t.bits, c.bits) << "LogLuv files say 16 bits however they were given";
        EXPECT_EQ(t.samples, c.samples);
        EXPECT_EQ(t.photometric, c.photometric);
        EXPECT_EQ(t.planar, 1);
        EXPECT_EQ(t.rowsPerStrip, c.rowsPerStrip);
        EXPECT_EQ(t.compression, c.compression);
        EXPECT_EQ(t.orientation, 1);
        EXPECT_EQ(t.xres, c.xres);
        EXPECT_EQ(t.yres, c.xres);
        EXPECT_EQ(t.unit, c.resUnit);
        if (c.format != FBformat::TIFF32) {
            EXPECT_EQ(t.minSample, 0);
            EXPECT_EQ(t.maxSample, c.bits == 16 ? 65535 : 255);
        } else {
            EXPECT_EQ(t.stonits, 0.25f);
        }
        EXPECT_EQ(t.extraCount, c.samples == 4 ? 1 : 0);
        if (c.samples == 4) {
            EXPECT_EQ(t.extra0, EXTRASAMPLE_ASSOCALPHA);
        }
        std::vector<uint16_t> tags = tifftest::directoryTags(path);
        std::sort(tags.begin(), tags.end());
        EXPECT_EQ(tags, expectedTags(c.samples, c.format == FBformat::TIFF32)) << "no other tag is written";
    }
}

TEST(TiffWrite, UncompressedOnRequestExceptLogLuv) {
    TempDir dir;
    ASSERT_EQ(setenv("ORVIK_UNCOMPRESSED_TIFF", "", 1), 0);
    const std::vector<uint8_t> frame = solidFrame(6, 3, 1);
    ASSERT_EQ(writeFrame(dir.path("a.tif"), FBformat::TIFF8, 6, 3, 3, frame), 18);
    EXPECT_EQ(readTags(dir.path("a.tif")).compression, COMPRESSION_NONE);
    FB* fb = openWrite(dir.path("f.tif"), FBformat::TIFF32, 6, 3, 3);
    ASSERT_NE(fb, nullptr);
    ymImage::Float4Image image;
    image.allocate(6, 3);
    EXPECT_EQ(FBwriteImage(fb, &image), 72);
    ASSERT_EQ(FBclose(fb), 1);
    EXPECT_EQ(readTags(dir.path("f.tif")).compression, COMPRESSION_SGILOG);
    unsetenv("ORVIK_UNCOMPRESSED_TIFF");
    ASSERT_EQ(writeFrame(dir.path("b.tif"), FBformat::TIFF8, 6, 3, 3, frame), 18);
    EXPECT_EQ(readTags(dir.path("b.tif")).compression, COMPRESSION_LZW);
    // The pixels are the same either way.
    EXPECT_EQ(tifftest::libtiffSamples(dir.path("a.tif")), tifftest::libtiffSamples(dir.path("b.tif")));
}

// Which bytes of the given pixels land in the file, row by row and frame by
// frame (the frame's last row is the file's first).
TEST(TiffWrite, SamplesComeFromTheRightBytes) {
    TempDir dir;
    const std::vector<uint8_t> frame = {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18};
    struct Case {
        int channels;
        std::vector<uint8_t> file;
    };
    const Case cases[] = {
        {3, {11, 12, 13, 15, 16, 17, 1, 2, 3, 5, 6, 7}},
        {4, {11, 12, 13, 14, 15, 16, 17, 18, 1, 2, 3, 4, 5, 6, 7, 8}},
        {1, {14, 18, 4, 8}},
        {2, {11, 12, 13, 15, 16, 17, 1, 2, 3, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        ASSERT_EQ(writeFrame(dir.path("s.tif"), FBformat::TIFF8, 2, 2, c.channels, frame), 4);
        EXPECT_EQ(tifftest::libtiffSamples(dir.path("s.tif")), c.file);
        EXPECT_EQ(readTags(dir.path("s.tif")).photometric, c.channels == 1 ? 1 : 2);
    }

    // 16-bit: sample = 256 x byte k + byte 4 + k; one channel takes bytes 3 and 7.
    std::vector<uint8_t> wide = {0x12, 0x56, 0x9A, 0xDE, 0x34, 0x78, 0xBC, 0xF0};
    for (int channels : {3, 4, 1}) {
        FB* fb = openWrite(dir.path("w.tif"), FBformat::TIFF16, 1, 1, channels, FBmode::WriteLine);
        ASSERT_NE(fb, nullptr);
        EXPECT_EQ(FBwrite(fb, wide.data()), 1);
        ASSERT_EQ(FBclose(fb), 1);
        std::vector<uint8_t> raw = tifftest::libtiffSamples(dir.path("w.tif"));
        std::vector<uint16_t> samples(raw.size() / 2);
        memcpy(samples.data(), raw.data(), raw.size());
        const std::vector<uint16_t> want = channels == 1 ? std::vector<uint16_t>{0xDEF0}
                                           : channels == 3
                                               ? std::vector<uint16_t>{0x1234, 0x5678, 0x9ABC}
                                               : std::vector<uint16_t>{0x1234, 0x5678, 0x9ABC, 0xDEF0};
        EXPECT_EQ(samples, want) << channels;
    }
}

TEST(TiffWrite, ColourMatricesAreInverses) {
    const float rgbFirst[3] = {0.514083f, 0.323889f, 0.162028f};
    const float xyzFirst[3] = {2.565620f, -1.166989f, -0.398511f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(rgbToXyzMatrix[i], rgbFirst[i], 1e-6f);
        EXPECT_NEAR(xyzToRgbMatrix[i], xyzFirst[i], 1e-6f);
    }
    for (int c = 0; c < 3; ++c) {
        float unit[3] = {0, 0, 0}, xyz[3], back[3];
        unit[c] = 1.0f;
        FBmat3MulVec(xyz, rgbToXyzMatrix, unit);
        FBmat3MulVec(back, xyzToRgbMatrix, xyz);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(back[k], unit[k], 1e-5f) << c << "," << k;
    }
    // Equal RGB is the white point: x = y = 0.3333.
    const float white[3] = {1, 1, 1};
    float xyz[3];
    FBmat3MulVec(xyz, rgbToXyzMatrix, white);
    EXPECT_NEAR(xyz[0] / (xyz[0] + xyz[1] + xyz[2]), 0.3333f, 1e-5f);
    EXPECT_NEAR(xyz[1], 1.0f, 1e-5f);
}

TEST(TiffWrite, FloatComponentsBecomeSixteenBitSamples) {
    const float in[8] = {1.5f, -0.2f, 0.5f, 1.0f, 0.25f, 0.0f, NAN, 0.75f};
    uint16_t out[8] = {};
    FBfloatToShortRowTIFF(in, out, 2, 4);
    EXPECT_EQ(std::vector<uint16_t>(out, out + 8),
              (std::vector<uint16_t>{65535, 0, 32767, 65535, 16383, 0, 0, 49151}));
    uint16_t one[2] = {};
    FBfloatToShortRowTIFF(in, one, 2, 1);
    EXPECT_EQ(std::vector<uint16_t>(one, one + 2), (std::vector<uint16_t>{65535, 16383}));
}

TEST(TiffWrite, ImageWritesOfSixteenBitAndLogLuvFiles) {
    TempDir dir;
    ymImage::Float4Image image;
    image.allocate(2, 2);
    const float values[16] = {0.0f, 0.1f, 0.2f, 1.0f, 0.3f, 0.4f, 0.5f, 1.0f,
                              0.6f, 0.7f, 0.8f, 0.5f, 0.9f, 1.0f, 2.0f, 0.0f};
    memcpy(image.data(), values, sizeof values);

    FB* fb = openWrite(dir.path("s.tif"), FBformat::TIFF16, 2, 2, 4);
    ASSERT_NE(fb, nullptr);
    ymImage::Float3Image wrongType;
    wrongType.allocate(2, 2);
    EXPECT_EQ(FBwriteImage(fb, &wrongType), 0);
    EXPECT_EQ(FBwriteImage(fb, nullptr), 0);
    EXPECT_EQ(fb->row, 0) << "nothing written";
    EXPECT_EQ(FBwriteImage(fb, &image), 4);
    ASSERT_EQ(FBclose(fb), 1);
    std::vector<uint8_t> raw = tifftest::libtiffSamples(dir.path("s.tif"));
    ASSERT_EQ(raw.size(), 32u);
    std::vector<uint16_t> samples(16);
    memcpy(samples.data(), raw.data(), 32);
    // The image's last row is the file's first.
    std::vector<uint16_t> want(16);
    for (int i = 0; i < 16; ++i) {
        const int from = i < 8 ? i + 8 : i - 8;
        const double v = static_cast<double>(values[from]) * 65535.0;
        want[i] = static_cast<uint16_t>(std::min(65535.0, std::max(0.0, v)));
    }
    EXPECT_EQ(samples, want);

    fb = openWrite(dir.path("f.tif"), FBformat::TIFF32, 2, 2, 3);
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(FBwrite(fb, raw.data()), 0) << "float files take image objects only";
    EXPECT_EQ(FBwriteImage(fb, &image), 16);
    ASSERT_EQ(FBclose(fb), 1);
}

// More rows than the height, or an image of another size, are refused.
TEST(TiffWrite, OverflowingRowsAndMismatchedImagesAreRefused) {
    TempDir dir;
    FB* fb = openWrite(dir.path("r.tif"), FBformat::TIFF8, 3, 2, 3, FBmode::WriteLine);
    ASSERT_NE(fb, nullptr);
    std::vector<uint8_t> row(12, 5);
    EXPECT_EQ(FBwrite(fb, row.data()), 3);
    EXPECT_EQ(FBwrite(fb, row.data()), 3);
    EXPECT_EQ(FBwrite(fb, row.data()), 0);
    EXPECT_NE(std::string(FBgetError()).find("TIFF row outside the image (row=2, limit=2)"),
              std::string::npos)
        << FBgetError();
    ASSERT_EQ(FBclose(fb), 1);
    EXPECT_EQ(tifftest::libtiffSamples(dir.path("r.tif")).size(), 18u);

    for (int format : {FBformat::TIFF16, FBformat::TIFF32}) {
        fb = openWrite(dir.path("i.tif"), format, 3, 2, 3);
        ASSERT_NE(fb, nullptr);
        ymImage::Float4Image image;
        image.allocate(2, 3);
        EXPECT_EQ(FBwriteImage(fb, &image), 0);
        EXPECT_NE(std::string(FBgetError()).find("image size differs from the file's (image=2x3, file=3x2)"),
                  std::string::npos)
            << FBgetError();
        FBclose(fb);
    }
}

// The float image write answers 4 floats a pixel; past 2^29 pixels that is
// more than an int holds, and the answer is INT_MAX, never a wrapped (or,
// to UBSan, overflowing) number. The picture is the zero page mapped 8 GiB
// long, so it costs no memory; the rows go uncompressed to /dev/null, since
// LogLuv coding of 537 M pixels would take several times as long and the
// count does not depend on it.
TEST(TiffWrite, FloatImageWriteAnswerBeyondTheRangeOfInt) {
    const int width = 32767, height = 16385; // 4 x width x height > INT_MAX
    const size_t bytes = static_cast<size_t>(width) * height * sizeof(ymImage::FloatPixel4<float>);
    void* zeros = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (zeros == MAP_FAILED) GTEST_SKIP() << "no room to map " << bytes << " bytes of zero pages";
    ymImage::Float4Image image;
    image.setPixels(static_cast<ymImage::FloatPixel4<float>*>(zeros), width, height, 0);
    FB* fb = openWrite("/dev/null", FBformat::TIFF32, width, height, 3);
    ASSERT_NE(fb, nullptr) << FBgetError();
    TIFFSetField(static_cast<TIFF*>(FBlookup(fb)->driver), TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    EXPECT_EQ(FBwriteImage(fb, &image), INT32_MAX);
    FBclose(fb); // libtiff cannot place its directory in /dev/null
    image.setPixels(nullptr, 0, 0, 0);
    munmap(zeros, bytes);
}

TEST(TiffWrite, UnwritableRequestsFailAtOpen) {
    TempDir dir;
    struct Case {
        int format, width, height, channels;
        const char* message;
    };
    const Case cases[] = {
        {FBformat::TIFF32, 4, 4, 1, "TIFF channel count not supported (channels=1)"},
        {FBformat::TIFF8, 4, 4, 0, "TIFF channel count not supported (channels=0)"},
        {FBformat::TIFF8, 0, 4, 3, "image size 0x4 of"},
        {FBformat::TIFF16, 4, 40000, 3, "is outside 1..32767"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ::testing::internal::CaptureStderr();
        FB* fb = openWrite(dir.path("u.tif"), c.format, c.width, c.height, c.channels);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(fb, nullptr);
        EXPECT_NE(std::string(FBgetError()).find(c.message), std::string::npos) << FBgetError();
    }
    FB* fb = openWrite(dir.path("missing/dir/x.tif"), FBformat::TIFF8, 4, 4, 3);
    EXPECT_EQ(fb, nullptr);
    EXPECT_EQ(std::string(FBgetError())
                  .rfind("Can't open frame \"" + dir.path("missing/dir/x.tif") + "\" for writing. ", 0),
              0u)
        << FBgetError();
}

// A caller's descriptor and standard output are written through libtiff
// when they can seek; a pipe is refused at open.
TEST(TiffWrite, DescriptorsAndStandardOutput) {
    TempDir dir;
    const std::vector<uint8_t> frame = solidFrame(3, 2, 40);
    const int fd = open(dir.path("d.tif").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    FB* fb = FBopenfd(fd, FBmode::WriteFrame, FBformat::TIFF8, 3, 2, 4);
    ASSERT_NE(fb, nullptr) << FBgetError();
    EXPECT_EQ(FBwrite(fb, const_cast<uint8_t*>(frame.data())), 6);
    EXPECT_EQ(FBclose(fb), 1);
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the caller's descriptor stays open";
    close(fd);
    std::vector<uint8_t> back;
    int w, h, c;
    ASSERT_TRUE(fbtest::readWholeFrame(dir.path("d.tif"), &back, &w, &h, &c));
    EXPECT_EQ(back, frame);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fb = FBopenfd(fds[1], FBmode::WriteFrame, FBformat::TIFF8, 3, 2, 4);
    EXPECT_EQ(fb, nullptr);
    EXPECT_NE(std::string(FBgetError()).find("Can't write TIFF format to a pipe or terminal"),
              std::string::npos)
        << FBgetError();
    close(fds[0]);
    close(fds[1]);

    // "stdout" names descriptor 1.
    fflush(stdout);
    const int saved = dup(1);
    const int out = open(dir.path("o.tif").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(out, 0);
    dup2(out, 1);
    fb = FBopen("stdout", FBmode::WriteFrame, FBformat::TIFF8, 3, 2, 4, 0.0f, 0, 90.0f);
    const int written = fb ? FBwrite(fb, const_cast<uint8_t*>(frame.data())) : -1;
    const int closed = fb ? FBclose(fb) : -1;
    dup2(saved, 1);
    close(saved);
    close(out);
    EXPECT_EQ(written, 6);
    EXPECT_EQ(closed, 1);
    ASSERT_TRUE(fbtest::readWholeFrame(dir.path("o.tif"), &back, &w, &h, &c));
    EXPECT_EQ(back, frame);
}

// Frames and rows written come back the same through the reader.
TEST(TiffWrite, RoundTripsOfEightAndSixteenBitFiles) {
    TempDir dir;
    for (int channels : {1, 3, 4}) {
        SCOPED_TRACE(channels);
        const fbtest::Picture picture = fbtest::gradientPicture(37, 23, channels);
        const std::vector<uint8_t> frame = tifftest::libraryFrame(picture);
        ASSERT_EQ(writeFrame(dir.path("f.tif"), FBformat::TIFF8, 37, 23, channels, frame), 37 * 23);
        std::vector<uint8_t> back;
        int w, h, c;
        ASSERT_TRUE(fbtest::readWholeFrame(dir.path("f.tif"), &back, &w, &h, &c));
        EXPECT_EQ(c, channels);
        const fbtest::Picture got = fbtest::pictureFromFrame(back, w, h, channels);
        EXPECT_EQ(got.samples, picture.samples);

        // Row mode, top row first.
        FB* fb = openWrite(dir.path("r.tif"), FBformat::TIFF8, 37, 23, channels, FBmode::WriteLine);
        ASSERT_NE(fb, nullptr);
        for (int y = 22; y >= 0; --y)
            ASSERT_EQ(FBwrite(fb, const_cast<uint8_t*>(&frame[y * 37 * 4])), 37);
        ASSERT_EQ(FBclose(fb), 1);
        EXPECT_EQ(tifftest::libtiffSamples(dir.path("r.tif")), tifftest::libtiffSamples(dir.path("f.tif")));

        // 16 bits from 8-byte pixels, back through FBtiff16_set.
        std::vector<uint8_t> wide(frame.size() * 2);
        for (size_t i = 0; i < frame.size() / 4; ++i) {
            for (int k = 0; k < 4; ++k) {
                wide[8 * i + k] = frame[4 * i + k];
                wide[8 * i + 4 + k] = static_cast<uint8_t>(frame[4 * i + k] ^ 0x5A);
            }
            if (channels == 1) memset(&wide[8 * i + 4], 0, 3);
            if (channels == 3) wide[8 * i + 3] = wide[8 * i + 7] = 255;
        }
        fb = openWrite(dir.path("w.tif"), FBformat::TIFF16, 37, 23, channels);
        ASSERT_NE(fb, nullptr);
        EXPECT_EQ(FBwrite(fb, wide.data()), 2 * 37 * 23) << "8-byte pixels count twice";
        ASSERT_EQ(FBclose(fb), 1);
        tifftest::Frame wideBack;
        ASSERT_TRUE(tifftest::readFrame(dir.path("w.tif"), &wideBack, true));
        EXPECT_EQ(wideBack.answer, 2 * 37 * 23);
        EXPECT_EQ(wideBack.pixels, wide);
    }
}

// LogLuv keeps luminance to about 0.3% and u'v' to about 1/410 of their
// range; through both matrices that stays within 2% of the pixel's largest
// component (plus 0.002 for values near 0).
TEST(TiffWrite, LogLuvRoundTripWithinTolerance) {
    TempDir dir;
    const int width = 9, height = 5;
    ymImage::Float4Image image;
    image.allocate(width, height);
    for (int i = 0; i < width * height; ++i) {
        ymImage::FloatPixel4<float>& px = image.data()[i];
        px = {0.05f + 0.1f * (i % width), 0.1f + 0.15f * (i / width), 0.3f + 0.01f * i, 1.0f};
    }
    FB* fb = openWrite(dir.path("l.tif"), FBformat::TIFF32, width, height, 4);
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(FBgetPixelType(fb), ymImage::PixelFloat4);
    EXPECT_EQ(FBget_BitsPerChannel(fb), 32);
    EXPECT_EQ(FBwriteImage(fb, &image), 4 * width * height);
    ASSERT_EQ(FBclose(fb), 1);

    ymImage::Image* loaded = FBloadImage(dir.path("l.tif").c_str());
    ASSERT_NE(loaded, nullptr) << FBgetError();
    ASSERT_EQ(loaded->pixelType(), ymImage::PixelFloat3);
    auto* rgb = static_cast<ymImage::Float3Image*>(loaded);
    ASSERT_EQ(rgb->width(), width);
    ASSERT_EQ(rgb->height(), height);
    for (int i = 0; i < width * height; ++i) {
        const ymImage::FloatPixel4<float>& a = image.data()[i];
        const ymImage::FloatPixel3<float>& b = rgb->data()[i];
        const float tolerance = 0.02f * std::max(a.r, std::max(a.g, a.b)) + 0.002f;
        EXPECT_NEAR(b.r, a.r, tolerance) << i;
        EXPECT_NEAR(b.g, a.g, tolerance) << i;
        EXPECT_NEAR(b.b, a.b, tolerance) << i;
    }
    delete loaded;
}

// A conversion to 16-bit TIFF widens each 8-bit value v to v x 257.
TEST(TiffWrite, ConversionToSixteenBitsWidensSamples) {
    TempDir dir;
    const fbtest::Picture picture = fbtest::gradientPicture(11, 7, 3);
    ASSERT_EQ(writeFrame(dir.path("in.tif"), FBformat::TIFF8, 11, 7, 3, fbtest::frameFromPicture(picture)),
              77);
    ASSERT_TRUE(
        convertImageFile(dir.path("in.tif").c_str(), dir.path("out.tif").c_str(), FBformat::TIFF16, 90.0f))
        << FBgetError();
    EXPECT_EQ(readTags(dir.path("out.tif")).bits, 16);
    std::vector<uint8_t> raw = tifftest::libtiffSamples(dir.path("out.tif"));
    ASSERT_EQ(raw.size(), picture.samples.size() * 2);
    for (size_t i = 0; i < picture.samples.size(); ++i) {
        uint16_t v;
        memcpy(&v, &raw[2 * i], 2);
        EXPECT_EQ(v, picture.samples[i] * 257) << i;
    }
}
