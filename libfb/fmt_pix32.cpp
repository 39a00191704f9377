// 32-bit pix: the pix header with bits 32, then rows top first, each four
// channel streams R, G, B, A of packets: literal, run, 4-bit delta, and copy
// of the previous channel's values at the same pixels.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bytes.h"
#include "fb_drivers.h"
#include "frame_rows.h"
#include "pix32_pvt.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace pix32;

EncodeBuffers FBencodeBuffersPIX32;

namespace {

constexpr int kHeaderSize = 10;
constexpr int kMaxPacket = 63; // longest literal and delta packet
constexpr int kMaxRepeat = 64; // longest run and copy packet

int bitsPerChannelPIX32(FBprivate*) {
    return 8;
}

int closePIX32(FBprivate* p) {
    const bool flushed = FBflush(p) >= 0;
    const bool closed = FBreleaseFd(p);
    return flushed && closed;
}

// ---------------------------------------------------------------------------
// Reading

// Makes at least one byte of the file available at the buffer's cursor;
// false at the end of the data.
inline bool fill(FBprivate* p) {
    if (p->bufferCursor < p->bufferEnd) return true;
    uint8_t byte;
    if (FBbufferedRead(p, &byte, 1) != 1) return false;
    --p->bufferCursor; // the refill keeps the byte in the buffer: it stays unread
    return true;
}

// The next byte of the file; false at the end of the data.
inline bool nextByte(FBprivate* p, uint8_t* byte) {
    if (!fill(p)) return false;
    *byte = *p->bufferCursor++;
    return true;
}

// Bytes of the buffer available now, at least one unless the data has ended.
inline int available(FBprivate* p) {
    return fill(p) ? static_cast<int>(p->bufferEnd - p->bufferCursor) : 0;
}

// The `count` bytes of a literal into the channel from `x` on, straight from
// the buffer; false when the data ends first (what came is stored).
bool literal(FBprivate* p, uint8_t* first, int x, int count) {
    while (count > 0) {
        const int avail = available(p);
        if (!avail) return false;
        const int step = count < avail ? count : avail;
        const uint8_t* from = p->bufferCursor;
        uint8_t* to = first + 4 * static_cast<size_t>(x);
        for (int i = 0; i < step; ++i)
            to[4 * static_cast<size_t>(i)] = from[i];
        p->bufferCursor += step;
        x += step;
        count -= step;
    }
    return true;
}

// What the two 4-bit deltas of a byte add: the high one, and both.
struct DeltaPair {
    uint8_t first, both;
};

constexpr std::array<DeltaPair, 256> deltaPairs() {
    std::array<DeltaPair, 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
        const int high = ((byte >> 4) ^ 8) - 8, low = ((byte & 0x0F) ^ 8) - 8;
        table[static_cast<size_t>(byte)] = {static_cast<uint8_t>(high), static_cast<uint8_t>(high + low)};
    }
    return table;
}

constexpr std::array<DeltaPair, 256> kDeltaPairs = deltaPairs();

// `count` 4-bit deltas from the value before `x` (0 at the first pixel), two
// a byte, high nibble first; a final odd delta's byte is read whole.
bool deltas(FBprivate* p, uint8_t* first, int x, int count) {
    uint8_t value = x > 0 ? first[4 * static_cast<size_t>(x - 1)] : 0;
    uint8_t* to = first + 4 * static_cast<size_t>(x);
    while (count > 1) {
        const int avail = available(p);
        if (!avail) return false;
        const int pairs = count / 2 < avail ? count / 2 : avail;
        const uint8_t* from = p->bufferCursor;
        for (int i = 0; i < pairs; ++i, to += 8) {
            const DeltaPair d = kDeltaPairs[from[i]];
            to[0] = static_cast<uint8_t>(value + d.first);
            value = static_cast<uint8_t>(value + d.both);
            to[4] = value;
        }
        p->bufferCursor += pairs;
        count -= 2 * pairs;
    }
    if (count == 1) {
        uint8_t byte;
        if (!nextByte(p, &byte)) return false;
        *to = static_cast<uint8_t>(value + kDeltaPairs[byte].first);
    }
    return true;
}

