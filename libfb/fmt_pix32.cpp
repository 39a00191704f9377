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
            to[4 * i] = from[i];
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
    uint8_t value = x > 0 ? first[4 * (x - 1)] : 0;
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
        to[4 * i] = byte;
        to[4 * i + 4] = byte;
        to[4 * i + 8] = byte;
        to[4 * i + 12] = byte;
    }
    for (; i < count; ++i)
        to[4 * i] = byte;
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
                first[4 * x] = previous ? previous[4 * x] : 0;
            break;
        }
        }
    }
    return true;
}

// One row: width, or 0 once the data has ended (for good: every later read
// gives 0 too).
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
        p->eof = 1;
    }
    FBerrorf("FB: End of file on: \"%s\"\n", fb->name);
    return 0;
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
    if (fb->row < 0) {
        p->eof = 1;
        FBerrorf("FB: End of file on: \"%s\"\n", fb->name);
        return 0;
    }
    return FBframeByRowsFrom(fb, static_cast<uint8_t*>(frame), fb->row,
                             [p](uint8_t* row, int) { return readRow(p, row); });
}

// ---------------------------------------------------------------------------
// Coding

void markStretch(uint8_t* flags, int at, int length, uint8_t kind, int n, uint8_t more) {
    flags[at] = kind;
    flags[at + 1] = static_cast<uint8_t>(n);
    memset(flags + at + 2, more, static_cast<size_t>(length - 2));
}

// Stretches of 2 to 64 values equal to the previous channel's.
void markCopies(const uint8_t* first, const uint8_t* previous, int width, uint8_t* flags) {
    int x = 0;
    while (x < width) {
        int count = 0;
        while (count < kMaxRepeat && x + count < width && first[4 * (x + count)] == previous[4 * (x + count)])
            ++count;
        if (count >= 2) {
            markStretch(flags, x, count, kCopy, count - 1, kCopyMore);
            x += count;
        } else {
            x += count + 1; // past the first value that differed
        }
    }
}

// Runs of at least `minimum` equal unmarked values, at most 64.
void markRuns(const uint8_t* first, int width, uint8_t* flags, int minimum) {
    int x = 0;
    while (x < width) {
        if (flags[x]) {
            ++x;
            continue;
        }
        const uint8_t value = first[4 * x];
        int count = 0;
        while (count < kMaxRepeat - 1 && x + 1 + count < width && !flags[x + 1 + count] &&
               first[4 * (x + 1 + count)] == value)
            ++count;
        if (1 + count >= minimum) markStretch(flags, x, 1 + count, kRun, count, kRunMore);
        x += 1 + count;
    }
}

// Stretches of 4 to 63 unmarked values, each within 7 of the one before.
void markDeltas(const uint8_t* first, int width, uint8_t* flags) {
    int x = 1;
    while (x < width) {
        if (flags[x]) {
            ++x;
            continue;
        }
        int count = 0;
        while (count < kMaxPacket && x + count < width && !flags[x + count] &&
               abs(first[4 * (x + count)] - first[4 * (x + count - 1)]) <= 7)
            ++count;
        if (count >= 4) markStretch(flags, x, count, kDelta, count, kDeltaMore);
        x += count ? count : 1;
    }
}

void dumpFlags(int at, int width) {
    const uint8_t* flags = FBencodeBuffersPIX32.flags;
    for (int i = at - 5 > 0 ? at - 5 : 0, shown = 0; i < width && shown < 12; ++i, ++shown)
        fprintf(stderr, "flags[%lu]=%d\n", static_cast<unsigned long>(i), flags[i]);
}

// The whole channel as one literal: header 0 and the width values.
int wholeRowLiteral(const uint8_t* first, int width) {
    uint8_t* out = FBencodeBuffersPIX32.output;
    out[0] = kLiteral;
    for (int x = 0; x < width; ++x)
        out[1 + x] = first[4 * x];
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
    b.flags = static_cast<uint8_t*>(FBcalloc(static_cast<size_t>(width) + 1, "EncodeBuffers"));
    b.output = static_cast<uint8_t*>(FBcalloc(2 * static_cast<size_t>(width), "EncodeBuffers"));
    b.capacity = width;
}

