// The GIF reader: block scanning, colour tables, LZW code streams,
// de-interlacing, row and frame order, refusals, and files written by
// independent tools decoded as giftopnm decodes them.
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
using giftga::Gif;
using giftga::LzwCodes;
using giftga::Rgb;

const Rgb kBlack = {0, 0, 0};

struct GifTest : ::testing::Test {
    fbtest::TempDir tmp;

    // Calls that leave out the name share one path, so a test that writes twice has to read the
    // first file before it writes the second.
    std::string write(const Bytes& file, const std::string& name = "x.gif") {
        std::string path = tmp.path(name);
        fbtest::writeFile(path, file);
        return path;
    }
    // The frame, top row first; empty when the open or the read fails.
    Bytes frame(const std::string& path, int* result = nullptr) {
        FB* fb = giftga::openRead(path);
        if (!fb) return {};
        // Four bytes are held per pixel, and the 0xAB filler makes any byte the reader leaves
        // unwritten show up as a mismatch in the caller's comparison.
        Bytes f(4 * static_cast<size_t>(fb->width) * fb->height, 0xAB);
        int got = FBread(fb, f.data());
        if (result) *result = got;
        // FBread puts the bottom row first in frame mode, so the rows are turned over here and
        // tests can list their pixels from the top.
        Bytes top = giftga::topFirst(f, fb->width, fb->height);
        int expected = fb->width * fb->height;
        FBclose(fb);
        // A read that returns fewer pixels than width times height counts as failed; the empty
        // result can't be mistaken for a frame, since an opened image has at least one pixel.
        return got == expected ? top : Bytes();
    }
};

// The RGBA pixels of colour indices through a table (black beyond it).
Bytes colours(const std::vector<Rgb>& table, const Bytes& indices) {
    Bytes out;
    for (uint8_t i : indices) {
        // An index at or past the table's end gives black with A = 255, which lets tests write
        // black as an index that is out of range.
        Rgb c = i < table.size() ? table[i] : kBlack;
        out.insert(out.end(), {c[0], c[1], c[2], 255});
    }
    return out;
}

// No entry is black, because red and green add up to 255: entry 0 is {0, 255, 0} and entry 255 is
// {255, 0, 127}. A black pixel in a result therefore can't have come from this table.
std::vector<Rgb> ramp256() {
    std::vector<Rgb> t;
    for (int i = 0; i < 256; ++i)
        t.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i / 2)});
    return t;
}

TEST_F(GifTest, RefusedOpensNameTheirReason) {
    Gif ok;
    ok.pixels({1, 2, 3, 0});
    Bytes good = ok.bytes();

    Bytes badVersion = good;
    // Byte 4 is the last digit of the version, so the signature now begins GIF88 and matches
    // neither accepted form.
    badVersion[4] = '8';
    Gif trailerFirst = ok;
    trailerFirst.beforeImage = {0x3B};
    Gif strayByte = ok;
    strayByte.beforeImage = {0x00, 0x99};
    Gif cutExtension = ok;
    cutExtension.beforeImage = {0x21, 0xFE, 5, 'a', 'b'};
    Bytes cutInExtension = cutExtension.bytes();
    // The sizes below add up the file's leading parts: 13 bytes of signature and screen
    // descriptor, then 12 for four global colours. The 5 bytes kept here are the extension's two
    // markers, a count of 5 and just two of the five bytes it promises.
    cutInExtension.resize(13 + 12 + 5);
    Bytes cutGlobal = good;
    cutGlobal.resize(13 + 5);
    Bytes cutDescriptor = good;
    // Keeps 6 of the image descriptor's 10 bytes, counting its leading separator.
    cutDescriptor.resize(13 + 12 + 6);
    Gif withLocal = ok;
    withLocal.local = {{1, 1, 1}, {2, 2, 2}};
    Bytes cutLocal = withLocal.bytes();
    // Keeps the whole descriptor and 4 of the 6 bytes in the two-colour local table, so the cut
    // falls inside the second colour.
    cutLocal.resize(13 + 12 + 10 + 4);
    Bytes headerOnly = good;
    headerOnly.resize(13 + 12);

    Gif zeroWide = ok;
    zeroWide.width = 0;
    Gif tooWide = ok;
    tooWide.width = 40000;
    Gif bomb = ok;
    // Both sides are within 1..32767, so the size check passes and the refusal has to come from
    // comparing the pixel count with the bytes present. At 2731 pixels per byte, this image would
    // need about 393,000 bytes.
    bomb.width = bomb.height = 32767;

    giftga::expectOpenResults(
        tmp, "x.gif",
        {
            {good, "opened"},
            {badVersion, "FBopenReadGIF: \"%\" is not a GIF file (signature is not GIF87a or GIF89a)"},
            {trailerFirst.bytes(), "FBopenReadGIF: \"%\" has no image (block byte=0x3B)"},
            {strayByte.bytes(), "FBopenReadGIF: \"%\" has no image (block byte=0x99)"},
            {cutInExtension, "FBopenReadGIF: \"%\" ends before its first image"},
            {headerOnly, "FBopenReadGIF: \"%\" ends before its first image"},
            {cutGlobal, "FBopenReadGIF: \"%\" ends inside its global colour table"},
            {cutDescriptor, "FBopenReadGIF: \"%\" ends inside its image descriptor"},
            {cutLocal, "FBopenReadGIF: \"%\" ends inside its local colour table"},
            {zeroWide.bytes(), "FBopenReadGIF: image size 0x2 of \"%\" is outside 1..32767"},
            {tooWide.bytes(), "FBopenReadGIF: image size 40000x2 of \"%\" is outside 1..32767"},
            {bomb.bytes(), "FBopenReadGIF: \"%\" is too short for its 32767x32767 image (bytes=" +
                               std::to_string(bomb.bytes().size() - (13 + 12 + 10)) +
                               ", pixels per byte limit=2731)"},
        });
}

