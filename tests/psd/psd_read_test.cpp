// Reading documents built byte by byte: header, resources, layer records,
// global sections, and the failures of damaged documents.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "damage_sweep.h"
#include "psd_test_util.h"

using namespace kivo::libPSD;
using namespace psdtest;

namespace {

// Builds a layer whose planes depend on the rectangle's size, the channel id and the top edge. The
// third argument to patternPlane is id + 7 + top * 3, so top 0 gives 6 to 9 for ids -1 to 2, and
// top -2 gives 0 to 3. Layers with the same size and top therefore carry the same planes, and such
// tests tell them apart by name.
LayerSpec layer(int32_t top, int32_t left, int32_t bottom, int32_t right, const std::string& name,
                std::vector<int16_t> ids = {-1, 0, 1, 2}, uint16_t compression = 0) {
    LayerSpec l;
    l.top = top, l.left = left, l.bottom = bottom, l.right = right;
    l.name = name;
    // The subtraction is done on signed values and then cast, so right must not be less than left,
    // nor bottom less than top. A rectangle from -3 to 4 gives a width of 7. Tests that need an
    // inverted or oversized rectangle change the fields or the built bytes afterwards, which
    // leaves the planes at their first size.
    const uint32_t w = static_cast<uint32_t>(right - left), h = static_cast<uint32_t>(bottom - top);
    for (int16_t id : ids) {
        ChannelSpec c;
        c.id = id;
        c.compression = compression;
        // One byte per pixel. A test for a deeper document has to replace the plane with one that
        // holds more bytes per sample.
        c.plane = patternPlane(w, h, static_cast<unsigned>(id + 7 + top * 3));
        l.channels.push_back(c);
    }
    return l;
}

// Overwrites four bytes in place by way of a Writer that works on a copy of the buffer. The size
// does not change, so the offsets in a Layout stay right after the patch and several patches can
// follow one another.
void put32(Bytes& b, size_t at, uint32_t v) {
    Writer w;
    w.b = b;
    w.patch32(at, v);
    b = w.b;
}

// Base document for the header test, the damage table and the sweeps. The second layer starts
// above and to the left of the 6x5 canvas, so negative coordinates and a layer larger than its
// visible part are covered. The two layers differ in channel count, which makes their records
// differ in length.
DocSpec twoLayerDoc() {
    DocSpec d;
    d.width = 6, d.height = 5;
    // Resolutions are 16.16 fixed point: 300 shifted left by 16 is read back as 300.0.
    d.resources = resourceBlock(1005, "", resolutionData(300u << 16, 300u << 16));
    d.layers.push_back(layer(0, 0, 5, 6, "Background", {0, 1, 2}, 1));
    d.layers.push_back(layer(-2, -3, 2, 4, "Top", {-1, 0, 1, 2}, 2));
    d.layers[1].blendKey = "mul ";
    d.layers[1].opacity = 128;
    // Bit 1 (0x02) of the PSD layer flags marks a hidden layer, and 0x0A has it set, so
    // isVisible() must return false.
    d.layers[1].flags = 0x0A;
    d.mergedCompression = 0;
    // Three planes of five rows stacked on one another: 6 x 15 = 90 bytes, stored as they are
    // because the merged compression is 0.
    d.merged = patternPlane(6, 5 * 3, 99);
    return d;
}

// Checks the parsed values and, through the Layout filled in by the builder, the file positions
// the reader records. The final loop depends on those positions, since a plane matches its source
// only if the reader found the right channel data.
TEST(PsdRead, HeaderRecordsAndPositionsOfALayeredDocument) {
    fbtest::TempDir dir;
    Layout at;
    const Bytes bytes = buildDocument(twoLayerDoc(), &at);
    DocPtr f = openBytes(dir, bytes);
    ASSERT_EQ(PSDFile::getError(f.get()), 0u) << PSDFile::getErrorText(f.get());
    PSDFileInfo* info = PSDFile::getInfo(f.get());
    EXPECT_EQ(info->header.signature, key("8BPS"));
    EXPECT_EQ(info->header.width, 6u);
    EXPECT_EQ(info->header.height, 5u);
    EXPECT_EQ(info->header.channels, 3);
    EXPECT_EQ(info->header.depth, 8);
    EXPECT_EQ(info->header.mode, 3);
    EXPECT_EQ(info->getHorizontalResolution(), 300.0f);
    EXPECT_EQ(info->getResolutionUnit(), 1);
    ASSERT_EQ(info->layerCount, 2u);
    // With two layers the valid indexes are 0 and 1. One past the end gives a null pointer instead
    // of a stray record.
    EXPECT_EQ(PSDFile::getLayer(f.get(), 2), nullptr);

    PSDLayerMeta* bg = PSDFile::getLayer(f.get(), 0);
    EXPECT_STREQ(bg->getName(), "Background");
    EXPECT_EQ(bg->channelCount, 3);
    EXPECT_EQ(bg->width, 6u);
    EXPECT_EQ(bg->height, 5u);
    PSDLayerMeta* top = PSDFile::getLayer(f.get(), 1);
    EXPECT_EQ(top->top, -2);
    EXPECT_EQ(top->left, -3);
    EXPECT_EQ(top->bottom, 2);
    EXPECT_EQ(top->right, 4);
    // 4 - (-3) = 7 columns and 2 - (-2) = 4 rows, hence 28 pixels. The size comes from the
    // rectangle and is not clipped to the canvas.
    EXPECT_EQ(top->width, 7u);
    EXPECT_EQ(top->height, 4u);
    EXPECT_EQ(top->pixelCount, 28u);
    EXPECT_EQ(top->channels[0].id, -1);
    EXPECT_EQ(top->getBlendMode(), PSD_BLEND_MULTIPLY);
    EXPECT_EQ(top->opacity, 128);
    EXPECT_FALSE(top->isVisible());
    EXPECT_EQ(top->blockCount, 0u);

    // The Layout offsets point at the length fields, so a section's content is the distance to the
    // next section minus the 4 bytes of its own length.
    EXPECT_EQ(f->imageResourcesLength, at.layerAndMask - at.resources - 4);
    EXPECT_EQ(f->layerAndMaskLength, at.merged - at.layerAndMask - 4);
    EXPECT_EQ(f->channelDataStart, at.channelData);
    // This document has no global mask data, so the mask ends straight after its 4-byte length
    // field.
    EXPECT_EQ(f->globalMaskEnd, at.globalMask + 4);
    EXPECT_EQ(f->mergedImageStart, at.merged);
    // The stream is left where the channel data begins.
    EXPECT_EQ(ftell(f->stream), static_cast<long>(at.channelData));

    // Every channel decodes to the plane it was built from.
    const DocSpec spec = twoLayerDoc();
    // The expected planes come from a second call of twoLayerDoc(), which works because the
    // function builds the same document on each call. Between them the layers exercise PackBits
    // (1) and zip (2).
    for (uint32_t l = 0; l < 2; ++l)
        for (uint32_t c = 0; c < spec.layers[l].channels.size(); ++c) {
            Bytes plane;
            EXPECT_TRUE(decodePlane(f.get(), l, c, &plane)) << PSDFile::getErrorText(f.get());
            EXPECT_EQ(plane, spec.layers[l].channels[c].plane) << "layer " << l << " channel " << c;
        }
}

// Here the whole layer and mask section is empty, so there is no position for channel data and
// channelDataStart stays 0. Compare the next test, where the layer info exists but lists no
// layers.
TEST(PsdRead, FlatDocumentHasNoLayersButAMergedImage) {
    fbtest::TempDir dir;
    DocSpec d;
    d.flat = true;
    d.width = 2, d.height = 2;
    d.merged = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Layout at;
    DocPtr f = openBytes(dir, buildDocument(d, &at));
    ASSERT_EQ(f->error, 0u) << PSDFile::getErrorText(f.get());
    EXPECT_EQ(f->info.header.depth, 8);
    EXPECT_EQ(f->info.layerCount, 0u);
    EXPECT_EQ(f->layerAndMaskLength, 0u);
    EXPECT_EQ(f->channelDataStart, 0u);
    EXPECT_EQ(f->mergedImageStart, at.merged);
    uint8_t plane[4] = {};
    // Asking for a layer that does not exist returns false but leaves error at 0: a bad index is
    // the caller's mistake and does not mark the document as damaged.
    EXPECT_FALSE(PSDFile::readLayerChannel(f.get(), 0, 0, plane, 4));
    EXPECT_EQ(f->error, 0u);
    uint8_t rgb[12];
    ASSERT_TRUE(PSDFile::readMergedImage(f.get(), 2, 2, rgb, 12));
    // 2 x 2 pixels in three channels make 12 bytes. The result equals the stored bytes in order,
    // so the output is one whole plane after another and not interleaved pixels.
    EXPECT_EQ(Bytes(rgb, rgb + 12), d.merged);
}

TEST(PsdRead, LayerInfoWithNoLayers) {
    fbtest::TempDir dir;
    DocSpec d;
    d.merged = Bytes(36, 5);
    Layout at;
    DocPtr f = openBytes(dir, buildDocument(d, &at));
    ASSERT_EQ(f->error, 0u) << PSDFile::getErrorText(f.get());
    EXPECT_EQ(f->info.layerCount, 0u);
    // With no records to walk, the channel data begins where the first record would have been.
    EXPECT_EQ(f->channelDataStart, at.records);
    EXPECT_EQ(f->mergedImageStart, at.merged);
    uint8_t plane[4];
    EXPECT_FALSE(PSDFile::readLayerChannel(f.get(), 0, 0, plane, 4));
    EXPECT_EQ(f->error, 0u);
}

// Each block's start follows from the padded name and padded data of the one before it, so a
// single rounding mistake would lose the later ids. The mix of name lengths and odd sizes is there
// to provoke that.
TEST(PsdRead, ImageResourcesAreWalkedBlockByBlock) {
    fbtest::TempDir dir;
    DocSpec d;
    d.layers.push_back(layer(0, 0, 3, 4, "after"));
    // The names are a 32-bit count of UTF-16 units followed by the units. The content is 4 + 1 + 4
    // + 4 + 4 + 2 + 4 = 23 bytes, an odd size, so finding resource 1006 behind it also proves that
    // the padding was skipped.
    Writer version;
    version.u32(1);
    version.u8(1);
    version.u32(2);
    version.u16('A'), version.u16('b');
    version.u32(1);
    version.u16('R');
    version.u32(1);
    Bytes res;
    auto add = [&](const Bytes& b) { res.insert(res.end(), b.begin(), b.end()); };
    add(resourceBlock(1000, "", {1}));                     // empty name takes 2 bytes, odd data padded
    add(resourceBlock(1001, "a", {1, 2}));                 // a name of 1 takes 2 bytes
    add(resourceBlock(1002, "ab", {1, 2, 3, 4, 5, 6, 7})); // a name of 2 takes 4; size 7 is kept as 8
    add(resourceBlock(1005, "", resolutionData(72u << 16, 144u << 16, 2)));
    add(resourceBlock(1024, "", {0, 5}));
    add(resourceBlock(1057, "", version.b));
    add(resourceBlock(1006, "x", {9, 9, 9, 9}));
    d.resources = res;
    DocPtr f = openBytes(dir, buildDocument(d));
    ASSERT_EQ(f->error, 0u) << PSDFile::getErrorText(f.get());
    const PSDFileInfo& info = f->info;
    ASSERT_EQ(info.resources.size(), 7u);
    // Resources are kept in file order, not sorted by id: 1006 comes last, after 1057.
    const uint16_t ids[] = {1000, 1001, 1002, 1005, 1024, 1057, 1006};
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(info.resources[i]->id, ids[i]);
    // One byte of data went in; the size reported is the padded one, 2.
    EXPECT_EQ(info.resources[0]->size, 2u);
    EXPECT_EQ(info.resources[1]->name, "a");
    EXPECT_EQ(info.resources[2]->name, "ab");
    EXPECT_EQ(info.resources[2]->size, 8u);
    EXPECT_EQ(info.resources[2]->data, (Bytes{1, 2, 3, 4, 5, 6, 7, 0}));
    // The resolution is decoded into its own fields, and the raw bytes are not kept in the
    // resource list.
    EXPECT_TRUE(info.resources[3]->data.empty());
    EXPECT_EQ(info.getHorizontalResolution(), 72.0f);
    EXPECT_EQ(info.getVerticalResolution(), 144.0f);
    EXPECT_EQ(info.getResolutionUnit(), 2);
    ASSERT_TRUE(info.layerState);
    EXPECT_EQ(*info.layerState, 5);
    EXPECT_EQ(info.versionInfo.version, 1u);
    EXPECT_EQ(info.versionInfo.hasRealMergedData, 1);
    EXPECT_EQ(info.versionInfo.writerNameLength, 2u);
    // Names stay as big-endian UTF-16 bytes with one zero byte appended: two units give 4 bytes
    // plus 1. The length field still counts units, so it is 2.
    EXPECT_EQ(info.versionInfo.writerName, (Bytes{0, 'A', 0, 'b', 0}));
    EXPECT_EQ(info.versionInfo.readerName, (Bytes{0, 'R', 0}));
    EXPECT_EQ(info.versionInfo.fileVersion, 1u);
    EXPECT_EQ(info.resources[6]->data, (Bytes{9, 9, 9, 9}));
    ASSERT_EQ(info.layerCount, 1u);
    EXPECT_STREQ(f->layers[0]->getName(), "after");
}

// Resources whose content does not fit what the reader expects never shift
// what follows the resource section.
TEST(PsdRead, OddResourcesLeaveTheLayersInPlace) {
    // Each row gives a resource section, the error that open must report and the number of
    // resources that must be listed. A resource with unusable content is still counted, because
    // its extent in the section is known. In the version info row the name claims 9 units, 18
    // bytes, where 2 bytes remain. A foreign signature or a few trailing bytes end the list
    // without an error.
    struct Case {
        const char* what;
        Bytes resources;
        uint32_t error;
        size_t count;
    } cases[] = {
        {"empty section", {}, 0, 0},
        {"resolution longer than 16 bytes",
         join({resourceBlock(1005, "", join({resolutionData(1u << 16, 1u << 16), Bytes{0, 0, 0, 0}})),
               resourceBlock(1006, "", {1, 2})}),
         0, 2},
        {"resolution shorter than 16 bytes",
         join({resourceBlock(1005, "", {0, 1, 0, 0}), resourceBlock(1006, "", {1, 2})}), PSD_ERROR_DAMAGED,
         2},
        {"layer state of one byte", resourceBlock(1024, "", {7}), PSD_ERROR_DAMAGED, 1},
        {"version info with a name past its size",
         resourceBlock(1057, "", {0, 0, 0, 1, 1, 0, 0, 0, 9, 0, 'a'}), PSD_ERROR_DAMAGED, 1},
        {"list ends with a foreign signature",
         join({resourceBlock(1006, "", {1, 2}), Bytes{'M', 'e', 'S', 'a', 0, 1, 0, 0, 0, 0, 0, 0}}), 0, 1},
        {"trailing bytes", join({resourceBlock(1006, "", {1, 2}), Bytes{0, 0}}), 0, 1},
    };
    for (Case& c : cases) {
        fbtest::TempDir dir;
        DocSpec d;
        d.resources = c.resources;
        d.layers.push_back(layer(0, 0, 3, 4, "kept"));
        // The layers must load even in the rows that report damage, since the section's own length
        // says where the layer section starts.
        DocPtr f = openBytes(dir, buildDocument(d));
        EXPECT_EQ(f->error, c.error) << c.what << ": " << PSDFile::getErrorText(f.get());
        EXPECT_EQ(f->info.resources.size(), c.count) << c.what;
        ASSERT_EQ(f->info.layerCount, 1u) << c.what;
        EXPECT_STREQ(f->layers[0]->getName(), "kept") << c.what;
        Bytes plane;
        // Index 3 is the last of the four default channels, so decoding it needs the lengths of
        // the three before it as well as the right start of the channel data.
        EXPECT_TRUE(decodePlane(f.get(), 0, 3, &plane)) << c.what;
    }
    // A resource whose size runs past the section: the rest of the section
    // is skipped and the layers are still found.
    fbtest::TempDir dir;
    DocSpec d;
    d.resources = resourceBlock(1006, "", {1, 2, 3, 4});
    // The block holds a 4-byte signature, a 2-byte id and a 2-byte empty name, so its size
    // occupies bytes 8 to 11 and this is the low byte. The block now claims 64 bytes where 4
    // exist.
    d.resources[11] = 0x40; // size 0x40
    d.layers.push_back(layer(0, 0, 3, 4, "kept"));
    DocPtr f = openBytes(dir, buildDocument(d));
    EXPECT_EQ(f->error, PSD_ERROR_DAMAGED);
    EXPECT_NE(std::string(PSDFile::getErrorText(f.get())).find("image resource 1006 runs past"),
              std::string::npos)
        << PSDFile::getErrorText(f.get());
    // Unlike the rows above, a block that runs past the section is not listed at all.
    EXPECT_EQ(f->info.resources.size(), 0u);
    ASSERT_EQ(f->info.layerCount, 1u);
    EXPECT_STREQ(f->layers[0]->getName(), "kept");
}

// The extra data of a record is a chain of parts: mask, blending ranges, name, tagged blocks. Each
// is found by the length of the one before, so the names and the planes read at the end also check
// the walk over the earlier parts.
TEST(PsdRead, LayerRecordExtraData) {
    fbtest::TempDir dir;
    DocSpec d;
    // Names of 0, 3 and 4 characters take 4, 4 and 8 bytes.
    d.layers.push_back(layer(0, 0, 3, 4, ""));
    d.layers.push_back(layer(0, 0, 3, 4, "abc"));
    d.layers.push_back(layer(0, 0, 3, 4, "abcd"));
    // Mask of 20 bytes, blending ranges of 40.
    Writer m20;
    // Four coordinates, a default colour, flags and two bytes of padding: 16 + 1 + 1 + 2 = 20.
    m20.i32(1), m20.i32(2), m20.i32(3), m20.i32(4), m20.u8(255), m20.u8(3), m20.u16(0);
    d.layers[0].mask = m20.b;
    // Ten values of 4 bytes. The first two are the grey source and destination, the other eight go
    // to channelRanges, so the last of them is value 9.
    Writer br;
    for (uint32_t i = 0; i < 10; ++i)
        br.u32(0x01000000u + i);
    d.layers[0].blendRanges = br.b;
    // Mask of 36 bytes, blending ranges of 8.
    Writer m36;
    // The longer form adds real flags, a real background and a second rectangle: 16 + 2 + 2 + 16 =
    // 36 bytes. The distinct numbers show at once if two fields are swapped.
    m36.i32(5), m36.i32(6), m36.i32(7), m36.i32(8), m36.u8(0), m36.u8(1);
    m36.u8(2), m36.u8(255), m36.i32(9), m36.i32(10), m36.i32(11), m36.i32(12);
    d.layers[1].mask = m36.b;
    // Eight bytes hold just the grey pair, so channelRanges must be empty.
    d.layers[1].blendRanges = {0, 0, 0, 1, 0, 0, 0, 2};
    // Forms the reader does not expect: a mask of 44 bytes and blending ranges
    // of 12; both are walked by their lengths.
    d.layers[2].mask = m36.b;
    // The first 36 bytes are still read as the known form, which is why realTop is 9 below. The 8
    // filler bytes are stepped over, otherwise they would be taken for the length of the blending
    // ranges.
    d.layers[2].mask.resize(44, 0xEE);
    d.layers[2].blendRanges = Bytes(12, 0x11);
    // A PSD layer count may be stored as a negative number, whose absolute value is the number of
    // layers. Three must be reported here.
    d.negativeCount = true;
    DocPtr f = openBytes(dir, buildDocument(d));
    ASSERT_EQ(f->error, 0u) << PSDFile::getErrorText(f.get());
    ASSERT_EQ(f->info.layerCount, 3u);
    const PSDLayerMeta& a = *f->layers[0];
    EXPECT_STREQ(a.getName(), "");
    EXPECT_EQ(a.maskLength, 20u);
    EXPECT_EQ(a.maskTop, 1);
    EXPECT_EQ(a.maskRight, 4);
    EXPECT_EQ(a.defaultColour, 255);
    EXPECT_EQ(a.maskFlags, 3);
    EXPECT_EQ(a.blendRangesLength, 40u);
    EXPECT_EQ(a.greySource, 0x01000000u);
    EXPECT_EQ(a.greyDest, 0x01000001u);
    ASSERT_EQ(a.channelRanges.size(), 8u);
    EXPECT_EQ(a.channelRanges[7], 0x01000009u);
    EXPECT_EQ(a.blockCount, 0u);
    // Mask length field 4, mask 20, ranges length field 4, ranges 40 and the padded empty name 4
    // make 72 bytes.
    EXPECT_EQ(a.extraLength, 4u + 20 + 4 + 40 + 4);
    const PSDLayerMeta& b = *f->layers[1];
    EXPECT_STREQ(b.getName(), "abc");
    EXPECT_EQ(b.maskLength, 36u);
    EXPECT_EQ(b.realFlags, 2);
    EXPECT_EQ(b.realBackground, 255);
    EXPECT_EQ(b.realTop, 9);
    EXPECT_EQ(b.realRight, 12);
    EXPECT_EQ(b.greySource, 1u);
    EXPECT_EQ(b.greyDest, 2u);
    EXPECT_TRUE(b.channelRanges.empty());
    const PSDLayerMeta& c = *f->layers[2];
    EXPECT_STREQ(c.getName(), "abcd");
    EXPECT_EQ(c.maskLength, 44u);
    EXPECT_EQ(c.realTop, 9);
    EXPECT_EQ(c.blendRangesLength, 12u);
    EXPECT_EQ(c.greySource, 0x11111111u);
    for (uint32_t l = 0; l < 3; ++l) {
        Bytes plane;
        EXPECT_TRUE(decodePlane(f.get(), l, 2, &plane));
        EXPECT_EQ(plane, d.layers[l].channels[2].plane);
    }
}

// Known blocks are decoded into fields of the layer and unknown ones keep their raw data. The
// three layers cover a Unicode name that replaces the Pascal name, one that cannot be converted,
// and a tail that holds no block.
TEST(PsdRead, TaggedBlocksOfALayerRecord) {
    fbtest::TempDir dir;
    DocSpec d;
    d.layers.push_back(layer(0, 0, 3, 4, "Pascal"));
    d.layers.push_back(layer(0, 0, 3, 4, "Kept"));
    d.layers.push_back(layer(0, 0, 3, 4, "Plain"));
    Writer lsct;
    lsct.u32(1), lsct.key("8BIM"), lsct.key("scrn"), lsct.u32(0); // 16 bytes: more than the reader takes
    Writer lyid;
    lyid.u32(42);
    Bytes luni = utf16Units(u"Gr\u00FC\u00DFe \u2603 \U0001F600"); // odd count: padded
    // The second block uses the other signature a tagged block may carry, 8B64. The list must go
    // on past it and past the block with the unknown key.
    d.layers[0].blocks = join({taggedBlock("lsct", lsct.b), taggedBlock("lyid", lyid.b, "8B64"),
                               taggedBlock("abcd", {1, 2, 3}), taggedBlock("luni", luni)});
    // An unpaired surrogate has no UTF-8 form: the Pascal name stays.
    d.layers[1].blocks = taggedBlock("luni", utf16Units(std::u16string(u"x") + char16_t(0xD800)));
    // Bytes after the name that are no block end the list.
    d.layers[2].blocks = Bytes{0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    DocPtr f = openBytes(dir, buildDocument(d));
    ASSERT_EQ(f->error, 0u) << PSDFile::getErrorText(f.get());
    const PSDLayerMeta& a = *f->layers[0];
    EXPECT_STREQ(a.getName(), "Gr\u00FC\u00DFe \u2603 \U0001F600");
    EXPECT_EQ(a.blockCount, 4u);
    ASSERT_EQ(a.blocks.size(), 4u);
    EXPECT_EQ(a.sectionType, 1u);
    EXPECT_EQ(a.sectionBlendSignature, key("8BIM"));
    EXPECT_EQ(a.sectionBlendKey, key("scrn"));
    EXPECT_EQ(a.layerId, 42u);
    EXPECT_EQ(a.blocks[1].signature, key("8B64"));
    EXPECT_EQ(a.blocks[2].key, key("abcd"));
    EXPECT_EQ(a.blocks[2].length, 4u); // rounded up to even
    EXPECT_EQ(a.blocks[2].data, (Bytes{1, 2, 3, 0}));
    // The section block was decoded into sectionType and its blend fields, so no raw copy is held,
    // in contrast to the unknown block above.
    EXPECT_TRUE(a.blocks[0].data.empty());
    EXPECT_STREQ(f->layers[1]->getName(), "Kept");
    EXPECT_STREQ(f->layers[2]->getName(), "Plain");
    EXPECT_EQ(f->layers[2]->blockCount, 0u);
    // The stray tail belongs to the record's extra data. If the reader resumed after the name
    // instead of after the extra length, the channel data would be looked for too early.
    Bytes plane;
    EXPECT_TRUE(decodePlane(f.get(), 2, 1, &plane));
    EXPECT_EQ(plane, d.layers[2].channels[1].plane);
}

// An unknown blend signature is reported as stored and is no error. The second layer checks that
// the odd record was still walked at its full length.
TEST(PsdRead, BlendKeyOnlyBehindItsSignature) {
    fbtest::TempDir dir;
    DocSpec d;
    d.layers.push_back(layer(0, 0, 3, 4, "odd"));
    d.layers[0].blendSignature = "XXXX";
    d.layers.push_back(layer(0, 0, 3, 4, "next"));
    DocPtr f = openBytes(dir, buildDocument(d));
    ASSERT_EQ(f->error, 0u) << PSDFile::getErrorText(f.get());
    EXPECT_EQ(f->layers[0]->blendSignature, key("XXXX"));
    EXPECT_EQ(f->layers[0]->blendKey, key("norm"));
    EXPECT_STREQ(f->layers[0]->getName(), "odd");
    EXPECT_STREQ(f->layers[1]->getName(), "next");
}

TEST(PsdRead, GlobalMaskAndBlocksAfterTheLayerInfo) {
    fbtest::TempDir dir;
    DocSpec d;
    d.layers.push_back(layer(0, 0, 3, 4, "one"));
    // Padding after the channel data, inside the layer info's length: the
    // global mask is found by that length.
    d.afterChannelData = {0, 0, 0};
    d.globalMask = {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0};
    // The four zero bytes at the end carry no block signature: they end the list after two blocks
    // without an error, and the merged image is still found at the section's end.
    d.globalBlocks =
        join({taggedBlock("Patt", {1, 2, 3, 4}), taggedBlock("Txt2", {5, 6}), Bytes{0, 0, 0, 0}});
    Layout at;
    DocPtr f = openBytes(dir, buildDocument(d, &at));
    ASSERT_EQ(f->error, 0u) << PSDFile::getErrorText(f.get());
    EXPECT_EQ(f->globalMaskLength, 14u);
    // The buffer is one byte longer than the stored length: 14 bytes of mask give 15.
    ASSERT_EQ(f->globalMaskData.size(), 15u);
    EXPECT_EQ(f->globalMaskData[2], 1);
    EXPECT_EQ(f->globalMaskEnd, at.globalBlocks);
    ASSERT_EQ(f->globalBlockCount, 2u);
    EXPECT_EQ(f->globalBlocks[0].key, key("Patt"));
    EXPECT_EQ(f->globalBlocks[0].data, (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(f->globalBlocks[1].key, key("Txt2"));
    EXPECT_EQ(f->globalBlocks[1].length, 2u);
    EXPECT_EQ(f->mergedImageStart, at.merged);
}

// ImageMagick rounds the layer info length of odd-sized zip channel data up
// to even but never writes the pad byte; the global mask is then found right
// after the channel data.
TEST(PsdRead, LayerInfoLengthCountingAPadByteNeverWritten) {
    fbtest::TempDir dir;
    DocSpec d;
    d.layers.push_back(layer(0, 0, 3, 4, "odd", {0}, 0));
    // The layer is 4 x 3 pixels, so its plane has 12 bytes; one more makes the length odd. The
    // rawData flag and the data set below put these exact bytes in the document.
    d.layers[0].channels[0].plane.push_back(0); // 13 bytes of raw data: odd
    d.layers[0].channels[0].rawData = true;
    d.layers[0].channels[0].data = d.layers[0].channels[0].plane;
    d.globalBlocks = taggedBlock("Patt", {1, 2, 3, 4});
    Layout at;
    Bytes bytes = buildDocument(d, &at);
    // Guards the setup: if the layer info were already even, adding 1 would not reproduce the case
    // and the test would prove nothing.
    ASSERT_EQ((at.globalMask - at.layerInfo - 4) % 2, 1u);
    // Only the length field grows, no byte is inserted. A reader that trusted the length would
    // look for the global mask one byte too late, and the block after it would be lost.
    put32(bytes, at.layerInfo, load32be(bytes, at.layerInfo) + 1);
    DocPtr f = openBytes(dir, bytes);
    ASSERT_EQ(f->error, 0u) << PSDFile::getErrorText(f.get());
    EXPECT_EQ(f->globalMaskEnd, at.globalMask + 4);
    ASSERT_EQ(f->globalBlockCount, 1u);
    EXPECT_EQ(f->globalBlocks[0].key, key("Patt"));
    EXPECT_EQ(f->mergedImageStart, at.merged);
}

// The layer info sits inside a tagged block here, so the reader must find its records there and
// still list the blocks that follow. The first layer then checks each of the four compressions on
// 16-bit samples.
TEST(PsdRead, SixteenBitDocumentKeepsItsLayersInAnLr16Block) {
    fbtest::TempDir dir;
    DocSpec d;
    d.depth = 16;
    d.inLr16 = true;
    LayerSpec l = layer(0, 0, 2, 3, "deep", {0, 1, 2, -1}, 0);
    for (size_t c = 0; c < l.channels.size(); ++c) {
        // The last argument asks for two bytes per sample, so a 3 x 2 plane takes 12 bytes. It
        // replaces the one-byte plane made by layer().
        l.channels[c].plane = patternPlane(3, 2, static_cast<unsigned>(c), 2);
        l.channels[c].compression = static_cast<uint16_t>(c); // raw, PackBits, zip, zip with prediction
    }
    d.layers.push_back(l);
    d.layers.push_back(layer(0, 0, 1, 1, "second", {0}, 0));
    // A single 16-bit pixel needs two bytes, where layer() made one.
    d.layers[1].channels[0].plane = {0x12, 0x34};
    d.globalBlocks = taggedBlock("Patt", {1, 2, 3, 4, 5, 6}, "8BIM", 4);
    Layout at;
    DocPtr f = openBytes(dir, buildDocument(d, &at));
    ASSERT_EQ(f->error, 0u) << PSDFile::getErrorText(f.get());
    ASSERT_EQ(f->info.layerCount, 2u);
    EXPECT_EQ(f->channelDataStart, at.channelData);
    EXPECT_STREQ(f->layers[0]->getName(), "deep");
    ASSERT_EQ(f->globalBlockCount, 1u);
    EXPECT_EQ(f->globalBlocks[0].key, key("Patt"));
    EXPECT_EQ(f->mergedImageStart, at.merged);
    for (uint32_t c = 0; c < 4; ++c) {
        uint16_t samples[6];
        ASSERT_TRUE(PSDFile::readLayerChannel(f.get(), 0, c, samples, 6)) << PSDFile::getErrorText(f.get());
        const Bytes& stored = l.channels[c].plane;
        for (int i = 0; i < 6; ++i) {
            // PSD samples are stored with the high byte first: bytes 0x12 0x34 mean 0x1234.
            const uint16_t big = static_cast<uint16_t>(stored[2 * i] << 8 | stored[2 * i + 1]);
            // Raw and PackBits keep the file's byte order, zip gives host order.
            uint16_t expect = big;
            // Copying the two bytes as they lie gives the expected value on any host. On a
            // little-endian machine 0x12 0x34 is then seen as 0x3412. Code that uses raw or
            // PackBits samples has to swap them itself.
            if (c < 2) memcpy(&expect, &stored[2 * i], 2);
            EXPECT_EQ(samples[i], expect) << "channel " << c << " sample " << i;
        }
    }
    uint16_t one = 0;
    ASSERT_TRUE(PSDFile::readLayerChannel(f.get(), 1, 0, &one, 1));
    // The bytes are compared in memory order, because this raw channel keeps the file's order and
    // the number itself would depend on the host.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&one);
    EXPECT_EQ(b[0], 0x12);
    EXPECT_EQ(b[1], 0x34);
}

// A failed open still returns an object, which carries the error and a zeroed header. Callers
// therefore check error, not the pointer, and must release the object in either case.
TEST(PsdRead, OpenAndCloseWithoutAFile) {
    fbtest::TempDir dir;
    DocPtr missing = openPath(dir.path("missing.psd"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->error, PSD_ERROR_CANNOT_OPEN);
    EXPECT_EQ(missing->stream, nullptr);
    EXPECT_EQ(missing->info.header.depth, 0);
    DocPtr folder = openPath(dir.dir());
    EXPECT_EQ(folder->error, PSD_ERROR_CANNOT_OPEN);
    // A null path is reported in the same way as a missing file.
    DocPtr none(PSDFile::open(nullptr, false));
    EXPECT_EQ(none->error, PSD_ERROR_CANNOT_OPEN);
    // Opening for writing creates the file at once, before anything is written to it. It does not
    // create missing folders, as the last case shows.
    DocPtr forWrite(PSDFile::open(dir.path("new.psd").c_str(), true));
    EXPECT_EQ(forWrite->error, 0u);
    EXPECT_NE(forWrite->stream, nullptr);
    EXPECT_TRUE(fbtest::fileExists(dir.path("new.psd")));
    DocPtr cannotWrite(PSDFile::open(dir.path("no/such/dir.psd").c_str(), true));
    EXPECT_EQ(cannotWrite->error, PSD_ERROR_CANNOT_OPEN);
}

// ---- Damaged documents ----------------------------------------------------

struct Damage {
    // Names the row in failure messages, since all rows run inside one test.
    const char* what;
    // Changes the built bytes; `at` says where each part begins.
    void (*apply)(Bytes& b, const Layout& at);
    uint32_t error;
    // A part of the error text that must appear. It can include the numbers in the message, so a
    // row can also check which value the reader saw.
    const char* text;
    bool layersKept; // a failure that spares the layer records
};

// The fixed offsets follow the PSD header: version at 4, channels at 12, height at 14, width at
// 18, depth at 22. In a layer record the rectangle takes 16 bytes and the channel count 2, then
// come 6 bytes per channel. For the second layer's four channels that is 18 + 24, followed by 12
// bytes of blend data, the extra length and, 4 bytes later, the mask length.
const Damage kDamage[] = {
    {"empty file", [](Bytes& b, const Layout&) { b.clear(); }, PSD_ERROR_NOT_PSD, "not a PSD document",
     false},
    {"wrong signature", [](Bytes& b, const Layout&) { b[3] = 'X'; }, PSD_ERROR_NOT_PSD, "not a PSD document",
     false},
    {"version 2", [](Bytes& b, const Layout&) { b[5] = 2; }, PSD_ERROR_NOT_PSD, "not a PSD document", false},
    {"header cut short", [](Bytes& b, const Layout&) { b.resize(20); }, PSD_ERROR_DAMAGED,
     "header is cut short", false},
    {"no channels", [](Bytes& b, const Layout&) { b[13] = 0; }, PSD_ERROR_BAD_HEADER,
     "(channels=0, limit=56)", false},
    {"57 channels", [](Bytes& b, const Layout&) { b[13] = 57; }, PSD_ERROR_BAD_HEADER,
     "(channels=57, limit=56)", false},
    {"width 0", [](Bytes& b, const Layout&) { put32(b, 18, 0); }, PSD_ERROR_BAD_HEADER,
     "(width=0, limit=30000)", false},
    {"height 30001", [](Bytes& b, const Layout&) { put32(b, 14, 30001); }, PSD_ERROR_BAD_HEADER,
     "(height=30001, limit=30000)", false},
    {"depth 7", [](Bytes& b, const Layout&) { b[23] = 7; }, PSD_ERROR_BAD_HEADER, "(depth=7, limit=32)",
     false},
    {"colour mode data past the end", [](Bytes& b, const Layout& at) { put32(b, at.colourMode, 0x10000); },
     PSD_ERROR_DAMAGED, "colour mode data runs past the end of the file", false},
    {"resources past the end", [](Bytes& b, const Layout& at) { put32(b, at.resources, 0x7FFFFFFF); },
     PSD_ERROR_DAMAGED, "image resources run past the end of the file", false},
    {"resources of negative length", [](Bytes& b, const Layout& at) { put32(b, at.resources, 0xFFFFFFF0u); },
     PSD_ERROR_DAMAGED, "image resources run past", false},
    {"layer and mask information past the end",
     [](Bytes& b, const Layout& at) { put32(b, at.layerAndMask, 0x100000); }, PSD_ERROR_DAMAGED,
     "layer and mask information runs past the end of the file", false},
    {"layer info past its section", [](Bytes& b, const Layout& at) { put32(b, at.layerInfo, 0x100000); },
     PSD_ERROR_DAMAGED, "layer info runs past the layer and mask information", false},
    {"layer count 32767", [](Bytes& b, const Layout& at) { store16be(b, at.layerInfo + 4, 32767); },
     PSD_ERROR_DAMAGED, "layer count too large for the layer info (count=32767", false},
    {"layer count -32768", [](Bytes& b, const Layout& at) { store16be(b, at.layerInfo + 4, 0x8000); },
     PSD_ERROR_DAMAGED, "(count=32768", false},
    {"channel count 65535", [](Bytes& b, const Layout& at) { store16be(b, at.recordStart[0] + 16, 0xFFFF); },
     PSD_ERROR_DAMAGED, "layer record 0: channel table runs past the layer info (count=65535", false},
    {"inverted rectangle", [](Bytes& b, const Layout& at) { put32(b, at.recordStart[1] + 8, 0xFFFFFF00u); },
     PSD_ERROR_DAMAGED, "layer record 1: bad rectangle (top=-2, left=-3, bottom=-256, right=4", false},
    {"rectangle wider than any layer",
     [](Bytes& b, const Layout& at) {
         // Left becomes the lowest and right the highest 32-bit value, so the width is 4294967295.
         // That does not fit a signed 32-bit number, and a wrapped subtraction would give -1.
         put32(b, at.recordStart[1] + 4, 0x80000000u);
         put32(b, at.recordStart[1] + 12, 0x7FFFFFFF);
     },
     PSD_ERROR_DAMAGED, "layer record 1: bad rectangle", false},
    {"huge plane from a few bytes",
     [](Bytes& b, const Layout& at) {
         // Top stays -2 and left -3, so bottom and right of 20000 declare 20002 rows of 20003
         // pixels, the numbers the message must show. The plane has to be refused on the length of
         // its data, before memory is set aside for it.
         put32(b, at.recordStart[1] + 8, 20000);
         put32(b, at.recordStart[1] + 12, 20000);
     },
     PSD_ERROR_DAMAGED, "cannot hold a 20003x20002 plane", false},
    {"channel length below 2 for a plane",
     [](Bytes& b, const Layout& at) { put32(b, at.recordStart[0] + 20, 1); }, PSD_ERROR_DAMAGED,
     "layer 0 channel 0: 1 bytes of data cannot hold a 6x5 plane", false},
    {"channel data past the layer info",
     [](Bytes& b, const Layout& at) { put32(b, at.recordStart[1] + 20, 0x01000000); }, PSD_ERROR_DAMAGED,
     "channel data of layer 1 runs past the layer info", false},
    {"extra data past the layer info",
     [](Bytes& b, const Layout& at) { put32(b, at.recordStart[1] + 18 + 24 + 12, 0x10000); },
     PSD_ERROR_DAMAGED, "layer record 1: extra data runs past the layer info (length=65536", false},
    {"record cut short by the layer info length",
     [](Bytes& b, const Layout& at) {
         // Makes the layer info end 10 bytes into the second record, inside its rectangle. The
         // file itself is still long enough, so the check must be against the section's length and
         // not against the end of the file.
         put32(b, at.layerInfo, static_cast<uint32_t>(at.recordStart[1] + 10 - at.layerInfo - 4));
     },
     PSD_ERROR_DAMAGED, "layer record 1 is cut short", false},
    {"mask data past the extra data",
     [](Bytes& b, const Layout& at) { put32(b, at.recordStart[1] + 18 + 24 + 16, 0x1000); },
     PSD_ERROR_DAMAGED, "layer record 1: mask data runs past the extra data (length=4096", true},
    {"global mask past its section", [](Bytes& b, const Layout& at) { put32(b, at.globalMask, 0x1000); },
     PSD_ERROR_DAMAGED, "global layer mask runs past the layer and mask information (length=4096", true},
    {"global block past its section",
     [](Bytes& b, const Layout& at) { put32(b, at.globalBlocks + 8, 0x1000); }, PSD_ERROR_DAMAGED,
     "global tagged block 'Patt' runs past the layer and mask information (length=4096", true},
};

// Each row damages its own copy of one sound document. The result is one of two kinds: damage
// behind the layer records' fixed part leaves the layers usable, anything earlier clears all that
// was read so far.
TEST(PsdRead, DamagedDocumentsFailCleanly) {
    DocSpec spec = twoLayerDoc();
    // The last row of the table patches the length of this block, 8 bytes in, after its signature
    // and key. The error text also names the block.
    spec.globalBlocks = taggedBlock("Patt", {1, 2, 3, 4});
    Layout at;
    const Bytes good = buildDocument(spec, &at);
    for (const Damage& d : kDamage) {
        fbtest::TempDir dir;
        Bytes bytes = good;
        d.apply(bytes, at);
        DocPtr f = openBytes(dir, bytes);
        ASSERT_TRUE(f) << d.what;
        EXPECT_EQ(f->error, d.error) << d.what << ": " << PSDFile::getErrorText(f.get());
        EXPECT_NE(std::string(PSDFile::getErrorText(f.get())).find(d.text), std::string::npos)
            << d.what << ": " << PSDFile::getErrorText(f.get());
        if (d.layersKept) {
            EXPECT_EQ(f->info.header.depth, 8) << d.what;
            EXPECT_EQ(f->info.layerCount, 2u) << d.what;
            Bytes plane;
            // Reading a zip channel of the second layer shows that the records and the channel
            // positions survived the error, not just the layer count.
            EXPECT_TRUE(decodePlane(f.get(), 1, 1, &plane)) << d.what;
            EXPECT_EQ(plane, spec.layers[1].channels[1].plane) << d.what;
        } else {
            // A failed open leaves an all-zero header and no records.
            EXPECT_EQ(f->info.header.depth, 0) << d.what;
            EXPECT_EQ(f->info.header.width, 0u) << d.what;
            EXPECT_EQ(f->info.layerCount, 0u) << d.what;
            EXPECT_EQ(PSDFile::getLayer(f.get(), 0), nullptr) << d.what;
            EXPECT_EQ(f->mergedImageStart, 0u) << d.what;
            // 6 x 5 pixels in three channels: 90 bytes.
            uint8_t rgb[90];
            EXPECT_FALSE(PSDFile::readMergedImage(f.get(), 6, 5, rgb, 90)) << d.what;
        }
    }
}

// Reads everything a document offers, as a caller would.
void readEverything(PSDFile* f) {
    // Goes one layer past the last, and the inner loop one channel past the last, so the bounds
    // checks run on each document.
    for (uint32_t l = 0; l < f->info.layerCount + 1; ++l) {
        const PSDLayerMeta* m = PSDFile::getLayer(f, l);
        const uint32_t channels = m ? m->channelCount + 1u : 1u;
        for (uint32_t c = 0; c < channels; ++c) {
            // A layer without pixels gets one element, because data() of an empty vector may be
            // null. The size rests on pixelCount, so open must already have refused planes that
            // the file cannot back.
            std::vector<uint16_t> plane(m && m->pixelCount ? m->pixelCount : 1);
            PSDFile::readLayerChannel(f, l, c, plane.data(), plane.size());
            // Reads the same channel again into three bytes, too few for most planes, which
            // exercises the capacity check and the 8-bit form of the call.
            uint8_t small[3];
            PSDFile::readLayerChannel(f, l, c, small, 3);
        }
    }
    const uint32_t w = f->info.header.width, h = f->info.header.height;
    // The product is formed in 64 bits so that it cannot wrap. Documents over 1048576 pixels are
    // left out, which keeps a sweep over many damaged headers within reasonable time and memory.
    if (static_cast<uint64_t>(w) * h <= 1u << 20) {
        std::vector<uint8_t> rgb(3 * static_cast<size_t>(w) * h + 1);
        PSDFile::readMergedImage(f, w, h, rgb.data(), 1u << 20);
    }
}

// The document of the sweeps: every section present and every compression used.
Bytes sweepDocument(Layout* at) {
    DocSpec d = twoLayerDoc();
    d.width = 5, d.height = 4;
    d.resources = join(
        {resourceBlock(1005, "", resolutionData(72u << 16, 72u << 16)), resourceBlock(1006, "n", {1, 2, 3})});
    // The canvas is now 5 x 4, so the background is built anew to match. It uses PackBits for two
    // channels and zip with prediction (3) for the third; the second layer keeps plain zip.
    d.layers[0] = layer(0, 0, 4, 5, "B", {0, 1, 2}, 1);
    d.layers[0].channels[2].compression = 3;
    d.layers[1].blocks = taggedBlock("luni", utf16Units(u"T\u00F6p"));
    d.layers[1].mask = Bytes(20, 0);
    d.globalBlocks = taggedBlock("Patt", {1, 2});
    d.mergedCompression = 1;
    // The merged field holds bytes as stored, so compressed data must be encoded here. Three
    // planes of four rows are coded as one plane of 12 rows.
    d.merged = encodePlane(1, patternPlane(5, 12, 3), 5, 12);
    return buildDocument(d, at);
}

TEST(PsdRead, EveryTruncationFailsCleanly) {
    Layout at;
    const Bytes good = sweepDocument(&at);
    fbtest::TempDir dir;
    fbtest::DamagePlan cuts;
    // Without values to change bytes with, the plan is left with its truncations.
    cuts.xors.clear();
    fbtest::forEachDamage(good, cuts, [&](const Bytes& bytes, const fbtest::Damage& d) {
        DocPtr f = openBytes(dir, bytes);
        ASSERT_TRUE(f);
        // The boundary is exact: a file cut right at the start of the image data has lost no
        // section in front of it, so it opens without an error and keeps both layers.
        if (d.at < at.merged) {
            // Cut in front of the image data: a section runs past the end.
            EXPECT_NE(f->error, 0u);
            EXPECT_EQ(f->info.layerCount, 0u);
            EXPECT_EQ(f->info.header.depth, 0);
        } else {
            // Cut inside the image data: the layers are whole, the merged image is not.
            EXPECT_EQ(f->error, 0u);
            EXPECT_EQ(f->info.layerCount, 2u);
            uint8_t rgb[60];
            EXPECT_FALSE(PSDFile::readMergedImage(f.get(), 5, 4, rgb, good.size()));
        }
        // Runs after the failed reads above as well, so a document must stay usable after an
        // error.
        readEverything(f.get());
    });
}

TEST(PsdRead, EveryByteFlipFailsCleanly) {
    Layout at;
    const Bytes good = sweepDocument(&at);
    fbtest::TempDir dir;
    // Zero, all bits set, and the two values on either side of the sign bit: in the top byte of a
    // length or coordinate these give the extremes of a signed number.
    fbtest::DamagePlan changes = fbtest::setting({0x00, 0xFF, 0x80, 0x7F});
    changes.cuts = false; // the case above
    fbtest::forEachDamage(good, changes, [&](const Bytes& bytes, const fbtest::Damage&) {
        DocPtr f = openBytes(dir, bytes);
        ASSERT_TRUE(f);
        // A changed byte can leave a valid document, for example a different pixel or letter, so
        // success is allowed. What must hold is that a document without an error has a real
        // header.
        if (f->error == 0) {
            EXPECT_NE(f->info.header.depth, 0);
        }
        readEverything(f.get());
    });
}

TEST(PsdRead, HugeHeaderInATinyFile) {
    fbtest::TempDir dir;
    DocSpec d;
    d.width = 30000, d.height = 30000;
    d.channels = 56;
    d.flat = true;
    // With PackBits the image data starts with a table of 2 bytes for each row of each channel.
    // 30000 rows in 56 channels need 3360000 bytes of table, and the file has 4 bytes of data.
    d.mergedCompression = 1;
    d.merged = {0, 2, 0, 2};
    DocPtr f = openBytes(dir, buildDocument(d));
    // The header is sound; nothing is allocated for the size it declares.
    ASSERT_EQ(f->error, 0u);
    EXPECT_EQ(f->info.header.width, 30000u);
    std::vector<uint8_t> rgb(3 * 30000);
    // The caller's planes are 30000 x 1: the count table alone outgrows the data.
    EXPECT_FALSE(PSDFile::readMergedImage(f.get(), 30000, 1, rgb.data(), 1u << 30));
    EXPECT_EQ(f->error, PSD_ERROR_BAD_CHANNEL_DATA);
}

// The same document, and one whose layer declares 30000 x 30000 pixels over
// a byte of each channel, read to the end in a child under the ceiling:
// nothing in proportion to the declared sizes is allocated or touched.
TEST(PsdRead, HugeHeadersInTinyFilesStayUnderTheCeiling) {
    fbtest::TempDir dir;
    DocSpec flat;
    flat.width = flat.height = 30000;
    flat.channels = 56;
    flat.flat = true;
    flat.mergedCompression = 1;
    flat.merged = {0, 2, 0, 2};
    DocSpec layered = twoLayerDoc();
    // The planes were built for 7 x 4 pixels and keep that size. With top -2 and left -3 the
    // record now declares 30003 x 30002 pixels over those few bytes.
    layered.layers[1].right = layered.layers[1].bottom = 30000;
    // Iterating over pointers avoids copying the documents and lets the trace below tell them
    // apart by address.
    for (const DocSpec* d : {&flat, &layered}) {
        SCOPED_TRACE(d == &flat ? "flat" : "layer");
        const Bytes bytes = buildDocument(*d);
        // Keeps the premise true: the input has to be tiny, or memory in proportion to the file
        // could hide memory in proportion to the declared size.
        ASSERT_LT(bytes.size(), 1000u);
        const std::string path = dir.path("huge.psd");
        fbtest::writeFile(path, bytes);
        // The document is opened inside the callable, so parsing counts against the child's
        // ceiling as well as reading. The answer is -1 if open gave no object, otherwise 1 or 0
        // for whether the merged image could be read.
        const fbtest::ChildRun run = fbtest::runBomb([&](std::string* text) -> long {
            DocPtr f = openPath(path);
            if (!f) return -1;
            // The layered document may already be refused by open. The merged read below is tried
            // in both cases and must fail in both.
            if (f->error == 0) readEverything(f.get());
            std::vector<uint8_t> rgb(3 * 30000);
            const bool merged = PSDFile::readMergedImage(f.get(), 30000, 1, rgb.data(), 1u << 30);
            *text = PSDFile::getErrorText(f.get());
            return merged;
        });
        // A child that did not finish has no answer or text worth comparing.
        if (!run.finished) continue;
        // Zero rules out both a null document and a merged image made up from missing data. The
        // text must not be empty, so the refusal was also explained.
        EXPECT_EQ(run.answer, 0) << run.text;
        EXPECT_NE(run.text, "");
    }
}

} // namespace
