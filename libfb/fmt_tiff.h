// Operations of the TIFF driver that it installs in a handle's slots, and the
// row helpers of its writer.
#pragma once

#include <cstdint>

#include "fb_internal.h"

int FBreadLineTIFF(FBprivate* p, void* pixels);
int FBreadFrameTIFF(FBprivate* p, void* pixels);
// Float RGB rows of a float file (LogLuv or float RGB), top row first.
int FBreadLineTIFFfloat(FBprivate* p, float* row);
int FBreadFrameTIFFfloat(FBprivate* p, float* pixels);
int FBreadImageTIFF(FBprivate* p, ymImage::Image* image);
ymImage::PixelTypeId FBgetPixelTypeTIFF(FBprivate* p);
int FBget_BitsPerChannelTIFF(FBprivate* p);
int FBcloseTIFF(FBprivate* p);

int FBheaderTIFF(FBprivate* p);
int FBwriteLineTIFF(FBprivate* p, void* pixels);
int FBwriteFrameTIFF(FBprivate* p, void* pixels);
int FBwriteImageTIFF16(FBprivate* p, const ymImage::Image* image);
int FBwriteImageTIFFfloat(FBprivate* p, const ymImage::Image* image);
int FBwriteFrameTIFFfloat(FBprivate* p, const float* pixels);
// One row of float RGBA pixels to 16-bit samples: each component times 65535,
// limited to 0..65535 and truncated; R, G, B (and A) for 3 (4) channels, R
// alone for any other count.
void FBfloatToShortRowTIFF(const float* in, uint16_t* out, int width, int channels);
// One row of float RGBA as XYZ floats, or as 16-bit samples, at the row cursor.
int FBwriteLineTIFFfloat(FBprivate* p, const float* row);
int FBwriteLineTIFF16float(FBprivate* p, const float* row);
