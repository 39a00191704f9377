// OpenEXR files written with the OpenEXR library for the OpenEXR tests, fuzz
// seeds and benchmark: any data window, half or float channels, any set of
// channel names, scan lines or tiles, complete or with lines left out.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfTiledOutputFile.h>

#include "imagetype/ymImage.h"

namespace exrtest {

struct ExrLayout {
    Imath::Box2i window{Imath::V2i(0, 0), Imath::V2i(7, 4)};
    Imf::Compression compression = Imf::ZIP_COMPRESSION;
    std::vector<std::string> channels{"R", "G", "B", "A"};
    Imf::PixelType type = Imf::HALF;
    int tileSize = 0;      // 0: scan lines
    int linesWritten = -1; // scan lines written, -1 all: the others are missing from the file
    bool writeData = true; // false: the header and an empty offset table only

    int width() const { return window.max.x - window.min.x + 1; }
    int height() const { return window.max.y - window.min.y + 1; }
};

// The value written for channel `c` of data-window pixel (x, y), counted from
// the window's corner: ramps and steps of both signs.
inline float sample(int x, int y, int c) {
    return 0.03125f * static_cast<float>(x) - 0.25f * static_cast<float>(y) + 0.5f * static_cast<float>(c) +
           0.1f * static_cast<float>((x * 7 + y * 3 + c) % 5);
}

// Writes the file; the channel named "A" (when written) holds sample(x, y, 3),
// "R", "G", "B" samples 0, 1, 2, and any other channel the sample of its
// position in the list.
inline void writeExr(const std::string& path, const ExrLayout& l) {
    const int w = l.width(), h = l.height();
    Imf::Header header(l.window, l.window);
    header.compression() = l.compression;
    if (l.tileSize > 0)
        header.setTileDescription(Imf::TileDescription(l.tileSize, l.tileSize, Imf::ONE_LEVEL));
    for (const std::string& name : l.channels)
        header.channels().insert(name.c_str(), Imf::Channel(l.type));

    const size_t size = l.type == Imf::HALF ? 2 : 4;
    const size_t count = l.writeData ? static_cast<size_t>(w) * static_cast<size_t>(h) : 1;
    std::vector<std::vector<char>> planes;
    Imf::FrameBuffer frame;
    for (size_t i = 0; i < l.channels.size(); ++i) {
        const std::string& name = l.channels[i];
        const int c = name == "R"   ? 0
                      : name == "G" ? 1
                      : name == "B" ? 2
                      : name == "A" ? 3
                                    : static_cast<int>(i);
        planes.emplace_back(count * size);
        char* plane = planes.back().data();
        if (l.writeData) {
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    char* at = plane + (static_cast<size_t>(y) * w + x) * size;
                    const float v = sample(x, y, c);
                    if (l.type == Imf::HALF) {
                        const ymImage::half hv(v);
                        memcpy(at, &hv, 2);
                    } else {
                        memcpy(at, &v, 4);
                    }
                }
            }
        }
        const ptrdiff_t origin =
            (static_cast<ptrdiff_t>(l.window.min.y) * w + l.window.min.x) * static_cast<ptrdiff_t>(size);
        frame.insert(name.c_str(), Imf::Slice(l.type, plane - origin, size, size * static_cast<size_t>(w)));
    }

    if (l.tileSize > 0) {
        Imf::TiledOutputFile file(path.c_str(), header);
        if (!l.writeData) return;
        file.setFrameBuffer(frame);
        file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
        return;
    }
    Imf::OutputFile file(path.c_str(), header);
    if (!l.writeData) return;
    file.setFrameBuffer(frame);
    file.writePixels(l.linesWritten < 0 ? h : l.linesWritten);
}

} // namespace exrtest
