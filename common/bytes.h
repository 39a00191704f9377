// Field decoders over byte arrays and overflow-checked size arithmetic, shared
// by every reader so that no result depends on the host's byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace bytes {

inline uint16_t get_u16be(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint16_t get_u16le(const uint8_t* p) {
    return static_cast<uint16_t>(p[1] << 8 | p[0]);
}
inline uint32_t get_u32be(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
inline uint32_t get_u32le(const uint8_t* p) {
    return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[1]) << 8 | p[0];
}
inline uint64_t get_u64be(const uint8_t* p) {
    return static_cast<uint64_t>(get_u32be(p)) << 32 | get_u32be(p + 4);
}
inline int16_t get_i16be(const uint8_t* p) {
    return static_cast<int16_t>(get_u16be(p));
}
inline int16_t get_i16le(const uint8_t* p) {
    return static_cast<int16_t>(get_u16le(p));
}
inline int32_t get_i32be(const uint8_t* p) {
    return static_cast<int32_t>(get_u32be(p));
}
inline int32_t get_i32le(const uint8_t* p) {
    return static_cast<int32_t>(get_u32le(p));
}

inline void put_u16be(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void put_u16le(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_u32be(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
inline void put_u32le(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// a * b, or false when the product does not fit in size_t.
inline bool mul_size(size_t a, size_t b, size_t* out) {
    if (a != 0 && b > std::numeric_limits<size_t>::max() / a) return false;
    *out = a * b;
    return true;
}
inline bool mul_size(size_t a, size_t b, size_t c, size_t* out) {
    size_t ab;
    return mul_size(a, b, &ab) && mul_size(ab, c, out);
}
inline bool add_size(size_t a, size_t b, size_t* out) {
    if (b > std::numeric_limits<size_t>::max() - a) return false;
    *out = a + b;
    return true;
}

// True when [off, off + len) lies inside a buffer of `size` bytes.
inline bool in_bounds(size_t off, size_t len, size_t size) {
    return off <= size && len <= size - off;
}

} // namespace bytes
