// Rows of SGI images: round trips of every storage form, channel and row
// mapping, rewrites, the cached position, refused and malformed rows, and the
// one-row buffer.
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "sgi_test_files.h"
#include "sgiimage/sgi_internal.h"
#include "test_support.h"

namespace {

using Row = std::vector<unsigned short>;

// Samples lie in 0 to maxval inclusive, and about a quarter are forced to 7, so equal neighbours
// turn up even in the 16-bit range.
Row randomRow(std::mt19937& rng, int n, unsigned maxval) {
    Row r(static_cast<size_t>(n));
    for (auto& v : r)
        v = static_cast<unsigned short>(rng() % 4 == 0 ? 7 : rng() % (maxval + 1));
    return r;
}

// Every form of image keeps what putrow stored, in any order of writing.
TEST(SgiRows, RoundTripEveryForm) {
    fbtest::TempDir tmp;
    std::mt19937 rng(3);
    // The type's high byte is the storage, 0 verbatim or 1 run-length, and its low byte the bytes
    // per channel, which sets the largest sample used below.
    for (unsigned type : {0x0001u, 0x0002u, 0x0101u, 0x0102u}) {
        const unsigned maxval = (type & 0xFF) == 2 ? 65535 : 255;
        const int xsize = 77, ysize = 5, zsize = 3;
        std::vector<Row> rows;
        for (int i = 0; i < ysize * zsize; ++i)
            rows.push_back(randomRow(rng, xsize, maxval));
        const std::string name = tmp.path("rt.sgi");
        sgi_image* image = iopen(name.c_str(), "w", type, 3, xsize, ysize, zsize);
        ASSERT_NE(image, nullptr);
        // Channels last-first, rows bottom-up: order does not matter.
        for (int z = zsize - 1; z >= 0; --z)
            for (int y = 0; y < ysize; ++y)
                ASSERT_EQ(putrow(image, rows[y + z * ysize].data(), y, z), xsize);
        // The image is closed before it is opened again, so the checks below see what reached the
        // file and not what the writer held in memory.
        ASSERT_EQ(sgi_close(image), 0);

        // For reading, the type and sizes are passed as zeros and come from the file's header.
        image = iopen(name.c_str(), "r", 0, 0, 0, 0, 0);
        ASSERT_NE(image, nullptr) << img_lasterror();
        EXPECT_EQ(image->type, type);
        Row back(xsize);
        // Rows are read top-down with the channels interleaved, unlike the order of writing, so a
        // reader that merely ran through the file in sequence would return the wrong rows.
        for (int y = ysize - 1; y >= 0; --y)
            for (int z = 0; z < zsize; ++z) {
                ASSERT_EQ(getrow(image, back.data(), y, z), xsize);
                ASSERT_EQ(back, rows[y + z * ysize]) << std::hex << type << " y=" << y << " z=" << z;
            }
        // The reopened image must report the extremes over all rows and channels together, so the
        // range has to grow across putrow calls and survive the close.
        unsigned lo = 65535, hi = 0;
        for (const Row& r : rows)
            for (unsigned short v : r) {
                lo = std::min<unsigned>(lo, v);
                hi = std::max<unsigned>(hi, v);
            }
        EXPECT_EQ(image->pixmin, lo);
        EXPECT_EQ(image->pixmax, hi);
        EXPECT_EQ(sgi_close(image), 0);
    }
}

// Of 0x1FF, 0x102 and 0x10 the file keeps 0xFF, 0x02 and 0x10, and the range is taken from those
// stored bytes: 0x02 to 0xFF.
TEST(SgiRows, VerbatimBytesStoreTheLowByteAndPixelRangeFollows) {
    fbtest::TempDir tmp;
    const std::string name = tmp.path("v.sgi");
    sgi_image* image = iopen(name.c_str(), "w", 0x0001, 2, 3, 1, 1);
    const Row row = {0x1FF, 0x102, 0x10};
    ASSERT_EQ(putrow(image, row.data(), 0, 0), 3);
    EXPECT_EQ(image->pixmin, 0x02u);
    EXPECT_EQ(image->pixmax, 0xFFu);
    ASSERT_EQ(sgi_close(image), 0);
    const std::vector<uint8_t> file = fbtest::readFile(name);
    // 512 header bytes and three one-byte samples.
    ASSERT_EQ(file.size(), 515u);
    EXPECT_EQ(file[512], 0xFF);
    EXPECT_EQ(file[513], 0x02);
    EXPECT_EQ(file[514], 0x10);

    // Run-length bytes count the whole sample in the range.
    image = iopen(name.c_str(), "w", 0x0101, 2, 3, 1, 1);
    ASSERT_EQ(putrow(image, row.data(), 0, 0), 3);
    EXPECT_EQ(image->pixmax, 0x1FFu);
    sgi_close(image);
}

// The file holds the high byte first, so a little-endian host must reorder bytes on the way out,
// and that must not show in the caller's row.
TEST(SgiRows, TwoByteVerbatimLeavesTheCallersRowAlone) {
    fbtest::TempDir tmp;
    const std::string name = tmp.path("v2.sgi");
    sgi_image* image = iopen(name.c_str(), "w", 0x0002, 2, 2, 1, 1);
    Row row = {0x1234, 0xABCD};
    const Row before = row;
    ASSERT_EQ(putrow(image, row.data(), 0, 0), 2);
    EXPECT_EQ(row, before);
    ASSERT_EQ(sgi_close(image), 0);
    const std::vector<uint8_t> file = fbtest::readFile(name);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 512, file.end()),
              (std::vector<uint8_t>{0x12, 0x34, 0xAB, 0xCD}));
}

