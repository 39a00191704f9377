// Shared pieces of the benchmarks: a photo-like test frame and scratch files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fbbench {

constexpr int kSide = 2048;

// A deterministic RGBA frame (bottom row first) with smooth areas, edges and
// some noise, like a rendered picture.
std::vector<uint8_t> photoFrame(int width, int height);

// A file name in the temporary directory, removed at exit.
std::string scratchFile(const std::string& suffix);

} // namespace fbbench
