// SGI run-length read and write throughput of a 2048x2048 RGBA picture, as
// one frame and as rows, in MB/s of RGBA pixels.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_support.h"
#include "fb.h"

namespace {

const std::string& sgiFile() {
    static std::string name = [] {
        std::string n = fbbench::scratchFile(".sgi");
        std::vector<uint8_t> frame = fbbench::photoFrame(fbbench::kSide, fbbench::kSide);
        FB* fb =
            FBopen(n.c_str(), FBmode::WriteFrame, FBformat::SGI, fbbench::kSide, fbbench::kSide, 4, 0, 0, 0);
        FBwrite(fb, frame.data());
        FBclose(fb);
        return n;
    }();
    return name;
}

void setBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * fbbench::kSide * fbbench::kSide * 4);
}

void BM_SgiReadFrame(benchmark::State& state) {
    const std::string& name = sgiFile();
    std::vector<uint8_t> frame(static_cast<size_t>(fbbench::kSide) * fbbench::kSide * 4);
    for (auto _ : state) {
        FB* fb = FBopen(name.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0, 0, 0);
        benchmark::DoNotOptimize(FBread(fb, frame.data()));
        FBclose(fb);
    }
    setBytes(state);
}

void BM_SgiReadRows(benchmark::State& state) {
    const std::string& name = sgiFile();
    std::vector<uint8_t> row(static_cast<size_t>(fbbench::kSide) * 4);
    for (auto _ : state) {
        FB* fb = FBopen(name.c_str(), FBmode::ReadLine, -1, 0, 0, 0, 0, 0, 0);
        for (int y = 0; y < fbbench::kSide; ++y)
            benchmark::DoNotOptimize(FBread(fb, row.data()));
        FBclose(fb);
    }
    setBytes(state);
}

void BM_SgiWriteFrame(benchmark::State& state) {
    std::vector<uint8_t> frame = fbbench::photoFrame(fbbench::kSide, fbbench::kSide);
    std::string name = fbbench::scratchFile(".sgi");
    for (auto _ : state) {
        FB* fb = FBopen(name.c_str(), FBmode::WriteFrame, FBformat::SGI, fbbench::kSide, fbbench::kSide, 4, 0,
                        0, 0);
        benchmark::DoNotOptimize(FBwrite(fb, frame.data()));
        FBclose(fb);
    }
    setBytes(state);
}

void BM_SgiWriteRows(benchmark::State& state) {
    std::vector<uint8_t> frame = fbbench::photoFrame(fbbench::kSide, fbbench::kSide);
    std::string name = fbbench::scratchFile(".sgi");
    const size_t rowBytes = static_cast<size_t>(fbbench::kSide) * 4;
    for (auto _ : state) {
        FB* fb = FBopen(name.c_str(), FBmode::WriteLine, FBformat::SGI, fbbench::kSide, fbbench::kSide, 4, 0,
                        0, 0);
        for (int y = fbbench::kSide - 1; y >= 0; --y)
            benchmark::DoNotOptimize(FBwrite(fb, &frame[y * rowBytes]));
        FBclose(fb);
    }
    setBytes(state);
}

} // namespace

BENCHMARK(BM_SgiReadFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SgiReadRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SgiWriteFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SgiWriteRows)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
