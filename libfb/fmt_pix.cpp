// pix: the library's native format. A 10-byte big-endian header (width,
// height, x offset, y offset, bits) and run-length packets, top row first:
// {count, blue, green, red} for RGB files, {count, value} for one channel.
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "bytes.h"
#include "fb_drivers.h"
#include "frame_rows.h"

namespace {

constexpr int kHeaderSize = 10;

bool isMatte(const FBprivate* p) {
    return p->fb->channels == 1;
}

int bitsPerChannelPIX(FBprivate*) {
    return 8;
}

// The pixel of an RGB packet {count, blue, green, red} as a word whose bytes
// in memory are R, G, B and an opaque A: the packet's bytes reversed, on a
// host of either byte order.
inline uint32_t packetPixel(const uint8_t* packet) {
    static const uint8_t kOpaqueBytes[4] = {0, 0, 0, 255};
    uint32_t word, opaque;
    memcpy(&word, packet, 4);
    memcpy(&opaque, kOpaqueBytes, 4);
    return __builtin_bswap32(word) | opaque;
}

// Stores `count` copies of one packet's pixel from position `have` on.
inline void storeRun(uint8_t* row, int have, int count, const uint8_t* packet, bool matte) {
    uint8_t* out = row + 4 * static_cast<size_t>(have);
    if (matte) {
        for (int i = 0; i < count; ++i)
            out[4 * i + 3] = packet[1];
    } else {
        const uint32_t pixel = packetPixel(packet);
        for (int i = 0; i < count; ++i)
            memcpy(out + 4 * static_cast<size_t>(i), &pixel, 4);
    }
}

// Packets of one and two pixels are most of what a photograph's rows hold.
// They are stored without a branch on their count: as many pixels as the
// longest of them covers are stored and the row moves on by the count. The
// pixels stored beyond a packet's own are the places of the packets that
// follow, which fill them: a step is taken only while those packets are whole
// in the buffer and each covers a pixel, and while the row has room for all
// that is stored, so no byte beyond the pixels the packets cover is touched.

// One packet of one or two pixels at `cur`, the next packet covering a pixel:
// stores it at `x` and answers true.
template <bool Matte>
inline bool shortPacket(const uint8_t*& cur, const uint8_t* end, uint8_t* row, int& x, int width) {
    constexpr int kPacket = Matte ? 2 : 4;
    if (x > width - 2 || end - cur < ptrdiff_t{2} * kPacket) return false;
    const unsigned count = cur[0];
    if (count - 1u > 1u || cur[kPacket] == 0) return false;
    uint8_t* out = row + 4 * static_cast<size_t>(x);
    if (Matte) {
        out[3] = out[7] = cur[1];
    } else {
        const uint64_t pair = packetPixel(cur) * 0x0000000100000001ull;
        memcpy(out, &pair, 8);
    }
    x += static_cast<int>(count);
    cur += kPacket;
    return true;
}

#if defined(__x86_64__) || defined(__i386__)
// Eight RGB packets at a time with AVX2, in two groups of four: each group's
// counts (one or two each) pick the byte shuffle that turns its packets into
// the eight pixels that cover them, reversed into R, G, B order; A is set
// after. A group stores eight pixels whatever it covers.
struct alignas(32) Shuffle {
    uint8_t bytes[32]; // for the group's 16 bytes in both halves of a register
    int covered;       // pixels the four packets cover
};

constexpr std::array<Shuffle, 16> shuffles() {
    std::array<Shuffle, 16> table{};
    for (int twos = 0; twos < 16; ++twos) {
        Shuffle& s = table[static_cast<size_t>(twos)];
        s.covered = 4 + (twos & 1) + (twos >> 1 & 1) + (twos >> 2 & 1) + (twos >> 3);
        int pixel = 0;
        for (int packet = 0; packet < 4; ++packet) {
            for (int copy = (twos >> packet & 1) ? 2 : 1; copy > 0; --copy, ++pixel) {
                s.bytes[4 * pixel + 0] = static_cast<uint8_t>(4 * packet + 3);
                s.bytes[4 * pixel + 1] = static_cast<uint8_t>(4 * packet + 2);
                s.bytes[4 * pixel + 2] = static_cast<uint8_t>(4 * packet + 1);
                s.bytes[4 * pixel + 3] = 0x80; // zero, then opaque
            }
        }
        for (; pixel < 8; ++pixel) // places the packets that follow fill
            for (int b = 0; b < 4; ++b)
                s.bytes[4 * pixel + b] = 0x80;
    }
    return table;
}

constexpr std::array<Shuffle, 16> kShuffles = shuffles();

// Whether all eight packets cover one or two pixels; `twos` marks the
// two-pixel ones.
__attribute__((target("avx2"))) inline bool allShort(__m256i packets, __m256i* twos) {
    const __m256i counts = _mm256_and_si256(packets, _mm256_set1_epi32(0xFF));
    *twos = _mm256_cmpeq_epi32(counts, _mm256_set1_epi32(2));
    return _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi32(counts, _mm256_set1_epi32(1)), *twos)) ==
           -1;
}

