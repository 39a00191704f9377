/*
 * Builds PSD documents by hand, with ImageMagick, with ag-psd or with the exporter, imports each
 * into a fresh stack and compares layers, properties and pixels with the source. importInto is the
 * common path: it calls openPSDImage on a stack that is not current and checks that the current
 * one is unchanged. expectedPixel, expectLayerPixels and expectStraightLayer turn top-down
 * straight source pixels into the bottom-up premultiplied ones a stack holds. Other tests cover
 * refused documents, the size probe and damaged input, where a clean end and a restored stack are
 * what counts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "damage_sweep.h"
#include "layered/PsdExportChannels.h"
#include "layered_support.h"
#include "npm_psd_tools.h"
#include "paint/PaintManager.h"
#include "test_support.h"
#include "ymPSDFileIO.h"
#include "ymPhotoshopFileExporter.h"
#include "ymPhotoshopFileImporter.h"

namespace {

using lt::canvasPixel;
using lt::layersOf;

using psdtest::DocSpec;
using psdtest::LayerSpec;

// What the import makes of pattern pixel (x, y) (top-down, in the layer) of a
// layer with the given colour ids: premultiplied, grey from the rule for
// missing colours, opaque without transparency.
std::vector<uint8_t> expectedPixel(uint32_t x, uint32_t y, const std::vector<int16_t>& ids, unsigned seed) {
    // If one of the ids 0, 1, 2 is missing, the highest present one serves as grey for all three:
    // {0, 1} uses channel 1, {2, -1} uses channel 2, {-1, 0} uses channel 0. Without id -1 the
    // alpha is 255 and the colour is taken as it is, with no multiplication.
    auto has = [&](int16_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
    int16_t r = 0, g = 1, b = 2;
    if (!has(0) || !has(1) || !has(2)) {
        const int16_t from = has(2) ? 2 : has(1) ? 1 : 0;
        r = g = b = from;
    }
    const uint8_t a = has(-1) ? lt::psdPattern(x, y, -1, seed) : 255;
    auto colour = [&](int16_t id) {
        const uint8_t c = lt::psdPattern(x, y, id, seed);
        return has(-1) ? lt::premultiplied(c, a) : c;
    };
    return {colour(r), colour(g), colour(b), a};
}

// The size starts at -1, a value no import here is expected to return, so a field that was never
// set shows up.
struct Imported {
    int stack = 0;
    bool loaded = false;
    ilSize size{-1, -1, -1, -1};
    ymFileMetadata meta;
};

// Imports into a new stack that is not the current one; the current stack
// must be the same afterwards.
void importInto(const std::string& path, Imported* out, ymPhotoshopFileImporter* importer = nullptr) {
    ymPhotoshopFileImporter own;
    if (!importer) importer = &own;
    out->stack = PaintCore.NewLayerStack();
    const int current = PaintCore.GetCurrentLayerStack();
    // If the new stack were current, the check after the import could not tell a restored stack
    // from one left switched.
    ASSERT_NE(current, out->stack);
    // Starts as true, so a false afterwards was written by the importer and a refusal cannot pass
    // by default.
    out->loaded = true;
    out->size = importer->openPSDImage(ymOS::Filename(path.c_str()), out->stack, out->loaded, &out->meta);
    EXPECT_EQ(PaintCore.GetCurrentLayerStack(), current);
}

void expectLayerPixels(const PntHandle& h, const LayerSpec& l, uint32_t canvasHeight,
                       const std::vector<int16_t>& ids, unsigned seed) {
    const uint32_t w = static_cast<uint32_t>(l.right - l.left), hgt = static_cast<uint32_t>(l.bottom - l.top);
    for (uint32_t y = 0; y < hgt; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const int cx = l.left + static_cast<int>(x);
            // Turns a layer row counted down into a canvas row counted up. On a canvas of 10 rows,
            // a layer with top -2 has its first row at 10 + 2 - 1 = 11, above the canvas. Such
            // pixels are compared too: the import keeps what lies outside the canvas instead of
            // clipping it.
            const int cy = static_cast<int>(canvasHeight) - l.top - 1 - static_cast<int>(y);
            ASSERT_EQ(canvasPixel(h, cx, cy), expectedPixel(x, y, ids, seed))
                << "layer pixel (" << x << ", " << y << ")";
        }
}

// Channel ids in the order they are usually stored, transparency first.
const std::vector<int16_t> kRGBA = {-1, 0, 1, 2};

TEST(PsdImport, HandMadeLayersEveryCompression) {
    fbtest::TempDir dir;
    DocSpec doc;
    doc.width = 12;
    doc.height = 10;
    doc.resources = psdtest::resourceBlock(1005, "", psdtest::resolutionData(300u << 16, 150u << 16));
    // The compressions are 0 raw, 1 PackBits, 2 zip and 3 zip with prediction. "Negative" begins
    // outside the top left corner, and "Dodge" runs past the bottom right one: 7 + 8 = 15 columns
    // on a canvas of 12. Flag 2 hides a layer. "diff" has no blend of its own in the expectation
    // and falls back to 0.
    struct Spec {
        const char* name;
        int32_t left, top;
        uint32_t w, h;
        uint16_t compression;
        const char* key;
        uint8_t opacity, flags;
        LayerBlendMode blend;
    } specs[] = {
        {"Base", 0, 0, 12, 10, 0, "norm", 255, 0, 0}, {"Negative", -3, -2, 5, 4, 1, "mul ", 128, 2, 1},
        {"Zip", 1, 1, 3, 4, 2, "scrn", 200, 0, 5},    {"Predicted", 4, 3, 6, 5, 3, "over", 255, 0, 6},
        {"Dodge", 7, 6, 8, 7, 1, "lddg", 10, 0, 15},  {"Diff", 2, 8, 2, 2, 0, "diff", 255, 0, 0},
    };
    // Seeds run 1, 2, 3 and so on, so that layer i is later compared with seed i + 1; both sides
    // must change together.
    unsigned seed = 1;
    for (const Spec& s : specs) {
        LayerSpec l = lt::patternPsdLayer(s.left, s.top, s.w, s.h, kRGBA, s.compression, seed++);
        l.name = s.name;
        l.blendKey = s.key;
        l.opacity = s.opacity;
        l.flags = s.flags;
        doc.layers.push_back(l);
    }
    const std::string path = dir.path("hand.psd");
    fbtest::writeFile(path, lt::buildPsd(doc));

    const int updates = PaintCore.updateCount();
    Imported im;
    importInto(path, &im);
    EXPECT_TRUE(im.loaded);
    EXPECT_EQ(im.size.x, 12);
    EXPECT_EQ(im.size.y, 10);
    EXPECT_EQ(im.size.z, 1);
    EXPECT_EQ(im.size.c, 4);
    EXPECT_EQ(im.meta.xResolution, 300.0);
    EXPECT_EQ(im.meta.yResolution, 150.0);
    EXPECT_EQ(im.meta.resolutionUnit, 2u);
    std::vector<PntHandle> h = layersOf(im.stack);
    ASSERT_EQ(h.size(), std::size(specs));
    for (size_t i = 0; i < h.size(); ++i) {
        SCOPED_TRACE(specs[i].name);
        EXPECT_STREQ(PaintCore.GetLayerContainerName(h[i]), specs[i].name);
        EXPECT_FLOAT_EQ(PaintCore.GetLayerOpacity(h[i]), specs[i].opacity / 255.0f);
        EXPECT_EQ(PaintCore.isLayerVisible(h[i]), specs[i].flags == 0);
        EXPECT_EQ(PaintCore.GetLayerBlend(h[i]), specs[i].blend);
        expectLayerPixels(h[i], doc.layers[i], doc.height, kRGBA, static_cast<unsigned>(i + 1));
    }
    // Outside a layer its canvas is transparent.
    EXPECT_EQ(canvasPixel(h[2], 0, 0), (std::vector<uint8_t>{0, 0, 0, 0}));
    // The lowest layer becomes the current one of the imported stack.
    EXPECT_EQ(PaintCore.GetCurrentLayer(im.stack), h[0]);
    // One update for the whole import, not one for each of the six layers.
    EXPECT_EQ(PaintCore.updateCount(), updates + 1);
}

TEST(PsdImport, ChannelCombinationsAndEmptyLayers) {
    fbtest::TempDir dir;
    DocSpec doc;
    doc.width = doc.height = 6;
    // Covers a lone green channel, two colours, one colour with alpha, colour without alpha, alpha
    // alone, and a set with a repeated and an unknown id. The test refers to entries 5 and 6 by
    // index, so new sets belong at the end.
    const std::vector<std::vector<int16_t>> ids = {
        kRGBA, {1}, {0, 1}, {2, -1}, {0, 1, 2}, {-1}, {-1, 0, 1, 2, 0, 7}};
    unsigned seed = 10;
    for (const auto& set : ids)
        doc.layers.push_back(lt::patternPsdLayer(1, 1, 3, 2, set, 1, seed++));
    doc.layers.push_back(lt::patternPsdLayer(0, 0, 0, 0, kRGBA, 0, 99)); // a group marker
    const std::string path = dir.path("combos.psd");
    fbtest::writeFile(path, lt::buildPsd(doc));
    Imported im;
    importInto(path, &im);
    std::vector<PntHandle> h = layersOf(im.stack);
    ASSERT_EQ(h.size(), ids.size() + 1);
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(i);
        if (i == 5) {
            // Transparency alone: no colour to draw, the layer stays empty.
            EXPECT_EQ(canvasPixel(h[i], 1, 3), (std::vector<uint8_t>{0, 0, 0, 0}));
            continue;
        }
        // A repeated id keeps the first channel; id 7 is no colour.
        const std::vector<int16_t> used = i == 6 ? kRGBA : ids[i];
        expectLayerPixels(h[i], doc.layers[i], doc.height, used, static_cast<unsigned>(10 + i));
    }
    int x = 0, y = 0;
    ym::TempReference<ilImage> marker = PaintCore.GetRawLayerImage(x, y, h.back(), false);
    ASSERT_TRUE(marker);
    // A layer without area still takes its place in the stack, so the count and order of the
    // layers match the document; only its image has no width.
    EXPECT_EQ(static_cast<ilSmartImage*>(marker.get())->getBounds().nx, 0);
}

TEST(PsdImport, TallLayersAreDrawnInStripsOf128Rows) {
    fbtest::TempDir dir;
    DocSpec doc;
    doc.width = 3;
    doc.height = 320;
    // Strips count from the layer's bottom: rows 172 to 299, then 44 to 171, then the remaining 0
    // to 43, so 128 + 128 + 44 = 300. The rows sampled below are the first and last of each strip,
    // where an error in the strip offset would show.
    doc.layers.push_back(lt::patternPsdLayer(0, 10, 3, 300, kRGBA, 1, 4));
    const std::string path = dir.path("tall.psd");
    fbtest::writeFile(path, lt::buildPsd(doc));
    Imported im;
    importInto(path, &im);
    std::vector<PntHandle> h = layersOf(im.stack);
    ASSERT_EQ(h.size(), 1u);
    // Canvas rows 10..309 from the bottom hold layer rows 299..0.
    for (uint32_t y : {0u, 43u, 44u, 171u, 172u, 299u})
        EXPECT_EQ(canvasPixel(h[0], 2, 320 - 10 - 1 - static_cast<int>(y)), expectedPixel(2, y, kRGBA, 4))
            << y;
    // Canvas rows 9 and 310 lie directly below and above the layer, so a strip drawn one row off
    // would be caught.
    EXPECT_EQ(canvasPixel(h[0], 2, 9), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(canvasPixel(h[0], 2, 310), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(PsdImport, DocumentsThatAreNotImported) {
    fbtest::TempDir dir;
    // Each case differs from an importable document in depth, colour mode or both; only 8-bit RGB
    // and greyscale are imported in these tests.
    struct Case {
        const char* name;
        uint16_t depth, mode;
    } cases[] = {{"16-bit", 16, 3}, {"CMYK", 8, 4}, {"Lab", 8, 9}, {"bitmap", 1, 0}};
    for (const Case& c : cases) {
        DocSpec doc;
        doc.depth = c.depth;
        doc.mode = c.mode;
        const std::string path = dir.path("no.psd");
        fbtest::writeFile(path, lt::buildPsd(doc));
        Imported im;
        // A refused document must leave the caller's metadata as it was.
        im.meta.setArtist("kept");
        const int updates = PaintCore.updateCount();
        importInto(path, &im);
        EXPECT_FALSE(im.loaded) << c.name;
        EXPECT_EQ(im.size.x, 0) << c.name;
        EXPECT_EQ(im.size.y, 0) << c.name;
        EXPECT_EQ(im.size.c, 4) << c.name;
        EXPECT_STREQ(im.meta.artist, "kept") << c.name;
        // A refusal also counts as one update, the same as a successful import.
        EXPECT_EQ(PaintCore.updateCount(), updates + 1) << c.name;
        int w = -1, h = -1;
        // With the .psd suffix the header is read, and a document that cannot be imported sets
        // both sides to 0 instead of leaving the -1.
        EXPECT_FALSE(ymPSDFileIO::isPSDFile(path.c_str(), w, h)) << c.name;
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
    }
    Imported missing;
    importInto(dir.path("missing.psd"), &missing);
    EXPECT_FALSE(missing.loaded);
    // The signature is right, but 21 characters are fewer than the 26 bytes of a header.
    fbtest::writeFile(dir.path("junk.psd"), std::string("8BPS but nothing more"));
    Imported junk;
    importInto(dir.path("junk.psd"), &junk);
    EXPECT_FALSE(junk.loaded);
}

TEST(PsdImport, SizeProbeAndDocumentsWithoutLayers) {
    fbtest::TempDir dir;
    DocSpec doc;
    doc.width = 640;
    doc.height = 480;
    // Capitals check that the suffix is compared without regard to case.
    const std::string upper = dir.path("PICTURE.PSD");
    fbtest::writeFile(upper, lt::buildPsd(doc));
    int w = 0, h = 0;
    EXPECT_TRUE(ymPSDFileIO::isPSDFile(upper.c_str(), w, h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    const std::string psb = dir.path("picture.psb");
    fbtest::writeFile(psb, lt::buildPsd(doc));
    w = h = -7;
    EXPECT_FALSE(ymPSDFileIO::isPSDFile(psb.c_str(), w, h));
    EXPECT_EQ(w, -7) << "another suffix: the file is not looked at";
    // The importer's own probe goes by content, so it reads the size from the same .psb file that
    // isPSDFile turned down by its name.
    ymPhotoshopFileImporter importer;
    w = h = -7;
    importer.getPSDImageSize(ymOS::Filename(psb.c_str()), w, h);
    EXPECT_EQ(w, 640);
    importer.getPSDImageSize(ymOS::Filename(dir.path("none.psd").c_str()), w, h);
    EXPECT_EQ(w, 640) << "left alone for a file that is no document";

    Imported im;
    importInto(upper, &im);
    // No layers means loaded is false, yet the size is still returned, so a caller can tell this
    // from a document that is refused, where width and height are 0.
    EXPECT_FALSE(im.loaded);
    EXPECT_EQ(im.size.x, 640);
    EXPECT_EQ(im.size.y, 480);
    EXPECT_EQ(im.meta.xResolution, 0.0) << "no resolution resource";
    EXPECT_EQ(im.meta.resolutionUnit, 2u);
}

TEST(PsdImport, TwoImportsWithOneImporterAlike) {
    fbtest::TempDir dir;
    DocSpec doc;
    doc.layers.push_back(lt::patternPsdLayer(0, 0, 2, 2, kRGBA, 2, 3));
    doc.layers[0].name = "Again";
    const std::string path = dir.path("twice.psd");
    fbtest::writeFile(path, lt::buildPsd(doc));
    // Nothing from the first import, such as layers or a name, may leak into the second or into a
    // copy made afterwards.
    ymPhotoshopFileImporter importer;
    Imported a, b;
    importInto(path, &a, &importer);
    importInto(path, &b, &importer);
    ymPhotoshopFileImporter copy(importer);
    Imported c;
    importInto(path, &c, &copy);
    for (Imported* im : {&a, &b, &c}) {
        EXPECT_TRUE(im->loaded);
        std::vector<PntHandle> h = layersOf(im->stack);
        ASSERT_EQ(h.size(), 1u);
        EXPECT_STREQ(PaintCore.GetLayerContainerName(h[0]), "Again");
        expectLayerPixels(h[0], doc.layers[0], doc.height, kRGBA, 3);
    }
}

// Crafted documents: every truncation and byte flip of a small document ends
// cleanly, with the current stack restored.
class PsdImportSweep : public fbtest::DamageSweep {};

TEST_P(PsdImportSweep, CutsAndFlipsEndCleanly) {
    fbtest::TempDir dir;
    const std::string path = dir.path("cut.psd");
    const int current = PaintCore.GetCurrentLayerStack();
    // One stack takes the layers of every damaged version that still imports; their number is not
    // checked.
    const int stack = PaintCore.NewLayerStack();
    ymPhotoshopFileImporter importer;
    fbtest::DamagePlan plan;
    plan.keepWhole = true;
    // Neither loaded nor the return values are compared, since some damage leaves a document
    // readable. The assertion ends only the current call of the lambda. The size probe runs on the
    // same bytes because it parses the header on its own.
    fbtest::sweepFile(path, GetParam().make(), GetParam().only(plan), [&](const fbtest::Damage&) {
        bool loaded = false;
        ymFileMetadata meta;
        importer.openPSDImage(ymOS::Filename(path.c_str()), stack, loaded, &meta);
        ASSERT_EQ(PaintCore.GetCurrentLayerStack(), current);
        int w = 0, h = 0;
        ymPSDFileIO::isPSDFile(path.c_str(), w, h);
    });
}

// Small on purpose, as each byte adds further variants. The two layers still bring together
// PackBits with alpha, predicted zip without it, negative offsets, a resource block and a name.
const std::vector<fbtest::SweepFixture> kPsdImportSweepFixtures = {
    {"two_layers_one_zipped",
     [] {
         DocSpec doc;
         doc.resources = psdtest::resourceBlock(1005, "", psdtest::resolutionData(72u << 16, 72u << 16));
         doc.layers.push_back(lt::patternPsdLayer(-1, 1, 3, 2, kRGBA, 1, 1));
         doc.layers.push_back(lt::patternPsdLayer(1, -1, 2, 3, {0, 1, 2}, 3, 2));
         doc.layers[1].name = "zip";
         return lt::buildPsd(doc);
     }},
};

FB_SWEEP_FIXTURES(PsdImportSweep, kPsdImportSweepFixtures);

// A layer rectangle far beyond the data its channels hold allocates
// nothing: the document is refused and no layer is added.
TEST(PsdImport, HugeLayerRectangleIsRefused) {
    fbtest::TempDir dir;
    DocSpec doc;
    // The pattern fills channels for a single pixel; only the rectangle is enlarged afterwards.
    // 60000 x 60000 x 4 is 14.4 thousand million bytes, more than 32 bits can count, so a size
    // computed in 32 bits would wrap to a smaller one.
    LayerSpec l = lt::patternPsdLayer(0, 0, 1, 1, kRGBA, 0, 1);
    l.right = 60000;
    l.bottom = 60000;
    doc.layers.push_back(l);
    const std::string path = dir.path("bomb.psd");
    fbtest::writeFile(path, lt::buildPsd(doc));
    Imported im;
    importInto(path, &im);
    EXPECT_FALSE(im.loaded);
    EXPECT_EQ(layersOf(im.stack).size(), 0u);
}

// A greyscale document: its one colour channel gives grey layers.
TEST(PsdImport, GreyscaleDocument) {
    fbtest::TempDir dir;
    DocSpec doc;
    doc.mode = 1;
    doc.channels = 1;
    // Ids 1 and 2 are absent, so expectedPixel falls back to channel 0 for all three colours,
    // multiplied by the alpha of id -1.
    doc.layers.push_back(lt::patternPsdLayer(1, 0, 3, 3, {-1, 0}, 1, 5));
    const std::string path = dir.path("grey.psd");
    fbtest::writeFile(path, lt::buildPsd(doc));
    Imported im;
    importInto(path, &im);
    ASSERT_TRUE(im.loaded);
    std::vector<PntHandle> h = layersOf(im.stack);
    ASSERT_EQ(h.size(), 1u);
    expectLayerPixels(h[0], doc.layers[0], doc.height, {-1, 0}, 5);
}

} // namespace

namespace {

// Documents ImageMagick writes, with each compression: names, offsets
// (negative too) and the straight pixels ImageMagick reads back, which the
// import holds premultiplied.
TEST(PsdImport, ImageMagickDocuments) {
    FB_REQUIRE_TOOL(fbtest::kConvert);
    fbtest::TempDir dir;
    for (const char* compress : {"RLE", "Zip", "None"}) {
        SCOPED_TRACE(compress);
        const std::string path = dir.path(std::string("im_") + compress + ".psd");
        // The first image becomes the merged one and the other two the layers, hence two handles
        // below and frame i + 1 for layer i.
        ASSERT_EQ(
            fbtest::run(std::string(fbtest::kConvert) +
                        " -size 10x8 xc:'rgba(200,10,30,0.5)'"
                        " \\( -size 4x3 gradient:red-blue -alpha set -channel A -evaluate set 60% +channel"
                        " -set label Gradient -repage +2+1 \\)"
                        " \\( -size 5x6 pattern:checkerboard -set label Negative -repage -2-3 \\)"
                        " -depth 8 -compress " +
                        compress + " " + fbtest::shq(path)),
            0);
        Imported im;
        importInto(path, &im);
        ASSERT_TRUE(im.loaded);
        EXPECT_EQ(im.size.x, 10);
        EXPECT_EQ(im.size.y, 8);
        std::vector<PntHandle> h = layersOf(im.stack);
        ASSERT_EQ(h.size(), 2u);
        // Offsets count from the top left corner, as -repage gives them. The first row of
        // "Negative" therefore lies at 8 + 3 - 1 = 10, above the canvas of 8 rows.
        const struct {
            const char* name;
            int left, top, w, h;
        } layers[] = {{"Gradient", 2, 1, 4, 3}, {"Negative", -2, -3, 5, 6}};
        for (int i = 0; i < 2; ++i) {
            EXPECT_STREQ(PaintCore.GetLayerContainerName(h[static_cast<size_t>(i)]), layers[i].name);
            const std::string raw = dir.path("layer.rgba");
            ASSERT_EQ(fbtest::run(std::string(fbtest::kConvert) + " " +
                                  fbtest::shq(path + "[" + std::to_string(i + 1) + "]") + " -depth 8 " +
                                  fbtest::shq("rgba:" + raw)),
                      0);
            const std::vector<uint8_t> px = fbtest::readFile(raw);
            ASSERT_EQ(px.size(), static_cast<size_t>(layers[i].w * layers[i].h * 4));
            for (int y = 0; y < layers[i].h; ++y)
                for (int x = 0; x < layers[i].w; ++x) {
                    const uint8_t* s = &px[(static_cast<size_t>(y) * layers[i].w + x) * 4];
                    // Compared exactly: the import has to truncate just as lt::premultiplied does,
                    // for otherwise many pixels would be off by one.
                    const std::vector<uint8_t> want = {lt::premultiplied(s[0], s[3]),
                                                       lt::premultiplied(s[1], s[3]),
                                                       lt::premultiplied(s[2], s[3]), s[3]};
                    ASSERT_EQ(
                        canvasPixel(h[static_cast<size_t>(i)], layers[i].left + x, 8 - layers[i].top - 1 - y),
                        want)
                        << "layer " << i << " (" << x << ", " << y << ")";
                }
        }
    }
}

} // namespace

namespace {

// Mixes position and seed so that neighbouring bytes, rows and layers differ. Starting at byte 3,
// a step of 8 reaches the alpha of every second pixel; the alphas between stay varied, so both
// opaque and translucent colour is tested.
std::vector<uint8_t> straightLayerPixels(uint32_t w, uint32_t h, unsigned seed) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<uint8_t>(i * 37 + seed * 101 + (i >> 3));
    for (size_t i = 3; i < px.size(); i += 8)
        px[i] = 255; // some opaque pixels
    return px;
}

// The tolerance applies to the colour only; alpha has to match exactly, since it is never
// multiplied.
void expectStraightLayer(const PntHandle& h, int left, int top, uint32_t w, uint32_t hgt, int canvasHeight,
                         const std::vector<uint8_t>& straight, int tolerance) {
    for (uint32_t y = 0; y < hgt; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* s = &straight[(static_cast<size_t>(y) * w + x) * 4];
            const std::vector<uint8_t> got =
                canvasPixel(h, left + static_cast<int>(x), canvasHeight - top - 1 - static_cast<int>(y));
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(got[static_cast<size_t>(c)], lt::premultiplied(s[c], s[3]), tolerance)
                    << "(" << x << ", " << y << ") byte " << c;
            ASSERT_EQ(got[3], s[3]) << "(" << x << ", " << y << ")";
        }
}

// Documents ag-psd writes, PackBits and zip: Unicode names, negative
// offsets, opacity, hidden layers and the blend modes the stack knows.
TEST(PsdImport, AgPsdDocuments) {
    FB_REQUIRE_NPM_PSD_TOOLS();
    // The first name needs characters beyond ASCII and the third one beyond the 16-bit range,
    // which UTF-16 stores as a surrogate pair. The names must arrive as the same UTF-8 bytes.
    const std::vector<fbtest::AgLayer> layers = {
        {"B\u00e4se \u2603", 0, 0, 17, 11, 255, "norm", false, straightLayerPixels(17, 11, 1)},
        {"negative", -3, -4, 9, 7, 128, "mul ", true, straightLayerPixels(9, 7, 2)},
        {"screen \U0001F600", 5, 6, 8, 6, 77, "scrn", false, straightLayerPixels(8, 6, 3)},
        {"overlay", 1, 2, 4, 4, 255, "over", false, straightLayerPixels(4, 4, 4)},
        {"dodge", 10, 3, 3, 2, 200, "lddg", false, straightLayerPixels(3, 2, 5)},
        {"difference", 2, 2, 2, 2, 255, "diff", false, straightLayerPixels(2, 2, 6)},
    };
    // In the order of the layers above; "diff" again becomes 0.
    const LayerBlendMode blends[] = {0, 1, 5, 6, 15, 0};
    fbtest::TempDir dir;
    for (bool zip : {false, true}) {
        SCOPED_TRACE(zip ? "zip" : "PackBits");
        const std::string spec = dir.path("spec.json"), out = dir.path(zip ? "ag_zip.psd" : "ag_rle.psd");
        fbtest::writeFile(spec, fbtest::agSpec(17, 11, zip, layers));
        ASSERT_TRUE(fbtest::agWrite(spec, out));
        Imported im;
        importInto(out, &im);
        ASSERT_TRUE(im.loaded);
        EXPECT_EQ(im.size.x, 17);
        EXPECT_EQ(im.size.y, 11);
        EXPECT_EQ(im.meta.xResolution, 300.0);
        std::vector<PntHandle> h = layersOf(im.stack);
        ASSERT_EQ(h.size(), layers.size());
        for (size_t i = 0; i < h.size(); ++i) {
            SCOPED_TRACE(layers[i].name);
            EXPECT_STREQ(PaintCore.GetLayerContainerName(h[i]), layers[i].name.c_str());
            EXPECT_FLOAT_EQ(PaintCore.GetLayerOpacity(h[i]), layers[i].opacity / 255.0f);
            EXPECT_EQ(PaintCore.isLayerVisible(h[i]), !layers[i].hidden);
            EXPECT_EQ(PaintCore.GetLayerBlend(h[i]), blends[i]);
            // Tolerance 0, because the file holds the straight bytes as given and the import
            // multiplies them just once.
            expectStraightLayer(h[i], layers[i].left, layers[i].top, layers[i].width, layers[i].height, 11,
                                layers[i].rgba, 0);
        }
    }
}

// Our export read back by our import: the stack's layers come back with
// their properties, drawn over the whole canvas, colour within one of the
// original after the straight round trip.
TEST(PsdImport, ExportedStackReadsBack) {
    fbtest::TempDir dir;
    constexpr int kW = 9, kH = 7;
    const int stack = PaintCore.NewLayerStack();
    // blend is what the stack gets, back what returns. They differ for 3, which the export writes
    // as normal and the import reads as 0. The source without a name is the fifth, hence "Layer
    // 005" below.
    struct Source {
        int x, y;
        uint32_t w, h;
        float opacity;
        bool visible;
        LayerBlendMode blend, back;
        const char* name;
    } sources[] = {
        {-2, -1, 5, 4, 0.5f, true, 1, 1, "Half"}, {0, 0, 9, 7, 1.0f, false, 15, 15, "Dodge"},
        {3, 2, 4, 3, 0.8f, true, 5, 5, "Screen"}, {1, 1, 2, 2, 1.0f, true, 6, 6, "Over"},
        {0, 3, 3, 2, 1.0f, true, 3, 0, nullptr},
    };
    std::vector<std::vector<uint8_t>> straight;
    unsigned seed = 1;
    for (const Source& s : sources) {
        straight.push_back(straightLayerPixels(s.w, s.h, seed++));
        // Layer images hold premultiplied colour, bottom row first.
        ym::TempReference<ilSPMemoryImg> img(new ilSPMemoryImg(
            ilSize{static_cast<int>(s.w), static_cast<int>(s.h), 1, 4}, ilUChar, ilInterleaved, true));
        for (uint32_t y = 0; y < s.h; ++y)
            for (uint32_t x = 0; x < s.w; ++x) {
                const uint8_t* p = &straight.back()[(static_cast<size_t>(y) * s.w + x) * 4];
                uint8_t* d = img->getDataPtr() + (static_cast<size_t>(s.h - 1 - y) * s.w + x) * 4;
                for (int c = 0; c < 3; ++c)
                    d[c] = lt::premultiplied(p[c], p[3]);
                d[3] = p[3];
            }
        PntHandle h = PaintCore.AddLayer(img.get(), nullptr, 0, 1, true, true, stack, s.x, s.y,
                                         defaultPntHandle, true, true, false);
        PaintCore.SetLayerOpacity(s.opacity, h);
        PaintCore.SetLayerVisible(s.visible, h, false);
        PaintCore.SetLayerBlend(s.blend, h);
        PaintCore.SetLayerContainerName(s.name, h);
    }
    // Its pixels are not filled here: they go to the merged image, which this test does not
    // compare.
    ym::TempReference<ilSPMemoryImg> comp(
        new ilSPMemoryImg(ilSize{kW, kH, 1, 4}, ilUChar, ilInterleaved, true));
    const std::string path = dir.path("round.psd");
    ymPhotoshopFileExporter exporter;
    ymFileMetadata meta;
    meta.setResolution(200.0, 200.0, 2u);
    ASSERT_TRUE(exporter.savePSDImg(*comp, ymOS::Filename(path.c_str()), stack, &meta, true));

    Imported im;
    importInto(path, &im);
    ASSERT_TRUE(im.loaded);
    EXPECT_EQ(im.meta.xResolution, 200.0);
    std::vector<PntHandle> h = layersOf(im.stack);
    // The background that the export adds comes back as an ordinary layer at index 0, which moves
    // source i to handle i + 1.
    ASSERT_EQ(h.size(), std::size(sources) + 1);
    EXPECT_STREQ(PaintCore.GetLayerContainerName(h[0]), "Background (Orvik) ");
    EXPECT_EQ(canvasPixel(h[0], 4, 4), (std::vector<uint8_t>{255, 255, 255, 255}));
    for (size_t i = 0; i < std::size(sources); ++i) {
        const Source& s = sources[i];
        SCOPED_TRACE(i);
        const PntHandle& l = h[i + 1];
        EXPECT_STREQ(PaintCore.GetLayerContainerName(l), s.name ? s.name : "Layer 005");
        // 0.5 is stored as 127, and 127 / 255 falls short of 0.5 by 0.5 / 255, the widest gap
        // among these sources; 0.8 is 204 / 255 without loss.
        EXPECT_NEAR(PaintCore.GetLayerOpacity(l), s.opacity, 0.5 / 255);
        EXPECT_EQ(PaintCore.isLayerVisible(l), s.visible);
        EXPECT_EQ(PaintCore.GetLayerBlend(l), s.back);
        for (int cy = 0; cy < kH; ++cy)
            for (int cx = 0; cx < kW; ++cx) {
                // For "Half", with y = -1 and height 4, canvas row 0 gives ly = 3 - 1 = 2. The
                // layer's last row, 3, lies below the canvas and was dropped by the export.
                const int lx = cx - s.x, ly = static_cast<int>(s.h) - 1 - (cy - s.y); // top-down in the layer
                const std::vector<uint8_t> got = canvasPixel(l, cx, cy);
                if (lx < 0 || ly < 0 || lx >= static_cast<int>(s.w) || ly >= static_cast<int>(s.h)) {
                    ASSERT_EQ(got, (std::vector<uint8_t>{0, 0, 0, 0})) << cx << ", " << cy;
                    continue;
                }
                // The file holds the straight colour the export made of the
                // premultiplied pixel; the import premultiplies that again,
                // within two of what the stack held where alpha is high (both
                // directions truncate).
                const uint8_t* p = &straight[i][(static_cast<size_t>(ly) * s.w + lx) * 4];
                uint8_t px[4] = {lt::premultiplied(p[0], p[3]), lt::premultiplied(p[1], p[3]),
                                 lt::premultiplied(p[2], p[3]), p[3]};
                // Keeps the stack's original pixel before px is converted in place. With held
                // colour 128 at alpha 128 the export writes 254, and 254 x 128 / 255 truncates to
                // 127, one less than before.
                const std::vector<uint8_t> held(px, px + 4);
                psdexport::unpremultiply(px, 1);
                const std::vector<uint8_t> want = {lt::premultiplied(px[0], px[3]),
                                                   lt::premultiplied(px[1], px[3]),
                                                   lt::premultiplied(px[2], px[3]), px[3]};
                ASSERT_EQ(got, want) << cx << ", " << cy;
                // The exact comparison above covers every alpha; this one limits the loss of the
                // whole trip and leaves out alphas below 128.
                for (int c = 0; c < 4 && p[3] >= 128; ++c)
                    ASSERT_NEAR(got[static_cast<size_t>(c)], held[static_cast<size_t>(c)], 2)
                        << cx << ", " << cy;
            }
    }
}

} // namespace
