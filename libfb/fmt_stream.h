// The stdio stream that the JPEG and PNG readers and the JPEG writer work
// through, laid over the handle's descriptor.
#pragma once

#include <cstdio>

#include "fb_internal.h"

// A reader that works through stdio has no I/O buffer and no carry.
void FBclearForStreamReading(FBprivate* p);

// Opens a stdio stream on the handle's descriptor. A descriptor the library
// owns passes to the stream (closing the stream closes it); a caller's
// descriptor is duplicated first, so closing the stream never closes it.
// NULL on failure, with a message stored.
FILE* FBopenHandleStream(FBprivate* p, const char* mode);

// Closes a stream made by FBopenHandleStream and forgets the descriptor it
// held when it was the library's. Answers false when the close failed.
bool FBcloseHandleStream(FBprivate* p, FILE* stream);
