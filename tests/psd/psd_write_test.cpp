// The PSD library's writer: the bytes of small documents, round trips through
// our reader, the calls it refuses and the write failures it reports.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "psd/PackBitsRow.h"
#include "psd_test_util.h"
#include "psd_write_doc.h"

using namespace kivo::libPSD;
using namespace psdtest;

namespace {

uint64_t sizeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

DocPtr openForWrite(const std::string& path) {
    return DocPtr(PSDFile::open(path.c_str(), true));
}

// The fields of one resource block as a reader expects them.
void resource(Writer& w, uint16_t id, const Bytes& data) {
    w.key("8BIM");
    w.u16(id);
    w.u16(0); // empty name
    w.u32(static_cast<uint32_t>(data.size()));
    w.bytes(data);
}

void header(Writer& w, uint32_t width, uint32_t height) {
    w.key("8BPS");
    w.u16(1);
    w.zeros(6);
    w.u16(3);
    w.u32(height);
    w.u32(width);
    w.u16(8);
    w.u16(3);
}

// 72 pixels per inch as the setters store it, and layer state 0.
void resolutionAndLayerState(Writer& w) {
    w.u32(42);
    resource(
        w, 1005,
        {0x00, 0x48, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x48, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
    resource(w, 1024, {0x00, 0x00});
}

TEST(PsdWrite, BytesOfOneRawLayer) {
    fbtest::TempDir dir;
    WDoc d;
    d.width = d.height = 2;
    WLayer l = patternLayer(0, 0, 2, 2, "Hello", 4, 0);
    l.opacity = 200;
    d.layers.push_back(l);
    d.mergedCompression = 0;
    d.merged = patternPlane(2, 6, 9);
    const std::string path = dir.path("one.psd");
    ASSERT_TRUE(writeDocument(path, d).ok());

    Writer w;
    header(w, 2, 2);
    w.u32(0); // no colour mode data
    resolutionAndLayerState(w);
    const uint32_t record = 18 + 6 * 4 + 24 + 8;
    const uint32_t layerInfo = 2 + record + 4 * 6;
    w.u32(layerInfo + 8);
    w.u32(layerInfo);
    w.u16(1);
    w.i32(0), w.i32(0), w.i32(2), w.i32(2);
    w.u16(4);
    for (int id : {-1, 0, 1, 2}) {
        w.u16(static_cast<uint16_t>(id));
        w.u32(6);
    }
    w.key("8BIM");
    w.key("norm");
    w.u8(200), w.u8(0), w.u8(0x28), w.u8(0);
    w.u32(16); // the two lengths and the name
    w.u32(0);
    w.u32(0);
    w.u8(7); // two spaces make length byte and name a multiple of four
    w.key("Hell");
    w.u8('o'), w.u8(' '), w.u8(' ');
    for (const Bytes& plane : l.planes) {
        w.u16(0);
        w.bytes(plane);
    }
    w.u32(0); // empty global layer mask info
    w.u16(0);
    w.bytes(d.merged);
    EXPECT_EQ(fbtest::readFile(path), w.b);
}

TEST(PsdWrite, BytesOfPackBitsChannelsAndMergedImage) {
    fbtest::TempDir dir;
    WDoc d;
    d.width = d.height = 2;
    d.layerState = false;
    WLayer l;
    l.top = -1, l.left = -1, l.bottom = 1, l.right = 2; // 3 x 2, reaching past the canvas
    l.channels = 3;
    l.planes = {{'a', 'a', 'a', 'a', 'b', 'c'}, {0, 0, 0, 0, 0, 0}, {1, 2, 3, 4, 5, 6}};
    d.layers.push_back(l);
    d.mergedCompression = 1;
    d.merged = {'x', 'y', 'z', 'z', 0, 0, 0, 0, 9, 9, 8, 7};
    const std::string path = dir.path("packbits.psd");
    ASSERT_TRUE(writeDocument(path, d).ok());

    const std::vector<Bytes> packed = {
        {0x00, 0x02, 0x00, 0x04, 0xFE, 'a', 0x02, 'a', 'b', 'c'},
        {0x00, 0x02, 0x00, 0x02, 0xFE, 0x00, 0xFE, 0x00},
        {0x00, 0x04, 0x00, 0x04, 0x02, 1, 2, 3, 0x02, 4, 5, 6},
    };
    Writer w;
    header(w, 2, 2);
    w.u32(0);
    w.u32(28);
    resource(
        w, 1005,
        {0x00, 0x48, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x48, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
    const uint32_t record = 18 + 6 * 3 + 24 + 4;
    const uint32_t layerInfo = 2 + record + (2 + 10) + (2 + 8) + (2 + 12);
    w.u32(layerInfo + 8);
    w.u32(layerInfo);
    w.u16(1);
    w.i32(-1), w.i32(-1), w.i32(1), w.i32(2);
    w.u16(3);
    for (int c = 0; c < 3; ++c) {
        w.u16(static_cast<uint16_t>(c));
        w.u32(static_cast<uint32_t>(2 + packed[static_cast<size_t>(c)].size()));
    }
    w.key("8BIM");
    w.key("norm");
    w.u8(255), w.u8(0), w.u8(0x28), w.u8(0);
    w.u32(12);
    w.u32(0);
    w.u32(0);
    w.u32(0); // an empty name takes four bytes
    for (const Bytes& p : packed) {
        w.u16(1);
        w.bytes(p);
    }
    w.u32(0);
    w.u16(1);
    for (int count : {4, 2, 2, 2, 2, 4})
        w.u16(static_cast<uint32_t>(count));
    w.bytes({0x01, 'x', 'y', 0x80, 0xFF, 'z', 0xFF, 0, 0xFF, 0, 0xFF, 9, 0x01, 8, 7, 0x80});
    EXPECT_EQ(fbtest::readFile(path), w.b);
}

// ---- Round trips through our reader ----------------------------------------

// rawLayers: layers whose rows PackBits cannot count.
void expectReadBack(const std::string& path, const WDoc& d, const std::vector<uint32_t>& rawLayers = {}) {
    DocPtr f = openPath(path);
    ASSERT_EQ(PSDFile::getError(f.get()), 0u) << PSDFile::getErrorText(f.get());
    const PSDFileInfo* info = PSDFile::getInfo(f.get());
    EXPECT_EQ(info->header.width, d.width);
    EXPECT_EQ(info->header.height, d.height);
    EXPECT_EQ(info->header.channels, 3);
    EXPECT_EQ(info->header.depth, 8);
    EXPECT_EQ(info->header.mode, 3);
    EXPECT_EQ(info->getHorizontalResolution(), d.ppi);
    EXPECT_EQ(info->getVerticalResolution(), d.ppi);
    EXPECT_EQ(info->getResolutionUnit(), d.resolutionUnit);
    ASSERT_TRUE(info->layerState != nullptr);
    EXPECT_EQ(*info->layerState, d.layerStateValue);
    ASSERT_EQ(info->layerCount, d.layers.size());
    const Bytes file = fbtest::readFile(path);
    for (uint32_t i = 0; i < d.layers.size(); ++i) {
        const WLayer& want = d.layers[i];
        SCOPED_TRACE("layer " + std::to_string(i));
        const PSDLayerMeta* m = PSDFile::getLayer(f.get(), i);
        EXPECT_EQ(m->top, want.top);
        EXPECT_EQ(m->left, want.left);
        EXPECT_EQ(m->bottom, want.bottom);
        EXPECT_EQ(m->right, want.right);
        EXPECT_STREQ(m->getName(), paddedName(want.name).c_str());
        EXPECT_EQ(m->opacity, want.opacity);
        EXPECT_EQ(m->isVisible(), !want.hidden);
        EXPECT_EQ(m->blendKey, blendKeyOf(want.blend));
        EXPECT_EQ(m->blockCount, 0u);
        ASSERT_EQ(m->channelCount, want.channels);
        uint64_t at = f->channelDataStart;
        for (uint32_t l = 0; l < i; ++l)
            for (const PSDChannelInfo& ch : f->layers[l]->channels)
                at += ch.length;
        for (uint32_t c = 0; c < want.channels; ++c) {
            EXPECT_EQ(m->channels[c].id, want.channels == 4 ? static_cast<int>(c) - 1 : static_cast<int>(c));
            // PackBits where it was asked for.
            const bool raw = !want.compress || std::count(rawLayers.begin(), rawLayers.end(), i);
            EXPECT_EQ(file[at] << 8 | file[at + 1], raw ? 0 : 1) << "channel " << c;
            at += m->channels[c].length;
            if (!m->pixelCount) continue;
            Bytes plane;
            EXPECT_TRUE(decodePlane(f.get(), i, c, &plane));
            EXPECT_TRUE(plane == want.planes[c]) << "channel " << c;
        }
    }
    // The layer and mask information holds the layer info and an empty global mask.
    EXPECT_EQ(f->layerAndMaskLength, f->layerInfoLength + 8);
    EXPECT_EQ(f->globalMaskLength, 0u);
    EXPECT_EQ(f->globalBlockCount, 0u);
    EXPECT_EQ(file[f->mergedImageStart + 1], d.mergedCompression ? 1 : 0);
    Bytes merged(3 * static_cast<size_t>(d.width) * d.height, 0xAA);
    EXPECT_TRUE(PSDFile::readMergedImage(f.get(), d.width, d.height, merged.data(),
                                         file.size() - f->mergedImageStart - 2));
    EXPECT_TRUE(merged == d.merged);
}

TEST(PsdWrite, LayeredDocumentsReadBackTheSame) {
    fbtest::TempDir dir;
    for (int32_t compression : {0, 1, 2, 3}) {
        SCOPED_TRACE("merged compression " + std::to_string(compression));
        const WDoc d = layeredWDoc(compression);
        const std::string path = dir.path("layered" + std::to_string(compression) + ".psd");
        const WriteResult r = writeDocument(path, d);
        ASSERT_TRUE(r.ok()) << r.failedStep << ": " << r.text;
        expectReadBack(path, d);
    }
}

TEST(PsdWrite, DocumentsWithoutChannelData) {
    fbtest::TempDir dir;
    WDoc none;
    none.merged = patternPlane(4, 9, 3);
    WDoc channelLess = none;
    WLayer l = patternLayer(0, 0, 3, 4, "group end", 4, 1);
    l.planes.clear();
    channelLess.layers = {patternLayer(0, 0, 3, 4, "first", 3, 0), l};
    for (const WDoc* d : {&none, &channelLess}) {
        const std::string path = dir.path("doc.psd");
        // A last record without channels still closes the layer and mask
        // information, and so does a document without records.
        PSDFile* f = PSDFile::open(path.c_str(), true);
        PSDFileInfo info;
        fillInfo(*d, &info);
        ASSERT_TRUE(PSDFile::writeFileStart(f, info));
        for (size_t i = 0; i < d->layers.size(); ++i) {
            PSDLayerMeta m;
            fillRecord(d->layers[i], &m);
            if (d->layers[i].planes.empty()) {
                m.channelCount = 0;
                m.channels.clear();
            }
            ASSERT_TRUE(f->addLayer(static_cast<uint32_t>(i), &m)) << PSDFile::getErrorText(f);
        }
        for (size_t i = 0; i < d->layers.size(); ++i)
            for (size_t c = 0; c < d->layers[i].planes.size(); ++c)
                ASSERT_TRUE(PSDFile::writeLayerChannel(f, static_cast<uint32_t>(i), static_cast<uint32_t>(c),
                                                       d->layers[i].planes[c].data()));
        ASSERT_TRUE(PSDFile::writeMergedImage(f, 4, 3, 1, d->merged.data())) << PSDFile::getErrorText(f);
        ASSERT_TRUE(PSDFile::close(f));

        DocPtr r = openPath(path);
        ASSERT_EQ(PSDFile::getError(r.get()), 0u) << PSDFile::getErrorText(r.get());
        ASSERT_EQ(r->info.layerCount, d->layers.size());
        if (!d->layers.empty()) {
            EXPECT_EQ(r->layers[1]->channelCount, 0);
        }
        const Bytes file = fbtest::readFile(path);
        Bytes merged(36);
        EXPECT_TRUE(
            PSDFile::readMergedImage(r.get(), 4, 3, merged.data(), file.size() - r->mergedImageStart - 2));
        EXPECT_TRUE(merged == d->merged);
    }
}

TEST(PsdWrite, OneRecordServesEveryIndex) {
    // A user may fill one record, add it, change it and add it again: every
    // index gets its record.
    fbtest::TempDir dir;
    const std::string path = dir.path("reused.psd");
    DocPtr f = openForWrite(path);
    WDoc d;
    d.layers.resize(2);
    PSDFileInfo info;
    fillInfo(d, &info);
    ASSERT_TRUE(PSDFile::writeFileStart(f.get(), info));
    PSDLayerMeta m;
    fillRecord(patternLayer(0, 0, 1, 1, "one", 3, 0), &m);
    ASSERT_TRUE(f->addLayer(0, &m));
    EXPECT_TRUE(m.written);
    m.setName("two");
    ASSERT_TRUE(f->addLayer(1, &m)) << PSDFile::getErrorText(f.get());
    EXPECT_TRUE(f->writeLayerRecord(&m, 1)); // once only
    const uint8_t px = 7;
    for (uint32_t l = 0; l < 2; ++l)
        for (uint32_t c = 0; c < 3; ++c)
            ASSERT_TRUE(PSDFile::writeLayerChannel(f.get(), l, c, &px));
    const Bytes merged(36, 1);
    ASSERT_TRUE(PSDFile::writeMergedImage(f.get(), 4, 3, 0, merged.data()));
    ASSERT_TRUE(PSDFile::close(f.release()));
    DocPtr r = openPath(path);
    ASSERT_EQ(r->info.layerCount, 2u);
    EXPECT_STREQ(r->layers[0]->getName(), "one");
    EXPECT_STREQ(r->layers[1]->getName(), "two");
}

TEST(PsdWrite, RowsPackBitsCannotCountAreWrittenRaw) {
    fbtest::TempDir dir;
    const WDoc d = wideRowsWDoc();
    const std::string path = dir.path("wide.psd");
    const WriteResult r = writeDocument(path, d);
    ASSERT_TRUE(r.ok()) << r.failedStep << ": " << r.text;
    DocPtr f = openPath(path);
    ASSERT_EQ(PSDFile::getError(f.get()), 0u) << PSDFile::getErrorText(f.get());
    for (const PSDChannelInfo& ch : f->layers[0]->channels)
        EXPECT_EQ(ch.length, 2u * 70000 + 2);
    expectReadBack(path, d, {0});
    // Nothing of the attempt is left between the channels.
    const uint64_t end = f->channelDataStart + 3 * (2u * 70000 + 2);
    EXPECT_EQ(fbtest::readFile(path)[end + 1], 1) << "the next layer's first channel starts right there";
}

// ---- Pieces ------------------------------------------------------------------

TEST(PsdWrite, InitChannels) {
    const struct {
        uint16_t channelCount, count;
        std::vector<int> ids;
    } cases[] = {
        {4, 4, {-1, 0, 1, 2}}, {3, 3, {0, 1, 2}}, {2, 2, {}}, {5, 5, {}}, {4, 3, {}},
    };
    for (const auto& k : cases) {
        PSDLayerMeta m;
        m.width = 3, m.height = 2;
        m.channelCount = k.channelCount;
        m.initChannels(1, k.count);
        ASSERT_EQ(m.channels.size(), k.ids.size()) << k.count;
        for (size_t i = 0; i < k.ids.size(); ++i) {
            EXPECT_EQ(m.channels[i].id, k.ids[i]);
            EXPECT_EQ(m.channels[i].length, 8u);
            EXPECT_EQ(m.channels[i].compress, 1u);
            EXPECT_EQ(m.channels[i].lengthPos, 0u);
        }
    }
}

TEST(PsdWrite, PascalStrings) {
    const std::string long300(300, 'n');
    const struct {
        const char* text;
        uint16_t pad;
        std::string bytes;
    } cases[] = {
        {"", 4, std::string(4, '\0')},
        {nullptr, 4, std::string(4, '\0')},
        {"", 2, std::string(2, '\0')},
        {"", 0, std::string(1, '\0')},
        {"abc", 4,
         "\x03"
         "abc"},
        {"Hello", 4,
         "\x07"
         "Hello  "},
        {"ab", 2,
         "\x03"
         "ab "},
        {"abcd", 1,
         "\x07"
         "abcd   "},
        {long300.c_str(), 4, "\xFF" + long300.substr(0, 255)},
    };
    fbtest::TempDir dir;
    for (const auto& k : cases) {
        const std::string path = dir.path("name.bin");
        DocPtr f = openForWrite(path);
        EXPECT_EQ(f->writePascalString(k.text, k.pad), k.bytes.size());
        ASSERT_TRUE(PSDFile::close(f.release()));
        const Bytes got = fbtest::readFile(path);
        EXPECT_EQ(std::string(got.begin(), got.end()), k.bytes)
            << (k.text ? k.text : "(null)") << " pad " << k.pad;
    }
}

TEST(PsdWrite, BigEndianHelpers) {
    fbtest::TempDir dir;
    const std::string path = dir.path("fields.bin");
    DocPtr f = openForWrite(path);
    EXPECT_TRUE(f->writeUInt8(0x81));
    EXPECT_TRUE(f->writeInt8(-2));
    EXPECT_TRUE(f->writeUInt16(0x1234));
    EXPECT_TRUE(f->writeInt16(-2));
    EXPECT_TRUE(f->writeUInt32(0x89ABCDEF));
    EXPECT_TRUE(f->writeInt32(-3));
    ASSERT_TRUE(PSDFile::close(f.release()));
    EXPECT_EQ(fbtest::readFile(path),
              (Bytes{0x81, 0xFE, 0x12, 0x34, 0xFF, 0xFE, 0x89, 0xAB, 0xCD, 0xEF, 0xFF, 0xFF, 0xFF, 0xFD}));
}

TEST(PsdWrite, ImageResourcesAndColourModeData) {
    PSDFileInfo info;
    info.prepareImageResources();
    EXPECT_EQ(info.resourcesLength, 0u);
    EXPECT_TRUE(info.resources.empty());

    // A resource read from a document (1005 without data, its contents in
    // `resolution`), a named one of odd size and the layer state added.
    std::unique_ptr<PSDImageResource> named(new PSDImageResource), res(new PSDImageResource);
    res->signature = key("8BIM");
    res->id = 1005;
    res->name = "old";
    res->size = 16;
    named->signature = key("8BIM");
    named->id = 1050;
    named->name = "ab";
    named->size = 3;
    named->data = {7, 8, 9};
    info.resources.push_back(std::move(res));
    info.resources.push_back(std::move(named));
    info.setHeader(4, 3, 8, 3);
    info.setHorizontalResolution(150.0f);
    info.setVerticalResolution(75.5f);
    info.setResolutionUnit(2);
    info.setLayerState(3);
    const uint8_t colours[] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(info.setColourModeData(colours, 5));
    info.prepareImageResources();
    ASSERT_EQ(info.resources.size(), 3u);
    EXPECT_EQ(info.resources[0]->name, "");
    EXPECT_EQ(info.resources[2]->id, 1024);
    // 1005: 12 + 16; 1050: 4 + 2 + 4 ("ab " and its length byte) + 4 + 3 + 1 pad; 1024: 12 + 2.
    EXPECT_EQ(info.resourcesLength, 28u + 18u + 14u);

    fbtest::TempDir dir;
    const std::string path = dir.path("resources.psd");
    DocPtr f = openForWrite(path);
    ASSERT_TRUE(PSDFile::writeFileStart(f.get(), info)) << PSDFile::getErrorText(f.get());
    const Bytes merged(36, 5);
    ASSERT_TRUE(PSDFile::writeMergedImage(f.get(), 4, 3, 0, merged.data()));
    ASSERT_TRUE(PSDFile::close(f.release()));
    EXPECT_EQ(info.colourModeData, Bytes(colours, colours + 5)) << "the caller's data is left as it is";

    DocPtr r = openPath(path);
    ASSERT_EQ(PSDFile::getError(r.get()), 0u) << PSDFile::getErrorText(r.get());
    EXPECT_EQ(r->info.colourModeData, Bytes(colours, colours + 5)) << "written as held";
    EXPECT_EQ(r->imageResourcesLength, 60u);
    ASSERT_EQ(r->info.resources.size(), 3u);
    EXPECT_EQ(r->info.resources[1]->name, "ab ");
    EXPECT_EQ(r->info.resources[1]->data, (Bytes{7, 8, 9, 0}));
    EXPECT_EQ(r->info.getHorizontalResolution(), 150.0f);
    EXPECT_EQ(r->info.getVerticalResolution(), 75.5f);
    EXPECT_EQ(r->info.getResolutionUnit(), 2);
    EXPECT_EQ(*r->info.layerState, 3);
    EXPECT_EQ(r->info.layerCount, 0u);
}

// ---- Refused calls -----------------------------------------------------------

// A document for the refused calls: opened (stage 0), its file start written
// (1), and its records too (2), for layers of 3 channels of 2 x 1 pixels.
struct Started {
    fbtest::TempDir dir;
    std::string path = dir.path("refused.psd");
    DocPtr f = openForWrite(path);
    PSDFileInfo info;
    Started(uint32_t layers, int stage) {
        WDoc d;
        d.layers.resize(layers);
        fillInfo(d, &info);
        if (stage >= 1 && !PSDFile::writeFileStart(f.get(), info))
            ADD_FAILURE() << PSDFile::getErrorText(f.get());
        for (uint32_t i = 0; stage >= 2 && i < layers; ++i) {
            PSDLayerMeta m;
            fillRecord(patternLayer(0, 0, 1, 2, "l", 3, 1), &m);
            if (!f->addLayer(i, &m)) ADD_FAILURE() << PSDFile::getErrorText(f.get());
        }
    }
    bool channel(uint32_t l, uint32_t c) {
        const uint8_t px[2] = {1, 2};
        return PSDFile::writeLayerChannel(f.get(), l, c, px);
    }
    bool allChannels() {
        for (uint32_t l = 0; l < f->info.layerCount; ++l)
            for (uint32_t c = 0; c < 3; ++c)
                if (!channel(l, c)) return false;
        return true;
    }
    uint64_t written() {
        fflush(f->stream);
        return sizeOf(path);
    }
};

PSDLayerMeta validRecord() {
    PSDLayerMeta m;
    fillRecord(patternLayer(0, 0, 1, 2, "l", 3, 1), &m);
    return m;
}

TEST(PsdWrite, RefusesWhatWouldNotMakeASoundDocument) {
    const Bytes merged(36, 0);
    using Setup = std::function<void(Started&)>;
    using Call = std::function<bool(Started&)>;
    auto record = [](std::function<void(PSDLayerMeta&)> change) {
        return [change](Started& s) {
            PSDLayerMeta m = validRecord();
            change(m);
            return s.f->addLayer(0, &m);
        };
    };
    // The file start of a document of one layer, changed.
    auto header = [](std::function<void(PSDFileInfo&)> change) {
        return [change](Started& s) {
            change(s.info);
            return PSDFile::writeFileStart(s.f.get(), s.info);
        };
    };
    const Setup none = [](Started&) {};
    const struct Case {
        const char* name;
        uint32_t layers;
        int stage;
        Setup setup;
        Call call;
        uint32_t error;
        const char* text;
    } cases[] = {
        {"signature not set", 1, 0, none, header([](PSDFileInfo& i) { i.header.signature = 0; }),
         PSD_ERROR_NO_SIGNATURE, "header signature not set"},
        {"16-bit header", 1, 0, none, header([](PSDFileInfo& i) { i.header.depth = 16; }),
         PSD_ERROR_CANNOT_WRITE, "(depth=16, allowed=8..8)"},
        {"RGBA header", 1, 0, none, header([](PSDFileInfo& i) { i.header.channels = 4; }),
         PSD_ERROR_CANNOT_WRITE, "(channels=4, allowed=3..3)"},
        {"width 0", 1, 0, none, header([](PSDFileInfo& i) { i.header.width = 0; }), PSD_ERROR_CANNOT_WRITE,
         "(width=0, allowed=1..30000)"},
        {"height 30001", 1, 0, none, header([](PSDFileInfo& i) { i.header.height = 30001; }),
         PSD_ERROR_CANNOT_WRITE, "(height=30001, allowed=1..30000)"},
        {"version 2", 1, 0, none, header([](PSDFileInfo& i) { i.header.version = 2; }),
         PSD_ERROR_CANNOT_WRITE, "(version=2, allowed=1..1)"},
        {"too many layers", 1, 0, none, header([](PSDFileInfo& i) { i.layerCount = 32768; }),
         PSD_ERROR_CANNOT_WRITE, "(layerCount=32768, allowed=0..32767)"},
        {"resource without its data", 1, 0, none, header([](PSDFileInfo& i) {
             std::unique_ptr<PSDImageResource> r(new PSDImageResource);
             r->id = 1057;
             r->size = 40;
             i.resources.push_back(std::move(r));
         }),
         PSD_ERROR_CANNOT_WRITE, "image resource 1057 holds 0 of its 40 bytes"},
        {"colour mode length", 1, 0, none, header([](PSDFileInfo& i) {
             const uint8_t c[2] = {1, 2};
             i.setColourModeData(c, 2);
             i.colourModeLength = 3;
         }),
         PSD_ERROR_CANNOT_WRITE, "(length=3, held=2)"},
        {"file start twice", 1, 1, none,
         [](Started& s) { return PSDFile::writeFileStart(s.f.get(), s.info); }, PSD_ERROR_CANNOT_WRITE,
         "the file start is written already"},
        {"record index past the count", 1, 1, none,
         [](Started& s) {
             PSDLayerMeta m = validRecord();
             return s.f->addLayer(1, &m);
         },
         PSD_ERROR_LAYER_INDEX, "layer index out of range (index=1, records=0, layers=1)"},
        {"record index past the records", 2, 1, none,
         [](Started& s) {
             PSDLayerMeta m = validRecord();
             return s.f->addLayer(1, &m);
         },
         PSD_ERROR_LAYER_INDEX, "(index=1, records=0, layers=2)"},
        {"no record held", 1, 1, none,
         [](Started& s) {
             PSDLayerMeta m = validRecord();
             return s.f->writeLayerRecord(&m, 0);
         },
         PSD_ERROR_NO_LAYER_RECORD, "no layer record held at index 0"},
        {"records out of order", 2, 1,
         [](Started& s) {
             PSDLayerMeta m = validRecord();
             s.f->setLayer(&m, 0);
             s.f->setLayer(&m, 1);
         },
         [](Started& s) {
             PSDLayerMeta m = validRecord();
             return s.f->writeLayerRecord(&m, 1);
         },
         PSD_ERROR_CANNOT_WRITE, "index order (index=1, next=0)"},
        {"width beside the rectangle", 1, 1, none, record([](PSDLayerMeta& m) { m.width = 3; }),
         PSD_ERROR_CANNOT_WRITE, "(width=3, height=1, rectangle=2x1)"},
        {"negative rectangle", 1, 1, none, record([](PSDLayerMeta& m) { m.right = -1; }),
         PSD_ERROR_CANNOT_WRITE, "bad rectangle (top=0, left=0, bottom=1, right=-1"},
        {"channel entries missing", 1, 1, none, record([](PSDLayerMeta& m) { m.channelCount = 4; }),
         PSD_ERROR_CANNOT_WRITE, "(count=4, entries=3)"},
        {"mask data", 1, 1, none, record([](PSDLayerMeta& m) { m.maskLength = 20; }), PSD_ERROR_CANNOT_WRITE,
         "(maskLength=20, blendRangesLength=0, limit=0)"},
        {"blending ranges", 1, 1, none, record([](PSDLayerMeta& m) { m.blendRangesLength = 40; }),
         PSD_ERROR_CANNOT_WRITE, "(maskLength=0, blendRangesLength=40, limit=0)"},
        {"plane too large", 1, 1, none, record([](PSDLayerMeta& m) {
             m.right = m.bottom = 50000;
             m.width = m.height = 50000;
         }),
         PSD_ERROR_CANNOT_WRITE, "plane too large (pixels=2500000000, limit=2147483645)"},
        {"replacing a written record", 2, 2, none,
         [](Started& s) {
             PSDLayerMeta m = validRecord();
             return s.f->setLayer(&m, 0);
         },
         PSD_ERROR_CANNOT_WRITE, "layer record 0 is written already"},
        {"channel before the last record", 2, 1,
         [](Started& s) {
             PSDLayerMeta m = validRecord();
             s.f->addLayer(0, &m);
         },
         [](Started& s) { return s.channel(0, 0); }, PSD_ERROR_CANNOT_WRITE,
         "after every layer record (records written=1, layers=2)"},
        {"layer index", 2, 2, none, [](Started& s) { return s.channel(2, 0); }, PSD_ERROR_LAYER_INDEX,
         "(layer=2, records=2)"},
        {"channel index", 2, 2, none, [](Started& s) { return s.channel(0, 3); }, PSD_ERROR_CHANNEL_INDEX,
         "(layer=0, channel=3, entries=3)"},
        {"channel out of order", 2, 2, none, [](Started& s) { return s.channel(0, 1); },
         PSD_ERROR_CANNOT_WRITE, "(layer=0, channel=1, next layer=0, next channel=0)"},
        {"channel of the next layer", 2, 2, [](Started& s) { s.channel(0, 0); },
         [](Started& s) { return s.channel(1, 0); }, PSD_ERROR_CANNOT_WRITE,
         "(layer=1, channel=0, next layer=0, next channel=1)"},
        {"no plane", 2, 2, none,
         [](Started& s) { return PSDFile::writeLayerChannel(s.f.get(), 0, 0, nullptr); },
         PSD_ERROR_CANNOT_WRITE, "no plane given for layer 0 channel 0 (2x1)"},
        {"channel twice", 2, 2, [](Started& s) { s.allChannels(); },
         [](Started& s) { return s.channel(1, 2); }, PSD_ERROR_CANNOT_WRITE,
         "every channel is written already"},
        {"merged image before the channels", 2, 2, [](Started& s) { s.channel(0, 0); },
         [&](Started& s) { return PSDFile::writeMergedImage(s.f.get(), 4, 3, 1, merged.data()); },
         PSD_ERROR_CANNOT_WRITE,
         "before the last layer channel (records written=2, next layer=0, channel=1)"},
        {"merged compression 4", 2, 2, [](Started& s) { s.allChannels(); },
         [&](Started& s) { return PSDFile::writeMergedImage(s.f.get(), 4, 3, 4, merged.data()); },
         PSD_ERROR_CANNOT_WRITE, "(compression=4, limit=3)"},
        {"merged size", 2, 2, [](Started& s) { s.allChannels(); },
         [&](Started& s) { return PSDFile::writeMergedImage(s.f.get(), 3, 4, 0, merged.data()); },
         PSD_ERROR_CANNOT_WRITE, "(size=3x4, header=4x3)"},
        {"merged planes missing", 2, 2, [](Started& s) { s.allChannels(); },
         [](Started& s) { return PSDFile::writeMergedImage(s.f.get(), 4, 3, 0, nullptr); },
         PSD_ERROR_CANNOT_WRITE, "no planes given for the merged image"},
        {"merged image twice", 2, 2,
         [&](Started& s) {
             s.allChannels();
             PSDFile::writeMergedImage(s.f.get(), 4, 3, 1, merged.data());
         },
         [&](Started& s) { return PSDFile::writeMergedImage(s.f.get(), 4, 3, 0, merged.data()); },
         PSD_ERROR_CANNOT_WRITE, "the merged image is written already"},
        {"merged table after the rows", 2, 2, none,
         [](Started& s) {
             const uint8_t row[4] = {1, 2, 3, 4};
             return s.f->writePackBitsChannel(row, 4, 1, false, true, 1u << 20) >= 0;
         },
         PSD_ERROR_CANNOT_WRITE, "row count table does not lie before the rows"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Started s(k.layers, k.stage);
        k.setup(s);
        ASSERT_EQ(PSDFile::getError(s.f.get()), 0u) << PSDFile::getErrorText(s.f.get());
        const uint64_t before = s.written();
        EXPECT_FALSE(k.call(s));
        EXPECT_EQ(PSDFile::getError(s.f.get()), k.error);
        EXPECT_NE(std::string(PSDFile::getErrorText(s.f.get())).find(k.text), std::string::npos)
            << PSDFile::getErrorText(s.f.get());
        EXPECT_EQ(s.written(), before) << "nothing written";
    }
}

TEST(PsdWrite, NullAndUnwritableDocuments) {
    const uint8_t px[4] = {};
    PSDFileInfo info;
    fillInfo(WDoc(), &info);
    EXPECT_FALSE(PSDFile::writeFileStart(nullptr, info));
    EXPECT_FALSE(PSDFile::writeLayerChannel(nullptr, 0, 0, px));
    EXPECT_FALSE(PSDFile::writeMergedImage(nullptr, 4, 3, 0, px));
    EXPECT_EQ(PSDFile::getError(nullptr), PSD_ERROR_NO_FILE);
    EXPECT_FALSE(PSDFile::close(nullptr));

    // A document opened for reading is never written to.
    fbtest::TempDir dir;
    const std::string path = dir.path("read.psd");
    ASSERT_TRUE(writeDocument(path, layeredWDoc(1)).ok());
    const Bytes before = fbtest::readFile(path);
    DocPtr r = openPath(path);
    EXPECT_FALSE(PSDFile::writeFileStart(r.get(), info));
    EXPECT_EQ(PSDFile::getError(r.get()), PSD_ERROR_CANNOT_WRITE);
    EXPECT_STREQ(PSDFile::getErrorText(r.get()), "the document is not open for writing");
    EXPECT_FALSE(r->writeUInt32(7));
    EXPECT_TRUE(PSDFile::close(r.release()));
    EXPECT_EQ(fbtest::readFile(path), before);

    // A document that could not be created.
    PSDFile* f = PSDFile::open(dir.path("no/such/dir.psd").c_str(), true);
    EXPECT_EQ(PSDFile::getError(f), PSD_ERROR_CANNOT_OPEN);
    EXPECT_FALSE(PSDFile::writeFileStart(f, info));
    EXPECT_FALSE(PSDFile::close(f));
}

// ---- Write failures ----------------------------------------------------------

TEST(PsdWrite, AFullDeviceIsReported) {
    if (!fbtest::fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // The first seek flushes what was buffered: that channel fails, and
    // nothing succeeds after it.
    const WriteResult r = writeDocument("/dev/full", layeredWDoc(1));
    EXPECT_EQ(r.failedStep, "channel 0/0");
    EXPECT_EQ(r.error, PSD_ERROR_WRITE_FAILED);
    EXPECT_NE(r.text.find("of the document failed at offset"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("No space left on device"), std::string::npos) << r.text;
    EXPECT_FALSE(r.laterStepSucceeded);
    EXPECT_FALSE(r.closed);

    // Data only buffered is lost at close, and close says so.
    PSDFile* f = PSDFile::open("/dev/full", true);
    WDoc d;
    d.layers.resize(1);
    PSDFileInfo info;
    fillInfo(d, &info);
    EXPECT_TRUE(PSDFile::writeFileStart(f, info));
    EXPECT_FALSE(PSDFile::close(f));
}

TEST(PsdWrite, EveryLostWriteIsReported) {
    fbtest::TempDir dir;
    WDoc d;
    d.width = 6, d.height = 5;
    d.layers = {patternLayer(0, 0, 5, 6, "raw", 3, 0), patternLayer(-1, 2, 3, 5, "packed", 4, 1)};
    d.merged = patternPlane(6, 15, 4);
    const std::string whole = dir.path("whole.psd");
    ASSERT_TRUE(writeDocument(whole, d).ok());
    const Bytes good = fbtest::readFile(whole);
    // However much of the document the file can take, the writer never
    // reports a document it did not write.
    for (size_t limit = 0; limit <= good.size(); ++limit) {
        const std::string path = dir.path("limited.psd");
        WriteResult r;
        {
            fbtest::ScopedFileSizeLimit cap(limit);
            r = writeDocument(path, d);
        }
        if (limit == good.size()) {
            EXPECT_TRUE(r.ok()) << r.failedStep << ": " << r.text;
            EXPECT_EQ(fbtest::readFile(path), good);
            continue;
        }
        ASSERT_FALSE(r.ok()) << "limit " << limit;
        EXPECT_FALSE(r.closed) << "limit " << limit;
        EXPECT_FALSE(r.laterStepSucceeded) << "limit " << limit;
        if (!r.failedStep.empty()) {
            EXPECT_EQ(r.error, PSD_ERROR_WRITE_FAILED) << "limit " << limit << ": " << r.text;
            EXPECT_NE(r.text.find("File too large"), std::string::npos) << r.text;
        }
    }
}

} // namespace