// The eight pixels of the group of four packets at `group` into `out`;
// answers the pixels the group covers.
__attribute__((target("avx2"))) inline int storeGroup(const uint8_t* group, int twos, uint8_t* out) {
    const Shuffle& chosen = kShuffles[static_cast<size_t>(twos)];
    const __m256i packets =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(group)));
    const __m256i pixels =
        _mm256_shuffle_epi8(packets, _mm256_load_si256(reinterpret_cast<const __m256i*>(chosen.bytes)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_or_si256(pixels, _mm256_set1_epi32(static_cast<int>(0xFF000000u))));
    return chosen.covered;
}

__attribute__((target("avx2"))) const uint8_t* rgbGroups(const uint8_t* cur, const uint8_t* end, uint8_t* row,
                                                         int* have, int width) {
    int x = *have;
    // Sixteen pixels stored, eight packets after these whole in the buffer.
    if (x > width - 16 || end - cur < 64) return cur;
    __m256i twos;
    bool taken = allShort(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur)), &twos);
    while (taken) {
        // The next eight: short ones cover a pixel each; others are tested.
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur + 32));
        __m256i nextTwos;
        const bool nextTaken = allShort(next, &nextTwos);
        if (!nextTaken) {
            const __m256i counts = _mm256_and_si256(next, _mm256_set1_epi32(0xFF));
            if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(counts, _mm256_setzero_si256())) != 0) break;
        }
        const int pick = _mm256_movemask_ps(_mm256_castsi256_ps(twos));
        x += storeGroup(cur, pick & 15, row + 4 * static_cast<size_t>(x));
        x += storeGroup(cur + 16, pick >> 4, row + 4 * static_cast<size_t>(x));
        cur += 32;
        if (x > width - 16 || end - cur < 64) break;
        twos = nextTwos;
        taken = nextTaken;
    }
    *have = x;
    return cur;
}

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

// Short packets in a run of them from `cur` on; answers the buffer position
// after the packets taken, `have` moved on with the row.
template <bool Matte>
const uint8_t* decodeShortPackets(const uint8_t* cur, const uint8_t* end, uint8_t* row, int* have,
                                  int width) {
    int x = *have;
#if defined(__x86_64__) || defined(__i386__)
    if (!Matte && haveAvx2()) {
        // Where a group cannot be taken, up to eight packets go one by one.
        for (;;) {
            cur = rgbGroups(cur, end, row, &x, width);
            int taken = 0;
            while (taken < 8 && shortPacket<Matte>(cur, end, row, x, width))
                ++taken;
            if (taken < 8) break;
        }
        *have = x;
        return cur;
    }
#endif
    while (shortPacket<Matte>(cur, end, row, x, width)) {
    }
    *have = x;
    return cur;
}

