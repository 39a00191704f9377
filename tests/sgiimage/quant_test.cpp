// The colour quantizer: boxes split by spread or by count, indices in box
// order from the newest box, means as colours, and its refusals.
#include <vector>

#include <gtest/gtest.h>

#include "sgiimage/cmap_internal.h"
#include "test_support.h"

namespace {

// Pixels whose byte 3 (the first channel) takes the given values; bytes 1
// and 2 are `other`.
std::vector<uint8_t> pixelsOfA(const std::vector<int>& values, uint8_t other = 0) {
    std::vector<uint8_t> p;
    for (int v : values) {
        p.push_back(0x5A); // byte 0 takes no part
        p.push_back(other);
        p.push_back(other);
        p.push_back(static_cast<uint8_t>(v));
    }
    return p;
}

std::vector<int> repeated(int value, int count) {
    return std::vector<int>(static_cast<size_t>(count), value);
}

std::vector<int> joined(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<short> tableOf(const cmap* map, int c) {
    return std::vector<short>(map->table[c], map->table[c] + map->count);
}

TEST(SgiQuant, NoPixelsGiveAnEmptyMap) {
    uint16_t untouched = 0xBEEF;
    cmap* map = quant(nullptr, &untouched, 0, 3, 16, 0);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->count, 0);
    EXPECT_EQ(map->channels, 3);
    EXPECT_EQ(untouched, 0xBEEF);
    freecmap(map);
}

TEST(SgiQuant, OneColourIsOneBox) {
    std::vector<uint8_t> pixels;
    FB_GCC_FALSE_POSITIVE_INSERT_BEGIN
    for (int i = 0; i < 5; ++i)
        pixels.insert(pixels.end(), {0, 30, 20, 10});
    FB_GCC_FALSE_POSITIVE_INSERT_END
    std::vector<uint16_t> indices(5, 0xFFFF);
    cmap* map = quant(pixels.data(), indices.data(), 5, 7, 8, 0);
    ASSERT_EQ(map->count, 1);
    EXPECT_EQ(indices, std::vector<uint16_t>(5, 7));
    EXPECT_EQ(map->table[0][0], 10); // byte 3
    EXPECT_EQ(map->table[1][0], 20); // byte 2
    EXPECT_EQ(map->table[2][0], 30); // byte 1
    freecmap(map);
}

TEST(SgiQuant, OneColourWantedGivesTheTruncatedMeans) {
    const std::vector<uint8_t> pixels = {0, 1, 2, 3, 0, 2, 4, 10, 0, 2, 5, 10};
    std::vector<uint16_t> indices(3);
    cmap* map = quant(pixels.data(), indices.data(), 3, 0, 1, 0);
    ASSERT_EQ(map->count, 1);
    EXPECT_EQ(map->table[0][0], 7); // (3 + 10 + 10) / 3
    EXPECT_EQ(map->table[1][0], 3); // (2 + 4 + 5) / 3
    EXPECT_EQ(map->table[2][0], 1); // (1 + 2 + 2) / 3
    EXPECT_EQ(indices, std::vector<uint16_t>(3, 0));
    freecmap(map);
}

// Split at the mean 105: the newer box, the high one, is numbered first.
TEST(SgiQuant, TwoColoursSplitAtTheMean) {
    const std::vector<int> values = {10, 200, 200, 10, 10, 200};
    const std::vector<uint8_t> pixels = pixelsOfA(values);
    std::vector<uint16_t> indices(values.size());
    cmap* map = quant(pixels.data(), indices.data(), static_cast<int>(values.size()), 4, 2, 0);
    ASSERT_EQ(map->count, 2);
    EXPECT_EQ(tableOf(map, 0), (std::vector<short>{200, 10}));
    EXPECT_EQ(tableOf(map, 1), (std::vector<short>{0, 0}));
    EXPECT_EQ(indices, (std::vector<uint16_t>{5, 4, 4, 5, 5, 4}));
    freecmap(map);

    // Asking for more colours than there are stops when nothing splits.
    map = quant(pixels.data(), indices.data(), static_cast<int>(values.size()), 0, 100, 0);
    EXPECT_EQ(map->count, 2);
    freecmap(map);
}

// After the first split both halves can be split: the wide pair of two
// pixels, or the narrow pair of twenty. By spread the wide one goes first,
// by count the full one.
TEST(SgiQuant, BycountSplitsTheFullestBoxFirst) {
    const std::vector<int> values = joined(joined(repeated(0, 10), repeated(20, 10)), {150, 250});
    const std::vector<uint8_t> pixels = pixelsOfA(values);
    const int n = static_cast<int>(values.size());
    std::vector<uint16_t> indices(values.size());

    cmap* bySpread = quant(pixels.data(), indices.data(), n, 0, 3, 0);
    EXPECT_EQ(tableOf(bySpread, 0), (std::vector<short>{250, 150, 10}));
    EXPECT_EQ(indices[0], 2);
    EXPECT_EQ(indices[n - 1], 0);
    freecmap(bySpread);

    cmap* byCount = quant(pixels.data(), indices.data(), n, 0, 3, 1);
    EXPECT_EQ(tableOf(byCount, 0), (std::vector<short>{20, 0, 200}));
    EXPECT_EQ(indices[0], 1);
    EXPECT_EQ(indices[10], 0);
    EXPECT_EQ(indices[n - 1], 2);
    freecmap(byCount);
}

// The channel split is the widest splittable one; an unsplittable channel
// still counts in the comparison.
TEST(SgiQuant, SplitsTheWidestChannel) {
    // Byte 2 (second channel) spreads 0..100, byte 3 stays put.
    std::vector<uint8_t> pixels;
    FB_GCC_FALSE_POSITIVE_INSERT_BEGIN
    for (int v : {0, 100, 0, 100})
        pixels.insert(pixels.end(), {0, 7, static_cast<uint8_t>(v), 50});
    FB_GCC_FALSE_POSITIVE_INSERT_END
    std::vector<uint16_t> indices(4);
    cmap* map = quant(pixels.data(), indices.data(), 4, 0, 2, 0);
    ASSERT_EQ(map->count, 2);
    EXPECT_EQ(tableOf(map, 1), (std::vector<short>{100, 0}));
    EXPECT_EQ(tableOf(map, 0), (std::vector<short>{50, 50}));
    EXPECT_EQ(indices, (std::vector<uint16_t>{1, 0, 1, 0}));
    freecmap(map);
}

// 12 M black and white pixels: each channel's spread is about 7.6e8, their
// sum beyond INT32_MAX. Summed in 32 bits it wrapped negative, the box was
// never split and two colours asked for gave one.
TEST(SgiQuant, SpreadsOfLargeImagesAreSummedWithoutOverflow) {
    const int n = 12000000;
    std::vector<uint8_t> pixels(4 * static_cast<size_t>(n), 0);
    for (size_t i = 0; i < static_cast<size_t>(n); i += 2)
        pixels[4 * i + 1] = pixels[4 * i + 2] = pixels[4 * i + 3] = 255;
    std::vector<uint16_t> indices(static_cast<size_t>(n), 0xFFFF);
    cmap* map = quant(pixels.data(), indices.data(), n, 0, 2, 0);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->count, 2);
    EXPECT_EQ(tableOf(map, 0), (std::vector<short>{255, 0})) << "the newer (high) box first";
    EXPECT_EQ(indices[0], 0);
    EXPECT_EQ(indices[1], 1);
    freecmap(map);
}

TEST(SgiQuantDeathTest, ColourCountsOutsideTheRangeEndTheProcess) {
    uint8_t pixel[4] = {};
    uint16_t index;
    EXPECT_EXIT(quant(pixel, &index, 1, 0, 0, 0), testing::ExitedWithCode(1),
                "quant: num colors is less than 1\n");
    EXPECT_EXIT(quant(pixel, &index, 1, 0, 65537, 0), testing::ExitedWithCode(1),
                "quant: num colors exceeds 65536\n");
}

} // namespace
