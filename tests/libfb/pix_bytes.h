// Builders for hand-made pix files used across the core tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "fb.h"

namespace pixbytes {

inline void put16(std::vector<uint8_t>& d, int v) {
    d.push_back(static_cast<uint8_t>(v >> 8));
    d.push_back(static_cast<uint8_t>(v));
}

// The 10-byte header: width, height, x offset, y offset, bits.
inline std::vector<uint8_t> header(int width, int height, int bits, int xoff = 0, int yoff = -1) {
    std::vector<uint8_t> d;
    put16(d, width);
    put16(d, height);
    put16(d, xoff);
    put16(d, yoff < 0 ? height - 1 : yoff);
    put16(d, bits);
    return d;
}

// An RGB packet {count, blue, green, red}.
inline void rgb(std::vector<uint8_t>& d, int count, int r, int g, int b) {
    d.insert(d.end(), {static_cast<uint8_t>(count), static_cast<uint8_t>(b), static_cast<uint8_t>(g),
                       static_cast<uint8_t>(r)});
}

// A one-channel packet {count, value}.
inline void matte(std::vector<uint8_t>& d, int count, int value) {
    d.insert(d.end(), {static_cast<uint8_t>(count), static_cast<uint8_t>(value)});
}

// A small RGB file: width 4, height 3, each row one colour run.
inline std::vector<uint8_t> smallRgbFile() {
    std::vector<uint8_t> d = header(4, 3, 24);
    rgb(d, 4, 200, 0, 0); // top row
    rgb(d, 2, 0, 200, 0);
    rgb(d, 2, 0, 0, 200);
    rgb(d, 4, 9, 8, 7); // bottom row
    return d;
}

// Opens for reading with the usual arguments.
inline FB* openRead(const std::string& path, int mode = FBmode::ReadFrame) {
    return FBopen(path.c_str(), mode, -1, 0, 0, 0, 0.0f, 0, 90.0f);
}

inline FB* openWrite(const std::string& path, int format, int width, int height, int channels,
                     int mode = FBmode::WriteFrame) {
    return FBopen(path.c_str(), mode, format, width, height, channels, 72.0f, 2, 90.0f);
}

// A noisy RGB file, whose every conversion is far larger than a few
// kilobytes; false (with the library's message) when it was not written.
inline bool writeNoisyFile(const std::string& path, int width, int height) {
    FB* fb = openWrite(path, FBformat::PIX, width, height, 3);
    if (!fb) return false;
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 4);
    unsigned state = 7;
    for (uint8_t& b : frame)
        b = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 16);
    const bool written = FBwrite(fb, frame.data()) == width * height;
    return FBclose(fb) == 1 && written;
}

} // namespace pixbytes
