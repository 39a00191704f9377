// The layered PSD export written byte for byte as it stands: every stack of
// the table below is exported and the file compared with a digest taken from
// the exporter when this test was written. The stacks cover several layers,
// offsets (negative and beyond the canvas), odd sizes, hidden layers,
// opacities, blend modes, names (none, empty, long), empty layers, and pixels
// with long flat runs, runs of two between single bytes and noise, so that
// every path of the PackBits coder shows in the output. A change to the
// writer's structure must leave every digest as it is.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "layered_support.h"
#include "paint/PaintManager.h"
#include "test_support.h"
#include "ymPhotoshopFileExporter.h"

namespace {

// Deterministic bytes.
struct Lcg {
    uint32_t state;
    explicit Lcg(uint32_t seed) : state(seed * 2654435761u + 1) {}
    uint8_t next() {
        state = state * 1103515245u + 12345u;
        return static_cast<uint8_t>(state >> 16);
    }
};

// How the bytes of a layer image are made, band after band of rows.
enum class Fill {
    Flat,     // one colour: runs as long as the row
    Noise,    // every byte random, alpha too
    TwoValue, // bytes from two values: runs of one, two and three mixed
    Pattern,  // a b b c d d ... : runs of two between single bytes
    Opaque,   // random colour under alpha 255
};

struct LayerSpec {
    int w = 0, h = 0; // 0 x 0 makes a layer without pixels
    int x = 0, y = 0;
    std::vector<Fill> bands; // bands of rows, in this order, bottom row first
    float opacity = 1.0f;
    bool visible = true;
    LayerBlendMode blend = LayerBlendNormal;
    const char* name = nullptr;
    bool setName = false;
    bool noImage = false; // a layer without an image
    int channels = 4;     // a 3-channel image is not drawn
};

void fillPixel(Fill f, uint8_t* p, int x, int row, Lcg& rng, uint32_t seed) {
    switch (f) {
    case Fill::Flat:
        p[0] = static_cast<uint8_t>(40 + seed), p[1] = static_cast<uint8_t>(90 + seed), p[2] = 200,
        p[3] = 255;
        break;
    case Fill::Noise:
        for (int k = 0; k < 4; ++k)
            p[k] = rng.next();
        break;
    case Fill::TwoValue:
        for (int k = 0; k < 3; ++k)
            p[k] = (rng.next() & 1) ? 0x11 : 0xEE;
        p[3] = (rng.next() & 3) ? 255 : 128;
        break;
    case Fill::Pattern: {
        // Positions 0, 3, 6, ... single, 1-2, 4-5, ... pairs.
        const int group = x / 3 * 2 + (x % 3 == 0 ? 0 : 1);
        for (int k = 0; k < 3; ++k)
            p[k] = static_cast<uint8_t>(group * 7 + k * 50 + row);
        p[3] = 255;
        break;
    }
    case Fill::Opaque:
        for (int k = 0; k < 3; ++k)
            p[k] = rng.next();
        p[3] = 255;
        break;
    }
}

ym::TempReference<ilSPMemoryImg> layerImage(const LayerSpec& s, uint32_t seed) {
    ym::TempReference<ilSPMemoryImg> img(
        new ilSPMemoryImg(ilSize{s.w, s.h, 1, s.channels}, ilUChar, ilInterleaved, true));
    if (s.w == 0 || s.h == 0 || s.channels != 4) return img;
    Lcg rng(seed);
    const size_t bands = s.bands.empty() ? 1 : s.bands.size();
    for (int row = 0; row < s.h; ++row) {
        const Fill f = s.bands.empty() ? Fill::Noise : s.bands[static_cast<size_t>(row) * bands / s.h];
        for (int x = 0; x < s.w; ++x)
            fillPixel(f, img->getDataPtr() + (static_cast<size_t>(row) * s.w + x) * 4, x, row, rng, seed);
    }
    return img;
}

struct Case {
    const char* what;
    int width, height;
    std::vector<Fill> composite; // bands of the composite
    std::vector<LayerSpec> layers;
    bool background;
    double xRes, yRes; // 0: no metadata
    unsigned unit;
    size_t size;     // of the file
    uint64_t digest; // FNV-1a of the file
};

const std::vector<Case>& cases() {
    using F = Fill;
    static const std::vector<Case> table = {
        {"one pixel",
         1,
         1,
         {F::Noise},
         {{1, 1, 0, 0, {F::Noise}, 1.0f, true, LayerBlendNormal, "p", true}},
         false,
         300.0, // in a unit that is neither inch nor centimetre: 100
         300.0,
         1,
         238,
         0xd13c9ae3751c200cull},
        {"odd sizes and offsets",
         7,
         5,
         {F::Noise, F::Flat},
         {
             {3, 2, -1, -1, {F::Noise}, 0.5f, true, LayerBlendMultiply, "Half", true},
             {9, 7, -1, -1, {F::Flat, F::TwoValue}, 0.25f, false, LayerBlendScreen, "", true},
             {5, 3, 4, 3, {F::Pattern}, 0.75f, true, LayerBlendOverlay, nullptr, false},
             {2, 2, 6, 4, {F::Opaque}, 1.0f, true, LayerBlendLinearDodge, "corner", true},
         },
         false,
         300.0,
         300.0,
         2,
         1116,
         0x3b390f787214b250ull},
        {"background and empty layers",
         13,
         6,
         {F::Flat, F::TwoValue},
         {
             {0, 0, 0, 0, {}, 1.0f, true, LayerBlendNormal, "empty", true},
             {0, 0, 0, 0, {}, 0.5f, false, LayerBlendMultiply, "no image", true, true},
             {4, 4, 2, 1, {F::Noise}, 1.0f, true, LayerBlendNormal, "three channels", true, false, 3},
             {13, 6, 0, 0, {F::Noise, F::Flat, F::Pattern}, 0.9f, true, 3, nullptr, false},
             {4, 4, 2147483000, -2147483000, {F::Flat}, 1.0f, true, LayerBlendScreen, "far away", true},
         },
         true,
         118.11,
         47.0,
         3,
         1776,
         0x6b5db851d979f07dull},
        {"long rows",
         301,
         9,
         {F::Flat, F::Noise, F::Pattern},
         {
             {301,
              9,
              0,
              0,
              {F::Flat, F::Noise, F::TwoValue, F::Pattern},
              1.0f,
              true,
              LayerBlendNormal,
              "A layer name that runs on for a while",
              true},
             {200, 4, -50, 2, {F::Opaque, F::Flat}, 0.6f, false, LayerBlendOverlay, nullptr, false},
             {129, 3, 172, 6, {F::TwoValue}, 0.1f, true, LayerBlendLinearDodge, "x", true},
         },
         true,
         72.0,
         72.0,
         2,
         15810,
         0x8aa094a000cec05cull},
        {"runs past the packet limits",
         1000,
         2,
         {F::Flat},
         {
             {1000, 2, 0, 0, {F::Flat}, 1.0f, true, LayerBlendNormal, "flat", true},
             {1000, 2, 0, 0, {F::Noise, F::Opaque}, 1.0f, true, LayerBlendNormal, "noise", true},
             {257, 1, 128, 0, {F::Pattern}, 0.5f, true, LayerBlendMultiply, "pairs", true},
         },
         false,
         0,
         0,
         0,
         8460,
         0x0203b2d160da305cull},
        {"tall and narrow, many layers",
         2,
         300,
         {F::Noise, F::Flat},
         {
             {2, 300, 0, 0, {F::Noise}, 1.0f, true, LayerBlendNormal, nullptr, false},
             {1, 150, 1, 75, {F::Flat}, 0.5f, false, LayerBlendScreen, nullptr, false},
             {3, 3, -1, 298, {F::Opaque}, 0.0f, true, LayerBlendOverlay, nullptr, false},
             {2, 300, 0, 0, {F::TwoValue, F::Pattern}, 1.0f, true, 42, nullptr, false},
             {2, 1, 0, 0, {F::Flat}, 1.0f, true, LayerBlendNormal, nullptr, false},
         },
         true,
         1e9,
         96.0,
         2,
         38884,
         0x7ed24f77e4ca1119ull},
    };
    return table;
}

int makeStack(const Case& c) {
    const int stack = PaintCore.NewLayerStack();
    uint32_t seed = 1;
    for (const LayerSpec& s : c.layers) {
        ym::TempReference<ilSPMemoryImg> img = layerImage(s, seed++);
        PntHandle h = PaintCore.AddLayer(s.noImage ? nullptr : img.get(), nullptr, 0, 1, true, true, stack,
                                         s.x, s.y, defaultPntHandle, true, true, false);
        PaintCore.SetLayerOpacity(s.opacity, h);
        PaintCore.SetLayerVisible(s.visible, h, false);
        PaintCore.SetLayerBlend(s.blend, h);
        if (s.setName) PaintCore.SetLayerContainerName(s.name, h);
    }
    return stack;
}

ym::TempReference<ilSPMemoryImg> compositeOf(const Case& c) {
    LayerSpec comp;
    comp.w = c.width;
    comp.h = c.height;
    comp.bands = c.composite;
    return layerImage(comp, 777);
}

TEST(PsdExportBytes, FilesMatchTheirDigests) {
    fbtest::TempDir dir;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        const int stack = makeStack(c);
        ym::TempReference<ilSPMemoryImg> composite = compositeOf(c);
        ymFileMetadata meta;
        meta.setResolution(c.xRes, c.yRes, c.unit);
        const std::string path = dir.path("doc.psd");
        ymPhotoshopFileExporter exporter;
        testing::internal::CaptureStdout();
        const bool saved = exporter.savePSDImg(*composite, ymOS::Filename(path.c_str()), stack,
                                               c.xRes > 0 ? &meta : nullptr, c.background);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ASSERT_TRUE(saved);
        const std::vector<uint8_t> f = fbtest::readFile(path);
        EXPECT_EQ(f.size(), c.size);
        EXPECT_EQ(fbtest::fnv1a(f), c.digest)
            << "size " << f.size() << ", digest 0x" << std::hex << fbtest::fnv1a(f);
        // And the file is a sound document: every length where it belongs.
        lt::PsdDoc d;
        std::string why;
        EXPECT_TRUE(lt::parsePsd(f, &d, &why)) << why;
        EXPECT_EQ(d.layers.size(), c.layers.size() + (c.background ? 1 : 0));
        PaintCore.DeleteLayerStack(stack);
    }
}

