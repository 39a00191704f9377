// Hand-made Photoshop documents for the import tests: every field written
// as the format lays it out, channels raw, PackBits, zip or zip with
// prediction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lt {

struct BuildChannel {
    int16_t id = 0;
    uint16_t compression = 0;   // 0 raw, 1 PackBits, 2 zip, 3 zip with prediction
    std::vector<uint8_t> plane; // width x height, top row first
};

struct BuildLayer {
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    std::vector<BuildChannel> channels;
    std::string key = "norm";
    uint8_t opacity = 255;
    uint8_t flags = 0;
    std::string name;
};

struct BuildDoc {
    uint32_t width = 4, height = 4;
    uint16_t depth = 8, mode = 3, channels = 3;
    double hres = 0.0, vres = 0.0; // 0: no resolution resource
    std::vector<BuildLayer> layers;
};

std::vector<uint8_t> buildPsd(const BuildDoc& doc);

// A layer of w x h at (left, top) with the given channel ids, every sample a
// function of its position, channel and the seed.
BuildLayer patternPsdLayer(int32_t left, int32_t top, uint32_t w, uint32_t h, const std::vector<int16_t>& ids,
                           uint16_t compression, unsigned seed);
uint8_t psdPattern(uint32_t x, uint32_t y, int16_t id, unsigned seed);

// The premultiplied colour the import gives a straight colour c with alpha a.
uint8_t premultiplied(uint8_t c, uint8_t a);

} // namespace lt
