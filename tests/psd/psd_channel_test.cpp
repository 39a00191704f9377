// Decoding layer channels (raw, PackBits, zip, zip with prediction) and
// packing planes into RGBA pixels.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "psd_test_util.h"

using namespace kivo::libPSD;
using namespace psdtest;

namespace {

// A document with one w x h layer whose single channel holds `data` after the
// compression word.
Bytes oneChannelDoc(uint32_t w, uint32_t h, uint16_t compression, const Bytes& data, uint16_t depth = 8) {
    // The rectangle makes the layer w x h, while rawData lets the data bytes through as given.
    // That is how the tests below can plant truncated or corrupt streams that an encoder would not
    // produce.
    DocSpec d;
    d.depth = depth;
    LayerSpec l;
    l.bottom = static_cast<int32_t>(h);
    l.right = static_cast<int32_t>(w);
    l.name = "c";
    ChannelSpec c;
    c.id = 0;
    c.compression = compression;
    c.rawData = true;
    c.data = data;
    l.channels.push_back(c);
    d.layers.push_back(l);
    return buildDocument(d);
}

// Holds copies of the outcome, because the document and its temporary directory are both gone once
// decode() returns.
struct Decoded {
    bool ok;
    uint32_t error;
    std::string text;
    Bytes plane;
};

Decoded decode(const Bytes& doc, size_t samples, size_t bytesPerSample = 1) {
    // Declared before the document handle, so it is destroyed after it: the document is released
    // while its directory still exists.
    fbtest::TempDir dir;
    DocPtr f = openBytes(dir, doc);
    // Damage inside a channel must not stop the document from opening; it is reported when the
    // channel is decoded. The check is an EXPECT because a fatal ASSERT cannot be used in a
    // function that returns a value.
    EXPECT_EQ(f->error, 0u) << PSDFile::getErrorText(f.get());
    Decoded r;
    // Prefilled with 0xAA so that a byte the decoder leaves unwritten can be told from a decoded
    // one or a zero.
    r.plane.assign(samples * bytesPerSample, 0xAA);
    // The last argument counts samples, not bytes: a 16-bit row of 3 passes 3 with a 6-byte
    // buffer.
    r.ok = PSDFile::readLayerChannel(f.get(), 0, 0, r.plane.data(), samples);
    r.error = f->error;
    r.text = PSDFile::getErrorText(f.get());
    return r;
}

TEST(PsdChannel, DecodesEachCompression) {
    struct Case {
        const char* what;
        uint32_t w, h;
        uint16_t compression;
        // PackBits data starts with one big-endian 2-byte count per row. A header n up to 127
        // copies n + 1 bytes, one above 128 repeats the next byte 257 - n times (0xFE gives 3),
        // and 0x80 does nothing. In the three-row case the counts are 2, 0 and 6: 0xFF, 1 fills
        // the first row, and the four-byte literal in the last count fills the second and third,
        // so the rows decode as one stream.
        Bytes data;
        // Prediction adds each stored byte to the sample on its left, modulo 256, and starts
        // afresh on each row. 200, 100, 1 gives 200, 300 - 256 = 44, 45; the next row starts at 7,
        // not 45 + 7, and its 255 takes 7 to 6.
        Bytes plane;
    } cases[] = {
        {"raw 3x2 of length 8", 3, 2, 0, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {"PackBits literal", 3, 1, 1, {0, 4, 0x02, 7, 8, 9}, {7, 8, 9}},
        {"PackBits repeat", 3, 1, 1, {0, 2, 0xFE, 5}, {5, 5, 5}},
        {"PackBits no-op counts one byte", 3, 1, 1, {0, 3, 0x80, 0xFE, 5}, {5, 5, 5}},
        {"PackBits rows, one of count 0",
         2,
         3,
         1,
         {0, 2, 0, 0, 0, 6, 0xFF, 1, 0x80, 0x03, 2, 3, 4, 5},
         {1, 1, 2, 3, 4, 5}},
        {"zip", 4, 2, 2, zlibCompress({1, 2, 3, 4, 5, 6, 7, 8}), {1, 2, 3, 4, 5, 6, 7, 8}},
        {"zip with prediction: 10, 1, 1, 255", 4, 1, 3, zlibCompress({10, 1, 1, 255}), {10, 11, 12, 11}},
        {"zip with prediction, rows apart",
         3,
         2,
         3,
         zlibCompress({200, 100, 1, 7, 0, 255}),
         {200, 44, 45, 7, 7, 6}},
    };
    for (const Case& c : cases) {
        Decoded r = decode(oneChannelDoc(c.w, c.h, c.compression, c.data), static_cast<size_t>(c.w) * c.h);
        EXPECT_TRUE(r.ok) << c.what << ": " << r.text;
        EXPECT_EQ(r.error, 0u) << c.what;
        EXPECT_EQ(r.plane, c.plane) << c.what;
    }
}

// Data that does not decode to the whole plane is a failure with its code;
// the plane never keeps what the caller's memory held before.
TEST(PsdChannel, DamagedChannelDataFails) {
    struct Case {
        const char* what;
        uint32_t w, h;
        uint16_t compression;
        // Each stream breaks one bound. Four rows need 8 bytes of counts where 3 exist; a count of
        // 9 has 3 bytes behind it; literal header 0x03 needs 4 bytes, but its row's count of 3
        // leaves only 2, even though more data follows; 0x81 asks for 128 copies in a plane of 2.
        // In the corrupt zip, 0x78 0x9C is a valid zlib header and the 0xFF after it names a
        // reserved block type.
        Bytes data;
        uint32_t error;
        // Part of the message that must appear, so an entry may stop before details it does not
        // fix, such as the expected size.
        const char* text;
    } cases[] = {
        {"raw shorter than the plane",
         3,
         2,
         0,
         {1, 2, 3},
         PSD_ERROR_BAD_CHANNEL_DATA,
         "raw data shorter than its plane"},
        {"PackBits table past the data",
         2,
         4,
         1,
         {0, 2, 0},
         PSD_ERROR_BAD_CHANNEL_DATA,
         "PackBits data does not decode"},
        {"PackBits count past the data", 2, 1, 1, {0, 9, 0x01, 1, 2}, PSD_ERROR_BAD_CHANNEL_DATA, "PackBits"},
        {"PackBits literal past its row",
         4,
         1,
         1,
         {0, 3, 0x03, 1, 2, 3, 4},
         PSD_ERROR_BAD_CHANNEL_DATA,
         "PackBits"},
        {"PackBits repeat without its byte", 4, 1, 1, {0, 1, 0xFD}, PSD_ERROR_BAD_CHANNEL_DATA, "PackBits"},
        {"PackBits ends early", 4, 2, 1, {0, 2, 0xFD, 1, 0, 0}, PSD_ERROR_BAD_CHANNEL_DATA, "PackBits"},
        {"PackBits rows overrun the plane", 2, 1, 1, {0, 2, 0x81, 9}, PSD_ERROR_BAD_CHANNEL_DATA, "PackBits"},
        {"zip too short", 4, 4, 2, zlibCompress({1, 2, 3}), PSD_ERROR_BAD_CHANNEL_DATA,
         "zip data ends early (decoded=3, expected=16)"},
        {"zip corrupt",
         4,
         1,
         2,
         {0x78, 0x9C, 0xFF, 0xFF, 0xFF},
         PSD_ERROR_BAD_CHANNEL_DATA,
         "zip data is corrupt"},
        {"zip cut after one byte",
         4,
         1,
         3,
         {0x78},
         PSD_ERROR_BAD_CHANNEL_DATA,
         "zip data ends early (decoded=0"},
        {"unknown compression",
         2,
         2,
         4,
         {1, 2, 3, 4},
         PSD_ERROR_UNKNOWN_COMPRESSION,
         "layer 0 channel 0: unknown compression 4"},
    };
    for (const Case& c : cases) {
        Decoded r = decode(oneChannelDoc(c.w, c.h, c.compression, c.data), static_cast<size_t>(c.w) * c.h);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.error, c.error) << c.what << ": " << r.text;
        EXPECT_NE(r.text.find(c.text), std::string::npos) << c.what << ": " << r.text;
        // None of the inputs contains 0xAA, so finding it in the plane means that decode()'s
        // prefill was left in place.
        for (uint8_t v : r.plane)
            EXPECT_NE(v, 0xAA) << c.what << ": old memory shows through";
    }
}

TEST(PsdChannel, LengthBelowTheCompressionWord) {
    // An empty layer may carry a channel of length 0; decoding it is a
    // failure, not a wrapped length.
    DocSpec d;
    LayerSpec l;
    ChannelSpec c;
    c.rawData = true;
    // The stored length counts the compression word as well, so the data size is length - 2. With
    // an unsigned 0 that subtraction would wrap to about 4 billion.
    c.length = 0;
    l.channels.push_back(c);
    l.name = "empty";
    d.layers.push_back(l);
    d.layers.push_back(LayerSpec());
    Bytes doc = buildDocument(d);
    fbtest::TempDir dir;
    DocPtr f = openBytes(dir, doc);
    ASSERT_EQ(f->error, 0u) << PSDFile::getErrorText(f.get());
    uint8_t one = 0xAA;
    EXPECT_FALSE(PSDFile::readLayerChannel(f.get(), 0, 0, &one, 1));
    EXPECT_EQ(f->error, PSD_ERROR_BAD_CHANNEL_DATA);
    EXPECT_NE(
        std::string(PSDFile::getErrorText(f.get())).find("below its 2-byte compression word (length=0)"),
        std::string::npos);
    // The destination is cleared even though the failure comes before any data is decoded.
    EXPECT_EQ(one, 0);
}

// Asking for a layer or channel that is not there is the caller's mistake, not damage in the
// document. The call returns false and zeroes the plane but records no error, so callers must test
// the return value rather than the error field.
TEST(PsdChannel, IndexOutOfRangeLeavesTheErrorAlone) {
    fbtest::TempDir dir;
    DocPtr f = openBytes(dir, oneChannelDoc(2, 2, 0, {1, 2, 3, 4}));
    Bytes plane(4, 0xAA);
    EXPECT_FALSE(PSDFile::readLayerChannel(f.get(), 1, 0, plane.data(), 4));
    EXPECT_EQ(plane, Bytes(4, 0));
    plane.assign(4, 0xAA);
    EXPECT_FALSE(PSDFile::readLayerChannel(f.get(), 0, 1, plane.data(), 4));
    EXPECT_EQ(plane, Bytes(4, 0));
    // Room for zero samples also counts as a failed call, again without an error code.
    EXPECT_FALSE(PSDFile::readLayerChannel(f.get(), 0, 0, plane.data(), 0));
    EXPECT_EQ(f->error, 0u);
    // Calls come in any order, any number of times.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(PSDFile::readLayerChannel(f.get(), 0, 0, plane.data(), 4));
        EXPECT_EQ(plane, (Bytes{1, 2, 3, 4}));
    }
}

