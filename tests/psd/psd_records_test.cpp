// The records of the PSD library on their own: accessors, setters, the blend
// key table and deep copies.
#include <cstring>

#include <gtest/gtest.h>

#include "psd/psd.h"

using namespace kivo::libPSD;

namespace {

uint32_t firstBytesBE32(uint32_t field) {
    uint8_t b[4];
    memcpy(b, &field, 4);
    return static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
}
uint16_t firstBytesBE16(uint16_t field) {
    uint8_t b[2];
    memcpy(b, &field, 2);
    return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

} // namespace

TEST(PsdRecords, NullDocumentAnswers) {
    EXPECT_EQ(PSDFile::getInfo(nullptr), nullptr);
    EXPECT_EQ(PSDFile::getLayer(nullptr, 0), nullptr);
    EXPECT_EQ(PSDFile::getError(nullptr), 8u);
    EXPECT_FALSE(PSDFile::readLayerChannel(nullptr, 0, 0, nullptr, 1));
    uint8_t plane[12];
    EXPECT_FALSE(PSDFile::readMergedImage(nullptr, 2, 2, plane, 12));
    PSDFile::close(nullptr);
}

TEST(PsdRecords, DefaultsOfANewLayerRecord) {
    PSDLayerMeta m;
    EXPECT_EQ(m.blendSignature, psdKey("8BIM"));
    EXPECT_EQ(m.blendKey, psdKey("norm"));
    EXPECT_EQ(m.opacity, 255);
    EXPECT_EQ(m.flags, 0x28);
    EXPECT_EQ(m.greySource, 65535u);
    EXPECT_EQ(m.greyDest, 65535u);
    EXPECT_EQ(m.getName(), nullptr);
    EXPECT_TRUE(m.isVisible());
    PSDFile f;
    EXPECT_EQ(f.error, 0u);
    EXPECT_EQ(f.stream, nullptr);
    EXPECT_EQ(PSDFile::getLayer(&f, 0), nullptr);
}

TEST(PsdRecords, BlendKeyTable) {
    const char* keys[] = {"norm", "mul ", "dark", "diff", "smud", "hLit", "div ", "lite",
                          "scrn", "idiv", "over", "hue ", "sat ", "lum ", "colr", "diss",
                          "sLit", "lddg", "vLit", "lbrn", "lLit", "pLit", "hMix"};
    PSDLayerMeta m;
    for (uint32_t i = 0; i < 23; ++i) {
        m.blendKey = psdKey(*reinterpret_cast<const char(*)[5]>(keys[i]));
        EXPECT_EQ(m.getBlendMode(), i) << keys[i];
    }
    m.blendKey = psdKey("NORM");
    EXPECT_EQ(m.getBlendMode(), 23u);
    m.blendKey = psdKey("mul\0");
    EXPECT_EQ(m.getBlendMode(), 23u);
    m.blendKey = psdKey("pass");
    EXPECT_EQ(m.getBlendMode(), PSD_BLEND_OTHER);
}

TEST(PsdRecords, OpacityVisibilityAndProtection) {
    PSDLayerMeta m;
    struct {
        float in;
        uint8_t out;
    } cases[] = {{1.5f, 255}, {-1.0f, 0}, {0.5f, 127}, {1.0f, 255}, {0.0f, 0}, {0.2f, 51}};
    for (const auto& c : cases) {
        m.setOpacity(c.in);
        EXPECT_EQ(m.opacity, c.out) << c.in;
    }
    m.opacity = 128;
    EXPECT_FLOAT_EQ(m.getOpacity(), 128.0f / 255.0f);
    m.setVisible(false);
    EXPECT_EQ(m.flags, 0x2A);
    EXPECT_FALSE(m.isVisible());
    m.setVisible(true);
    EXPECT_EQ(m.flags, 0x28);
    m.setTransparencyProtected(true);
    EXPECT_EQ(m.flags, 0x29);
    m.setTransparencyProtected(false);
    EXPECT_EQ(m.flags, 0x28);
}

TEST(PsdRecords, ResolutionGettersAndBigEndianSetters) {
    PSDFileInfo info;
    EXPECT_EQ(info.getHorizontalResolution(), 0.0f);
    EXPECT_EQ(info.getVerticalResolution(), 0.0f);
    EXPECT_EQ(info.getResolutionUnit(), 0);

    info.resolution.reset(new PSDResolutionInfo);
    info.resolution->hRes = 72u << 16;
    info.resolution->vRes = 300u << 16;
    info.resolution->vResUnit = 1;
    EXPECT_EQ(info.getHorizontalResolution(), 72.0f);
    EXPECT_EQ(info.getVerticalResolution(), 300.0f);
    EXPECT_EQ(info.getResolutionUnit(), 1);

    // The setters keep file order, ready to be copied into a resource.
    PSDFileInfo w;
    w.setHorizontalResolution(72.5f);
    w.setVerticalResolution(300.0f);
    w.setResolutionUnit(2);
    w.setLayerState(7);
    EXPECT_EQ(firstBytesBE32(w.resolution->hRes), 72u * 65536 + 32768);
    EXPECT_EQ(firstBytesBE32(w.resolution->vRes), 300u << 16);
    EXPECT_EQ(firstBytesBE16(w.resolution->hResUnit), 2);
    EXPECT_EQ(firstBytesBE16(w.resolution->vResUnit), 2);
    EXPECT_EQ(firstBytesBE16(w.resolution->widthUnit), 1);
    EXPECT_EQ(firstBytesBE16(w.resolution->heightUnit), 1);
    EXPECT_EQ(firstBytesBE16(*w.layerState), 7);
}

TEST(PsdRecords, HeaderAndColourModeSetters) {
    PSDFileInfo info;
    info.setHeader(640, 480, 8, 4);
    EXPECT_EQ(info.header.signature, psdKey("8BPS"));
    EXPECT_EQ(info.header.version, 1);
    EXPECT_EQ(info.header.mode, 3);
    EXPECT_EQ(info.header.width, 640u);
    EXPECT_EQ(info.header.height, 480u);
    EXPECT_EQ(info.header.depth, 8);
    EXPECT_EQ(info.header.channels, 4);

    const uint8_t data[] = {1, 2, 3};
    EXPECT_TRUE(info.setColourModeData(data, 3));
    EXPECT_FALSE(info.setColourModeData(data, 0));
    ASSERT_EQ(info.colourModeLength, 3u);
    EXPECT_EQ(info.colourModeData, std::vector<uint8_t>(data, data + 3));
}

TEST(PsdRecords, FileInfoAssignmentIsDeepAndAppendsResources) {
    PSDFileInfo src;
    src.setHeader(10, 20, 8, 3);
    src.setHorizontalResolution(72);
    src.setLayerState(3);
    const uint8_t cm[] = {9, 8};
    src.setColourModeData(cm, 2);
    src.layerCount = 5;
    src.resourcesLength = 40;
    src.versionInfo.version = 1;
    src.resources.emplace_back(new PSDImageResource);
    src.resources.back()->id = 1000;
    src.resources.back()->name = "abc";
    src.resources.back()->data = {1, 2};

    PSDFileInfo dst;
    dst.resources.emplace_back(new PSDImageResource);
    dst = src;
    const PSDFileInfo& same = dst; // through a reference: a plain dst = dst draws clang's warning
    dst = same;                    // self-assignment changes nothing
    EXPECT_EQ(dst.header.width, 10u);
    EXPECT_EQ(dst.layerCount, 5u);
    EXPECT_EQ(dst.resourcesLength, 40u);
    EXPECT_EQ(dst.versionInfo.version, 0u); // not copied
    ASSERT_TRUE(dst.resolution);
    EXPECT_NE(dst.resolution.get(), src.resolution.get());
    EXPECT_EQ(dst.resolution->hRes, src.resolution->hRes);
    ASSERT_TRUE(dst.layerState);
    EXPECT_EQ(*dst.layerState, *src.layerState);
    EXPECT_EQ(dst.colourModeData, src.colourModeData);
    ASSERT_EQ(dst.resources.size(), 2u);
    EXPECT_EQ(dst.resources[1]->id, 1000);
    EXPECT_EQ(dst.resources[1]->name, "abc");
    EXPECT_NE(dst.resources[1].get(), src.resources[0].get());

    src.freeVersionInfo();
    EXPECT_TRUE(src.versionInfo.writerName.empty());
}

TEST(PsdRecords, LayerRecordCopiesOwnTheirName) {
    PSDLayerMeta a;
    a.setName("first");
    a.top = 3;
    a.channelRanges = {1, 2};
    a.blocks.resize(1);
    a.blocks[0].data = {5};
    PSDLayerMeta b;
    b.setName("old");
    b = a;
    const PSDLayerMeta& same = b;
    b = same; // self-assignment
    ASSERT_NE(b.getName(), nullptr);
    EXPECT_STREQ(b.getName(), "first");
    EXPECT_NE(b.getName(), a.getName());
    EXPECT_EQ(b.top, 3);
    EXPECT_EQ(b.channelRanges, a.channelRanges);
    EXPECT_EQ(b.blocks[0].data, a.blocks[0].data);
    PSDLayerMeta c(a);
    a.setName("changed");
    EXPECT_STREQ(c.getName(), "first");
    PSDLayerMeta unnamed;
    c = unnamed;
    EXPECT_EQ(c.getName(), nullptr);
}

TEST(PsdRecords, RectSetTakesLeftTopRightBottom) {
    PSDRect r;
    r.set(1, 2, 3, 4);
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.top, 2);
    EXPECT_EQ(r.right, 3);
    EXPECT_EQ(r.bottom, 4);
    PSDRect s;
    s = r;
    EXPECT_EQ(s.bottom, 4);
}
