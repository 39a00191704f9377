// 32-bit pix: the channel encoder's packets, the reader's packet kinds and
// bounds, the end of data, round trips through the writer, damage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "damage_sweep.h"
#include "fb.h"
#include "libfb/fb_internal.h"
#include "libfb/pix32_pvt.h"
#include "pix_bytes.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A write handle on the 32-bit pix writer, which no write open selects.
class Pix32Writer {
  public:
    // Opens the writer the way a library open would drive it: FBopenWritePIX32 first, then the
    // size, then the header callback. ready() turns true only when both calls returned 1, so a
    // test has to check it before writing.
    Pix32Writer(const std::string& path, int width, int height, int mode = FBmode::WriteFrame)
        : m_name(path) {
        // The handle points into m_name's own characters, so the string must stay put and
        // unchanged as long as the handle is in use. That is one reason copying is deleted below.
        m_fb.name = &m_name[0];
        m_fb.mode = static_cast<uint8_t>(mode);
        m_p.fb = &m_fb;
        // The zeroed struct would otherwise hold descriptor 0, which is standard input.
        m_p.fd = -1;
        m_opened = FBopenWritePIX32(&m_p) == 1;
        if (!m_opened) return;
        // The size goes in after the open and before header(), so a bad size such as width 0 is
        // refused by the header step.
        m_fb.width = static_cast<int16_t>(width);
        m_fb.height = static_cast<int16_t>(height);
        m_fb.channels = 4;
        m_ready = m_p.header(&m_p) == 1;
    }
    // Covers tests that leave early on a failed assertion. The result of the close is dropped
    // here, so a test that cares about it calls close() itself.
    ~Pix32Writer() {
        if (m_opened && !m_closed) close();
    }
    Pix32Writer(const Pix32Writer&) = delete;
    Pix32Writer& operator=(const Pix32Writer&) = delete;

    bool ready() const { return m_ready; }
    const FB& fb() const { return m_fb; }
    int write(const uint8_t* pixels) { return m_p.write(&m_p, const_cast<uint8_t*>(pixels)); }
    int close() {
        // Set before the callback runs, so the destructor cannot close a second time even when
        // this close reports failure.
        m_closed = true;
        int result = m_p.close(&m_p);
        // Freed only after the close callback, which still has to write out the bytes waiting in
        // the buffer.
        free(m_p.bufferBase);
        m_p.bufferBase = nullptr;
        return result;
    }

  private:
    std::string m_name;
    FB m_fb{};
    FBprivate m_p{};
    bool m_opened = false, m_ready = false, m_closed = false;
};

// Pixels of one row from its four channels' values.
Bytes rowOf(const std::vector<Bytes>& channels) {
    // The width is taken from the first channel, so the others must not be longer or the stores
    // would pass the row's end. Value x of channel c lands at 4 * x + c; a channel that is not
    // given stays 0.
    Bytes row(4 * channels[0].size(), 0);
    for (size_t c = 0; c < channels.size(); ++c)
        for (size_t x = 0; x < channels[c].size(); ++x)
            row[4 * x + c] = channels[c][x];
    return row;
}