TEST_F(GifTest, DecodesCodeStreams) {
    auto codes = [](int m, std::initializer_list<unsigned> list) {
        LzwCodes lzw(m);
        lzw.codes(list);
        return lzw;
    };
    // m = 8: entries 258..511 are built with 9-bit codes; the code that adds
    // entry 511 is the last 9-bit one, and 511 itself then comes in 10 bits.
    LzwCodes widthGrowth(8);
    Bytes growthPixels;
    widthGrowth.code(256);
    // The first root after the clear code adds no entry, and each later root i adds entry 257 + i.
    // Root 254 thus adds entry 511, after which codes are 10 bits wide.
    for (unsigned i = 0; i < 255; ++i) {
        widthGrowth.code(i);
        growthPixels.push_back(static_cast<uint8_t>(i));
    }
    // Entry 511 was added by root 254 as the previous string plus the new first index, so it
    // stands for "253 254". That brings the row to 255 + 2 = 257 pixels.
    widthGrowth.codes({511, 257});
    growthPixels.insert(growthPixels.end(), {253, 254});

    struct Case {
        const char* what;
        LzwCodes lzw;
        int width, height;
        Bytes indices;       // top row first; empty when the read fails
        // With m = 2, 4 is the clear code, 5 the end code and 6 the first built entry. In {4, 1,
        // 2, 6} code 6 is "1 2". In {4, 1, 6} it is not built yet, so it means the previous string
        // plus its own first index, "1 1". After a second clear, 6 is free again: {4, 3, 6} gives
        // 3, 3, 3.
        std::string failure; // the error text's tail for a failing read
    } cases[] = {
        {"roots", codes(2, {4, 1, 2, 3, 0, 5}), 2, 2, {1, 2, 3, 0}, ""},
        {"a built entry", codes(2, {4, 1, 2, 6, 5}), 4, 1, {1, 2, 1, 2}, ""},
        {"code equal to next", codes(2, {4, 1, 6, 5}), 3, 1, {1, 1, 1}, ""},
        {"clear in mid-stream", codes(2, {4, 1, 2, 6, 4, 3, 6, 5}), 7, 1, {1, 2, 1, 2, 3, 3, 3}, ""},
        {"no end code", codes(2, {4, 1, 2, 3, 0}), 4, 1, {1, 2, 3, 0}, ""}, // 16 bits, no padding
        {"width growth", widthGrowth, 257, 1, growthPixels, ""},
        {"end code right after a clear",
         codes(2, {4, 5}),
         2,
         1,
         {},
         "LZW data starts with a code that is no colour index (code=5, clear=4)"},
        {"first code above the end code",
         codes(2, {4, 7}),
         2,
         1,
         {},
         "LZW data starts with a code that is no colour index (code=7, clear=4)"},
        {"code beyond the table",
         codes(2, {4, 1, 7}),
         4,
         1,
         {},
         "LZW code is beyond the string table (code=7, next entry=6)"},
        {"more pixels than the image",
         codes(2, {4, 1, 2, 3}),
         2,
         1,
         {},
         "LZW data codes more pixels than the image holds (code=3, limit=2 pixels)"},
        {"string past the image",
         codes(2, {4, 1, 6, 5}),
         2,
         1,
         {},
         "LZW data codes more pixels than the image holds (code=6, limit=2 pixels)"},
    };
    const std::vector<Rgb> table = ramp256();
    for (const Case& c : cases) {
        Gif g;
        g.global = table;
        g.width = c.width;
        g.height = c.height;
        // This byte has to match the m that the case's LzwCodes was made with, because it sets the
        // clear code, the end code and the first code width. It is independent of the table, which
        // has 256 colours in each case.
        g.minimumCodeSize = static_cast<uint8_t>(c.what == std::string("width growth") ? 8 : 2);
        g.codes(c.lzw);
        std::string path = write(g.bytes());
        // The error text is replaced before each read, so a message left by an earlier case can't
        // satisfy the check below.
        FBerror("");
        Bytes got = frame(path);
        if (c.failure.empty()) {
            EXPECT_EQ(got, colours(table, c.indices)) << c.what;
        } else {
            // A bad code fails the whole read, even when good pixels came before it: in "more
            // pixels than the image" codes 1 and 2 fit, and code 3 still leaves no frame.
            EXPECT_TRUE(got.empty()) << c.what;
            EXPECT_EQ(FBgetError(), "FBdecodeGIF: \"" + path + "\": " + c.failure) << c.what;
        }
    }
}