// `count` copies of `byte` into a channel's bytes from `to` on, four at a
// time where they fit (a run of 64 is common: alpha is often flat).
inline void fillChannel(uint8_t* to, int count, uint8_t byte) {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        uint8_t* at = to + 4 * static_cast<size_t>(i);
        at[0] = byte;
        at[4] = byte;
        at[8] = byte;
        at[12] = byte;
    }
    for (; i < count; ++i)
        to[4 * static_cast<size_t>(i)] = byte;
}

// Decodes one channel stream into the channel's bytes of a row (4 apart),
// `previous` being the channel decoded before it (null for R). A packet that
// reaches past the row's end stores what fits and its remaining data is not
// read. Data the encoder never writes gets a defined value: a delta at the
// first pixel starts from 0, a copy in R copies zeros.
bool decodeChannel(FBprivate* p, uint8_t* first, const uint8_t* previous, int width) {
    int x = 0;
    while (x < width) {
        uint8_t header;
        if (!nextByte(p, &header)) return false;
        const int n = header & kCountMask;
        const int room = width - x;
        switch (header & kKindMask) {
        case kLiteral: {
            const int count = n && n < room ? n : room; // n = 0: the whole row
            if (!literal(p, first, x, count)) return false;
            x += count;
            break;
        }
        case kRun: {
            uint8_t byte;
            if (!nextByte(p, &byte)) return false;
            const int count = n + 1 < room ? n + 1 : room;
            fillChannel(first + 4 * static_cast<size_t>(x), count, byte);
            x += count;
            break;
        }
        case kDelta: {
            const int count = n < room ? n : room;
            if (!deltas(p, first, x, count)) return false;
            x += count;
            break;
        }
        default: { // kCopy
            const int count = n + 1 < room ? n + 1 : room;
            for (int i = 0; i < count; ++i, ++x)
                first[4 * static_cast<size_t>(x)] = previous ? previous[4 * static_cast<size_t>(x)] : 0;
            break;
        }
        }
    }
    return true;
}

// One row: width, or 0 once the data has ended (for good: every later read
// gives 0 too).
// The data has ended: this read and every later one answer 0 with the
// message.
int endOfData(FBprivate* p) {
    p->eof = 1;
    FBerrorf("FB: End of file on: \"%s\"\n", p->fb->name);
    return 0;
}

int readRow(FBprivate* p, uint8_t* row) {
    FB* fb = p->fb;
    if (!p->eof) {
        bool complete = true;
        for (int channel = 0; channel < 4 && complete; ++channel)
            complete = decodeChannel(p, row + channel, channel ? row + channel - 1 : nullptr, fb->width);
        if (complete) {
            --fb->row;
            return fb->width;
        }
    }
    return endOfData(p);
}

int readLinePIX32(FBprivate* p, void* row) {
    return readRow(p, static_cast<uint8_t*>(row));
}

// Goes on at the row the handle is at, so that no row is decoded twice into
// the frame. Once every row was delivered, what follows the last row belongs
// to no row of this frame: the read touches nothing and ends the data, as a
// read past the data's end does.
int readFramePIX32(FBprivate* p, void* frame) {
    FB* fb = p->fb;
    if (fb->row < 0) return endOfData(p);
    return FBframeByRowsFrom(fb, static_cast<uint8_t*>(frame), fb->row, 4 * static_cast<size_t>(fb->width),
                             [p](uint8_t* row, int) { return readRow(p, row); })
        .pixels(fb->width);
}

// ---------------------------------------------------------------------------
// Coding

void markStretch(uint8_t* flags, int at, int length, uint8_t kind, int n, uint8_t more) {
    flags[at] = kind;
    flags[at + 1] = static_cast<uint8_t>(n);
    memset(flags + at + 2, more, static_cast<size_t>(length - 2));
}

// The marking passes work on bit masks of the row's positions, 64 a word;
// each pass's stretches are maximal runs of set bits, cut into packets from
// their start. This finds what a scan of the values position by position
// finds: a scan that stops where a stretch ends or its packet is full, and
// goes on at the next position, which starts the next stretch.

size_t wordsFor(int width) {
    return (static_cast<size_t>(width) + 63) / 64;
}