// The packets of each channel of a row, coded R first.
std::vector<Bytes> encodeRow(const Bytes& row) {
    const int width = static_cast<int>(row.size() / 4);
    // The coder works in shared global buffers, which must be large enough for the width before
    // the first channel is coded.
    FBreserveEncodeBuffersPIX32(width);
    // Cleared once per row, so that R has no channel to copy from. The loop never sets it, yet G,
    // B and A are expected to come out as copies, so the coder itself moves it on and the channels
    // must be coded in order.
    FBencodeBuffersPIX32.previousChannel = nullptr;
    std::vector<Bytes> out;
    for (int c = 0; c < 4; ++c) {
        int n = FBencodeChannelPIX32(row.data() + c, width);
        // Each channel's packets start at the same output address, so they are copied out before
        // the next call overwrites them.
        out.emplace_back(FBencodeBuffersPIX32.output, FBencodeBuffersPIX32.output + n);
    }
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes noise(size_t n, unsigned seed) {
    Bytes out(n);
    for (uint8_t& b : out) {
        // Unsigned arithmetic wraps, so a seed gives the same bytes on each run. The byte is taken
        // from bits 16 to 23 because the low bits of such a generator repeat after short periods.
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return out;
}

// In a packet's first byte the top two bits give the kind: 0x00 literal, 0x40 run, 0x80 delta,
// 0xC0 copy of the previous channel. The low six bits give the count: n values for literals and
// deltas, n + 1 for runs and copies. So 0x49 is a run of 10 and 0xC5 a copy of 6.
TEST(Pix32Encode, PacketsOfKnownChannels) {
    // The literal 0x01 0x64 stores 100. The steps that follow are +1, +2, +3, 0 and -1, which
    // become the nibbles 1, 2, 3, 0 and F; with a zero nibble as padding that is 0x85 0x12 0x30
    // 0xF0.
    const Bytes ramp = {100, 101, 103, 106, 106, 105};
    const Bytes sevens(10, 7);
    Bytes spread(100); // steps of 8 and more: no run, no delta
    for (size_t i = 0; i < spread.size(); ++i)
        spread[i] = static_cast<uint8_t>(i * 37 % 256);
    // 126 values fill exactly two literal packets of 63, and the four nines then make the run 0x43
    // 9. The other channels are copies of 130 values, split as 64 + 64 + 2, hence 0xFF 0xFF 0xC1.
    Bytes mostlyNoise = spread;
    mostlyNoise.resize(126);
    for (size_t i = 100; i < 126; ++i)
        mostlyNoise[i] = static_cast<uint8_t>(i * 37 % 256);
    mostlyNoise.insert(mostlyNoise.end(), {9, 9, 9, 9});

    // The whole-row literal, header 0x00, is the fallback when packets would cost more. For 0,
    // 100, 100, 200 a literal, a run of two and a literal take 2 + 2 + 2 = 6 bytes, against 1 + 4
    // = 5 for the fallback.
    struct Case {
        const char* why;
        std::vector<Bytes> channels; // R, G, B, A
        std::vector<Bytes> packets;
    } cases[] = {
        {"a literal, then a delta packet of 5",
         {ramp, ramp, Bytes(6, 0), Bytes(6, 0)},
         {{0x01, 0x64, 0x85, 0x12, 0x30, 0xF0}, {0xC5}, {0x45, 0x00}, {0xC5}}},
        {"a run in R, a copy in G",
         {sevens, sevens, sevens, Bytes(10, 8)},
         {{0x49, 7}, {0xC9}, {0xC9}, {0x49, 8}}},
        {"no repeats, no small steps: the whole-row literal",
         {{1, 50, 200}, {1, 50, 201}, {2, 51, 202}, {1, 1, 1}},
         {{0x00, 1, 50, 200}, {0xC1, 0x01, 201}, {0x00, 2, 51, 202}, {0x42, 1}}},
        {"packets longer than the values: the whole-row literal",
         {{0, 100, 100, 200}, Bytes(4, 0), Bytes(4, 0), Bytes(4, 0)},
         {{0x00, 0, 100, 100, 200}, {0x43, 0}, {0xC3}, {0xC3}}},
        {"runs and copies of at most 64",
         {Bytes(70, 3), Bytes(70, 3), Bytes(70, 4), Bytes(70, 4)},
         {{0x7F, 3, 0x45, 3}, {0xFF, 0xC5}, {0x7F, 4, 0x45, 4}, {0xFF, 0xC5}}},
        {"literal packets of at most 63 values, then a run",
         {mostlyNoise, mostlyNoise, mostlyNoise, mostlyNoise},
         {concat({{63},
                  Bytes(mostlyNoise.begin(), mostlyNoise.begin() + 63),
                  {63},
                  Bytes(mostlyNoise.begin() + 63, mostlyNoise.begin() + 126),
                  {0x43, 9}}),
          {0xFF, 0xFF, 0xC1},
          {0xFF, 0xFF, 0xC1},
          {0xFF, 0xFF, 0xC1}}},
    };
    for (const Case& c : cases) {
        std::vector<Bytes> got = encodeRow(rowOf(c.channels));
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_EQ(got[ch], c.packets[ch]) << c.why << ", channel " << ch;
    }
    // The output of a channel never passes width + 1 bytes.
    for (unsigned seed = 1; seed < 30; ++seed) {
        // The widths run from 13 to 300. The limit of width + 1 is the cost of the whole-row
        // literal: one header byte and the values.
        const Bytes row = noise(4 * (1 + seed * 13 % 300), seed);
        for (const Bytes& packets : encodeRow(row))
            ASSERT_LE(packets.size(), row.size() / 4 + 1) << seed;
    }
}

// One channel's values for the coder: stretches that each marking pass takes
// and stretches that end just short of what it takes (runs, copies of the
// previous channel, steps of at most 7 and of 8, noise, two values in turn),
// of lengths around the packets' limits.
Bytes channelOfStretches(int width, const Bytes* previous, unsigned* state) {
    // Draws a number below the given bound from bits 8 to 23 of the state, which the caller keeps
    // from channel to channel. The number and order of the draws shape all later rows, so adding,
    // dropping or reordering one changes the digest that PacketsAsRecorded expects.
    auto random = [state](unsigned below) {
        return ((*state = *state * 1103515245u + 12345u) >> 8 & 0xFFFF) % below;
    };
    // These lengths lie on both sides of the limits: 63 values for a literal, 64 for a run or
    // copy, and twice those.
    const unsigned lengths[] = {1, 2, 3, 4, 5, 6, 62, 63, 64, 65, 66, 127, 128, 129};
    Bytes v;
    while (v.size() < static_cast<size_t>(width)) {
        // Two draws in three give a length of 1 to 70, the third picks from the table.
        const unsigned length = random(3) ? 1 + random(70) : lengths[random(14)];
        // A stretch starts from the last value stored, so a run also takes in the value before it
        // and stretches join without a forced jump.
        const uint8_t start = v.empty() ? static_cast<uint8_t>(random(256)) : v.back();
        // The seventh kind, the copy, can be drawn only when there is a previous channel, so the
        // default branch below never dereferences null.
        const unsigned kind = random(previous ? 7 : 6);
        for (unsigned i = 0; i < length && v.size() < static_cast<size_t>(width); ++i) {
            const uint8_t last = v.empty() ? start : v.back();
            uint8_t next;
            switch (kind) {
            case 0: // noise
                next = static_cast<uint8_t>(random(256));
                break;
            case 1: // a run
                next = start;
                break;
            case 2: // steps of at most 7
                // The draw is unsigned, so 0 - 7 wraps, and the cast brings the sum back modulo
                // 256. From 250, a draw of 14 gives 257, stored as 1.
                next = static_cast<uint8_t>(last + random(15) - 7);
                break;
            case 3: // steps of 8
                next = static_cast<uint8_t>(last + (random(2) ? 8 : -8));
                break;
            case 4: // two values in turn
                // The first value is start + 1, because the value before the stretch is already
                // start; the alternation thus begins at once.
                next = static_cast<uint8_t>(i % 2 ? start : start + 1);
                break;
            case 5: // steps of at most 1
                next = static_cast<uint8_t>(last + random(3) - 1);
                break;
            default: // a copy
                next = (*previous)[v.size()];
            }
            v.push_back(next);
        }
    }
    return v;
}

// The coder's packets for many rows of generated channels, as a digest,
// recorded from the reference coder: a faster coder must make the same bytes.
TEST(Pix32Encode, PacketsAsRecorded) {
    // A 64-bit FNV-1a hash over all packets. Each byte is mixed in before the multiplication, so
    // the order of the bytes counts as well as their values.
    uint64_t digest = 0xcbf29ce484222325ull;
    auto add = [&digest](uint8_t b) {
        digest ^= b;
        digest *= 0x100000001b3ull;
    };
    unsigned state = 77;
    for (int width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 63, 64, 65, 66, 127, 128, 129, 300, 1000, 4096}) {
        for (int row = 0; row < (width < 100 ? 200 : 40); ++row) {
            std::vector<Bytes> channels;
            for (int c = 0; c < 4; ++c) {
                // Each picked in turn to follow the one before closely.
                const bool follow = c > 0 && row % 3 == 0;
                // The pointer to the last channel is used only while channelOfStretches runs. Its
                // result is complete before push_back can move the vector's elements.
                channels.push_back(channelOfStretches(width, follow ? &channels.back() : nullptr, &state));
            }
            for (const Bytes& packets : encodeRow(rowOf(channels))) {
                for (uint8_t b : packets)
                    add(b);
                // The length closes each channel, low byte first, so bytes that shift from one
                // channel's packets to the next change the digest. Two bytes are enough for the
                // longest output, 4097.
                add(static_cast<uint8_t>(packets.size()));
                add(static_cast<uint8_t>(packets.size() >> 8));
            }
        }
    }
    EXPECT_EQ(digest, 0xb661f6019bd7a678ull) << std::hex << digest;
}

// A 32-bit pix file: the header, then the given streams.
Bytes pix32File(int width, int height, const Bytes& streams) {
    // The streams are not checked against the size in the header, which lets the tests build files
    // that end early or carry extra bytes.
    return concat({pixbytes::header(width, height, 32), streams});
}

// Each case is a one-row file with the streams of R, G, B and A back to back, so a reader that
// takes a byte too many or too few in one channel spoils the next. In the delta case of width 2,
// 0x84 announces four steps, but only one place is left: 0x12 supplies +1 and the following 0x02
// already opens G.
TEST(Pix32Read, PacketKindsAndTheirBounds) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("k.pix");
    // G repeats these 300 values with copies: four times 0xFF is 256, and 0xEB adds 43 + 1 = 44.
    Bytes wide = concat({{0x00}, noise(300, 5)}); // one literal for a width of 300
    struct Case {
        const char* why;
        int width;
        Bytes streams;
        std::vector<Bytes> expected; // R, G, B, A values
    } cases[] = {
        {"delta packet",
         6,
         {0x01, 0x64, 0x85, 0x12, 0x30, 0xF0, 0xC5, 0x45, 0x00, 0xC5},
         {{100, 101, 103, 106, 106, 105}, {100, 101, 103, 106, 106, 105}, Bytes(6, 0), Bytes(6, 0)}},
        {"literal n = 0 is the whole row",
         300,
         concat({wide, {0xFF, 0xFF, 0xFF, 0xFF, 0xEB}, {0x00}, Bytes(300, 1), {0x00}, Bytes(300, 2)}),
         {Bytes(wide.begin() + 1, wide.end()), Bytes(wide.begin() + 1, wide.end()), Bytes(300, 1),
          Bytes(300, 2)}},
        {"run 0x7F gives 64, copy 0xFF gives 64",
         64,
         {0x7F, 9, 0xFF, 0x7F, 1, 0xFF},
         {Bytes(64, 9), Bytes(64, 9), Bytes(64, 1), Bytes(64, 1)}},
        {"a run past the row's end is clipped",
         3,
         {0x7F, 5, 0x42, 6, 0x03, 7, 8, 8, 0x00, 9, 9, 9},
         {{5, 5, 5}, {6, 6, 6}, {7, 8, 8}, {9, 9, 9}}},
        {"literal data past the row's end is the next stream",
         2,
         {0x03, 10, 11, 0x41, 9, 0xC1, 0x41, 0xFF},
         {{10, 11}, {9, 9}, {9, 9}, {255, 255}}},
        {"delta data past the row's end is not read",
         2,
         {0x01, 16, 0x84, 0x12, 0x02, 5, 6, 0x02, 7, 8, 0xC1},
         {{16, 17}, {5, 6}, {7, 8}, {7, 8}}},
        {"deltas wrap around modulo 256",
         3,
         {0x01, 0, 0x82, 0xF8, 0xC2, 0xC2, 0xC2},
         {{0, 255, 247}, {0, 255, 247}, {0, 255, 247}, {0, 255, 247}}},
        {"a copy in R copies zeros, a delta at the first pixel starts from 0",
         2,
         {0xC1, 0x82, 0x12, 0xC1, 0x80, 0x41, 4},
         {{0, 0}, {1, 3}, {1, 3}, {4, 4}}},
    };
    for (const Case& c : cases) {
        fbtest::writeFile(path, pix32File(c.width, 1, c.streams));
        FB* fb = pixbytes::openRead(path, FBmode::ReadLine);
        ASSERT_TRUE(fb) << c.why << ": " << FBgetError();
        // Filled with a value other than 0, so that a pixel the reader skips does not pass for one
        // of the expected zeros.
        Bytes row(4 * static_cast<size_t>(c.width), 0xEE);
        // The result counts pixels, not bytes.
        EXPECT_EQ(FBread(fb, row.data()), c.width) << c.why << ": " << FBgetError();
        EXPECT_EQ(row, rowOf(c.expected)) << c.why;
        FBclose(fb);
    }
}

