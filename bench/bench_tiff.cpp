// TIFF read and write throughput of a 4096x4096 RGB picture, in MB/s of RGBA
// pixels: 8-bit LZW as one frame and as rows; 16-bit LZW written from 8-byte
// pixels and read back as 4-byte ones; LogLuv written from a float image
// and loaded into one.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "fb.h"
#include "imagetype/TypedImage.h"

namespace {

constexpr int kSide = fbbench::kSide;

// The photo as 8-byte pixels: each byte repeated as the low byte.
const std::vector<uint8_t>& wideFrame() {
    static const std::vector<uint8_t> wide = [] {
        const std::vector<uint8_t> frame = fbbench::photoFrame(kSide, kSide);
        std::vector<uint8_t> w(2 * frame.size());
        for (size_t i = 0; i < frame.size() / 4; ++i) {
            // Both halves get the same four bytes, so a sample v becomes v * 257 in either byte
            // order: 200 gives 51400 and 255 gives 65535.
            memcpy(&w[8 * i], &frame[4 * i], 4);
            memcpy(&w[8 * i + 4], &frame[4 * i], 4);
        }
        return w;
    }();
    return wide;
}

// Built on first use and kept until the process ends. Samples are copied in the frame's order,
// four floats a pixel, and scaled to 0..1, so the disc's 230 becomes about 0.902.
const ymImage::Float4Image& floatImage() {
    static ymImage::Float4Image* image = [] {
        auto* im = new ymImage::Float4Image;
        im->allocate(kSide, kSide);
        const std::vector<uint8_t> frame = fbbench::photoFrame(kSide, kSide);
        auto* f = static_cast<float*>(im->pixels());
        for (size_t i = 0; i < frame.size(); ++i)
            f[i] = frame[i] / 255.0f;
        return im;
    }();
    return *image;
}

void writeWide(const std::string& name) {
    FB* fb = FBopen(name.c_str(), FBmode::WriteFrame, FBformat::TIFF16, kSide, kSide, 3, 0, 0, 0);
    // The cast only satisfies FBwrite's parameter type; the frame is shared by all calls and must
    // not be modified.
    benchmark::DoNotOptimize(FBwrite(fb, const_cast<uint8_t*>(wideFrame().data())));
    FBclose(fb);
}

void writeLogLuv(const std::string& name) {
    FB* fb = FBopen(name.c_str(), FBmode::WriteFrame, FBformat::TIFF32, kSide, kSide, 3, 0, 0, 0);
    benchmark::DoNotOptimize(FBwriteImage(fb, &floatImage()));
    FBclose(fb);
}

void BM_Tiff16WriteFrame(benchmark::State& state) {
    const std::string name = fbbench::scratchFile(".tif");
    for (auto _ : state)
        writeWide(name);
    fbbench::setPictureBytes(state);
}

void BM_Tiff16ReadFrame(benchmark::State& state) {
    // The library may call this function several times while it settles on an iteration count; the
    // static makes the file once for all of them, before the timed loop. readFrames passes a
    // buffer of 4 bytes a pixel, so the time includes narrowing the 16-bit samples.
    static const std::string name = [] {
        std::string n = fbbench::scratchFile(".tif");
        writeWide(n);
        return n;
    }();
    fbbench::readFrames(state, name);
}

void BM_LogLuvWriteImage(benchmark::State& state) {
    const std::string name = fbbench::scratchFile(".tif");
    for (auto _ : state)
        writeLogLuv(name);
    fbbench::setPictureBytes(state);
}

void BM_LogLuvLoadImage(benchmark::State& state) {
    static const std::string name = [] {
        std::string n = fbbench::scratchFile(".tif");
        writeLogLuv(n);
        return n;
    }();
    for (auto _ : state) {
        ymImage::Image* image = FBloadImage(name.c_str());
        benchmark::DoNotOptimize(image);
        // The caller owns the loaded image. Freeing it in the loop keeps memory flat across
        // iterations and makes its release part of the measured time.
        delete image;
    }
    fbbench::setPictureBytes(state);
}

} // namespace

// These register during static initialization, ahead of the 8-bit measurements that main adds.
BENCHMARK(BM_Tiff16WriteFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tiff16ReadFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogLuvWriteImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogLuvLoadImage)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    fbbench::registerFormat("tiff", 3);
    return fbbench::runBenchmarks(argc, argv);
}
