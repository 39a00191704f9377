// pix read and write throughput of a 2048x2048 picture, as one frame and as
// rows, in MB/s of RGBA pixels.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_support.h"
#include "fb.h"

namespace {

const std::string& pixFile() {
    static std::string name = [] {
        std::string n = fbbench::scratchFile(".pix");
        std::vector<uint8_t> frame = fbbench::photoFrame(fbbench::kSide, fbbench::kSide);
        FB* fb = FBopen(n.c_str(), FBmode::WriteFrame, FBformat::PIX, fbbench::kSide, fbbench::kSide, 3, 0, 0, 0);
        FBwrite(fb, frame.data());
        FBclose(fb);
        return n;
    }();
    return name;
}

void BM_PixReadFrame(benchmark::State& state) {
    fbbench::readFrameLoop(state, pixFile());
}

void BM_PixReadRows(benchmark::State& state) {
    fbbench::readRowsLoop(state, pixFile());
}

void BM_PixWriteFrame(benchmark::State& state) {
    std::vector<uint8_t> frame = fbbench::photoFrame(fbbench::kSide, fbbench::kSide);
    std::string name = fbbench::scratchFile(".pix");
    for (auto _ : state) {
        FB* fb = FBopen(name.c_str(), FBmode::WriteFrame, FBformat::PIX, fbbench::kSide, fbbench::kSide, 3, 0, 0, 0);
        benchmark::DoNotOptimize(FBwrite(fb, frame.data()));
        FBclose(fb);
    }
    fbbench::setPictureBytes(state);
}

void BM_PixWriteRows(benchmark::State& state) {
    std::vector<uint8_t> frame = fbbench::photoFrame(fbbench::kSide, fbbench::kSide);
    std::string name = fbbench::scratchFile(".pix");
    const size_t rowBytes = static_cast<size_t>(fbbench::kSide) * 4;
    for (auto _ : state) {
        FB* fb = FBopen(name.c_str(), FBmode::WriteLine, FBformat::PIX, fbbench::kSide, fbbench::kSide, 3, 0, 0, 0);
        for (int y = fbbench::kSide - 1; y >= 0; --y) benchmark::DoNotOptimize(FBwrite(fb, &frame[y * rowBytes]));
        FBclose(fb);
    }
    fbbench::setPictureBytes(state);
}

} // namespace

BENCHMARK(BM_PixReadFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixReadRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixWriteFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixWriteRows)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
