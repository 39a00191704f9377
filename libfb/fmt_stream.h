// The stdio stream that the JPEG and PNG readers and the JPEG writer work
// through, laid over the handle's descriptor.
#pragma once

#include <cstdio>

#include "fb_internal.h"

// Installs the slots of a reader that works through stdio, which has no I/O
// buffer and no carry.
void FBinstallStreamReader(FBprivate* p, const FBslots& slots);

// The slots of a reader that fills image objects only: no frame or row read.
constexpr FBslots FBimageReaderSlots(FBreadImageFn readImage, FBpixelTypeFn pixelType,
                                     FBbitsPerChannelFn bitsPerChannel, FBcloseFn close) {
    return FBslots()
        .withReadImage(readImage)
        .withPixelType(pixelType)
        .withBitsPerChannel(bitsPerChannel)
        .withClose(close);
}

// Opens a stdio stream on the handle's descriptor. A descriptor the library
// owns passes to the stream (closing the stream closes it); a caller's
// descriptor is duplicated first, so closing the stream never closes it.
// NULL on failure, with a message stored.
FILE* FBopenHandleStream(FBprivate* p, const char* mode);

// Closes a stream made by FBopenHandleStream and forgets the descriptor it
// held when it was the library's. Answers false when the close failed.
bool FBcloseHandleStream(FBprivate* p, FILE* stream);
