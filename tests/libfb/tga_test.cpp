// The TGA reader: header checks, uncompressed and run-length pixel data, the
// ID field, row order in both modes, the row cache, and files written by
// independent tools decoded as tgatoppm and ImageMagick decode them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "damage_sweep.h"
#include "fb.h"
#include "giftga_bytes.h"
#include "libfb/fb_drivers.h"
#include "test_support.h"

namespace {

using giftga::Bytes;
using giftga::tgaHeader;

// A stored pixel: B, G, R (and A for 32 bits).
Bytes px(int r, int g, int b) {
    return {static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r)};
}
// Alpha goes last, behind the swapped colours: px(1, 2, 3, 9) gives the bytes 3, 2, 1, 9.
Bytes px(int r, int g, int b, int a) {
    Bytes p = px(r, g, b);
    p.push_back(static_cast<uint8_t>(a));
    return p;
}
// The same pixel as the reader delivers it.
Bytes rgba(int r, int g, int b, int a = 255) {
    // Alpha defaults to 255 because that is what the reader delivers for pixels stored without
    // one.
    return {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b),
            static_cast<uint8_t>(a)};
}

// Joins headers, packet bytes and pixels into one file image. A part written as {0x83} is a vector
// holding that one byte, not a vector of 0x83 elements, so packet headers can stand inline.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes repeat(const Bytes& pixel, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i)
        out.insert(out.end(), pixel.begin(), pixel.end());
    return out;
}

struct TgaTest : ::testing::Test {
    fbtest::TempDir tmp;

    // Calls that keep the default name replace the same file, so two files needed at once must be
    // given different names.
    std::string write(const Bytes& file, const std::string& name = "x.tga") {
        std::string path = tmp.path(name);
        fbtest::writeFile(path, file);
        return path;
    }
    // The frame as the reader leaves it (bottom row first); empty on failure.
    Bytes frame(const std::string& path, uint8_t fill = 0xAB, int* result = nullptr) {
        // A failed open leaves *result untouched; only a read that was tried sets it.
        FB* fb = giftga::openRead(path);
        if (!fb) return {};
        // The fill marks bytes the reader never wrote. Widening the width first keeps the whole
        // product in size_t.
        Bytes f(4 * static_cast<size_t>(fb->width) * fb->height, fill);
        int got = FBread(fb, f.data());
        if (result) *result = got;
        // Only a full count of pixels passes; a short read gives the same empty answer as a failed
        // open. Callers look at FBgetError afterwards, so the read's message has to survive the
        // close below.
        bool whole = got == fb->width * fb->height;
        FBclose(fb);
        return whole ? f : Bytes();
    }
};

TEST_F(TgaTest, RefusedOpensNameTheirReason) {
    const Bytes twoPixels = cat({px(1, 2, 3), px(4, 5, 6)});
    Bytes shortHeader = tgaHeader(2, 2, 1, 24, 0);
    // Cuts the 18-byte header to 12 bytes, which leaves no complete header to check.
    shortHeader.resize(12);
    // Depth 8 is unsupported too, so the type 1, 3, 9 and 11 cases also show that the type is
    // checked before the depth. Sizes count what follows the header: with a 3-byte ID, 2x1 needs 3
    // + 2 * 3 = 9 bytes. For run-length data the least possible size counts: 32767 pixels take 256
    // packets of at most 128, each 5 bytes at 32 bits, so 1280 bytes a row and 1280 * 32767 =
    // 41941760 in all.
    giftga::expectOpenResults(
        tmp, "x.tga",
        {
            {cat({tgaHeader(2, 2, 1, 24, 0), twoPixels}), "opened"},
            {cat({tgaHeader(2, 2, 1, 24, 0, {}, 1), twoPixels}),
             "FBopenReadTGA: \"%\": colour-mapped TGA files are not supported (colour map type=1, "
             "supported=0)"},
            {cat({tgaHeader(1, 2, 1, 8, 0), twoPixels}),
             "FBopenReadTGA: \"%\": TGA image type 1 is not supported (supported=2, 10)"},
            {cat({tgaHeader(3, 2, 1, 8, 0), twoPixels}),
             "FBopenReadTGA: \"%\": TGA image type 3 is not supported (supported=2, 10)"},
            {cat({tgaHeader(9, 2, 1, 8, 0), twoPixels}),
             "FBopenReadTGA: \"%\": TGA image type 9 is not supported (supported=2, 10)"},
            {cat({tgaHeader(11, 2, 1, 8, 0), twoPixels}),
             "FBopenReadTGA: \"%\": TGA image type 11 is not supported (supported=2, 10)"},
            {cat({tgaHeader(2, 2, 1, 16, 1), twoPixels}),
             "FBopenReadTGA: \"%\": TGA pixel depth 16 is not supported (supported=24, 32)"},
            {cat({tgaHeader(2, 0, 1, 24, 0), twoPixels}),
             "FBopenReadTGA: image size 0x1 of \"%\" is outside 1..32767"},
            {cat({tgaHeader(2, 40000, 1, 24, 0), twoPixels}),
             "FBopenReadTGA: image size 40000x1 of \"%\" is outside 1..32767"},
            {shortHeader, "FBopenReadTGA: \"%\" is shorter than a TGA header (bytes=12, needed=18)"},
            {cat({tgaHeader(2, 3, 1, 24, 0), twoPixels}),
             "FBopenReadTGA: \"%\" is too short for its 3x1 image (bytes=6, needed=9)"},
            {cat({tgaHeader(2, 2, 1, 24, 0, {'i', 'd', '!'}), px(1, 2, 3)}),
             "FBopenReadTGA: \"%\" is too short for its 2x1 image (bytes=6, needed=9)"},
            {cat({tgaHeader(10, 32767, 32767, 32, 8), {0xFF}, px(1, 2, 3, 4)}),
             "FBopenReadTGA: \"%\" is too short for its 32767x32767 image (bytes=5, needed=41941760)"},
        });
}

