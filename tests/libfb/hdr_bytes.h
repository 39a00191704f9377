// Builders of Radiance RGBE files, byte by byte, for the HDR tests, seeds and
// benchmark.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace hdrbytes {

typedef std::vector<uint8_t> Bytes;

inline void append(Bytes& d, const std::string& s) {
    d.insert(d.end(), s.begin(), s.end());
}

// "#?RADIANCE", the FORMAT line, `extra` lines, the blank line and the size
// line.
inline Bytes header(int width, int height, const std::string& extra = "") {
    Bytes d;
    append(d, "#?RADIANCE\n" + extra + "FORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " +
                  std::to_string(width) + "\n");
    return d;
}

// A deterministic picture of RGBE pixels, top row first: ramps with runs of
// equal bytes and some noise, exponents around 128.
inline Bytes picture(int width, int height, unsigned seed = 1) {
    Bytes px(4 * static_cast<size_t>(width) * height);
    unsigned state = seed * 2654435761u + 7u;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state = state * 1103515245u + 12345u;
            uint8_t* p = &px[4 * (static_cast<size_t>(y) * width + x)];
            p[0] = static_cast<uint8_t>(128 + (x * 127) / width);
            p[1] = static_cast<uint8_t>((x / 9 + y / 3) % 2 ? 200 : (state >> 16) & 0xFF);
            p[2] = static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
            p[3] = static_cast<uint8_t>((x + y) % 13 == 0 ? 0 : 120 + (x / 16 + y) % 20);
        }
    }
    return px;
}

// One plane of a run-length scanline as Radiance codes it: runs of 4 or more
// equal bytes (at most 127 each), literals (at most 128) in between.
inline void appendPlane(Bytes& d, const uint8_t* px, int width, int channel) {
    auto at = [&](int x) { return px[4 * static_cast<size_t>(x) + channel]; };
    int x = 0;
    while (x < width) {
        int runStart = x, runLength = 0;
        while (runStart < width) {
            runLength = 1;
            while (runStart + runLength < width && runLength < 127 &&
                   at(runStart + runLength) == at(runStart))
                ++runLength;
            if (runLength >= 4) break;
            runStart += runLength;
        }
        if (runLength < 4) runStart = width;
        while (x < runStart) {
            const int n = runStart - x < 128 ? runStart - x : 128;
            d.push_back(static_cast<uint8_t>(n));
            for (int i = 0; i < n; ++i)
                d.push_back(at(x + i));
            x += n;
        }
        if (runStart < width) {
            d.push_back(static_cast<uint8_t>(128 + runLength));
            d.push_back(at(runStart));
            x = runStart + runLength;
        }
    }
}

// A run-length scanline: the marker, then the four planes.
inline void appendRleScanline(Bytes& d, const uint8_t* px, int width) {
    d.insert(d.end(), {2, 2, static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width & 0xFF)});
    for (int c = 0; c < 4; ++c)
        appendPlane(d, px, width, c);
}

// A whole file: run-length scanlines when `rle`, else flat pixels.
inline Bytes file(int width, int height, const Bytes& px, bool rle, const std::string& extra = "") {
    Bytes d = header(width, height, extra);
    if (!rle) {
        d.insert(d.end(), px.begin(), px.end());
        return d;
    }
    for (int y = 0; y < height; ++y)
        appendRleScanline(d, &px[4 * static_cast<size_t>(y) * width], width);
    return d;
}

// The float a mantissa byte stands for under exponent byte `e`.
inline float expected(uint8_t mantissa, uint8_t e) {
    return e == 0 ? 0.0f : static_cast<float>(mantissa) * static_cast<float>(std::ldexp(1.0, e - 136));
}

} // namespace hdrbytes