// A byte-by-byte decoder of one channel stream, as the format describes it:
// from `*at` in `data` into the channel's bytes of `row`; false when the data
// ends first, with what came stored.
bool modelChannel(const Bytes& data, size_t* at, uint8_t* first, const uint8_t* previous, int width) {
    // The position belongs to the caller and carries on from channel to channel and row to row.
    // The bound is checked before each byte, so data that ends yields false and the position stays
    // at the end.
    auto next = [&](uint8_t* b) {
        if (*at >= data.size()) return false;
        *b = data[(*at)++];
        return true;
    };
    int x = 0;
    uint8_t header, byte = 0;
    while (x < width) {
        if (!next(&header)) return false;
        const int n = header & pix32::kCountMask;
        switch (header & pix32::kKindMask) {
        case pix32::kLiteral:
            // A count of 0 stands for the full width, and the row's end clips it: at x = 5 in a
            // row of 7, it takes two bytes.
            for (int i = 0; i < (n ? n : width) && x < width; ++i, ++x) {
                if (!next(&byte)) return false;
                first[4 * x] = byte;
            }
            break;
        case pix32::kRun:
            if (!next(&byte)) return false;
            for (int i = 0; i <= n && x < width; ++i, ++x)
                first[4 * x] = byte;
            break;
        case pix32::kDelta: {
            // The steps build on the value stored just before, whichever packet stored it; at the
            // row's first pixel they build on 0.
            uint8_t value = x > 0 ? first[4 * (x - 1)] : 0;
            for (int i = 0; i < n && x < width; ++i, ++x) {
                // A byte is fetched only when its high nibble is needed, so a clipped packet
                // leaves the rest of its announced bytes unread. A count of 0 fetches nothing and
                // does not advance x; the outer loop then takes the next header.
                if (i % 2 == 0 && !next(&byte)) return false;
                const int nibble = i % 2 == 0 ? byte >> 4 : byte & 0x0F;
                // Turns the nibble into a signed step from -8 to 7: 0xF gives 7 - 8 = -1, 0x8
                // gives 0 - 8 = -8, and 0x7 gives 15 - 8 = 7.
                value = static_cast<uint8_t>(value + ((nibble ^ 8) - 8));
                first[4 * x] = value;
            }
            break;
        }
        default:
            // R has no previous channel, so a copy there stores zeros.
            for (int i = 0; i <= n && x < width; ++i, ++x)
                first[4 * x] = previous ? previous[4 * x] : 0;
        }
    }
    return true;
}

