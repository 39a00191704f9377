// Channel data decoding (zip, zip with prediction, PackBits) and packing of
// 8- and 16-bit planes into RGBA pixels (four bytes R, G, B, A in memory).
#pragma once

#include <cstddef>
#include <cstdint>

#include "psd_file.h"

namespace kivo {
namespace libPSD {

uint16_t swapBytes16(uint16_t v);
uint32_t swapBytes32(uint32_t v);
// Exchanges the two bytes of each of the byteCount / 2 words of data.
void swapWords16(void* data, uint32_t byteCount);

// Inflates one zlib stream of srcLen bytes into dst. False when zlib fails or
// the stream ends before dstLen bytes came out (the rest of dst is then
// zero); a document given gets PSD_ERROR_BAD_CHANNEL_DATA. For 16-bit data
// the big-endian samples become host order.
bool inflateChannel(PSDFile* file, const uint8_t* src, uint32_t srcLen, void* dst, uint32_t dstLen,
                    bool sixteenBit);
// inflateChannel, then every sample but the first of each row of rowLength
// samples becomes the sum of itself and the sample before it (modulo 256, or
// 65536 for 16-bit samples).
bool inflatePredictedChannel(PSDFile* file, const uint8_t* src, uint32_t srcLen, void* dst, uint32_t dstLen,
                             uint32_t rowLength, uint32_t rows, bool sixteenBit);

// Decodes `rows` PackBits rows, whose byte counts are the big-endian u16
// entries at `counts`, from `packed` into `out` as one contiguous run of
// `expected` bytes, of which only the first `room` are stored. False when a
// count runs past the data, a run crosses the end of its row, or the rows
// produce more or fewer than `expected` bytes.
bool unpackBitsRows(const uint8_t* counts, uint32_t rows, const uint8_t* packed, size_t packedLen,
                    uint8_t* out, size_t room, size_t expected);

// Compressed data of a plane, and where the plane goes.
struct PlaneData {
    const uint8_t* src;
    size_t srcLen;
    uint8_t* dst;
    size_t room;           // bytes of dst that may be written
    size_t expected;       // bytes of the whole plane
    uint32_t rowLength;    // samples of a row (zip with prediction)
    uint32_t rows;         // rows to decode
    uint32_t tableEntries; // PackBits: entries of the row count table in front of the rows
    bool sixteen;          // 16-bit samples
};
// Decodes by PSDCompression; on failure the document gets the error, with
// `what` naming the plane in its text.
bool decodePlaneData(PSDFile* file, uint16_t compression, const PlaneData& data, const char* what);

// Packs n pixels from the red, green, blue and (optional) alpha planes. With
// premultiply the colour is scaled by alpha; opaque pixels keep their colour.
// Without alpha every pixel is opaque and premultiply is ignored; with
// premultiply and a missing colour plane nothing is written.
void composeRGBA8(int n, const uint8_t* r, const uint8_t* g, const uint8_t* b, const uint8_t* a,
                  uint32_t* out, bool premultiply);
// The same for host-order 16-bit planes, keeping the high bytes.
void composeRGBA16to8(int n, const uint16_t* r, const uint16_t* g, const uint16_t* b, const uint16_t* a,
                      uint32_t* out, bool premultiply);

} // namespace libPSD
} // namespace kivo
