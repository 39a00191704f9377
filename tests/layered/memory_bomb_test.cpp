// Small layered documents that once cost the process gigabytes, each
// imported in a child process under a memory ceiling, and imports during
// which memory runs out: no exception may leave the exported calls.
#include <gtest/gtest.h>

#include <string>
#include <tiffio.h>
#include <vector>

#include "allocation_failure.h"
#include "bytes.h"
#include "child_process.h"
#include "layered_support.h"
#include "layered_tiff_support.h"
#include "paint/PaintManager.h"
#include "psd_builder.h"
#include "test_support.h"
#include "ymLayeredTiffIO.h"
#include "ymPSDFileIO.h"
#include "ymPhotoshopFileImporter.h"

namespace {

// The documents below once took 166 MB to 1.6 GB.
constexpr size_t kMostTouched = fbtest::kBombMostTouched;

struct Import {
    bool loaded = false;
    size_t layers = 0;
    ilSize size{0, 0, 0, 0};
};

Import importPsd(const std::string& path) {
    Import out;
    const int stack = PaintCore.NewLayerStack();
    ymPhotoshopFileImporter importer;
    out.size = importer.openPSDImage(ymOS::Filename(path.c_str()), stack, out.loaded, nullptr);
    out.layers = lt::layersOf(stack).size();
    return out;
}

Import importTiff(const std::string& path) {
    Import out;
    const int stack = PaintCore.NewLayerStack();
    ymLayeredTiffIO io;
    io.openTiffImg(ymOS::Filename(path.c_str()), stack, out.loaded, nullptr);
    out.layers = lt::layersOf(stack).size();
    return out;
}

// Imports in a child under the ceiling: the layers added, or -1 when the
// import answered not loaded.
fbtest::ChildRun importUnderCeiling(const std::string& path, bool psd) {
    return fbtest::runUnderCeiling(fbtest::kBombCeiling, [&](std::string*) -> long {
        const Import i = psd ? importPsd(path) : importTiff(path);
        return i.loaded ? static_cast<long>(i.layers) : -1;
    });
}

// Ten layers of 300000 x 1 pixels on a 1 x 1 canvas, each channel a zip
// stream of a few hundred bytes: 13 KB. Every layer's canvas touched 2344
// tiles of 128 x 128 pixels, 1.5 GB in all.
std::vector<uint8_t> thinPsdLayers() {
    psdtest::DocSpec doc;
    doc.width = doc.height = 1;
    for (int i = 0; i < 10; ++i) {
        psdtest::LayerSpec l;
        l.bottom = 1;
        l.right = 300000;
        for (int16_t id : {-1, 0, 1, 2}) {
            psdtest::ChannelSpec c;
            c.id = id;
            c.compression = 2;
            c.plane.assign(300000, static_cast<uint8_t>(200 + i));
            l.channels.push_back(c);
        }
        doc.layers.push_back(l);
    }
    return lt::buildPsd(doc);
}

TEST(LayeredMemoryBomb, ThinPsdLayersCostWhatTheyCover) {
    fbtest::TempDir dir;
    const std::string path = dir.path("thin.psd");
    const std::vector<uint8_t> file = thinPsdLayers();
    ASSERT_LT(file.size(), 14000u);
    fbtest::writeFile(path, file);
    const fbtest::ChildRun run = importUnderCeiling(path, true);
    ASSERT_TRUE(run.finished) << "the import crashed, threw, hung or ran out of memory";
    EXPECT_EQ(run.answer, 10) << "every layer is imported";
    EXPECT_LT(run.peakBytes, kMostTouched);

    // The layers hold their pixels, far outside the canvas too.
    const int stack = PaintCore.NewLayerStack();
    bool loaded = false;
    ymPhotoshopFileImporter importer;
    importer.openPSDImage(ymOS::Filename(path.c_str()), stack, loaded, nullptr);
    const std::vector<PntHandle> layers = lt::layersOf(stack);
    ASSERT_EQ(layers.size(), 10u);
    const uint8_t v = lt::premultiplied(209, 209);
    EXPECT_EQ(lt::canvasPixel(layers[9], 299999, 0), (std::vector<uint8_t>{v, v, v, 209}));
    int x = 0, y = 0;
    ym::TempReference<ilImage> image = PaintCore.GetRawLayerImage(x, y, layers[0], false);
    auto* canvas = dynamic_cast<ilSmartImage*>(image.get());
    ASSERT_TRUE(canvas);
    EXPECT_LE(canvas->storedBytes(), 300000u * 4 * 2) << "a line one pixel high stores its own pixels only";
}

// Layered TIFF documents with `count` layers of 32767 x 1 deflated pixels on
// an 8 x 8 canvas.
lt::TiffDoc thinTiffLayers(int count, std::string* text) {
    lt::TiffDoc doc;
    doc.width = doc.height = 8;
    doc.compression = COMPRESSION_ADOBE_DEFLATE;
    *text = std::to_string(count) + ",0";
    doc.text = text->c_str();
    for (int i = 0; i < count; ++i) {
        lt::TiffLayer l;
        l.width = 32767;
        l.height = 1;
        l.rgba.assign(32767 * 4, 7);
        l.text = "1,0,1";
        doc.layers.push_back(l);
    }
    return doc;
}

TEST(LayeredMemoryBomb, ThinTiffLayersCostWhatTheyCover) {
    // 3.4 KB took 166 MB, 32 KB 1.6 GB.
    fbtest::TempDir dir;
    for (int count : {10, 100}) {
        SCOPED_TRACE(count);
        std::string text;
        const std::string path = dir.path("thin.tif");
        ASSERT_TRUE(lt::writeLayeredTiff(path, thinTiffLayers(count, &text)));
        const fbtest::ChildRun run = importUnderCeiling(path, false);
        ASSERT_TRUE(run.finished) << "the import crashed, threw, hung or ran out of memory";
        EXPECT_EQ(run.answer, count);
        EXPECT_LT(run.peakBytes, kMostTouched);
    }
}

// Imports under the ceiling: refused, and under it.
void expectRefusedUnderCeiling(const std::string& path, bool psd) {
    const fbtest::ChildRun run = importUnderCeiling(path, psd);
    ASSERT_TRUE(run.finished) << "the import crashed, threw, hung or ran out of memory";
    EXPECT_EQ(run.answer, -1) << "refused";
    EXPECT_LT(run.peakBytes, kMostTouched);
}

// A canvas or a layer of 30000 x 30000 pixels declared in a document of a
// few hundred bytes is refused under the ceiling.
TEST(LayeredMemoryBomb, HugePsdHeadersInTinyFiles) {
    fbtest::TempDir dir;
    const std::string path = dir.path("huge.psd");
    psdtest::DocSpec canvas;
    canvas.width = canvas.height = 30000;
    canvas.flat = true;
    canvas.mergedCompression = 1;
    canvas.merged = {0, 2, 0, 2};
    psdtest::DocSpec layer;
    psdtest::LayerSpec l = lt::patternPsdLayer(0, 0, 1, 1, {-1, 0, 1, 2}, 0, 1); // raw: one byte a channel
    l.right = l.bottom = 30000;
    layer.layers.push_back(l);
    for (const psdtest::DocSpec* doc : {&canvas, &layer}) {
        SCOPED_TRACE(doc == &canvas ? "canvas" : "layer");
        const std::vector<uint8_t> file = psdtest::buildDocument(*doc);
        ASSERT_LT(file.size(), 1000u);
        fbtest::writeFile(path, file);
        expectRefusedUnderCeiling(path, true);
    }
}

// A layered TIFF document whose canvas directory declares 30000 x 30000
// pixels over the few strip bytes of 16 x 8.
TEST(LayeredMemoryBomb, HugeTiffCanvasInATinyFile) {
    fbtest::TempDir dir;
    const std::string path = dir.path("huge.tif");
    lt::TiffDoc doc;
    doc.compression = COMPRESSION_ADOBE_DEFLATE;
    doc.text = "1,0";
    doc.layers = {lt::patternLayer(3, 2, 1)};
    ASSERT_TRUE(lt::writeLayeredTiff(path, doc));
    std::vector<uint8_t> f = fbtest::readFile(path);
    const uint32_t ifd = bytes::get_u32le(&f[4]);
    for (uint16_t tag :
         {uint16_t(TIFFTAG_IMAGEWIDTH), uint16_t(TIFFTAG_IMAGELENGTH), uint16_t(TIFFTAG_ROWSPERSTRIP)}) {
        const uint32_t e = lt::entryOffset(f, ifd, tag);
        ASSERT_NE(e, 0u);
        bytes::put_u16le(&f[e + 2], TIFF_LONG);
        bytes::put_u32le(&f[e + 8], 30000);
    }
    fbtest::writeFile(path, f);
    expectRefusedUnderCeiling(path, false);
}

TEST(LayeredMemoryBomb, AuxiliaryImageIsHeldToItsData) {
    // An 8192 x 8192 auxiliary image of 1-bit samples deflated into 8 KB: the
    // RGBA image made for it took 268 MB.
    fbtest::TempDir dir;
    lt::TiffDoc doc;
    doc.compression = COMPRESSION_ADOBE_DEFLATE;
    lt::TiffLayer l = lt::patternLayer(2, 2, 1);
    l.text = "1,0,1,0,1";
    l.aux = true;
    l.auxWidth = l.auxHeight = 8192;
    l.auxBits = l.auxSamples = 1;
    l.auxRgba.assign(8192 / 8 * 8192, 0);
    doc.layers = {l};
    const std::string path = dir.path("aux.tif");
    ASSERT_TRUE(lt::writeLayeredTiff(path, doc));
    ASSERT_LT(fbtest::readFile(path).size(), 12000u);
    const fbtest::ChildRun run = importUnderCeiling(path, false);
    ASSERT_TRUE(run.finished) << "the import crashed, threw, hung or ran out of memory";
    EXPECT_EQ(run.answer, -1) << "refused: the layer stays, the import is not loaded";
    EXPECT_LT(run.peakBytes, kMostTouched);

    // The same image with its data whole (1 MiB of 8-bit RGBA for 512 x 512)
    // is read.
    l.auxWidth = l.auxHeight = 512;
    l.auxBits = 8;
    l.auxSamples = 4;
    l.auxRgba.assign(512 * 512 * 4, 0x55);
    doc.layers = {l};
    ASSERT_TRUE(lt::writeLayeredTiff(path, doc));
    EXPECT_EQ(importUnderCeiling(path, false).answer, 1);
}

TEST(LayeredMemoryBomb, TiffLayersSharingTheirDataAreHeldToTheFile) {
    // Every layer's strip points at the same deflated stretch: each layer is
    // within its own bound, all of them together are not.
    fbtest::TempDir dir;
    lt::TiffDoc doc;
    doc.compression = COMPRESSION_ADOBE_DEFLATE;
    std::string text = "40,0";
    doc.text = text.c_str();
    lt::TiffLayer big;
    big.width = big.height = 2048;
    big.rgba.assign(size_t{2048} * 2048 * 4, 9);
    doc.layers.assign(40, lt::patternLayer(1, 1, 3));
    doc.layers[0] = big;
    const std::string path = dir.path("shared.tif");
    ASSERT_TRUE(lt::writeLayeredTiff(path, doc));
    std::vector<uint8_t> f = fbtest::readFile(path);
    const std::vector<uint32_t> subs = lt::subIFDOffsets(f);
    ASSERT_EQ(subs.size(), 40u);
    // Layer 0's tags, its strip offset and byte count among them, copied into
    // every other layer directory of the same size.
    auto entry = [&](uint32_t ifd, uint16_t tag) { return lt::entryOffset(f, ifd, tag); };
    const uint32_t offset0 = bytes::get_u32le(&f[entry(subs[0], TIFFTAG_STRIPOFFSETS) + 8]);
    const uint32_t count0 = bytes::get_u32le(&f[entry(subs[0], TIFFTAG_STRIPBYTECOUNTS) + 8]);
    for (size_t i = 1; i < subs.size(); ++i) {
        for (uint16_t tag :
             {uint16_t(TIFFTAG_IMAGEWIDTH), uint16_t(TIFFTAG_IMAGELENGTH), uint16_t(TIFFTAG_ROWSPERSTRIP)}) {
            const uint32_t e = entry(subs[i], tag);
            ASSERT_NE(e, 0u);
            bytes::put_u16le(&f[e + 2], TIFF_LONG);
            bytes::put_u32le(&f[e + 8], 2048);
        }
        for (auto [tag, value] : {std::pair<uint16_t, uint32_t>{TIFFTAG_STRIPOFFSETS, offset0},
                                  std::pair<uint16_t, uint32_t>{TIFFTAG_STRIPBYTECOUNTS, count0}}) {
            const uint32_t e = entry(subs[i], tag);
            ASSERT_NE(e, 0u);
            bytes::put_u16le(&f[e + 2], TIFF_LONG);
            bytes::put_u32le(&f[e + 4], 1);
            bytes::put_u32le(&f[e + 8], value);
        }
    }
    fbtest::writeFile(path, f);
    const fbtest::ChildRun run = importUnderCeiling(path, false);
    ASSERT_TRUE(run.finished) << "the import crashed, threw, hung or ran out of memory";
    EXPECT_EQ(run.answer, -1);
    // The import may decode what the file's bytes can give at the classic
    // TIFF codecs' ratio and a working budget of 16 MiB: here about 120 MB
    // (more under AddressSanitizer, which keeps freed strips a while), where
    // all 40 layers would take 640 MB.
    EXPECT_LT(run.peakBytes, 320 * fbtest::kMiB);
}

// ---- Memory running out inside an import ------------------------------------------

TEST(LayeredMemoryBomb, NoExceptionLeavesTheExportedCalls) {
    fbtest::TempDir dir;
    psdtest::DocSpec psd;
    psd.width = psd.height = 300;
    psd.layers = {lt::patternPsdLayer(0, 0, 256, 256, {-1, 0, 1, 2}, 2, 1)};
    const std::string psdPath = dir.path("doc.psd");
    fbtest::writeFile(psdPath, lt::buildPsd(psd));
    lt::TiffDoc tiff;
    tiff.layers = {lt::patternLayer(256, 256, 1)};
    const std::string tiffPath = dir.path("doc.tif");
    ASSERT_TRUE(lt::writeLayeredTiff(tiffPath, tiff));
    ASSERT_EQ(importPsd(psdPath).layers, 1u);
    ASSERT_EQ(importTiff(tiffPath).layers, 1u);

    // The canvas tiles of a 256 x 256 layer are the first requests to fail.
    const int before = PaintCore.GetCurrentLayerStack();
    {
        lt::FailLargeAllocations fail(32 * 1024);
        const Import p = importPsd(psdPath);
        EXPECT_FALSE(p.loaded);
        EXPECT_EQ(p.size.x, 0);
        EXPECT_EQ(p.size.y, 0);
        const Import t = importTiff(tiffPath);
        EXPECT_FALSE(t.loaded);
    }
    EXPECT_EQ(PaintCore.GetCurrentLayerStack(), before);

    // A colour mode section of 64 KB makes the PSD library's own allocation
    // fail while the size is asked for.
    std::vector<uint8_t> f = lt::buildPsd(psd);
    std::vector<uint8_t> section(4 + 65536, 0);
    section[1] = 1; // length 65536, big-endian
    f.erase(f.begin() + 26, f.begin() + 30);
    f.insert(f.begin() + 26, section.begin(), section.end());
    const std::string big = dir.path("colour.psd");
    fbtest::writeFile(big, f);
    int width = -1, height = -1;
    ASSERT_TRUE(ymPSDFileIO::isPSDFile(big.c_str(), width, height));
    {
        lt::FailLargeAllocations fail(32 * 1024);
        EXPECT_FALSE(ymPSDFileIO::isPSDFile(big.c_str(), width, height));
        EXPECT_EQ(width, 0);
        int tw = -1, th = -1;
        ymLayeredTiffIO io;
        io.getTiffDimensions(ymOS::Filename(tiffPath.c_str()), tw, th);
        ymPhotoshopFileImporter importer;
        importer.getPSDImageSize(ymOS::Filename(big.c_str()), tw, th);
    }
}

} // namespace
