// Opening the FIDO, HARRY and TIM codecs in the tests: FBopen never selects
// them, so each is opened through its own open on a handle made as FBopen
// makes one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fb.h"

namespace codecs {

FB* openFido(const std::string& path, int mode);
FB* openHarry(const std::string& path, int mode, int height);
// Hands the TIM reader the file's first bytes, as its caller does.
FB* openTim(const std::string& path, int mode);

FB* createFido(const std::string& path, int mode, int width, int height, int channels);
FB* createHarry(const std::string& path, int mode, int width, int height, int channels = 3);
FB* createTim(const std::string& path, int mode, int width, int height, int channels);

// The same on a descriptor the caller owns.
FB* openFidoFd(int fd, int mode);

// A frame (bottom row first) of `width` x `height` pixels whose every pixel is
// `rgba`.
std::vector<uint8_t> flatFrame(int width, int height, const uint8_t rgba[4]);

// Reads every row of an open handle (top row first) and closes it; answers
// the rows, or fails the test.
std::vector<uint8_t> readRowsAndClose(FB* fb);

// Points the handle's descriptor at /dev/full, so that its next write fails.
void redirectToFullDevice(FB* fb);

} // namespace codecs