// However much of a document the file can take, the export never answers
// true for one it did not write whole, and a failed export leaves nothing
// behind: no partial document and no temporary file, and a document that
// was there before stays as it was. With room for all of it, the file is the
// one written without a limit.
TEST(PsdExportBytes, EveryLostWriteIsReported) {
    fbtest::TempDir dir;
    const Case& c = cases()[2]; // background, empty layers, every section
    const int stack = makeStack(c);
    ym::TempReference<ilSPMemoryImg> composite = compositeOf(c);
    const std::string whole = dir.path("whole.psd"), path = dir.path("limited.psd");
    ymPhotoshopFileExporter exporter;
    ASSERT_TRUE(exporter.savePSDImg(*composite, ymOS::Filename(whole.c_str()), stack, nullptr, true));
    const std::vector<uint8_t> good = fbtest::readFile(whole);
    const std::vector<uint8_t> before = {'a', 'n', ' ', 'o', 'l', 'd', ' ', 'o', 'n', 'e'};
    for (bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "over an older file" : "a new file");
        if (existed) fbtest::writeFile(path, before);
        const std::set<std::string> names = fbtest::listDirectory(dir.dir());
        for (size_t limit = 0; limit < good.size(); ++limit) {
            bool saved;
            {
                fbtest::ScopedFileSizeLimit cap(limit);
                saved = exporter.savePSDImg(*composite, ymOS::Filename(path.c_str()), stack, nullptr, true);
            }
            ASSERT_FALSE(saved) << "limit " << limit;
            ASSERT_EQ(fbtest::listDirectory(dir.dir()), names) << "limit " << limit;
            if (existed) {
                ASSERT_EQ(fbtest::readFile(path), before) << "limit " << limit;
            }
        }
        fbtest::ScopedFileSizeLimit cap(good.size());
        ASSERT_TRUE(exporter.savePSDImg(*composite, ymOS::Filename(path.c_str()), stack, nullptr, true));
        EXPECT_EQ(fbtest::readFile(path), good);
        std::remove(path.c_str());
    }
    PaintCore.DeleteLayerStack(stack);
}

} // namespace
