// Writes whole documents through the PSD library's writer, in the order its
// users follow, for the tests and the benchmark; records which step failed
// first. Header-only and free of the test framework.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "psd/psd.h"
#include "tests/common/psd_builder.h"

namespace psdtest {

struct WLayer {
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    std::string name;
    uint16_t channels = 4; // 4: ids -1, 0, 1, 2; 3: ids 0, 1, 2
    uint32_t compress = 1; // PackBits asked for
    uint8_t opacity = 255;
    bool hidden = false;
    const char* blend = "norm";
    std::vector<Bytes> planes; // in entry order (alpha first with 4 channels)

    uint32_t width() const { return static_cast<uint32_t>(right - left); }
    uint32_t height() const { return static_cast<uint32_t>(bottom - top); }
};

struct WDoc {
    uint32_t width = 4, height = 3;
    float ppi = 72.0f;
    uint16_t resolutionUnit = 1;
    bool layerState = true;
    uint16_t layerStateValue = 0;
    std::vector<WLayer> layers;
    int32_t mergedCompression = 1;
    Bytes merged; // red, green and blue planes; all zero when short
};

// A layer of the given rectangle with pattern planes.
inline WLayer patternLayer(int32_t top, int32_t left, int32_t bottom, int32_t right, const std::string& name,
                           uint16_t channels = 4, uint32_t compress = 1) {
    WLayer l;
    l.top = top, l.left = left, l.bottom = bottom, l.right = right;
    l.name = name;
    l.channels = channels;
    l.compress = compress;
    for (uint16_t c = 0; c < channels; ++c)
        l.planes.push_back(
            patternPlane(l.width(), l.height(), static_cast<unsigned>(c * 5 + top * 3 + left + 11)));
    return l;
}

// Layers of every kind the writer makes: 3 and 4 channels, raw and PackBits,
// offsets before and past the canvas, odd sizes, names the writer pads, an
// empty layer, opacity, a hidden layer and blend keys.
inline WDoc layeredWDoc(int32_t mergedCompression) {
    WDoc d;
    d.width = 23, d.height = 17;
    d.ppi = 300.0f;
    d.layerStateValue = 1;
    d.layers.push_back(patternLayer(0, 0, 17, 23, "Background", 3, 1));
    WLayer a = patternLayer(-3, -4, 9, 12, "negative offset", 4, 0);
    a.opacity = 128;
    a.blend = "mul ";
    WLayer b = patternLayer(10, 20, 20, 30, "past the canvas", 4, 1);
    b.hidden = true;
    b.blend = "scrn";
    WLayer c = patternLayer(1, 2, 4, 7, "odd", 4, 0);
    c.blend = "lddg";
    WLayer e = patternLayer(5, 5, 5, 5, "", 4, 1); // nothing to paint
    d.layers.insert(d.layers.end(), {a, b, c, e, patternLayer(2, 3, 8, 131, "wide row", 3, 1)});
    d.mergedCompression = mergedCompression;
    d.merged = patternPlane(23, 17 * 3, 77);
    return d;
}

// Two 3-channel layers, the first with rows of 70000 noisy bytes, which pack
// into more than a u16 count holds.
inline WDoc wideRowsWDoc() {
    WDoc d;
    d.width = d.height = 2;
    WLayer wide = patternLayer(0, 0, 2, 70000, "wide", 3, 1);
    for (Bytes& p : wide.planes)
        for (size_t i = 0; i < p.size(); ++i)
            p[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    d.layers = {wide, patternLayer(0, 0, 2, 2, "after", 3, 1)};
    d.merged = patternPlane(2, 6, 1);
    return d;
}

// A name as the writer stores it: spaces make length byte and name a
// multiple of four bytes.
inline std::string paddedName(const std::string& name) {
    std::string s = name.substr(0, 255);
    while (!s.empty() && (s.size() + 1) % 4)
        s += ' ';
    return s;
}

inline uint32_t blendKeyOf(const char* k) {
    return static_cast<uint32_t>(static_cast<uint8_t>(k[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(k[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(k[2])) << 8 | static_cast<uint8_t>(k[3]);
}

// The record a user of the writer builds for a layer.
inline void fillRecord(const WLayer& l, kivo::libPSD::PSDLayerMeta* m) {
    m->top = l.top, m->left = l.left, m->bottom = l.bottom, m->right = l.right;
    m->width = l.width();
    m->height = l.height();
    m->channelCount = l.channels;
    m->setName(l.name.c_str());
    m->opacity = l.opacity;
    m->setVisible(!l.hidden);
    m->blendKey = blendKeyOf(l.blend);
    m->initChannels(l.compress, l.channels);
}

inline void fillInfo(const WDoc& d, kivo::libPSD::PSDFileInfo* info) {
    info->setHeader(d.width, d.height, 8, 3);
    info->setHorizontalResolution(d.ppi);
    info->setVerticalResolution(d.ppi);
    info->setResolutionUnit(d.resolutionUnit);
    if (d.layerState) info->setLayerState(d.layerStateValue);
    info->layerCount = static_cast<uint32_t>(d.layers.size());
    info->prepareImageResources();
}

struct WriteResult {
    std::string failedStep; // empty when every step succeeded
    uint32_t error = 0;     // the document's error right after that step
    std::string text;
    bool laterStepSucceeded = false; // a step after the failed one answered true
    bool closed = false;             // what close answered
    bool ok() const { return failedStep.empty() && closed; }
};

// Runs every step, also after a failure, so that a caller can see that
// nothing succeeds once a write was lost.
inline WriteResult writeDocument(const std::string& path, const WDoc& d) {
    using kivo::libPSD::PSDFile;
    WriteResult res;
    PSDFile* f = PSDFile::open(path.c_str(), true);
    auto step = [&](bool ok, const std::string& name) {
        if (!ok && res.failedStep.empty()) {
            res.failedStep = name;
            res.error = PSDFile::getError(f);
            res.text = PSDFile::getErrorText(f);
        } else if (ok && !res.failedStep.empty()) {
            res.laterStepSucceeded = true;
        }
    };
    kivo::libPSD::PSDFileInfo info;
    fillInfo(d, &info);
    step(PSDFile::writeFileStart(f, info), "file start");
    for (size_t i = 0; i < d.layers.size(); ++i) {
        kivo::libPSD::PSDLayerMeta m;
        fillRecord(d.layers[i], &m);
        step(f->addLayer(static_cast<uint32_t>(i), &m), "record " + std::to_string(i));
    }
    for (size_t i = 0; i < d.layers.size(); ++i)
        for (size_t c = 0; c < d.layers[i].planes.size(); ++c)
            step(PSDFile::writeLayerChannel(f, static_cast<uint32_t>(i), static_cast<uint32_t>(c),
                                            d.layers[i].planes[c].data()),
                 "channel " + std::to_string(i) + "/" + std::to_string(c));
    const size_t mergedBytes = 3 * static_cast<size_t>(d.width) * d.height;
    Bytes zeros;
    if (d.merged.size() < mergedBytes) zeros.assign(mergedBytes, 0);
    step(PSDFile::writeMergedImage(f, static_cast<int32_t>(d.width), d.height, d.mergedCompression,
                                   zeros.empty() ? d.merged.data() : zeros.data()),
         "merged image");
    res.closed = PSDFile::close(f);
    return res;
}

} // namespace psdtest
