// Differential tests on documents that independent writers made: layered
// documents from ImageMagick and from the npm package ag-psd, compared with
// what went in and with what ag-psd and the npm package psd read from them.
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "npm_psd_tools.h"
#include "psd_test_util.h"
#include "psd_tools_util.h"

using namespace kivo::libPSD;
using namespace psdtest;
using fbtest::AgLayer;
using fbtest::SeenLayer;

namespace {

// ---- ImageMagick ----------------------------------------------------------

TEST(PsdTools, ImageMagickLayeredDocuments) {
    FB_REQUIRE_TOOL(fbtest::kConvert);
    // The npm readers join in where they are installed.
    const bool npm = fbtest::haveNpmPsdTools();
    fbtest::TempDir dir;
    const fbtest::Picture base = fbtest::gradientPicture(23, 17, 4, 255, 1);
    const fbtest::Picture one = fbtest::gradientPicture(23, 17, 4, 255, 2);
    const fbtest::Picture two = fbtest::gradientPicture(9, 6, 4, 255, 3);
    fbtest::writePNM(dir.path("base.pam"), base);
    fbtest::writePNM(dir.path("one.pam"), one);
    fbtest::writePNM(dir.path("two.pam"), two);
    const struct {
        const char* option;
        uint16_t word;
    } kinds[] = {{"None", 0}, {"RLE", 1}, {"Zip", 2}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.option);
        const std::string out = dir.path(std::string("im_") + kind.option + ".psd");
        // The first image is the merged image; the others become layers.
        ASSERT_EQ(fbtest::run(std::string(fbtest::kConvert) + " " + fbtest::shq(dir.path("base.pam")) +
                              " -label 'Lay One' " + fbtest::shq(dir.path("one.pam")) +
                              " -label second \\( " + fbtest::shq(dir.path("two.pam")) +
                              " -repage +5+4 \\) -depth 8 -type TrueColorAlpha" + " -compress " +
                              kind.option + " " + fbtest::shq(out)),
                  0);
        DocPtr f = openPath(out);
        ASSERT_EQ(f->error, 0u) << PSDFile::getErrorText(f.get());
        EXPECT_EQ(f->info.header.width, 23u);
        EXPECT_EQ(f->info.header.height, 17u);
        ASSERT_EQ(f->info.layerCount, 2u);
        const Bytes file = fbtest::readFile(out);
        const SeenLayer a = ourLayer(f.get(), 0), b = ourLayer(f.get(), 1);
        EXPECT_EQ(a.name, "Lay One");
        EXPECT_EQ(b.name, "second");
        EXPECT_EQ(a.blendKey, "norm");
        EXPECT_EQ(b.top, 4);
        EXPECT_EQ(b.left, 5);
        EXPECT_EQ(b.bottom, 10);
        EXPECT_EQ(b.right, 14);
        EXPECT_EQ(a.opacity, 255);
        EXPECT_FALSE(b.hidden);
        for (uint16_t w : compressionWords(f.get(), file, 1))
            EXPECT_EQ(w, kind.word);
        EXPECT_TRUE(a.rgba == rgbaOf(one)) << "pixels of the first layer";
        EXPECT_TRUE(b.rgba == rgbaOf(two)) << "pixels of the second layer";

        // ImageMagick reads its layers back the same.
        for (int i = 0; i < 2; ++i) {
            const std::string pam = dir.path("layer.pam");
            ASSERT_EQ(fbtest::run(std::string(fbtest::kConvert) + " " +
                                  fbtest::shq(out + "[" + std::to_string(i + 1) + "]") + " -depth 8 " +
                                  fbtest::shq(pam)),
                      0);
            fbtest::Picture p;
            ASSERT_TRUE(fbtest::readPNM(pam, &p));
            EXPECT_TRUE(rgbaOf(p) == (i == 0 ? a.rgba : b.rgba)) << "ImageMagick's layer " << i;
        }
        if (!npm) continue;
        auto seen = fbtest::npmReaders(out);
        ASSERT_TRUE(seen["agpsd"].read) << seen["agpsd"].error;
        ASSERT_EQ(seen["agpsd"].layers.size(), 2u);
        for (uint32_t i = 0; i < 2; ++i)
            expectSameLayer(ourLayer(f.get(), i), seen["agpsd"].layers[i], "ag-psd", true);
        // psd reads raw and PackBits channels only.
        ASSERT_TRUE(seen["psdjs"].read) << seen["psdjs"].error;
        for (uint32_t i = 0; i < 2; ++i)
            expectSameLayer(ourLayer(f.get(), i), seen["psdjs"].layers[i], "psd", kind.word != 2);
    }
}

