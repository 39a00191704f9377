// Colormap helpers of the SGI image library that are not exported.
#pragma once

#include <cstdint>

#include "cmap.h"

// |a0 - b0| * 100 + |a1 - b1| * 100 + |a2 - b2| * 100 in unsigned 32-bit
// arithmetic.
uint32_t cmapdist(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t b0, uint32_t b1, uint32_t b2);

// Reduces the colours of n 4-byte pixels to at most ncolors by splitting
// boxes of colour space (channels: byte 3, byte 2, byte 1), writes each
// pixel's box number plus offset into indices, and answers the boxes' mean
// colours as a new colormap. bycount splits the fullest box first instead of
// the widest. Ends the process when ncolors is outside 1..65536.
cmap* quant(const uint8_t* pixels, uint16_t* indices, int n, int offset, int ncolors, int bycount);
