// PNG driver functions beyond the open of fb_drivers.h.
#pragma once

#include <cstdio>

// Reads the header of the PNG file on `stream`, gives the picture's size and
// puts the stream back at offset 0; false (size 0 x 0) when the header cannot
// be read.
bool FBgetSizePNG(FILE* stream, unsigned* width, unsigned* height);