TEST(SgiRows, DimensionsMapRowsAndChannels) {
    fbtest::TempDir tmp;
    const std::string name = tmp.path("d2.sgi");
    sgi_image* image = iopen(name.c_str(), "w", 0x0101, 2, 2, 8, 1);
    for (unsigned y = 0; y < 8; ++y) {
        // The first sample carries the row number, so the value read back tells which row was
        // really fetched.
        const Row r = {static_cast<unsigned short>(y), 100};
        ASSERT_EQ(putrow(image, r.data(), y, 0), 2);
    }
    ASSERT_EQ(sgi_close(image), 0);
    image = iopen(name.c_str(), "r", 0, 0, 0, 0, 0);
    Row back(2);
    // dim 2: the channel is taken as 0.
    ASSERT_EQ(getrow(image, back.data(), 5, 2), 2);
    EXPECT_EQ(back[0], 5);
    sgi_close(image);

    // dim 1: every row is row 0.
    image = iopen(name.c_str(), "w", 0x0001, 1, 3, 9, 9);
    const Row a = {1, 2, 3}, b = {4, 5, 6};
    ASSERT_EQ(putrow(image, a.data(), 0, 0), 3);
    // Row 7 of channel 4 lands on the same three bytes as the row before and replaces it. The file
    // stays at 512 + 3 = 515 bytes although 9 by 9 was asked for.
    ASSERT_EQ(putrow(image, b.data(), 7, 4), 3);
    ASSERT_EQ(sgi_close(image), 0);
    EXPECT_EQ(fbtest::readFile(name).size(), 515u);
    image = iopen(name.c_str(), "r", 0, 0, 0, 0, 0);
    back.resize(3);
    ASSERT_EQ(getrow(image, back.data(), 3, 1), 3);
    EXPECT_EQ(back, b);
    sgi_close(image);
}