TEST_F(TgaTest, PixelDepthDecidesPixelSizeAndAlpha) {
    // Depth and descriptor vary independently, to show that the pixel size and the channel count
    // follow the depth alone.
    struct Case {
        int depth, descriptor;
        Bytes data;
        int channels;
        Bytes expected; // bottom row first
    } cases[] = {
        {24, 0, cat({px(1, 2, 3), px(4, 5, 6)}), 3, cat({rgba(1, 2, 3), rgba(4, 5, 6)})},
        {32, 8, cat({px(1, 2, 3, 9), px(4, 5, 6, 0)}), 4, cat({rgba(1, 2, 3, 9), rgba(4, 5, 6, 0)})},
        // 32 bits with no attribute bits, as pamtotga writes: A is still byte 3.
        {32, 0, cat({px(1, 2, 3, 9), px(4, 5, 6, 7)}), 4, cat({rgba(1, 2, 3, 9), rgba(4, 5, 6, 7)})},
        // 24 bits that claim attribute bits: the pixels are still 3 bytes.
        {24, 8, cat({px(1, 2, 3), px(4, 5, 6)}), 3, cat({rgba(1, 2, 3), rgba(4, 5, 6)})},
    };
    // Each file is opened twice: here for the handle's fields, then inside frame() for the pixels.
    for (const Case& c : cases) {
        std::string path = write(cat({tgaHeader(2, 2, 1, c.depth, c.descriptor), c.data}));
        FB* fb = giftga::openRead(path);
        ASSERT_TRUE(fb) << FBgetError();
        EXPECT_EQ(fb->channels, c.channels) << c.depth << "/" << c.descriptor;
        EXPECT_EQ(fb->format, 0) << "the TGA reader sets no format code";
        EXPECT_EQ(FBget_BitsPerChannel(fb), 8);
        FBclose(fb);
        EXPECT_EQ(frame(path), c.expected) << c.depth << "/" << c.descriptor;
    }
}

TEST_F(TgaTest, RunLengthPackets) {
    // A packet starts with one byte: the high bit marks a run, and the low seven bits hold the
    // count less one. So 0x83 is a run of 4, 0x02 is 3 raw pixels and 0xFF is a run of 128, the
    // longest there is. A run is followed by a single pixel, a raw packet by as many as it counts.
    const Bytes a = px(10, 20, 30), b = px(40, 50, 60), c = px(70, 80, 90);
    struct Case {
        const char* what;
        int width, height, depth;
        Bytes data;
        Bytes expected;
    } cases[] = {
        {"run of four", 4, 1, 24, cat({{0x83}, a}), repeat(rgba(10, 20, 30), 4)},
        {"raw of three", 3, 1, 24, cat({{0x02}, a, b, c}),
         cat({rgba(10, 20, 30), rgba(40, 50, 60), rgba(70, 80, 90)})},
        {"packets end at each row end", 3, 2, 24, cat({{0x01}, a, b, {0x80}, c, {0x82}, b}),
         cat({rgba(10, 20, 30), rgba(40, 50, 60), rgba(70, 80, 90), repeat(rgba(40, 50, 60), 3)})},
        {"run of 128 with alpha", 128, 1, 32, cat({{0xFF}, px(1, 2, 3, 4)}), repeat(rgba(1, 2, 3, 4), 128)},
    };
    for (const Case& k : cases) {
        // The descriptor's low bits give the number of attribute bits, hence 8 for the 32-bit case
        // and 0 for the others.
        std::string path =
            write(cat({tgaHeader(10, k.width, k.height, k.depth, k.depth == 32 ? 8 : 0), k.data}));
        EXPECT_EQ(frame(path), k.expected) << k.what;
    }
}

