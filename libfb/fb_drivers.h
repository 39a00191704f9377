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

// What each driver's opens install (FBinstallSlots), by direction: the read
// slots, the write slots, and both where a handle has both.
extern const FBslots FBreadSlotsPIX, FBwriteSlotsPIX;
extern const FBslots FBreadSlotsPIX32, FBwriteSlotsPIX32;
extern const FBslots FBreadSlotsSGI, FBwriteSlotsSGI;
extern const FBslots FBreadSlotsRLA, FBwriteSlotsRLA;
// FBreadSlotsTIFF32 adds the image read of float files.
extern const FBslots FBreadSlotsTIFF, FBreadSlotsTIFF32;
extern const FBslots FBwriteSlotsTIFF8, FBwriteSlotsTIFF16, FBwriteSlotsTIFF32;
extern const FBslots FBslotsBMP32, FBslotsBMP24;
extern const FBslots FBreadSlotsJPEG, FBwriteSlotsJPEG;
extern const FBslots FBreadSlotsGIF;
extern const FBslots FBreadSlotsTGA;
extern const FBslots FBreadSlotsPNG;
extern const FBslots FBreadSlotsEXR;
extern const FBslots FBreadSlotsHDR;

// Readers whose frame read counts rows the file did not supply whole, and
// answers the whole frame as its callers expect: the GIF reader fills the
// rows its image data does not reach with black, the SGI reader keeps a row
// whose second, third or fourth channel failed. The conversion asks them, so
// that it refuses such a frame.
// Rows the GIF image data reached in full (counted in the data's order).
long FBwholeRowsGIF(const FBprivate* p);
// Rows the SGI reader delivered with one of their channels missing.
long FBincompleteRowsSGI(const FBprivate* p);

// Puts `name` in the name field of the header of an RLA file being written
// (the conversion writes under a temporary name and renames the file once it
// is complete). False, with a message, when the header cannot be rewritten.
bool FBsetHeaderNameRLA(FBprivate* p, const char* name);
