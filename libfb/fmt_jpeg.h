// JPEG driver functions beyond the opens of fb_drivers.h.
#pragma once

#include <cstdio>

#include "fb_internal.h"

// Reads the header of the JPEG file on `stream` with a decompressor of its
// own and gives the picture's size; 0 when the header cannot be read.
int FBjpegGetSize(FILE* stream, unsigned* width, unsigned* height);

// The most rows a frame read hands libjpeg in one call. A call that fails
// delivers none of its rows: a frame read that stops answers the rows of the
// calls before it, a multiple of this (the conversion counts short reads so).
constexpr int FB_JPEG_ROWS_PER_READ = 16;

// The most scans the reader decodes of one file; a file with more is refused
// at its first scan beyond the limit. The usual progressions have six (grey)
// to ten (colour) scans, scan-optimising encoders a few more; jpegtran's scan
// scripts have at most 100, and libtiff holds the JPEG data of TIFF files to
// 100 too. Every scan may visit every block for a few bytes, so the limit is
// also what a file can cost a block: at most 100 visits of each of the 8
// blocks a byte of Huffman data can hold.
constexpr int FB_JPEG_MOST_SCANS = 100;

// Makes the compressor of a write handle and enters it in the compressor map.
bool FBcreateJPEGCompressor(FBprivate* p, int width, int height);