TEST_F(TgaTest, PacketCrossingARowEndFailsAndWritesNothingPastIt) {
    // Row 0: a run of two, then a run of two where one pixel is left.
    Bytes file =
        cat({tgaHeader(10, 3, 2, 24, 0), {0x81}, px(1, 2, 3), {0x81}, px(4, 5, 6), {0x82}, px(7, 8, 9)});
    std::string path = write(file);
    FB* fb = giftga::openRead(path);
    ASSERT_TRUE(fb);
    // 3x2 pixels at 4 bytes, filled with a byte that occurs in none of the expected pixels, so
    // untouched places can be told apart.
    Bytes f(24, 0xAB);
    EXPECT_EQ(FBread(fb, f.data()), 0);
    EXPECT_EQ(FBgetError(), "FBreadFrameTGA: run-length packet crosses the end of row 0 of \"" + path +
                                "\" (count=2, left=1)");
    // The first run fills 8 bytes and the other 16 keep the fill. The packet that crosses the row
    // end is refused whole: even its one pixel that would have fitted is not written.
    EXPECT_EQ(f, cat({repeat(rgba(1, 2, 3), 2), Bytes(16, 0xAB)}));
    FBclose(fb);
}

TEST_F(TgaTest, ShortPixelDataFailsTheRead) {
    // The header's promise is kept by the size, but the packets run out.
    Bytes file = cat({tgaHeader(10, 4, 2, 24, 0), {0x03}, px(1, 2, 3), px(1, 2, 3), px(1, 2, 3)});
    // Two rows of 4 need at least one 4-byte run packet each, 8 bytes, and the file has 10, so the
    // open accepts it. The raw packet then promises 4 pixels, 12 bytes, where only 9 are left.
    std::string path = write(file);
    EXPECT_TRUE(frame(path).empty());
    EXPECT_EQ(FBgetError(), "FBreadFrameTGA: \"" + path + "\" ends inside its pixel data (row=0 of 2)");
    // Starts at a value no row count can have, so the 0 below must have been set by readRows. Row
    // mode fails before it hands out a single row.
    int rows = -1;
    giftga::readRows(path, &rows);
    EXPECT_EQ(rows, 0);
}

TEST_F(TgaTest, IdFieldIsSkippedAndOriginDecidesRowOrder) {
    // Four different grey pixels, so that swapped rows, swapped columns or an ID field taken for
    // pixels would each give another result.
    const Bytes data = cat({px(1, 1, 1), px(2, 2, 2), px(3, 3, 3), px(4, 4, 4)}); // 2x2, file order
    const Bytes fileOrder = cat({rgba(1, 1, 1), rgba(2, 2, 2), rgba(3, 3, 3), rgba(4, 4, 4)});
    // Only the rows change places; the pixels within a row keep their order.
    const Bytes flipped = cat({rgba(3, 3, 3), rgba(4, 4, 4), rgba(1, 1, 1), rgba(2, 2, 2)});
    // Bottom-left origin: the file's first row is the frame's first (bottom) row.
    EXPECT_EQ(frame(write(cat({tgaHeader(2, 2, 2, 24, 0, {'a', 'b', 'c', 'd', 'e'}), data}))), fileOrder);
    // Top-left origin: the file's first row is the image's top row.
    EXPECT_EQ(frame(write(cat({tgaHeader(2, 2, 2, 24, 0x20), data}))), flipped);
}

