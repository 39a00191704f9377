// Pieces of the writer that build bytes in memory before they go out in one
// write: big-endian fields and the Pascal strings of names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bytes.h"

namespace kivo {
namespace libPSD {

struct ByteSink {
    std::vector<uint8_t> b;
    void u8(uint8_t v) { b.push_back(v); }
    void u16(uint16_t v) {
        uint8_t x[2];
        bytes::put_u16be(x, v);
        b.insert(b.end(), x, x + 2);
    }
    void u32(uint32_t v) {
        uint8_t x[4];
        bytes::put_u32be(x, v);
        b.insert(b.end(), x, x + 4);
    }
    void bytes(const uint8_t* p, size_t n) { b.insert(b.end(), p, p + n); }
};

// A name as written: at most 255 characters, then spaces until length byte
// and characters take a multiple of four bytes (255 characters take 256).
inline size_t pascalLength(const char* text) {
    if (!text || !*text) return 0;
    size_t n = strnlen(text, 255);
    while ((n + 1) % 4)
        ++n;
    return n;
}

// The bytes appendPascal writes: length byte, characters and zeros until a
// multiple of pad (a pad of 0 is taken as 1).
inline uint32_t pascalSize(const char* text, uint16_t pad) {
    const uint32_t step = pad ? pad : 1;
    const uint32_t n = static_cast<uint32_t>(1 + pascalLength(text));
    return (n + step - 1) / step * step;
}

inline void appendPascal(ByteSink& out, const char* text, uint16_t pad) {
    const size_t length = pascalLength(text);
    const size_t chars = length ? strnlen(text, 255) : 0;
    out.u8(static_cast<uint8_t>(length));
    out.bytes(reinterpret_cast<const uint8_t*>(text), chars);
    out.b.insert(out.b.end(), length - chars, ' ');
    out.b.insert(out.b.end(), pascalSize(text, pad) - 1 - length, 0);
}

} // namespace libPSD
} // namespace kivo