// Random streams of every packet kind, each packet holding the data the
// decoder reads of it where the row's end clips it, in a file of several
// read buffers cut at points before, inside and after refills: every row read
// delivers what the byte-by-byte decoder gives, a row the data cut short
// included (its channels as far as they came, the rest as the caller left it).
TEST(Pix32Read, StreamsDecodeAsByteByByte) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("m.pix");
    unsigned state = 5;
    auto random = [&state](unsigned below) {
        return ((state = state * 1103515245u + 12345u) >> 8 & 0xFFFF) % below;
    };
    for (int width : {1, 2, 7, 64, 301}) {
        // Narrow rows get a greater height so that the files stay similarly large: 13335 rows at
        // width 1, 46 at width 301. The height must also stay within the header's limit of 32767.
        const int height = 40000 / (3 * width) + 2;
        Bytes streams;
        for (int row = 0; row < height; ++row) {
            for (int channel = 0; channel < 4; ++channel) {
                for (int x = 0; x < width;) {
                    const uint8_t kind = static_cast<uint8_t>(random(4) << 6);
                    const int n = static_cast<int>(random(64));
                    // The header byte keeps the full count n, while the data that follows is only
                    // what fits in the room left. This has to match the clipping in modelChannel,
                    // or the streams after it would be read out of step.
                    const int room = width - x;
                    streams.push_back(static_cast<uint8_t>(kind | n));
                    int stored;
                    if (kind == pix32::kLiteral) {
                        stored = std::min(n ? n : width, room);
                        for (int i = 0; i < stored; ++i)
                            streams.push_back(static_cast<uint8_t>(random(256)));
                    } else if (kind == pix32::kDelta) {
                        stored = std::min(n, room);
                        // One byte holds two steps, and an odd count rounds up: five values take
                        // three bytes. With n = 0 nothing is stored and the loop draws another
                        // packet for the same x.
                        for (int i = 0; i < stored; i += 2)
                            streams.push_back(static_cast<uint8_t>(random(256)));
                    } else {
                        stored = std::min(n + 1, room);
                        if (kind == pix32::kRun) streams.push_back(static_cast<uint8_t>(random(256)));
                    }
                    x += stored;
                }
            }
        }
        const Bytes file = pix32File(width, height, streams);
        // The cut at size - 1 always leaves the last row short, since generation stops at the
        // packet that fills the row and its last byte is needed.
        for (size_t cut : {file.size(), size_t{10177}, size_t{10186}, size_t{10187}, size_t{20352},
                           file.size() / 2 + 3, file.size() - 1}) {
            if (cut > file.size()) continue;
            // The 10-byte header is left out, so position 0 of the model is the first packet of
            // the top row.
            const Bytes data(file.begin() + 10, file.begin() + static_cast<long>(cut));
            fbtest::writeFile(path, Bytes(file.begin(), file.begin() + static_cast<long>(cut)));
            FB* fb = pixbytes::openRead(path, FBmode::ReadLine);
            ASSERT_TRUE(fb) << FBgetError();
            size_t at = 0;
            for (int y = 0; y < height; ++y) {
                // Both buffers start from the same fill, which changes from row to row. Bytes the
                // reader must leave alone are thereby compared too, and a row left over from the
                // read before does not pass.
                Bytes expected(4 * static_cast<size_t>(width), static_cast<uint8_t>(0x3C + y));
                Bytes row = expected;
                bool complete = true;
                // The model stops at the first channel cut short, so the later channels keep the
                // fill. The previous channel's values sit one byte before this channel's, with the
                // same stride of 4.
                for (int c = 0; c < 4 && complete; ++c)
                    complete = modelChannel(data, &at, expected.data() + c,
                                            c ? expected.data() + c - 1 : nullptr, width);
                const std::string item = "width " + std::to_string(width) + " cut " + std::to_string(cut) +
                                         " row " + std::to_string(y);
                // A row cut short counts as 0 pixels, even though some of its bytes were stored.
                ASSERT_EQ(FBread(fb, row.data()), complete ? width : 0) << item;
                ASSERT_EQ(row, expected) << item;
                if (!complete) break;
            }
            FBclose(fb);
        }
    }
}