// A new coding may be longer than the old, so it goes to the end of the file and the old bytes are
// counted as waste. The first row codes to 8 bytes and the second to 3, so the start moves from
// 528 to 536 and the end to 539.
TEST(SgiRows, RewritingARunLengthRowAppendsAndCountsTheWaste) {
    fbtest::TempDir tmp;
    const std::string name = tmp.path("w.sgi");
    sgi_image* image = iopen(name.c_str(), "w", 0x0101, 3, 4, 2, 1);
    const Row first = {1, 2, 3, 4}, second = {9, 9, 9, 9};
    ASSERT_EQ(putrow(image, first.data(), 1, 0), 4);
    // Copied now because the second putrow replaces both table entries. Row data begins after the
    // header and two tables of two 4-byte entries, 512 + 16.
    const uint32_t firstStart = image->rowStart[1], firstSize = image->rowSize[1];
    EXPECT_EQ(firstStart, 512u + 16);
    ASSERT_EQ(putrow(image, second.data(), 1, 0), 4);
    EXPECT_EQ(image->rowStart[1], firstStart + firstSize);
    EXPECT_EQ(image->rowSize[1], 3u);
    EXPECT_EQ(image->wasteBytes, firstSize);
    EXPECT_EQ(image->rleEnd, firstStart + firstSize + 3);
    ASSERT_EQ(sgi_close(image), 0);
    image = iopen(name.c_str(), "r", 0, 0, 0, 0, 0);
    EXPECT_EQ(image->wasteBytes, firstSize);
    Row back(4);
    ASSERT_EQ(getrow(image, back.data(), 1, 0), 4);
    EXPECT_EQ(back, second);
    // Row 0 was never written.
    EXPECT_EQ(getrow(image, back.data(), 0, 0), -1);
    sgi_close(image);
}

TEST(SgiRows, IflushTwiceWritesThePendingRowTwice) {
    fbtest::TempDir tmp;
    const std::string name = tmp.path("f.sgi");
    sgi_image* image = iopen(name.c_str(), "w", 0x0101, 2, 3, 2, 1);
    // The first sample goes into the buffer and count becomes the room left in the row, 3 - 1 = 2.
    // Nothing is coded yet.
    ASSERT_EQ(iflsbuf(image, 5), 5);
    EXPECT_EQ(image->count, 2);
    image->cursor[0] = 6;
    image->cursor[1] = 7;
    image->cursor += 2;
    ASSERT_EQ(iflush(image), 1);
    const uint32_t size = image->rowSize[0];
    // A flush does not mark the row as done, so each further one codes it again and leaves the
    // former copy as waste. 5, 6, 7 takes 7 bytes, so the waste is 7 here and 14 after the close.
    ASSERT_EQ(iflush(image), 1);
    EXPECT_EQ(image->wasteBytes, size);
    ASSERT_EQ(sgi_close(image), 0); // flushes a third time
    image = iopen(name.c_str(), "r", 0, 0, 0, 0, 0);
    EXPECT_EQ(image->wasteBytes, 2 * size);
    Row back(3);
    ASSERT_EQ(getrow(image, back.data(), 0, 0), 3);
    EXPECT_EQ(back, (Row{5, 6, 7}));
    sgi_close(image);
}

TEST(SgiRows, SampleAtATimeFillsRowsThenChannelsThenStops) {
    fbtest::TempDir tmp;
    const std::string name = tmp.path("s.sgi");
    sgi_image* image = iopen(name.c_str(), "w", 0x0001, 3, 2, 2, 2);
    // Each call stores a sample and writes the previous full row; fill the
    // rest of the row through the cursor as the putc macro would.
    for (int row = 0; row < 4; ++row) {
        // Each call after the first finds the buffer full, so it has to move on to the next row,
        // and after row 1 to the next channel. It returns the sample it stored, as putc does.
        ASSERT_EQ(iflsbuf(image, static_cast<unsigned>(10 * row)), 10 * row);
        *image->cursor++ = static_cast<unsigned short>(10 * row + 1);
    }
    // A fifth row does not exist.
    EXPECT_EQ(iflsbuf(image, 99), -1);
    EXPECT_TRUE(image->flags & SGI_EOF);
    ASSERT_EQ(sgi_close(image), 0);
    const std::vector<uint8_t> file = fbtest::readFile(name);
    // Four rows of two bytes after the header, 512 + 8; the refused 99 is not among them.
    ASSERT_EQ(file.size(), 520u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 512, file.end()),
              (std::vector<uint8_t>{0, 1, 10, 11, 20, 21, 30, 31}));

    // Reading sample rows back: ifillbuf hands the first sample of each row.
    image = iopen(name.c_str(), "r", 0, 0, 0, 0, 0);
    EXPECT_EQ(ifillbuf(image), 0);
    // The first sample has been handed out, so the cursor stands on the second. The next call goes
    // on to the next row even though that sample was not taken.
    EXPECT_EQ(*image->cursor, 1);
    EXPECT_EQ(ifillbuf(image), 10);
    EXPECT_EQ(ifillbuf(image), 20);
    // The last row is read but answered as the end.
    EXPECT_EQ(ifillbuf(image), -1);
    EXPECT_TRUE(image->flags & SGI_EOF);
    // The buffer shows that the row was loaded, although the call returned -1 instead of its first
    // sample, 30.
    EXPECT_EQ(image->rowBuffer[0], 30);
    sgi_close(image);
}

