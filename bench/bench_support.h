// Shared pieces of the benchmarks: a photo-like test frame and scratch files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace fbbench {

constexpr int kSide = 2048;

// A deterministic RGBA frame (bottom row first) with smooth areas, edges and
// some noise, like a rendered picture.
std::vector<uint8_t> photoFrame(int width, int height);

// A file name in the temporary directory, removed at exit.
std::string scratchFile(const std::string& suffix);

// Counts kSide x kSide RGBA pixels (4 bytes each) for every iteration run.
void setPictureBytes(benchmark::State& state);

// The loops of the read benchmarks of a kSide x kSide file: open, read the
// whole frame (or every row in row mode), close.
void readFrameLoop(benchmark::State& state, const std::string& file);
void readRowsLoop(benchmark::State& state, const std::string& file);

} // namespace fbbench
