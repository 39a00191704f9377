// The TIM codec: the 24-bit files it writes, byte for byte; the four pixel
// modes it reads from hand-made files; colour tables that belong to their
// own handle; the failures of the open, the rows and the writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bytes.h"
#include "damage_sweep.h"
#include "decode_checks.h"
#include "fb.h"
#include "fido_harry_tim.h"
#include "libfb/fmt_codecs.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Hand-made files ----------------------------------------------------------

struct Tim {
    // Goes into the top bits of the flag byte: 0 is 4-bit indices, 1 8-bit indices, 2 16-bit
    // colours, 3 24-bit colours. The tests fill this struct by position, so a field moved or
    // inserted here shifts the values in their braces.
    int mode = 3;
    bool withClut = false;
    std::vector<uint16_t> clut;
    // A non-zero value replaces the true length, which lets a test write a table block that lies
    // about its size.
    uint32_t clutLength = 0; // 0: 12 + 2 per entry
    // Stored row length in 16-bit units, not pixels. One unit holds four 4-bit pixels, two 8-bit
    // pixels or one 16-bit pixel; in 24-bit mode 5 units are 10 bytes, so 3 pixels and a pad byte.
    uint16_t units = 0;
    uint16_t height = 1;
    // Nothing ties its size to units and height, so a test can store fewer bytes than the header
    // promises.
    Bytes data; // the rows as stored
};

// High byte first: the files are big-endian, and put32 builds on this order by writing its upper
// half first.
void put16(Bytes& d, uint16_t v) {
    d.push_back(static_cast<uint8_t>(v >> 8));
    d.push_back(static_cast<uint8_t>(v));
}

void put32(Bytes& d, uint32_t v) {
    put16(d, static_cast<uint16_t>(v >> 16));
    put16(d, static_cast<uint16_t>(v));
}

Bytes timFile(const Tim& t) {
    // The mode sits above bit 4, which says that a colour table follows: mode 3 without a table
    // gives 0x60, mode 0 with one gives 0x10.
    Bytes d = {0x10, 0, 0, 0, static_cast<uint8_t>(t.mode << 5 | (t.withClut ? 0x10 : 0)), 0, 0, 0};
    if (t.withClut) {
        // The block length counts its own 12-byte header, so sixteen colours give 12 + 32 = 44.
        put32(d, t.clutLength ? t.clutLength : static_cast<uint32_t>(12 + 2 * t.clut.size()));
        put16(d, 0);
        put16(d, 0);
        put16(d, static_cast<uint16_t>(t.clut.size()));
        put16(d, 1);
        for (uint16_t c : t.clut)
            put16(d, c);
    }
    // Taken from the bytes really stored, not from units times height. A file with a short row
    // therefore has an honest block length and contradicts itself only in its dimensions.
    put32(d, static_cast<uint32_t>(12 + t.data.size()));
    put16(d, 0);
    put16(d, 0);
    put16(d, t.units);
    put16(d, t.height);
    d.insert(d.end(), t.data.begin(), t.data.end());
    return d;
}

// A colour value of five-bit R, G, B.
uint16_t colour(int r, int g, int b) {
    // Red takes bits 11 to 15, green 6 to 10, blue 1 to 5, and bit 0 stays clear: colour(31, 31,
    // 31) is 0xFFFE.
    return static_cast<uint16_t>(r << 11 | g << 6 | b << 1);
}

Bytes rgba0(int r5, int g5, int b5) {
    // Integer division truncates, and the expected pixels depend on that: 16 * 255 / 31 is 131,
    // not 132. The last byte is the A of 0 that the reader delivers.
    return {static_cast<uint8_t>(r5 * 255 / 31), static_cast<uint8_t>(g5 * 255 / 31),
            static_cast<uint8_t>(b5 * 255 / 31), 0};
}

// Sixteen distinct colours.
std::vector<uint16_t> sixteenColours() {
    std::vector<uint16_t> clut;
    // Red equals the index and green runs the other way, so a wrong index or swapped channels
    // change the pixel that is read.
    for (int i = 0; i < 16; ++i)
        clut.push_back(colour(i, 31 - i, i * 2 % 32));
    return clut;
}