TEST(SgiRows, WrongModeAndOutOfRangeRows) {
    fbtest::TempDir tmp;
    const std::string name = tmp.path("m.sgi");
    sgi_image* image = iopen(name.c_str(), "w", 0x0101, 3, 2, 2, 2);
    Row row = {1, 2};
    EXPECT_EQ(getrow(image, row.data(), 0, 0), -1);
    EXPECT_STREQ(img_lasterror(), "getrow: image not open for read.");
    // A refused row must not add anything to the run-length data, so the end is noted before the
    // bad calls and compared after them.
    const uint32_t endBefore = image->rleEnd;
    EXPECT_EQ(putrow(image, row.data(), 2, 0), -1);
    EXPECT_STREQ(img_lasterror(), "imglib: row number out of range");
    EXPECT_EQ(putrow(image, row.data(), 0, 2), -1);
    EXPECT_EQ(image->rleEnd, endBefore);
    ASSERT_EQ(putrow(image, row.data(), 1, 1), 2);
    ASSERT_EQ(sgi_close(image), 0);
    // Two tables of four 4-byte entries take 32 bytes, and 1, 2 codes as two runs of one and a
    // zero, 5 bytes. The three rows that were not written take no space beyond their entries.
    EXPECT_EQ(fbtest::readFile(name).size(), 512u + 32 + 5);

    image = iopen(name.c_str(), "r", 0, 0, 0, 0, 0);
    // Unlike getrow on an image open for writing, putrow on one open for reading fails without a
    // message; the marker text shows that the last error is left as it was.
    img_seterror("unchanged");
    EXPECT_EQ(putrow(image, row.data(), 0, 0), -1);
    EXPECT_STREQ(img_lasterror(), "unchanged");
    EXPECT_EQ(getrow(image, row.data(), 0, 5), -1);
    EXPECT_STREQ(img_lasterror(), "imglib: row number out of range");
    EXPECT_EQ(img_badrow(image, 1, 1), 0);
    EXPECT_EQ(img_badrow(image, 2, 0), 1);
    // As unsigned, -1 is the largest value, so a negative row number is caught by the upper limit.
    EXPECT_EQ(img_badrow(image, static_cast<unsigned>(-1), 0), 1);
    sgi_close(image);
}

