/*
 * Saves small layer stacks through ymPhotoshopFileExporter and checks the resulting PSD, at fixed
 * offsets or through lt::parsePsd. Images come from solid, go into a new PaintCore stack with
 * addLayer and are written by save, which adds a plain composite for the merged image. Expected
 * lengths are worked out by hand, so a change of record layout, name padding or compression moves
 * several of them together. The last tests look at what a save leaves behind: its result, message,
 * files and the current stack.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bytes.h"
#include "layered/PsdExportChannels.h"
#include "layered_support.h"
#include "paint/PaintManager.h"
#include "test_support.h"
#include "ymPhotoshopFileExporter.h"

namespace {

// The bytes are stored as given, so the colour of a layer has to be passed already multiplied by
// its alpha: (128, 64, 0, 128) is full red and half green at half coverage.
ym::TempReference<ilSPMemoryImg> solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    ym::TempReference<ilSPMemoryImg> img(new ilSPMemoryImg(ilSize{w, h, 1, 4}, ilUChar, ilInterleaved, true));
    for (int i = 0; i < w * h; ++i) {
        uint8_t* p = img->getDataPtr() + 4 * i;
        p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    }
    return img;
}

PntHandle addLayer(int stack, ilImage* image, int x = 0, int y = 0) {
    return PaintCore.AddLayer(image, nullptr, 0, 1, true, true, stack, x, y, defaultPntHandle, true, true,
                              false);
}

// The composite's size w x h is the canvas to which layers are clipped or padded, and its colour
// (10, 20, 30) must come back in the merged image. Without meta the resolution is 100 by 100.
bool save(const std::string& path, int stack, bool background, ymFileMetadata* meta = nullptr, int w = 2,
          int h = 2) {
    ym::TempReference<ilSPMemoryImg> comp = solid(w, h, 10, 20, 30, 255);
    ymPhotoshopFileExporter exporter;
    return exporter.savePSDImg(*comp, ymOS::Filename(path.c_str()), stack, meta, background);
}

// Takes int so that characters, numbers and run-time values such as values[c] can be mixed; a
// braced list of uint8_t rejects a non-constant int as narrowing.
std::vector<uint8_t> hex(std::initializer_list<int> values) {
    std::vector<uint8_t> v;
    for (int x : values)
        v.push_back(static_cast<uint8_t>(x));
    return v;
}

std::vector<uint8_t> slice(const std::vector<uint8_t>& f, size_t at, size_t n) {
    return std::vector<uint8_t>(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + n));
}

// One 2 x 2 layer named "abc" without background, written out byte by byte.
TEST(PsdExportLayout, SmallDocumentByteForByte) {
    fbtest::TempDir dir;
    const int stack = PaintCore.NewLayerStack();
    ym::TempReference<ilSPMemoryImg> layer = solid(2, 2, 128, 64, 0, 128); // premultiplied
    PntHandle h = addLayer(stack, layer.get());
    PaintCore.SetLayerContainerName("abc", h);
    ymFileMetadata meta;
    meta.setResolution(300.0, 72.0, 2u);
    ASSERT_TRUE(save(dir.path("small.psd"), stack, false, &meta));
    const std::vector<uint8_t> f = fbtest::readFile(dir.path("small.psd"));

    // Signature, version 1, six zero bytes, three channels, height, width, depth 8 and mode 3
    // (RGB), big-endian: 26 bytes. The header counts three channels although each layer has four,
    // as the merged image has no alpha.
    const std::vector<uint8_t> header =
        hex({'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 2, 0, 8, 0, 3});
    EXPECT_EQ(slice(f, 0, 26), header);
    EXPECT_EQ(slice(f, 26, 4), hex({0, 0, 0, 0})) << "colour mode data";
    // Two blocks, each with a 12-byte head: 12 + 16 for the resolution and 12 + 2 for id 1024 make
    // 42. 0x012C is 300 in the whole part of a 16.16 number. With its length field the section
    // runs from 30 to 76, where the layer section starts.
    const std::vector<uint8_t> resources =
        hex({0,    0,    0,   42,  '8',  'B',  'I', 'M', 0x03, 0xED, 0, 0, 0, 0, 0, 16,
             0x01, 0x2C, 0,   0,   0,    1,    0,   1,   0,    72,   0, 0, 0, 1, 0, 1,
             '8',  'B',  'I', 'M', 0x04, 0x00, 0,   0,   0,    0,    0, 2, 0, 0});
    EXPECT_EQ(slice(f, 30, 46), resources);

    // Channel data: four PackBits channels of two rows, each row "FF v" (a
    // run of two): word 1, counts 2 and 2, then the rows: 10 bytes each.
    const size_t section = 76;
    // A record has 58 bytes up to and including its extra length, 4 for an empty mask, 4 + 40 for
    // the blending ranges, then the name: 106 + 4. With the layer count, info is 2 + 110 + 40 =
    // 152.
    const uint32_t records = 106 + 4, channelBytes = 4 * 10, info = 2 + records + channelBytes;
    // The outer length also counts the inner length field and the empty global mask field, 4 bytes
    // each: 152 + 8 = 160.
    EXPECT_EQ(bytes::get_u32be(&f[section]), info + 8);
    EXPECT_EQ(bytes::get_u32be(&f[section + 4]), info);
    EXPECT_EQ(bytes::get_u16be(&f[section + 8]), 1);
    const size_t rec = section + 10;
    EXPECT_EQ(slice(f, rec, 18), hex({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 4}));
    // Back-patched: every length is 10, not the placeholder 2 x 2 + 2.
    EXPECT_EQ(slice(f, rec + 18, 24),
              hex({0xFF, 0xFF, 0, 0, 0, 10, 0, 0, 0, 0, 0, 10, 0, 1, 0, 0, 0, 10, 0, 2, 0, 0, 0, 10}));
    EXPECT_EQ(slice(f, rec + 42, 16),
              hex({'8', 'B', 'I', 'M', 'n', 'o', 'r', 'm', 255, 0, 0, 0, 0, 0, 0, 52}));
    EXPECT_EQ(slice(f, rec + 58, 8), hex({0, 0, 0, 0, 0, 0, 0, 40}));
    // Five pairs of source and destination ranges, one for the composite grey and one per channel,
    // give the 40 bytes.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(slice(f, rec + 66 + 8 * i, 8), hex({0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF}));
    EXPECT_EQ(slice(f, rec + 106, 4), hex({3, 'a', 'b', 'c'}));
    const size_t data = rec + records;
    // Alpha 128, then red 128 / 128 -> 254, green 64 / 128 -> 127, blue 0.
    const int values[] = {128, 254, 127, 0};
    // The file runs alpha, red, green, blue, while pixels in memory have alpha last. The data must
    // keep the order of the records, since only the lengths there locate a channel.
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(slice(f, data + 10 * c, 10), hex({0, 1, 0, 2, 0, 2, 0xFF, values[c], 0xFF, values[c]}))
            << c;
    const size_t mask = data + channelBytes;
    EXPECT_EQ(slice(f, mask, 4), hex({0, 0, 0, 0}));
    // Merged image: word 1, six counts, then the rows of red, green, blue.
    const size_t merged = mask + 4;
    // Unlike layer channels, the merged ones share a single compression word and one table of
    // counts: 2 + 6 x 2 = 14 bytes.
    EXPECT_EQ(slice(f, merged, 14), hex({0, 1, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2}));
    EXPECT_EQ(slice(f, merged + 14, 12), hex({0xFF, 10, 0xFF, 10, 0xFF, 20, 0xFF, 20, 0xFF, 30, 0xFF, 30}));
    EXPECT_EQ(f.size(), merged + 26);
}

TEST(PsdExportLayout, BackgroundComesFirst) {
    fbtest::TempDir dir;
    const int stack = PaintCore.NewLayerStack();
    ym::TempReference<ilSPMemoryImg> layer = solid(2, 2, 0, 0, 0, 0);
    addLayer(stack, layer.get());
    ASSERT_TRUE(save(dir.path("bg.psd"), stack, true));
    const std::vector<uint8_t> f = fbtest::readFile(dir.path("bg.psd"));
    lt::PsdDoc d;
    std::string why;
    ASSERT_TRUE(lt::parsePsd(f, &d, &why)) << why;
    ASSERT_EQ(d.layerCount, 2);
    // The name has 19 characters, 20 bytes with its length byte, so it needs no padding; the lspf
    // block takes 12 + 4. That makes 106 + 20 + 16 = 142, of which 142 - 58 = 84 follow the extra
    // length.
    EXPECT_EQ(d.layers[0].recordSize, 142u);
    EXPECT_EQ(d.layers[0].extraLength, 84u);
    EXPECT_EQ(d.layers[0].opacity, 255);
    EXPECT_EQ(d.layers[0].blocks[0].second, hex({0x80, 0, 0, 0}));
    // The number counts the stack's layers, not the records: 001 although the background precedes
    // it. With its length byte the name takes 10 bytes, padded to 12.
    EXPECT_EQ(d.layers[1].name, "Layer 001");
    EXPECT_EQ(d.layers[1].recordSize, 106u + 12);
    // Four planes of 255, each row a run: 2 + 2 x 2 + 2 x 2 bytes.
    for (const lt::PsdChannel& ch : d.layers[0].channels)
        EXPECT_EQ(ch.length, 10u);
    // The layer is fully transparent: every plane zero.
    for (const lt::PsdChannel& ch : d.layers[1].channels)
        EXPECT_EQ(ch.plane, std::vector<uint8_t>(4, 0));
}

// Opacity is limited to 0..1, with NaN taken as 0, and then truncated: 0.5 x 255 = 127.5 gives
// 127, 0.999 x 255 = 254.7 gives 254. An empty or null name becomes a number counted from 1.
// Blends 3 and 42 are written as normal.
TEST(PsdExportLayout, NamesOpacityAndBlendKeys) {
    fbtest::TempDir dir;
    const int stack = PaintCore.NewLayerStack();
    ym::TempReference<ilSPMemoryImg> layer = solid(1, 1, 5, 5, 5, 255);
    // The length of a Pascal string is one byte, so the name is cut to 255 characters and fills
    // 256 bytes.
    const std::string longName(300, 'n');
    struct Case {
        const char* name;
        float opacity;
        LayerBlendMode blend;
        std::string wantName;
        uint32_t recordSize;
        uint8_t wantOpacity;
        const char* key;
    } cases[] = {
        {"abc", 0.5f, 0, "abc", 110, 127, "norm"},
        {"Half", 1.0f, 1, "Half", 114, 255, "mul "},
        {"", -0.5f, 5, "Layer 003", 118, 0, "scrn"},
        {nullptr, 7.0f, 6, "Layer 004", 118, 255, "over"},
        {longName.c_str(), std::numeric_limits<float>::quiet_NaN(), 15, longName.substr(0, 255), 106 + 256, 0,
         "lddg"},
        {"x", 0.999f, 3, "x", 110, 254, "norm"},
        {"y", 1e30f, 42, "y", 110, 255, "norm"},
    };
    for (const Case& c : cases) {
        PntHandle h = addLayer(stack, layer.get());
        PaintCore.SetLayerContainerName(c.name, h);
        PaintCore.SetLayerOpacity(c.opacity, h);
        PaintCore.SetLayerBlend(c.blend, h);
    }
    ASSERT_TRUE(save(dir.path("names.psd"), stack, false));
    lt::PsdDoc d;
    std::string why;
    ASSERT_TRUE(lt::parsePsd(fbtest::readFile(dir.path("names.psd")), &d, &why)) << why;
    ASSERT_EQ(d.layers.size(), std::size(cases));
    for (size_t i = 0; i < d.layers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d.layers[i].name, cases[i].wantName);
        EXPECT_EQ(d.layers[i].nameLength, cases[i].wantName.size());
        EXPECT_EQ(d.layers[i].recordSize, cases[i].recordSize);
        EXPECT_EQ(d.layers[i].recordSize % 2, 0u);
        EXPECT_EQ(d.layers[i].opacity, cases[i].wantOpacity);
        EXPECT_EQ(d.layers[i].blendKey, cases[i].key);
    }
}

TEST(PsdExportLayout, ResolutionFromTheMetadata) {
    fbtest::TempDir dir;
    const int stack = PaintCore.NewLayerStack();
    ym::TempReference<ilSPMemoryImg> layer = solid(1, 1, 0, 0, 0, 0);
    addLayer(stack, layer.get());
    // Unit 2 is per inch, 3 per centimetre: 118.11 x 2.54 = 299.9994, truncated to 299. Unit 1, no
    // metadata, or a zero or NaN in one direction gives 100 for both, so {0, 300} loses its 300.
    // Large values stop at 65535, the most 16 whole bits hold.
    struct Case {
        double x, y;
        uint32_t unit;
        bool given;
        uint32_t wantX, wantY;
    } cases[] = {
        {300.0, 300.0, 2, true, 300, 300},    {118.11, 118.11, 3, true, 299, 299},
        {300.0, 300.0, 1, true, 100, 100},    {0.0, 300.0, 2, true, 100, 100},
        {0.0, 0.0, 2, false, 100, 100},       {72.9, 96.2, 2, true, 72, 96},
        {1e12, 1e300, 2, true, 65535, 65535}, {std::nan(""), 72.0, 2, true, 100, 100},
    };
    for (const Case& c : cases) {
        ymFileMetadata meta;
        meta.setResolution(c.x, c.y, c.unit);
        ASSERT_TRUE(save(dir.path("res.psd"), stack, false, c.given ? &meta : nullptr));
        const std::vector<uint8_t> f = fbtest::readFile(dir.path("res.psd"));
        // Resources start at 30; a length of 4 and a block head of 12 put the horizontal value at
        // 46 and the vertical one at 54.
        EXPECT_EQ(bytes::get_u32be(&f[30 + 4 + 12]), c.wantX << 16) << c.x;
        EXPECT_EQ(bytes::get_u32be(&f[30 + 4 + 20]), c.wantY << 16) << c.y;
    }
}

TEST(PsdExportLayout, OffsetsPlaceAndClipTheLayer) {
    fbtest::TempDir dir;
    const int stack = PaintCore.NewLayerStack();
    ym::TempReference<ilSPMemoryImg> layer = solid(3, 3, 255, 255, 255, 255);
    addLayer(stack, layer.get(), -2, -1);                 // only its top-right 1 x 2 shows
    // 2147483647 + 3 does not fit an int, so the empty overlap with the canvas must not depend on
    // that sum; the next layer tests the other end of the range.
    addLayer(stack, layer.get(), 2147483647, 2147483647); // far away: nothing
    addLayer(stack, layer.get(), -2147483647, 0);
    ASSERT_TRUE(save(dir.path("off.psd"), stack, false, nullptr, 4, 4));
    lt::PsdDoc d;
    std::string why;
    ASSERT_TRUE(lt::parsePsd(fbtest::readFile(dir.path("off.psd")), &d, &why)) << why;
    // Canvas rows from the top: the layer covers bottom-up rows 0 and 1,
    // that is top rows 2 and 3, column 0.
    const std::vector<uint8_t> want = {0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0};
    EXPECT_EQ(d.layers[0].channels[0].plane, want);
    EXPECT_EQ(d.layers[1].channels[0].plane, std::vector<uint8_t>(16, 0));
    EXPECT_EQ(d.layers[2].channels[0].plane, std::vector<uint8_t>(16, 0));
}

// The table is not an exact 255 x c / a: colour equal to alpha gives 254 at alpha 128 and at 1,
// but 255 at 254. Colour above alpha, as 2 at alpha 1, stops at 255. Alpha 0 clears the colour,
// alpha 255 leaves it. The 254 in the byte-for-byte test comes from the same rule.
TEST(PsdExportLayout, UnpremultiplyRounding) {
    struct Case {
        uint8_t in[4];
        uint8_t out[4];
    } cases[] = {
        {{64, 0, 0, 128}, {127, 0, 0, 128}},    {{128, 0, 0, 128}, {254, 0, 0, 128}},
        {{127, 0, 0, 254}, {127, 0, 0, 254}},   {{254, 0, 0, 254}, {255, 0, 0, 254}},
        {{1, 2, 0, 1}, {254, 255, 0, 1}},       {{10, 20, 30, 0}, {0, 0, 0, 0}},
        {{10, 20, 30, 255}, {10, 20, 30, 255}}, {{0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        uint8_t px[4];
        memcpy(px, c.in, 4);
        psdexport::unpremultiply(px, 1);
        EXPECT_EQ(0, memcmp(px, c.out, 4)) << int(c.in[0]) << "/" << int(c.in[3]) << " gave " << int(px[0])
                                           << " " << int(px[1]) << " " << int(px[2]) << " " << int(px[3]);
    }
}

TEST(PsdExportLayout, FailuresAreReportedAndRestoreTheStack) {
    fbtest::TempDir dir;
    const int before = PaintCore.GetCurrentLayerStack();
    const int empty = PaintCore.NewLayerStack();
    EXPECT_FALSE(save(dir.path("empty.psd"), empty, true));
    EXPECT_FALSE(fbtest::fileExists(dir.path("empty.psd")));
    EXPECT_FALSE(save(dir.path("unknown.psd"), 999999, true));

    const int stack = PaintCore.NewLayerStack();
    ym::TempReference<ilSPMemoryImg> layer = solid(2, 2, 1, 1, 1, 255);
    addLayer(stack, layer.get());
    const std::string missing = dir.path("no/such/dir.psd");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(save(missing, stack, true));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error opening PSD filename: " + missing + "\n");
    EXPECT_EQ(PaintCore.GetCurrentLayerStack(), before);

    // A full disk must not answer true.
    if (fbtest::fileExists("/dev/full")) {
        // Writes to this Linux device fail for lack of space. With buffered output the error may
        // surface only at a flush or at closing, so success cannot be settled earlier.
        EXPECT_FALSE(save("/dev/full", stack, true, nullptr, 64, 64));
    }

    // Without the composite's pixels there is no merged image: no document.
    ym::TempReference<ilSPMemoryImg> none(
        new ilSPMemoryImg(ilSize{0, 0, 1, 4}, ilUChar, ilInterleaved, true));
    // Used again below, so its first successful save follows a failed one.
    ymPhotoshopFileExporter exporter;
    EXPECT_FALSE(
        exporter.savePSDImg(*none, ymOS::Filename(dir.path("none.psd").c_str()), stack, nullptr, true));
    EXPECT_FALSE(fbtest::fileExists(dir.path("none.psd")));
    EXPECT_EQ(PaintCore.GetCurrentLayerStack(), before);

    // One exporter serves any number of saves; a copy works alike.
    ym::TempReference<ilSPMemoryImg> comp = solid(2, 2, 9, 9, 9, 255);
    EXPECT_TRUE(exporter.savePSDImg(*comp, ymOS::Filename(dir.path("a.psd").c_str()), stack, nullptr, true));
    ymPhotoshopFileExporter copy(exporter);
    EXPECT_TRUE(copy.savePSDImg(*comp, ymOS::Filename(dir.path("b.psd").c_str()), stack, nullptr, true));
    EXPECT_EQ(fbtest::readFile(dir.path("a.psd")), fbtest::readFile(dir.path("b.psd")));
    EXPECT_EQ(PaintCore.GetCurrentLayerStack(), before);
}

// A save is written beside its name and renamed into place: the document it
// replaces keeps its permissions, a link keeps pointing at it, and nothing
// else is left in the folder.
TEST(PsdExportLayout, ASaveReplacesTheFileItNames) {
    fbtest::TempDir dir;
    const int stack = PaintCore.NewLayerStack();
    ym::TempReference<ilSPMemoryImg> layer = solid(2, 2, 1, 1, 1, 255);
    addLayer(stack, layer.get());
    ASSERT_TRUE(save(dir.path("new.psd"), stack, true));
    const std::vector<uint8_t> document = fbtest::readFile(dir.path("new.psd"));

    const std::string target = dir.path("target.psd"), link = dir.path("link.psd");
    fbtest::writeFile(target, std::string("an older document"));
    // Done after the file exists, so the umask has no part in it. 0640 differs from the 0644 a new
    // file commonly gets, which tells kept permissions from default ones.
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(symlink("target.psd", link.c_str()), 0);
    ASSERT_TRUE(save(link, stack, true));
    struct stat st;
    // lstat describes the link itself; stat below follows it to the document.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(fbtest::readFile(target), document);
    EXPECT_EQ(fbtest::listDirectory(dir.dir()), (std::set<std::string>{"link.psd", "new.psd", "target.psd"}));

    // A folder is no document.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(save(dir.dir(), stack, true));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error opening PSD filename: " + dir.dir() + "\n");
    PaintCore.DeleteLayerStack(stack);
}

} // namespace
