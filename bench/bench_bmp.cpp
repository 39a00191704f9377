// BMP read and write throughput of a 2048x2048 picture in 24 and 32 bits, as
// one frame and as rows, in MB/s of RGBA pixels.
#include <benchmark/benchmark.h>

#include <map>
#include <vector>

#include "bench_support.h"
#include "fb.h"

namespace {

const std::string& bmpFile(int format) {
    static std::map<int, std::string> names;
    std::string& name = names[format];
    if (name.empty()) {
        name = fbbench::scratchFile(".bmp");
        std::vector<uint8_t> frame = fbbench::photoFrame(fbbench::kSide, fbbench::kSide);
        FB* fb =
            FBopen(name.c_str(), FBmode::WriteFrame, format, fbbench::kSide, fbbench::kSide, 4, 72, 2, 0);
        FBwrite(fb, frame.data());
        FBclose(fb);
    }
    return name;
}

void setBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * fbbench::kSide * fbbench::kSide * 4);
}

void BM_BmpReadFrame(benchmark::State& state) {
    const std::string& name = bmpFile(static_cast<int>(state.range(0)));
    std::vector<uint8_t> frame(static_cast<size_t>(fbbench::kSide) * fbbench::kSide * 4);
    for (auto _ : state) {
        FB* fb = FBopen(name.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0, 0, 0);
        benchmark::DoNotOptimize(FBread(fb, frame.data()));
        FBclose(fb);
    }
    setBytes(state);
}

void BM_BmpReadRows(benchmark::State& state) {
    const std::string& name = bmpFile(static_cast<int>(state.range(0)));
    std::vector<uint8_t> row(static_cast<size_t>(fbbench::kSide) * 4);
    for (auto _ : state) {
        FB* fb = FBopen(name.c_str(), FBmode::ReadLine, -1, 0, 0, 0, 0, 0, 0);
        for (int y = 0; y < fbbench::kSide; ++y)
            benchmark::DoNotOptimize(FBread(fb, row.data()));
        FBclose(fb);
    }
    setBytes(state);
}

void BM_BmpWriteFrame(benchmark::State& state) {
    const int format = static_cast<int>(state.range(0));
    std::vector<uint8_t> frame = fbbench::photoFrame(fbbench::kSide, fbbench::kSide);
    std::string name = fbbench::scratchFile(".bmp");
    for (auto _ : state) {
        FB* fb =
            FBopen(name.c_str(), FBmode::WriteFrame, format, fbbench::kSide, fbbench::kSide, 4, 72, 2, 0);
        benchmark::DoNotOptimize(FBwrite(fb, frame.data()));
        FBclose(fb);
    }
    setBytes(state);
}

void BM_BmpWriteRows(benchmark::State& state) {
    const int format = static_cast<int>(state.range(0));
    std::vector<uint8_t> frame = fbbench::photoFrame(fbbench::kSide, fbbench::kSide);
    std::string name = fbbench::scratchFile(".bmp");
    const size_t rowBytes = static_cast<size_t>(fbbench::kSide) * 4;
    for (auto _ : state) {
        FB* fb = FBopen(name.c_str(), FBmode::WriteLine, format, fbbench::kSide, fbbench::kSide, 4, 72, 2, 0);
        for (int y = 0; y < fbbench::kSide; ++y)
            benchmark::DoNotOptimize(FBwrite(fb, &frame[y * rowBytes]));
        FBclose(fb);
    }
    setBytes(state);
}

} // namespace

// Argument: the format code, 13 for 24-bit files and 12 for 32-bit ones.
BENCHMARK(BM_BmpReadFrame)->Arg(FBformat::BMP24)->Arg(FBformat::BMP32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpReadRows)->Arg(FBformat::BMP24)->Arg(FBformat::BMP32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpWriteFrame)->Arg(FBformat::BMP24)->Arg(FBformat::BMP32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpWriteRows)->Arg(FBformat::BMP24)->Arg(FBformat::BMP32)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