TEST(SgiRows, WeirdTypesAndDimensionsAreRefusedPerRow) {
    fbtest::TempDir tmp;
    // Each file is built as the type `built` and then declares `declared`.
    struct Case {
        const char* what;
        unsigned built, declared;
        int dim;
        const char* message;
    };
    const Case cases[] = {
        {"storage 2", 0x0001, 0x0201, 3, "getrow: wierd image type\n"},
        {"three bytes per channel", 0x0001, 0x0003, 3, "getrow: wierd bpp\n"},
        {"dim 4", 0x0001, 0x0001, 4, "img_seek: wierd dim\n"},
        {"dim 4 run-length", 0x0101, 0x0101, 4, "img_seek: wierd dim\n"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> file = fbtest::buildSgi(fbtest::sgiSpec(c.built, c.dim, 2, 1, 1, {{1, 2}}));
        // Bytes 2 and 3 of the header are storage and bytes per channel. Patching them after the
        // build leaves the row data in its valid layout, so the declared type is what gets
        // refused.
        fbtest::putBE16(file, 2, c.declared);
        const std::string name = tmp.path("weird.sgi");
        fbtest::writeFile(name, file);
        sgi_image* image = iopen(name.c_str(), "r", 0, 0, 0, 0, 0);
        ASSERT_NE(image, nullptr) << c.what << ": " << img_lasterror();
        Row row(2);
        EXPECT_EQ(getrow(image, row.data(), 0, 0), -1) << c.what;
        EXPECT_STREQ(img_lasterror(), c.message) << c.what;
        sgi_close(image);
    }
}

TEST(SgiRows, ShortReadForgetsThePositionAndNamesTheImage) {
    fbtest::TempDir tmp;
    fbtest::SgiSpec spec = fbtest::sgiSpec(0x0001, 2, 4, 2, 1, {{1, 2, 3, 4}, {5, 6, 7, 8}});
    spec.name = "cut";
    std::vector<uint8_t> file = fbtest::buildSgi(spec);
    // Row 1 keeps two of its four bytes, while row 0 remains whole.
    file.resize(file.size() - 2);
    const std::string name = tmp.path("cut.sgi");
    fbtest::writeFile(name, file);
    sgi_image* image = iopen(name.c_str(), "r", 0, 0, 0, 0, 0);
    Row row(4);
    ASSERT_EQ(getrow(image, row.data(), 0, 0), 4);
    EXPECT_EQ(image->offset, 516u); // reading in file order needs no seek
    EXPECT_EQ(getrow(image, row.data(), 1, 0), -1);
    // The message begins with the image name stored in the header, not with the path.
    EXPECT_STREQ(img_lasterror(), "cut: EOF");
    // After a short read the descriptor no longer stands where a full row would have left it.
    // Marking the position unknown forces a real seek, without which the next read of row 0 could
    // start in the wrong place.
    EXPECT_EQ(image->offset, SGI_OFFSET_UNKNOWN);
    ASSERT_EQ(getrow(image, row.data(), 0, 0), 4);
    EXPECT_EQ(row, (Row{1, 2, 3, 4}));
    EXPECT_EQ(image->offset, 516u);
    sgi_close(image);
}

// Coded rows from a file are bounded by the row buffer and by xsize.
TEST(SgiRows, MalformedCodedRowsFailCleanly) {
    fbtest::TempDir tmp;
    // An empty message marks the case that must succeed; all others must return -1 with exactly
    // this text.
    struct Case {
        const char* what;
        std::vector<uint8_t> coded; // row 0's stream
        uint32_t sizeOverride;      // 0: the stream's length
        std::string message;
    };
    // With xsize 4, 0x7F asks for 127 samples and 0x85 for five. The size 0x80000000 would be
    // negative as a signed 32-bit number and so slip under an upper limit; it has to be compared
    // and printed as unsigned.
    const std::vector<Case> cases = {
        {"run expands past xsize",
         {0x7F, 0x01, 0x00},
         0,
         "getrow: run-length row expands past xsize (y=0, z=0, xsize=4)"},
        {"literal expands past xsize",
         {0x85, 1, 2, 3, 4, 5, 0x00},
         0,
         "getrow: run-length row expands past xsize (y=0, z=0, xsize=4)"},
        {"no terminator", {0x82, 1, 2}, 0, "getrow: run-length row has no end (y=0, z=0, size=3)"},
        {"empty row", {0x00}, 0, ""},
        {"size beyond the row buffer",
         {0x00},
         1000,
         "getrow: run-length row too long (y=0, z=0, size=1000, limit=18)"},
        {"size of the unsigned top",
         {0x00},
         0x80000000u,
         "getrow: run-length row too long (y=0, z=0, size=2147483648, limit=18)"},
    };
    for (const Case& c : cases) {
        fbtest::SgiSpec spec = fbtest::sgiSpec(0x0101, 1, 4, 1, 1);
        spec.coded = {c.coded};
        std::vector<uint8_t> file = fbtest::buildSgi(spec);
        // With a single row the start table is one entry at 512, so the row's size is at 516.
        if (c.sizeOverride) fbtest::putBE32(file, 516, c.sizeOverride);
        // Each 0x81 starts another literal, so a decoder that ran on past the recorded size would
        // find more data instead of the end of the file. The stream without a terminator must
        // still be reported with its own size, 3.
        file.resize(file.size() + 32, 0x81); // bytes after the stream
        const std::string name = tmp.path("mal.sgi");
        fbtest::writeFile(name, file);
        sgi_image* image = iopen(name.c_str(), "r", 0, 0, 0, 0, 0);
        ASSERT_NE(image, nullptr);
        // The fill differs from zero, so the zeros expected for the empty row must have been
        // written by getrow.
        Row row(4, 0xEEEE);
        img_seterror("");
        const int got = getrow(image, row.data(), 0, 0);
        if (c.message.empty()) {
            // A row that ends early reads as zeros.
            EXPECT_EQ(got, 4) << c.what;
            EXPECT_EQ(row, (Row{0, 0, 0, 0})) << c.what;
        } else {
            EXPECT_EQ(got, -1) << c.what;
            EXPECT_EQ(img_lasterror(), c.message) << c.what;
        }
        sgi_close(image);
    }
}

TEST(SgiRows, SeeksGoThroughTheCachedPosition) {
    fbtest::TempDir tmp;
    const std::string name = tmp.path("seek.sgi");
    sgi_image* image = iopen(name.c_str(), "w", 0x0001, 2, 4, 3, 1);
    EXPECT_EQ(img_optseek(image, 512), 512);
    // Lie about the cached position: a matching position issues no seek.
    ASSERT_EQ(lseek(image->file, 0, SEEK_SET), 0);
    EXPECT_EQ(img_optseek(image, 512), 512);
    EXPECT_EQ(lseek(image->file, 0, SEEK_CUR), 0);
    // An unknown position matches no target, so the next seek has to be a real one. Row 2 of
    // four-byte rows starts at 512 + 2 * 4 = 520.
    image->offset = SGI_OFFSET_UNKNOWN;
    EXPECT_EQ(img_seek(image, 2, 0), 1);
    EXPECT_EQ(lseek(image->file, 0, SEEK_CUR), 520);
    EXPECT_EQ(image->offset, 520u);
    EXPECT_EQ(image->y, 2);
    EXPECT_EQ(image->x, 0);
    // Rows run from 0 to 2, so 3 is refused, and the current row must stay as the last good seek
    // left it.
    EXPECT_EQ(img_seek(image, 3, 0), -1);
    EXPECT_EQ(image->y, 2);
    sgi_close(image);
}

TEST(SgiRows, FailedWritesAreReported) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available";
    // On Linux this device opens normally but fails every write with ENOSPC, so the error appears
    // at the first write and not at open.
    const int fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    // The header write itself fails on a full device.
    EXPECT_EQ(fiopen(fd, "w", 0x0101, 3, 4, 2, 1), nullptr);
    // The system's own reason follows the library's text, so errno has to survive from the failed
    // write until the message is built.
    EXPECT_EQ(std::string(img_lasterror()),
              std::string("iopen: error writing image header. ") + strerror(ENOSPC));
    close(fd);
}

TEST(SgiRows, CloseReportsARowLostInTheOneRowBuffer) {
    fbtest::TempDir tmp;
    const std::string name = tmp.path("lost.sgi");
    sgi_image* image = iopen(name.c_str(), "w", 0x0101, 2, 2, 1, 1);
    // The sample waits in the row buffer and the call reports success, so a later write failure
    // can no longer be told through it.
    ASSERT_EQ(iflsbuf(image, 1), 1);
    // The pending row can no longer be written.
    const int other = open("/dev/null", O_RDONLY);
    // The image keeps its descriptor number, but that number now refers to a read-only file, so
    // the write made on closing fails.
    dup2(other, image->file);
    close(other);
    // The cached position belonged to the replaced file and must not be used for the new one.
    image->offset = SGI_OFFSET_UNKNOWN;
    EXPECT_EQ(sgi_close(image), -1);
}

} // namespace
