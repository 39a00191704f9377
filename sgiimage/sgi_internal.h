// The SGI image library's own helpers, shared by its files and by the image
// file library's SGI driver; none of them is exported.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sgi_image.h"

// Bytes of the header a write stores (the 108 header bytes and 68 zeros) and
// where image data begins.
constexpr int SGI_HEADER_BYTES = 176;
constexpr uint32_t SGI_DATA_START = 512;

// Replaces the library's error text with a copy of the message.
void img_seterror(const char* message);
// The same with printf formatting; the text is never cut.
void img_seterrorf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The library's last error text ("" when there is none).
const char* img_lasterror();

// Run-length tables at the cursors of the last seek: the coded size of that
// row, or -1 (never written, or a bad dim).
int img_getrowsize(sgi_image* image);
// Records a run-length row of `size` bytes just appended at rleEnd.
void img_setrowsize(sgi_image* image, int size, unsigned int y, unsigned int z);
// Stores the entries of rows yFrom..yTo of every channel in both row tables
// (at byte 512, in the file's byte order) without moving the descriptor or
// its cached position: 0, or -1 (errno tells why; 0 for a short write).
int img_puttables(sgi_image* image, unsigned int yFrom, unsigned int yTo);
// Takes the table entries of row y of channels 0 to channels - 1 afresh from
// the file, as getrow will index them, without moving the descriptor. The
// entries change only when all of them were read: 0, or -1 (errno as above).
int img_refresh_row(sgi_image* image, unsigned int y, unsigned int channels);
// Reads the next row into the one-row buffer; answers its first sample or -1.
int ifillbuf(sgi_image* image);
uint32_t swaplong(uint32_t value);

// Size of tempBuffer: room for one verbatim row and for the longest coding of
// a row in 2-byte units (2 * xsize + 1 units), the most a well-formed row can
// take without running past xsize.
size_t img_tempbuffer_size(unsigned int xsize);

// A bounded decoder: expands at most `outCount` samples from `inBytes` bytes
// of stream. Answers the samples produced (the terminator reached), or
// SGI_RLE_OVERRUN when the stream expands past outCount, or SGI_RLE_UNENDED
// when it runs out before its terminator.
constexpr long SGI_RLE_OVERRUN = -1;
constexpr long SGI_RLE_UNENDED = -2;
long img_rle_expand_bounded(const void* rlebuf, size_t inBytes, int ibpp, void* expbuf, size_t outCount,
                            int obpp);

// The bodies of getrow and putrow. Their own failures (not open for reading,
// bad type, bad bytes per channel, a malformed coded row) are reported as
// `prefix` followed by the text, through `report` (getrow: "getrow: " and the
// library's error text); transfer failures always go to the library's text.
typedef void (*sgi_report_fn)(const char* text);
int img_getrow_reporting(sgi_image* image, unsigned short* buffer, unsigned int y, unsigned int z,
                         sgi_report_fn report, const char* prefix);
int img_putrow_reporting(sgi_image* image, const unsigned short* buffer, unsigned int y, unsigned int z,
                         const char* prefix);

// True when the file holds its numbers big-endian.
bool img_file_big_endian(const sgi_image* image);
