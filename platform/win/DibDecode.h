// The pixel decoders behind SetDIBits (internal to the Windows stand-ins).
#pragma once

#include <cstddef>
#include <cstdint>

namespace win32 {
namespace dib {

// The 32-bit bitmap being filled, addressed by scan line counted from the
// bottom (as DIB lines are).
struct Target {
    uint8_t* pixels;
    size_t width;
    size_t height;
    bool topDown;
    uint8_t* line(size_t y) const {
        if (y >= height) return nullptr;
        return pixels + (topDown ? height - 1 - y : y) * width * 4;
    }
};

// One colour channel of a bit-field pixel: (pixel & mask) >> shift, scaled
// from 0..max to 0..255; a zero mask gives `absent`.
struct Channel {
    uint32_t mask;
    unsigned shift;
    uint32_t max;
    uint8_t absent;
    uint8_t value(uint32_t pixel) const {
        if (!mask) return absent;
        const uint32_t v = (pixel & mask) >> shift;
        if (max == 255) return static_cast<uint8_t>(v);
        return static_cast<uint8_t>((static_cast<uint64_t>(v) * 255 + max / 2) / max);
    }
};
Channel makeChannel(uint32_t mask, uint8_t absent);

// The bitmap being read: its bits (at most `size` bytes of them), its shape,
// the scan lines to convert (counted from the bottom), its colour table as
// ready-made section pixels, and its bit-field channels.
struct Source {
    const uint8_t* bits;
    size_t size;
    size_t width;
    size_t height;
    bool topDown;
    size_t lines;
    size_t stride; // bytes per stored row of an uncompressed source
    uint8_t palette[256][4];
    Channel red, green, blue, alpha;
    // The source's stored row r as a scan line counted from the bottom.
    size_t lineOf(size_t r) const { return topDown ? height - 1 - r : r; }
};

// A decoder fills the target from the source; false when the source data
// falls short (only the RLE decoders can find that out while decoding).
typedef bool (*Decoder)(const Source& source, const Target& target);

bool decode1(const Source& s, const Target& t);
bool decode4(const Source& s, const Target& t);
bool decode8(const Source& s, const Target& t);
bool decode24(const Source& s, const Target& t);
bool decode32(const Source& s, const Target& t);
bool decodeBitFields32(const Source& s, const Target& t);
bool decodeRle8(const Source& s, const Target& t);
bool decodeRle4(const Source& s, const Target& t);

} // namespace dib
} // namespace win32