TEST_F(GifTest, MinimumCodeSizeAboveElevenFailsTheRead) {
    Gif g;
    // GIF codes are at most 12 bits wide and the first width is the minimum code size plus one, so
    // 11 is the largest size that can work. The file still opens; the error comes from the decode
    // during the read.
    g.minimumCodeSize = 12;
    g.data = giftga::subBlocks({0, 0, 0});
    std::string path = write(g.bytes());
    EXPECT_TRUE(frame(path).empty());
    EXPECT_EQ(FBgetError(),
              "FBdecodeGIF: \"" + path + "\": LZW minimum code size is too large (size=12, limit=11)");
}

TEST_F(GifTest, FullTableStaysInUseUntilAClearCode) {
    // Entry 6 = "1 2", entry 7 = "2 3", entries 8..4095 = "3 3": the table is
    // full, no clear code comes, and codes go on using it at 12 bits.
    LzwCodes lzw(2);
    lzw.codes({4, 1, 2});
    Bytes expected = {1, 2};
    // Code 2 left entry 7 as the next free one. The first 3 adds entry 7 and the other 4088 add
    // entries 8 to 4095, which fills the table exactly.
    for (int i = 0; i < 4089; ++i) {
        lzw.code(3);
        expected.push_back(3);
    }
    // Stops the test if the stream builder's table is not full, since the codes that follow would
    // then not test what they are meant to.
    ASSERT_EQ(lzw.next(), 4096u);
    // Codes 6, 4095 and 2 give "1 2", "3 3" and "2". With the 2 + 4089 pixels before them that
    // makes 4096, exactly the 64x64 image, so no pixel is left to be filled in as black.
    lzw.codes({6, 4095, 2, 5});
    expected.insert(expected.end(), {1, 2, 3, 3, 2});
    Gif g;
    g.width = 64;
    g.height = 64;
    g.codes(lzw);
    EXPECT_EQ(frame(write(g.bytes())), colours(g.global, expected));
}

TEST_F(GifTest, SkipsExtensionsAndZeroBytesBeforeTheImage) {
    Gif g;
    g.beforeImage = {
        0x21, 0xF9, 4,  0x01, 0,   0,   1,    0, // graphic control: index 1 transparent
        0x00, 0x00,                              // zero bytes between blocks
        0x21, 0xFF, 11, 'N',  'E', 'T', 'S',  'C',  'A', 'P', 'E', '2', '.',
        '0',  3,    1,  0,    0,   0,   0x21, 0xFE, 3,   0,   0,   0,   0x00}; // a comment of zero bytes
    g.pixels({1, 1, 2, 3});
    std::string path = write(g.bytes());
    EXPECT_EQ(frame(path), colours(g.global, {1, 1, 2, 3})) << "transparency is ignored: every A is 255";
    // The second file has the other accepted signature and no extension blocks, and the same
    // pixels must come out.
    g.version = "87a";
    g.beforeImage.clear();
    EXPECT_EQ(frame(write(g.bytes())), colours(g.global, {1, 1, 2, 3}));
}

