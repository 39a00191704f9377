// Run-length coding of SGI rows: the codings the format's rules give, the
// unit-size combinations, the bounded decoder, and our rows against those
// ImageMagick writes.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sgi_test_files.h"
#include "sgiimage/sgi_internal.h"
#include "test_support.h"

namespace {

// The buffer holds the longest coding, 2n + 1 units, and the coder's return value, which counts
// the closing zero, trims it. Two different values fill it exactly: 2 * 2 + 1 = 5 bytes. An empty
// row still leaves room for its single 0x00.
std::vector<uint8_t> compact8(const std::vector<uint8_t>& values) {
    std::vector<uint8_t> out(2 * values.size() + 1);
    const int n = img_rle_compact(values.data(), 1, out.data(), 1, static_cast<int>(values.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// Cycles through the pattern by the length reached so far, so the pattern may not be empty unless
// count is 0.
std::vector<uint8_t> repeat(const std::vector<uint8_t>& pattern, size_t count) {
    std::vector<uint8_t> v;
    while (v.size() < count)
        v.push_back(pattern[v.size() % pattern.size()]);
    return v;
}

// One row and its full coding, terminator included; the same pair is checked in both directions.
struct CodingCase {
    const char* what;
    std::vector<uint8_t> values;
    std::vector<uint8_t> coded;
};

// In a control byte the low seven bits are the count and the top bit marks a literal span: 0x82
// copies the next two values, 0x03 repeats the next value three times, and 0x00 ends the row.
TEST(SgiRle, ByteCodingsFollowTheRunRules) {
    const std::vector<uint8_t> v300(300, 0x42);
    const std::vector<CodingCase> cases = {
        {"no values", {}, {0x00}},
        {"one value", {0x05}, {0x01, 0x05, 0x00}},
        {"two different values are two runs", {0x01, 0x02}, {0x01, 0x01, 0x01, 0x02, 0x00}},
        {"two equal values are one run", {0x03, 0x03}, {0x02, 0x03, 0x00}},
        {"three different values", {0x01, 0x02, 0x03}, {0x81, 0x01, 0x01, 0x02, 0x01, 0x03, 0x00}},
        {"three equal values", {0x07, 0x07, 0x07}, {0x03, 0x07, 0x00}},
        {"literal, run, final run",
         {0x01, 0x02, 0x03, 0x03, 0x03, 0x04},
         {0x82, 0x01, 0x02, 0x03, 0x03, 0x01, 0x04, 0x00}},
        {"two equal values inside a literal span",
         {0x01, 0x05, 0x05, 0x02, 0x09},
         {0x83, 0x01, 0x05, 0x05, 0x01, 0x02, 0x01, 0x09, 0x00}},
        {"300 equal values split 126, 126, 48", v300, {0x7E, 0x42, 0x7E, 0x42, 0x30, 0x42, 0x00}},
    };
    for (const CodingCase& c : cases) {
        EXPECT_EQ(compact8(c.values), c.coded) << c.what;
        // The spare unit gives the empty row a real buffer to decode into; it is dropped again
        // before the comparison.
        std::vector<uint8_t> back(c.values.size() + 1, 0xEE);
        // This decoder is given no lengths, so the zero control unit has to end the stream and the
        // output must already be large enough for the row.
        img_rle_expand(c.coded.data(), 1, back.data(), 1);
        back.resize(c.values.size());
        EXPECT_EQ(back, c.values) << c.what;
    }
}

// With no three equal neighbours, 298 of the 300 values are literal, in chunks of 126, 126 and 46,
// and the last two go out as runs of one. That makes 127 + 127 + 47 + 2 + 2 + 1 = 306 bytes, with
// control bytes at 0, 127 and 254.
TEST(SgiRle, AlternatingValuesGoOutInLiteralChunksOf126) {
    const std::vector<uint8_t> v = repeat({0x00, 0x01}, 300);
    const std::vector<uint8_t> coded = compact8(v);
    ASSERT_EQ(coded.size(), 306u);
    EXPECT_EQ(coded[0], 0xFE);
    EXPECT_EQ(coded[127], 0xFE);
    EXPECT_EQ(coded[254], 0xAE); // 46 literal values
    const std::vector<uint8_t> tail(coded.end() - 5, coded.end());
    EXPECT_EQ(tail, (std::vector<uint8_t>{0x01, v[298], 0x01, v[299], 0x00}));
}

TEST(SgiRle, SixteenBitUnitsOnBothSides) {
    const std::vector<uint16_t> v = {0x1234, 0x1234, 0x1234};
    std::vector<uint16_t> out(8);
    // The sizes are bytes per unit, but the result counts units: control, value and terminator
    // make 3, although they take six bytes.
    ASSERT_EQ(img_rle_compact(v.data(), 2, out.data(), 2, 3), 3);
    EXPECT_EQ(out[0], 0x0003);
    EXPECT_EQ(out[1], 0x1234);
    EXPECT_EQ(out[2], 0x0000);

    // Values with the top bit set form runs like any other; a control unit's
    // high byte is ignored on reading.
    const std::vector<uint16_t> high = {0x8000, 0x8000, 0x8000, 0xFFFF};
    // Five units: a run of three 0x8000, a run of one 0xFFFF, and the zero. The single last value
    // goes out as a run, not as a literal.
    ASSERT_EQ(img_rle_compact(high.data(), 2, out.data(), 2, 4), 5);
    EXPECT_EQ(out[0], 0x0003);
    EXPECT_EQ(out[1], 0x8000);
    // 0xAB03 must read as a run of three: its low byte gives count 3 with the literal bit clear,
    // and the 0xAB above it has no effect.
    const std::vector<uint16_t> stream = {0xAB03, 0x8000, 0x0001, 0xFFFF, 0x0000};
    std::vector<uint16_t> back(4);
    img_rle_expand(stream.data(), 2, back.data(), 2);
    EXPECT_EQ(back, high);
}

TEST(SgiRle, UnitSizesConvertValues) {
    // Two literals followed by a triple, each with a high byte that a one-byte output has to drop.
    const std::vector<uint16_t> wide = {0x0102, 0x0304, 0x0506, 0x0506, 0x0506};
    std::vector<uint8_t> bytes(16);
    const int n = img_rle_compact(wide.data(), 2, bytes.data(), 1, 5);
    bytes.resize(static_cast<size_t>(n));
    // Compared before narrowing, written as low bytes.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x82, 0x02, 0x04, 0x03, 0x06, 0x00}));

    std::vector<uint16_t> widened(5);
    // The high bytes went when the row was coded to bytes, so widening gives 0x02 and not 0x0102.
    img_rle_expand(bytes.data(), 1, widened.data(), 2);
    EXPECT_EQ(widened, (std::vector<uint16_t>{0x02, 0x04, 0x06, 0x06, 0x06}));

    std::vector<uint16_t> wideCode(16);
    // The count can be ignored here because the decoder stops at the zero unit. The narrowing now
    // happens on expansion, not on coding, and must give the same low bytes.
    img_rle_compact(wide.data(), 2, wideCode.data(), 2, 5);
    std::vector<uint8_t> low(5);
    img_rle_expand(wideCode.data(), 2, low.data(), 1);
    EXPECT_EQ(low, (std::vector<uint8_t>{0x02, 0x04, 0x06, 0x06, 0x06}));
}

// A return of 0 can stand for failure because a good call gives at least 1, the terminator, even
// for an empty row. The message lists the input size first and then the output size.
TEST(SgiRle, BadUnitSizesWriteNothing) {
    const uint8_t in[3] = {1, 2, 3};
    uint8_t out[8] = {0xEE, 0xEE};
    EXPECT_EQ(img_rle_compact(in, 3, out, 1, 3), 0);
    EXPECT_STREQ(img_lasterror(), "rle_compact: bad bpp: 3 1");
    EXPECT_EQ(out[0], 0xEE);
    img_rle_expand(in, 1, out, 0);
    EXPECT_STREQ(img_lasterror(), "rle_expand: bad bpp: 1 0");
    EXPECT_EQ(out[0], 0xEE);
}

// The longest coding of n values is 2n + 1 units at most; random rows of
// every width round-trip through every unit combination.
TEST(SgiRle, RandomRowsRoundTripWithinTheLongestCoding) {
    // A fixed seed repeats the same rows on each run, so a failing n can be reproduced.
    std::mt19937 rng(7);
    // Steps through the widths 0 to 40 one by one, where the ends of the row weigh most, then by
    // 37 up to 595.
    for (int n = 0; n < 600; n += (n < 40 ? 1 : 37)) {
        // Two values make triples common, while 256 leave rows that are nearly all literal.
        for (int alphabet : {2, 3, 256}) {
            std::vector<uint16_t> v(static_cast<size_t>(n));
            for (auto& x : v)
                x = static_cast<uint16_t>(rng() % alphabet);
            std::vector<uint16_t> coded(2 * static_cast<size_t>(n) + 1);
            const int units = img_rle_compact(v.data(), 2, coded.data(), 2, n);
            ASSERT_GE(units, 1);
            ASSERT_LE(units, 2 * n + 1);
            if (n >= 2) {
                // A tighter bound: n values, two controls for the last two runs, the terminator,
                // and one control for each started chunk of 126 among the other n - 2. For n = 300
                // that is 300 + 3 + 3 = 306, which the alternating row above reaches.
                ASSERT_LE(units, n + 3 + (n - 2 + 125) / 126);
            }
            std::vector<uint16_t> back(static_cast<size_t>(n) + 1, 0xEEEE);
            // The coded length is passed in bytes, hence the factor 2, while the room and the
            // result count samples.
            const long got = img_rle_expand_bounded(coded.data(), 2 * static_cast<size_t>(units), 2,
                                                    back.data(), static_cast<size_t>(n), 2);
            ASSERT_EQ(got, n);
            back.resize(static_cast<size_t>(n));
            ASSERT_EQ(back, v) << "n=" << n;
        }
    }
}

// The coding the run rules give, found one position at a time: the literal
// span ends at the first three equal values (the last one or two values of
// a row always go out as runs), chunks hold at most 126 units.
template <class Out> std::vector<Out> plainCoding(const std::vector<uint16_t>& v) {
    std::vector<Out> out;
    const size_t n = v.size();
    size_t p = 0;
    // Everything before p is already coded. Each pass writes the literal span from p to k, which
    // may be empty, then the run from k to j; j is at least k + 1, so the loop always advances.
    while (p < n) {
        size_t k = p;
        // With one or two values left no triple can start, so k stays at p and they go straight to
        // the run part.
        if (n - p >= 3) {
            while (k + 2 < n && !(v[k] == v[k + 1] && v[k + 1] == v[k + 2]))
                ++k;
            // Without a triple the search ends two values short of the row's end. For 1, 5, 5, 2,
            // 9 k becomes 3: the literal is 1, 5, 5, and 2 and 9 follow as runs.
            if (k + 2 >= n) k = n - 2;
        }
        // The body moves p itself, so the loop needs no step; it leaves p equal to k.
        for (; p < k;) {
            const size_t chunk = std::min<size_t>(k - p, 126);
            out.push_back(static_cast<Out>(0x80 | chunk));
            for (size_t i = 0; i < chunk; ++i)
                out.push_back(static_cast<Out>(v[p + i]));
            p += chunk;
        }
        size_t j = k + 1;
        while (j < n && v[j] == v[k])
            ++j;
        // A long run is split into pieces that repeat the same value, 300 as 126, 126 and 48. A
        // piece is never 0, so no count can be mistaken for the terminator.
        for (size_t left = j - k; left > 0;) {
            const size_t chunk = std::min<size_t>(left, 126);
            out.push_back(static_cast<Out>(chunk));
            out.push_back(static_cast<Out>(v[k]));
            left -= chunk;
        }
        p = j;
    }
    // For an empty row this zero is the whole coding.
    out.push_back(0);
    return out;
}

// The coder searches a word of positions at a time; its codings are those
// of the plain search for rows of runs of every length, triples at every
// offset from a word's start, and both unit sizes on each side.
TEST(SgiRle, WordAtATimeSearchCodesAsThePlainSearch) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 3000; ++trial) {
        // The first thousand rows stay below 40 values, so the search often meets the row's end;
        // later ones reach 699. A length of 0 can come up too.
        const size_t n = rng() % (trial < 1000 ? 40 : 700);
        std::vector<uint16_t> v;
        while (v.size() < n) {
            // Three runs in four are 1 to 3 long, around the length where a literal span ends; the
            // rest go up to 300 and so past the chunk limit.
            const size_t run = rng() % 4 ? 1 + rng() % 3 : 1 + rng() % 300;
            // With four values on odd trials, neighbouring runs often join into longer ones; even
            // trials use the whole 16-bit range.
            const uint16_t value = static_cast<uint16_t>(trial % 2 ? rng() % 4 : rng());
            for (size_t i = 0; i < run && v.size() < n; ++i)
                v.push_back(value);
        }
        std::vector<uint8_t> bytes(v.size());
        for (size_t i = 0; i < v.size(); ++i)
            bytes[i] = static_cast<uint8_t>(v[i]);
        // Byte input is compared after narrowing, so it needs its own expected coding. 0x0102,
        // 0x0202, 0x0302 are three different values when read as 16 bits, but one run of three
        // 0x02 when read as bytes.
        std::vector<uint16_t> narrowed(bytes.begin(), bytes.end());
        const int count = static_cast<int>(n);
        std::vector<uint16_t> wide(2 * n + 1);
        std::vector<uint8_t> narrow(2 * n + 1);
        wide.resize(static_cast<size_t>(img_rle_compact(v.data(), 2, wide.data(), 2, count)));
        ASSERT_EQ(wide, plainCoding<uint16_t>(v)) << "2 to 2, trial " << trial;
        narrow.resize(static_cast<size_t>(img_rle_compact(v.data(), 2, narrow.data(), 1, count)));
        ASSERT_EQ(narrow, plainCoding<uint8_t>(v)) << "2 to 1, trial " << trial;
        // The resize above cut the vector to the last coding's length; full room has to be
        // restored before the coder writes through its pointer again.
        narrow.assign(2 * n + 1, 0);
        narrow.resize(static_cast<size_t>(img_rle_compact(bytes.data(), 1, narrow.data(), 1, count)));
        ASSERT_EQ(narrow, plainCoding<uint8_t>(narrowed)) << "1 to 1, trial " << trial;
        wide.assign(2 * n + 1, 0);
        wide.resize(static_cast<size_t>(img_rle_compact(bytes.data(), 1, wide.data(), 2, count)));
        ASSERT_EQ(wide, plainCoding<uint16_t>(narrowed)) << "1 to 2, trial " << trial;
    }
}

TEST(SgiRle, BoundedDecoderRefusesMalformedStreams) {
    // The room is in output units; expected is either the number of values decoded or one of the
    // error codes.
    struct Case {
        const char* what;
        std::vector<uint8_t> stream;
        size_t room;
        long expected;
    };
    // An overrun is refused even when the stream is properly ended. In the exact fit, two 9s and
    // one 7 fill all three places, and the zero that follows must still be read as a normal end.
    const std::vector<Case> cases = {
        {"run past the row", {0x05, 0x01, 0x00}, 4, SGI_RLE_OVERRUN},
        {"literal past the row", {0x83, 1, 2, 3, 0x00}, 2, SGI_RLE_OVERRUN},
        {"no terminator", {0x02, 0x01}, 4, SGI_RLE_UNENDED},
        {"literal cut short", {0x84, 1, 2}, 8, SGI_RLE_UNENDED},
        {"run value missing", {0x02}, 8, SGI_RLE_UNENDED},
        {"empty stream", {}, 8, SGI_RLE_UNENDED},
        {"short row ends early", {0x02, 0x09, 0x00}, 8, 2},
        {"exact fit", {0x02, 0x09, 0x81, 0x07, 0x00}, 3, 3},
    };
    for (const Case& c : cases) {
        // Four guard units follow the room, so a decoder that writes before it checks is noticed.
        std::vector<uint8_t> out(c.room + 4, 0xEE);
        EXPECT_EQ(img_rle_expand_bounded(c.stream.data(), c.stream.size(), 1, out.data(), c.room, 1),
                  c.expected)
            << c.what;
        for (size_t i = c.room; i < out.size(); ++i)
            EXPECT_EQ(out[i], 0xEE) << c.what << ": wrote past the row";
    }
}

// ImageMagick codes SGI rows byte for byte as the run rules give: every row
// of its files is the coding our encoder makes of the same samples.
TEST(SgiRle, RowsEqualImageMagickRowsByteForByte) {
    FB_REQUIRE_TOOL(fbtest::kConvert);
    fbtest::TempDir tmp;
    for (int channels : {1, 3, 4}) {
        fbtest::Picture pic = fbtest::gradientPicture(301, 23, channels, 255, 5);
        // Runs of every length, some past 126, and pairs inside literal spans.
        for (int y = 0; y < pic.height; ++y) {
            for (int x = 0; x < pic.width; ++x) {
                // In most rows y + 3 equal samples alternate with twice as many left from the
                // gradient, so run lengths grow with y. Every seventh row is overwritten whole and
                // becomes one long run.
                if ((x / (y + 3)) % 3 != 0 && y % 7 != 0) continue;
                // Adding c gives each channel its own value, so rows compared against the wrong
                // channel do not match.
                for (int c = 0; c < channels; ++c)
                    pic.samples[(static_cast<size_t>(y) * pic.width + x) * channels + c] =
                        static_cast<uint16_t>(y * 9 + c);
            }
        }
        const std::string in = tmp.path("in" + std::to_string(channels) + ".pam");
        const std::string out = tmp.path("im" + std::to_string(channels) + ".sgi");
        fbtest::writePNM(in, pic);
        ASSERT_EQ(fbtest::run(std::string(fbtest::kConvert) + " " + fbtest::shq(in) +
                              " -depth 8 -compress RLE " + fbtest::shq(out)),
                  0);
        const std::vector<uint8_t> file = fbtest::readFile(out);
        const fbtest::SgiLayout layout = fbtest::parseSgi(file);
        // Rows can be compared as byte codings if the tool really wrote run-length storage with
        // one byte per channel; these checks come before any row is looked up.
        ASSERT_EQ(layout.storage, 1);
        ASSERT_EQ(layout.bpc, 1);
        ASSERT_EQ(layout.zsize, channels);
        for (int z = 0; z < channels; ++z)
            for (int y = 0; y < pic.height; ++y) {
                // SGI row y counts from the bottom.
                std::vector<uint16_t> samples(static_cast<size_t>(pic.width));
                for (int x = 0; x < pic.width; ++x)
                    samples[x] = pic.at(x, pic.height - 1 - y, z);
                std::vector<uint8_t> ours(2 * samples.size() + 1);
                ours.resize(static_cast<size_t>(
                    img_rle_compact(samples.data(), 2, ours.data(), 1, static_cast<int>(samples.size()))));
                // The row tables list all rows of channel 0, then channel 1, and so on; with a
                // height of 23, row 2 of channel 1 is entry 25.
                ASSERT_EQ(ours, layout.codedRow(file, static_cast<size_t>(y + z * pic.height)))
                    << "channels " << channels << ", row " << y << ", channel " << z;
            }
    }
}

} // namespace
