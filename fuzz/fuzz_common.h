// Pieces shared by the fuzz harnesses and their replay main.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unistd.h>

#include "fb.h"

// Chooses the harness's format by name; false for a name it does not know.
bool fuzzSelectFormat(const char* name);
// Picks the format from FB_FUZZ_FORMAT or the program's name
// (<harness>_<format>); true when one was found or none was needed.
bool fuzzChooseFormat();
// Writes the input to a new temporary file whose name ends in `suffix`;
// answers its name, empty on failure.
std::string fuzzWriteTemp(const uint8_t* data, size_t size, const char* suffix);
// Writes the input to a temporary file ending in `suffix`, hands its name to
// `use` and removes the file again.
template <class Use> void fuzzWithTempFile(const uint8_t* data, size_t size, const char* suffix, Use&& use) {
    const std::string path = fuzzWriteTemp(data, size, suffix);
    if (path.empty()) return;
    use(path);
    unlink(path.c_str());
}

// Reads a frame handle's picture twice into a zeroed frame; true when the
// picture was small enough to be read as a frame at all (above 2^22 pixels
// only the reader's own checks are exercised, not the harness's memory).
bool fuzzReadFrames(FB* fb);
// Reads a row handle's rows until a read fails, at most one past the last.
void fuzzReadRows(FB* fb);