// Decodes packets into `row` after the `have` pixels already there until the
// row is full or the data stops. Answers the pixels now in the row, or -1 when
// a partial packet could not be pushed back.
int decodeRow(FBprivate* p, uint8_t* row, int have) {
    FB* fb = p->fb;
    const int width = fb->width;
    const bool matte = isMatte(p);
    const int packetSize = matte ? 2 : 4;
    while (have < width) {
        // Whole packets straight from the buffer: the short ones in a run of
        // them, any other one (longer, empty, or at the row's end) alone.
        const uint8_t* cur = p->bufferCursor;
        const uint8_t* end = p->bufferEnd;
        while (have < width && end - cur >= packetSize) {
            cur = matte ? decodeShortPackets<true>(cur, end, row, &have, width)
                        : decodeShortPackets<false>(cur, end, row, &have, width);
            if (have >= width || end - cur < packetSize) break;
            int count = cur[0];
            if (count > width - have) count = width - have; // clipped at the row's end
            storeRun(row, have, count, cur, matte);
            have += count;
            cur += packetSize;
        }
        p->bufferCursor = const_cast<uint8_t*>(cur);
        if (have >= width) break;

        // A packet that crosses the buffer's end, or a refill.
        uint8_t packet[4];
        int got = FBbufferedRead(p, packet, packetSize);
        if (got == 0) {
            p->eof = 1;
            break;
        }
        if (got < packetSize) {
            FBerrorf("FB: read of runlength packet from %s failed.\n", fb->name);
            if (FBunread(p, packet, got) < got) return -1;
            break;
        }
        int count = packet[0];
        if (count > width - have) count = width - have;
        storeRun(row, have, count, packet, matte);
        have += count;
    }
    return have;
}

// One row: re-delivers the carried prefix of a row a short read cut off, then
// decodes the rest. A row still incomplete keeps its prefix in the carry.
int readRow(FBprivate* p, uint8_t* row) {
    FB* fb = p->fb;
    if (p->eof && fb->row < 0) {
        FBerrorf("FB: attempt to read past EOF on %s.\n", fb->name);
        return -1;
    }
    const int width = fb->width;
    const int carried = p->carryCount;
    memcpy(row, p->carry, 4 * static_cast<size_t>(carried));
    int have = decodeRow(p, row, carried);
    if (have < 0) return -1;
    if (have == width) {
        --fb->row;
        p->carryCount = 0;
        return have;
    }
    // Carried pixels are whole; a one-channel file's pixels carry only A.
    for (int i = carried; i < have; ++i) {
        uint8_t* c = p->carry + 4 * static_cast<size_t>(i);
        if (isMatte(p)) {
            c[0] = c[1] = c[2] = 0;
            c[3] = row[4 * i + 3];
        } else {
            memcpy(c, row + 4 * static_cast<size_t>(i), 4);
        }
    }
    p->carryCount = have;
    return have;
}

int readLinePIX(FBprivate* p, void* row) {
    return readRow(p, static_cast<uint8_t*>(row));
}

// Goes on at the row the handle is at: after a read that a growing file cut
// short, the rows that follow land where they belong in the frame, and the
// rows delivered before stay as the caller has them.
int readFramePIX(FBprivate* p, void* frame) {
    FB* fb = p->fb;
    if (fb->row < 0) {
        // Every row was delivered: nothing more belongs to this frame.
        if (p->eof) FBerrorf("FB: attempt to read past EOF on %s.\n", fb->name);
        p->eof = 1;
        return 0;
    }
    return FBframeByRowsFrom(fb, static_cast<uint8_t*>(frame), fb->row, 4 * static_cast<size_t>(fb->width),
                             [p](uint8_t* row, int) { return readRow(p, row); })
        .filled(fb->width);
}

// A pixel's four bytes as one word, in memory order.
inline uint32_t loadPixel(const uint8_t* pixel) {
    uint32_t word;
    memcpy(&word, pixel, 4);
    return word;
}