TEST_F(GifTest, LocalTableReplacesTheGlobalOne) {
    Gif g;
    g.local = {{9, 8, 7}, {6, 5, 4}};
    // Index 1 must give {6, 5, 4} and index 0 {9, 8, 7}. The file still carries its global table,
    // so the reader has to pass over that one and use the later table.
    g.pixels({1, 0, 0, 1});
    EXPECT_EQ(frame(write(g.bytes())), colours(g.local, {1, 0, 0, 1}));
}

TEST_F(GifTest, MissingColoursAndUnreachedPixelsAreBlack) {
    Gif g;
    g.global = {{10, 20, 30}, {40, 50, 60}};
    g.width = 3;
    g.height = 2;
    // Three indices for six pixels leave the lower row without data.
    g.pixels({0, 1, 3});
    // Index 9 is past the two-colour table, so colours() yields black for the unreached row. Those
    // pixels must not take colour 0, which is {10, 20, 30} here.
    EXPECT_EQ(frame(write(g.bytes())), colours(g.global, {0, 1, 3, 9, 9, 9})) << "index 3 is past the table";
    // The code stream stays the same; without a table even index 0 is black.
    g.global.clear();
    EXPECT_EQ(frame(write(g.bytes())), colours({}, {0, 0, 0, 0, 0, 0})) << "no table at all";
}

TEST_F(GifTest, ShortDataEndsTheDecodeWhereItStops) {
    Gif g;
    g.global = ramp256();
    g.minimumCodeSize = 8;
    g.width = 50;
    g.height = 2;
    Bytes indices;
    for (int i = 0; i < 100; ++i)
        indices.push_back(static_cast<uint8_t>(i * 7));
    // Sub-blocks of one byte each under 9-bit codes: every code spans two.
    g.pixels(indices, 1);
    EXPECT_EQ(frame(write(g.bytes())), colours(g.global, indices));

    // Cut inside a sub-block: the first 40 codes' pixels, the rest black.
    g.pixels(indices);
    Bytes cut = g.bytes();
    const size_t dataStart = 13 + 256 * 3 + 10 + 1 + 1; // screen, table, descriptor, code size, count
    // 41 codes of 9 bits are 369 bits, rounded up to 47 bytes. The 7 bits left over are too few
    // for another code, so the decode ends after exactly 40 pixels.
    cut.resize(dataStart + ((1 + 40) * 9 + 7) / 8);     // the clear code and 40 roots
    Bytes expected(indices.begin(), indices.begin() + 40);
    expected.resize(100, 0);
    Bytes want = colours(g.global, expected);
    // Padding with index 0 gave these pixels the ramp's first colour, {0, 255, 0}. Their colour
    // bytes are set to black here and A stays 255.
    for (size_t i = 40 * 4; i < want.size(); i += 4)
        want[i] = want[i + 1] = want[i + 2] = 0;
    EXPECT_EQ(frame(write(cut)), want);
}

TEST_F(GifTest, InterlacedRowsComeFromTheirPasses) {
    struct Case {
        int height;
        // Passes take rows 0, 8, ... then 4, 12, ... then 2, 6, ... then the odd rows, and a pass
        // with no rows in the image takes nothing from the data. At height 3 the second pass is
        // empty, so the stored rows are 0, 2, 1 and image row 1 shows index row 2.
        std::vector<int> indexRowOf; // index row of each image row, top first
    } cases[] = {
        {1, {0}},
        {3, {0, 2, 1}},
        {10, {0, 5, 3, 6, 2, 7, 4, 8, 1, 9}}, // passes hold rows {0,8} {4} {2,6} {1,3,5,7,9}
    };
    for (const Case& c : cases) {
        Gif g;
        g.global = ramp256();
        g.minimumCodeSize = 8;
        g.width = 2;
        g.height = c.height;
        g.interlaced = true;
        Bytes indices; // index row r holds colour r in both pixels
        for (int r = 0; r < c.height; ++r)
            indices.insert(indices.end(), {static_cast<uint8_t>(r), static_cast<uint8_t>(r)});
        g.pixels(indices);
        Bytes expected;
        for (int r : c.indexRowOf)
            expected.insert(expected.end(), {static_cast<uint8_t>(r), static_cast<uint8_t>(r)});
        std::string path = write(g.bytes());
        Bytes want = colours(g.global, expected);
        EXPECT_EQ(frame(path), want) << "height " << c.height;
        // Reading row by row must give the same order, so the passes have to be sorted out before
        // the first row is handed over.
        EXPECT_EQ(giftga::readRows(path), want) << "height " << c.height;
    }
}

