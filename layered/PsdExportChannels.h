// Channel data of the layered PSD export: byte planes taken from RGBA
// images, straight colour from premultiplied, and the PackBits and raw
// channel writers.
#pragma once

#include <cstdint>
#include <cstdio>

namespace psdexport {

// Turns `count` premultiplied RGBA pixels into straight colour in place: a
// pixel with alpha 0 becomes all zero, alpha 255 stays, any other alpha A
// divides each colour c as c * (1 / (A * k)) in single precision (k the float
// nearest 1/255), capped at 255 and truncated.
void unpremultiply(uint8_t* pixels, size_t count);

// Fills `plane` (width x height bytes, top row first) with byte `byte` of
// each pixel of an RGBA image stored bottom row first.
void extractPlane(const uint8_t* pixels, uint32_t width, uint32_t height, int byte, uint8_t* plane);

// Writes the plane as PackBits rows at the file's position: the compression
// word 1 when `withWord`, then the table of row byte counts (here, or at
// `countsOffset` when `countsAtOffset`, where the caller reserved it), then
// the rows. Answers the bytes written here, or -1 when memory for the coder
// could not be had or a write or seek failed; the file position is then back
// where it was.
int64_t WriteRLEChannel(const uint8_t* plane, uint32_t width, uint32_t height, FILE* file, bool withWord,
                        bool countsAtOffset, int64_t countsOffset);
// Writes the compression word 0 and the plane as it is: width x height + 2
// bytes, or -1 when a write failed.
int64_t WriteRawChannel(const uint8_t* plane, uint32_t width, uint32_t height, FILE* file);
// PackBits when it can be written, raw otherwise.
int64_t WriteChannel(const uint8_t* plane, uint32_t width, uint32_t height, FILE* file);

} // namespace psdexport