// Repeats the formula of sixteenColours, so the two must change together. Index 5 has the five-bit
// values 5, 26, 10 and is expected as 41, 213, 82, 0.
Bytes clutPixel(int index) {
    return rgba0(index, 31 - index, index * 2 % 32);
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Opens through the TIM reader and answers what the open itself answered.
FB* openTimAnswering(const std::string& path, int mode, int* answer) {
    Bytes first = fbtest::readFile(path);
    // The reader takes the first 8 bytes through a bare pointer, so a shorter file is padded with
    // zeros to keep that array whole.
    first.resize(8, 0);
    return FBopenWithDriver(path.c_str(), mode, -1,
                            [&](FBprivate* p) { return *answer = FBopenReadTIM(p, first.data()); });
}

// The temporary path is known only at run time, so expected messages carry NAME in its place. The
// first NAME is replaced, and a text without one comes back unchanged.
std::string named(std::string text, const std::string& path) {
    const size_t at = text.find("NAME");
    if (at != std::string::npos) text.replace(at, 4, path);
    return text;
}

// ---- Writing ------------------------------------------------------------------

TEST(TimWrite, TwentyFourBitFilesByteForByte) {
    fbtest::TempDir tmp;
    struct Case {
        int width;
        // A 20-byte header, then the rows top first. The image block length covers 12 header bytes
        // and the rows: 12 + 2 * 10 = 32 for width 3, and 12 + 2 * 12 = 36 for width 4.
        Bytes expected;
    } cases[] = {
        // 3 x 2: 5 units a row, rows of 10 bytes ending in a pad byte.
        {3, {0x10, 0, 0, 0, 0x60, 0, 0, 0, 0, 0, 0,  32, 0,  0,  0,  0,  0,  5,  0,  2,
             1,    2, 3, 4, 5,    6, 7, 8, 9, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0}},
        // 4 x 2: 6 units, rows of 12 bytes, no pad.
        {4, {0x10, 0, 0, 0, 0x60, 0, 0, 0,  0,  0,  0,  36, 0,  0,  0,  0,  0,  6,  0,  2,  1,  2,
             3,    4, 5, 6, 7,    8, 9, 10, 11, 12, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        // Frame rows bottom first: the top row holds 1, 2, 3, ... and the bottom row 11, 12, ...
        Bytes frame(4 * c.width * 2, 0xAA);
        for (int x = 0; x < c.width; ++x)
            for (int k = 0; k < 3; ++k) {
                // The frame's second row is the top of the picture. At width 3 its last byte is 1
                // + 3 * 2 + 2 = 9, the value just before the pad in the expected file. The A bytes
                // keep 0xAA, which must not reach the file.
                frame[4 * (c.width + x) + k] = static_cast<uint8_t>(1 + 3 * x + k);
                frame[4 * x + k] = static_cast<uint8_t>(11 + 3 * x + k);
            }
        const std::string path = tmp.path("w.tim");
        FB* fb = codecs::createTim(path, FBmode::WriteFrame, c.width, 2, 3);
        ASSERT_TRUE(fb) << FBgetError();
        EXPECT_EQ(fb->format, FBformat::TIM);
        // The handle starts at the top row, number height - 1, because rows are stored top first
        // while frames are numbered from the bottom.
        EXPECT_EQ(fb->row, 1);
        EXPECT_EQ(FBwrite(fb, frame.data()), 2 * c.width);
        // The file is compared after the close, when nothing can still be waiting in a buffer.
        EXPECT_EQ(FBclose(fb), 1) << FBgetError();
        EXPECT_EQ(fbtest::readFile(path), c.expected);

        fb = codecs::openTim(path, FBmode::ReadFrame);
        ASSERT_TRUE(fb) << FBgetError();
        EXPECT_EQ(fb->width, c.width);
        EXPECT_EQ(fb->height, 2);
        EXPECT_EQ(fb->channels, 3);
        EXPECT_EQ(FBget_BitsPerChannel(fb), 8);
        // Filled with a value other than 0, so that an A of 0 after the read proves that the
        // reader wrote it.
        Bytes back(frame.size(), 0xEE);
        EXPECT_EQ(FBread(fb, back.data()), 2 * c.width);
        FBclose(fb);
        // Colour and A are checked apart: the frame went in with A at 0xAA and comes back with 0,
        // so whole pixels would differ.
        for (size_t i = 0; i < frame.size(); i += 4) {
            EXPECT_EQ(Bytes(back.begin() + i, back.begin() + i + 3),
                      Bytes(frame.begin() + i, frame.begin() + i + 3));
            EXPECT_EQ(back[i + 3], 0) << "A is 0";
        }
    }
}

TEST(TimWrite, OneChannelTakesByteA) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("g.tim");
    // One channel is asked for, yet the handle reports three: the format stores 24-bit colour, so
    // the grey value in the fourth byte of each pixel is written three times.
    FB* fb = codecs::createTim(path, FBmode::WriteLine, 2, 1, 1);
    ASSERT_TRUE(fb);
    EXPECT_EQ(fb->channels, 3);
    Bytes row = {1, 2, 3, 40, 5, 6, 7, 80};
    EXPECT_EQ(FBwrite(fb, row.data()), 2);
    EXPECT_EQ(FBclose(fb), 1);
    const Bytes file = fbtest::readFile(path);
    // Must stop the test on failure, since the next line forms an iterator 20 bytes in. The size
    // is 20 + 2 * 3, an even row without a pad.
    ASSERT_EQ(file.size(), 26u);
    EXPECT_EQ(Bytes(file.begin() + 20, file.end()), Bytes({40, 40, 40, 80, 80, 80}));
}

TEST(TimRoundTrip, OddWidthGradientByRowsAndFrames) {
    fbtest::TempDir tmp;
    // Width 301 makes rows of 903 bytes, so a pad byte follows each of the 37 rows, and a slip in
    // skipping it would shift the rows after it.
    const Bytes frame = fbtest::frameFromPicture(fbtest::gradientPicture(301, 37, 3));
    const std::string path = tmp.path("rt.tim");
    FB* fb = codecs::createTim(path, FBmode::WriteLine, 301, 37, 4);
    ASSERT_TRUE(fb);
    // Line mode takes the top row first while the frame holds it last, hence the count down from
    // 36.
    for (int y = 36; y >= 0; --y)
        ASSERT_EQ(FBwrite(fb, const_cast<uint8_t*>(&frame[y * 301 * 4])), 301);
    ASSERT_EQ(FBclose(fb), 1);
    EXPECT_EQ(fbtest::readFile(path).size(), 20u + 37 * (3 * 301 + 1));
    fb = codecs::openTim(path, FBmode::ReadLine);
    ASSERT_TRUE(fb);
    const Bytes rows = codecs::readRowsAndClose(fb);
    for (int y = 0; y < 37; ++y)
        for (int x = 0; x < 301; ++x) {
            const uint8_t* got = &rows[4 * (y * 301 + x)];
            // The rows read back run from the top, so row y is compared with frame row 36 - y. A
            // is expected as 0 whatever the source held, although the file was created with four
            // channels.
            const uint8_t* want = &frame[4 * ((36 - y) * 301 + x)];
            ASSERT_EQ(Bytes(got, got + 4), Bytes({want[0], want[1], want[2], 0})) << x << "," << y;
        }
}

TEST(TimWrite, RefusedAndFailedWrites) {
    fbtest::TempDir tmp;
    // Zero width, zero height and a width above 32767: either dimension alone is enough for a
    // refusal.
    for (auto size : {std::pair<int, int>{0, 2}, {3, 0}, {40000, 2}}) {
        EXPECT_EQ(codecs::createTim(tmp.path("s.tim"), FBmode::WriteFrame, size.first, size.second, 3),
                  nullptr);
        EXPECT_NE(std::string(FBgetError()).find("outside 1..32767"), std::string::npos) << FBgetError();
    }
    // The header step refuses a mode with the read bit.
    EXPECT_EQ(FBopenWithDriver(tmp.path("m.tim").c_str(), 3, -1, FBopenWriteTIM, 3, 2, 3), nullptr);
    const std::string missing = tmp.path("no/dir.tim");
    EXPECT_EQ(codecs::createTim(missing, FBmode::WriteFrame, 2, 2, 3), nullptr);
    EXPECT_EQ(std::string(FBgetError()),
              "FB: Can't open frame \"" + missing + "\" for writing. No such file or directory");

    // /dev/full opens normally and fails writes with "No space left on device", so the error
    // arises in the header written during the open.
    EXPECT_EQ(codecs::createTim("/dev/full", FBmode::WriteFrame, 2, 2, 3), nullptr);
    EXPECT_EQ(std::string(FBgetError()),
              "FB: write of TIM header failed for \"/dev/full\": No space left on device");

    const std::string path = tmp.path("full.tim");
    FB* fb = codecs::createTim(path, FBmode::WriteFrame, 2, 3, 3);
    ASSERT_TRUE(fb);
    // The header has been written by now, so the failure falls on a row and not on the open. The
    // message must still name the path the handle was opened with.
    codecs::redirectToFullDevice(fb);
    Bytes frame(4 * 2 * 3, 7);
    EXPECT_EQ(FBwrite(fb, frame.data()), 0) << "the first row failed";
    EXPECT_EQ(std::string(FBgetError()), "FB: write error on \"" + path + "\": No space left on device");
    // The close answers 1 even after a failed row, so a caller learns of the loss from the answer
    // of FBwrite.
    EXPECT_EQ(FBclose(fb), 1);
}

// ---- Reading ------------------------------------------------------------------

TEST(TimRead, PixelModes) {
    fbtest::TempDir tmp;
    struct Case {
        const char* what;
        Tim file;
        // Derived from units and mode: 1 unit gives 4 or 2 indexed pixels, 5 units of 24-bit data
        // give 10 / 3 = 3 pixels, and 4 units give 8 / 3 = 2 with two bytes left over.
        int width;
        // In the 16-bit case 0x8000 has red 16, scaled to 131. In the 4-bit case the high nibble
        // comes first, so 0x12 is pixel 1 and then pixel 2.
        Bytes rows; // RGBA, top row first
    } cases[] = {
        {"16-bit direct",
         {2, false, {}, 0, 2, 1, {0xFF, 0xFE, 0x80, 0x00}},
         2,
         Bytes({255, 255, 255, 0, 131, 0, 0, 0})},
        {"4-bit indices in nibble order",
         {0, true, sixteenColours(), 0, 1, 1, {0x12, 0x34}},
         4,
         concat({clutPixel(1), clutPixel(2), clutPixel(3), clutPixel(4)})},
        {"8-bit indices",
         {1, true, sixteenColours(), 0, 1, 1, {5, 15}},
         2,
         concat({clutPixel(5), clutPixel(15)})},
        {"24-bit, odd width",
         {3, false, {}, 0, 5, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0}},
         3,
         Bytes({1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0})},
        // Rows of 4 units hold 2 pixels and 2 bytes more: the next row still
        // starts where its stored row does.
        {"24-bit, rows wider than their pixels",
         {3, false, {}, 0, 4, 2, {1, 2, 3, 4, 5, 6, 0xEE, 0xEE, 7, 8, 9, 10, 11, 12, 0xEE, 0xEE}},
         2,
         Bytes({1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = tmp.path("m.tim");
        fbtest::writeFile(path, timFile(c.file));
        FB* fb = codecs::openTim(path, FBmode::ReadLine);
        ASSERT_TRUE(fb) << FBgetError();
        EXPECT_EQ(fb->width, c.width);
        EXPECT_EQ(fb->height, c.file.height);
        EXPECT_EQ(fb->format, FBformat::TIM);
        EXPECT_EQ(codecs::readRowsAndClose(fb), c.rows);
    }
}

struct RowFailure {
    const char* what;
    Tim file;
    int answer;     // of the failing row
    int goodPixels; // delivered before the failure
    // Compared whole once NAME is replaced, spacing included.
    std::string message;
};

TEST(TimRead, RowFailures) {
    fbtest::TempDir tmp;
    // The table has entries 0 to 15, so index 16 is the first one outside it. Index 3 before it is
    // still delivered.
    Tim sixteen{1, true, sixteenColours(), 0, 1, 1, {3, 16}};
    // The short rows pin how much survives. Three bytes of 16-bit data give one pixel; three bytes
    // of 4-bit data give 4 pixels, not 6, because the half-filled second unit is dropped; eight
    // bytes of 24-bit data give two pixels.
    const RowFailure cases[] = {
        {"index past the table", sixteen, -1, 1, "FB: Illegal CLUT index in NAME."},
        {"indices without a table",
         {0, false, {}, 0, 1, 1, {0x00, 0x00}},
         -1,
         0,
         "FB: Illegal CLUT index in NAME."},
        {"pixel mode 4",
         {4, false, {}, 0, 2, 1, {0, 0, 0, 0}},
         -1,
         0,
         "FB: Cannot process Pixel Mode of 4 yet for file NAME."},
        {"short 16-bit row",
         {2, false, {}, 0, 3, 1, {0xFF, 0xFE, 0x80}},
         -1,
         1,
         "FB: Error while reading NAME."},
        {"short 4-bit row",
         {0, true, sixteenColours(), 0, 2, 1, {0x12, 0x34, 0x56}},
         -1,
         4,
         "FB: Error while reading NAME."},
        {"short 24-bit row",
         {3, false, {}, 0, 6, 1, {1, 2, 3, 4, 5, 6, 7, 8}},
         -1,
         2,
         "FB:Error while reading NAME."},
    };
    for (const RowFailure& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = tmp.path("f.tim");
        fbtest::writeFile(path, timFile(c.file));
        FB* fb = codecs::openTim(path, FBmode::ReadLine);
        // These files open without complaint, even with pixel mode 4; the fault shows when the row
        // is read.
        ASSERT_TRUE(fb) << FBgetError();
        Bytes row(4 * fb->width, 0xEE);
        EXPECT_EQ(FBread(fb, row.data()), c.answer);
        EXPECT_EQ(std::string(FBgetError()), named(c.message, path));
        // The row was filled with 0xEE, so an A of 0 marks a delivered pixel. The check works both
        // ways: pixels past the failure must not have been given an A of 0.
        for (int x = 0; x < fb->width; ++x)
            EXPECT_EQ(row[4 * x + 3] == 0, x < c.goodPixels) << "pixel " << x;
        FBclose(fb);
    }
}

TEST(TimRead, NoRowPastTheLast) {
    fbtest::TempDir tmp;
    Tim t{3, false, {}, 0, 3, 1, {1, 2, 3, 4, 5, 6}};
    Bytes file = timFile(t);
    // Twelve bytes would hold two more rows of 6, so the second read has to be stopped by the row
    // count and not by the end of the file.
    file.insert(file.end(), 12, 0x55); // something after the image block
    const std::string path = tmp.path("t.tim");
    fbtest::writeFile(path, file);
    FB* fb = codecs::openTim(path, FBmode::ReadLine);
    ASSERT_TRUE(fb);
    Bytes row(8);
    EXPECT_EQ(FBread(fb, row.data()), 2);
    // Height 1 starts at row 0, and -1 means that no row is left.
    EXPECT_EQ(fb->row, -1);
    EXPECT_EQ(FBread(fb, row.data()), -1);
    EXPECT_EQ(std::string(FBgetError()), "FB:Error while reading " + path + ".");
    FBclose(fb);
}

struct OpenFailure {
    const char* what;
    Bytes file;
    // What FBopenReadTIM itself returned; the handle is null in all these cases and could not tell
    // -1 from 0.
    int answer;
    std::string message; // exact, or a part after '~'
};

TEST(TimRead, RefusedFiles) {
    fbtest::TempDir tmp;
    Tim clutTooShort{0, true, sixteenColours(), 8, 1, 1, {0x12, 0x34}};
    // The whole file is 8 + 44 + 12 + 2 = 66 bytes, so a block of 1000 ends far outside it.
    Tim clutPastEnd{0, true, sixteenColours(), 1000, 1, 1, {0x12, 0x34}};
    // As a signed 32-bit number this length would be -16 and point backwards; the same refusal is
    // expected as for 1000.
    Tim clutHuge{0, true, sixteenColours(), 0xFFFFFFF0u, 1, 1, {0x12, 0x34}};
    // A sound file to cut from. The table header spans bytes 8 to 19, so 14 bytes end inside it,
    // and 30 bytes leave five of the sixteen entries.
    const Bytes cut = timFile({0, true, sixteenColours(), 0, 1, 1, {}});
    // Two cases sit at the size limits. 9000 units of 4-bit data are 36000 pixels, above 32767.
    // The bomb's 98300-byte rows are 32766 pixels wide, which is allowed, so what refuses it is
    // comparing 98300 * 32767 = 3220996100 bytes with the file's size.
    const OpenFailure cases[] = {
        {"no image block",
         {0x10, 0, 0, 0, 0x60, 0, 0, 0, 0, 0, 0, 32},
         -1,
         "FBopen: (NAME) Can't read TIM format file."},
        {"table header cut", Bytes(cut.begin(), cut.begin() + 14), -1,
         "FBopen: (NAME) Can't read TIM format file."},
        {"table cut", Bytes(cut.begin(), cut.begin() + 30), -1, "FBopen: (NAME) Can't read TIM format file."},
        {"table block shorter than its header", timFile(clutTooShort), -1,
         "FBopen: (NAME) TIM colour table block too short (length=8, limit=12)"},
        {"table block past the end", timFile(clutPastEnd), -1, "FBopen: (NAME) Can't read TIM format file."},
        {"table block of 4 GB", timFile(clutHuge), -1, "FBopen: (NAME) Can't read TIM format file."},
        {"no units", timFile({2, false, {}, 0, 0, 1, {}}), -1, "~image size 0x1"},
        {"no rows", timFile({2, false, {}, 0, 2, 0, {}}), -1, "~image size 2x0"},
        {"one 24-bit unit", timFile({3, false, {}, 0, 1, 1, {1, 2}}), -1, "~image size 0x1"},
        {"4-bit row of 36000 pixels", timFile({0, false, {}, 0, 9000, 1, {}}), -1, "~image size 36000x1"},
        {"bomb", timFile({3, false, {}, 0, 49150, 32767, {1, 2, 3}}), -1,
         "~TIM pixel data far beyond the file's size (bytes=3220996100"},
    };
    for (const OpenFailure& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = tmp.path("r.tim");
        fbtest::writeFile(path, c.file);
        // A value no case expects, so it would remain visible if the reader were never called.
        int answer = 99;
        EXPECT_EQ(openTimAnswering(path, FBmode::ReadFrame, &answer), nullptr);
        EXPECT_EQ(answer, c.answer);
        const std::string expected = named(c.message, path);
        if (expected[0] == '~')
            EXPECT_NE(std::string(FBgetError()).find(expected.substr(1)), std::string::npos) << FBgetError();
        else
            EXPECT_EQ(std::string(FBgetError()), expected);
    }

    // Nothing is written to the pipe and its write end stays open, so a reader that tried to read
    // would block. The refusal has to come before that.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const uint8_t first[8] = {0x10, 0, 0, 0, 0x60, 0, 0, 0};
    int answer = 99;
    EXPECT_EQ(FBopenWithDriver(nullptr, FBmode::ReadFrame, fds[0],
                               [&](FBprivate* p) { return answer = FBopenReadTIM(p, first); }),
              nullptr);
    // A pipe gets 0, unlike the -1 for damaged files above.
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(std::string(FBgetError()), "FBopen: (filedescriptor) Can't read TIM format from a pipe.");
    // F_GETFD fails on a closed descriptor, so this shows that the refused open left the caller's
    // pipe alone.
    EXPECT_NE(fcntl(fds[0], F_GETFD), -1);
    close(fds[0]);
    close(fds[1]);
}

// Every handle keeps its own pixel mode and colour table: opening another
// file changes nothing for the handles already open, and a file without a
// table never borrows one.
TEST(TimRead, EachHandleKeepsItsModeAndTable) {
    fbtest::TempDir tmp;
    // Index i in b.tim means colour 15 - i, so a table shared with a.tim would give wrong pixels
    // in one of the two.
    std::vector<uint16_t> reversed = sixteenColours();
    std::reverse(reversed.begin(), reversed.end());
    fbtest::writeFile(tmp.path("a.tim"),
                      timFile({0, true, sixteenColours(), 0, 1, 2, {0x01, 0x23, 0x45, 0x67}}));
    fbtest::writeFile(tmp.path("b.tim"), timFile({1, true, reversed, 0, 2, 2, {0, 1, 2, 3, 4, 5, 6, 7}}));
    fbtest::writeFile(tmp.path("c.tim"), timFile({1, false, {}, 0, 1, 1, {0, 0}}));
    fbtest::writeFile(tmp.path("d.tim"), timFile({3, false, {}, 0, 3, 1, {9, 8, 7, 6, 5, 4}}));

    // The four are opened before any row is read. A mode shared between handles would by then be
    // that of d, and a shared table that of b.
    FB* a = codecs::openTim(tmp.path("a.tim"), FBmode::ReadLine);
    FB* b = codecs::openTim(tmp.path("b.tim"), FBmode::ReadLine);
    ASSERT_TRUE(a && b) << FBgetError();
    FB* c = codecs::openTim(tmp.path("c.tim"), FBmode::ReadLine);
    ASSERT_TRUE(c);
    FB* d = codecs::openTim(tmp.path("d.tim"), FBmode::ReadLine);
    ASSERT_TRUE(d);
    Bytes row(16);
    EXPECT_EQ(FBread(c, row.data()), -1) << "a file without a table has no entries";
    EXPECT_EQ(std::string(FBgetError()), "FB: Illegal CLUT index in " + tmp.path("c.tim") + ".");
    // Reads of a and b alternate, so state carried over from one handle would spoil the next row
    // of the other.
    for (int y = 0; y < 2; ++y) {
        ASSERT_EQ(FBread(a, row.data()), 4);
        EXPECT_EQ(row, concat({clutPixel(4 * y), clutPixel(4 * y + 1), clutPixel(4 * y + 2),
                               clutPixel(4 * y + 3)}));
        ASSERT_EQ(FBread(b, row.data()), 4);
        Bytes want;
        // For y = 1 and i = 2 the stored index is 6, which the reversed table maps to colour 9.
        for (int i = 0; i < 4; ++i)
            want = concat({want, clutPixel(15 - (4 * y + i))});
        EXPECT_EQ(row, want);
    }
    Bytes wide(8);
    EXPECT_EQ(FBread(d, wide.data()), 2);
    EXPECT_EQ(wide, Bytes({9, 8, 7, 0, 6, 5, 4, 0}));
    for (FB* fb : {a, b, c, d})
        EXPECT_EQ(FBclose(fb), 1);
}

TEST(TimRead, DescriptorsOfTheCaller) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("d.tim");
    fbtest::writeFile(path, timFile({0, true, sixteenColours(), 0, 1, 2, {0x01, 0x23, 0x45, 0x67}}));
    codectest::expectCallersDescriptorStaysOpen(
        path,
        [](FBprivate* p) {
            uint8_t first[8] = {0};
            // pread leaves the file position where it was, so peeking at the header does not
            // disturb the reader. A file with fewer than 8 bytes is answered with 0.
            if (pread(p->fd, first, sizeof first, 0) != sizeof first) return 0;
            return FBopenReadTIM(p, first);
        },
        4, 2);

    const int fd = open(tmp.path("out.tim").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    FB* fb = FBopenWithDriver(nullptr, FBmode::WriteFrame, fd, FBopenWriteTIM, 2, 2, 3);
    ASSERT_TRUE(fb) << FBgetError();
    Bytes frame(16, 3);
    EXPECT_EQ(FBwrite(fb, frame.data()), 4);
    EXPECT_EQ(FBclose(fb), 1);
    // Closing succeeds only if FBclose has left the descriptor open; otherwise it would answer -1.
    EXPECT_EQ(close(fd), 0) << "the caller's descriptor was closed";
    // A 20-byte header and two rows of 6 bytes.
    EXPECT_EQ(fbtest::readFile(tmp.path("out.tim")).size(), 32u);
}

class TimSweep : public fbtest::DamageSweep {};

TEST_P(TimSweep, CutsAndFlipsFailCleanly) {
    fbtest::sweepReads(GetParam().make(), "damaged.tim", GetParam().only(fbtest::flipping({0xA5})),
                       codecs::openTim);
}

// The first file carries both blocks, and its 16 pixels use all table entries; the second has no
// table but a pad byte at the end of each row. Together they put the table, the image header and
// both kinds of row under damage.
const std::vector<fbtest::SweepFixture> kTimSweepFixtures = {
    {"four_bit_with_colour_table",
     [] {
         return timFile(
             {0, true, sixteenColours(), 0, 2, 2, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}});
     }},
    {"24_bit",
     [] {
         return timFile(
             {3, false, {}, 0, 5, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}});
     }},
};

FB_SWEEP_FIXTURES(TimSweep, kTimSweepFixtures);

} // namespace
