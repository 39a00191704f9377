// The OpenEXR reader: files written with the OpenEXR library (codecs, tiles,
// float and missing channels, data windows, missing lines), the half-float
// image it fills, failures, and ImageMagick's files against vips's decode.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <OpenEXR/ImfRgbaFile.h>

#include "damage_sweep.h"
#include "exr_test_util.h"
#include "fb.h"
#include "float_image_checks.h"
#include "imagetype/TypedImage.h"
#include "libfb/fb_drivers.h"
#include "libfb/fmt_exr.h"
#include "test_support.h"

namespace {

using exrtest::ExrLayout;
using fbtest::shq;
using fbtest::TempDir;
using ymImage::half;

// The pixel type behind Half4Image::data(), with one 16-bit half in each of r, g, b and a.
typedef ymImage::FloatPixel4<half> HalfPixel;

// Format -1 and zero sizes leave it to the file to say what it is, so the width, height and format
// a test finds in the handle come from the file. Answers null on failure, with the reason in
// FBgetError().
FB* openRead(const std::string& path) {
    return FBopen(path.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 90.0f);
}

// What the RGBA interface gives for channel c of window pixel (x, y): the
// sample as a half when the file has the channel, else 0 (1 for alpha).
half expectedSample(const ExrLayout& l, int x, int y, int c) {
    // The position in this table is the channel number c that exrtest::sample and got[] in
    // sameAsFile use too, so the order R, G, B, A must stay the same in all three.
    static const char* names[] = {"R", "G", "B", "A"};
    // Names must match exactly. For a file that holds only "Y" this would expect black, so the
    // luminance check below looks at its pixel by hand.
    for (const std::string& name : l.channels)
        if (name == names[c]) return half(exrtest::sample(x, y, c));
    return half(c == 3 ? 1.0f : 0.0f);
}

// Compares an image (bottom row first) with the file's window, top line
// first; answers the first difference.
::testing::AssertionResult sameAsFile(const ymImage::Half4Image& image, const ExrLayout& l) {
    // The sizes are compared first because the loops index the image with the layout's width and
    // height; a smaller image would be read past its end.
    if (image.width() != l.width() || image.height() != l.height())
        return ::testing::AssertionFailure() << "size " << image.width() << "x" << image.height();
    for (int y = 0; y < l.height(); ++y) {
        for (int x = 0; x < l.width(); ++x) {
            const HalfPixel& p = image.data()[static_cast<size_t>(l.height() - 1 - y) * l.width() + x];
            const half got[4] = {p.r, p.g, p.b, p.a};
            // Bit patterns are compared, not values, so nothing is allowed for rounding and a -0
            // does not pass for a 0.
            for (int c = 0; c < 4; ++c)
                if (got[c].bits() != expectedSample(l, x, y, c).bits())
                    return ::testing::AssertionFailure()
                           << "pixel " << x << "," << y << " channel " << c << ": " << float(got[c])
                           << " for " << float(expectedSample(l, x, y, c));
        }
    }
    return ::testing::AssertionSuccess();
}

// A picture whose window starts at (0, 0), the only place the reader accepts. The window's corners
// are inclusive: 9 x 5 becomes (0, 0) to (8, 4).
ExrLayout layout(int width, int height, Imf::Compression compression = Imf::ZIP_COMPRESSION) {
    ExrLayout l;
    l.window = Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(width - 1, height - 1));
    l.compression = compression;
    return l;
}

// The text OpenEXR's RGBA interface throws for a file, cut as the error text
// keeps it.
std::string libraryMessage(const std::string& path) {
    // Serves as the reference for error texts: the same file goes through OpenEXR directly, and
    // the tests compare what it throws with FBgetError().
    try {
        Imf::RgbaInputFile file(path.c_str());
        std::vector<Imf::Rgba> pixels(static_cast<size_t>(file.dataWindow().max.x + 1));
        // One row is enough: a y stride of 0 puts every line into the same pixels. Samples are
        // stored at index x, so the row needs max.x + 1 elements, and the window may not start
        // left of 0.
        file.setFrameBuffer(pixels.data(), 1, 0);
        // The whole window is read because a file with missing lines opens without complaint and
        // throws only when such a line is reached.
        file.readPixels(file.dataWindow().min.y, file.dataWindow().max.y);
    } catch (const std::exception& e) {
        return std::string(e.what()).substr(0, 255);
    }
    // Empty means that OpenEXR accepted the file. A caller that expects a failure has to rule this
    // out, or two empty texts would compare as equal.
    return "";
}

