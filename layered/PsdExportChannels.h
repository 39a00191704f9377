// Channel data of the layered PSD export: byte planes taken from RGBA
// images, straight colour from premultiplied, the export's stdio stream as a
// sink for the PSD library's channel coders, and the PackBits and raw channel
// writers built on them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "psd/psd_write_bytes.h"

namespace psdexport {

// The stream of the document being exported, for the coders and the section
// writers alike. The first failure (a write or seek that fails, a position
// past what the format's 32-bit fields hold) is kept in `failed`; once it is
// set nothing more is written or sought.
class FileSink final : public kivo::libPSD::ByteSink {
  public:
    FileSink(FILE* file, bool& failed) : m_file(file), m_failed(failed) {}
    bool append(const void* data, size_t n) override;
    // ftello's position, 0 when it has none.
    uint64_t position() override;
    bool patch(uint64_t at, const void* data, size_t n) override;
    bool rewind(uint64_t at) override;

  private:
    bool seek(uint64_t at);

    FILE* m_file;
    bool& m_failed;
};

// Turns `count` premultiplied RGBA pixels into straight colour in place: a
// pixel with alpha 0 becomes all zero, alpha 255 stays, any other alpha A
// divides each colour c as c * (1 / (A * k)) in single precision (k the float
// nearest 1/255), capped at 255 and truncated.
void unpremultiply(uint8_t* pixels, size_t count);

// Fills `plane` (width x height bytes, top row first) with byte `byte` of
// each pixel of an RGBA image stored bottom row first.
void extractPlane(const uint8_t* pixels, uint32_t width, uint32_t height, int byte, uint8_t* plane);

// Writes the plane as PackBits rows at the file's position, with the PSD
// library's coder (appendPackBitsPlane): the compression word 1 when
// `withWord`, then the table of row byte counts (here, or at `countsOffset`
// when `countsAtOffset`, where the caller reserved it), then the rows.
// Answers the bytes written here, or -1 when memory for the coder could not
// be had, a row did not fit its count, or a write or seek failed; the file
// position is then back where it was.
int64_t WriteRLEChannel(const uint8_t* plane, uint32_t width, uint32_t height, FILE* file, bool withWord,
                        bool countsAtOffset, int64_t countsOffset);
// Writes the compression word 0 and the plane as it is: width x height + 2
// bytes, or -1 when a write failed.
int64_t WriteRawChannel(const uint8_t* plane, uint32_t width, uint32_t height, FILE* file);
// PackBits when it can be written, raw otherwise.
int64_t WriteChannel(const uint8_t* plane, uint32_t width, uint32_t height, FILE* file);

} // namespace psdexport