// One 1 x 1 layer of 65535 channels (590 KB), each channel decoded in turn:
// each lookup added up the lengths of all the channels before it, 2^31
// additions in all (1 s to 1.6 s). Each channel's start is now kept.
TEST(PsdChannel, ManyChannelsAreFoundEachAtOnce) {
    DocSpec d;
    d.width = d.height = 1;
    LayerSpec l;
    l.bottom = l.right = 1;
    // The largest channel count that a layer record's 16-bit field can hold.
    const uint32_t count = 65535;
    for (uint32_t i = 0; i < count; ++i) {
        ChannelSpec c;
        // Ids run -1, 0, 1, 2 and then stay at 3, so nearly all channels share an id and only the
        // index tells them apart.
        c.id = static_cast<int16_t>(i < 4 ? static_cast<int>(i) - 1 : 3);
        // Each sample is the low byte of its index, so neighbouring channels differ and a start
        // that is off by one channel gives a wrong value.
        c.plane = {static_cast<uint8_t>(i)};
        l.channels.push_back(c);
    }
    d.layers.push_back(l);
    fbtest::TempDir dir;
    const std::string path = dir.path("channels.psd");
    // The document is built and written before the limited run, which then has only the opening
    // and the decoding to do.
    fbtest::writeFile(path, buildDocument(d));
    const fbtest::ChildRun run = fbtest::runUnderCeiling(
        512 * fbtest::kMiB,
        [&](std::string*) -> long {
            DocPtr f = openPath(path);
            long right = 0;
            // Four times over, so that the search, 1 s each time, passes the
            // ceiling clearly.
            for (int pass = 0; pass < 4; ++pass)
                for (uint32_t c = 0; c < count; ++c) {
                    uint8_t sample = 0xAA;
                    // Adds 1 only if the call succeeds and the sample is right. Both are needed:
                    // for indexes such as 170 the expected sample equals the 0xAA prefill, and
                    // only the return value shows a failure.
                    right += PSDFile::readLayerChannel(f.get(), 0, c, &sample, 1) &&
                             sample == static_cast<uint8_t>(c);
                }
            return right;
        },
        2);
    // Must come first, since the answer means something only if the run finished.
    ASSERT_TRUE(run.finished) << "the decoding crashed, hung or passed the processor-time ceiling";
    EXPECT_EQ(run.answer, 4 * static_cast<long>(count)) << "every channel decodes to its own sample";
}