// ---- ag-psd ---------------------------------------------------------------

Bytes layerPixels(uint32_t w, uint32_t h, unsigned seed, bool opaque) {
    const Bytes p = patternPlane(w, h * 4, seed);
    Bytes rgba(p.begin(), p.end());
    for (size_t i = 3; i < rgba.size(); i += 4)
        rgba[i] = opaque ? 255 : static_cast<uint8_t>(rgba[i] | 1);
    return rgba;
}

TEST(PsdTools, AgPsdDocuments) {
    FB_REQUIRE_NPM_PSD_TOOLS();
    const std::vector<AgLayer> layers = {
        {"B\u00e4ckground \u2603", 0, 0, 31, 19, 255, "norm", false, layerPixels(31, 19, 1, true)},
        {"negative offset", -3, -4, 12, 9, 128, "mul ", true, layerPixels(12, 9, 2, false)},
        {"screen \U0001F600", 10, 20, 15, 14, 77, "scrn", false, layerPixels(15, 14, 3, false)},
        {"dodge", 5, 5, 3, 2, 200, "lddg", false, layerPixels(3, 2, 4, false)},
        {"over", 1, 2, 6, 6, 255, "over", false, layerPixels(6, 6, 5, false)},
    };
    fbtest::TempDir dir;
    for (bool zip : {false, true}) {
        SCOPED_TRACE(zip ? "zip" : "PackBits");
        const std::string spec = dir.path("spec.json"), out = dir.path(zip ? "ag_zip.psd" : "ag_rle.psd");
        fbtest::writeFile(spec, fbtest::agSpec(31, 19, zip, layers));
        ASSERT_TRUE(fbtest::agWrite(spec, out));
        DocPtr f = openPath(out);
        ASSERT_EQ(f->error, 0u) << PSDFile::getErrorText(f.get());
        EXPECT_EQ(f->info.header.width, 31u);
        EXPECT_EQ(f->info.header.height, 19u);
        EXPECT_EQ(f->info.getHorizontalResolution(), 300.0f);
        EXPECT_EQ(f->info.getVerticalResolution(), 300.0f);
        ASSERT_EQ(f->info.layerCount, layers.size());
        const Bytes file = fbtest::readFile(out);
        for (uint32_t i = 0; i < layers.size(); ++i) {
            const AgLayer& want = layers[i];
            SeenLayer sent = {want.name,
                              want.top,
                              want.left,
                              want.top + static_cast<int32_t>(want.height),
                              want.left + static_cast<int32_t>(want.width),
                              want.opacity,
                              want.blend,
                              want.hidden,
                              want.rgba};
            expectSameLayer(ourLayer(f.get(), i), sent, "what ag-psd was given", true);
            for (uint16_t w : compressionWords(f.get(), file, i))
                EXPECT_EQ(w, zip ? 2 : 1);
        }
        EXPECT_EQ(f->layers[1]->flags & 2, 2);
        EXPECT_EQ(f->layers[1]->getBlendMode(), PSD_BLEND_MULTIPLY);
        EXPECT_EQ(f->layers[3]->getBlendMode(), PSD_BLEND_LINEAR_DODGE);

        auto seen = fbtest::npmReaders(out);
        ASSERT_TRUE(seen["agpsd"].read) << seen["agpsd"].error;
        ASSERT_EQ(seen["agpsd"].layers.size(), layers.size());
        for (uint32_t i = 0; i < layers.size(); ++i)
            expectSameLayer(ourLayer(f.get(), i), seen["agpsd"].layers[i], "ag-psd", true);
        ASSERT_TRUE(seen["psdjs"].read) << seen["psdjs"].error;
        ASSERT_EQ(seen["psdjs"].layers.size(), layers.size());
        for (uint32_t i = 0; i < layers.size(); ++i)
            expectSameLayer(ourLayer(f.get(), i), seen["psdjs"].layers[i], "psd", !zip);
    }
}

} // namespace
