// pix and 32-bit pix read and write throughput of a 4096x4096 picture, as one
// frame and as rows, in MB/s of RGBA pixels. No format code selects the 32-bit
// writer: it is opened through its own open; detection reads its files.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_support.h"
#include "fb.h"
#include "libfb/fb_drivers.h"
#include "libfb/fmt_codecs.h"
#include "libfb/pix32_pvt.h"

namespace {

constexpr int kSide = fbbench::kSide;

void writePix32(const std::string& name, int mode, const std::vector<uint8_t>& frame) {
    FB* fb = FBopenWithDriver(name.c_str(), mode, -1, FBopenWritePIX32, kSide, kSide, 4);
    if (mode == FBmode::WriteFrame) {
        benchmark::DoNotOptimize(FBwrite(fb, const_cast<uint8_t*>(frame.data())));
    } else {
        const size_t rowBytes = 4 * static_cast<size_t>(kSide);
        for (int y = kSide - 1; y >= 0; --y)
            benchmark::DoNotOptimize(FBwrite(fb, const_cast<uint8_t*>(&frame[y * rowBytes])));
    }
    FBclose(fb);
}

const std::string& pix32File() {
    static const std::string name = [] {
        std::string n = fbbench::scratchFile(".pix");
        writePix32(n, FBmode::WriteFrame, fbbench::photoFrame(kSide, kSide));
        return n;
    }();
    return name;
}

void BM_Pix32ReadFrame(benchmark::State& state) {
    fbbench::readFrames(state, pix32File());
}

void BM_Pix32ReadRows(benchmark::State& state) {
    fbbench::readRows(state, pix32File());
}

void pix32Writes(benchmark::State& state, int mode) {
    const std::vector<uint8_t> frame = fbbench::photoFrame(kSide, kSide);
    const std::string name = fbbench::scratchFile(".pix");
    for (auto _ : state)
        writePix32(name, mode, frame);
    fbbench::setPictureBytes(state);
}

void BM_Pix32WriteFrame(benchmark::State& state) {
    pix32Writes(state, FBmode::WriteFrame);
}

void BM_Pix32WriteRows(benchmark::State& state) {
    pix32Writes(state, FBmode::WriteLine);
}

} // namespace

BENCHMARK(BM_Pix32ReadFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pix32ReadRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pix32WriteFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pix32WriteRows)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    fbbench::registerFormat("pix", 3);
    return fbbench::runBenchmarks(argc, argv);
}
