// SGI run-length read and write throughput of a 4096x4096 RGBA picture, as one
// frame and as rows, in MB/s of RGBA pixels; and the run-length coder on its
// own, coding and expanding the picture's four channel rows of 16-bit samples
// into one-byte units, as the driver does, in MB/s of RGBA pixels.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_support.h"
#include "fb.h"
#include "sgiimage/sgi_internal.h"

namespace {

constexpr int kSide = fbbench::kSide;

// The picture's channel rows as the driver hands them to the coder: row y of
// channel z at (y * 4 + z) * kSide.
const std::vector<uint16_t>& channelRows() {
    static const std::vector<uint16_t> rows = [] {
        const std::vector<uint8_t> frame = fbbench::photoFrame(kSide, kSide);
        std::vector<uint16_t> v(frame.size());
        for (size_t y = 0; y < static_cast<size_t>(kSide); ++y)
            for (size_t z = 0; z < 4; ++z)
                for (size_t x = 0; x < static_cast<size_t>(kSide); ++x)
                    v[(y * 4 + z) * kSide + x] = frame[(y * kSide + x) * 4 + z];
        return v;
    }();
    return rows;
}

struct Coded {
    std::vector<uint8_t> bytes;
    std::vector<size_t> starts;
};

const Coded& codedRows() {
    static const Coded coded = [] {
        Coded c;
        std::vector<uint8_t> row(2 * kSide + 1);
        const std::vector<uint16_t>& rows = channelRows();
        for (size_t r = 0; r < 4 * static_cast<size_t>(kSide); ++r) {
            const int n = img_rle_compact(&rows[r * kSide], 2, row.data(), 1, kSide);
            c.starts.push_back(c.bytes.size());
            c.bytes.insert(c.bytes.end(), row.begin(), row.begin() + n);
        }
        c.starts.push_back(c.bytes.size());
        return c;
    }();
    return coded;
}

void BM_SgiRleCompact(benchmark::State& state) {
    const std::vector<uint16_t>& rows = channelRows();
    std::vector<uint8_t> out(2 * kSide + 1);
    for (auto _ : state) {
        for (size_t r = 0; r < 4 * static_cast<size_t>(kSide); ++r)
            benchmark::DoNotOptimize(img_rle_compact(&rows[r * kSide], 2, out.data(), 1, kSide));
        benchmark::ClobberMemory();
    }
    fbbench::setPictureBytes(state);
}

void BM_SgiRleExpand(benchmark::State& state) {
    const Coded& coded = codedRows();
    std::vector<uint16_t> out(kSide);
    for (auto _ : state) {
        for (size_t r = 0; r + 1 < coded.starts.size(); ++r)
            benchmark::DoNotOptimize(img_rle_expand_bounded(&coded.bytes[coded.starts[r]],
                                                            coded.starts[r + 1] - coded.starts[r], 1,
                                                            out.data(), kSide, 2));
        benchmark::ClobberMemory();
    }
    fbbench::setPictureBytes(state);
}

} // namespace

BENCHMARK(BM_SgiRleCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SgiRleExpand)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    fbbench::registerFormat("sgi", 4);
    return fbbench::runBenchmarks(argc, argv);
}
