// Pieces shared by the fuzz harnesses and their replay main.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Chooses the harness's format by name; false for a name it does not know.
bool fuzzSelectFormat(const char* name);
// Picks the format from FB_FUZZ_FORMAT or the program's name
// (<harness>_<format>); true when one was found or none was needed.
bool fuzzChooseFormat();
// Writes the input to a new temporary file whose name ends in `suffix`;
// answers its name, empty on failure.
std::string fuzzWriteTemp(const uint8_t* data, size_t size, const char* suffix);