TEST_F(TgaTest, RowModeHandsOutTheTopRowFirstThenEnds) {
    // One pixel wide and bottom-left in origin: the file holds the bottom row, 1, first and the
    // top row, 3, last.
    Bytes file = cat({tgaHeader(2, 1, 3, 24, 0), px(1, 1, 1), px(2, 2, 2), px(3, 3, 3)});
    std::string path = write(file);
    FB* fb = giftga::openRead(path, FBmode::ReadLine);
    ASSERT_TRUE(fb);
    Bytes row(4);
    // Against the file's order, because row mode goes from the top down whatever the origin.
    for (int v : {3, 2, 1}) {
        ASSERT_EQ(FBread(fb, row.data()), 1);
        EXPECT_EQ(row, rgba(v, v, v));
    }
    // The fourth read of a three-row image answers 0 and sets the end-of-file message, which tells
    // it from a row that was read.
    EXPECT_EQ(FBread(fb, row.data()), 0);
    EXPECT_EQ(FBgetError(), "FB: attempt to read past EOF on TGA file '" + path + "'.\n");
    FBclose(fb);

    // A frame is read once, too.
    fb = giftga::openRead(path);
    ASSERT_TRUE(fb);
    Bytes f(12);
    EXPECT_EQ(FBread(fb, f.data()), 3);
    // The same file as a whole frame comes bottom row first, so here the values rise.
    EXPECT_EQ(f, cat({rgba(1, 1, 1), rgba(2, 2, 2), rgba(3, 3, 3)}));
    EXPECT_EQ(FBread(fb, f.data()), 0);
    EXPECT_EQ(FBgetError(), "FB: attempt to read past EOF on TGA file '" + path + "'.\n");
    FBclose(fb);
}

TEST_F(TgaTest, EachHandleKeepsItsOwnRows) {
    // The two files differ in width, height and values, so a row or a position taken from the
    // other handle would show up at once.
    std::string a = write(cat({tgaHeader(2, 1, 2, 24, 0), px(1, 1, 1), px(2, 2, 2)}), "a.tga");
    std::string b = write(cat({tgaHeader(2, 2, 3, 24, 0), repeat(px(7, 7, 7), 2), repeat(px(8, 8, 8), 2),
                               repeat(px(9, 9, 9), 2)}),
                          "b.tga");
    FB* fa = giftga::openRead(a, FBmode::ReadLine);
    FB* fb = giftga::openRead(b, FBmode::ReadLine);
    ASSERT_TRUE(fa && fb);
    Bytes ra(4), rb(8);
    ASSERT_EQ(FBread(fa, ra.data()), 1);
    EXPECT_EQ(ra, rgba(2, 2, 2));
    ASSERT_EQ(FBread(fb, rb.data()), 2);
    EXPECT_EQ(rb, repeat(rgba(9, 9, 9), 2));
    // Reads on the other handle came in between; this one must go on at its own second row.
    ASSERT_EQ(FBread(fa, ra.data()), 1);
    EXPECT_EQ(ra, rgba(1, 1, 1));
    FBclose(fa); // after its last row
    ASSERT_EQ(FBread(fb, rb.data()), 2);
    EXPECT_EQ(rb, repeat(rgba(8, 8, 8), 2));
    FBclose(fb); // before its last row

    // Opens the first file again after both handles are closed, to catch a row position or cached
    // frame that outlives its handle.
    FB* again = giftga::openRead(a, FBmode::ReadLine);
    ASSERT_TRUE(again);
    ASSERT_EQ(FBread(again, ra.data()), 1);
    EXPECT_EQ(ra, rgba(2, 2, 2)) << "a new handle starts from its own top row";
    FBclose(again);
}

TEST_F(TgaTest, CloseLeavesADescriptorItDoesNotOwnOpen) {
    std::string path = write(cat({tgaHeader(2, 1, 2, 24, 0), px(1, 1, 1), px(2, 2, 2)}));
    // Both cases are needed: a close that never closed the descriptor would pass the first alone,
    // and one that closed it regardless would pass the second alone.
    for (bool owns : {false, true}) {
        Bytes row(4);
        int got; // the first row: the cache still holds the frame at close
        EXPECT_EQ(
            giftga::descriptorOpenAfterClose(path, FBopenReadTGA, FBmode::ReadLine, owns, row.data(), &got),
            !owns);
        EXPECT_EQ(got, 1);
    }
}

// Every prefix and every flipped byte opens and reads, by frame and by row,
// or fails cleanly; some of the changed ones open.
class TgaSweep : public fbtest::DamageSweep {};

TEST_P(TgaSweep, CutsAndFlipsFailCleanly) {
    giftga::sweep(GetParam(), "sweep.tga");
}

// Between them the two fixtures reach both ways of storing pixels, both depths and both row
// orders.
const std::vector<fbtest::SweepFixture> kTgaSweepFixtures = {
    {"run_length_32_bit",
     [] {
         // Row 0 is a run of two and a raw packet of one, row 1 a raw packet of three. The ID byte
         // puts a variable-length field in the way of the damage as well.
         return cat({tgaHeader(10, 3, 2, 32, 8, {'x'}),
                     {0x81},
                     px(1, 2, 3, 4),
                     {0x00},
                     px(5, 6, 7, 8),
                     {0x02},
                     px(1, 1, 1, 1),
                     px(2, 2, 2, 2),
                     px(3, 3, 3, 3)});
     }},
    {"uncompressed_24_bit",
     [] {
         // Descriptor 0x20 sets the top-left origin, so the damaged files also pass through the
         // row flip.
         return cat({tgaHeader(2, 2, 2, 24, 0x20), px(1, 2, 3), px(4, 5, 6), px(7, 8, 9), px(1, 1, 1)});
     }},
};