// A caller's plane smaller than the layer gets the start of the plane and
// nothing past its end; a larger one gets zeros after the plane.
TEST(PsdChannel, BoundedByTheCallersPlane) {
    const uint32_t w = 9, h = 7;
    const Bytes plane = patternPlane(w, h, 5);
    for (uint16_t compression = 0; compression < 4; ++compression) {
        const Bytes doc = oneChannelDoc(w, h, compression, encodePlane(compression, plane, w, h));
        // The plane has 9 * 7 = 63 samples. The sizes are a single sample, one sample into the
        // second row, one short of the plane, the exact fit, and 17 samples beyond it.
        for (size_t samples : {size_t{1}, size_t{10}, size_t{62}, size_t{63}, size_t{80}}) {
            fbtest::TempDir dir;
            DocPtr f = openBytes(dir, doc);
            std::vector<uint8_t> dst(samples);
            // A destination smaller than the plane is still a success, unlike stored data that is
            // too short.
            EXPECT_TRUE(PSDFile::readLayerChannel(f.get(), 0, 0, dst.data(), samples))
                << "compression " << compression << " samples " << samples << ": "
                << PSDFile::getErrorText(f.get());
            for (size_t i = 0; i < samples; ++i)
                EXPECT_EQ(dst[i], i < plane.size() ? plane[i] : 0)
                    << "compression " << compression << " at " << i;
        }
    }
}