// The channel's values side by side: `plane[x]` is `first[4 * x]`.
void gather(const uint8_t* first, int width, uint8_t* plane) {
    int x = 0;
#if defined(__SSE2__)
    // Sixteen pixels a step, while their 64 bytes lie inside the row (the
    // channel's byte may be the pixel's last).
    const __m128i low = _mm_set1_epi32(0xFF);
    for (; x + 17 <= width; x += 16) {
        const auto* in = reinterpret_cast<const __m128i*>(first + 4 * static_cast<size_t>(x));
        const __m128i a = _mm_and_si128(_mm_loadu_si128(in), low),
                      b = _mm_and_si128(_mm_loadu_si128(in + 1), low);
        const __m128i c = _mm_and_si128(_mm_loadu_si128(in + 2), low),
                      d = _mm_and_si128(_mm_loadu_si128(in + 3), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(plane + x),
                         _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
    }
#endif
    for (; x < width; ++x)
        plane[x] = first[4 * static_cast<size_t>(x)];
}

// Bit x of `same`: value x equals value x - 1; of `near`: it is within 7 of
// it; of `copies` (with a previous plane): it equals the previous channel's.
// Bit 0 of `same` and `near` and every bit from `width` on are clear. The
// planes hold 16 readable bytes past every word's end and one before 0.
void valueMasks(const uint8_t* plane, const uint8_t* previous, int width, ChannelMasks* m) {
    const size_t words = wordsFor(width);
    for (size_t w = 0; w < words; ++w) {
        uint64_t same = 0, near = 0, copies = 0;
        const uint8_t* v = plane + 64 * w;
#if defined(__SSE2__)
        const __m128i seven = _mm_set1_epi8(7), zero = _mm_setzero_si128();
        for (int i = 0; i < 64; i += 16) {
            const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
            const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i - 1));
            const __m128i distance = _mm_or_si128(_mm_subs_epu8(now, before), _mm_subs_epu8(before, now));
            same |= static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(now, before)) & 0xFFFF) << i;
            near |= static_cast<uint64_t>(
                        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(distance, seven), zero)) & 0xFFFF)
                    << i;
            if (previous) {
                const __m128i other =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(previous + 64 * w + i));
                copies |= static_cast<uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(now, other)) & 0xFFFF) << i;
            }
        }
#else
        for (int i = 0; i < 64; ++i) {
            const uint64_t bit = 1ull << i;
            if (v[i] == v[i - 1]) same |= bit;
            if (abs(v[i] - v[i - 1]) <= 7) near |= bit;
            if (previous && v[i] == previous[64 * w + static_cast<size_t>(i)]) copies |= bit;
        }
#endif
        m->same[w] = same;
        m->near[w] = near;
        m->copies[w] = copies;
        m->marked[w] = 0;
    }
    m->same[0] &= ~1ull;
    m->near[0] &= ~1ull;
    const int tail = width % 64;
    if (tail) {
        const uint64_t keep = (1ull << tail) - 1;
        m->same[words - 1] &= keep;
        m->near[words - 1] &= keep;
        m->copies[words - 1] &= keep;
    }
}

// The first position from `from` on, before `width`, whose bit is `set`;
// `width` when there is none.
int nextBit(const uint64_t* bits, int from, int width, bool set) {
    if (from >= width) return width;
    const uint64_t flip = set ? 0 : ~0ull;
    size_t w = static_cast<size_t>(from) / 64;
    uint64_t word = (bits[w] ^ flip) & (~0ull << (from % 64));
    const size_t words = wordsFor(width);
    while (!word) {
        if (++w == words) return width;
        word = bits[w] ^ flip;
    }
    const int at = static_cast<int>(64 * w) + __builtin_ctzll(word);
    return at < width ? at : width;
}

// The start of the run of set bits that holds position `at`: one past the
// last clear bit before it, or 0.
int runStart(const uint64_t* bits, int at) {
    size_t w = static_cast<size_t>(at) / 64;
    uint64_t clear = ~bits[w] & ((1ull << (at % 64)) - 1);
    while (!clear) {
        if (w == 0) return 0;
        clear = ~bits[--w];
    }
    return static_cast<int>(64 * w) + 64 - __builtin_clzll(clear);
}

