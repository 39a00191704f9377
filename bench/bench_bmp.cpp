// BMP read and write throughput of a 4096x4096 picture in 24 and 32 bits, as one
// frame and as rows, in MB/s of RGBA pixels; and the reads of a 32-bit file
// whose fourth bytes are all 0, which the reader looks through whole before
// it delivers a pixel.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_support.h"
#include "fb.h"

namespace {

// The photo with alpha 0 in a 32-bit file: its fourth bytes all 0.
const std::string& zeroAlphaFile() {
    static const std::string name = [] {
        std::string f = fbbench::scratchFile(".bmp");
        std::vector<uint8_t> frame = fbbench::photoFrame(fbbench::kSide, fbbench::kSide);
        for (size_t i = 3; i < frame.size(); i += 4)
            frame[i] = 0;
        FB* fb = FBopen(f.c_str(), FBmode::WriteFrame, FBformat::BMP32, fbbench::kSide, fbbench::kSide, 4, 0,
                        0, 0);
        if (fb) {
            FBwrite(fb, frame.data());
            FBclose(fb);
        }
        return f;
    }();
    return name;
}

} // namespace

int main(int argc, char** argv) {
    fbbench::registerFormat("bmp", 4);
    fbbench::registerFormat("bmp32", 4);
    benchmark::RegisterBenchmark("BM_Bmp32ZeroAlphaReadFrame", [](benchmark::State& s) {
        fbbench::readFrames(s, zeroAlphaFile());
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Bmp32ZeroAlphaReadRows", [](benchmark::State& s) {
        fbbench::readRows(s, zeroAlphaFile());
    })->Unit(benchmark::kMillisecond);
    return fbbench::runBenchmarks(argc, argv);
}
