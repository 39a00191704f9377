// The BMP reader's pixel conversion: the stored pixels of a DIB, in every
// depth and compression the reader takes, turned straight into RGBA rows of
// the caller, one stored row at a time, with no picture-sized buffer between.
//
// Uncompressed rows are converted from their stored bytes, wherever the
// reader has them. An RLE stream is walked once when the conversion is
// prepared: that walk finds out whether the stream holds the picture, and
// notes where each row's codes begin, so that any row can later be decoded
// alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "win/DibDecode.h"

enum class BmpCoding : uint8_t { Index1, Index4, Index8, Bgr24, Bgra32, BitFields32, Rle8, Rle4 };

// Where the codes of one stored row begin in an RLE stream, and the column
// they start at; `begins` is false for a row no code reaches.
struct BmpRleRow {
    size_t offset;
    size_t x;
    bool begins;
};

struct BmpPixels {
    const uint8_t* bits; // an RLE stream
    size_t size;         // bytes of it the conversion may read
    size_t width;
    size_t height;
    bool topDown; // stored rows run from the top of the picture down
    BmpCoding coding;
    size_t stride;                               // bytes a stored row of uncompressed data, padding included
    size_t rowBytes;                             // the same without the padding
    uint8_t palette[256][4];                     // colour-table entries as RGBA pixels
    win32::dib::Channel red, green, blue, alpha; // bit-field channels
    // Whether byte A of a plain 32-bit pixel comes from its fourth byte
    // (else it is 255). False after the preparation: the reader decides it
    // for the whole file from every stored row (FBbmpRowHasAlpha).
    bool alphaFromFile;
    std::vector<BmpRleRow> rleRows; // RLE codings: one entry per stored row
};

// What the info header and colour table say about the pixels, as the reader
// checked them at its open.
struct BmpPixelFormat {
    uint16_t bitCount;
    uint32_t compression; // BI_ALPHABITFIELDS when an alpha mask is given
    uint32_t clrUsed;     // the header's biClrUsed (the colour count when 0)
    // The colour table as 4-byte entries (blue, green, red, reserved), at
    // least 256 of them: those the file does not give are 0, black.
    const uint8_t* table;
    const uint32_t* masks; // red, green, blue, alpha
};

enum class BmpPrepared { Ready, Unconvertible, OutOfMemory };

// The bytes of a stored row of uncompressed pixels of `bitCount` bits:
// padded to a 4-byte boundary (every row but possibly the file's last), and
// without the padding. The open's check that the file holds every row and
// the conversion that reads them use these same two.
inline size_t FBbmpStride(size_t width, unsigned bitCount) {
    return (width * bitCount + 31) / 32 * 4;
}
inline size_t FBbmpRowBytes(size_t width, unsigned bitCount) {
    return (width * bitCount + 7) / 8;
}

// Describes the pixels of a width x height picture (height negative: stored
// top-down) for the row conversion. Unconvertible: a depth or compression
// the conversion does not know.
BmpPrepared FBprepareBmpPixels(const BmpPixelFormat& format, size_t width, int64_t height, BmpPixels* pixels);

bool FBbmpIsRle(const BmpPixels& pixels);

// Walks the RLE stream of `size` bytes at `bits` (kept until the conversion
// ends) and notes where each row begins. Unconvertible: the stream ends
// before the last row without its end code.
BmpPrepared FBindexBmpRle(BmpPixels* pixels, const uint8_t* bits, size_t size);

// The scan line, counted from the bottom, of stored row r (and the reverse).
size_t FBbmpLineOfRow(const BmpPixels& pixels, size_t r);

// Stored row r as RGBA pixels: from `stored`, its rowBytes stored bytes, for
// uncompressed data (unused for RLE data). Pixels an RLE stream never reaches
// are black and opaque.
void FBconvertBmpRow(const BmpPixels& pixels, size_t r, const uint8_t* stored, uint8_t* rgba);

// Whether a plain 32-bit row (its rowBytes stored bytes) gives any pixel a
// fourth byte other than 0. Writers that store no alpha leave that reserved
// byte 0, and ImageMagick reads a file whose fourth bytes are all 0 as
// opaque: the file's alpha counts only when some row has a non-zero one.
bool FBbmpRowHasAlpha(const BmpPixels& pixels, const uint8_t* stored);

// Four-byte pixels with bytes 0 and 2 exchanged (blue, green, red, fourth
// byte and red, green, blue, alpha), the bits of `set` set; the loop
// compiles to vector code.
void FBswapRedBlueBmp(const uint8_t* from, uint8_t* to, size_t count, uint32_t set);
