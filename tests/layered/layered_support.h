// Helpers of the layered-exchange tests: PackBits decoding, a small PSD
// reader that follows the format's layout field by field (independent of the
// library's reader), documents for the import, and layer images made from
// straight colour.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagecore/ilImage.h"
#include "paint/PaintManager.h"
#include "tests/common/psd_builder.h"

namespace lt {

// Decodes PackBits data; false when a run reaches past the input.
bool unpackBits(const uint8_t* in, size_t size, std::vector<uint8_t>* out);

struct PsdChannel {
    int16_t id = 0;
    uint32_t length = 0;
    uint16_t compression = 0;
    std::vector<uint8_t> plane; // decoded, top row first
};

struct PsdLayer {
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    std::vector<PsdChannel> channels;
    std::string blendKey;
    uint8_t opacity = 0, clipping = 0, flags = 0;
    uint32_t extraLength = 0;
    std::string name;
    uint8_t nameLength = 0;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> blocks; // key, data
    size_t recordOffset = 0, recordSize = 0;
};

struct PsdDoc {
    uint16_t channels = 0, depth = 0, mode = 0;
    uint32_t width = 0, height = 0;
    uint32_t resourcesLength = 0;
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> resources;
    uint32_t sectionLength = 0, layerInfoLength = 0, globalMaskLength = 0;
    int16_t layerCount = 0;
    std::vector<PsdLayer> layers;
    uint16_t mergedCompression = 0;
    std::vector<uint8_t> merged[3]; // R, G, B planes, top row first
    size_t sectionOffset = 0, mergedOffset = 0;
};

// Parses a whole 8-bit document; the failure text says where it broke.
bool parsePsd(const std::vector<uint8_t>& file, PsdDoc* doc, std::string* why);

// An RGBA memory image (bottom row first) from straight pixels given top row
// first, premultiplied as the paint layers hold them: c * a / 255 rounded.
ym::TempReference<ilSPMemoryImg> premultipliedImage(int width, int height,
                                                    const std::vector<uint8_t>& straightTopDown);
uint8_t premultiply(uint8_t c, uint8_t a);

// Deterministic straight RGBA pixels, top row first; alpha is 0 or at least
// 128 so that straight colour survives premultiplication within 1.
std::vector<uint8_t> straightPixels(int width, int height, unsigned seed);

// Documents for the import: the shared builder's bytes, with a blank raw
// merged image of the document's size, which the import never reads.
std::vector<uint8_t> buildPsd(psdtest::DocSpec doc);
// A layer of w x h at (left, top) with the given channel ids, every sample a
// function of its position, channel and the seed.
psdtest::LayerSpec patternPsdLayer(int32_t left, int32_t top, uint32_t w, uint32_t h,
                                   const std::vector<int16_t>& ids, uint16_t compression, unsigned seed);
uint8_t psdPattern(uint32_t x, uint32_t y, int16_t id, unsigned seed);
// The premultiplied colour the import gives a straight colour c with alpha a.
uint8_t premultiplied(uint8_t c, uint8_t a);

// Handles of a stack's layers, bottom first.
std::vector<PntHandle> layersOf(int stack);
// The pixel a layer shows at canvas (x, y), y counted from the bottom
// (premultiplied; the canvas's fill where nothing was drawn).
std::vector<uint8_t> canvasPixel(const PntHandle& h, int x, int y);

} // namespace lt