TEST(PsdChannel, SixteenBitZipGivesHostOrder) {
    // Big-endian as in the file. The same six bytes are read first as samples and then as
    // differences.
    const Bytes stored = {0x12, 0x34, 0x00, 0x01, 0xFF, 0xFF};
    Decoded zip = decode(oneChannelDoc(3, 1, 2, zlibCompress(stored), 16), 3, 2);
    ASSERT_TRUE(zip.ok) << zip.text;
    uint16_t v[3];
    // Copied out because the plane is a byte buffer, which must not be read through a uint16_t
    // pointer.
    memcpy(v, zip.plane.data(), 6);
    EXPECT_EQ(v[0], 0x1234);
    EXPECT_EQ(v[1], 0x0001);
    EXPECT_EQ(v[2], 0xFFFF);
    // Differences 0x1234, 1, 0xFFFF: 0x1234, 0x1235, 0x1234.
    Decoded predicted = decode(oneChannelDoc(3, 1, 3, zlibCompress(stored), 16), 3, 2);
    ASSERT_TRUE(predicted.ok) << predicted.text;
    memcpy(v, predicted.plane.data(), 6);
    EXPECT_EQ(v[0], 0x1234);
    EXPECT_EQ(v[1], 0x1235);
    // The sum runs on whole 16-bit samples: 0x1235 + 0xFFFF wraps to 0x1234. Adding high and low
    // bytes separately would lose the carry and give 0x1134.
    EXPECT_EQ(v[2], 0x1234);
}

TEST(PsdChannel, InflateOnItsOwn) {
    const Bytes z = zlibCompress({1, 2, 3});
    uint8_t out[6];
    memset(out, 0xAA, sizeof out);
    // The null document means there is nowhere to record an error, so the return value alone
    // reports it. Three bytes decode where six are wanted: the call fails, yet it keeps those
    // three and zeroes the rest.
    EXPECT_FALSE(inflateChannel(nullptr, z.data(), static_cast<uint32_t>(z.size()), out, 6, false));
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{1, 2, 3, 0, 0, 0}));
    EXPECT_TRUE(inflateChannel(nullptr, z.data(), static_cast<uint32_t>(z.size()), out, 3, false));
    EXPECT_TRUE(
        inflatePredictedChannel(nullptr, z.data(), static_cast<uint32_t>(z.size()), out, 3, 3, 1, false));
    // Running sums of the stored bytes: 1, 1 + 2 = 3, 3 + 3 = 6.
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{1, 3, 6}));
}

// Reads byte c of pixel i in memory order, red, green, blue, alpha, so the checks do not depend on
// the host's byte order.
uint8_t px(const uint32_t* out, int i, int c) {
    return reinterpret_cast<const uint8_t*>(out + i)[c];
}

