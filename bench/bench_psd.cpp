// PSD layer reading throughput: open a 4096x4096 document with 4 full-size
// layers of 4 channels each, decode every channel and pack each layer into
// premultiplied RGBA, in MB/s of RGBA produced. One document per channel
// compression: PackBits (what most writers use), raw and zip.
//
// PSD writing throughput: the library's writer makes the same document (file
// start, 4 records, 16 channels, the merged image, close), in MB/s of layer
// RGBA written; PackBits and raw channels.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "psd/psd.h"
#include "tests/common/psd_builder.h"
#include "tests/psd/psd_write_doc.h"

using namespace kivo::libPSD;

namespace {

// Used for building both documents and for the byte counts, so the figures follow when it changes.
constexpr int kLayers = 4;

const std::string& documentFile(uint16_t compression) {
    // Indexed by the compression code itself, which therefore has to be 0 to 3.
    static std::string names[4];
    std::string& name = names[compression];
    // The library calls a benchmark function several times to settle the iteration count; the kept
    // name means the document is built once for each compression.
    if (!name.empty()) return name;
    const int side = fbbench::kSide;
    psdtest::DocSpec doc;
    doc.width = doc.height = side;
    for (int l = 0; l < kLayers; ++l) {
        // Each layer a differently shifted copy of the photo-like frame.
        const std::vector<uint8_t> frame = fbbench::photoFrame(side, side);
        psdtest::LayerSpec layer;
        layer.bottom = layer.right = side;
        layer.name = "layer " + std::to_string(l);
        // PSD channel ids: -1 is the transparency, 0 to 2 are red, green and blue.
        const int ids[] = {-1, 0, 1, 2};
        for (int id : ids) {
            psdtest::ChannelSpec c;
            c.id = static_cast<int16_t>(id);
            c.compression = compression;
            c.plane.resize(static_cast<size_t>(side) * side);
            // Maps the id to its byte in an RGBA pixel, so -1 becomes 3.
            const int component = id < 0 ? 3 : id;
            // Layer l starts l * 977 pixels into the frame and wraps at the end: in layer 2,
            // plane[0] comes from pixel 1954 and the last 1954 entries from the frame's first
            // pixels.
            for (size_t i = 0; i < c.plane.size(); ++i)
                c.plane[i] = frame[((i + l * 977) % c.plane.size()) * 4 + component];
            layer.channels.push_back(std::move(c));
        }
        doc.layers.push_back(std::move(layer));
    }
    // The merged image is three planes of constant 128, one after the other.
    doc.merged = std::vector<uint8_t>(3 * static_cast<size_t>(side) * side, 128);
    name = fbbench::scratchFile(".psd");
    const std::vector<uint8_t> bytes = psdtest::buildDocument(doc);
    FILE* f = fopen(name.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return name;
}

void BM_PsdReadLayers(benchmark::State& state) {
    // The argument given at registration is the compression code. The document is built here,
    // before the timed loop.
    const std::string& name = documentFile(static_cast<uint16_t>(state.range(0)));
    const size_t pixels = static_cast<size_t>(fbbench::kSide) * fbbench::kSide;
    // Planes in the order red, green, blue, alpha, reused for every layer. They fit because each
    // layer covers the whole canvas, so its pixelCount equals pixels.
    std::vector<std::vector<uint8_t>> planes(4, std::vector<uint8_t>(pixels));
    std::vector<uint32_t> rgba(pixels);
    for (auto _ : state) {
        // Opening is inside the loop, so parsing the document's structure is timed with the
        // decoding.
        PSDFile* f = PSDFile::open(name.c_str(), false);
        for (uint32_t l = 0; l < f->info.layerCount; ++l) {
            const PSDLayerMeta* m = PSDFile::getLayer(f, l);
            for (uint32_t c = 0; c < m->channelCount; ++c) {
                // A negative id goes to plane 3. Other ids index the planes directly, which holds
                // for the ids 0 to 2 that documentFile writes.
                const int id = m->channels[c].id;
                PSDFile::readLayerChannel(f, l, c, planes[id < 0 ? 3 : id].data(), m->pixelCount);
            }
            // All four channels must have been read before this call, as it combines them pixel by
            // pixel.
            composeRGBA8(static_cast<int>(m->pixelCount), planes[0].data(), planes[1].data(),
                         planes[2].data(), planes[3].data(), rgba.data(), true);
            benchmark::DoNotOptimize(rgba.data());
        }
        PSDFile::close(f);
    }
    // 4 layers * 16777216 pixels * 4 bytes = 268435456 bytes a round; the merged image is not
    // counted.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLayers *
                            static_cast<int64_t>(pixels) * 4);
}

// The planes of the layers of documentFile(), as the writer takes them.
const psdtest::WDoc& writerDocument(uint32_t compress) {
    // One document for raw and one for packed channels, kept between calls. Any non-zero value
    // selects the second, and a document without layers is one not yet filled.
    static psdtest::WDoc docs[2];
    psdtest::WDoc& d = docs[compress ? 1 : 0];
    if (!d.layers.empty()) return d;
    const int side = fbbench::kSide;
    const size_t pixels = static_cast<size_t>(side) * side;
    const std::vector<uint8_t> frame = fbbench::photoFrame(side, side);
    d.width = d.height = side;
    for (int l = 0; l < kLayers; ++l) {
        psdtest::WLayer layer;
        layer.bottom = layer.right = side;
        layer.name = "layer " + std::to_string(l);
        layer.compress = compress;
        // Alpha comes first, the same order as the ids -1, 0, 1, 2 in documentFile.
        for (int component : {3, 0, 1, 2}) {
            std::vector<uint8_t> plane(pixels);
            for (size_t i = 0; i < pixels; ++i)
                plane[i] = frame[((i + l * 977) % pixels) * 4 + component];
            layer.planes.push_back(std::move(plane));
        }
        d.layers.push_back(std::move(layer));
    }
    // The merged image follows the layers, so a run uses one kind of compression throughout.
    d.mergedCompression = compress ? PSD_COMPRESSION_PACKBITS : PSD_COMPRESSION_RAW;
    d.merged = std::vector<uint8_t>(3 * pixels, 128);
    return d;
}

void BM_PsdWriteLayers(benchmark::State& state) {
    // Filling the planes happens before the loop, so only writeDocument is timed.
    const psdtest::WDoc& d = writerDocument(static_cast<uint32_t>(state.range(0)));
    const std::string name = fbbench::scratchFile(".psd");
    for (auto _ : state) {
        const psdtest::WriteResult r = psdtest::writeDocument(name, d);
        if (!r.ok()) {
            // The result's text becomes the benchmark's error, and the break ends the loop at the
            // first failed write.
            state.SkipWithError(r.text.c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLayers *
                            static_cast<int64_t>(fbbench::kSide) * fbbench::kSide * 4);
}

} // namespace

// The argument is the compress flag of writerDocument, 1 or 0, while the read benchmarks below
// pass a PSD compression code.
BENCHMARK(BM_PsdWriteLayers)->Arg(1)->ArgName("packbits")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PsdWriteLayers)->Arg(0)->ArgName("raw")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PsdReadLayers)
    ->Arg(PSD_COMPRESSION_PACKBITS)
    ->ArgName("packbits")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PsdReadLayers)->Arg(PSD_COMPRESSION_RAW)->ArgName("raw")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PsdReadLayers)->Arg(PSD_COMPRESSION_ZIP)->ArgName("zip")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
