// Opening and closing SGI images: headers as created and as read, the file
// layout a close leaves, descriptors, and the open failures with their texts.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "sgi_test_files.h"
#include "sgiimage/sgi_internal.h"
#include "test_support.h"

namespace {

using fbtest::getBE16;
using fbtest::getBE32;

bool fdIsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

TEST(SgiOpen, CreatedHeaderRecomputesDim) {
    struct Case {
        unsigned type, dim, x, y, z;
        int dimAfter, ysize, zsize;
    };
    const Case cases[] = {
        {0x0101, 3, 10, 1, 3, 3, 1, 3}, {0x0101, 3, 10, 1, 1, 1, 1, 1}, {0x0001, 1, 640, 480, 3, 1, 1, 1},
        {0x0102, 2, 8, 4, 5, 2, 4, 1},  {0x0001, 3, 8, 4, 1, 2, 4, 1},
    };
    fbtest::TempDir tmp;
    for (const Case& c : cases) {
        const std::string name = tmp.path("h.sgi");
        sgi_image* image = iopen(name.c_str(), "w", c.type, c.dim, c.x, c.y, c.z);
        ASSERT_NE(image, nullptr) << img_lasterror();
        EXPECT_EQ(image->dim, c.dimAfter);
        EXPECT_EQ(image->ysize, c.ysize);
        EXPECT_EQ(image->zsize, c.zsize);
        EXPECT_EQ(image->xsize, c.x);
        EXPECT_EQ(image->type, c.type);
        EXPECT_EQ(image->flags, SGI_WRITE);
        EXPECT_EQ(image->offset, 512u);
        EXPECT_STREQ(image->name, "no name");
        EXPECT_EQ(image->pixmin, 10000000u);
        EXPECT_EQ(image->pixmax, 0u);
        // The header is on disk from the start.
        const std::vector<uint8_t> early = fbtest::readFile(name);
        ASSERT_EQ(early.size(), 176u);
        EXPECT_EQ(getBE16(early, 4), static_cast<uint32_t>(c.dimAfter));
        ASSERT_EQ(sgi_close(image), 0);
    }
}

TEST(SgiOpen, ClosedFilesHaveTheFormatsLayout) {
    fbtest::TempDir tmp;
    // Verbatim, closed without rows: the header write alone.
    std::string name = tmp.path("empty.sgi");
    ASSERT_EQ(sgi_close(iopen(name.c_str(), "w", 0x0001, 3, 4, 4, 3)), 0);
    EXPECT_EQ(fbtest::readFile(name).size(), 176u);

    // A 1 x 1 x 1 verbatim byte image is the 512-byte header and one byte.
    name = tmp.path("one.sgi");
    sgi_image* image = iopen(name.c_str(), "w", 0x0001, 1, 1, 1, 1);
    const unsigned short sample = 0x1A7;
    ASSERT_EQ(putrow(image, &sample, 0, 0), 1);
    ASSERT_EQ(sgi_close(image), 0);
    std::vector<uint8_t> file = fbtest::readFile(name);
    ASSERT_EQ(file.size(), 513u);
    EXPECT_EQ(file[512], 0xA7);
    EXPECT_EQ(getBE32(file, 12), 0xA7u); // pixmin and pixmax of the stored byte
    EXPECT_EQ(getBE32(file, 16), 0xA7u);
    for (size_t i = 176; i < 512; ++i)
        ASSERT_EQ(file[i], 0) << i;

    // Run-length, dim 2, 4 x 3, no rows: header area and both tables.
    name = tmp.path("rle.sgi");
    ASSERT_EQ(sgi_close(iopen(name.c_str(), "w", 0x0101, 2, 4, 3, 1)), 0);
    file = fbtest::readFile(name);
    ASSERT_EQ(file.size(), 536u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(getBE32(file, 512 + 4 * i), 0u);
        EXPECT_EQ(getBE32(file, 524 + 4 * i), 0xFFFFFFFFu);
    }
    EXPECT_EQ(getBE32(file, 12), 10000000u);
    EXPECT_EQ(getBE32(file, 16), 0u);

    // ysize 2, zsize 3: the size table at 536, the first coded row at 560.
    name = tmp.path("rle23.sgi");
    image = iopen(name.c_str(), "w", 0x0101, 3, 2, 2, 3);
    const unsigned short row[2] = {9, 9};
    ASSERT_EQ(putrow(image, row, 1, 2), 2);
    ASSERT_EQ(sgi_close(image), 0);
    file = fbtest::readFile(name);
    EXPECT_EQ(getBE32(file, 512 + 4 * 5), 560u);
    EXPECT_EQ(getBE32(file, 536 + 4 * 5), 3u);
    EXPECT_EQ(file.size(), 563u);
    EXPECT_EQ(file[560], 0x02);
    EXPECT_EQ(file[561], 0x09);
    EXPECT_EQ(file[562], 0x00);
}

TEST(SgiOpen, NameAndColormapReachTheClosedHeader) {
    fbtest::TempDir tmp;
    const std::string name = tmp.path("n.sgi");
    sgi_image* image = iopen(name.c_str(), "w", 0x0001, 1, 1, 1, 1);
    const std::string eighty(80, 'n');
    isetname(image, (eighty + "overflow").c_str());
    EXPECT_EQ(memcmp(image->name, eighty.data(), 80), 0);
    isetcolormap(image, 2);
    ASSERT_EQ(sgi_close(image), 0);
    const std::vector<uint8_t> file = fbtest::readFile(name);
    EXPECT_EQ(std::string(file.begin() + 24, file.begin() + 104), eighty);
    EXPECT_EQ(getBE32(file, 104), 2u);

    // Read back, the name fills its field with no zero; a short read names it
    // bounded to the field.
    image = iopen(name.c_str(), "r", 0, 0, 0, 0, 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(memcmp(image->name, eighty.data(), 80), 0);
    EXPECT_EQ(image->colormap, 2u);
    EXPECT_EQ(image->xsize, 1);
    unsigned char buf[8];
    EXPECT_EQ(img_read(image, buf, 8), 0); // no row was written
    EXPECT_EQ(std::string(img_lasterror()), eighty + ": EOF");
    EXPECT_EQ(sgi_close(image), 0);

    // A short name is padded with zeros.
    image = iopen(name.c_str(), "w", 0x0001, 1, 1, 1, 1);
    isetname(image, "ab");
    for (int i = 2; i < 80; ++i)
        ASSERT_EQ(image->name[i], 0);
    sgi_close(image);
}

TEST(SgiOpen, ByteOrderOfTheFileSetsSwap) {
    fbtest::TempDir tmp;
    const std::vector<uint8_t> be =
        fbtest::buildSgi(fbtest::sgiSpec(0x0102, 2, 3, 2, 1, {{1, 2, 0x1234}, {0xFFFF, 0, 7}}));
    const std::string big = tmp.path("big.sgi"), little = tmp.path("little.sgi");
    fbtest::writeFile(big, be);
    fbtest::writeFile(little, fbtest::byteSwappedSgi(be));
    ASSERT_EQ(fbtest::readFile(little)[0], 0xDA);
    const bool hostLittle = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    for (const std::string& name : {big, little}) {
        sgi_image* image = iopen(name.c_str(), "r", 0, 0, 0, 0, 0);
        ASSERT_NE(image, nullptr) << img_lasterror();
        EXPECT_EQ(image->swap != 0, (name == big) == hostLittle) << name;
        EXPECT_EQ(image->type, 0x0102);
        EXPECT_EQ(image->xsize, 3);
        EXPECT_EQ(image->ysize, 2);
        EXPECT_EQ(image->pixmax, 65535u);
        EXPECT_STREQ(image->name, "fixture");
        unsigned short row[3];
        ASSERT_EQ(getrow(image, row, 0, 0), 3);
        EXPECT_EQ(std::vector<unsigned short>(row, row + 3), (std::vector<unsigned short>{1, 2, 0x1234}));
        ASSERT_EQ(getrow(image, row, 1, 0), 3);
        EXPECT_EQ(std::vector<unsigned short>(row, row + 3), (std::vector<unsigned short>{0xFFFF, 0, 7}));
        EXPECT_EQ(sgi_close(image), 0);
    }
}

struct FailureCase {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* mode;
    std::string message;
};

std::vector<uint8_t> withByte(std::vector<uint8_t> f, size_t at, uint8_t v) {
    f[at] = v;
    return f;
}

TEST(SgiOpen, ReadOpenFailuresAndTheirTexts) {
    fbtest::TempDir tmp;
    const std::string name = tmp.path("bad.sgi");
    const std::vector<uint8_t> good = fbtest::buildSgi(fbtest::sgiSpec(0x0101, 3, 4, 3, 2));
    std::vector<uint8_t> header108(good.begin(), good.begin() + 175);
    std::vector<uint8_t> cutInStarts(good.begin(), good.begin() + 512 + 4 * 6 - 1);
    std::vector<uint8_t> cutInSizes(good.begin(), good.begin() + 512 + 8 * 6 - 1);
    // A header declaring 65535 x 65535 rows in a file of 600 bytes.
    std::vector<uint8_t> bomb = good;
    fbtest::declareSgiSizes(bomb, 4, 65535, 65535);
    const std::vector<FailureCase> cases = {
        {"175 bytes, header complete", header108, "r", "iopen: error on read of image header."},
        {"wrong magic", withByte(good, 1, 0xDB), "r", "iopen: \"" + name + "\" is not an SGI format file"},
        {"row starts cut", cutInStarts, "r", "iopen: Format error (reading rowstart)"},
        {"row sizes cut", cutInSizes, "r", "iopen: Format error (reading rowsize)"},
        {"tables beyond the file", bomb, "r", "iopen: Format error (reading rowstart)"},
        {"plus mode", good, "r+", "iopen: read/write mode not supported."},
        {"other mode", good, "a", "iopen: mode \"a\" not supported."},
    };
    for (const FailureCase& c : cases) {
        fbtest::writeFile(name, c.bytes);
        img_seterror("before");
        EXPECT_EQ(iopen(name.c_str(), c.mode, 0, 0, 0, 0, 0), nullptr) << c.what;
        EXPECT_EQ(img_lasterror(), c.message) << c.what;
    }
    const std::string missing = tmp.path("missing.sgi");
    EXPECT_EQ(iopen(missing.c_str(), "r", 0, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(std::string(img_lasterror()),
              "iopen: can't open input file \"" + missing + "\" " + strerror(ENOENT));
    const std::string noDir = tmp.path("no/dir.sgi");
    EXPECT_EQ(iopen(noDir.c_str(), "w", 0x0101, 3, 1, 1, 1), nullptr);
    EXPECT_EQ(std::string(img_lasterror()),
              "iopen: can't open output file \"" + noDir + "\" " + strerror(ENOENT));
}

// Run-length row positions are 32-bit: an image whose two row tables end
// beyond 4 GiB (ysize x zsize above 536,870,847 rows) is refused, before
// its file is made or its tables are allocated; a verbatim image of that size
// has no tables and opens. Without the refusal the end of the tables was cut
// to 32 bits and the first row written inside the row-start table.
TEST(SgiOpen, RunLengthTablesBeyond32BitPositionsAreRefused) {
    fbtest::TempDir tmp;
    const std::string name = tmp.path("huge.rgb");
    // The refusal allocates nothing; the ceiling keeps a 4 GiB table
    // allocation from reaching the machine if it ever came back.
    const fbtest::ChildRun run = fbtest::runUnderCeiling(2048 * fbtest::kMiB, [&](std::string*) -> long {
        sgi_image* image = iopen(name.c_str(), "w", 0x0101, 3, 1, 65535, 8193);
        if (image) {
            sgi_close(image);
            return 1;
        }
        if (std::string(img_lasterror()) !=
            "iopen: run-length row tables too large (ysize=65535, zsize=8193, limit=536870847 rows)")
            return 2;
        if (fbtest::fileExists(name)) return 3;
        image = iopen(name.c_str(), "w", 0x0001, 3, 1, 65535, 8193);
        if (!image) return 4;
        return sgi_close(image) == 0 ? 0 : 5;
    });
    ASSERT_TRUE(run.finished) << "the open crashed";
    EXPECT_EQ(run.answer, 0)
        << "1: opened, 2: another message, 3: the file was made, 4/5: the verbatim image "
           "failed";

    // A file declaring such an image, long enough to hold its tables (a
    // sparse file of 4 GiB, which costs no disk), is refused on reading too,
    // before its tables are allocated and read.
    std::vector<uint8_t> file = fbtest::buildSgi(fbtest::SgiSpec());
    fbtest::declareSgiSizes(file, 1, 65535, 8193);
    fbtest::writeFile(name, file);
    const uint64_t entries = 65535ull * 8193;
    if (truncate(name.c_str(), static_cast<off_t>(512 + 8 * entries)) != 0)
        GTEST_SKIP() << "no sparse file of 4 GiB here: " << strerror(errno);
    EXPECT_EQ(iopen(name.c_str(), "r", 0, 0, 0, 0, 0), nullptr);
    EXPECT_STREQ(img_lasterror(),
                 "iopen: run-length row tables too large (ysize=65535, zsize=8193, limit=536870847 rows)");
    unlink(name.c_str());
}

// Headers declaring huge images in files of a few hundred bytes: iopen and
// getrow allocate and touch nothing in proportion to what is declared; run
// under the ceiling, an allocation from the declared size fails the open.
TEST(SgiOpen, HugeHeadersInTinyFilesStayUnderTheCeiling) {
    fbtest::TempDir tmp;
    const std::string name = tmp.path("huge.sgi");
    struct Case {
        const char* what;
        unsigned type;
        uint32_t xsize, ysize, zsize;
        long rowsRead;       // the rows getrow delivered, every channel's
        const char* message; // img_lasterror() at the end
    } cases[] = {
        // Both row tables (2 GiB) lie beyond the file's end.
        {"run-length, 32767 rows of 8192 channels", 0x0101, 32767, 32767, 8192, -1,
         "iopen: Format error (reading rowstart)"},
        // No tables; every row is beyond the end.
        {"verbatim, 32767 x 32767 x 4", 0x0001, 32767, 32767, 4, 0, "fixture: EOF"},
        {"verbatim 16-bit, 32767 x 32767 x 4", 0x0002, 32767, 32767, 4, 0, "fixture: EOF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> file = fbtest::buildSgi(fbtest::sgiSpec(c.type, 3, 1, 1, 1, {{7}}));
        fbtest::declareSgiSizes(file, c.xsize, c.ysize, c.zsize);
        ASSERT_LT(file.size(), 1024u);
        fbtest::writeFile(name, file);
        const fbtest::ChildRun run = fbtest::runBomb([&](std::string* text) -> long {
            sgi_image* image = iopen(name.c_str(), "r", 0, 0, 0, 0, 0);
            long rows = -1;
            if (image) {
                rows = 0;
                std::vector<unsigned short> row(image->xsize);
                // Each channel's first rows, top and bottom: all beyond the end.
                for (unsigned z = 0; z < image->zsize; ++z)
                    for (unsigned y : {0u, 1u, image->ysize - 1u})
                        rows += getrow(image, row.data(), y, z) >= 0;
                sgi_close(image);
            }
            *text = img_lasterror();
            return rows;
        });
        if (!run.finished) continue;
        EXPECT_EQ(run.answer, c.rowsRead) << run.text;
        EXPECT_NE(run.text.find(c.message), std::string::npos) << run.text;
    }
}

TEST(SgiOpen, PlusModeTouchesNoFile) {
    fbtest::TempDir tmp;
    const std::string name = tmp.path("never.sgi");
    EXPECT_EQ(iopen(name.c_str(), "w+", 0x0101, 3, 1, 1, 1), nullptr);
    EXPECT_FALSE(fbtest::fileExists(name));
}

TEST(SgiOpen, DescriptorsOfFiopen) {
    fbtest::TempDir tmp;
    const std::string name = tmp.path("fd.sgi");
    // Success: the record takes the descriptor over and the close closes it.
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    sgi_image* image = fiopen(fd, "w", 0x0101, 3, 2, 2, 1);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(sgi_close(image), 0);
    EXPECT_FALSE(fdIsOpen(fd));

    // Failure: the caller keeps it.
    fd = open(name.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 100, SEEK_SET), 100); // fewer than 176 bytes left
    EXPECT_EQ(fiopen(fd, "r", 0, 0, 0, 0, 0), nullptr);
    EXPECT_TRUE(fdIsOpen(fd));
    close(fd);

    EXPECT_EQ(fiopen(-1, "r", 0, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(std::string(img_lasterror()).rfind("iopen: can't open input file \"\" ", 0), 0u);

    // A pipe cannot be positioned: creating an image on one fails cleanly.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(fiopen(fds[1], "w", 0x0101, 3, 2, 2, 1), nullptr);
    EXPECT_NE(std::string(img_lasterror()).find("seek failed"), std::string::npos) << img_lasterror();
    close(fds[0]);
    close(fds[1]);
}

// iopen closes again what it opened itself when a later step fails.
TEST(SgiOpen, FailedIopenLeavesNoDescriptor) {
    fbtest::TempDir tmp;
    const std::string name = tmp.path("short.sgi");
    fbtest::writeFile(name, std::vector<uint8_t>(100, 0));
    const int probe = open("/dev/null", O_RDONLY);
    close(probe);
    EXPECT_EQ(iopen(name.c_str(), "r", 0, 0, 0, 0, 0), nullptr);
    const int next = open("/dev/null", O_RDONLY);
    EXPECT_EQ(next, probe);
    close(next);
}

TEST(SgiOpen, ConvertersReverseInPlace) {
    uint8_t shorts[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(cvtshorts(shorts, 5), 1);
    EXPECT_EQ(std::vector<uint8_t>(shorts, shorts + 5), (std::vector<uint8_t>{2, 1, 4, 3, 5}));
    cvtshorts(shorts, 1);
    EXPECT_EQ(shorts[0], 2);
    uint8_t longs[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(cvtlongs(longs, 9), 1);
    EXPECT_EQ(std::vector<uint8_t>(longs, longs + 9), (std::vector<uint8_t>{4, 3, 2, 1, 8, 7, 6, 5, 9}));
    cvtlongs(longs, 3);
    EXPECT_EQ(longs[0], 4);

    sgi_image image{};
    image.magic = 474;
    image.type = 0x0102;
    image.dim = 3;
    image.xsize = 0x0102;
    image.ysize = 5;
    image.zsize = 6;
    image.pixmin = 0x01020304;
    image.pixmax = 7;
    image.wasteBytes = 8;
    image.colormap = 1;
    image.file = 42;
    EXPECT_EQ(cvtimage(&image), 1);
    EXPECT_EQ(image.magic, 0xDA01);
    EXPECT_EQ(image.type, 0x0201);
    EXPECT_EQ(image.xsize, 0x0201);
    EXPECT_EQ(image.zsize, 0x0600);
    EXPECT_EQ(image.pixmin, 0x04030201u);
    EXPECT_EQ(image.colormap, 0x01000000u);
    EXPECT_EQ(image.file, 42);
    EXPECT_EQ(swaplong(0x11223344u), 0x44332211u);
}

TEST(SgiOpen, IbufallocGivesTheOneRowBuffer) {
    sgi_image image{};
    image.xsize = 130;
    unsigned short* buffer = ibufalloc(&image);
    ASSERT_NE(buffer, nullptr);
    buffer[4 * (130 + 2) / 2 - 1] = 1; // 528 bytes
    free(buffer);
}

} // namespace