TEST(PsdChannel, ComposeRGBA8) {
    const uint8_t r[] = {255, 255, 200, 100, 1, 0};
    const uint8_t g[] = {10, 20, 30, 40, 50, 60};
    const uint8_t b[] = {0, 1, 2, 3, 4, 5};
    const uint8_t a[] = {255, 128, 200, 255, 0, 7};
    uint32_t out[6];

    composeRGBA8(6, r, g, b, nullptr, out, true); // no alpha: opaque, premultiply ignored
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(px(out, i, 0), r[i]);
        EXPECT_EQ(px(out, i, 1), g[i]);
        EXPECT_EQ(px(out, i, 2), b[i]);
        EXPECT_EQ(px(out, i, 3), 255);
    }
    composeRGBA8(6, r, g, b, a, out, false);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(px(out, i, 3), a[i]);
    EXPECT_EQ(px(out, 2, 0), 200);

    composeRGBA8(6, r, g, b, a, out, true);
    EXPECT_EQ(px(out, 0, 0), 255); // 255 with alpha 255 stays 255
    EXPECT_EQ(px(out, 1, 0), 127); // 255 with alpha 128
    EXPECT_EQ(px(out, 2, 0), 157); // 200 with alpha 200
    EXPECT_EQ(px(out, 3, 0), 100); // opaque pixels keep their colour exactly
    EXPECT_EQ(px(out, 3, 1), 40);
    EXPECT_EQ(px(out, 3, 2), 3);
    EXPECT_EQ(px(out, 4, 0), 0);
    EXPECT_EQ(px(out, 1, 3), 128);
    // Covers all 256 values because a shortcut such as c * 255 >> 8 would darken opaque pixels,
    // turning 255 into 254.
    for (uint32_t c = 0; c < 256; ++c) {
        const uint8_t cc = static_cast<uint8_t>(c), full = 255;
        composeRGBA8(1, &cc, &cc, &cc, &full, out, true);
        EXPECT_EQ(px(out, 0, 0), c);
    }

    memset(out, 0xAA, sizeof out);
    composeRGBA8(6, r, nullptr, b, a, out, true); // a missing colour plane: nothing written
    composeRGBA8(6, nullptr, nullptr, nullptr, nullptr, out, false);
    composeRGBA8(0, r, g, b, a, out, true);
    // The count is signed; a negative one must do nothing rather than turn into a huge unsigned
    // length.
    composeRGBA8(-3, r, g, b, a, out, true);
    // The buffer is not refilled between the four calls, so this one check covers them all.
    for (uint32_t v : out)
        EXPECT_EQ(v, 0xAAAAAAAAu);
}

TEST(PsdChannel, ComposeRGBA16to8) {
    const uint16_t r[] = {0xFFFF, 0x1234, 0xFFFF};
    const uint16_t g[] = {0x8000, 0x00FF, 0x0100};
    const uint16_t b[] = {0x0000, 0xABCD, 0x7F00};
    const uint16_t a[] = {0x8000, 0x4000, 0xFFFF};
    uint32_t out[3];
    composeRGBA16to8(3, r, g, b, a, out, true);
    EXPECT_EQ(px(out, 0, 0), 0x7F);
    EXPECT_EQ(px(out, 0, 3), 0x80);
    EXPECT_EQ(px(out, 2, 0), 0xFF); // opaque keeps the high byte
    EXPECT_EQ(px(out, 2, 1), 0x01);
    EXPECT_EQ(px(out, 2, 2), 0x7F);
    composeRGBA16to8(3, r, g, b, a, out, false);
    EXPECT_EQ(px(out, 1, 0), 0x12);
    EXPECT_EQ(px(out, 1, 2), 0xAB);
    EXPECT_EQ(px(out, 1, 3), 0x40);
    composeRGBA16to8(3, r, g, b, nullptr, out, true);
    // 0x00FF becomes 0x00: the low byte is dropped, not rounded up.
    EXPECT_EQ(px(out, 1, 1), 0x00);
    EXPECT_EQ(px(out, 1, 3), 0xFF);
}

TEST(PsdChannel, ByteSwaps) {
    EXPECT_EQ(swapBytes16(0x1234), 0x3412);
    EXPECT_EQ(swapBytes32(0x12345678u), 0x78563412u);
    uint8_t d[] = {1, 2, 3, 4, 5};
    // The length is in bytes. Five bytes make two swapped pairs, and the odd last byte stays where
    // it is.
    swapWords16(d, 5);
    EXPECT_EQ(Bytes(d, d + 5), (Bytes{2, 1, 4, 3, 5}));
}

} // namespace
