// The PSD library's writer byte for byte as it stands: each document below is
// written through the calls its users make and compared with a digest taken
// from the writer when this test was written, so that a change to how the
// writer is built must leave every byte as it is. The documents cover 3 and
// 4 channels, raw and PackBits layers, offsets before and past the canvas,
// odd sizes, an empty layer, padded and long names, the three merged image
// forms and rows too long for a PackBits count.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "psd_test_util.h"
#include "psd_write_doc.h"

using namespace psdtest;

namespace {

WDoc namesAndResources() {
    WDoc d;
    d.width = 5, d.height = 3;
    d.ppi = 72.5f;
    d.resolutionUnit = 2;
    d.layerState = false;
    d.layers = {patternLayer(0, 0, 3, 5, std::string(300, 'n'), 4, 1), patternLayer(1, 1, 2, 2, "abc", 3, 0),
                patternLayer(0, 0, 1, 1, "abcd", 4, 1)};
    d.mergedCompression = 0;
    d.merged = patternPlane(5, 9, 5);
    return d;
}

TEST(PsdWriteDigest, FilesMatchTheirDigests) {
    const struct {
        const char* what;
        WDoc doc;
        size_t size;
        uint64_t digest;
    } cases[] = {
        {"layers, merged raw", layeredWDoc(0), 6097, 0x17ae71bf6e34f67full},
        {"layers, merged PackBits", layeredWDoc(1), 6046, 0x1feb0cf6b11e98d8ull},
        {"layers, merged zip asked for", layeredWDoc(3), 6046, 0x1feb0cf6b11e98d8ull},
        {"rows PackBits cannot count", wideRowsWDoc(), 420294, 0x12c7ca9dc231e8c5ull},
        {"names and resources", namesAndResources(), 704, 0xd47225cd5245471eull},
        {"no layers", WDoc(), 128, 0x72abbf46e5fcfd28ull},
    };
    fbtest::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.path("doc.psd");
        const WriteResult r = writeDocument(path, c.doc);
        ASSERT_TRUE(r.ok()) << r.failedStep << ": " << r.text;
        const Bytes f = fbtest::readFile(path);
        EXPECT_EQ(f.size(), c.size);
        EXPECT_EQ(fbtest::fnv1a(f), c.digest)
            << "size " << f.size() << ", digest 0x" << std::hex << fbtest::fnv1a(f);
    }
}

} // namespace
