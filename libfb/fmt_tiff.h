// Operations of the TIFF driver that it installs in a handle's slots, and the
// row helpers of its writer.
#pragma once

#include <cstdint>

#include "fb_internal.h"

// Row-major matrices between linear RGB and CIE XYZ: primaries R (0.640,
// 0.330), G (0.290, 0.600), B (0.150, 0.060), white (0.3333, 0.3333). Applied
// as out = M x v in single precision.
extern const float rgbToXyzMatrix[9];
extern const float xyzToRgbMatrix[9];
void FBmat3MulVec(float out[3], const float m[9], const float v[3]);

int FBreadLineTIFF(FBprivate* p, void* pixels);
int FBreadFrameTIFF(FBprivate* p, void* pixels);
// Float RGB rows of a float file (LogLuv or float RGB), top row first.
int FBreadLineTIFFfloat(FBprivate* p, float* row);
// Answers the floats stored (rows read x width x channels), which for the
// largest pictures passes the range of int.
uint64_t FBreadFrameTIFFfloat(FBprivate* p, float* pixels);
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
