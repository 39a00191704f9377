// libFuzzer harness for the PSD library. The input is written to a temporary
// .psd file and opened; every channel of every layer is decoded (into a plane
// of the layer's size, or a smaller one for huge layers, which exercises the
// decoders' bounds), packed into RGBA (from 16-bit samples in 16-bit
// documents), composited onto the canvas, and the merged image is read.
#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "fuzz_common.h"
#include "psd/psd.h"

using namespace kivo::libPSD;

namespace {

// Planes above this many samples are decoded into a plane of this size.
constexpr uint64_t kMaxPlane = 1 << 22;
// Canvases above this many pixels are not composited or merged.
constexpr uint64_t kMaxCanvas = 1 << 20;

void compositeLayer(PSDFile* f, const PSDLayerMeta* m, const std::vector<std::vector<uint8_t>>& planes,
                    std::vector<std::vector<uint8_t>>& canvas) {
    const uint32_t w = f->info.header.width, h = f->info.header.height;
    std::vector<uint8_t> alpha = planes[3];
    uint8_t* dst[3] = {canvas[0].data(), canvas[1].data(), canvas[2].data()};
    uint8_t* dstA = canvas[3].data();
    PSDRect rect;
    rect.set(m->left, m->top, m->right, m->bottom);
    kivo::libPSD::compositeLayer(planes[0].data(), planes[1].data(), planes[2].data(), alpha.data(),
                                 m->getOpacity(), &rect, m->getBlendMode(), w, h, &dst[0], &dst[1], &dst[2],
                                 &dstA);
}

void readDocument(PSDFile* f) {
    const uint32_t w = f->info.header.width, h = f->info.header.height;
    const uint64_t canvasPixels = static_cast<uint64_t>(w) * h;
    const bool smallCanvas = canvasPixels > 0 && canvasPixels <= kMaxCanvas;
    std::vector<std::vector<uint8_t>> canvas(4, std::vector<uint8_t>(smallCanvas ? canvasPixels : 0));
    const size_t bytesPerSample = f->info.header.depth == 16 ? 2 : 1;
    for (uint32_t l = 0; l < f->info.layerCount; ++l) {
        const PSDLayerMeta* m = PSDFile::getLayer(f, l);
        if (!m) break;
        const uint64_t samples = m->pixelCount < kMaxPlane ? m->pixelCount : kMaxPlane;
        std::vector<std::vector<uint8_t>> planes(4, std::vector<uint8_t>(samples, 255));
        std::vector<std::vector<uint16_t>> wide(
            4, std::vector<uint16_t>(bytesPerSample == 2 ? samples : 0, 0xFFFF));
        for (uint32_t c = 0; c < m->channelCount; ++c) {
            std::vector<uint8_t> plane(samples * bytesPerSample + 1);
            PSDFile::readLayerChannel(f, l, c, plane.data(), samples);
            const int id = m->channels[c].id;
            if (id < -1 || id > 2) continue;
            const size_t slot = id < 0 ? 3 : static_cast<size_t>(id);
            planes[slot].assign(plane.begin(), plane.begin() + static_cast<long>(samples));
            if (bytesPerSample == 2) memcpy(wide[slot].data(), plane.data(), 2 * samples);
        }
        if (samples == 0) continue;
        std::vector<uint32_t> rgba(samples);
        composeRGBA8(static_cast<int>(samples), planes[0].data(), planes[1].data(), planes[2].data(),
                     planes[3].data(), rgba.data(), true);
        // The 16-bit packing, with and without alpha and premultiplication.
        if (bytesPerSample == 2) {
            composeRGBA16to8(static_cast<int>(samples), wide[0].data(), wide[1].data(), wide[2].data(),
                             wide[3].data(), rgba.data(), true);
            composeRGBA16to8(static_cast<int>(samples), wide[0].data(), wide[1].data(), wide[2].data(),
                             nullptr, rgba.data(), false);
        }
        if (smallCanvas && samples == m->pixelCount) compositeLayer(f, m, planes, canvas);
    }
    if (smallCanvas) {
        std::vector<uint8_t> rgb(3 * canvasPixels);
        PSDFile::readMergedImage(f, w, h, rgb.data(), UINT64_MAX);
    }
}

} // namespace

bool fuzzSelectFormat(const char* name) {
    return strcmp(name, "psd") == 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool chosen = fuzzChooseFormat();
    (void)chosen;
    fuzzWithTempFile(data, size, ".psd", [](const std::string& path) {
        PSDFile* f = PSDFile::open(path.c_str(), false);
        if (f) readDocument(f);
        PSDFile::close(f);
    });
    return 0;
}