FB_SWEEP_FIXTURES(TgaSweep, kTgaSweepFixtures);

// Files from netpbm and GraphicsMagick, uncompressed and run-length, RGB and
// RGBA, decode to the pixels tgatoppm and ImageMagick give.
TEST_F(TgaTest, MatchesTgatoppmAndImageMagickOnFilesOfIndependentWriters) {
    FB_REQUIRE_TOOL("pamtotga");
    FB_REQUIRE_TOOL("tgatoppm");
    FB_REQUIRE_TOOL("gm");
    FB_REQUIRE_TOOL(fbtest::kConvert);
    using fbtest::shq;
    // Source files for the writers and the one output each of them replaces in turn. At 173 pixels
    // a row is longer than the 128 a packet can hold, so run-length rows need at least two
    // packets.
    const std::string rgb = tmp.path("src.ppm"), rgbaSrc = tmp.path("src.pam"), out = tmp.path("w.tga");
    fbtest::writePNM(rgb, fbtest::gradientPicture(173, 61, 3));
    fbtest::writePNM(rgbaSrc, fbtest::gradientPicture(173, 61, 4));
    struct Writer {
        std::string command;
        int channels;
    } writers[] = {
        {"pamtotga -rgb " + shq(rgb) + " > " + shq(out), 3},
        {"pamtotga -rgb -norle " + shq(rgb) + " > " + shq(out), 3},
        {"pamtotga -rgb " + shq(rgbaSrc) + " > " + shq(out), 4},
        {"pamtotga -rgb -norle " + shq(rgbaSrc) + " > " + shq(out), 4},
        {"gm convert " + shq(rgb) + " " + shq(out), 3},
        {"gm convert " + shq(rgbaSrc) + " " + shq(out), 4},
    };
    for (const Writer& w : writers) {
        ASSERT_EQ(fbtest::run(w.command + " 2>/dev/null"), 0) << w.command;
        std::string ppm = tmp.path("d.ppm"), alpha = tmp.path("d.pgm"), pam = tmp.path("d.pam");
        // tgatoppm gives colour and alpha as two separate images, which are put together again
        // pixel by pixel below.
        ASSERT_EQ(fbtest::run("tgatoppm --alphaout=" + shq(alpha) + " " + shq(out) + " > " + shq(ppm) +
                              " 2>/dev/null"),
                  0);
        // Applying the stored orientation turns the picture top row first, whichever origin the
        // writer chose.
        ASSERT_EQ(fbtest::run(std::string(fbtest::kConvert) + " " + shq(out) + " -auto-orient " +
                              shq("pam:" + pam)),
                  0);
        fbtest::Picture colour, mask, magick;
        ASSERT_TRUE(fbtest::readPNM(ppm, &colour) && fbtest::readPNM(alpha, &mask) &&
                    fbtest::readPNM(pam, &magick));
        // RGBA from the top row down. Alpha comes from the mask only where the writer was given
        // four channels, and is 255 otherwise, as the reader fills it in.
        Bytes want;
        for (int y = 0; y < colour.height; ++y)
            for (int x = 0; x < colour.width; ++x)
                want.insert(want.end(), {static_cast<uint8_t>(colour.at(x, y, 0)),
                                         static_cast<uint8_t>(colour.at(x, y, 1)),
                                         static_cast<uint8_t>(colour.at(x, y, 2)),
                                         static_cast<uint8_t>(w.channels == 4 ? mask.at(x, y, 0) : 255)});
        Bytes got = frame(out);
        ASSERT_FALSE(got.empty()) << w.command << ": " << FBgetError();
        // The frame is bottom row first and has to be turned over for this comparison; rows read
        // one by one already come in the order of want.
        EXPECT_EQ(giftga::topFirst(got, colour.width, colour.height), want) << w.command << " vs tgatoppm";
        EXPECT_EQ(giftga::readRows(out), want) << w.command << " in row mode";
        // Laid out bottom row first like got, so the two compare directly once the fourth byte is
        // settled for three-channel files.
        Bytes magickPixels = fbtest::frameFromPicture(magick);
        if (w.channels == 3)
            for (size_t i = 3; i < magickPixels.size(); i += 4)
                magickPixels[i] = 255;
        EXPECT_EQ(got, magickPixels) << w.command << " vs ImageMagick";
    }
}

} // namespace
