// Layered documents whose import took a time quadratic in their size: very
// many small layers, each of which the import set through a search over all
// the layers added before it, and many layers naming one directory of many
// strips. Each import runs in a child process under a processor-time ceiling
// far above what it now takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tiffio.h>

#include "bytes.h"
#include "layered_support.h"
#include "layered_tiff_support.h"
#include "child_process.h"
#include "paint/PaintManager.h"
#include "psd_builder.h"
#include "test_support.h"
#include "ymLayeredTiffIO.h"
#include "ymPhotoshopFileImporter.h"

namespace {

// Imports into `times` new stacks, one after the other as documents are
// opened: the layers the last import added, with "loaded" or "not loaded" in
// the text; in a child under a ceiling of `cpuSeconds`.
fbtest::ChildRun importUnderCeiling(const std::string& path, bool psd, unsigned cpuSeconds, int times = 1) {
    return fbtest::runUnderCeiling(
        512 * fbtest::kMiB,
        [&](std::string* text) -> long {
            int stack = 0;
            bool loaded = false;
            for (int i = 0; i < times; ++i) {
                stack = PaintCore.NewLayerStack();
                loaded = false;
                if (psd) {
                    ymPhotoshopFileImporter importer;
                    importer.openPSDImage(ymOS::Filename(path.c_str()), stack, loaded, nullptr);
                } else {
                    ymLayeredTiffIO io;
                    io.openTiffImg(ymOS::Filename(path.c_str()), stack, loaded, nullptr);
                }
            }
            *text = loaded ? "loaded" : "not loaded";
            return static_cast<long>(lt::layersOf(stack).size());
        },
        cpuSeconds);
}

TEST(LayeredTimeBomb, PsdOfManyLayers) {
    // 32767 layers of one pixel, the most a document can have (2.7 MB),
    // imported twice, as two documents opened one after the other: 17 s (the
    // first import alone 3.2 s); now half a second.
    psdtest::DocSpec doc;
    doc.width = doc.height = 1;
    const int count = 32767;
    doc.layers.assign(count, lt::patternPsdLayer(0, 0, 1, 1, {-1, 0, 1, 2}, 0, 1));
    fbtest::TempDir dir;
    const std::string path = dir.path("layers.psd");
    fbtest::writeFile(path, lt::buildPsd(doc));
    const fbtest::ChildRun run = importUnderCeiling(path, true, 2, 2);
    ASSERT_TRUE(run.finished) << "the import crashed, hung or passed the processor-time ceiling";
    EXPECT_EQ(run.answer, count);
    EXPECT_EQ(run.text, "loaded");
}

TEST(LayeredTimeBomb, TiffLayersNamingOneDirectoryOfManyStrips) {
    // 2000 layers whose SubIFD entries all name the directory of a 1 x 16384
    // layer of one-row strips (470 KB): every layer read its 16384 strips
    // again, 3.8 s. The strips read are now held to a quarter of the file's
    // bytes plus 65536, and the import stops at the first layer beyond.
    const int count = 2000;
    lt::TiffDoc doc;
    const std::string text = std::to_string(count) + ",0";
    doc.text = text.c_str();
    doc.layers.assign(count, lt::patternLayer(1, 1, 3));
    doc.layers[0] = lt::patternLayer(1, 16384, 3);
    doc.layers[0].rowsPerStrip = 1;
    fbtest::TempDir dir;
    const std::string path = dir.path("shared.tif");
    ASSERT_TRUE(lt::writeLayeredTiff(path, doc));
    std::vector<uint8_t> f = fbtest::readFile(path);
    const std::vector<uint32_t> subs = lt::subIFDOffsets(f);
    ASSERT_EQ(subs.size(), static_cast<size_t>(count));
    const uint32_t entry = lt::entryOffset(f, bytes::get_u32le(&f[4]), TIFFTAG_SUBIFD);
    ASSERT_NE(entry, 0u);
    const uint32_t list = bytes::get_u32le(&f[entry + 8]);
    for (int i = 0; i < count; ++i)
        bytes::put_u32le(&f[list + 4 * static_cast<size_t>(i)], subs[0]);
    fbtest::writeFile(path, f);
    const fbtest::ChildRun run = importUnderCeiling(path, false, 2);
    ASSERT_TRUE(run.finished) << "the import crashed, hung or passed the processor-time ceiling";
    EXPECT_EQ(run.answer, static_cast<long>((f.size() / 4 + 65536) / 16384)) << "the layers whose strips fit";
    EXPECT_EQ(run.text, "not loaded");
}

} // namespace
