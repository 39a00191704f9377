#include "bmp_rows.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "bytes.h"
#include "win/Win32Gdi.h"

namespace {

// The opaque black of pixels an RLE stream skips.
constexpr uint8_t kBlack[4] = {0, 0, 0, 255};

struct Coding {
    uint32_t compression;
    uint16_t bitCount;
    BmpCoding coding;
};

// Every stored form the conversion knows.
const Coding kCodings[] = {
    {win32::BI_RGB, 1, BmpCoding::Index1},
    {win32::BI_RGB, 4, BmpCoding::Index4},
    {win32::BI_RGB, 8, BmpCoding::Index8},
    {win32::BI_RGB, 24, BmpCoding::Bgr24},
    {win32::BI_RGB, 32, BmpCoding::Bgra32},
    {win32::BI_BITFIELDS, 32, BmpCoding::BitFields32},
    {win32::BI_ALPHABITFIELDS, 32, BmpCoding::BitFields32},
    {win32::BI_RLE8, 8, BmpCoding::Rle8},
    {win32::BI_RLE4, 4, BmpCoding::Rle4},
};

bool isRle(BmpCoding c) {
    return c == BmpCoding::Rle8 || c == BmpCoding::Rle4;
}

// Entries up to biClrUsed (the whole table of the depth when 0 or larger)
// come from the table; the rest are black. All are opaque.
void loadPalette(const BmpPixelFormat& f, BmpPixels* s) {
    memset(s->palette, 0, sizeof s->palette);
    const size_t full = f.bitCount <= 8 ? size_t(1) << f.bitCount : 0;
    const size_t count = f.clrUsed && f.clrUsed < full ? f.clrUsed : full;
    for (size_t i = 0; i < 256; ++i) {
        const uint8_t* entry = f.table + 4 * i;
        uint8_t* px = s->palette[i];
        if (i < count) {
            px[0] = entry[2];
            px[1] = entry[1];
            px[2] = entry[0];
        }
        px[3] = 255;
    }
}

// ---- RLE streams ---------------------------------------------------------------

template <bool Four> uint8_t runIndex(uint8_t value, size_t i) {
    if (!Four) return value;
    return i % 2 ? (value & 0x0F) : (value >> 4);
}

template <bool Four> uint8_t literalIndex(const uint8_t* codes, size_t i) {
    return Four ? runIndex<true>(codes[i / 2], i) : codes[i];
}

// Walks an RLE stream from byte `p`, column x of stored row r, telling the
// sink of pixels and of each row the codes move on to (it may stop the walk
// there). {count, value} repeats the value (RLE4: its two nibbles in turn);
// {0, 0} ends a line, {0, 1} the bitmap, {0, 2, dx, dy} moves on, {0, n, ...}
// gives n pixels literally, padded to an even byte count. Answers whether
// the stream holds the picture: it may end without its end code only once
// the last row is full.
template <bool Four, class Sink> bool walkRle(const BmpPixels& s, size_t p, size_t x, size_t r, Sink& sink) {
    const uint8_t* codes = s.bits;
    const size_t end = s.size;
    while (r < s.height) {
        if (end - p < 2) return r + 1 == s.height && x >= s.width;
        const uint8_t count = codes[p], code = codes[p + 1];
        p += 2;
        if (count) {
            sink.run(x, count, code);
            x += count;
        } else if (code == 0) {
            x = 0;
            ++r;
            if (r < s.height && !sink.enter(r, p, x)) return true;
        } else if (code == 1) {
            return true;
        } else if (code == 2) {
            if (end - p < 2) return false;
            x += codes[p];
            const size_t dy = codes[p + 1];
            p += 2;
            if (dy) {
                r += dy;
                if (r < s.height && !sink.enter(r, p, x)) return true;
            }
        } else {
            const size_t bytes = Four ? (code + 1u) / 2 : code;
            if (end - p < bytes) return false;
            sink.literal(x, code, codes + p);
            x += code;
            p += std::min<size_t>((bytes + 1) & ~size_t(1), end - p);
        }
    }
    return true;
}

// The walk of the preparation: notes where each row's codes begin.
struct RowIndexSink {
    std::vector<BmpRleRow>& rows;
    void run(size_t, size_t, uint8_t) {}
    void literal(size_t, size_t, const uint8_t*) {}
    bool enter(size_t r, size_t offset, size_t x) {
        rows[r] = {offset, x, true};
        return true;
    }
};

// The walk of one row: its pixels, clipped to the width, until the codes
// move on to another row.
template <bool Four> struct LineSink {
    const BmpPixels& s;
    uint8_t* out;
    size_t inRow(size_t x, size_t n) const { return x < s.width ? std::min(n, s.width - x) : 0; }
    void run(size_t x, size_t count, uint8_t code) {
        const size_t n = inRow(x, count);
        for (size_t i = 0; i < n; ++i)
            memcpy(out + 4 * (x + i), s.palette[runIndex<Four>(code, i)], 4);
    }
    void literal(size_t x, size_t count, const uint8_t* codes) {
        const size_t n = inRow(x, count);
        for (size_t i = 0; i < n; ++i)
            memcpy(out + 4 * (x + i), s.palette[literalIndex<Four>(codes, i)], 4);
    }
    bool enter(size_t, size_t, size_t) { return false; }
};

template <bool Four> bool indexRle(BmpPixels* s) {
    s->rleRows.assign(s->height, BmpRleRow{0, 0, false});
    s->rleRows[0] = {0, 0, true};
    RowIndexSink sink{s->rleRows};
    return walkRle<Four>(*s, 0, 0, 0, sink);
}

template <bool Four> void rleLine(const BmpPixels& s, size_t r, uint8_t* out) {
    for (size_t x = 0; x < s.width; ++x)
        memcpy(out + 4 * x, kBlack, 4);
    const BmpRleRow& start = s.rleRows[r];
    if (!start.begins) return;
    LineSink<Four> sink{s, out};
    walkRle<Four>(s, start.offset, start.x, r, sink);
}

// ---- Uncompressed rows -----------------------------------------------------------

template <int Bits> void indexedLine(const BmpPixels& s, const uint8_t* in, uint8_t* out) {
    constexpr int perByte = 8 / Bits;
    for (size_t x = 0; x < s.width; ++x) {
        const int shift = 8 - Bits * (1 + static_cast<int>(x % perByte));
        const uint8_t index =
            Bits == 8 ? in[x] : static_cast<uint8_t>(in[x / perByte] >> shift & ((1 << Bits) - 1));
        memcpy(out + 4 * x, s.palette[index], 4);
    }
}

// A little-endian word whose low three bytes are blue, green and red as an
// opaque RGBA pixel.
inline uint32_t rgbaOfBgr(uint32_t bgr) {
    return (bgr >> 16 & 0xFFu) | (bgr & 0xFF00u) | (bgr & 0xFFu) << 16 | 0xFF000000u;
}

// Four pixels (twelve bytes) at a time as three words.
void bgrLine(const uint8_t* in, uint8_t* out, size_t width) {
    size_t x = 0;
    for (; x + 4 <= width; x += 4, in += 12, out += 16) {
        const uint32_t w0 = bytes::get_u32le(in), w1 = bytes::get_u32le(in + 4),
                       w2 = bytes::get_u32le(in + 8);
        bytes::put_u32le(out, rgbaOfBgr(w0));
        bytes::put_u32le(out + 4, rgbaOfBgr(w0 >> 24 | w1 << 8));
        bytes::put_u32le(out + 8, rgbaOfBgr(w1 >> 16 | w2 << 16));
        bytes::put_u32le(out + 12, rgbaOfBgr(w2 >> 8));
    }
    for (; x < width; ++x, in += 3, out += 4) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = 255;
    }
}

