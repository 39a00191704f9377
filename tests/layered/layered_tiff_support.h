// Layered TIFF documents written in the tests with libtiff, and a small
// walker over their directories for byte patches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lt {

struct TiffLayer {
    uint32_t width = 1, height = 1, rowsPerStrip = 0; // 0: the layer's height
    float x = 0.0f, y = 0.0f;
    const char* name = nullptr;
    const char* text = nullptr; // layer text (tag 50784, or Model when inModel)
    bool inModel = false;
    std::vector<uint8_t> rgba; // R, G, B, A, bottom row first (stored as B, G, R, A)
    uint16_t samples = 4;
    bool aux = false; // an auxiliary image of width x height follows
    uint32_t auxWidth = 0, auxHeight = 0;
    uint16_t auxBits = 8, auxSamples = 4; // other layouts (grey, 1 bit) store auxRgba as it is
    std::vector<uint8_t> auxRgba;         // top row first
    int dummies = 0;                      // plain directories written before this layer
};

struct TiffDoc {
    uint32_t width = 16, height = 8, rowsPerStrip = 0; // 0: the canvas height
    const char* software = "Orvik MultiLayer TIFF V1.0";
    const char* text = "1,0";
    bool textInHost = false;
    bool withSubIFDs = true;
    float xResolution = 0.0f, yResolution = 0.0f; // 0: absent
    uint16_t resolutionUnit = 0;                  // 0: absent
    std::vector<TiffLayer> layers;
    bool withMetadata = false;
    uint16_t compression = 1; // of every directory's strips (1: none)
};

// Writes the document; false when libtiff refused something.
bool writeLayeredTiff(const std::string& path, const TiffDoc& doc);

// A layer of w x h with every pixel made of (x, y) and a seed.
TiffLayer patternLayer(uint32_t w, uint32_t h, unsigned seed);
uint8_t patternByte(uint32_t x, uint32_t y, int c, unsigned seed);

// File offsets of the directories the main directory's SubIFD tag lists.
std::vector<uint32_t> subIFDOffsets(const std::vector<uint8_t>& file);
// File offset of the 12-byte entry of `tag` in the directory at `ifd`, or 0.
uint32_t entryOffset(const std::vector<uint8_t>& file, uint32_t ifd, uint16_t tag);

} // namespace lt
