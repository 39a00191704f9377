// Documents from the PSD library's writer, read by independent readers:
// ImageMagick (identify, and convert for every layer and the merged image)
// and the npm packages ag-psd and psd, compared with what was written.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "npm_psd_tools.h"
#include "psd_test_util.h"
#include "psd_tools_util.h"
#include "psd_write_doc.h"

using namespace kivo::libPSD;
using namespace psdtest;

namespace {

// Straight RGBA of a layer as it was written (alpha 255 without its plane).
Bytes writtenRgba(const WLayer& l) {
    // One of the factors is widened to size_t before multiplying, so the product is not computed
    // in int. A layer with no width or height gives n = 0 and an empty result.
    const size_t n = static_cast<size_t>(l.width()) * l.height();
    Bytes rgba(4 * n);
    // With four channels plane 0 holds alpha and colour starts at plane 1; otherwise colour starts
    // at plane 0. The planes are stored one after another, while the result is interleaved.
    const bool alpha = l.channels == 4;
    for (size_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c)
            rgba[4 * i + static_cast<size_t>(c)] = l.planes[static_cast<size_t>(c + (alpha ? 1 : 0))][i];
        rgba[4 * i + 3] = alpha ? l.planes[0][i] : 255;
    }
    return rgba;
}

fbtest::SeenLayer writtenLayer(const WLayer& l) {
    fbtest::SeenLayer s;
    s.name = paddedName(l.name);
    s.top = l.top, s.left = l.left, s.bottom = l.bottom, s.right = l.right;
    s.opacity = l.opacity;
    s.blendKey = l.blend;
    s.hidden = l.hidden;
    s.rgba = writtenRgba(l);
    return s;
}

// The picture with four channels (an opaque alpha added to RGB).
Bytes rgbaOfAny(const fbtest::Picture& p) {
    if (p.channels == 4) return rgbaOf(p);
    Bytes b;
    // Anything but four channels is taken as three interleaved samples per pixel, hence the step
    // of 3.
    for (size_t i = 0; i < p.samples.size(); i += 3) {
        for (int c = 0; c < 3; ++c)
            b.push_back(static_cast<uint8_t>(p.samples[i + static_cast<size_t>(c)]));
        b.push_back(255);
    }
    return b;
}

// ImageMagick scales a layer's alpha by its opacity (rounding its own way):
// colour exact, alpha within one of alpha x opacity / 255.
bool sameLayerPixels(const Bytes& theirs, const WLayer& l) {
    const Bytes ours = writtenRgba(l);
    // This check also keeps the indexing of theirs in the loop within bounds.
    if (theirs.size() != ours.size()) return false;
    for (size_t i = 0; i < ours.size(); ++i) {
        // Both sides are kept multiplied by 255, which avoids a division and its rounding. Alpha
        // 200 at opacity 128 gives want = 25600: a reader's 100 (25500) or 101 (25755) is within
        // 255 and passes, while 99 (25245) and 102 (26010) fail. At opacity 255 every channel must
        // match exactly.
        const int want = i % 4 == 3 ? ours[i] * l.opacity : ours[i] * 255;
        if (std::abs(theirs[i] * 255 - want) > (l.opacity == 255 ? 0 : 255)) return false;
    }
    return true;
}

// Our documents for the readers: raw and PackBits merged images (with
// layers of both kinds in each).
struct Written {
    WDoc doc;
    std::string path;
};

// The files are written into the caller's directory, so dir has to stay alive while the returned
// paths are in use.
std::vector<Written> writeDocuments(const fbtest::TempDir& dir) {
    std::vector<Written> out;
    for (int32_t compression : {0, 1}) {
        Written w{layeredWDoc(compression), dir.path("ours" + std::to_string(compression) + ".psd")};
        const WriteResult r = writeDocument(w.path, w.doc);
        // A fatal ASSERT needs a function returning void, so a failed write is recorded here and
        // the document is still returned to the test.
        if (!r.ok()) ADD_FAILURE() << r.failedStep << ": " << r.text;
        out.push_back(std::move(w));
    }
    return out;
}

