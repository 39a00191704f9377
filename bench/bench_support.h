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

// Registers the four measurements of the driver table's format `format` (its
// name there) as BM_<Format>ReadFrame, BM_<Format>ReadRows,
// BM_<Format>WriteFrame and BM_<Format>WriteRows, on a file written once in
// that format, with its code and its first suffix (or one made of its name),
// from a picture of `channels` channels. A name the table does not know ends
// the program.
void registerFormat(const char* format, int channels);

// Runs the registered benchmarks with the command line's options.
int runBenchmarks(int argc, char** argv);

} // namespace fbbench
