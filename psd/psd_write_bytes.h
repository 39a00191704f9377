// What every writer of documents shares, the library's own (PSDFile) and the
// layered export that writes on its own stdio stream: pieces built in memory
// before they go out in one write (big-endian fields, the Pascal strings of
// names, the header, image resource blocks), and the channel coders, which
// write through a ByteSink so that either stream can take their bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bytes.h"
#include "psd_layout.h"
#include "psd_records.h"

namespace kivo {
namespace libPSD {

struct ByteBuffer {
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

inline void appendPascal(ByteBuffer& out, const char* text, uint16_t pad) {
    const size_t length = pascalLength(text);
    const size_t chars = length ? strnlen(text, 255) : 0;
    out.u8(static_cast<uint8_t>(length));
    out.bytes(reinterpret_cast<const uint8_t*>(text), chars);
    out.b.insert(out.b.end(), length - chars, ' ');
    out.b.insert(out.b.end(), pascalSize(text, pad) - 1 - length, 0);
}

// The 26 header bytes of `h`, its fields as they are.
inline void encodeHeader(const PSDHeader& h, uint8_t out[kHeaderSize]) {
    bytes::put_u32be(out + kHdrSignature, h.signature);
    bytes::put_u16be(out + kHdrVersion, h.version);
    memcpy(out + kHdrReserved, h.reserved, sizeof h.reserved);
    bytes::put_u16be(out + kHdrChannels, h.channels);
    bytes::put_u32be(out + kHdrHeight, h.height);
    bytes::put_u32be(out + kHdrWidth, h.width);
    bytes::put_u16be(out + kHdrDepth, h.depth);
    bytes::put_u16be(out + kHdrMode, h.mode);
}

// One image resource block: signature, id, name (pad 2), size, `size` bytes
// of data and the pad byte after odd-sized data.
inline void appendResource(ByteBuffer& out, uint32_t signature, uint16_t id, const char* name,
                           const uint8_t* data, uint32_t size) {
    out.u32(signature);
    out.u16(id);
    appendPascal(out, name, 2);
    out.u32(size);
    out.bytes(data, size);
    if (size % 2) out.u8(0);
}

// Where a channel coder's bytes go: a stream written front to back that can
// go back to patch what it wrote, or drop it. Its owner keeps the first
// failure; a coder only learns that a call failed.
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    // Writes n bytes at the position, which is the end of what was written.
    virtual bool append(const void* data, size_t n) = 0;
    virtual uint64_t position() = 0;
    // Writes n bytes over bytes written before, from `at` on, and goes back
    // to the end.
    virtual bool patch(uint64_t at, const void* data, size_t n) = 0;
    // Drops everything written from `at` on; the next byte goes there.
    virtual bool rewind(uint64_t at) = 0;

    bool appendU16(uint16_t v) {
        uint8_t b[2];
        bytes::put_u16be(b, v);
        return append(b, sizeof b);
    }
    bool appendU32(uint32_t v) {
        uint8_t b[4];
        bytes::put_u32be(b, v);
        return append(b, sizeof b);
    }
    bool patchU32(uint64_t at, uint32_t v) {
        uint8_t b[4];
        bytes::put_u32be(b, v);
        return patch(at, b, sizeof b);
    }
};

// The channel coders. Both answer the bytes they appended, or -1.
//
// appendPackBitsPlane: `rows` rows of `width` bytes as PackBits rows (each
// coded by PackBitsRow): the compression word 1 when `withWord`, the table of
// the rows' byte counts (appended here, or patched in at `tablePos` when
// `useGivenTable`, where the caller has written room for it), then the rows.
// -1 with nothing appended when memory for the coder cannot be had or the
// width is beyond what PackBitsRow takes (above INT32_MAX / 2 - 1); -1 with
// everything appended dropped again when a row takes more bytes than its
// count can say or the channel more than INT32_MAX bytes; -1 when a call of
// the sink failed.
int64_t appendPackBitsPlane(ByteSink& out, const uint8_t* plane, uint32_t width, uint32_t rows, bool withWord,
                            bool useGivenTable, uint64_t tablePos);
// appendRawPlane: the compression word 0 when `withWord`, then the `samples`
// bytes of the plane as they are.
int64_t appendRawPlane(ByteSink& out, const uint8_t* plane, size_t samples, bool withWord);

} // namespace libPSD
} // namespace kivo