void bitFieldsLine(const BmpPixels& s, const uint8_t* in, uint8_t* out) {
    for (size_t x = 0; x < s.width; ++x, in += 4, out += 4) {
        const uint32_t v = bytes::get_u32le(in);
        out[0] = s.red.value(v);
        out[1] = s.green.value(v);
        out[2] = s.blue.value(v);
        out[3] = s.alpha.value(v);
    }
}

// The fourth byte of a pixel as a mask of a word in the host's order: ORs of
// such words are ORs of the bytes at each place, whatever that order, and
// compile to vector code.
uint32_t fourthByteMask() {
    const uint8_t place[4] = {0, 0, 0, 0xFF};
    uint32_t mask;
    memcpy(&mask, place, 4);
    return mask;
}

} // namespace

void FBswapRedBlueBmp(const uint8_t* __restrict from, uint8_t* __restrict to, size_t count, uint32_t set) {
    for (size_t i = 0; i < count; ++i) {
        const uint32_t v = bytes::get_u32le(from + 4 * i);
        bytes::put_u32le(to + 4 * i, (v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16 | set);
    }
}

bool FBbmpRowHasAlpha(const BmpPixels& s, const uint8_t* stored) {
    uint32_t any = 0;
    for (size_t x = 0; x < s.width; ++x) {
        uint32_t word;
        memcpy(&word, stored + 4 * x, 4);
        any |= word;
    }
    return (any & fourthByteMask()) != 0;
}

BmpPrepared FBprepareBmpPixels(const BmpPixelFormat& format, size_t width, int64_t height, BmpPixels* s) {
    const Coding* coding = nullptr;
    for (const Coding& c : kCodings)
        if (c.compression == format.compression && c.bitCount == format.bitCount) coding = &c;
    if (!coding || width < 1 || height == 0) return BmpPrepared::Unconvertible;
    s->bits = nullptr;
    s->size = 0;
    s->width = width;
    s->topDown = height < 0;
    s->height = static_cast<size_t>(height < 0 ? -height : height);
    s->coding = coding->coding;
    s->stride = FBbmpStride(width, format.bitCount);
    s->rowBytes = FBbmpRowBytes(width, format.bitCount);
    s->alphaFromFile = false;
    loadPalette(format, s);
    s->red = win32::dib::makeChannel(format.masks[0], 0);
    s->green = win32::dib::makeChannel(format.masks[1], 0);
    s->blue = win32::dib::makeChannel(format.masks[2], 0);
    s->alpha =
        win32::dib::makeChannel(format.compression == win32::BI_ALPHABITFIELDS ? format.masks[3] : 0, 255);
    s->rleRows.clear();
    return BmpPrepared::Ready;
}

bool FBbmpIsRle(const BmpPixels& s) {
    return isRle(s.coding);
}

BmpPrepared FBindexBmpRle(BmpPixels* s, const uint8_t* bits, size_t size) {
    s->bits = bits;
    s->size = size;
    bool whole;
    try {
        whole = s->coding == BmpCoding::Rle4 ? indexRle<true>(s) : indexRle<false>(s);
    } catch (const std::bad_alloc&) {
        return BmpPrepared::OutOfMemory;
    }
    return whole ? BmpPrepared::Ready : BmpPrepared::Unconvertible;
}

size_t FBbmpLineOfRow(const BmpPixels& s, size_t r) {
    return s.topDown ? s.height - 1 - r : r;
}

void FBconvertBmpRow(const BmpPixels& s, size_t r, const uint8_t* stored, uint8_t* out) {
    switch (s.coding) {
    case BmpCoding::Index1:
        return indexedLine<1>(s, stored, out);
    case BmpCoding::Index4:
        return indexedLine<4>(s, stored, out);
    case BmpCoding::Index8:
        return indexedLine<8>(s, stored, out);
    case BmpCoding::Bgr24:
        return bgrLine(stored, out, s.width);
    case BmpCoding::Bgra32:
        return FBswapRedBlueBmp(stored, out, s.width, s.alphaFromFile ? 0 : 0xFF000000u);
    case BmpCoding::BitFields32:
        return bitFieldsLine(s, stored, out);
    case BmpCoding::Rle8:
        return rleLine<false>(s, r, out);
    case BmpCoding::Rle4:
        return rleLine<true>(s, r, out);
    }
}