TEST(ExrRead, LoadsEveryCodecAndTilesBottomRowFirst) {
    TempDir tmp;
    struct Case {
        const char* why;
        Imf::Compression compression;
        // The sizes leave the last block or tile partly filled. ZIP packs 16 lines, so 40 lines
        // end in a block of 8; PIZ packs 32, so 70 end in one of 6; PXR24 packs 16, so 20 end in
        // one of 4. Tiles of 16 cover 37 x 21 as 3 x 2, cut at two edges.
        int width, height, tile;
    } cases[] = {
        {"none", Imf::NO_COMPRESSION, 9, 5, 0},        {"run-length", Imf::RLE_COMPRESSION, 9, 5, 0},
        {"zip lines", Imf::ZIPS_COMPRESSION, 9, 5, 0}, {"zip blocks", Imf::ZIP_COMPRESSION, 33, 40, 0},
        {"piz", Imf::PIZ_COMPRESSION, 40, 70, 0},      {"pxr24 of halves", Imf::PXR24_COMPRESSION, 17, 20, 0},
        {"tiles", Imf::ZIP_COMPRESSION, 37, 21, 16},   {"one pixel", Imf::NO_COMPRESSION, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = tmp.path("f.exr");
        ExrLayout l = layout(c.width, c.height, c.compression);
        l.tileSize = c.tile;
        exrtest::writeExr(path, l);
        ymImage::Image* image = FBloadImage(path.c_str());
        ASSERT_TRUE(image) << FBgetError();
        // This has to stop the test before the cast below: static_cast checks nothing, and another
        // pixel type would be read with the wrong layout.
        ASSERT_EQ(image->pixelType(), ymImage::PixelHalf4);
        EXPECT_TRUE(sameAsFile(*static_cast<ymImage::Half4Image*>(image), l));
        delete image;
    }
}

TEST(ExrRead, MultiPartFileReadsItsFirstPart) {
    // The header check before the open reads every part's header, as
    // OpenEXR does; a whole multi-part file (made by OpenEXR's own tool)
    // still opens, and gives its first part.
    FB_REQUIRE_TOOL("exrmultipart");
    TempDir tmp;
    // The parts differ in size, so if the second one were read, sameAsFile would already fail on
    // 40x70 against 9x5.
    const ExrLayout first = layout(9, 5), second = layout(40, 70, Imf::PIZ_COMPRESSION);
    exrtest::writeExr(tmp.path("first.exr"), first);
    exrtest::writeExr(tmp.path("second.exr"), second);
    const std::string path = tmp.path("parts.exr");
    // The parts of one file need distinct names, which the ::one and ::two suffixes give. With
    // -override 1 the tool settles attributes that all parts must share but that differ between
    // the inputs.
    ASSERT_EQ(fbtest::run("exrmultipart -combine -i " + shq(tmp.path("first.exr")) + "::one " +
                          shq(tmp.path("second.exr")) + "::two -override 1 -o " + shq(path) + " >/dev/null"),
              0);
    ymImage::Image* image = FBloadImage(path.c_str());
    ASSERT_TRUE(image) << FBgetError();
    EXPECT_TRUE(sameAsFile(*static_cast<ymImage::Half4Image*>(image), first));
    delete image;
}

TEST(ExrRead, FieldsSlotsAndRepeatedReads) {
    TempDir tmp;
    const std::string path = tmp.path("f.exr");
    const ExrLayout l = layout(12, 7);
    exrtest::writeExr(path, l);
    FB* fb = openRead(path);
    ASSERT_TRUE(fb) << FBgetError();
    imagereader::expectHandle(fb, 12, 7, 4, FBformat::EXR, ymImage::PixelHalf4, 2);

    // Every read reads the whole file again.
    ymImage::Half4Image image;
    for (int pass = 0; pass < 3; ++pass) {
        // The answer is the number of pixels, 84 here, not of rows or bytes.
        EXPECT_EQ(FBreadImage(fb, &image), 12 * 7) << FBgetError();
        EXPECT_TRUE(sameAsFile(image, l));
        // Spoils one sample after the comparison, so the next pass succeeds only if the read
        // really fills the array again.
        image.data()[5].g = half(99.0f);
    }

    // Another pixel type leaves the image as it was.
    ymImage::Byte4Image bytes;
    // The 2 x 2 size differs from the file's 12 x 7, so a read that resized the image before
    // refusing its type would show in the width.
    bytes.allocate(2, 2);
    bytes.data()[3] = {1, 2, 3, 4};
    // Plants a known message. Both refused reads must leave it in place, which the comparison
    // before the close checks: a wrong pixel type answers 0 without setting an error.
    FBerror("kept");
    EXPECT_EQ(FBreadImage(fb, &bytes), 0);
    EXPECT_EQ(bytes.width(), 2);
    EXPECT_EQ(bytes.data()[3].b, 3);
    // This image has no array yet, and it must still have none after the refusal.
    ymImage::Float3Image floats;
    EXPECT_EQ(FBreadImage(fb, &floats), 0);
    EXPECT_EQ(floats.pixels(), nullptr);
    EXPECT_STREQ(FBgetError(), "kept");
    EXPECT_EQ(FBclose(fb), 1);
}

TEST(ExrRead, FloatAndMissingChannels) {
    TempDir tmp;
    struct Case {
        const char* why;
        std::vector<std::string> channels;
        Imf::PixelType type;
    } cases[] = {
        {"float RGBA, rounded to halves", {"R", "G", "B", "A"}, Imf::FLOAT},
        {"float RGB, alpha 1", {"R", "G", "B"}, Imf::FLOAT},
        {"G alone", {"G"}, Imf::HALF},
        {"R and A with an unknown channel", {"R", "A", "Z"}, Imf::HALF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = tmp.path("f.exr");
        ExrLayout l = layout(10, 6);
        l.channels = c.channels;
        // For FLOAT files the expected value is half() of the same float sample, so the reader
        // must round just as that conversion does.
        l.type = c.type;
        exrtest::writeExr(path, l);
        ymImage::Image* image = FBloadImage(path.c_str());
        ASSERT_TRUE(image) << FBgetError();
        EXPECT_TRUE(sameAsFile(*static_cast<ymImage::Half4Image*>(image), l));
        delete image;
    }

    // Luminance alone comes out grey.
    const std::string path = tmp.path("y.exr");
    ExrLayout l = layout(6, 3);
    // The reader must spread the one channel over R, G and B, with alpha 1 as the file has none.
    // The three must agree bit for bit; their value is checked only to within 0.01.
    l.channels = {"Y"};
    exrtest::writeExr(path, l);
    ymImage::Image* image = FBloadImage(path.c_str());
    ASSERT_TRUE(image) << FBgetError();
    const HalfPixel& p = static_cast<ymImage::Half4Image*>(image)->data()[0]; // file line 2
    EXPECT_EQ(p.r.bits(), p.g.bits());
    EXPECT_EQ(p.r.bits(), p.b.bits());
    EXPECT_NEAR(float(p.r), exrtest::sample(0, 2, 0), 0.01);
    EXPECT_EQ(float(p.a), 1.0f);
    delete image;
}

TEST(ExrRead, WindowNotAtTheOriginOpensButIsNotRead) {
    TempDir tmp;
    const std::string path = tmp.path("w.exr");
    // Both windows measure 100 x 50: 109 - 10 + 1 by 69 - 20 + 1, and 94 + 5 + 1 by 49 + 1. The
    // second is off the origin in x alone and on the negative side, so a single wrong coordinate
    // must be enough for the refusal.
    for (Imath::Box2i window : {Imath::Box2i(Imath::V2i(10, 20), Imath::V2i(109, 69)),
                                Imath::Box2i(Imath::V2i(-5, 0), Imath::V2i(94, 49))}) {
        ExrLayout l;
        l.window = window;
        exrtest::writeExr(path, l);
        FB* fb = openRead(path);
        ASSERT_TRUE(fb) << FBgetError();
        EXPECT_EQ(fb->width, 100);
        EXPECT_EQ(fb->height, 50);
        // The handle's row starts at height - 1.
        EXPECT_EQ(fb->row, 49);
        // An image of the same size keeps its array: its old pixels must go.
        ymImage::Half4Image image;
        image.allocate(100, 50);
        for (int i = 0; i < 5000; ++i)
            image.data()[i] = {half(3.0f), half(3.0f), half(3.0f), half(3.0f)};
        // The second pass shows that the refusal is repeated and does not depend on a first read.
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(FBreadImage(fb, &image), 0);
            EXPECT_EQ(std::string(FBgetError()),
                      "FBreadImage: OpenEXR file \"" + path +
                          "\" has a data window that does not start at (0, 0) (min.x=" +
                          std::to_string(window.min.x) + ", min.y=" + std::to_string(window.min.y) + ")");
        }
        EXPECT_EQ(image.width(), 100);
        // The failed read keeps the size but clears the pixels, so none of the 3.0 values from
        // before can be mistaken for the file's picture.
        for (int i = 0; i < 5000; ++i)
            ASSERT_EQ(image.data()[i].r.bits(), 0) << i;
        FBclose(fb);
        // The open succeeds and the read fails, and loading must then answer null rather than a
        // black image.
        EXPECT_EQ(FBloadImage(path.c_str()), nullptr);
    }
}

TEST(ExrRead, WindowSizesOutsideTheLimitsAreRefused) {
    TempDir tmp;
    const std::string path = tmp.path("big.exr");
    struct Case {
        // The size is max - min + 1, and max alone would mislead: lines -16384 to 16383 are 32768
        // lines, though 16383 + 1 would be within the limit. The last window is 65540 wide, which
        // 16 bits would cut to 65540 - 65536 = 4.
        Imath::Box2i window;
        const char* size;
        const char* why;
    } cases[] = {
        {Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(32767, 0)), "32768x1", "one pixel too wide"},
        {Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(65545, 1)), "65546x2",
         "16 bits of the width would give 10"},
        {Imath::Box2i(Imath::V2i(0, -16384), Imath::V2i(3, 16383)), "4x32768", "one line too high"},
        {Imath::Box2i(Imath::V2i(-70000, 0), Imath::V2i(-70000 + 65535 + 4, 3)), "65540x4",
         "wraps to 4 wide"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ExrLayout l;
        l.window = c.window;
        l.compression = Imf::NO_COMPRESSION;
        l.channels = {"R"};
        // No pixels are written, so the sizes must be refused from the header alone, and with the
        // size message rather than one about missing data.
        l.writeData = false;
        exrtest::writeExr(path, l);
        EXPECT_EQ(openRead(path), nullptr);
        EXPECT_EQ(std::string(FBgetError()),
                  std::string("FBopen: image size ") + c.size + " of \"" + path + "\" is outside 1..32767");
    }
}