TEST(PsdWriteTools, ImageMagickReadsOurDocuments) {
    FB_REQUIRE_TOOL(fbtest::kIdentify);
    FB_REQUIRE_TOOL(fbtest::kConvert);
    fbtest::TempDir dir;
    for (const Written& w : writeDocuments(dir)) {
        SCOPED_TRACE(w.doc.mergedCompression ? "PackBits" : "raw");
        const WDoc& d = w.doc;
        const std::string& path = w.path;
        // ImageMagick drops layers without pixels.
        std::vector<WLayer> layers;
        for (const WLayer& l : d.layers)
            if (l.width() && l.height()) layers.push_back(l);
        // Strictly fewer, so the document must contain at least one empty layer for the filter
        // above to matter.
        ASSERT_LT(layers.size(), d.layers.size());

        // The merged image first, then the layers with their page offsets.
        std::istringstream lines(fbtest::runOutput(std::string(fbtest::kIdentify) +
                                                   " -format '%w %h %X %Y %[label]\\n' " + fbtest::shq(path) +
                                                   " 2>/dev/null"));
        std::vector<std::string> seen;
        for (std::string line; std::getline(lines, line);)
            seen.push_back(line);
        ASSERT_EQ(seen.size(), layers.size() + 1);
        // The trailing space belongs to the format: the merged image has an empty label after it.
        EXPECT_EQ(seen[0], "23 17 +0 +0 ");
        for (size_t i = 0; i < layers.size(); ++i) {
            const fbtest::SeenLayer want = writtenLayer(layers[i]);
            std::ostringstream geometry;
            // The offsets are expected with an explicit sign. A negative number brings its own, so
            // left -3 and top 5 become "-3 +5".
            geometry << layers[i].width() << " " << layers[i].height() << " " << (want.left < 0 ? "" : "+")
                     << want.left << " " << (want.top < 0 ? "" : "+") << want.top << " " << want.name;
            EXPECT_EQ(seen[i + 1], geometry.str());
        }

        const std::string pam = dir.path("frame.pam");
        ASSERT_EQ(fbtest::run(std::string(fbtest::kConvert) + " " + fbtest::shq(path + "[0]") + " -depth 8 " +
                              fbtest::shq(pam)),
                  0);
        fbtest::Picture merged;
        ASSERT_TRUE(fbtest::readPNM(pam, &merged));
        ASSERT_EQ(merged.width * merged.height, 23 * 17);
        // The written merged image is planar and the picture read back is interleaved. Green of
        // pixel 1 is merged[391 + 1] on our side and samples[channels + 1] on theirs; a fourth
        // channel, if present, is not compared.
        const size_t plane = 23 * 17;
        bool same = true;
        for (size_t i = 0; i < plane; ++i)
            for (size_t c = 0; c < 3; ++c)
                same = same && merged.samples[i * static_cast<size_t>(merged.channels) + c] ==
                                   d.merged[c * plane + i];
        EXPECT_TRUE(same) << "ImageMagick's merged image";

        // Frame 0 is the merged image, so layer i of the filtered list is frame i + 1. Each
        // conversion overwrites the same pam file.
        for (size_t i = 0; i < layers.size(); ++i) {
            ASSERT_EQ(fbtest::run(std::string(fbtest::kConvert) + " " +
                                  fbtest::shq(path + "[" + std::to_string(i + 1) + "]") + " -depth 8 " +
                                  fbtest::shq(pam)),
                      0);
            fbtest::Picture p;
            ASSERT_TRUE(fbtest::readPNM(pam, &p));
            EXPECT_TRUE(sameLayerPixels(rgbaOfAny(p), layers[i])) << "ImageMagick's layer " << i;
        }
    }
}

TEST(PsdWriteTools, NpmReadersReadOurDocuments) {
    FB_REQUIRE_NPM_PSD_TOOLS();
    fbtest::TempDir dir;
    for (const Written& w : writeDocuments(dir)) {
        SCOPED_TRACE(w.doc.mergedCompression ? "PackBits" : "raw");
        const WDoc& d = w.doc;
        const std::string& path = w.path;
        DocPtr f = openPath(path);
        ASSERT_EQ(PSDFile::getError(f.get()), 0u) << PSDFile::getErrorText(f.get());
        auto seen = fbtest::npmReaders(path);
        for (const char* tool : {"agpsd", "psdjs"}) {
            SCOPED_TRACE(tool);
            const fbtest::ToolReport& report = seen[tool];
            ASSERT_TRUE(report.read) << report.error;
            // The count is taken against all layers written, so these readers must report the
            // empty ones too, unlike ImageMagick above.
            ASSERT_EQ(report.layers.size(), d.layers.size());
            for (uint32_t i = 0; i < d.layers.size(); ++i) {
                // Each tool's layer is checked twice, against what was written and against what
                // our own reader gets from the same file, so a disagreement shows which side
                // differs.
                expectSameLayer(writtenLayer(d.layers[i]), report.layers[i], tool, true);
                expectSameLayer(ourLayer(f.get(), i), report.layers[i], tool, true);
            }
        }
    }
}

} // namespace