// Calls `stretch(start, end)` for each maximal run [start, end) of at least
// `shortest` (1 to 4) set bits of `bits`; `starts` is room for a mask.
template <class Stretch>
void forStretches(const uint64_t* bits, int width, int shortest, uint64_t* starts, Stretch stretch) {
    const size_t words = wordsFor(width);
    const uint64_t* candidates = bits;
    if (shortest > 1) {
        // The positions that begin `shortest` set bits: only runs holding one
        // are long enough.
        for (size_t w = 0; w < words; ++w) {
            const uint64_t next = w + 1 < words ? bits[w + 1] : 0;
            uint64_t begin = bits[w];
            for (int k = 1; k < shortest; ++k)
                begin &= bits[w] >> k | next << (64 - k);
            starts[w] = begin;
        }
        candidates = starts;
    }
    for (int x = nextBit(candidates, 0, width, true); x < width; x = nextBit(candidates, x, width, true)) {
        const int start = runStart(bits, x);
        const int end = nextBit(bits, x, width, false);
        stretch(start, end);
        x = end;
    }
}

// Marks a stretch in the flags the packets are emitted from and in the mask.
void mark(uint8_t* flags, ChannelMasks* m, int at, int length, uint8_t kind, int n, uint8_t more) {
    markStretch(flags, at, length, kind, n, more);
    for (int x = at, end = at + length; x < end;) {
        const int bit = x % 64, bits = end - x < 64 - bit ? end - x : 64 - bit;
        m->marked[x / 64] |= (bits == 64 ? ~0ull : ((1ull << bits) - 1)) << bit;
        x += bits;
    }
}

// Stretches of 2 to 64 values equal to the previous channel's.
void markCopies(int width, uint8_t* flags, ChannelMasks* m) {
    forStretches(m->copies, width, 2, m->starts, [&](int start, int end) {
        for (int x = start; x < end; x += kMaxRepeat) {
            const int count = end - x < kMaxRepeat ? end - x : kMaxRepeat;
            if (count >= 2) mark(flags, m, x, count, kCopy, count - 1, kCopyMore);
        }
    });
}

// Runs of at least `minimum` equal unmarked values, at most 64: where the
// values at x - 1 and x are equal and both unmarked, x continues a run.
void markRuns(int width, uint8_t* flags, ChannelMasks* m, int minimum) {
    for (size_t w = 0, words = wordsFor(width); w < words; ++w) {
        const uint64_t markedBefore = m->marked[w] << 1 | (w ? m->marked[w - 1] >> 63 : 0);
        m->pass[w] = m->same[w] & ~m->marked[w] & ~markedBefore;
    }
    // Runs of `minimum` values continue over `minimum` - 1 positions.
    forStretches(m->pass, width, minimum - 1 < 4 ? minimum - 1 : 4, m->starts, [&](int start, int end) {
        for (int x = start - 1; x < end; x += kMaxRepeat) {
            const int length = end - x < kMaxRepeat ? end - x : kMaxRepeat;
            if (length >= minimum) mark(flags, m, x, length, kRun, length - 1, kRunMore);
        }
    });
}

// Stretches of 4 to 63 unmarked values, each within 7 of the one before.
void markDeltas(int width, uint8_t* flags, ChannelMasks* m) {
    for (size_t w = 0, words = wordsFor(width); w < words; ++w)
        m->pass[w] = m->near[w] & ~m->marked[w];
    forStretches(m->pass, width, 4, m->starts, [&](int start, int end) {
        for (int x = start; x < end; x += kMaxPacket) {
            const int count = end - x < kMaxPacket ? end - x : kMaxPacket;
            if (count >= 4) mark(flags, m, x, count, kDelta, count, kDeltaMore);
        }
    });
}

void dumpFlags(int at, int width) {
    const uint8_t* flags = FBencodeBuffersPIX32.flags;
    for (int i = at - 5 > 0 ? at - 5 : 0, shown = 0; i < width && shown < 12; ++i, ++shown)
        fprintf(stderr, "flags[%lu]=%d\n", static_cast<unsigned long>(i), flags[i]);
}