TEST(ExrRead, NotOpenExrFailsWithTheLibrarysMessage) {
    TempDir tmp;
    struct Case {
        const char* why;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"text", {}}, // filled below
        {"magic alone", {0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0, 'c', 'h'}},
    };
    // The file is plain text under an .exr name, and the open is still expected to fail with
    // OpenEXR's own message.
    const std::string text = "not an image at all\n";
    cases[0].bytes.assign(text.begin(), text.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = tmp.path("fake.exr");
        fbtest::writeFile(path, c.bytes);
        const std::string expected = libraryMessage(path);
        // Without this check, a file that OpenEXR accepts would give an empty text, equal to the
        // message cleared on the next line.
        ASSERT_FALSE(expected.empty());
        // Clears the message left by the previous case, which used the same path and could
        // otherwise pass for this one's.
        FBerror("");
        EXPECT_EQ(openRead(path), nullptr);
        EXPECT_EQ(std::string(FBgetError()), expected);
    }
    // A name long enough that the message is cut at 255 characters.
    const std::string longPath = tmp.path(std::string(200, 'n') + ".exr");
    fbtest::writeFile(longPath, cases[0].bytes);
    EXPECT_EQ(openRead(longPath), nullptr);
    EXPECT_EQ(std::string(FBgetError()), libraryMessage(longPath));
    // Shows that the cut really took place; a message shorter than the limit would match without
    // testing it.
    EXPECT_EQ(strlen(FBgetError()), 255u);
}