TEST(Pix32Read, HandleFieldsAndTheEndOfData) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("e.pix");
    // Two rows of width 2; the file ends inside the second row's G stream.
    const Bytes rowTop = {0x41, 1, 0x41, 2, 0x41, 3, 0x41, 4};
    fbtest::writeFile(path, pix32File(2, 3, concat({rowTop, {0x41, 5, 0x01}})));
    FB* fb = pixbytes::openRead(path, FBmode::ReadLine);
    ASSERT_TRUE(fb) << FBgetError();
    EXPECT_EQ(fb->format, FBformat::PIX);
    EXPECT_EQ(fb->channels, 4);
    // Rows are numbered from the bottom and the file starts with the top one, so a file of height
    // 3 begins at row 2 and counts down.
    EXPECT_EQ(fb->row, 2);
    EXPECT_EQ(FBget_BitsPerChannel(fb), 8);
    Bytes row(8);
    EXPECT_EQ(FBread(fb, row.data()), 2);
    EXPECT_EQ(row, Bytes({1, 2, 3, 4, 1, 2, 3, 4}));
    EXPECT_EQ(fb->row, 1);
    const std::string eof = "FB: End of file on: \"" + path + "\"\n";
    for (int i = 0; i < 3; ++i) {
        // Replaces the message before each read, so the text checked below must come from that
        // read and not from an earlier one.
        FBerror("");
        EXPECT_EQ(FBread(fb, row.data()), 0);
        EXPECT_EQ(std::string(FBgetError()), eof);
    }
    EXPECT_EQ(fb->row, 1);
    FBclose(fb);

    // A frame read gives the complete rows' pixels.
    fb = pixbytes::openRead(path);
    ASSERT_TRUE(fb);
    // Three rows of 8 bytes. The one complete row is the top one, row 2, so its pixels land at
    // offset 2 * 8 = 16.
    Bytes frame(24, 0);
    EXPECT_EQ(FBread(fb, frame.data()), 2);
    EXPECT_EQ(Bytes(frame.begin() + 16, frame.end()), Bytes({1, 2, 3, 4, 1, 2, 3, 4}));
    EXPECT_EQ(FBread(fb, frame.data()), 0);
    EXPECT_EQ(std::string(FBgetError()), eof);
    FBclose(fb);
}