// The whole channel as one literal: header 0 and the width values, `Stride`
// bytes apart.
template <int Stride> int wholeRowLiteral(const uint8_t* values, int width) {
    uint8_t* out = FBencodeBuffersPIX32.output;
    out[0] = kLiteral;
    for (int x = 0; x < width; ++x)
        out[1 + x] = values[Stride * static_cast<size_t>(x)];
    return width + 1;
}

// Pixels a marked stretch at `x` covers, or 0 when its marks are not ones
// the marking passes make.
int stretchLength(const uint8_t* flags, int x, int width) {
    const uint8_t kind = flags[x];
    const int n = x + 1 < width ? flags[x + 1] : 0;
    if ((kind != kRun && kind != kCopy && kind != kDelta) || n < 1 || n > kMaxPacket) return 0;
    const int length = kind == kDelta ? n : n + 1;
    if (length > width - x || (kind == kDelta && x == 0)) return 0;
    return length;
}

} // namespace

void FBreserveEncodeBuffersPIX32(int width) {
    EncodeBuffers& b = FBencodeBuffersPIX32;
    if (width <= b.capacity) return;
    free(b.flags);
    free(b.output);
    free(b.planes);
    free(b.masks);
    b.flags = static_cast<uint8_t*>(FBcalloc(static_cast<size_t>(width) + 1, "EncodeBuffers"));
    b.output = static_cast<uint8_t*>(FBcalloc(2 * static_cast<size_t>(width), "EncodeBuffers"));
    // Two planes of whole words, each with a byte before it and 16 after.
    const size_t words = wordsFor(width), plane = 64 * words + 17;
    b.planes = static_cast<uint8_t*>(FBcalloc(2 * plane, "EncodeBuffers"));
    b.masks = static_cast<uint64_t*>(FBcalloc(6 * words * sizeof(uint64_t), "EncodeBuffers"));
    b.capacity = width;
}

namespace {

// The packets of the marked channel whose values lie `Stride` bytes apart.
template <int Stride> int emitPackets(const uint8_t* values, int width) {
    const uint8_t* flags = FBencodeBuffersPIX32.flags;
    uint8_t* out = FBencodeBuffersPIX32.output;
    auto value = [values](int x) { return values[Stride * static_cast<ptrdiff_t>(x)]; };
    // Every packet takes at most one byte more than the pixels it covers, so
    // the output never passes 2 * width bytes.
    int used = 0;
    int x = 0;
    while (x < width) {
        if (!flags[x]) {
            int end = x;
            while (end < width && !flags[end])
                ++end;
            if (x == 0 && end == width) return wholeRowLiteral<Stride>(values, width);
            for (; x < end;) {
                const int n = end - x < kMaxPacket ? end - x : kMaxPacket;
                out[used++] = static_cast<uint8_t>(kLiteral | n);
                for (int i = 0; i < n; ++i, ++x)
                    out[used++] = value(x);
            }
        } else {
            const int length = stretchLength(flags, x, width);
            if (!length) {
                fprintf(stderr, "Internal encoding error @ x=%lu\n", static_cast<unsigned long>(x));
                dumpFlags(x, width);
                return 0;
            }
            const uint8_t kind = flags[x];
            out[used++] = static_cast<uint8_t>(kind | flags[x + 1]);
            if (kind == kRun) {
                out[used++] = value(x);
            } else if (kind == kDelta) {
                // Two deltas a byte, high nibble first; an odd last one alone.
                int i = 0;
                for (; i + 1 < length; i += 2) {
                    const int high = (value(x + i) - value(x + i - 1)) & 0x0F;
                    const int low = (value(x + i + 1) - value(x + i)) & 0x0F;
                    out[used++] = static_cast<uint8_t>(high << 4 | low);
                }
                if (i < length)
                    out[used++] = static_cast<uint8_t>(((value(x + i) - value(x + i - 1)) & 0x0F) << 4);
            }
            x += length;
        }
        // Packets that take more room than the values themselves: one literal.
        if (used > width) return wholeRowLiteral<Stride>(values, width);
    }
    return used;
}

} // namespace