TEST(ExrRead, MissingLinesFailTheReadWithTheLibrarysMessage) {
    TempDir tmp;
    const std::string path = tmp.path("part.exr");
    // Deflated lines one at a time: the file could hold the picture.
    ExrLayout l = layout(8, 40, Imf::ZIPS_COMPRESSION);
    l.linesWritten = 25;
    exrtest::writeExr(path, l);
    FB* fb = openRead(path);
    // The open must succeed: the header is whole, and the gap shows only when the lines are read.
    ASSERT_TRUE(fb) << FBgetError();
    ymImage::Half4Image image;
    EXPECT_EQ(FBreadImage(fb, &image), 0);
    EXPECT_EQ(std::string(FBgetError()), libraryMessage(path));
    EXPECT_NE(std::string(FBgetError()).find("25"), std::string::npos) << "names the first missing line";
    // The lines that are there are read; the others are zero.
    const HalfPixel& top = image.data()[static_cast<size_t>(39) * 8 + 3];
    EXPECT_EQ(top.g.bits(), half(exrtest::sample(3, 0, 1)).bits());
    EXPECT_EQ(image.data()[0].a.bits(), 0);
    FBclose(fb);
    EXPECT_EQ(FBloadImage(path.c_str()), nullptr);
}

TEST(ExrRead, PictureTheFileCannotHoldIsRefusedBeforeAllocating) {
    TempDir tmp;
    const std::string path = tmp.path("bomb.exr");
    struct Case {
        const char* why;
        Imf::Compression compression;
        int tile;
        // Refused at the open, before OpenEXR allocates buffers for one block
        // (a tile of 8192 x 8192 halves: a gigabyte); otherwise at the read.
        bool refusedAtOpen;
    } cases[] = {
        {"tiles of 8192 pixels", Imf::ZIP_COMPRESSION, 8192, true},
        {"lossy DCT blocks of 256 lines", Imf::DWAB_COMPRESSION, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // 32767 is the largest size allowed, so the size limits let the picture through and only
        // the length of the file can refuse it.
        ExrLayout l = layout(32767, 32767, c.compression);
        l.tileSize = c.tile;
        l.writeData = false;
        exrtest::writeExr(path, l);
        // Makes sure the fixture is what it claims to be: under 2000 bytes for a picture that
        // unpacks to about 8.6 GB (32767 * 32767 pixels of 8 bytes).
        ASSERT_LT(fbtest::readFile(path).size(), 2000u);
        FB* fb = openRead(path);
        if (c.refusedAtOpen) {
            EXPECT_EQ(fb, nullptr);
            // rfind with position 0 tests for a prefix, which leaves the file's length at the end
            // of the message open. The block bytes are one tile: 8192 * 8192 pixels * 4 channels *
            // 2 bytes = 536870912.
            EXPECT_EQ(std::string(FBgetError())
                          .rfind("FBopen: OpenEXR file \"" + path +
                                     "\" is too short for its blocks (block bytes=536870912, file bytes=",
                                 0),
                      0u)
                << FBgetError();
            EXPECT_EQ(FBloadImage(path.c_str()), nullptr);
            // Reached with a handle only when the expectation above has failed; the close keeps
            // that handle from leaking into the next case.
            if (fb) FBclose(fb);
            continue;
        }
        ASSERT_TRUE(fb) << FBgetError();
        ymImage::Half4Image image;
        EXPECT_EQ(FBreadImage(fb, &image), 0);
        EXPECT_EQ(std::string(FBgetError())
                      .rfind("FBreadImage: OpenEXR file \"" + path +
                                 "\" is too short for its size (width=32767, height=32767, file bytes=",
                             0),
                  0u)
            << FBgetError();
        // No array may exist after the refusal, which shows that the check came before the
        // allocation.
        EXPECT_EQ(image.pixels(), nullptr);
        FBclose(fb);
        EXPECT_EQ(FBloadImage(path.c_str()), nullptr);
    }
}

TEST(ExrRead, StoredBytesOfTheChannels) {
    const Imath::Box2i display(Imath::V2i(0, 0), Imath::V2i(1, 1));
    // The data window is 10 x 20 (3 to 12 by 4 to 23). The 2 x 2 display window must not enter the
    // result.
    Imf::Header header(display, Imath::Box2i(Imath::V2i(3, 4), Imath::V2i(12, 23)));
    EXPECT_EQ(FBstoredBytesEXR(header), 0u) << "no channels";
    header.channels().insert("R", Imf::Channel(Imf::HALF));
    header.channels().insert("Z", Imf::Channel(Imf::FLOAT));
    // Sampled at every second pixel both ways, this channel has 5 x 10 samples: x = 4, 6 to 12 and
    // y = 4, 6 to 22.
    header.channels().insert("BY", Imf::Channel(Imf::HALF, 2, 2));
    // 200 pixels * 6 bytes for R and Z, plus 50 samples * 2 bytes for BY, make 1300.
    EXPECT_EQ(FBstoredBytesEXR(header), 10u * 20 * (2 + 4) + 5 * 10 * 2);
}

TEST(ExrRead, DescriptorsOfTheOpen) {
    TempDir tmp;
    const std::string path = tmp.path("f.exr");
    const ExrLayout l = layout(5, 4);
    exrtest::writeExr(path, l);
    for (bool owned : {false, true}) {
        SCOPED_TRACE(owned ? "the library's descriptor" : "a caller's descriptor");
        const int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // The handle is built around the descriptor without FBopen, so the test can choose who
        // owns it and call the reader's open, read and close itself.
        imagereader::DirectHandle handle(path, fd, owned);
        FBprivate& p = handle.p;
        ASSERT_EQ(FBopenReadEXR(&p), 1) << FBgetError();
        EXPECT_EQ(p.fd, fd) << "the descriptor stays until the close";
        ymImage::Half4Image image;
        EXPECT_EQ(p.readImage(&p, &image), 20);
        EXPECT_TRUE(sameAsFile(image, l));
        EXPECT_EQ(p.close(&p), 1);
        EXPECT_EQ(p.stream, nullptr);
        // F_GETFD answers -1 for a closed descriptor. The close must end the library's own
        // descriptor and leave the caller's open.
        EXPECT_EQ(fcntl(fd, F_GETFD) != -1, !owned);
        // Only the caller's descriptor is left to close. Closing the owned one again would be an
        // error, or would hit another file that had been given the same number.
        if (!owned) {
            EXPECT_EQ(close(fd), 0);
        }
    }
}

class ExrSweep : public fbtest::DamageSweep {};

TEST_P(ExrSweep, CutsAndFlipsFailCleanly) {
    imagereader::sweepDamage(GetParam().make(), "damaged.exr", GetParam().only(imagereader::sweepPlan()));
}

// The file is not made here but when a test calls make. The lambda therefore captures the
// compression by value, and it returns the bytes because its folder is gone afterwards.
fbtest::SweepFixture exrSweepFixture(const char* name, Imf::Compression compression) {
    return {name, [=] {
                TempDir tmp;
                const std::string path = tmp.path("small.exr");
                exrtest::writeExr(path, layout(6, 3, compression));
                return fbtest::readFile(path);
            }};
}

const std::vector<fbtest::SweepFixture> kExrSweepFixtures = {
    exrSweepFixture("zip_6x3", Imf::ZIP_COMPRESSION),
    exrSweepFixture("uncompressed_6x3", Imf::NO_COMPRESSION),
};

FB_SWEEP_FIXTURES(ExrSweep, kExrSweepFixtures);

// ---- ImageMagick's files against vips's decode ---------------------------------

TEST(ExrDifferential, ImageMagickFilesAgainstVips) {
    FB_REQUIRE_TOOL(fbtest::kConvert);
    FB_REQUIRE_CAPABILITY("imagemagick-exr");
    FB_REQUIRE_TOOL("vips");
    FB_REQUIRE_TOOL("exrheader");
    TempDir tmp;
    struct Case {
        const char* compress;
        const char* header; // the compression exrheader reports
        int channels;
    } cases[] = {{"None", "none", 3}, {"ZIP", "zip", 4}, {"Piz", "piz", 3}, {"Piz", "piz", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.compress) + " " + std::to_string(c.channels));
        // PPM has no alpha, so the four-channel source goes into a PAM file.
        const std::string src = tmp.path(c.channels == 4 ? "src.pam" : "src.ppm"), exr = tmp.path("im.exr");
        fbtest::writePNM(src, fbtest::gradientPicture(23, 17, c.channels, 65535, 4));
        ASSERT_EQ(fbtest::run(std::string(fbtest::kConvert) + " " + shq(src) + " -compress " + c.compress +
                              " " + shq(exr)),
                  0);
        const std::string info = fbtest::runOutput("exrheader " + shq(exr));
        // Confirms that ImageMagick used the compression asked for; otherwise several cases could
        // test the same codec unnoticed.
        EXPECT_NE(info.find(std::string("compression (type compression): ") + c.header), std::string::npos)
            << info;
        // The corners are inclusive, so 23 x 17 ends at (22, 16). A window elsewhere would be
        // refused by the reader and make the comparison pointless.
        EXPECT_NE(info.find("dataWindow (type box2i): (0 0) - (22 16)"), std::string::npos) << info;

        const std::string v = tmp.path("x.v"), raw = tmp.path("x.raw");
        // rawsave writes bare samples without a header, so their layout has to be known from the
        // size checked next.
        ASSERT_EQ(fbtest::run("vips copy " + shq(exr) + " " + shq(v) + " && vips rawsave " + shq(v) + " " +
                              shq(raw)),
                  0);
        const std::vector<uint8_t> bytes = fbtest::readFile(raw);
        // 23 * 17 * 4 * 4 = 6256 bytes. vips gives four floats per pixel for the three-channel
        // files as well, and the index 4 * (y * 23 + x) below relies on that.
        ASSERT_EQ(bytes.size(), 23u * 17 * 4 * sizeof(float));
        std::vector<float> ref(bytes.size() / sizeof(float));
        // Copied into a float array rather than read through a cast pointer, which the language's
        // aliasing rules would not allow for a byte buffer.
        memcpy(ref.data(), bytes.data(), bytes.size());

        ymImage::Image* image = FBloadImage(exr.c_str());
        ASSERT_TRUE(image) << FBgetError();
        const auto* ours = static_cast<ymImage::Half4Image*>(image);
        // A half converts to a float exactly, so the two must agree exactly.
        for (int y = 0; y < 17; ++y) {
            for (int x = 0; x < 23; ++x) {
                // The reader's image starts with the bottom row and vips's with the top one, so
                // line y is row 16 - y here and row y in the reference.
                const HalfPixel& p = ours->data()[static_cast<size_t>(16 - y) * 23 + x];
                const float got[4] = {float(p.r), float(p.g), float(p.b), float(p.a)};
                const float* want = &ref[4 * (static_cast<size_t>(y) * 23 + x)];
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(got[k], want[k]) << x << "," << y << " " << k;
                // vips scales alpha to 0..255 (exact for halves) and gives a
                // file without alpha 255; the RGBA interface gives it 1.
                ASSERT_EQ(got[3] * 255.0f, want[3]) << x << "," << y;
            }
        }
        delete image;
    }
}

} // namespace
