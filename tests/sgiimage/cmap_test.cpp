// Colormaps: records, colormap files written and read back, and the nearest
// entry to a colour.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmap.h"
#include "sgi_test_files.h"
#include "sgiimage/cmap_internal.h"
#include "sgiimage/sgi_internal.h"
#include "test_support.h"

namespace {

using Table = std::vector<short>;

// Copies count entries out of the map, so the result can be compared as a whole with ==. The table
// must exist: for a three-channel map table[3] is null and c has to stay below 3.
Table tableOf(const cmap* map, int c) {
    return Table(map->table[c], map->table[c] + map->count);
}

// ramp(5, 2) gives 0, 2, 4, 6, 8. A different step per channel makes a mix-up of tables show.
Table ramp(int n, int step, int start = 0) {
    Table t;
    for (int i = 0; i < n; ++i)
        t.push_back(static_cast<short>(start + i * step));
    return t;
}

TEST(SgiCmap, NewcmapCopiesTheTablesItIsGiven) {
    Table r = ramp(5, 1), g = ramp(5, 2), b = ramp(5, 3), a = ramp(5, 4);
    cmap* rgb = newcmap(r.data(), g.data(), b.data(), nullptr, 5);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(rgb->count, 5);
    EXPECT_EQ(rgb->channels, 3);
    EXPECT_EQ(rgb->table[3], nullptr);
    r[0] = 99; // a copy, not the caller's array
    // Compared with a fresh ramp, because r itself now starts with 99.
    EXPECT_EQ(tableOf(rgb, 0), ramp(5, 1));
    EXPECT_EQ(tableOf(rgb, 2), b);
    freecmap(rgb);

    cmap* rgba = newcmap(r.data(), g.data(), b.data(), a.data(), 5);
    ASSERT_NE(rgba, nullptr);
    EXPECT_EQ(rgba->channels, 4);
    EXPECT_EQ(tableOf(rgba, 3), a);
    freecmap(rgba);

    // A count of zero still gives a record that has to be freed; a negative count gives null and
    // leaves nothing to free.
    cmap* empty = newcmap(r.data(), g.data(), b.data(), nullptr, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->count, 0);
    freecmap(empty);
    EXPECT_EQ(newcmap(r.data(), g.data(), b.data(), nullptr, -1), nullptr);
}

TEST(SgiCmap, ColormapFilesRoundTripTheirLowBytes) {
    fbtest::TempDir tmp;
    const std::string name = tmp.path("map.sgi");
    Table r = ramp(256, 1), g = ramp(256, 1, 0), b(256, 7);
    // Green now falls from 255 to 0 while red rises and blue stays at 7, so swapped channels or
    // reversed entries would not compare equal.
    std::reverse(g.begin(), g.end());
    r[5] = 300; // keeps its low byte, 44
    cmap* map = newcmap(r.data(), g.data(), b.data(), nullptr, 256);
    writecmap(name.c_str(), map);

    const std::vector<uint8_t> file = fbtest::readFile(name);
    const fbtest::SgiLayout layout = fbtest::parseSgi(file);
    // The map is stored as an image one row high: a pixel per entry and a channel per table.
    EXPECT_EQ(layout.header(), "type 0x0101, dim 3, 256 x 1 x 3");

    cmap* back = readcmap(name.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->count, 256);
    EXPECT_EQ(back->channels, 3);
    EXPECT_EQ(back->table[3], nullptr);
    // 300 is 0x12C and its low byte 0x2C is 44, so the expected table takes the value the file can
    // hold.
    r[5] = 44;
    EXPECT_EQ(tableOf(back, 0), r);
    EXPECT_EQ(tableOf(back, 1), g);
    EXPECT_EQ(tableOf(back, 2), b);
    freecmap(back);
    freecmap(map);

    // With alpha: four channels each way.
    Table a = ramp(3, 50);
    // The count of 3 decides how much is taken: r, g and b hold 256 entries, but a has only these
    // three.
    map = newcmap(r.data(), g.data(), b.data(), a.data(), 3);
    writecmap(name.c_str(), map);
    back = readcmap(name.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->channels, 4);
    EXPECT_EQ(tableOf(back, 3), a);
    freecmap(back);
    freecmap(map);
}

TEST(SgiCmap, FewChannelsInColormapFiles) {
    fbtest::TempDir tmp;
    const std::string name = tmp.path("one.sgi");
    // A one-channel file reads as three equal tables.
    sgi_image* image = iopen(name.c_str(), "w", 0x0101, 3, 4, 1, 1);
    const std::vector<unsigned short> row = {9, 8, 7, 6};
    ASSERT_EQ(putrow(image, row.data(), 0, 0), 4);
    // The close completes the file, so it has to come before readcmap opens it by name.
    ASSERT_EQ(sgi_close(image), 0);
    cmap* map = readcmap(name.c_str());
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->channels, 1);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(tableOf(map, c), (Table{9, 8, 7, 6}));

