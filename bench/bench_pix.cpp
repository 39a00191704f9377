// pix read and write throughput of a 2048x2048 picture, as one frame and as
// rows, in MB/s of RGBA pixels.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "fb.h"

namespace {

const std::string& pixFile() {
    static const std::string name = fbbench::photoFile(FBformat::PIX, 3, ".pix");
    return name;
}

void BM_PixReadFrame(benchmark::State& state) {
    fbbench::readFrames(state, pixFile());
}

void BM_PixReadRows(benchmark::State& state) {
    fbbench::readRows(state, pixFile());
}

void BM_PixWriteFrame(benchmark::State& state) {
    fbbench::writeFrames(state, FBformat::PIX, 3, ".pix");
}

void BM_PixWriteRows(benchmark::State& state) {
    fbbench::writeRows(state, FBformat::PIX, 3, ".pix");
}

} // namespace

BENCHMARK(BM_PixReadFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixReadRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixWriteFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixWriteRows)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