// A frame read goes on at the row the handle is at. Once every row was
// delivered, bytes after the last row (a second frame appended, or a file
// that grew) belong to no row of this frame: the read touches nothing and
// ends the data as a read past it does.
TEST(Pix32Read, FrameReadAfterTheLastRowTouchesNothing) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("after.pix");
    const std::string eof = "FB: End of file on: \"" + path + "\"\n";
    const Bytes rowA = {0x41, 1, 0x41, 2, 0x41, 3, 0x41, 4};
    const Bytes rowB = {0x41, 5, 0x41, 6, 0x41, 7, 0x41, 8};
    // rowA comes first in the file and is the top row, so it fills the second half of the frame;
    // rowB fills the first half.
    const Bytes frameAB = {5, 6, 7, 8, 5, 6, 7, 8, 1, 2, 3, 4, 1, 2, 3, 4};
    struct Case {
        const char* why;
        Bytes after; // the bytes after the frame's two rows
    } cases[] = {
        {"nothing after the frame", {}},
        {"a whole row's packets after the frame", {0x41, 9, 0x41, 9, 0x41, 9, 0x41, 9}},
        {"part of a row after the frame", {0x41, 9, 0x41}},
    };
    for (const Case& c : cases) {
        fbtest::writeFile(path, pix32File(2, 2, concat({rowA, rowB, c.after})));
        FB* fb = pixbytes::openRead(path);
        ASSERT_TRUE(fb) << c.why << ": " << FBgetError();
        Bytes frame(16, 0xEE);
        EXPECT_EQ(FBread(fb, frame.data()), 4) << c.why;
        EXPECT_EQ(frame, frameAB) << c.why;
        // The row number -1 marks the frame as fully delivered. It names no place in the caller's
        // buffer, so a further read must stop before it decodes anything.
        EXPECT_EQ(fb->row, -1) << c.why;
        for (int again = 0; again < 2; ++again) {
            FBerror("");
            EXPECT_EQ(FBread(fb, frame.data()), 0) << c.why;
            EXPECT_EQ(frame, frameAB) << c.why << ": the top row is the caller's";
            EXPECT_EQ(std::string(FBgetError()), eof) << c.why;
            EXPECT_EQ(fb->row, -1) << c.why;
        }
        FBclose(fb);
    }

    // A frame cut inside its second row, then the file grows: the first
    // failure ends the data for good, and the grown file changes nothing of
    // the frame.
    fbtest::writeFile(path, pix32File(2, 2, concat({rowA, {0x41, 5, 0x41}})));
    FB* fb = pixbytes::openRead(path);
    ASSERT_TRUE(fb);
    Bytes frame(16, 0xEE);
    EXPECT_EQ(FBread(fb, frame.data()), 2);
    EXPECT_EQ(fb->row, 0);
    // Taken after the failed row, because that row's R values may already have been stored. The
    // later read is compared with this state and not with the original fill.
    const Bytes cut = frame;
    fbtest::writeFile(path, pix32File(2, 2, concat({rowA, rowB})));
    FBerror("");
    EXPECT_EQ(FBread(fb, frame.data()), 0);
    EXPECT_EQ(frame, cut);
    EXPECT_EQ(std::string(FBgetError()), eof);
    FBclose(fb);
}

