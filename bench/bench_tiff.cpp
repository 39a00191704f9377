// TIFF 8-bit LZW read and write throughput of a 2048x2048 RGB picture, as
// one frame and as rows, in MB/s of RGBA pixels.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_support.h"
#include "fb.h"

namespace {

constexpr size_t kFrameBytes = static_cast<size_t>(fbbench::kSide) * fbbench::kSide * 4;

const std::vector<uint8_t>& frame() {
    static std::vector<uint8_t> f = fbbench::photoFrame(fbbench::kSide, fbbench::kSide);
    return f;
}

void writeFile(const std::string& name, int mode) {
    FB* fb = FBopen(name.c_str(), mode, FBformat::TIFF8, fbbench::kSide, fbbench::kSide, 3, 0, 0, 0);
    auto* pixels = const_cast<uint8_t*>(frame().data());
    if (mode == FBmode::WriteFrame) {
        benchmark::DoNotOptimize(FBwrite(fb, pixels));
    } else {
        const size_t rowBytes = static_cast<size_t>(fbbench::kSide) * 4;
        for (int y = fbbench::kSide - 1; y >= 0; --y)
            benchmark::DoNotOptimize(FBwrite(fb, pixels + y * rowBytes));
    }
    FBclose(fb);
}

const std::string& tiffFile() {
    static std::string name = [] {
        std::string n = fbbench::scratchFile(".tif");
        writeFile(n, FBmode::WriteFrame);
        return n;
    }();
    return name;
}

void setBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFrameBytes));
}

void BM_TiffReadFrame(benchmark::State& state) {
    const std::string& name = tiffFile();
    std::vector<uint8_t> pixels(kFrameBytes);
    for (auto _ : state) {
        FB* fb = FBopen(name.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0, 0, 0);
        benchmark::DoNotOptimize(FBread(fb, pixels.data()));
        FBclose(fb);
    }
    setBytes(state);
}

void BM_TiffReadRows(benchmark::State& state) {
    const std::string& name = tiffFile();
    std::vector<uint8_t> row(static_cast<size_t>(fbbench::kSide) * 4);
    for (auto _ : state) {
        FB* fb = FBopen(name.c_str(), FBmode::ReadLine, -1, 0, 0, 0, 0, 0, 0);
        for (int y = 0; y < fbbench::kSide; ++y)
            benchmark::DoNotOptimize(FBread(fb, row.data()));
        FBclose(fb);
    }
    setBytes(state);
}

void BM_TiffWriteFrame(benchmark::State& state) {
    std::string name = fbbench::scratchFile(".tif");
    frame();
    for (auto _ : state)
        writeFile(name, FBmode::WriteFrame);
    setBytes(state);
}

void BM_TiffWriteRows(benchmark::State& state) {
    std::string name = fbbench::scratchFile(".tif");
    frame();
    for (auto _ : state)
        writeFile(name, FBmode::WriteLine);
    setBytes(state);
}

} // namespace

BENCHMARK(BM_TiffReadFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffReadRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffWriteFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffWriteRows)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
