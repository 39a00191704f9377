// RLA read and write throughput of a 2048x2048 picture, as one frame and as
// rows, in MB/s of RGBA pixels.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "fb.h"

namespace {

const std::string& rlaFile() {
    static const std::string name = fbbench::photoFile(FBformat::RLA, 4, ".rla");
    return name;
}

void BM_RlaReadFrame(benchmark::State& state) {
    fbbench::readFrames(state, rlaFile());
}

void BM_RlaReadRows(benchmark::State& state) {
    fbbench::readRows(state, rlaFile());
}

void BM_RlaWriteFrame(benchmark::State& state) {
    fbbench::writeFrames(state, FBformat::RLA, 4, ".rla");
}

void BM_RlaWriteRows(benchmark::State& state) {
    fbbench::writeRows(state, FBformat::RLA, 4, ".rla");
}

} // namespace

BENCHMARK(BM_RlaReadFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RlaReadRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RlaWriteFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RlaWriteRows)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
