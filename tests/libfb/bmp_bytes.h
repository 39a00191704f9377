// Builders for hand-made BMP files: the variants no tool here writes (RLE4,
// top-down rows, bit fields, 108-byte headers, core headers with 256
// colours) and the broken files of the crafted-file tables.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fb.h"

namespace bmpbytes {

inline void put16(std::vector<uint8_t>& d, uint32_t v) {
    d.push_back(static_cast<uint8_t>(v));
    d.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(std::vector<uint8_t>& d, uint32_t v) {
    put16(d, v & 0xFFFF);
    put16(d, v >> 16);
}
inline uint32_t get32(const std::vector<uint8_t>& d, size_t at) {
    return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}
inline uint16_t get16(const std::vector<uint8_t>& d, size_t at) {
    return static_cast<uint16_t>(d[at] | d[at + 1] << 8);
}

typedef std::array<uint8_t, 3> Rgb;

// One DIB as stored: header fields, colour table, masks and pixel bytes.
struct Dib {
    uint32_t headerSize = 40; // 12, 40, 108 or anything else for refusals
    int32_t width = 1;
    int32_t height = 1;
    uint16_t bits = 24;
    uint32_t compression = 0;
    uint32_t clrUsed = 0;
    std::vector<Rgb> palette;    // stored as 3 (core) or 4 bytes an entry
    std::vector<uint32_t> masks; // 40-byte header: after it; 108: inside (R, G, B, A)
    std::vector<uint8_t> pixels; // the stored pixel data
    int64_t offsetOverride = -1; // a pixel-data offset other than the true one
};

inline std::vector<uint8_t> build(const Dib& dib) {
    std::vector<uint8_t> info;
    put32(info, dib.headerSize);
    if (dib.headerSize == 12) {
        put16(info, static_cast<uint32_t>(dib.width));
        put16(info, static_cast<uint32_t>(dib.height));
        put16(info, 1);
        put16(info, dib.bits);
    } else {
        put32(info, static_cast<uint32_t>(dib.width));
        put32(info, static_cast<uint32_t>(dib.height));
        put16(info, 1);
        put16(info, dib.bits);
        put32(info, dib.compression);
        put32(info, static_cast<uint32_t>(dib.pixels.size()));
        put32(info, 2835);
        put32(info, 2835);
        put32(info, dib.clrUsed);
        put32(info, 0);
        if (dib.headerSize == 108)
            for (size_t i = 0; i < 4; ++i)
                put32(info, i < dib.masks.size() ? dib.masks[i] : 0);
        if (dib.headerSize == 40)
            for (uint32_t m : dib.masks)
                put32(info, m);
        while (info.size() < dib.headerSize + (dib.headerSize == 40 ? 4 * dib.masks.size() : 0))
            info.push_back(0);
    }
    for (const Rgb& c : dib.palette) {
        info.insert(info.end(), {c[2], c[1], c[0]});
        if (dib.headerSize != 12) info.push_back(0);
    }
    std::vector<uint8_t> file = {'B', 'M'};
    const size_t offset = 14 + info.size();
    put32(file, static_cast<uint32_t>(offset + dib.pixels.size()));
    put32(file, 0);
    put32(file, static_cast<uint32_t>(dib.offsetOverride >= 0 ? dib.offsetOverride : offset));
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), dib.pixels.begin(), dib.pixels.end());
    return file;
}

// Stored rows of 24-bit pixels (blue, green, red), each padded to 4 bytes;
// `rows` are listed in stored order.
inline std::vector<uint8_t> rows24(const std::vector<std::vector<Rgb>>& rows) {
    std::vector<uint8_t> d;
    for (const auto& row : rows) {
        for (const Rgb& c : row)
            d.insert(d.end(), {c[2], c[1], c[0]});
        while (d.size() % 4)
            d.push_back(0);
    }
    return d;
}

// A small 24-bit file: 3 x 2, stored bottom-up.
inline std::vector<uint8_t> small24() {
    Dib d;
    d.width = 3;
    d.height = 2;
    d.pixels =
        rows24({{{{1, 2, 3}}, {{4, 5, 6}}, {{7, 8, 9}}}, {{{10, 11, 12}}, {{13, 14, 15}}, {{16, 17, 18}}}});
    return build(d);
}

inline FB* openRead(const std::string& path, int mode = FBmode::ReadFrame) {
    return FBopen(path.c_str(), mode, -1, 0, 0, 0, 0.0f, 0, 90.0f);
}

} // namespace bmpbytes
