// The importer's layer RGBA reader, which nothing in the library calls: its
// planes hold one byte a sample, so it reads 8-bit documents only.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "psd/psd.h"
#include "layered_support.h"
#include "psd_builder.h"
#include "test_support.h"
#include "ymPhotoshopFileImporter.h"

namespace {

using kivo::libPSD::PSDFile;
using Imported = ymPhotoshopFileImporter::ImportedLayer;

// The reader is private; an explicit instantiation may name a private
// member, which hands the test a pointer to it.
using ReadLayerRGBA = void (ymPhotoshopFileImporter::*)(PSDFile*, const kivo::libPSD::PSDLayerMeta*, uint32_t,
                                                        Imported**);
ReadLayerRGBA readLayerRGBA();
template <ReadLayerRGBA member> struct RevealReadLayerRGBA {
    friend ReadLayerRGBA readLayerRGBA() { return member; }
};
template struct RevealReadLayerRGBA<&ymPhotoshopFileImporter::readLayerRGBA>;

// Reads layer 0 of the document at `path` into `layer`.
void readLayer0(const std::string& path, Imported* layer) {
    PSDFile* f = PSDFile::open(path.c_str(), false);
    ASSERT_TRUE(f);
    const kivo::libPSD::PSDLayerMeta* meta = PSDFile::getLayer(f, 0);
    ASSERT_TRUE(meta) << PSDFile::getErrorText(f);
    layer->channelCount = meta->channelCount;
    layer->width = meta->width;
    layer->height = meta->height;
    ymPhotoshopFileImporter importer;
    (importer.*readLayerRGBA())(f, meta, 0, &layer);
    PSDFile::close(f);
}

TEST(PsdLayerRGBA, EightBitPlanesByIdSixteenBitNone) {
    fbtest::TempDir dir;
    psdtest::DocSpec doc;
    doc.layers = {lt::patternPsdLayer(0, 0, 4, 3, {-1, 0, 1, 2}, 0, 5)};
    fbtest::writeFile(dir.path("8.psd"), lt::buildPsd(doc));
    Imported eight;
    readLayer0(dir.path("8.psd"), &eight);
    for (int id = 0; id < 3; ++id) {
        ASSERT_TRUE(eight.planes[id]) << id;
        EXPECT_EQ(
            0, memcmp(eight.planes[id], doc.layers[0].channels[static_cast<size_t>(id) + 1].plane.data(), 12))
            << "slot " << id << " holds channel id " << id << ", not flipped";
    }
    ASSERT_TRUE(eight.planes[3]);
    EXPECT_EQ(0, memcmp(eight.planes[3], doc.layers[0].channels[0].plane.data(), 12));

    // Two bytes a sample: decoded into the one-byte planes, they overran
    // them by the plane's size.
    doc.depth = 16;
    for (psdtest::ChannelSpec& c : doc.layers[0].channels)
        c.plane.resize(2 * c.plane.size(), 0x77);
    fbtest::writeFile(dir.path("16.psd"), lt::buildPsd(doc));
    Imported sixteen;
    readLayer0(dir.path("16.psd"), &sixteen);
    for (uint8_t* plane : sixteen.planes)
        EXPECT_EQ(plane, nullptr);
}

} // namespace
