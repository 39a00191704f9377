// OpenEXR reader: the slots its read-open installs.
#pragma once

#include <cstdint>

#include <OpenEXR/ImfForward.h>

#include "fb_internal.h"

// Bytes the channels of a header's data window take before compression.
uint64_t FBstoredBytesEXR(const Imf::Header& header);

int FBreadImageEXR(FBprivate* p, ymImage::Image* image);
ymImage::PixelTypeId FBgetPixelTypeEXR(FBprivate* p);
int FBget_BitsPerChannelEXR(FBprivate* p);
int FBcloseEXR(FBprivate* p);
