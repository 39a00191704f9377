// Reading the merged image of a document.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "psd_test_util.h"

using namespace kivo::libPSD;
using namespace psdtest;

namespace {

struct Merged {
    bool ok;
    uint32_t error;
    std::string text;
    Bytes rgb;
};

// w and h are the size asked of the reader and may differ from the document's own. bytes caps how
// much image data may be read; the default sets no practical limit.
Merged readMerged(const DocSpec& d, uint32_t w, uint32_t h, uint64_t bytes = UINT64_MAX) {
    fbtest::TempDir dir;
    DocPtr f = openBytes(dir, buildDocument(d));
    EXPECT_EQ(f->error, 0u) << PSDFile::getErrorText(f.get());
    Merged m;
    // The reader writes three planes one after another, w * h bytes each, whatever the document's
    // channel count.
    m.rgb.assign(3 * static_cast<size_t>(w) * h + 1, 0xAA); // one guard byte
    m.ok = PSDFile::readMergedImage(f.get(), w, h, m.rgb.data(), bytes);
    m.error = f->error;
    m.text = PSDFile::getErrorText(f.get());
    EXPECT_EQ(m.rgb.back(), 0xAA) << "written past the planes";
    // The guard is dropped after its check, so callers compare planes only.
    m.rgb.pop_back();
    return m;
}

DocSpec mergedDoc(uint16_t channels, uint32_t w, uint32_t h, uint16_t compression, const Bytes& planes) {
    DocSpec d;
    d.channels = channels;
    d.width = w, d.height = h;
    d.layers.push_back(LayerSpec());
    d.mergedCompression = compression;
    // All planes are encoded as one image of h * channels rows. With PackBits this puts the counts
    // for every plane ahead of the first data byte, and with zip it makes a single stream.
    d.merged = encodePlane(compression, planes, w, h * channels);
    return d;
}

TEST(PsdMerged, RawPlanesAreCopied) {
    const Bytes planes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // The limit of 12 is exactly 2 * 2 * 3, so the 2-byte compression word is not part of it. A
    // limit of 11 fails in DamagedImageDataFails.
    Merged m = readMerged(mergedDoc(3, 2, 2, 0, planes), 2, 2, 12);
    EXPECT_TRUE(m.ok) << m.text;
    EXPECT_EQ(m.rgb, planes);
}

TEST(PsdMerged, EachCompressionOfAnRgbaDocument) {
    // Four channels: the count table and the zlib stream cover all four
    // planes; only red, green and blue are decoded.
    const uint32_t w = 7, h = 5;
    // 20 rows of 7. With PackBits the table takes 20 * 2 = 40 bytes; a reader that allowed only
    // for the three colour planes would start decoding at byte 30, inside the table.
    const Bytes planes = patternPlane(w, h * 4, 11);
    for (uint16_t compression = 0; compression < 4; ++compression) {
        Merged m = readMerged(mergedDoc(4, w, h, compression, planes), w, h);
        EXPECT_TRUE(m.ok) << "compression " << compression << ": " << m.text;
        EXPECT_EQ(m.rgb, Bytes(planes.begin(), planes.begin() + 3 * w * h)) << "compression " << compression;
    }
}

TEST(PsdMerged, HeightZeroWithPackBits) {
    // The document is 4 x 2 but zero rows are asked for: a success that writes nothing, leaving
    // just the guard byte.
    Merged m = readMerged(mergedDoc(3, 4, 2, 1, patternPlane(4, 6, 1)), 4, 0);
    EXPECT_TRUE(m.ok) << m.text;
    EXPECT_TRUE(m.rgb.empty());
}

TEST(PsdMerged, GreyDocumentFillsItsOnePlane) {
    const Bytes plane = patternPlane(3, 3, 2);
    Merged m = readMerged(mergedDoc(1, 3, 3, 1, plane), 3, 3);
    EXPECT_TRUE(m.ok) << m.text;
    EXPECT_EQ(Bytes(m.rgb.begin(), m.rgb.begin() + 9), plane);
    // Grey is not repeated into the other two planes; their 2 * 9 bytes are zeroed.
    EXPECT_EQ(Bytes(m.rgb.begin() + 9, m.rgb.end()), Bytes(18, 0));
}

TEST(PsdMerged, DamagedImageDataFails) {
    struct Case {
        const char* what;
        uint16_t compression;
        // A 2 x 2 image of three planes needs 12 bytes and, with PackBits, six row counts. Twelve
        // zero bytes are therefore a full table with no data after it, while each 0x81 pair in the
        // overrun case unpacks to 128 bytes.
        Bytes data;
        uint64_t bytes;
        uint32_t error;
        const char* text;
    } cases[] = {
        {"raw data short", 0, Bytes(10, 7), UINT64_MAX, PSD_ERROR_BAD_CHANNEL_DATA,
         "merged image: raw data shorter"},
        {"raw data cut by the byte count", 0, Bytes(12, 7), 11, PSD_ERROR_BAD_CHANNEL_DATA,
         "raw data shorter"},
        {"PackBits table only", 1, Bytes(12, 0), UINT64_MAX, PSD_ERROR_BAD_CHANNEL_DATA,
         "merged image: PackBits"},
        {"PackBits overrun",
         1,
         {0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0x81, 1, 0x81, 1, 0x81, 1, 0x81, 1, 0x81, 1, 0x81, 1},
         UINT64_MAX,
         PSD_ERROR_BAD_CHANNEL_DATA,
         "PackBits"},
        {"zip short", 2, zlibCompress(Bytes(5, 1)), UINT64_MAX, PSD_ERROR_BAD_CHANNEL_DATA,
         "zip data ends early"},
        {"unknown compression", 9, Bytes(12, 7), UINT64_MAX, PSD_ERROR_UNKNOWN_COMPRESSION,
         "merged image: unknown compression 9"},
        {"no image data", 0, {}, UINT64_MAX, PSD_ERROR_BAD_CHANNEL_DATA, "raw data shorter"},
    };
    for (const Case& c : cases) {
        DocSpec d = mergedDoc(3, 2, 2, 0, {});
        d.mergedCompression = c.compression;
        // Set directly, past encodePlane(), so that the damaged bytes reach the file unchanged.
        d.merged = c.data;
        Merged m = readMerged(d, 2, 2, c.bytes);
        EXPECT_FALSE(m.ok) << c.what;
        EXPECT_EQ(m.error, c.error) << c.what << ": " << m.text;
        EXPECT_NE(m.text.find(c.text), std::string::npos) << c.what << ": " << m.text;
        for (uint8_t v : m.rgb)
            EXPECT_NE(v, 0xAA) << c.what << ": old memory shows through";
    }
}

TEST(PsdMerged, NoImageDataSection) {
    fbtest::TempDir dir;
    Bytes doc = buildDocument(mergedDoc(3, 2, 2, 0, Bytes(12, 1)));
    Layout at;
    // The second build is only for the offsets in at; the same document gives offsets that fit
    // doc.
    buildDocument(mergedDoc(3, 2, 2, 0, Bytes(12, 1)), &at);
    doc.resize(at.merged); // the file ends with the layer and mask information
    DocPtr f = openBytes(dir, doc);
    // A file without image data still opens; the lack of it shows only when the merged image is
    // read.
    ASSERT_EQ(f->error, 0u);
    uint8_t rgb[12];
    EXPECT_FALSE(PSDFile::readMergedImage(f.get(), 2, 2, rgb, 12));
    // A different code from the "no image data" case above, where the compression word is present
    // and only the planes are missing.
    EXPECT_EQ(f->error, PSD_ERROR_DAMAGED);
    // A document that failed to open has no image data located: false, error unchanged.
    Bytes bad = buildDocument(mergedDoc(3, 2, 2, 0, Bytes(12, 1)));
    // Breaks the "8BPS" signature that a PSD file starts with.
    bad[0] = 'X';
    DocPtr g = openBytes(dir, bad, "bad.psd");
    EXPECT_FALSE(PSDFile::readMergedImage(g.get(), 2, 2, rgb, 12));
    // The reader leaves the code from the failed opening in place, so the first cause is not
    // hidden.
    EXPECT_EQ(g->error, PSD_ERROR_NOT_PSD);
}

} // namespace