// The bytes of a pixel that make up a run (R, G, B, or A alone) as a mask
// of its word.
template <bool Matte> uint32_t runKey() {
    static const uint8_t kBytes[4] = {Matte ? 0 : 255, Matte ? 0 : 255, Matte ? 0 : 255, Matte ? 255 : 0};
    return loadPixel(kBytes);
}

// Codes the runs of `row` from pixel `*at` on into `out`, whole packets while
// `room` bytes hold another; answers the bytes coded and moves `*at` past the
// pixels they cover.
template <bool Matte> int codeRuns(const uint8_t* row, int width, int* at, uint8_t* out, int room) {
    constexpr int kPacket = Matte ? 2 : 4;
    const uint32_t key = runKey<Matte>();
    int x = *at, used = 0;
    while (x < width && used + kPacket <= room) {
        const uint8_t* run = row + 4 * static_cast<size_t>(x);
        const uint32_t pixel = loadPixel(run);
        int count = 1;
        // Most pixels of a photograph differ from the next one.
        if (x + 1 < width && ((loadPixel(run + 4) ^ pixel) & key) == 0) {
            const uint32_t value = pixel & key;
            const int limit = width - x < 255 ? width - x : 255;
            for (count = 2;
                 count < limit && (loadPixel(run + 4 * static_cast<size_t>(count)) & key) == value;)
                ++count;
        }
        uint8_t* packet = out + used;
        if (Matte) {
            packet[1] = run[3];
        } else {
            const uint32_t reversed = __builtin_bswap32(pixel); // A, B, G, R
            memcpy(packet, &reversed, 4);
        }
        packet[0] = static_cast<uint8_t>(count);
        used += kPacket;
        x += count;
    }
    *at = x;
    return used;
}

// Encodes one row's runs; packets go out in chunks through the I/O buffer.
// Answers the pixels covered by the packets the buffer took whole.
int writeRow(FBprivate* p, const uint8_t* row) {
    FB* fb = p->fb;
    const int width = fb->width;
    const bool matte = isMatte(p);
    const int packetSize = matte ? 2 : 4;
    uint8_t chunk[4096];
    int written = 0;
    for (int x = 0; x < width;) {
        const int from = x;
        const int used = matte ? codeRuns<true>(row, width, &x, chunk, sizeof chunk)
                               : codeRuns<false>(row, width, &x, chunk, sizeof chunk);
        const int taken = FBbufferedWrite(p, chunk, used);
        if (taken < used) {
            // Only the packets taken whole count.
            for (int i = 0; i + packetSize <= taken; i += packetSize)
                written += chunk[i];
            return written;
        }
        written += x - from;
    }
    --fb->row;
    return written;
}

int writeLinePIX(FBprivate* p, void* row) {
    return writeRow(p, static_cast<const uint8_t*>(row));
}

int writeFramePIX(FBprivate* p, void* frame) {
    return FBframeFromRows(p, frame, writeRow, FBframeAnswer::Sum);
}

int headerPIX(FBprivate* p) {
    FB* fb = p->fb;
    if (!FBacceptWritePIX(p, fb->mode, fb->width, fb->height, fb->channels)) return 0;
    fb->format = FBformat::PIX;
    if (fb->channels >= 2) fb->channels = 3;
    fb->row = static_cast<int16_t>(fb->height - 1);
    uint8_t header[kHeaderSize];
    bytes::put_u16be(header, static_cast<uint16_t>(fb->width));
    bytes::put_u16be(header + 2, static_cast<uint16_t>(fb->height));
    bytes::put_u16be(header + 4, 0);
    bytes::put_u16be(header + 6, static_cast<uint16_t>(fb->height - 1));
    bytes::put_u16be(header + 8, static_cast<uint16_t>(fb->channels * 8));
    return FBbufferedWrite(p, header, kHeaderSize) == kHeaderSize;
}

