// JPEG decode and encode throughput of a 4096x4096 photo-like picture at
// quality 90, in MB/s of RGBA pixels (4 bytes a pixel for every figure, so
// they compare): the library as a frame and as rows, libjpeg decoding the
// same file into packed RGB by itself, and the djpeg program run on it;
// writing as a frame and as rows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <string>
#include <vector>

#include "bench_support.h"
#include "fb.h"

namespace {

const std::string& jpegFile() {
    static std::string name = [] {
        std::string n = fbbench::scratchFile(".jpg");
        std::vector<uint8_t> frame = fbbench::photoFrame(fbbench::kSide, fbbench::kSide);
        FB* fb = FBopen(n.c_str(), FBmode::WriteFrame, FBformat::JPEG, fbbench::kSide, fbbench::kSide, 3,
                        72.0f, 2, 90.0f);
        FBwrite(fb, frame.data());
        FBclose(fb);
        return n;
    }();
    return name;
}

void BM_JpegReadFrame(benchmark::State& state) {
    fbbench::readFrames(state, jpegFile());
}

void BM_JpegReadRows(benchmark::State& state) {
    fbbench::readRows(state, jpegFile());
}

// libjpeg on its own: default decompression into packed RGB, a scanline at a time.
void BM_LibjpegDecode(benchmark::State& state) {
    const std::string& name = jpegFile();
    std::vector<uint8_t> row(static_cast<size_t>(fbbench::kSide) * 3);
    for (auto _ : state) {
        FILE* f = fopen(name.c_str(), "rb");
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_stdio_src(&cinfo, f);
        jpeg_read_header(&cinfo, TRUE);
        jpeg_start_decompress(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW rows[1] = {row.data()};
            jpeg_read_scanlines(&cinfo, rows, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        fclose(f);
        benchmark::DoNotOptimize(row.data());
    }
    fbbench::setPictureBytes(state);
}

// The djpeg program on the same file, start-up included.
void BM_DjpegCommand(benchmark::State& state) {
    const std::string command = "djpeg -outfile /dev/null '" + jpegFile() + "'";
    if (system("command -v djpeg >/dev/null 2>&1") != 0) {
        state.SkipWithError("djpeg is not installed");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(system(command.c_str()));
    fbbench::setPictureBytes(state);
}

void BM_JpegWriteFrame(benchmark::State& state) {
    std::vector<uint8_t> frame = fbbench::photoFrame(fbbench::kSide, fbbench::kSide);
    std::string name = fbbench::scratchFile(".jpg");
    for (auto _ : state) {
        FB* fb = FBopen(name.c_str(), FBmode::WriteFrame, FBformat::JPEG, fbbench::kSide, fbbench::kSide, 3,
                        72.0f, 2, 90.0f);
        benchmark::DoNotOptimize(FBwrite(fb, frame.data()));
        FBclose(fb);
    }
    fbbench::setPictureBytes(state);
}

void BM_JpegWriteRows(benchmark::State& state) {
    std::vector<uint8_t> frame = fbbench::photoFrame(fbbench::kSide, fbbench::kSide);
    std::string name = fbbench::scratchFile(".jpg");
    const size_t rowBytes = 4 * static_cast<size_t>(fbbench::kSide);
    for (auto _ : state) {
        FB* fb = FBopen(name.c_str(), FBmode::WriteLine, FBformat::JPEG, fbbench::kSide, fbbench::kSide, 3,
                        72.0f, 2, 90.0f);
        for (int y = fbbench::kSide - 1; y >= 0; --y)
            benchmark::DoNotOptimize(FBwrite(fb, &frame[y * rowBytes]));
        FBclose(fb);
    }
    fbbench::setPictureBytes(state);
}

} // namespace

BENCHMARK(BM_JpegReadFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegReadRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibjpegDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DjpegCommand)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegWriteFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegWriteRows)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