int FBemitPacketsPIX32(const uint8_t* first, int width) {
    const uint8_t* flags = FBencodeBuffersPIX32.flags;
    uint8_t* out = FBencodeBuffersPIX32.output;
    // Every packet takes at most one byte more than the pixels it covers, so
    // the output never passes 2 * width bytes.
    int used = 0;
    int x = 0;
    while (x < width) {
        if (!flags[x]) {
            int end = x;
            while (end < width && !flags[end])
                ++end;
            if (x == 0 && end == width) return wholeRowLiteral(first, width);
            for (; x < end;) {
                const int n = end - x < kMaxPacket ? end - x : kMaxPacket;
                out[used++] = static_cast<uint8_t>(kLiteral | n);
                for (int i = 0; i < n; ++i, ++x)
                    out[used++] = first[4 * x];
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
                out[used++] = first[4 * x];
            } else if (kind == kDelta) {
                for (int i = 0; i < length; i += 2) {
                    const int high = (first[4 * (x + i)] - first[4 * (x + i - 1)]) & 0x0F;
                    const int low = i + 1 < length ? (first[4 * (x + i + 1)] - first[4 * (x + i)]) & 0x0F : 0;
                    out[used++] = static_cast<uint8_t>(high << 4 | low);
                }
            }
            x += length;
        }
        // Packets that take more room than the values themselves: one literal.
        if (used > width) return wholeRowLiteral(first, width);
    }
    return used;
}

int FBencodeChannelPIX32(const uint8_t* first, int width) {
    EncodeBuffers& b = FBencodeBuffersPIX32;
    memset(b.flags, 0, static_cast<size_t>(width));
    if (b.previousChannel) markCopies(first, b.previousChannel, width, b.flags);
    markRuns(first, width, b.flags, 5);
    markDeltas(first, width, b.flags);
    markRuns(first, width, b.flags, 2);
    b.previousChannel = first;
    return FBemitPacketsPIX32(first, width);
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
    return FBframeByRows(p->fb, static_cast<const uint8_t*>(frame),
                         [p](const uint8_t* row, int) { return writeRow(p, row); });
}

int headerPIX32(FBprivate* p) {
    FB* fb = p->fb;
    if (fb->mode & 1) return 0;
    if (!FBcheckSize(p, "FBopen", fb->width, fb->height)) return 0;
    fb->format = FBformat::PIX;
    fb->channels = 4;
    fb->row = static_cast<int16_t>(fb->height - 1);
    p->write = fb->mode == FBmode::WriteLine ? writeLinePIX32 : writeFramePIX32;
    uint8_t header[kHeaderSize];
    bytes::put_u16be(header, static_cast<uint16_t>(fb->width));
    bytes::put_u16be(header + 2, static_cast<uint16_t>(fb->height));
    bytes::put_u16be(header + 4, 0);
    bytes::put_u16be(header + 6, static_cast<uint16_t>(fb->height - 1));
    bytes::put_u16be(header + 8, 32);
    return FBbufferedWrite(p, header, kHeaderSize) == kHeaderSize;
}

} // namespace

int FBopenReadPIX32(FBprivate* p, const int16_t* header) {
    FB* fb = p->fb;
    if (!FBcheckSize(p, "FBopen", header[0], header[1])) return 0;
    FBallocReadBuffer(p);
    fb->format = FBformat::PIX;
    fb->channels = 4;
    fb->width = header[0];
    fb->height = header[1];
    fb->row = static_cast<int16_t>(fb->height - 1);
    p->read = fb->mode == FBmode::ReadLine ? readLinePIX32 : readFramePIX32;
    p->bitsPerChannel = bitsPerChannelPIX32;
    p->close = closePIX32;
    return 1;
}

int FBopenWritePIX32(FBprivate* p) {
    // Opened as a pix file; the header step and the rows are this format's.
    if (!FBopenWritePIX(p)) return 0;
    p->header = headerPIX32;
    p->write = p->fb->mode == FBmode::WriteLine ? writeLinePIX32 : writeFramePIX32;
    p->close = closePIX32;
    p->bitsPerChannel = bitsPerChannelPIX32;
    return 1;
}
