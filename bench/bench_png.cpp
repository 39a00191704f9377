// PNG decode throughput of a 4096x4096 photo-like RGBA picture, in MB/s of
// RGBA pixels: the library as a frame and as rows (decoded once at the open
// into the row cache), beside libpng's own whole-image read of the same file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <png.h>
#include <string>
#include <vector>

#include "bench_support.h"
#include "fb.h"

namespace {

// The library writes no PNG: libpng makes the file, top row first.
const std::string& pngFile() {
    static std::string name = [] {
        std::string n = fbbench::scratchFile(".png");
        std::vector<uint8_t> frame = fbbench::photoFrame(fbbench::kSide, fbbench::kSide);
        FILE* f = fopen(n.c_str(), "wb");
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        png_set_IHDR(png, info, fbbench::kSide, fbbench::kSide, 8, PNG_COLOR_TYPE_RGB_ALPHA,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        const size_t rowBytes = static_cast<size_t>(fbbench::kSide) * 4;
        for (int y = fbbench::kSide - 1; y >= 0; --y)
            png_write_row(png, &frame[y * rowBytes]);
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return n;
    }();
    return name;
}

void BM_PngReadFrame(benchmark::State& state) {
    fbbench::readFrames(state, pngFile());
}

void BM_PngReadRows(benchmark::State& state) {
    fbbench::readRows(state, pngFile());
}

// libpng on its own: the whole-image read without transforms.
void BM_LibpngReadPng(benchmark::State& state) {
    const std::string& name = pngFile();
    for (auto _ : state) {
        FILE* f = fopen(name.c_str(), "rb");
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, f);
        png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
        benchmark::DoNotOptimize(png_get_rows(png, info));
        png_destroy_read_struct(&png, &info, nullptr);
        fclose(f);
    }
    fbbench::setPictureBytes(state);
}

} // namespace

BENCHMARK(BM_PngReadFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngReadRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngReadPng)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