int closePIX(FBprivate* p) {
    const bool flushed = FBflush(p) >= 0;
    const bool closed = FBreleaseFd(p);
    return flushed && closed;
}

} // namespace

constexpr FBslots FBreadSlotsPIX =
    FBslots().withRead(readFramePIX, readLinePIX).withBitsPerChannel(bitsPerChannelPIX).withClose(closePIX);
constexpr FBslots FBwriteSlotsPIX = FBslots()
                                        .withWrite(writeFramePIX, writeLinePIX)
                                        .withHeader(headerPIX)
                                        .withBitsPerChannel(bitsPerChannelPIX)
                                        .withClose(closePIX);

bool FBacceptWritePIX(FBprivate* p, int mode, int width, int height, int channels) {
    if (mode & 1) return false;
    // A width or height below 1 would write a file no reader recognises.
    if (!FBcheckSize(p, "FBopen", width, height)) return false;
    if (channels < 1) {
        FBerrorf("FBopen: can't write %d channels to pix file \"%s\"", channels, p->fb->name);
        return false;
    }
    return true;
}

int FBopenReadPIX(FBprivate* p, const int16_t* header) {
    FB* fb = p->fb;
    FBallocReadBuffer(p);
    fb->channels = header[4] == 8 ? 1 : 3;
    FBinstallSlots(p, FBreadSlotsPIX);
    fb->width = header[0];
    fb->height = header[1];
    fb->row = static_cast<int16_t>(fb->height - 1);
    fb->format = FBformat::PIX;
    p->carry = static_cast<uint8_t*>(FBcalloc(4 * static_cast<size_t>(fb->width), "FBopen"));
    p->carryCount = 0;
    return 1;
}

int FBopenWritePIX(FBprivate* p) {
    FB* fb = p->fb;
    FBallocWriteBuffer(p);
    if (!FBopenOutput(p, nullptr)) return 0;
    FBinstallSlots(p, FBwriteSlotsPIX);
    fb->format = FBformat::PIX;
    fb->width = fb->height = fb->row = -1;
    return 1;
}

extern "C" FB_API int FBgetORVIKoffsets(FB* fb, short* x, short* y) {
    FBprivate* p = FBlookup(fb);
    if (!p || p->fd < 0) return 0;
    // The header is read straight from the descriptor; the position is put
    // back in every case so that buffered reading or writing goes on intact.
    const off_t noted = lseek(p->fd, 0, SEEK_CUR);
    if (noted < 0 || lseek(p->fd, 0, SEEK_SET) != 0) return 0;
    uint8_t header[kHeaderSize];
    const ssize_t got = FBreadFully(p->fd, header, sizeof header);
    lseek(p->fd, noted, SEEK_SET);
    if (got < kHeaderSize) return 0;
    *x = bytes::get_i16be(header + 4);
    *y = bytes::get_i16be(header + 6);
    return 1;
}

int FBsetORVIKoffsets(FB* fb, unsigned short x, unsigned short y) {
    FBprivate* p = FBlookup(fb);
    if (!p || p->fd < 0) return 0;
    if (FBflush(p) < 0) return 0;
    const off_t noted = lseek(p->fd, 0, SEEK_CUR);
    if (noted < 0 || lseek(p->fd, 0, SEEK_SET) != 0) return 0;
    uint8_t header[kHeaderSize];
    bytes::put_u16be(header, static_cast<uint16_t>(fb->width));
    bytes::put_u16be(header + 2, static_cast<uint16_t>(fb->height));
    bytes::put_u16be(header + 4, x);
    bytes::put_u16be(header + 6, y);
    bytes::put_u16be(header + 8, static_cast<uint16_t>(fb->channels * 8));
    const ssize_t put = FBwriteFully(p->fd, header, sizeof header);
    lseek(p->fd, noted, SEEK_SET);
    return put == kHeaderSize;
}
