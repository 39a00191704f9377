// The format drivers' open functions and the few operations the core calls
// directly. Detection order and the write dispatch live in fb_open.cpp and
// fb_write_open.cpp.
#pragma once

#include <cstdint>

#include "fb_internal.h"

// Read-opens: 1 opened, 0 failed (message stored), -1 not this format (only
// the readers chosen by suffix before the BMP test may answer it).
int FBopenReadTIFF(FBprivate* p);
int FBopenReadSGI(FBprivate* p);
int FBopenReadRLA(FBprivate* p);
int FBopenReadGIF(FBprivate* p);
int FBopenReadTGA(FBprivate* p);
int FBopenReadBMP(FBprivate* p);
int FBopenReadJPEG(FBprivate* p);
int FBopenReadEXR(FBprivate* p);
int FBopenReadHDR(FBprivate* p);
int FBopenReadPNG(FBprivate* p);
int FBopenReadPIX(FBprivate* p, const int16_t* header);
int FBopenReadPIX32(FBprivate* p, const int16_t* header);

// The requests each writer's header step refuses, as FBwriteAccept checks
// them; the write dispatch runs them before the write-open creates a file.
bool FBacceptWritePIX(FBprivate* p, int mode, int width, int height, int channels);
bool FBacceptWriteSGI(FBprivate* p, int mode, int width, int height, int channels);
bool FBacceptWriteTIFF(FBprivate* p, int bits, int mode, int width, int height, int channels);
bool FBacceptWriteRLA(FBprivate* p, int mode, int width, int height, int channels);
bool FBacceptWriteBMP(FBprivate* p, int mode, int width, int height, int channels);

// Write-opens: 1 opened, 0 failed (message stored).
int FBopenWritePIX(FBprivate* p);
int FBopenWriteSGI(FBprivate* p);
int FBopenWriteTIFF(FBprivate* p, int bits);
int FBopenWriteRLA(FBprivate* p);
int FBopenWriteBMP32(FBprivate* p, int width, int height);
int FBopenWriteBMP24(FBprivate* p, int width, int height);
int FBopenWriteJPEG(FBprivate* p, int width, int height);
