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

// The most scans the reader decodes of one file. The usual progressions have
// about ten, scan-optimising encoders a few dozen; a file with more is
// refused at its first scan beyond the limit.
constexpr int FB_JPEG_MOST_SCANS = 500;

// Makes the compressor of a write handle and enters it in the compressor map.
bool FBcreateJPEGCompressor(FBprivate* p, int width, int height);