// Three rows of two pixels, of colours 1, 2 and 3 from the top.
Gif threeRows() {
    Gif g;
    g.width = 2;
    g.height = 3;
    g.pixels({1, 1, 2, 2, 3, 3});
    return g;
}

TEST_F(GifTest, RowModeCountsUpAndEndsWithTheEofText) {
    Gif g = threeRows();
    std::string path = write(g.bytes());
    FB* fb = giftga::openRead(path, FBmode::ReadLine);
    ASSERT_TRUE(fb) << FBgetError();
    EXPECT_EQ(fb->format, FBformat::GIF);
    // The file counts as three channels, yet each pixel read takes four bytes, which is why a row
    // of two needs 8.
    EXPECT_EQ(fb->channels, 3);
    EXPECT_EQ(fb->row, 0);
    EXPECT_EQ(FBget_BitsPerChannel(fb), 0);
    Bytes row(8);
    for (uint8_t i : {1, 2, 3}) {
        ASSERT_EQ(FBread(fb, row.data()), 2);
        EXPECT_EQ(row, colours(g.global, {i, i}));
        // After a read, row holds the number of rows handed out so far: 1 after the top row and 3
        // after the last.
        EXPECT_EQ(fb->row, i);
    }
    // Reading past the last row returns 0 and sets the error text, and the close after it still
    // reports success.
    EXPECT_EQ(FBread(fb, row.data()), 0);
    EXPECT_EQ(FBgetError(), "FB: attempt to read past EOF on GIF file '" + path + "'.\n");
    EXPECT_EQ(FBclose(fb), 1);
}

TEST_F(GifTest, FramePutsTheTopRowLastAndReadsOnce) {
    Gif g = threeRows();
    std::string path = write(g.bytes());
    FB* fb = giftga::openRead(path);
    ASSERT_TRUE(fb);
    Bytes f(24);
    EXPECT_EQ(FBread(fb, f.data()), 6);
    // Rows are 8 bytes long, so bytes 16 to 23 are the third and last row of the buffer.
    EXPECT_EQ(Bytes(f.begin() + 16, f.end()), colours(g.global, {1, 1}))
        << "top row in the buffer's last row";
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 8), colours(g.global, {3, 3}));
    EXPECT_EQ(FBread(fb, f.data()), 0) << "the frame has been read";
    EXPECT_EQ(FBgetError(), "FB: attempt to read past EOF on GIF file '" + path + "'.\n");
    FBclose(fb);
}

TEST_F(GifTest, FailedDecodeFailsEveryLaterRead) {
    Gif g;
    LzwCodes bad(2);
    // The end code straight after a clear is a stream fault that the open does not detect, so both
    // modes get a handle and fail at the first read.
    bad.codes({4, 5});
    g.codes(bad);
    std::string path = write(g.bytes());
    for (int mode : {FBmode::ReadFrame, FBmode::ReadLine}) {
        FB* fb = giftga::openRead(path, mode);
        ASSERT_TRUE(fb);
        Bytes f(16);
        EXPECT_EQ(FBread(fb, f.data()), 0);
        std::string first = FBgetError();
        EXPECT_NE(first.find("FBdecodeGIF"), std::string::npos) << first;
        // With the text replaced between the reads, the same message can appear again only if the
        // second read reports the failure itself.
        FBerror("");
        EXPECT_EQ(FBread(fb, f.data()), 0);
        EXPECT_EQ(FBgetError(), first);
        FBclose(fb);
    }
}

