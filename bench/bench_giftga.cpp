// GIF and TGA decode throughput of a 4096x4096 picture, as one frame and as
// rows, in MB/s of RGBA pixels. The files are written by independent tools
// (ImageMagick for GIF, netpbm for TGA) from the same photo-like picture.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "fb.h"

namespace {

// The benchmark picture as a binary PPM, top row first.
const std::string& ppmFile() {
    // The lambda runs on the first call only, so all the tool files come from one PPM. A failure
    // is kept as well, as an empty name.
    static std::string name = [] {
        std::string n = fbbench::scratchFile(".ppm");
        std::vector<uint8_t> frame = fbbench::photoFrame(fbbench::kSide, fbbench::kSide);
        FILE* f = fopen(n.c_str(), "wb");
        if (!f) return std::string();
        fprintf(f, "P6\n%d %d\n255\n", fbbench::kSide, fbbench::kSide);
        std::vector<uint8_t> row(3 * static_cast<size_t>(fbbench::kSide));
        // PPM wants the top row first and the frame holds its bottom row first, hence the count
        // down.
        for (int y = fbbench::kSide - 1; y >= 0; --y) {
            const uint8_t* in = &frame[static_cast<size_t>(y) * fbbench::kSide * 4];
            // Alpha is dropped: pixel x = 2 copies in[8] to in[10] into row[6] to row[8].
            for (int x = 0; x < fbbench::kSide; ++x)
                for (int c = 0; c < 3; ++c)
                    row[3 * x + c] = in[4 * x + c];
            fwrite(row.data(), 1, row.size(), f);
        }
        // fclose writes out what stdio still holds, so a failure at that point also gives an empty
        // name.
        return fclose(f) == 0 ? n : std::string();
    }();
    return name;
}

// A file made by a tool command with %in and %out in it; empty when the tool
// is missing or fails.
std::string toolFile(const std::string& suffix, std::string command) {
    const std::string& in = ppmFile();
    if (in.empty()) return {};
    std::string out = fbbench::scratchFile(suffix);
    // The command must contain both marks: for an absent one find returns npos and replace throws
    // std::out_of_range. 3 and 4 are the lengths of the marks, and the quotes keep a path with
    // spaces together as one shell argument.
    command.replace(command.find("%in"), 3, "'" + in + "'");
    command.replace(command.find("%out"), 4, "'" + out + "'");
    // The shell's status is non-zero when it cannot find the tool as well as when the tool fails,
    // so both cases end as an empty name.
    return system((command + " 2>/dev/null").c_str()) == 0 ? out : std::string();
}

const std::string& gifFile() {
    // A GIF palette holds at most 256 colours, so the picture is reduced to that many. The static
    // keeps the result, so a failed conversion is not tried again.
    static std::string name = toolFile(".gif", "/usr/bin/convert %in -colors 256 %out");
    return name;
}
const std::string& tgaRawFile() {
    static std::string name = toolFile(".tga", "pamtotga -rgb -norle %in > %out");
    return name;
}
const std::string& tgaRleFile() {
    static std::string name = toolFile(".tga", "pamtotga -rgb %in > %out");
    return name;
}

void setBytes(benchmark::State& state) {
    // The product is 64-bit from its first factor: one picture is 67108864 bytes, so 32 rounds
    // would already pass the range of int.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * fbbench::kSide * fbbench::kSide * 4);
}

void readFrame(benchmark::State& state, const std::string& name) {
    if (name.empty()) {
        state.SkipWithError("the tool that writes this file is not installed");
        return;
    }
    std::vector<uint8_t> frame(static_cast<size_t>(fbbench::kSide) * fbbench::kSide * 4);
    for (auto _ : state) {
        FB* fb = FBopen(name.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0, 0, 0);
        // A full read returns the number of pixels, 4096 * 4096 = 16777216; any other result ends
        // the benchmark with an error.
        if (!fb || FBread(fb, frame.data()) != fbbench::kSide * fbbench::kSide) {
            // The message is taken before the close. The return skips setBytes, so a failed run
            // sets no byte count.
            state.SkipWithError(FBgetError());
            if (fb) FBclose(fb);
            return;
        }
        FBclose(fb);
    }
    setBytes(state);
}

void readRows(benchmark::State& state, const std::string& name) {
    if (name.empty()) {
        state.SkipWithError("the tool that writes this file is not installed");
        return;
    }
    // One row of 4096 * 4 = 16384 bytes, overwritten by each read.
    std::vector<uint8_t> row(static_cast<size_t>(fbbench::kSide) * 4);
    for (auto _ : state) {
        FB* fb = FBopen(name.c_str(), FBmode::ReadLine, -1, 0, 0, 0, 0, 0, 0);
        if (!fb) {
            state.SkipWithError(FBgetError());
            return;
        }
        for (int y = 0; y < fbbench::kSide; ++y)
            benchmark::DoNotOptimize(FBread(fb, row.data()));
        FBclose(fb);
    }
    setBytes(state);
}

// The file name is evaluated before readFrame enters its loop, so a tool run on first use is not
// timed.
void BM_GifReadFrame(benchmark::State& state) {
    readFrame(state, gifFile());
}
void BM_GifReadRows(benchmark::State& state) {
    readRows(state, gifFile());
}
void BM_TgaRawReadFrame(benchmark::State& state) {
    readFrame(state, tgaRawFile());
}
void BM_TgaRawReadRows(benchmark::State& state) {
    readRows(state, tgaRawFile());
}
void BM_TgaRleReadFrame(benchmark::State& state) {
    readFrame(state, tgaRleFile());
}
void BM_TgaRleReadRows(benchmark::State& state) {
    readRows(state, tgaRleFile());
}

} // namespace

BENCHMARK(BM_GifReadFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifReadRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TgaRawReadFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TgaRawReadRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TgaRleReadFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TgaRleReadRows)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
