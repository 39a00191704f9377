/*
 * Exports one stack of three unlike layers and compares what different readers find in the file
 * with the pixels the stack was built from. The first test uses lt::parsePsd and sees the raw
 * fields, the second asks ImageMagick, the third ag-psd and psd. They share threeLayers and
 * makeStack for the input, and layerPixel and expectedName for the expectation. Source pixels are
 * straight colour with the top row first, whereas the stack holds premultiplied images placed from
 * the bottom, so each comparison goes through that flip and a rounding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "layered/PsdExportChannels.h"
#include "layered_support.h"
#include "npm_psd_tools.h"
#include "paint/PaintManager.h"
#include "test_support.h"
#include "ymPhotoshopFileExporter.h"

namespace {

// Width and height differ, so swapped sides or a wrong row stride cannot go unnoticed.
constexpr int kW = 10, kH = 8;

// x and y place the layer's lower left corner on the canvas, counted from the bottom, although
// straight begins with the top row. A null name asks for the exporter's numbered one.
struct SourceLayer {
    int w, h, x, y;
    float opacity;
    bool visible;
    LayerBlendMode blend;
    const char* name;
    std::vector<uint8_t> straight; // top row first
};

// Three layers: one at a negative offset, one larger than the canvas, one
// inside it; opacity 0.5, a hidden one, blends 1, 15 and 3.
std::vector<SourceLayer> threeLayers() {
    // On the 10 x 8 canvas the first layer shows only columns 0 to 3 of the four lowest rows, the
    // second covers everything, and the third fills columns 5 to 8 of rows 4 to 6 from the bottom.
    // Together they exercise clipping, full cover and padding.
    std::vector<SourceLayer> layers = {
        {6, 5, -2, -1, 0.5f, true, 1, "Half", {}},
        {14, 11, -3, -2, 1.0f, false, 15, "Layer with a rather long name", {}},
        {4, 3, 5, 4, 0.8f, true, 3, nullptr, {}},
    };
    unsigned seed = 3;
    for (SourceLayer& l : layers)
        l.straight = lt::straightPixels(l.w, l.h, seed++);
    return layers;
}

// Layers are added in list order, bottom first, which is also their order in the file, so tests
// can match them by index.
int makeStack(const std::vector<SourceLayer>& layers) {
    const int stack = PaintCore.NewLayerStack();
    for (const SourceLayer& l : layers) {
        ym::TempReference<ilSPMemoryImg> image = lt::premultipliedImage(l.w, l.h, l.straight);
        PntHandle h = PaintCore.AddLayer(image.get(), nullptr, 0, 1, true, true, stack, l.x, l.y,
                                         defaultPntHandle, true, true, false);
        PaintCore.SetLayerOpacity(l.opacity, h);
        PaintCore.SetLayerVisible(l.visible, h, false);
        PaintCore.SetLayerBlend(l.blend, h);
        PaintCore.SetLayerContainerName(l.name, h);
    }
    return stack;
}

ym::TempReference<ilSPMemoryImg> composite() {
    return lt::premultipliedImage(kW, kH, lt::straightPixels(kW, kH, 99));
}

// The straight pixel the canvas shows of a layer at canvas (x, row) with row
// counted from the top, or nothing.
bool layerPixel(const SourceLayer& l, int x, int topRow, const uint8_t** px) {
    const int yUp = kH - 1 - topRow; // the layers' coordinates count from the bottom
    // For the first layer, canvas (0, 7) is the bottom row: yUp = 0, lx = 2, ly = 1. The row
    // counted from the top is 5 - 1 - 1 = 3, so the pixel starts at (3 x 6 + 2) x 4 = 80. The
    // pointer leads into l.straight, and px stays untouched when the result is false.
    const int lx = x - l.x, ly = yUp - l.y;
    if (lx < 0 || ly < 0 || lx >= l.w || ly >= l.h) return false;
    *px = &l.straight[(static_cast<size_t>(l.h - 1 - ly) * l.w + lx) * 4];
    return true;
}

std::string expectedName(const SourceLayer& l, int index) {
    if (l.name) return l.name;
    char t[32];
    snprintf(t, sizeof t, "Layer %03d", index + 1);
    return t;
}

struct Exported {
    lt::PsdDoc doc;
    std::vector<uint8_t> bytes;
};

::testing::AssertionResult exportAndParse(const std::string& path, int stack, bool background, Exported* out,
                                          ymFileMetadata* meta = nullptr) {
    ym::TempReference<ilSPMemoryImg> comp = composite();
    ymPhotoshopFileExporter exporter;
    // The exporter may switch the current stack while it works, but must put it back; this is
    // checked before the file is read.
    const int current = PaintCore.GetCurrentLayerStack();
    if (!exporter.savePSDImg(*comp, ymOS::Filename(path.c_str()), stack, meta, background))
        return ::testing::AssertionFailure() << "savePSDImg failed";
    if (PaintCore.GetCurrentLayerStack() != current)
        return ::testing::AssertionFailure() << "stack not restored";
    out->bytes = fbtest::readFile(path);
    std::string why;
    if (!lt::parsePsd(out->bytes, &out->doc, &why)) return ::testing::AssertionFailure() << why;
    return ::testing::AssertionSuccess();
}

TEST(PsdExport, LayersReadBackAsExported) {
    fbtest::TempDir dir;
    const std::vector<SourceLayer> layers = threeLayers();
    const int stack = makeStack(layers);
    for (bool background : {false, true}) {
        SCOPED_TRACE(background ? "with background" : "without background");
        Exported e;
        ASSERT_TRUE(exportAndParse(dir.path("three.psd"), stack, background, &e));
        const lt::PsdDoc& d = e.doc;
        EXPECT_EQ(d.width, static_cast<uint32_t>(kW));
        EXPECT_EQ(d.height, static_cast<uint32_t>(kH));
        EXPECT_EQ(d.channels, 3);
        EXPECT_EQ(d.depth, 8);
        EXPECT_EQ(d.mode, 3);
        const int first = background ? 1 : 0;
        ASSERT_EQ(d.layerCount, 3 + first);
        ASSERT_EQ(d.resources.size(), 2u);
        EXPECT_EQ(d.resources[1].first, 1024);
        // The word in resource 1024 is the index of the first stack layer: 1 behind a background,
        // otherwise 0.
        EXPECT_EQ(bytes::get_u16be(d.resources[1].second.data()), first);
        if (background) {
            const lt::PsdLayer& bg = d.layers[0];
            EXPECT_EQ(bg.name, "Background (Orvik) ");
            EXPECT_EQ(bg.flags, 0x29);
            ASSERT_EQ(bg.blocks.size(), 1u);
            EXPECT_EQ(bg.blocks[0].first, "lspf");
            for (const lt::PsdChannel& ch : bg.channels)
                EXPECT_EQ(ch.plane, std::vector<uint8_t>(kW * kH, 255));
        }
        const char* keys[] = {"mul ", "lddg", "norm"};
        // Opacity times 255, truncated: 0.5 gives 127, 0.8 gives 204. Blend 3 has the key of
        // normal.
        const uint8_t opacities[] = {127, 255, 204};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE("layer " + std::to_string(i));
            const lt::PsdLayer& l = d.layers[static_cast<size_t>(first + i)];
            // A record spans the whole canvas whatever the layer's own size; the offset is already
            // applied to the pixels.
            EXPECT_EQ(l.top, 0);
            EXPECT_EQ(l.left, 0);
            EXPECT_EQ(l.bottom, kH);
            EXPECT_EQ(l.right, kW);
            EXPECT_EQ(l.name, expectedName(layers[static_cast<size_t>(i)], i));
            EXPECT_EQ(l.nameLength, l.name.size());
            EXPECT_EQ(l.blendKey, keys[i]);
            EXPECT_EQ(l.opacity, opacities[i]);
            EXPECT_EQ(l.flags, layers[static_cast<size_t>(i)].visible ? 0 : 2);
            ASSERT_EQ(l.channels.size(), 4u);
            for (int c = 0; c < 4; ++c) {
                const lt::PsdChannel& ch = l.channels[static_cast<size_t>(c)];
                EXPECT_EQ(ch.id, c - 1);
                EXPECT_EQ(ch.compression, 1);
                // Channel ids run -1, 0, 1, 2, while a pixel has alpha in byte 3, so channel 0
                // compares with byte 3 and channel 1 with byte 0.
                const int byte = c == 0 ? 3 : c - 1;
                for (int row = 0; row < kH; ++row)
                    for (int x = 0; x < kW; ++x) {
                        const uint8_t* px = nullptr;
                        const int got = ch.plane[static_cast<size_t>(row) * kW + x];
                        if (!layerPixel(layers[static_cast<size_t>(i)], x, row, &px)) {
                            ASSERT_EQ(got, 0) << "uncovered (" << x << ", " << row << ")";
                        } else {
                            // The difference of one allows for the rounding into premultiplied
                            // bytes and back. It can hold only for pixels whose colour survives
                            // that trip: at alpha 1 a premultiplied byte is either 0 or 1. A
                            // change to the pixel pattern has to respect this.
                            ASSERT_NEAR(got, px[byte], 1)
                                << "channel " << c - 1 << " at (" << x << ", " << row << ")";
                        }
                    }
            }
        }
        // The merged image is the composite's colour as it is, top row first.
        ym::TempReference<ilSPMemoryImg> comp = composite();
        // No unpremultiplying takes place here, hence the exact comparison. File row 0 is row kH -
        // 1 - 0 = 7 in memory.
        for (int c = 0; c < 3; ++c)
            for (int row = 0; row < kH; ++row)
                for (int x = 0; x < kW; ++x)
                    ASSERT_EQ(d.merged[c][static_cast<size_t>(row) * kW + x],
                              comp->getDataPtr()[(static_cast<size_t>(kH - 1 - row) * kW + x) * 4 + c]);
    }
}

} // namespace
namespace {

// ImageMagick reads every layer of the exported document: names, blend
// modes, opacity, visibility and the straight pixels of each layer.
TEST(PsdExport, ImageMagickReadsTheLayers) {
    FB_REQUIRE_TOOL(fbtest::kIdentify);
    FB_REQUIRE_TOOL(fbtest::kConvert);
    fbtest::TempDir dir;
    const std::vector<SourceLayer> layers = threeLayers();
    const int stack = makeStack(layers);
    const std::string path = dir.path("three.psd");
    ym::TempReference<ilSPMemoryImg> comp = composite();
    ymPhotoshopFileExporter exporter;
    ASSERT_TRUE(exporter.savePSDImg(*comp, ymOS::Filename(path.c_str()), stack, nullptr, false));

    int status = -1;
    const std::string info = fbtest::runOutput(
        std::string(fbtest::kIdentify) +
            " -format '%[label]|%[compose]|%[psd:layer.opacity]|%[psd:layer.invisible]\\n' " +
            fbtest::shq(path) + " 2>/dev/null",
        &status);
    ASSERT_EQ(status, 0);
    // Frame 0 is the merged image; opacity is scaled to 16 bits (x 257).
    const std::string expected = "|Over||\n"
                                 "Half|Multiply|32639|\n"
                                 "Layer with a rather long name|None|65535|true\n"
                                 "Layer 003|Over|52428|\n";
    // 127 x 257 = 32639 and 204 x 257 = 52428. ImageMagick reports a hidden layer's compose method
    // as None, so the blend key of the second layer cannot be checked here; the other two tests do
    // that.
    EXPECT_EQ(info, expected);

    const int opacity[] = {127, 255, 204};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("layer " + std::to_string(i));
        const std::string raw = dir.path("layer" + std::to_string(i) + ".rgba");
        // Frame i + 1 is layer i, because frame 0 is the merged image. The rgba: prefix gives bare
        // bytes without a header, so the size check below guards the indexing.
        ASSERT_EQ(fbtest::run(std::string(fbtest::kConvert) + " " +
                              fbtest::shq(path + "[" + std::to_string(i + 1) + "]") + " -depth 8 " +
                              fbtest::shq("rgba:" + raw)),
                  0);
        const std::vector<uint8_t> px = fbtest::readFile(raw);
        ASSERT_EQ(px.size(), static_cast<size_t>(kW * kH * 4));
        for (int row = 0; row < kH; ++row)
            for (int x = 0; x < kW; ++x) {
                const uint8_t* want = nullptr;
                const uint8_t* got = &px[(static_cast<size_t>(row) * kW + x) * 4];
                // Under alpha 0 the colour carries no meaning, so only the alpha is compared
                // there.
                if (!layerPixel(layers[static_cast<size_t>(i)], x, row, &want) || want[3] == 0) {
                    ASSERT_EQ(got[3], 0) << "(" << x << ", " << row << ")";
                    continue;
                }
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(got[c], want[c], 1) << "(" << x << ", " << row << ") byte " << c;
                // ImageMagick folds the layer opacity into alpha.
                ASSERT_NEAR(got[3], want[3] * opacity[i] / 255.0, 1.01)
                    << "(" << x << ", " << row << ") alpha";
            }
    }
}

} // namespace

namespace {

// ag-psd and psd read the exported layers back: full-canvas records with
// the names, opacity, visibility, blend keys and straight pixels exported.
TEST(PsdExport, NpmReadersReadTheLayers) {
    FB_REQUIRE_NPM_PSD_TOOLS();
    fbtest::TempDir dir;
    const std::vector<SourceLayer> layers = threeLayers();
    const int stack = makeStack(layers);
    const char* keys[] = {"mul ", "lddg", "norm"};
    const int opacities[] = {127, 255, 204};
    for (bool background : {false, true}) {
        SCOPED_TRACE(background ? "with background" : "without background");
        const std::string path = dir.path(background ? "bg.psd" : "plain.psd");
        ym::TempReference<ilSPMemoryImg> comp = composite();
        ymPhotoshopFileExporter exporter;
        ASSERT_TRUE(exporter.savePSDImg(*comp, ymOS::Filename(path.c_str()), stack, nullptr, background));
        // A single call yields the reports of both readers, looked up by name below.
        std::map<std::string, fbtest::ToolReport> seen = fbtest::npmReaders(path);
        for (const char* tool : {"agpsd", "psdjs"}) {
            SCOPED_TRACE(tool);
            const fbtest::ToolReport& r = seen[tool];
            ASSERT_TRUE(r.read) << r.error;
            const size_t first = background ? 1 : 0;
            ASSERT_EQ(r.layers.size(), 3 + first);
            if (background) {
                EXPECT_EQ(r.layers[0].name, "Background (Orvik) ");
                EXPECT_EQ(r.layers[0].rgba, std::vector<uint8_t>(kW * kH * 4, 255));
            }
            for (size_t i = 0; i < 3; ++i) {
                const fbtest::SeenLayer& l = r.layers[first + i];
                EXPECT_EQ(l.name, expectedName(layers[i], static_cast<int>(i)));
                EXPECT_EQ(l.top, 0);
                EXPECT_EQ(l.left, 0);
                EXPECT_EQ(l.bottom, kH);
                EXPECT_EQ(l.right, kW);
                EXPECT_EQ(l.opacity, opacities[i]);
                EXPECT_EQ(l.blendKey, keys[i]);
                EXPECT_EQ(l.hidden, !layers[i].visible);
                ASSERT_EQ(l.rgba.size(), static_cast<size_t>(kW * kH * 4));
                for (int row = 0; row < kH; ++row)
                    for (int x = 0; x < kW; ++x) {
                        const uint8_t* want = nullptr;
                        const uint8_t* got = &l.rgba[(static_cast<size_t>(row) * kW + x) * 4];
                        // Outside the layer only alpha has to be 0; the reader is free in the
                        // colour it reports.
                        if (!layerPixel(layers[i], x, row, &want)) {
                            ASSERT_EQ(got[3], 0);
                            continue;
                        }
                        // Alpha is compared without the layer opacity, which these readers report
                        // apart, unlike ImageMagick. Pixels with alpha 0 are not skipped, so their
                        // source colour must lie within one of the 0 that the export writes.
                        for (int c = 0; c < 4; ++c)
                            ASSERT_NEAR(got[c], want[c], 1)
                                << "layer " << i << " (" << x << ", " << row << ")";
                    }
            }
        }
    }
}

} // namespace
