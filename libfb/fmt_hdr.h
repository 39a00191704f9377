// Radiance RGBE reader: the header parse, the scanline decoders and the
// slots the read-open installs.
#pragma once

#include <cstdint>
#include <cstdio>

#include "fb_internal.h"

// Header values the parse fills when it is given a record; none of them
// changes the pixels.
struct RgbeHeaderInfo {
    uint32_t flags;       // RGBE_VALID_* bits of the values seen
    char programType[16]; // the word after "#?", at most 15 characters
    float gamma;          // 1.0 until a GAMMA= line sets it
    float exposure;       // 1.0 until an EXPOSURE= line sets it
};
constexpr uint32_t RGBE_VALID_PROGRAMTYPE = 1;
constexpr uint32_t RGBE_VALID_GAMMA = 2;
constexpr uint32_t RGBE_VALID_EXPOSURE = 4;

// Kinds of FBerrorHDR.
constexpr int RGBE_RETURN_READ_ERROR = 0;
constexpr int RGBE_RETURN_WRITE_ERROR = 1;
constexpr int RGBE_RETURN_FORMAT_ERROR = 2;

// Stores the message of `kind` ("RGBE read error", "RGBE write error",
// "RGBE bad file format: <detail>", else "RGBE error: <detail>"); answers -1.
int FBerrorHDR(int kind, const char* detail);

// (r, g, b, E) to floats: E = 0 gives 0; otherwise each mantissa times
// 2^(E - 136), with no half-unit offset.
void FBrgbeToFloatHDR(float* r, float* g, float* b, const uint8_t rgbe[4]);

// Parses the text header through the "-Y <height> +X <width>" line, leaving
// the stream at the first scanline. 0, or -1 with the message stored.
// Without a record the "#?" line and the GAMMA= and EXPOSURE= lines count as
// ordinary header lines.
int FBreadHeaderHDR(FILE* stream, int* width, int* height, RgbeHeaderInfo* info);

// Reads `height` scanlines of `width` pixels into width x height x 3 floats,
// top row first; a scanline without the run-length marker starts flat data
// that runs to the end of the picture. 0, or -1 with the message stored.
int FBreadPixelsRLEHDR(FILE* stream, float* out, int width, int height);
// Reads `count` flat 4-byte pixels into 3 x count floats; 0 or -1.
int FBreadPixelsHDR(FILE* stream, float* out, int count);

// Fewest bytes that can hold the scanlines of a width x height picture.
uint64_t FBleastPixelBytesHDR(int width, int height);

int FBreadImageHDR(FBprivate* p, ymImage::Image* image);
ymImage::PixelTypeId FBgetPixelTypeHDR(FBprivate* p);
int FBget_BitsPerChannelHDR(FBprivate* p);
int FBcloseHDR(FBprivate* p);
