// Shared pieces of the benchmarks: a photo-like test frame and scratch files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace benchmark {
class State;
}

namespace fbbench {

constexpr int kSide = 4096;

// A deterministic RGBA frame (bottom row first) with smooth areas, edges and
// some noise, like a rendered picture.
std::vector<uint8_t> photoFrame(int width, int height);

// A file name in the temporary directory, removed at exit.
std::string scratchFile(const std::string& suffix);

// Counts kSide x kSide RGBA pixels (4 bytes each) for every iteration run.
void setPictureBytes(benchmark::State& state);

// A scratch file of `format` holding photoFrame(kSide, kSide), written once
// per call.
std::string photoFile(int format, int channels, const std::string& suffix);

// The four measurements on a kSide x kSide picture, each reporting the bytes
// of RGBA pixels moved: read a file as one frame or row by row; write one as
// one frame or row by row, top row first.
void readFrames(benchmark::State& state, const std::string& file);
void readRows(benchmark::State& state, const std::string& file);
void writeFrames(benchmark::State& state, int format, int channels, const std::string& suffix);
void writeRows(benchmark::State& state, int format, int channels, const std::string& suffix);

// Registers the four measurements of one format as BM_<name>ReadFrame,
// BM_<name>ReadRows, BM_<name>WriteFrame and BM_<name>WriteRows, on a file
// written once in that format.
void registerFormat(const std::string& name, int writeFormat, int channels, const std::string& suffix);

// Runs the registered benchmarks with the command line's options.
int runBenchmarks(int argc, char** argv);

} // namespace fbbench
