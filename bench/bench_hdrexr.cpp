// Decoding a 4096x4096 Radiance RGBE or OpenEXR picture into an image
// object, in MB/s of image pixels produced (12 bytes a pixel for the float
// RGB of RGBE, 8 for the half RGBA of OpenEXR).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include <OpenEXR/ImfRgbaFile.h>

#include "bench_support.h"
#include "fb.h"
#include "imagetype/TypedImage.h"
#include "tests/libfb/hdr_bytes.h"

namespace {

constexpr int kSide = fbbench::kSide;

const std::vector<uint8_t>& frame() {
    static std::vector<uint8_t> f = fbbench::photoFrame(kSide, kSide);
    return f;
}

// The photo as RGBE pixels, top row first: the bytes as mantissas (kept at
// 128 or more, as an encoder normalises them) under a few exponents.
hdrbytes::Bytes rgbePicture() {
    const std::vector<uint8_t>& f = frame();
    hdrbytes::Bytes px(4 * static_cast<size_t>(kSide) * kSide);
    for (int y = 0; y < kSide; ++y) {
        const uint8_t* row = &f[4 * static_cast<size_t>(kSide - 1 - y) * kSide];
        for (int x = 0; x < kSide; ++x) {
            uint8_t* p = &px[4 * (static_cast<size_t>(y) * kSide + x)];
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>(128 + row[4 * x + c] / 2);
            p[3] = static_cast<uint8_t>(126 + row[4 * x] / 64);
        }
    }
    return px;
}

std::string hdrFile(bool rle) {
    std::string name = fbbench::scratchFile(".hdr");
    const hdrbytes::Bytes data = hdrbytes::file(kSide, kSide, rgbePicture(), rle);
    FILE* f = fopen(name.c_str(), "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    return name;
}

std::string exrFile(Imf::Compression compression) {
    std::string name = fbbench::scratchFile(".exr");
    const std::vector<uint8_t>& f = frame();
    std::vector<Imf::Rgba> pixels(static_cast<size_t>(kSide) * kSide);
    for (int y = 0; y < kSide; ++y) {
        const uint8_t* row = &f[4 * static_cast<size_t>(kSide - 1 - y) * kSide];
        for (int x = 0; x < kSide; ++x) {
            const uint8_t* s = row + 4 * x;
            pixels[static_cast<size_t>(y) * kSide + x] =
                Imf::Rgba(std::pow(s[0] / 255.0f, 2.2f) * 4, std::pow(s[1] / 255.0f, 2.2f) * 4,
                          std::pow(s[2] / 255.0f, 2.2f) * 4, s[3] / 255.0f);
        }
    }
    Imf::RgbaOutputFile out(name.c_str(), kSide, kSide, Imf::WRITE_RGBA, 1, Imath::V2f(0, 0), 1,
                            Imf::INCREASING_Y, compression);
    out.setFrameBuffer(pixels.data(), 1, kSide);
    out.writePixels(kSide);
    return name;
}

// Open, decode into the image object, close; the object is kept from one
// iteration to the next, as an application reloading a picture would.
template <class Image> void decodeLoop(benchmark::State& state, const std::string& file) {
    Image image;
    for (auto _ : state) {
        FB* fb = FBopen(file.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0, 0, 0);
        if (FBreadImage(fb, &image) != kSide * kSide) state.SkipWithError(FBgetError());
        FBclose(fb);
        benchmark::DoNotOptimize(image.pixels());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide * image.pixelSize());
}

void BM_HdrDecodeRle(benchmark::State& state) {
    static const std::string file = hdrFile(true);
    decodeLoop<ymImage::Float3Image>(state, file);
}

void BM_HdrDecodeFlat(benchmark::State& state) {
    static const std::string file = hdrFile(false);
    decodeLoop<ymImage::Float3Image>(state, file);
}

void BM_ExrDecode(benchmark::State& state, Imf::Compression compression) {
    const std::string file = exrFile(compression);
    decodeLoop<ymImage::Half4Image>(state, file);
}

} // namespace

BENCHMARK(BM_HdrDecodeRle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HdrDecodeFlat)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExrDecode, none, Imf::NO_COMPRESSION)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExrDecode, zip, Imf::ZIP_COMPRESSION)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExrDecode, piz, Imf::PIZ_COMPRESSION)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
