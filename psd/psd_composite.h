// Blending one layer into the canvas planes of a document by blend mode, with
// straight (not premultiplied) colour in both.
#pragma once

#include <cstdint>

#include "psd_records.h"

namespace kivo {
namespace libPSD {

// Blends the layer planes (width x height of `rect`) into the canvas planes
// (canvasWidth x canvasHeight) with `opacity` (0 to 1; values outside are
// taken as the nearest end) and a PSDBlendMode. Only canvas pixels the layer
// covers change. When *dstA is null the call makes a canvas alpha plane, all
// 255 before the layer, that the caller releases with free(). Each visited
// sample of srcA becomes its opacity-scaled value. Always true.
bool compositeLayer(const uint8_t* srcR, const uint8_t* srcG, const uint8_t* srcB, uint8_t* srcA,
                    float opacity, const PSDRect* rect, uint32_t mode, uint32_t canvasWidth,
                    uint32_t canvasHeight, uint8_t** dstR, uint8_t** dstG, uint8_t** dstB, uint8_t** dstA);

// r, g, b in 0..255; h, s, l in 0..1.
void rgbToHsl(uint32_t r, uint32_t g, uint32_t b, double* h, double* s, double* l);
void hslToRgb(double h, double s, double l, uint8_t* r, uint8_t* g, uint8_t* b);

} // namespace libPSD
} // namespace kivo