    // Writing a one-channel map keeps its last table.
    map->table[2][0] = 1;
    writecmap(name.c_str(), map);
    cmap* back = readcmap(name.c_str());
    ASSERT_NE(back, nullptr);
    // Tables 0 and 1 still start with 9; the 1 shows that table 2 was the last to be written to
    // the single channel.
    EXPECT_EQ(tableOf(back, 0), (Table{1, 8, 7, 6}));
    freecmap(back);

    // A two-channel map stores two tables; the third lies outside the image.
    map->channels = 2;
    map->table[1][0] = 2;
    writecmap(name.c_str(), map);
    back = readcmap(name.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->channels, 2);
    // map->table[2] still starts with 1, so the 9 shows that this table did not overwrite channel
    // 0.
    EXPECT_EQ(tableOf(back, 0), (Table{9, 8, 7, 6}));
    EXPECT_EQ(tableOf(back, 1), (Table{2, 8, 7, 6}));
    EXPECT_EQ(tableOf(back, 2), (Table{9, 8, 7, 6})); // channel 2 mod 2
    freecmap(back);
    map->channels = 1;
    freecmap(map);
}

TEST(SgiCmap, ReadcmapFailures) {
    fbtest::TempDir tmp;
    const std::string missing = tmp.path("missing.sgi");
    // readcmap reports on stderr, so the capture has to start before the call; fetching the text
    // ends it, and the next case starts its own.
    testing::internal::CaptureStderr();
    EXPECT_EQ(readcmap(missing.c_str()), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "readcmap: can't open input file " + missing + "\n");

    fbtest::SgiSpec spec;
    spec.xsize = 2;
    // The file has a header but zero channels, which gets a message of its own instead of the one
    // for a failed open.
    spec.zsize = 0;
    const std::string none = tmp.path("none.sgi");
    fbtest::writeFile(none, fbtest::buildSgi(spec));
    testing::internal::CaptureStderr();
    EXPECT_EQ(readcmap(none.c_str()), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "readcmap: no channels in " + none + "\n");

    // A file that cannot be created: nothing written, the SGI library's text.
    const cmap* map = newcmap(nullptr, nullptr, nullptr, nullptr, 2);
    const std::string noDir = tmp.path("no/map.sgi");
    writecmap(noDir.c_str(), map);
    // rfind with position 0 tests for a prefix; the path and the system's error text that follow
    // are left unchecked.
    EXPECT_EQ(std::string(img_lasterror()).rfind("iopen: can't open output file", 0), 0u);
    freecmap(const_cast<cmap*>(map));
}

TEST(SgiCmap, NearestEntry) {
    struct Case {
        const char* what;
        Table r, g, b;
        // Four bytes, of which byte 0 takes no part: the 0xAB in the first case changes nothing.
        std::vector<unsigned char> colour;
        int expected;
    };
    // In the tie, red 20 is 10 away from both 10 and 30, and index 0 wins. In the case of huge
    // distances entry 1 is nearer to black (10000 against 20000), yet 0 is expected: no entry that
    // far away is chosen, and the answer is the same 0 as for an empty map.
    const std::vector<Case> cases = {
        {"byte 3 is red, byte 2 green, byte 1 blue", {29, 30}, {20, 20}, {10, 10}, {0xAB, 10, 20, 30}, 1},
        {"ties go to the lower index", {10, 30}, {0, 0}, {0, 0}, {0, 0, 0, 20}, 0},
        {"exact match", {1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {0, 8, 5, 2}, 1},
        {"every distance of a million or more", {20000, 10000}, {0, 0}, {0, 0}, {0, 0, 0, 0}, 0},
        {"empty map", {}, {}, {}, {1, 2, 3, 4}, 0},
    };
    for (const Case& c : cases) {
        // The count comes from r alone, so g and b in each case must be just as long.
        cmap* map = newcmap(c.r.data(), c.g.data(), c.b.data(), nullptr, static_cast<int>(c.r.size()));
        EXPECT_EQ(rr_cmapcolor(map, c.colour.data()), c.expected) << c.what;
        freecmap(map);
    }
    EXPECT_EQ(cmapdist(1, 10, 300, 3, 4, 300), 800u);
}

} // namespace
