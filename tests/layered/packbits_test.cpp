/*
 * Tests PackBitsRow in three ways: fixed rows against their exact bytes, seeded random rows
 * decoded back through lt::unpackBits, and buffers too small for the output. In a packet, a header
 * n up to 0x7F announces n + 1 literal bytes, and one from 0x81 up repeats the next byte 257 - n
 * times. The header 0x80 carries no data and pads odd output to an even length.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "psd/PackBitsRow.h"
#include "layered_support.h"
#include "test_support.h"

namespace {

// The 16 bytes beyond the stated capacity are slack, and a refused row comes back as DE AD, which
// the random test checks for before decoding. The default capacity is two bytes above the 2 * size
// bound asserted there.
std::vector<uint8_t> encode(const std::vector<uint8_t>& row, int capacity = -1) {
    if (capacity < 0) capacity = static_cast<int>(2 * row.size() + 2);
    std::vector<uint8_t> out(static_cast<size_t>(capacity) + 16, 0xEE);
    int n = PackBitsRow(row.data(), static_cast<int>(row.size()), out.data(), capacity);
    if (n < 0) return {0xDE, 0xAD};
    out.resize(static_cast<size_t>(n));
    return out;
}

std::vector<uint8_t> bytesOf(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Odd positions stay within 0x40 to 0x71 and even ones within 0x90 to 0xCA, so no two neighbours
// are equal and the coder finds no run.
std::vector<uint8_t> distinctNeighbours(int n) {
    std::vector<uint8_t> row;
    for (int i = 0; i < n; ++i)
        row.push_back(static_cast<uint8_t>(i % 2 ? 0x40 + i % 50 : 0x90 + i % 60));
    return row;
}

TEST(PackBits, EncodesTheDocumentedRows) {
    const uint8_t a = 'a', b = 'b', c = 'c';
    std::vector<uint8_t> twoHundred = distinctNeighbours(200);
    // The 200 literals split at the 128-byte limit: 0x7F heads the first 128 and 0x47 (71) the
    // other 72.
    std::vector<uint8_t> twoHundredOut = {0x7F};
    FB_GCC_FALSE_POSITIVE_INSERT_BEGIN
    twoHundredOut.insert(twoHundredOut.end(), twoHundred.begin(), twoHundred.begin() + 128);
    FB_GCC_FALSE_POSITIVE_INSERT_END
    twoHundredOut.push_back(0x47);
    twoHundredOut.insert(twoHundredOut.end(), twoHundred.begin() + 128, twoHundred.end());
    std::vector<uint8_t> afterLiteral = {a};
    afterLiteral.insert(afterLiteral.end(), 129, b);

    // 300 equal bytes split into 128 + 128 + 44, since 257 - 0x81 is 128 and 257 - 0xD5 is 44. In
    // "129 after literal" the run also stops at 128, and the last b becomes a literal of its own.
    struct Case {
        const char* name;
        std::vector<uint8_t> row, expected;
    } cases[] = {
        {"single", bytesOf("a"), {0x00, a}},
        {"run of three", bytesOf("aaa"), {0xFE, a}},
        {"literal", bytesOf("abc"), {0x02, a, b, c}},
        {"folded pair", bytesOf("abbc"), {0x03, a, b, b, c, 0x80}},
        {"300 equal", std::vector<uint8_t>(300, 0x07), {0x81, 0x07, 0x81, 0x07, 0xD5, 0x07}},
        {"129 after literal", afterLiteral, {0x00, a, 0x81, b, 0x00, b}},
        {"200 distinct", twoHundred, twoHundredOut},
        {"pair at the end", bytesOf("abb"), {0x00, a, 0xFF, b}},
        {"pair between runs", bytesOf("aaabbccc"), {0xFE, a, 0xFF, b, 0xFE, c}},
        {"empty", {}, {}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(encode(k.row), k.expected) << k.name;
    uint8_t out[4];
    // A negative length counts as an empty row and gives 0, not the -1 of a refusal.
    EXPECT_EQ(PackBitsRow(reinterpret_cast<const uint8_t*>("a"), -3, out, 4), 0);
}

TEST(PackBits, RandomRowsRoundTripWithinTheBound) {
    std::mt19937 rng(7);
    for (int iter = 0; iter < 3000; ++iter) {
        const int length = static_cast<int>(rng() % 700) + 1;
        // Few symbols make runs of every length, many make literals.
        const unsigned symbols = 1 + rng() % (iter % 3 == 0 ? 3 : 256);
        std::vector<uint8_t> row(static_cast<size_t>(length));
        for (uint8_t& v : row)
            v = static_cast<uint8_t>(rng() % symbols);
        std::vector<uint8_t> packed = encode(row);
        ASSERT_NE(packed, (std::vector<uint8_t>{0xDE, 0xAD})) << "length " << length;
        EXPECT_EQ(packed.size() % 2, 0u);
        EXPECT_LE(packed.size(), 2u * static_cast<size_t>(length));
        std::vector<uint8_t> back;
        ASSERT_TRUE(lt::unpackBits(packed.data(), packed.size(), &back));
        ASSERT_EQ(back, row) << "length " << length;
    }
}

TEST(PackBits, RefusesACapacityThatCannotHoldTheOutput) {
    // abbc needs 03 a b b c and the pad: 6 bytes, of which the last
    // placement (c) asks room for two.
    const std::vector<uint8_t> abbc = bytesOf("abbc");
    std::vector<uint8_t> out(8, 0xEE);
    EXPECT_EQ(PackBitsRow(abbc.data(), 4, out.data(), 5), -1);
    EXPECT_EQ(out[5], 0xEE) << "nothing written past the capacity";
    EXPECT_EQ(PackBitsRow(abbc.data(), 4, out.data(), 6), 6);
    EXPECT_EQ(PackBitsRow(abbc.data(), 4, out.data(), 1), -1);
    EXPECT_EQ(PackBitsRow(abbc.data(), 4, out.data(), 0), -1);

    std::mt19937 rng(11);
    for (int iter = 0; iter < 500; ++iter) {
        std::vector<uint8_t> row(1 + rng() % 300);
        for (uint8_t& v : row)
            v = static_cast<uint8_t>(rng() % 4);
        // The exact size comes from a call with ample room. A row has at least one byte, so need
        // is at least 2 and need - 1 stays positive.
        const size_t need = encode(row).size();
        std::vector<uint8_t> small(need + 8, 0xEE);
        ASSERT_EQ(
            PackBitsRow(row.data(), static_cast<int>(row.size()), small.data(), static_cast<int>(need) - 1),
            -1);
        // The scan starts at the first byte outside the capacity just given, so a stray write
        // shows up even though the call failed.
        for (size_t i = need - 1; i < small.size(); ++i)
            ASSERT_EQ(small[i], 0xEE) << "byte " << i;
        // Every placement asks room for two bytes, so one spare byte always
        // suffices.
        ASSERT_EQ(
            PackBitsRow(row.data(), static_cast<int>(row.size()), small.data(), static_cast<int>(need) + 1),
            static_cast<int>(need));
    }
}

} // namespace
