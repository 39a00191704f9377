#include "win/DibDecode.h"

#include <algorithm>
#include <cstring>

namespace win32 {
namespace dib {

namespace {

// Runs `convert(stored row, target row, pixels)` over every line asked for.
// The caller has checked that the rows lie inside the source's bytes.
template <class Convert> bool eachLine(const Source& s, const Target& t, Convert convert) {
    const size_t pixels = std::min(s.width, t.width);
    for (size_t y = 0; y < s.lines; ++y) {
        uint8_t* out = t.line(y);
        if (!out) continue;
        const size_t r = s.topDown ? s.height - 1 - y : y;
        convert(s.bits + r * s.stride, out, pixels);
    }
    return true;
}

template <int Bits> uint8_t indexAt(const uint8_t* row, size_t x) {
    if (Bits == 8) return row[x];
    constexpr int perByte = 8 / Bits;
    const int shift = 8 - Bits * (1 + static_cast<int>(x % perByte));
    return static_cast<uint8_t>(row[x / perByte] >> shift & ((1 << Bits) - 1));
}

template <int Bits> bool decodeIndexed(const Source& s, const Target& t) {
    return eachLine(s, t, [&s](const uint8_t* in, uint8_t* out, size_t n) {
        for (size_t x = 0; x < n; ++x)
            memcpy(out + 4 * x, s.palette[indexAt<Bits>(in, x)], 4);
    });
}

// Where an RLE stream stands: column x of stored row r, and that row's
// pixels in the target (NULL when the row is outside what is converted).
struct RleCursor {
    const Source& s;
    const Target& t;
    size_t x = 0;
    size_t r = 0;
    uint8_t* row = nullptr;
    RleCursor(const Source& source, const Target& target) : s(source), t(target) { seek(); }
    void seek() {
        row = nullptr;
        if (r >= s.height) return;
        const size_t y = s.lineOf(r);
        if (y < s.lines) row = t.line(y);
    }
    void put(uint8_t index) {
        if (row && x < s.width && x < t.width) memcpy(row + 4 * x, s.palette[index], 4);
        ++x;
    }
    void move(size_t dx, size_t dy) {
        x += dx;
        if (dy) {
            r += dy;
            seek();
        }
    }
    bool done() const { return r >= s.height; }
    // The data ended without an end-of-bitmap code: fine only when every row
    // has been filled.
    bool endedWhole() const { return done() || (r + 1 == s.height && x >= s.width); }
};

template <bool Four> uint8_t runIndex(uint8_t value, size_t i) {
    if (!Four) return value;
    return i % 2 ? (value & 0x0F) : (value >> 4);
}

// The two RLE codings: pairs {count, value} repeat value (RLE4: its two
// nibbles in turn); {0, 0} ends a line, {0, 1} the bitmap, {0, 2, dx, dy}
// moves, {0, n, ...} gives n pixels literally, padded to an even byte count.
template <bool Four> bool decodeRle(const Source& s, const Target& t) {
    const uint8_t* p = s.bits;
    const uint8_t* const end = s.bits + s.size;
    RleCursor c(s, t);
    while (!c.done()) {
        if (end - p < 2) return c.endedWhole();
        const uint8_t count = p[0], code = p[1];
        p += 2;
        if (count) {
            for (size_t i = 0; i < count; ++i)
                c.put(runIndex<Four>(code, i));
            continue;
        }
        if (code == 0) {
            c.x = 0;
            c.move(0, 1);
        } else if (code == 1) {
            return true;
        } else if (code == 2) {
            if (end - p < 2) return false;
            c.move(p[0], p[1]);
            p += 2;
        } else {
            const size_t bytes = Four ? (code + 1u) / 2 : code;
            if (static_cast<size_t>(end - p) < bytes) return false;
            for (size_t i = 0; i < code; ++i)
                c.put(Four ? runIndex<true>(p[i / 2], i) : p[i]);
            p += std::min<size_t>((bytes + 1) & ~size_t(1), static_cast<size_t>(end - p));
        }
    }
    return true;
}

} // namespace

Channel makeChannel(uint32_t mask, uint8_t absent) {
    Channel c{mask, 0, 0, absent};
    if (!mask) return c;
    c.shift = static_cast<unsigned>(__builtin_ctz(mask));
    c.max = mask >> c.shift;
    return c;
}

bool decode1(const Source& s, const Target& t) {
    return decodeIndexed<1>(s, t);
}
bool decode4(const Source& s, const Target& t) {
    return decodeIndexed<4>(s, t);
}
bool decode8(const Source& s, const Target& t) {
    return decodeIndexed<8>(s, t);
}

bool decode24(const Source& s, const Target& t) {
    return eachLine(s, t, [](const uint8_t* in, uint8_t* out, size_t n) {
        for (size_t x = 0; x < n; ++x, in += 3, out += 4) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = 0;
        }
    });
}

bool decode32(const Source& s, const Target& t) {
    return eachLine(s, t, [](const uint8_t* in, uint8_t* out, size_t n) { memcpy(out, in, 4 * n); });
}

bool decodeBitFields32(const Source& s, const Target& t) {
    return eachLine(s, t, [&s](const uint8_t* in, uint8_t* out, size_t n) {
        for (size_t x = 0; x < n; ++x, in += 4, out += 4) {
            const uint32_t v = static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
                               static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
            out[0] = s.blue.value(v);
            out[1] = s.green.value(v);
            out[2] = s.red.value(v);
            out[3] = s.alpha.value(v);
        }
    });
}

bool decodeRle8(const Source& s, const Target& t) {
    return decodeRle<false>(s, t);
}
bool decodeRle4(const Source& s, const Target& t) {
    return decodeRle<true>(s, t);
}

} // namespace dib
} // namespace win32
