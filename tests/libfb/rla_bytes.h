// Builders for hand-made RLA files: the 740-byte big-endian header, the
// offset table and the channel records, coded here independently of the
// library's encoder.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace rlabytes {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& d, size_t at, int v) {
    d[at] = static_cast<uint8_t>(v >> 8);
    d[at + 1] = static_cast<uint8_t>(v);
}

inline void put32(Bytes& d, size_t at, int64_t v) {
    for (int i = 0; i < 4; ++i)
        d[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

inline int get16(const Bytes& d, size_t at) {
    return static_cast<int16_t>(d[at] << 8 | d[at + 1]);
}

inline int64_t get32(const Bytes& d, size_t at) {
    return static_cast<int32_t>(static_cast<uint32_t>(d[at]) << 24 | d[at + 1] << 16 | d[at + 2] << 8 |
                                d[at + 3]);
}

inline std::string text(const Bytes& d, size_t at, size_t size) {
    return std::string(reinterpret_cast<const char*>(&d[at]),
                       strnlen(reinterpret_cast<const char*>(&d[at]), size));
}

// A plane coded as literal packets of up to 128 bytes.
inline Bytes literal(const Bytes& plane) {
    Bytes out;
    for (size_t i = 0; i < plane.size(); i += 128) {
        size_t n = plane.size() - i < 128 ? plane.size() - i : 128;
        out.push_back(static_cast<uint8_t>(256 - n));
        out.insert(out.end(), plane.begin() + static_cast<long>(i), plane.begin() + static_cast<long>(i + n));
    }
    return out;
}

// A plane of one value, coded as runs of up to 128.
inline Bytes runs(size_t width, uint8_t value) {
    Bytes out;
    for (size_t i = 0; i < width; i += 128) {
        size_t n = width - i < 128 ? width - i : 128;
        out.push_back(static_cast<uint8_t>(n - 1));
        out.push_back(value);
    }
    return out;
}

struct File {
    int left = 0, right = 0, bottom = 0, top = 0; // the window
    int activeLeft = 0, activeRight = 0, activeBottom = 0, activeTop = 0;
    int storage = 0, channels = 3, matte = 1, aux = 0, bits = 8, matteBits = 8;
    std::string channelName = "rgb";
    // Coded records of each scanline, top scanline first, each without its
    // length; every scanline's offset goes into the table.
    std::vector<std::vector<Bytes>> scanlines;

    // Window and active window of a width x height picture at (x, y).
    File(int width, int height, int x = 0, int y = 0) {
        left = activeLeft = x;
        right = activeRight = x + width - 1;
        bottom = activeBottom = y;
        top = activeTop = y + height - 1;
    }

    int rows() const { return activeTop - activeBottom + 1; }

    // Appends a scanline whose planes are coded as literals.
    File& planes(const std::vector<Bytes>& planes) {
        std::vector<Bytes> records;
        for (const Bytes& p : planes)
            records.push_back(literal(p));
        scanlines.push_back(records);
        return *this;
    }

    Bytes header() const {
        Bytes d(740, 0);
        const int shorts[] = {left,      right, bottom,  top,      activeLeft, activeRight, activeBottom,
                              activeTop, 1,     storage, channels, matte,      aux,         -2};
        for (size_t i = 0; i < sizeof shorts / sizeof shorts[0]; ++i)
            put16(d, 2 * i, shorts[i]);
        memcpy(&d[580], channelName.data(), channelName.size() < 31 ? channelName.size() : 31);
        put16(d, 658, bits);
        put16(d, 662, matteBits);
        return d;
    }

    // Header, table and records; scanlines without records get entry 0.
    Bytes bytes() const {
        Bytes d = header();
        const size_t n = rows() > 0 ? static_cast<size_t>(rows()) : 0;
        const size_t table = d.size();
        d.resize(d.size() + 4 * n, 0);
        for (size_t s = 0; s < scanlines.size() && s < n; ++s) {
            put32(d, table + 4 * (n - 1 - s), static_cast<int64_t>(d.size())); // entry 0 is the bottom
            for (const Bytes& r : scanlines[s]) {
                d.push_back(static_cast<uint8_t>(r.size() >> 8));
                d.push_back(static_cast<uint8_t>(r.size()));
                d.insert(d.end(), r.begin(), r.end());
            }
        }
        return d;
    }
};

} // namespace rlabytes