int FBemitPacketsPIX32(const uint8_t* first, int width) {
    return emitPackets<4>(first, width);
}

int FBencodeChannelPIX32(const uint8_t* first, int width) {
    EncodeBuffers& b = FBencodeBuffersPIX32;
    memset(b.flags, 0, static_cast<size_t>(width));
    const size_t words = wordsFor(width), planeSize = 64 * words + 17;
    uint8_t* plane = b.planes + 1;
    uint8_t* previous = b.planes + planeSize + 1;
    gather(first, width, plane);
    if (b.previousChannel) gather(b.previousChannel, width, previous);
    ChannelMasks m{b.masks,
                   b.masks + words,
                   b.masks + 2 * words,
                   b.masks + 3 * words,
                   b.masks + 4 * words,
                   b.masks + 5 * words};
    valueMasks(plane, b.previousChannel ? previous : nullptr, width, &m);
    if (b.previousChannel) markCopies(width, b.flags, &m);
    markRuns(width, b.flags, &m, 5);
    markDeltas(width, b.flags, &m);
    markRuns(width, b.flags, &m, 2);
    b.previousChannel = first;
    return emitPackets<1>(plane, width);
}

namespace {

// One row: width, or 0 when the buffered write did not take it all.
int writeRow(FBprivate* p, const uint8_t* row) {
    const int width = p->fb->width;
    FBreserveEncodeBuffersPIX32(width);
    FBencodeBuffersPIX32.previousChannel = nullptr;
    for (int channel = 0; channel < 4; ++channel) {
        const int length = FBencodeChannelPIX32(row + channel, width);
        if (FBbufferedWrite(p, FBencodeBuffersPIX32.output, length) != length) return 0;
    }
    return width;
}

int writeLinePIX32(FBprivate* p, void* row) {
    return writeRow(p, static_cast<const uint8_t*>(row));
}

int writeFramePIX32(FBprivate* p, void* frame) {
    return FBframeFromRows(p, frame, writeRow, FBframeAnswer::Pixels);
}

int headerPIX32(FBprivate* p) {
    FB* fb = p->fb;
    if (fb->mode & 1) return 0;
    if (!FBcheckSize(p, "FBopen", fb->width, fb->height)) return 0;
    fb->format = FBformat::PIX;
    fb->channels = 4;
    fb->row = static_cast<int16_t>(fb->height - 1);
    uint8_t header[kHeaderSize];
    bytes::put_u16be(header, static_cast<uint16_t>(fb->width));
    bytes::put_u16be(header + 2, static_cast<uint16_t>(fb->height));
    bytes::put_u16be(header + 4, 0);
    bytes::put_u16be(header + 6, static_cast<uint16_t>(fb->height - 1));
    bytes::put_u16be(header + 8, 32);
    return FBbufferedWrite(p, header, kHeaderSize) == kHeaderSize;
}

} // namespace

constexpr FBslots FBreadSlotsPIX32 = FBslots()
                                         .withRead(readFramePIX32, readLinePIX32)
                                         .withBitsPerChannel(bitsPerChannelPIX32)
                                         .withClose(closePIX32);
constexpr FBslots FBwriteSlotsPIX32 = FBslots()
                                          .withWrite(writeFramePIX32, writeLinePIX32)
                                          .withHeader(headerPIX32)
                                          .withBitsPerChannel(bitsPerChannelPIX32)
                                          .withClose(closePIX32);

int FBopenReadPIX32(FBprivate* p, const int16_t* header) {
    FB* fb = p->fb;
    if (!FBcheckSize(p, "FBopen", header[0], header[1])) return 0;
    FBallocReadBuffer(p);
    fb->format = FBformat::PIX;
    fb->channels = 4;
    fb->width = header[0];
    fb->height = header[1];
    fb->row = static_cast<int16_t>(fb->height - 1);
    FBinstallSlots(p, FBreadSlotsPIX32);
    return 1;
}

int FBopenWritePIX32(FBprivate* p) {
    // Opened as a pix file; the header step and the rows are this format's.
    if (!FBopenWritePIX(p)) return 0;
    FBinstallSlots(p, FBwriteSlotsPIX32);
    return 1;
}
