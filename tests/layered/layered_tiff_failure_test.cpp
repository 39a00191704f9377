/*
 * Feeds the layered TIFF importer broken, refused and borderline files and checks the loaded flag
 * together with the layers left in the stack. Documents are built by lt::writeLayeredTiff, some
 * patched in their bytes afterwards, and importFile reads them into a fresh stack. A failed import
 * is not rolled back, so layers added ahead of the bad directory still count. Other tests cover
 * texts kept in fallback tags, metadata and dimensions of files that hold no layered document, the
 * process-wide libtiff tag extender, and a sweep of damage over one small document.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tiffio.h>
#include <vector>

#include "bytes.h"
#include "damage_sweep.h"
#include "layered_tiff_support.h"
#include "paint/PaintManager.h"
#include "test_support.h"
#include "ymLayeredTiffIO.h"

namespace {

using lt::TiffDoc;
using lt::TiffLayer;

// The valid base that the cases below break in one place. Its text "2,0" announces two layers and
// makes index 0 the current one; without auxiliary images or dummies the SubIFD list has exactly
// two entries.
TiffDoc twoLayerDoc() {
    TiffDoc doc;
    doc.text = "2,0";
    doc.layers = {lt::patternLayer(3, 2, 1), lt::patternLayer(2, 3, 2)};
    return doc;
}

int layerCount(int stack) {
    return static_cast<int>(PaintCore.GetLayerContainerHandleArray(stack, 0, true).size());
}

struct Outcome {
    bool loaded;
    int layers;
};

// Imports into a new stack and reports what is left there. The flag starts as true, so a false
// result was written by the importer. A true result alone proves less, because an unreadable file
// leaves the flag as it was; check the layer count with it.
Outcome importFile(const std::string& path, ymFileMetadata* meta = nullptr) {
    const int stack = PaintCore.NewLayerStack();
    const int current = PaintCore.GetCurrentLayerStack();
    bool loaded = true;
    ymLayeredTiffIO io;
    io.openTiffImg(ymOS::Filename(path.c_str()), stack, loaded, meta);
    // Holds for failed imports too: the target stack must not become the current one.
    EXPECT_EQ(PaintCore.GetCurrentLayerStack(), current);
    return Outcome{loaded, layerCount(stack)};
}

// Documents that must fail, each with the layers that are added before the
// failure.
TEST(LayeredTiffFailure, DocumentsThatFail) {
    fbtest::TempDir dir;
    struct Case {
        const char* name;
        std::function<void(TiffDoc&)> change;
        int layers;
    };
    // The expected counts follow from where the import stops. Faults in the main directory or its
    // text give 0. With "3,0" over two directories both layers are in before the third is missed,
    // a bad second layer leaves 1, and a missing auxiliary image leaves 2 because its layer is
    // added first.
    const std::vector<Case> cases = {
        {"canvas 8193 wide", [](TiffDoc& d) { d.width = 8193; }, 0},
        {"other software", [](TiffDoc& d) { d.software = "Something else"; }, 0},
        {"no software", [](TiffDoc& d) { d.software = nullptr; }, 0},
        {"version 1 strips not the height", [](TiffDoc& d) { d.rowsPerStrip = 4; }, 0},
        {"no document text", [](TiffDoc& d) { d.text = nullptr; }, 0},
        {"layer count 0", [](TiffDoc& d) { d.text = "0,0"; }, 0},
        {"no SubIFDs", [](TiffDoc& d) { d.withSubIFDs = false; }, 0},
        {"more layers than directories", [](TiffDoc& d) { d.text = "3,0"; }, 2},
        {"first directory outside the list",
         [](TiffDoc& d) {
             // The fourth number of the text is the position of the first layer in the SubIFD
             // list. The list has positions 0 and 1 here, so 5 lies past its end.
             d.software = ymLayeredTiffIO::YM_TIFF_SOFTWARE_TAG_V11;
             d.text = "2,0,0,5";
         },
         0},
        {"negative first directory",
         [](TiffDoc& d) {
             d.software = ymLayeredTiffIO::YM_TIFF_SOFTWARE_TAG_V11;
             d.text = "2,0,0,-1";
         },
         0},
        {"layer of three samples", [](TiffDoc& d) { d.layers[1].samples = 3; }, 1},
        {"auxiliary image missing", [](TiffDoc& d) { d.layers[1].text = "1,0,1,0,1"; }, 2},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so that one change does not carry over into the next.
        TiffDoc doc = twoLayerDoc();
        c.change(doc);
        const std::string path = dir.path("case.tif");
        ASSERT_TRUE(lt::writeLayeredTiff(path, doc)) << c.name;
        Outcome o = importFile(path);
        EXPECT_FALSE(o.loaded) << c.name;
        EXPECT_EQ(o.layers, c.layers) << c.name;
    }
    // Version 1 canvases of 8192 pass, and so do strips longer than a layer.
    TiffDoc big = twoLayerDoc();
    // The largest accepted width, one below the 8193 refused above.
    big.width = 8192;
    // The layer is 2 rows high, so the writer stores one strip of min(1000, 2) = 2 rows while the
    // tag still says 1000.
    big.layers[0].rowsPerStrip = 1000;
    ASSERT_TRUE(lt::writeLayeredTiff(dir.path("big.tif"), big));
    Outcome o = importFile(dir.path("big.tif"));
    EXPECT_TRUE(o.loaded);
    EXPECT_EQ(o.layers, 2);
}

// Damaged layer directories, patched byte by byte.
TEST(LayeredTiffFailure, DamagedLayerDirectories) {
    fbtest::TempDir dir;
    TiffDoc doc;
    doc.text = "3,0";
    doc.layers = {lt::patternLayer(3, 2, 1), lt::patternLayer(2, 3, 2), lt::patternLayer(4, 4, 3)};
    // One row per strip gives this 4 x 4 layer four strips of 4 * 4 = 16 bytes, so a single strip
    // can be damaged while the others stay whole.
    doc.layers[2].rowsPerStrip = 1;
    const std::string path = dir.path("three.tif");
    ASSERT_TRUE(lt::writeLayeredTiff(path, doc));
    const std::vector<uint8_t> good = fbtest::readFile(path);
    const std::vector<uint32_t> subs = lt::subIFDOffsets(good);
    ASSERT_EQ(subs.size(), 3u);

    struct Case {
        const char* name;
        uint16_t tag;
        uint32_t value; // new value of the entry's first LONG/SHORT
        int layers;
    } cases[] = {
        // The third strip of the third layer holds 4 bytes instead of 16
        // (the first two stay equal, or libtiff would estimate them all).
        {"short strip in the third layer", TIFFTAG_STRIPBYTECOUNTS, 0, 2},
        {"layer rows per strip 0", TIFFTAG_ROWSPERSTRIP, 0, 2},
        {"layer width 0", TIFFTAG_IMAGEWIDTH, 0, 2},
        {"layer width 40000", TIFFTAG_IMAGEWIDTH, 40000, 2},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> f = good;
        // The damage goes into the third directory, which is why two layers are expected in every
        // case.
        const uint32_t e = lt::entryOffset(f, subs[2], c.tag);
        ASSERT_NE(e, 0u) << c.name;
        if (c.tag == TIFFTAG_STRIPBYTECOUNTS) {
            // Four counts do not fit into the entry's 4-byte value field, so the field holds the
            // file offset of the array instead.
            const uint32_t at = bytes::get_u32le(&f[e + 8]);
            const uint16_t type = bytes::get_u16le(&f[e + 2]);
            // The third count sits at index 2: 4 bytes into an array of SHORTs, 8 bytes into an
            // array of LONGs. libtiff may have chosen either type.
            if (type == TIFF_SHORT)
                bytes::put_u16le(&f[at + 4], 4);
            else
                bytes::put_u32le(&f[at + 8], 4);
        } else if (bytes::get_u16le(&f[e + 2]) == TIFF_SHORT) {
            // A little-endian SHORT fills the first two bytes of the value field; 40000 still
            // fits, as the type reaches 65535.
            bytes::put_u16le(&f[e + 8], static_cast<uint16_t>(c.value));
        } else {
            bytes::put_u32le(&f[e + 8], c.value);
        }
        fbtest::writeFile(dir.path("bad.tif"), f);
        Outcome o = importFile(dir.path("bad.tif"));
        EXPECT_FALSE(o.loaded) << c.name;
        EXPECT_EQ(o.layers, c.layers) << c.name;
    }
}

// A layer that declares a huge picture in a tiny file is refused before
// anything is allocated for it.
TEST(LayeredTiffFailure, BombLayerIsRefused) {
    fbtest::TempDir dir;
    TiffDoc doc;
    doc.layers = {lt::patternLayer(2, 2, 1)};
    const std::string path = dir.path("bomb.tif");
    ASSERT_TRUE(lt::writeLayeredTiff(path, doc));
    std::vector<uint8_t> f = fbtest::readFile(path);
    // at(0) throws if the list is empty, which fails the test before anything is patched at a
    // wrong place.
    const uint32_t sub = lt::subIFDOffsets(f).at(0);
    for (uint16_t tag :
         {uint16_t(TIFFTAG_IMAGEWIDTH), uint16_t(TIFFTAG_IMAGELENGTH), uint16_t(TIFFTAG_ROWSPERSTRIP)}) {
        const uint32_t e = lt::entryOffset(f, sub, tag);
        // The small values may have been written as SHORT. As LONG the new value still fits inside
        // the entry, so nothing in the file has to move. The picture then claims 32767 * 32767 * 4
        // bytes, about 4 GB, over 16 bytes of strip data. Rows per strip grows along with the
        // height to keep it a single strip; left at 2, the height would call for 16384 strips.
        bytes::put_u16le(&f[e + 2], TIFF_LONG);
        bytes::put_u32le(&f[e + 8], 32767);
    }
    fbtest::writeFile(path, f);
    Outcome o = importFile(path);
    EXPECT_FALSE(o.loaded);
    EXPECT_EQ(o.layers, 0);
}

TEST(LayeredTiffFailure, TiffsetVariantsAndMetadataOnly) {
    FB_REQUIRE_TOOL("tiffset");
    fbtest::TempDir dir;
    TiffDoc doc = twoLayerDoc();
    doc.withMetadata = true;
    const std::string path = dir.path("doc.tif");
    ASSERT_TRUE(lt::writeLayeredTiff(path, doc));

    // The flattened form is no layered document, but its metadata reads.
    const std::string flat = dir.path("flat.tif");
    fbtest::writeFile(flat, fbtest::readFile(path));
    // Tag 305 is Software, which the importer compares to recognise its own documents. The layer
    // directories stay in the file, so the refusal comes from this string alone.
    ASSERT_EQ(fbtest::run("tiffset -s 305 'Orvik Flattened TIFF V1.0' " + fbtest::shq(flat)), 0);
    Outcome o = importFile(flat);
    EXPECT_FALSE(o.loaded);
    EXPECT_EQ(o.layers, 0);
    ymFileMetadata meta;
    ymLayeredTiffIO io;
    // This overload takes no stack and reads the metadata only, so it also serves files whose
    // layers are refused.
    io.openTiffImg(ymOS::Filename(flat.c_str()), &meta);
    EXPECT_STREQ(meta.artist, "An Artist");
    EXPECT_EQ(meta.pageCount, 12);
    int w = -1, h = -1;
    // False says that the file is no layered document; the size is filled in all the same.
    EXPECT_FALSE(io.getTiffDimensions(ymOS::Filename(flat.c_str()), w, h));
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 8);

    // The document text in HostComputer when tag 50784 is absent.
    TiffDoc hostDoc = twoLayerDoc();
    hostDoc.text = nullptr;
    const std::string host = dir.path("host.tif");
    ASSERT_TRUE(lt::writeLayeredTiff(host, hostDoc));
    // Shows that the document really lacks its text, so the success below is due to the
    // HostComputer tag (316) that tiffset adds.
    EXPECT_FALSE(importFile(host).loaded);
    ASSERT_EQ(fbtest::run("tiffset -s 316 '2,1' " + fbtest::shq(host)), 0);
    o = importFile(host);
    EXPECT_TRUE(o.loaded);
    EXPECT_EQ(o.layers, 2);

    // A layer text in Model when tag 50784 is absent.
    TiffDoc modelDoc = twoLayerDoc();
    modelDoc.layers[0].text = "0.25,0,0,0,0";
    modelDoc.layers[0].inModel = true;
    const std::string model = dir.path("model.tif");
    ASSERT_TRUE(lt::writeLayeredTiff(model, modelDoc));
    const int stack = PaintCore.NewLayerStack();
    // Starts as false here, so the assertion needs the importer to set it to true.
    bool loaded = false;
    io.openTiffImg(ymOS::Filename(model.c_str()), stack, loaded, nullptr);
    ASSERT_TRUE(loaded);
    std::vector<PntHandle> handles = PaintCore.GetLayerContainerHandleArray(stack, 0, true);
    // The text "0.25,0,0,0,0" gives opacity 0.25 and, in its third field, visible 0. Both differ
    // from what a layer without the text would be likely to show, so the Model tag must have been
    // read.
    EXPECT_FLOAT_EQ(PaintCore.GetLayerOpacity(handles.at(0)), 0.25f);
    EXPECT_FALSE(PaintCore.isLayerVisible(handles.at(0)));
}

TEST(LayeredTiffFailure, DimensionsOfOtherFiles) {
    FB_REQUIRE_TOOL(fbtest::kConvert);
    fbtest::TempDir dir;
    const std::string plain = dir.path("plain.tif");
    ASSERT_EQ(fbtest::run(std::string(fbtest::kConvert) + " -size 640x480 xc:red " + fbtest::shq(plain)), 0);
    ymLayeredTiffIO io;
    int w = -1, h = -1;
    EXPECT_FALSE(io.getTiffDimensions(ymOS::Filename(plain.c_str()), w, h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    fbtest::writeFile(dir.path("junk.tif"), std::string("not a tiff at all"));
    // Reset so that the zeros below must come from the call on the junk file.
    w = h = -1;
    EXPECT_FALSE(io.getTiffDimensions(ymOS::Filename(dir.path("junk.tif").c_str()), w, h));
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    bool loaded = true;
    ymFileMetadata meta;
    meta.setArtist("kept");
    io.openTiffImg(ymOS::Filename(dir.path("missing.tif").c_str()), PaintCore.NewLayerStack(), loaded, &meta);
    EXPECT_TRUE(loaded) << "an unreadable file leaves loaded and the metadata alone";
    EXPECT_STREQ(meta.artist, "kept");
    // A plain TIFF fails after its metadata was read.
    io.openTiffImg(ymOS::Filename(plain.c_str()), PaintCore.NewLayerStack(), loaded, &meta);
    // The flag was still true from the missing file, so the importer cleared it here.
    EXPECT_FALSE(loaded);
    // Reading metadata replaces what the structure held before: "kept" is gone although the file
    // names no artist.
    EXPECT_EQ(meta.artist, nullptr);
    EXPECT_EQ(meta.xResolution, 100.0) << "no resolution tags keep 100";
}

int g_previousCalls = 0;
// Plays the part of an extender that other code installed earlier. It has no predecessor to call,
// since the test goes on only when there was none.
void previousExtender(TIFF*) {
    ++g_previousCalls;
}

TEST(LayeredTiffFailure, TagExtenderChainsOnce) {
    // The extender is installed once per process: this needs a process in
    // which nothing installed one yet (ctest runs every test in its own).
    if (TIFFExtendProc before = TIFFSetTagExtender(previousExtender)) {
        // Asking for the old extender replaces it, so it has to be put back before skipping.
        TIFFSetTagExtender(before);
        GTEST_SKIP() << "a tag extender was installed before this test";
    }
    // Two objects and an extra init() must still install one extender. Installed twice, it could
    // record itself as its own predecessor and call itself without end.
    ymLayeredTiffIO first;
    ymLayeredTiffIO second;
    second.init();
    fbtest::TempDir dir;
    TiffDoc doc = twoLayerDoc();
    ASSERT_TRUE(lt::writeLayeredTiff(dir.path("x.tif"), doc));
    // Writing the document opened a TIFF as well and may have run the extender, so counting starts
    // here.
    g_previousCalls = 0;
    TIFF* t = TIFFOpen(dir.path("x.tif").c_str(), "r");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(g_previousCalls, 1) << "the extender before ours still runs, once";
    char* text = nullptr;
    EXPECT_EQ(TIFFGetField(t, 50784, &text), 1);
    // The string belongs to libtiff and lives until TIFFClose, so it is compared before that.
    EXPECT_STREQ(text, "2,0");
    TIFFClose(t);
}

// Every third truncation and two byte flips at every offset of a small
// document end cleanly.
class LayeredTiffSweep : public fbtest::DamageSweep {};

// Nothing is asserted about the outcome of an import, since some damage leaves a readable
// document. The test passes when the calls return for each damaged copy. The importer object and
// the stack are shared by the whole sweep, so state left by one import meets the next.
TEST_P(LayeredTiffSweep, CutsAndFlipsEndCleanly) {
    fbtest::TempDir dir;
    const std::vector<uint8_t> good = GetParam().make();
    ASSERT_FALSE(good.empty());
    const std::string path = dir.path("cut.tif");
    ymLayeredTiffIO io;
    const int stack = PaintCore.NewLayerStack();
    fbtest::DamagePlan plan = fbtest::flipping({0xFF, 0x80});
    plan.cutStep = 3;
    fbtest::sweepFile(path, good, GetParam().only(plan), [&](const fbtest::Damage& d) {
        bool loaded = false;
        ymFileMetadata meta;
        // Metadata is requested for cuts only, so the flips also exercise the path with a null
        // pointer.
        io.openTiffImg(ymOS::Filename(path.c_str()), stack, loaded,
                       d.kind == fbtest::Damage::Cut ? &meta : nullptr);
        if (d.kind != fbtest::Damage::Cut) {
            int w = 0, h = 0;
            io.getTiffDimensions(ymOS::Filename(path.c_str()), w, h);
        }
    });
}

const std::vector<fbtest::SweepFixture> kLayeredTiffSweepFixtures = {
    {"two_layers_with_auxiliary_image",
     [] {
         // The fifth field of the text announces the auxiliary image, here 2 x 1 RGBA pixels,
         // hence 8 bytes. An empty result reports a failed write and is caught by the sweep's
         // first assertion.
         fbtest::TempDir dir;
         TiffDoc doc = twoLayerDoc();
         doc.layers[1].text = "0.5,FF00FF00,1,0,1";
         doc.layers[1].aux = true;
         doc.layers[1].auxWidth = 2;
         doc.layers[1].auxHeight = 1;
         doc.layers[1].auxRgba = std::vector<uint8_t>(8, 200);
         if (!lt::writeLayeredTiff(dir.path("good.tif"), doc)) return std::vector<uint8_t>();
         return fbtest::readFile(dir.path("good.tif"));
     }},
};

FB_SWEEP_FIXTURES(LayeredTiffSweep, kLayeredTiffSweepFixtures);

} // namespace
