// What our reader, ImageMagick and the npm readers see in a document, in one
// form, for the differential tests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "npm_psd_tools.h"
#include "psd_test_util.h"

namespace psdtest {

inline std::string keyText(uint32_t key) {
    std::string s;
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>(key >> (24 - 8 * i));
    return s;
}

// Our reading of one layer: record fields and straight RGBA packed from the
// decoded planes (alpha 255 without a transparency channel).
inline fbtest::SeenLayer ourLayer(kivo::libPSD::PSDFile* f, uint32_t index) {
    const kivo::libPSD::PSDLayerMeta* m = kivo::libPSD::PSDFile::getLayer(f, index);
    fbtest::SeenLayer l;
    l.name = m->getName() ? m->getName() : "";
    l.top = m->top, l.left = m->left, l.bottom = m->bottom, l.right = m->right;
    l.opacity = m->opacity;
    l.blendKey = keyText(m->blendKey);
    l.hidden = !m->isVisible();
    std::map<int, Bytes> planes;
    for (uint32_t c = 0; c < m->channelCount; ++c) {
        Bytes plane(m->pixelCount);
        if (m->pixelCount && kivo::libPSD::PSDFile::readLayerChannel(f, index, c, plane.data(), plane.size()))
            planes[m->channels[c].id] = plane;
    }
    if (m->pixelCount && planes.count(0) && planes.count(1) && planes.count(2)) {
        l.rgba.resize(4 * static_cast<size_t>(m->pixelCount));
        kivo::libPSD::composeRGBA8(static_cast<int>(m->pixelCount), planes[0].data(), planes[1].data(),
                                   planes[2].data(), planes.count(-1) ? planes[-1].data() : nullptr,
                                   reinterpret_cast<uint32_t*>(l.rgba.data()), false);
    }
    return l;
}

// The first word of each channel's data of a layer.
inline std::vector<uint16_t> compressionWords(kivo::libPSD::PSDFile* f, const Bytes& file, uint32_t index) {
    std::vector<uint16_t> words;
    uint64_t p = f->channelDataStart;
    for (uint32_t l = 0; l <= index; ++l)
        for (const kivo::libPSD::PSDChannelInfo& ch : f->layers[l]->channels) {
            if (l == index) words.push_back(static_cast<uint16_t>(file[p] << 8 | file[p + 1]));
            p += ch.length;
        }
    return words;
}

inline void expectSameLayer(const fbtest::SeenLayer& ours, const fbtest::SeenLayer& theirs,
                            const std::string& who, bool comparePixels) {
    EXPECT_EQ(ours.name, theirs.name) << who;
    EXPECT_EQ(ours.top, theirs.top) << who << " " << ours.name;
    EXPECT_EQ(ours.left, theirs.left) << who << " " << ours.name;
    EXPECT_EQ(ours.bottom, theirs.bottom) << who << " " << ours.name;
    EXPECT_EQ(ours.right, theirs.right) << who << " " << ours.name;
    EXPECT_EQ(ours.opacity, theirs.opacity) << who << " " << ours.name;
    EXPECT_EQ(ours.blendKey, theirs.blendKey) << who << " " << ours.name;
    EXPECT_EQ(ours.hidden, theirs.hidden) << who << " " << ours.name;
    if (comparePixels) {
        EXPECT_TRUE(ours.rgba == theirs.rgba) << who << " pixels of " << ours.name;
    }
}

// The samples of an 8-bit picture as bytes.
inline Bytes rgbaOf(const fbtest::Picture& p) {
    Bytes b(p.samples.size());
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<uint8_t>(p.samples[i]);
    return b;
}

} // namespace psdtest