TEST_F(GifTest, CloseLeavesADescriptorItDoesNotOwnOpen) {
    Gif g;
    g.pixels({1, 2, 3, 0});
    std::string path = write(g.bytes());
    // When owns is false the descriptor must still be open after the close; when it is true the
    // close must have shut it. The read has to deliver its 4 pixels either way.
    for (bool owns : {false, true}) {
        Bytes f(16);
        int got;
        EXPECT_EQ(
            giftga::descriptorOpenAfterClose(path, FBopenReadGIF, FBmode::ReadFrame, owns, f.data(), &got),
            !owns);
        EXPECT_EQ(got, 4);
    }
}

// Every prefix and every flipped byte opens and reads, by frame and by row,
// or fails cleanly; some of the changed ones open.
class GifSweep : public fbtest::DamageSweep {};

TEST_P(GifSweep, CutsAndFlipsFailCleanly) {
    giftga::sweep(GetParam(), "sweep.gif");
}

// This small file has an extension, a global table and an interlaced image, so cuts and flips
// reach each of those parts. The nine indices fill the 3x3 image exactly.
const std::vector<fbtest::SweepFixture> kGifSweepFixtures = {
    {"interlaced_with_transparency",
     [] {
         Gif g;
         g.beforeImage = {0x21, 0xF9, 4, 0x01, 0, 0, 1, 0};
         g.width = 3;
         g.height = 3;
         g.interlaced = true;
         g.pixels({1, 2, 3, 0, 1, 2, 3, 0, 1});
         return g.bytes();
     }},
};

FB_SWEEP_FIXTURES(GifSweep, kGifSweepFixtures);

// Files from ImageMagick and netpbm, plain and interlaced, decode to the
// pixels giftopnm gives.
TEST_F(GifTest, MatchesGiftopnmOnFilesOfIndependentWriters) {
    FB_REQUIRE_TOOL(fbtest::kConvert);
    FB_REQUIRE_TOOL("pamtogif");
    FB_REQUIRE_TOOL("giftopnm");
    using fbtest::shq;
    std::string src = tmp.path("src.ppm"), quant = tmp.path("quant.ppm");
    fbtest::writePNM(src, fbtest::gradientPicture(301, 203, 3));
    // Cutting the picture to 200 colours first keeps it within the 256 that a GIF table can hold,
    // so the writers that follow have no need to reduce it.
    ASSERT_EQ(fbtest::run(std::string(fbtest::kConvert) + " " + shq(src) + " -colors 200 " + shq(quant)), 0);
    const std::string out = tmp.path("w.gif");
    // The height of 203 is not a multiple of 8, so the interlaced files end in a partial group of
    // rows. The last writer is told to do without clear codes, which exercises a table that stays
    // full.
    const std::string writers[] = {
        std::string(fbtest::kConvert) + " " + shq(quant) + " " + shq(out),
        std::string(fbtest::kConvert) + " " + shq(quant) + " -interlace GIF " + shq(out),
        "pamtogif " + shq(quant) + " > " + shq(out) + " 2>/dev/null",
        "pamtogif -interlace " + shq(quant) + " > " + shq(out) + " 2>/dev/null",
        "pamtogif -noclear " + shq(quant) + " > " + shq(out) + " 2>/dev/null",
    };
    // Each writer replaces the same output file, which is then decoded by giftopnm and by the
    // reader under test. Since both decode the same file, the pixels must be equal whatever colour
    // order the writer chose.
    for (const std::string& w : writers) {
        ASSERT_EQ(fbtest::run(w), 0) << w;
        std::string decoded = tmp.path("d.ppm");
        ASSERT_EQ(fbtest::run("giftopnm " + shq(out) + " > " + shq(decoded) + " 2>/dev/null"), 0) << w;
        fbtest::Picture ref;
        ASSERT_TRUE(fbtest::readPNM(decoded, &ref));
        // The reference has three samples per pixel, so A = 255 is added to match what FBread
        // delivers, with the top row first as frame() and readRows() return it.
        Bytes want;
        for (int y = 0; y < ref.height; ++y)
            for (int x = 0; x < ref.width; ++x)
                want.insert(want.end(),
                            {static_cast<uint8_t>(ref.at(x, y, 0)), static_cast<uint8_t>(ref.at(x, y, 1)),
                             static_cast<uint8_t>(ref.at(x, y, 2)), 255});
        EXPECT_EQ(frame(out), want) << w;
        EXPECT_EQ(giftga::readRows(out), want) << w;
    }
}

} // namespace