TEST(Pix32Write, HeaderAndRefusals) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("w.pix");
    {
        Pix32Writer w(path, 7, 5, FBmode::WriteLine);
        ASSERT_TRUE(w.ready()) << FBgetError();
        EXPECT_EQ(w.fb().format, FBformat::PIX);
        EXPECT_EQ(w.fb().channels, 4);
        EXPECT_EQ(w.fb().row, 4);
        EXPECT_EQ(w.close(), 1);
        // No row was written, so the file is the header alone, with a y offset of height - 1 = 4.
        EXPECT_EQ(fbtest::readFile(path), pixbytes::header(7, 5, 32, 0, 4));
    }
    EXPECT_FALSE(Pix32Writer(path, 2, 2, 3).ready()) << "a mode with the read bit";
    // The writer is a temporary that is already destroyed when the message is read on the next
    // line, so its cleanup must not replace the message.
    EXPECT_FALSE(Pix32Writer(path, 0, 2).ready());
    EXPECT_NE(std::string(FBgetError()).find("is outside 1..32767"), std::string::npos);

    // On Linux this device refuses each write with a "no space" error; where it does not exist,
    // the checks are skipped.
    if (fbtest::fileExists("/dev/full")) {
        // What stays in the buffer is lost at the close, which says so.
        Pix32Writer w("/dev/full", 4, 2);
        ASSERT_TRUE(w.ready());
        // A flat picture packs into a few bytes that fit the buffer, so the write still reports
        // all 8 pixels and the failure shows only at the close.
        Bytes frame(32, 1);
        EXPECT_EQ(w.write(frame.data()), 8);
        EXPECT_EQ(w.close(), 0);
        // More than the buffer holds: the row write itself fails.
        Pix32Writer big("/dev/full", 4000, 3);
        ASSERT_TRUE(big.ready());
        // Noise hardly packs, so 48000 bytes of pixels overflow the buffer while rows are still
        // being written.
        Bytes picture = noise(4 * 4000 * 3, 3);
        EXPECT_LT(big.write(picture.data()), 4000 * 3);
        EXPECT_STREQ(FBgetError(), "FB: write error on \"/dev/full\": No space left on device");
    }
}

TEST(Pix32RoundTrip, FramesAndRowsThroughTheWriter) {
    fbtest::TempDir tmp;
    struct Case {
        const char* why;
        int width, height;
        Bytes frame;
    } cases[] = {
        {"gradient", 301, 37, fbtest::frameFromPicture(fbtest::gradientPicture(301, 37, 4))},
        {"noise", 129, 9, noise(4 * 129 * 9, 11)},
        {"flat", 200, 3, Bytes(4 * 200 * 3, 77)},
        {"one pixel", 1, 1, {1, 2, 3, 4}},
        {"one column", 1, 40, noise(4 * 40, 2)},
    };
    for (const Case& c : cases) {
        const std::string path = tmp.path("rt.pix");
        const size_t rowBytes = 4 * static_cast<size_t>(c.width);
        for (int mode : {FBmode::WriteFrame, FBmode::WriteLine}) {
            {
                Pix32Writer w(path, c.width, c.height, mode);
                ASSERT_TRUE(w.ready()) << c.why;
                if (mode == FBmode::WriteFrame) {
                    ASSERT_EQ(w.write(c.frame.data()), c.width * c.height) << c.why;
                } else {
                    // Single rows are handed over from the top down, the order in which the file
                    // stores them, while the frame in memory starts with the bottom row.
                    for (int y = c.height - 1; y >= 0; --y)
                        ASSERT_EQ(w.write(&c.frame[static_cast<size_t>(y) * rowBytes]), c.width) << c.why;
                }
                // The close has to come before the file is read back, because rows may still wait
                // in the buffer until then.
                ASSERT_EQ(w.close(), 1);
            }
            Bytes back;
            int width, height, channels;
            ASSERT_TRUE(fbtest::readWholeFrame(path, &back, &width, &height, &channels)) << c.why;
            EXPECT_EQ(channels, 4);
            EXPECT_EQ(back, c.frame) << c.why << ", mode " << mode;
        }
    }
}

