// The SGI image library's own declarations, shared by its files; none of
// them is exported. Its files call each other one way only, each into the
// ones below it:
//
//   sgi_open.cpp      iopen, fiopen, sgi_close: the header, the row tables'
//                     set-up, the setters
//   sgi_rows.cpp      positioning and transfers, the row tables, putrow and
//                     getrow, the one-row buffer
//   sgi_rle.cpp       run-length coding of one row
//   sgi_services.cpp  the error text, byte order, row buffer sizes
//
// (cmap.cpp uses only the exported calls.) The declarations are grouped by
// the file that defines them, lowest first. The image file library's SGI
// driver includes sgi_driver.h alone, which this header includes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sgi_driver.h"
#include "sgi_image.h"

// Bytes of the header a write stores (the 108 header bytes and 68 zeros) and
// where image data begins.
constexpr int SGI_HEADER_BYTES = 176;
constexpr uint32_t SGI_DATA_START = 512;

// sgi_services.cpp (and img_seterror, img_lasterror in sgi_driver.h).

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool SGI_HOST_BIG_ENDIAN = true;
#else
constexpr bool SGI_HOST_BIG_ENDIAN = false;
#endif

// img_seterror with printf formatting; the text is never cut.
void img_seterrorf(const char* format, ...) __attribute__((format(printf, 1, 2)));
uint32_t swaplong(uint32_t value);
// True when the file holds its numbers big-endian.
bool img_file_big_endian(const sgi_image* image);
// Size of tempBuffer: room for one verbatim row and for the longest coding of
// a row in 2-byte units (2 * xsize + 1 units), the most a well-formed row can
// take without running past xsize.
size_t img_tempbuffer_size(unsigned int xsize);

// sgi_rle.cpp.

// A bounded decoder: expands at most `outCount` samples from `inBytes` bytes
// of stream. Answers the samples produced (the terminator reached), or
// SGI_RLE_OVERRUN when the stream expands past outCount, or SGI_RLE_UNENDED
// when it runs out before its terminator.
constexpr long SGI_RLE_OVERRUN = -1;
constexpr long SGI_RLE_UNENDED = -2;
long img_rle_expand_bounded(const void* rlebuf, size_t inBytes, int ibpp, void* expbuf, size_t outCount,
                            int obpp);

// sgi_rows.cpp (and the row bodies and table stores in sgi_driver.h).

// Run-length tables at the cursors of the last seek: the coded size of that
// row, or -1 (never written, or a bad dim).
int img_getrowsize(sgi_image* image);
// Records a run-length row of `size` bytes just appended at rleEnd.
void img_setrowsize(sgi_image* image, int size, unsigned int y, unsigned int z);
// Reads the next row into the one-row buffer; answers its first sample or -1.
int ifillbuf(sgi_image* image);
