/*
 * Imports valid layered TIFF documents and compares the resulting layers, pixels and metadata with
 * what was written. Each test fills a TiffDoc, writes it through lt::writeLayeredTiff and reads it
 * into a layer stack, then computes the expected pixels from the same pattern and seed. Between
 * them the tests cover both software tags, layer positions, missing text fields, strips, auxiliary
 * images and a stack id that does not exist.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tiffio.h>
#include <vector>

#include "bytes.h"
#include "layered_tiff_support.h"
#include "layered_support.h"
#include "paint/PaintManager.h"
#include "test_support.h"
#include "ymLayeredTiffIO.h"

namespace {

using lt::canvasPixel;
using lt::layersOf;

using lt::TiffDoc;
using lt::TiffLayer;

// The pixel as R, G, B, A. The file stores B, G, R, A, so a match also shows that the importer
// swapped the channels back.
std::vector<uint8_t> patternPixel(uint32_t x, uint32_t y, unsigned seed) {
    std::vector<uint8_t> p;
    for (int c = 0; c < 4; ++c)
        p.push_back(lt::patternByte(x, y, c, seed));
    return p;
}

struct Import {
    int stack = 0;
    bool loaded = false;
    ymFileMetadata meta;
};

// Imports into a fresh stack that is not the current one and checks that
// it stays not current.
void import(const std::string& path, Import* out) {
    out->stack = PaintCore.NewLayerStack();
    const int current = PaintCore.GetCurrentLayerStack();
    ymLayeredTiffIO io;
    // Set against the expected value of a failed import, so a false result must come from the
    // importer.
    out->loaded = true;
    io.openTiffImg(ymOS::Filename(path.c_str()), out->stack, out->loaded, &out->meta);
    EXPECT_EQ(PaintCore.GetCurrentLayerStack(), current);
}

TEST(LayeredTiff, ThreeLayersVersionOne) {
    fbtest::TempDir dir;
    TiffDoc doc;
    doc.width = 20;
    doc.height = 12;
    // Three layers, with index 1 as the current one; the check of GetCurrentLayer below relies on
    // it.
    doc.text = "3,1";
    doc.withMetadata = true;
    doc.xResolution = 300.0f;
    doc.yResolution = 150.0f;
    doc.resolutionUnit = RESUNIT_CENTIMETER;
    TiffLayer a = lt::patternLayer(5, 4, 1);
    // Opacity 0.5, an opaque red fill for the canvas around the strips, and visible 1.
    a.text = "0.5,FF0000FF,1,0,0";
    a.name = "First";
    // The fractions are dropped on import, so 10.7 and 3.2 place the layer at (10, 3).
    a.x = 10.7f;
    a.y = 3.2f;
    TiffLayer b = lt::patternLayer(3, 7, 2);
    b.text = "1,0,0";
    // Seven rows in strips of two leave a last strip of one row.
    b.rowsPerStrip = 2;
    TiffLayer c = lt::patternLayer(2, 2, 3);
    // Only the opacity is given; the fields after it are missing on purpose.
    c.text = "0.5";
    c.name = "Third";
    doc.layers = {a, b, c};
    const std::string path = dir.path("three.tif");
    ASSERT_TRUE(lt::writeLayeredTiff(path, doc));

    // The import of all three layers must count as a single update, so the counter is read just
    // before it.
    const int updates = PaintCore.updateCount();
    Import im;
    import(path, &im);
    EXPECT_TRUE(im.loaded);
    std::vector<PntHandle> h = layersOf(im.stack);
    ASSERT_EQ(h.size(), 3u);
    EXPECT_STREQ(PaintCore.GetLayerContainerName(h[0]), "First");
    EXPECT_EQ(PaintCore.GetLayerContainerName(h[1]), nullptr);
    EXPECT_STREQ(PaintCore.GetLayerContainerName(h[2]), "Third");
    EXPECT_FLOAT_EQ(PaintCore.GetLayerOpacity(h[0]), 0.5f);
    EXPECT_EQ(PaintCore.GetLayerOpacity(h[1]), 1.0f);
    EXPECT_FLOAT_EQ(PaintCore.GetLayerOpacity(h[2]), 0.5f);
    EXPECT_TRUE(PaintCore.isLayerVisible(h[0]));
    EXPECT_FALSE(PaintCore.isLayerVisible(h[1]));
    EXPECT_FALSE(PaintCore.isLayerVisible(h[2])) << "a missing visible field reads as 0";
    EXPECT_EQ(PaintCore.GetCurrentLayer(im.stack), h[1]);
    EXPECT_EQ(PaintCore.updateCount(), updates + 1);

    // Layer a sits at (10, 3); its strips start with its lowest row.
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 5; ++x)
            ASSERT_EQ(canvasPixel(h[0], 10 + static_cast<int>(x), 3 + static_cast<int>(y)),
                      patternPixel(x, y, 1));
    EXPECT_EQ(canvasPixel(h[0], 9, 3), (std::vector<uint8_t>{0xFF, 0, 0, 0xFF}))
        << "the fill where no strip draws";
    // x = 2 is the last column, and the seven rows run across all four strips of the layer.
    for (uint32_t y = 0; y < 7; ++y)
        ASSERT_EQ(canvasPixel(h[1], 2, static_cast<int>(y)), patternPixel(2, y, 2));
    // Lies outside the 2 x 2 layer, whose text names no fill, so it is transparent.
    EXPECT_EQ(canvasPixel(h[2], 5, 5), (std::vector<uint8_t>{0, 0, 0, 0}));

    EXPECT_STREQ(im.meta.artist, "An Artist");
    EXPECT_STREQ(im.meta.description, "A description");
    EXPECT_STREQ(im.meta.dateTime, "2024:05:06 07:08:09");
    EXPECT_STREQ(im.meta.copyright, "Copyright text");
    EXPECT_STREQ(im.meta.make, "Maker");
    EXPECT_STREQ(im.meta.model, "Model 7");
    EXPECT_STREQ(im.meta.documentName, "Document");
    EXPECT_STREQ(im.meta.pageName, "Page one");
    EXPECT_EQ(im.meta.pageNumber, 3);
    EXPECT_EQ(im.meta.pageCount, 12);
    // 1.5 and 2.25 are exact in binary, so they come back through the rational tags without
    // rounding and can be compared for equality.
    EXPECT_EQ(im.meta.xPosition, 1.5);
    EXPECT_EQ(im.meta.yPosition, 2.25);
    EXPECT_EQ(im.meta.xResolution, 300.0);
    EXPECT_EQ(im.meta.yResolution, 150.0);
    EXPECT_EQ(im.meta.resolutionUnit, 3u);

    int w = 0, hgt = 0;
    ymLayeredTiffIO io;
    EXPECT_TRUE(io.getTiffDimensions(ymOS::Filename(path.c_str()), w, hgt));
    EXPECT_EQ(w, 20);
    EXPECT_EQ(hgt, 12);
}

// A stack id that names no stack is refused: nothing is loaded, and the layer
// added last to another stack keeps its name, visibility and opacity.
TEST(LayeredTiff, UnknownStackIsRefused) {
    fbtest::TempDir dir;
    TiffDoc doc;
    TiffLayer a = lt::patternLayer(3, 2, 1);
    // Opacity, visibility and name all differ from those of the layer "Kept", so a value written
    // to the wrong layer would be noticed.
    a.text = "0.5,0,0";
    a.name = "Imported";
    doc.layers = {a};
    const std::string path = dir.path("one.tif");
    ASSERT_TRUE(lt::writeLayeredTiff(path, doc));

    const int other = PaintCore.NewLayerStack();
    ym::TempReference<ilSPMemoryImg> image = lt::premultipliedImage(2, 2, lt::straightPixels(2, 2, 4));
    PntHandle kept = PaintCore.AddLayer(image.get(), nullptr, 0, 1, true, true, other, 0, 0, defaultPntHandle,
                                        true, true, false);
    PaintCore.SetLayerContainerName("Kept", kept);
    const int missing = other + 1000;
    ymLayeredTiffIO io;
    bool loaded = true;
    ymFileMetadata meta;
    io.openTiffImg(ymOS::Filename(path.c_str()), missing, loaded, &meta);
    EXPECT_FALSE(loaded);
    // The refused import must not create the stack under the unknown id either.
    EXPECT_FALSE(PaintCore.LayerStackFromHandle(missing));
    EXPECT_STREQ(PaintCore.GetLayerContainerName(kept), "Kept");
    EXPECT_TRUE(PaintCore.isLayerVisible(kept));
    EXPECT_EQ(PaintCore.GetLayerOpacity(kept), 1.0f);
    EXPECT_EQ(layersOf(other).size(), 1u);
}

TEST(LayeredTiff, VersionTwoStripsOf256AndTheFirstDirectory) {
    fbtest::TempDir dir;
    TiffDoc doc;
    doc.software = ymLayeredTiffIO::YM_TIFF_SOFTWARE_TAG_V11;
    doc.width = 4;
    // 300 rows in strips of 256 make two strips, the second of 44 rows.
    doc.height = 300;
    doc.rowsPerStrip = 256;
    // The last number says that the layers start at position 2 of the SubIFD list. The list holds
    // two dummies, the tall layer at 2, the second layer at 3 and its auxiliary image at 4.
    doc.text = "2,0,0,2";
    TiffLayer tall = lt::patternLayer(3, 300, 5);
    tall.rowsPerStrip = 256;
    tall.dummies = 2; // SubIFD positions 0 and 1 are not layers
    tall.text = "1,0,1";
    tall.y = 0.0f;
    TiffLayer aux = lt::patternLayer(2, 2, 6);
    // The fifth field set to 1 tells the importer that an auxiliary image follows this layer.
    aux.text = "1,0,1,0,1";
    aux.aux = true;
    aux.auxWidth = 3;
    aux.auxHeight = 2;
    aux.auxRgba = {1,  2,  3,  255, 4,  5,  6,  255, 7,  8,  9,  255,
                   10, 11, 12, 255, 13, 14, 15, 255, 16, 17, 18, 255};
    doc.layers = {tall, aux};
    const std::string path = dir.path("v2.tif");
    ASSERT_TRUE(lt::writeLayeredTiff(path, doc));
    Import im;
    import(path, &im);
    EXPECT_TRUE(im.loaded);
    std::vector<PntHandle> h = layersOf(im.stack);
    ASSERT_EQ(h.size(), 2u);
    // The first and last rows and the two on either side of the strip boundary.
    for (int y : {0, 255, 256, 299})
        ASSERT_EQ(canvasPixel(h[0], 1, y), patternPixel(1, static_cast<uint32_t>(y), 5));
    EXPECT_EQ(canvasPixel(h[0], 1, 300), (std::vector<uint8_t>{0, 0, 0, 0}));
    ym::TempReference<ilImage> auxImage = PaintCore.GetLayerAuxImage(h[1]);
    ASSERT_TRUE(auxImage);
    ASSERT_EQ(auxImage->getWidth(), 3);
    ASSERT_EQ(auxImage->getHeight(), 2);
    // Bottom row first: the file's second (lower) row comes first.
    const uint8_t* px = static_cast<ilSPMemoryImg*>(auxImage.get())->getDataPtr();
    EXPECT_EQ(std::vector<uint8_t>(px, px + 4), (std::vector<uint8_t>{10, 11, 12, 255}));
    // The text of the first layer has no fifth field, so it gets no auxiliary image.
    EXPECT_FALSE(PaintCore.GetLayerAuxImage(h[0]));
}

// Negative positions cannot be written through libtiff's rational tags; the
// application's writer stores them signed, which the test does by patching.
TEST(LayeredTiff, NegativePositionsPlaceTheLayer) {
    fbtest::TempDir dir;
    TiffDoc doc;
    TiffLayer l = lt::patternLayer(2, 2, 9);
    // Both must be nonzero, or the writer would leave out the position entries that are patched
    // below.
    l.x = 10.7f;
    l.y = 3.2f;
    doc.layers = {l};
    const std::string path = dir.path("neg.tif");
    ASSERT_TRUE(lt::writeLayeredTiff(path, doc));
    std::vector<uint8_t> f = fbtest::readFile(path);
    const uint32_t sub = lt::subIFDOffsets(f).at(0);
    const uint32_t e = lt::entryOffset(f, sub, TIFFTAG_YPOSITION);
    ASSERT_NE(e, 0u);
    // RATIONAL and SRATIONAL are both two 4-byte numbers, so changing the type leaves the layout
    // as it is.
    bytes::put_u16le(&f[e + 2], TIFF_SRATIONAL);
    // Eight bytes do not fit into the entry, so its value field holds the offset of the numerator,
    // with the denominator 4 bytes on.
    const uint32_t value = bytes::get_u32le(&f[e + 8]);
    // -32 / 10 is -3.2, which is cut towards zero to -3. Rounding down would put the layer at -4
    // and fail the checks below.
    bytes::put_u32le(&f[value], static_cast<uint32_t>(-32));
    bytes::put_u32le(&f[value + 4], 10);
    fbtest::writeFile(path, f);
    Import im;
    import(path, &im);
    ASSERT_TRUE(im.loaded);
    std::vector<PntHandle> h = layersOf(im.stack);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(canvasPixel(h[0], 10, -3), patternPixel(0, 0, 9));
    EXPECT_EQ(canvasPixel(h[0], 11, -2), patternPixel(1, 1, 9));
}

} // namespace