// Captures what a call writes to standard error.
template <typename F> std::string standardErrorOf(F call) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("stderr");
    // Text still pending from before must go to the real standard error, not into the captured
    // file.
    fflush(stderr);
    // The redirection works on the descriptor, so it catches whatever the call writes through
    // stderr. The duplicate keeps the real target for the way back; call must return normally, or
    // descriptor 2 stays on the file.
    int saved = dup(2);
    FILE* f = fopen(path.c_str(), "w");
    dup2(fileno(f), 2);
    call();
    // Flushed while descriptor 2 still points at the file; after the next line the text would
    // reach the real standard error instead.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    fclose(f);
    Bytes text = fbtest::readFile(path);
    return std::string(text.begin(), text.end());
}

TEST(Pix32Encode, MarksThatStartNoPacketAreReported) {
    const Bytes row = rowOf({{1, 2, 3, 4, 5, 6}, Bytes(6, 0), Bytes(6, 0), Bytes(6, 0)});
    FBreserveEncodeBuffersPIX32(6);
    uint8_t* flags = FBencodeBuffersPIX32.flags;
    // The marks are planted by hand in place of the coder's own marking, one for each value. The
    // report prints them in decimal, so 0x40 shows as 64 and 0x80 as 128.
    struct Case {
        const char* why;
        Bytes marks;
        std::string report;
    } cases[] = {
        {"a continuation mark",
         {0, 0, pix32::kRunMore, 0, 0, 0},
         "Internal encoding error @ "
         "x=2\nflags[0]=0\nflags[1]=0\nflags[2]=65\nflags[3]=0\nflags[4]=0\nflags[5]=0\n"},
        {"a run longer than the row",
         {0x40, 9, 0, 0, 0, 0},
         "Internal encoding error @ x=0\nflags[0]=64\nflags[1]=9\n"
         "flags[2]=0\nflags[3]=0\nflags[4]=0\nflags[5]=0\n"},
        {"a delta of no values",
         {0, 0, 0, 0, 0, 0x80},
         "Internal encoding error @ "
         "x=5\nflags[0]=0\nflags[1]=0\nflags[2]=0\nflags[3]=0\nflags[4]=0\nflags[5]=128\n"},
    };
    for (const Case& c : cases) {
        memcpy(flags, c.marks.data(), c.marks.size());
        // Starts at a value other than 0, so the 0 checked below must come from the call.
        int result = -1;
        std::string report = standardErrorOf([&] { result = FBemitPacketsPIX32(row.data(), 6); });
        EXPECT_EQ(result, 0) << c.why;
        EXPECT_EQ(report, c.report) << c.why;
    }
}

// Every prefix of a small file and every single-byte change opens (or fails)
// and reads without harm, as frame and as rows.
class Pix32Sweep : public fbtest::DamageSweep {};

TEST_P(Pix32Sweep, CutsAndFlipsFailCleanly) {
    const Bytes good = GetParam().make();
    // The fixture returns no bytes when its writer fails, and a sweep over nothing would prove
    // nothing.
    ASSERT_FALSE(good.empty());
    fbtest::DamagePlan plan = fbtest::flipping({0x01, 0x40, 0x80, 0xFF});
    plan.keepWhole = true;
    fbtest::sweepReads(good, "t.pix", GetParam().only(plan));
}

const std::vector<fbtest::SweepFixture> kPix32SweepFixtures = {
    {"written_9x3",
     [] {
         fbtest::TempDir tmp;
         const std::string path = tmp.path("t.pix");
         Pix32Writer w(path, 9, 3);
         Bytes frame = fbtest::frameFromPicture(fbtest::gradientPicture(9, 3, 4));
         // The order matters: 27 is 9 * 3 pixels, and the close must succeed before the file is
         // read, or the last packets could be missing from it.
         if (!w.ready() || w.write(frame.data()) != 27 || w.close() != 1) return Bytes();
         return fbtest::readFile(path);
     }},
};

FB_SWEEP_FIXTURES(Pix32Sweep, kPix32SweepFixtures);

TEST(Pix32Robustness, HugeHeaderInATinyFile) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("bomb.pix");
    // The header claims a billion pixels, but the four runs give only 4 * 64 = 256 values. All of
    // them go to the R channel of the first row, which needs 32767, so the data ends there and no
    // row is delivered.
    fbtest::writeFile(path, pix32File(32767, 32767, {0x7F, 1, 0x7F, 2, 0x7F, 3, 0x7F, 4}));
    FB* fb = pixbytes::openRead(path, FBmode::ReadLine);
    ASSERT_TRUE(fb) << FBgetError();
    Bytes row(4 * 32767);
    EXPECT_EQ(FBread(fb, row.data()), 0);
    EXPECT_EQ(std::string(FBgetError()), "FB: End of file on: \"" + path + "\"\n");
    EXPECT_EQ(FBread(fb, row.data()), 0);
    FBclose(fb);
}

} // namespace
