// Small files whose reading once took seconds: work that grew with the
// square of the file, or with nothing the file holds. Each is read in a
// child process under a processor-time ceiling far above what the bounded
// reading takes, and the reader's own count of its work (the scan at which
// it stopped) is checked where it reports one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <string>
#include <vector>

#include "decode_checks.h"
#include "fb.h"
#include "giftga_bytes.h"
#include "libfb/fmt_jpeg.h"
#include "child_process.h"
#include "test_support.h"

namespace {

// Processor seconds a reading may take; the bounded ones take a small
// fraction of this, the unbounded ones took several times as much.
constexpr unsigned kCpuCeiling = 2;
constexpr size_t kCeiling = 512 * fbtest::kMiB;

// Opens for a frame and reads it: the pixels read, or 0.
long readFrame(const std::string& path, std::string* text) {
    FBerror("");
    FB* fb = FBopen(path.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 0.0f);
    long answer = 0;
    if (fb) {
        std::vector<uint8_t> frame(4 * static_cast<size_t>(fb->width) * static_cast<size_t>(fb->height));
        answer = FBread(fb, frame.data());
        FBclose(fb);
    }
    *text = FBgetError();
    return answer;
}

fbtest::ChildRun readUnderCeiling(const std::string& path) {
    codectest::StderrCapture quiet; // libjpeg's warnings on the repeated scans
    return fbtest::runUnderCeiling(
        kCeiling, [&](std::string* text) { return readFrame(path, text); }, kCpuCeiling);
}

// ---- JPEG scans ---------------------------------------------------------------

// The segments of a JPEG file: each marker with its length-prefixed data and,
// for a scan, the entropy-coded data after it.
std::vector<std::vector<uint8_t>> jpegSegments(const std::vector<uint8_t>& d) {
    std::vector<std::vector<uint8_t>> out;
    size_t i = 2;
    while (i + 4 <= d.size() && d[i] == 0xFF && d[i + 1] != 0xD9) {
        size_t end = i + 2 + (d[i + 2] << 8 | d[i + 3]);
        if (d[i + 1] == 0xDA)
            while (end + 1 < d.size() && !(d[end] == 0xFF && d[end + 1] != 0 && (d[end + 1] & 0xF8) != 0xD0))
                ++end;
        out.emplace_back(d.begin() + static_cast<long>(i), d.begin() + static_cast<long>(end));
        i = end;
    }
    return out;
}

// A progressive grey JPEG of `side` x `side` flat pixels with `scans` scans:
// the first DC scan, then the first AC scan (with the Huffman table before
// it) over and over. Each AC scan covers every block with a few bytes of
// end-of-block runs.
std::vector<uint8_t> jpegWithScans(unsigned side, int scans) {
    const std::vector<uint8_t> file = codectest::jpegMadeInMemory(
        side, 1,
        [](jpeg_compress_struct& c) {
            jpeg_simple_progression(&c);
            c.optimize_coding = TRUE;
        },
        [](unsigned, std::vector<uint8_t>& row) { row.assign(row.size(), 128); });

    const std::vector<std::vector<uint8_t>> segments = jpegSegments(file);
    std::vector<uint8_t> d = {0xFF, 0xD8};
    size_t s = 0;
    auto append = [&d](const std::vector<uint8_t>& segment) {
        d.insert(d.end(), segment.begin(), segment.end());
    };
    while (s < segments.size() && segments[s][1] != 0xDA)
        append(segments[s++]);
    if (s < segments.size()) append(segments[s++]); // the DC scan
    std::vector<uint8_t> acScan;
    while (s < segments.size() && segments[s][1] != 0xDA)
        acScan.insert(acScan.end(), segments[s].begin(), segments[s].end()), ++s;
    if (s < segments.size()) acScan.insert(acScan.end(), segments[s].begin(), segments[s].end());
    EXPECT_FALSE(acScan.empty());
    for (int i = 1; i < scans; ++i)
        append(acScan);
    d.insert(d.end(), {0xFF, 0xD9});
    return d;
}

TEST(TimeBomb, JpegScansStopAtTheLimit) {
    // The limit counts every scan, the first DC scan too: a file of as many
    // scans as the limit reads, one more is refused at that scan, before any
    // of its rows is decoded.
    fbtest::TempDir tmp;
    const std::string path = tmp.path("scans.jpg");
    const struct {
        int scans;
        long answer;
        const char* message;
    } cases[] = {
        {10, 64 * 64, ""},
        {FB_JPEG_MOST_SCANS, 64 * 64, ""},
        {FB_JPEG_MOST_SCANS + 1, 0, "has too many scans (scans=101, limit=100)."},
        {3 * FB_JPEG_MOST_SCANS, 0, "has too many scans (scans=101, limit=100)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scans);
        fbtest::writeFile(path, jpegWithScans(64, c.scans));
        const fbtest::ChildRun run = readUnderCeiling(path);
        ASSERT_TRUE(run.finished) << "the reading crashed, hung or passed the processor-time ceiling";
        EXPECT_EQ(run.answer, c.answer) << run.text;
        if (*c.message)
            EXPECT_NE(run.text.find(c.message), std::string::npos) << run.text;
        else
            EXPECT_EQ(run.text, "");
    }
}

TEST(TimeBomb, JpegOfManyScansOverManyBlocks) {
    // 88 KB: a 2048 x 2048 grey picture (65536 blocks) with 5000 scans, each
    // a few bytes of end-of-block runs over every block. libjpeg visited every
    // block in every scan: 2.5 s (a 328 KB file of 20000 scans, 11.8 s). Now
    // it stops at scan 101: 0.06 s.
    const std::string path = std::string(FB_FUZZ_CORPUS_DIR) + "/jpeg/bomb_many_scans.jpg";
    ASSERT_LT(fbtest::readFile(path).size(), 100000u);
    const fbtest::ChildRun run = readUnderCeiling(path);
    ASSERT_TRUE(run.finished) << "the reading crashed, hung or passed the processor-time ceiling";
    EXPECT_EQ(run.answer, 0);
    EXPECT_NE(run.text.find("has too many scans (scans=101, limit=100)."), std::string::npos) << run.text;
}

// ---- GIF blocks before the image -------------------------------------------------

TEST(TimeBomb, GifBlocksBeforeTheImageAreReadBuffered) {
    // The open read the blocks before the image a byte a read: 4 MB of zero
    // bytes, or of one-byte comment sub-blocks, took 4.2 s and 3.4 s; now
    // 4 ms.
    fbtest::TempDir tmp;
    const std::string path = tmp.path("blocks.gif");
    giftga::Bytes comment = {0x21, 0xFE};
    for (int i = 0; i < 2000000; ++i)
        comment.insert(comment.end(), {1, 'A'});
    comment.push_back(0);
    giftga::Bytes zeros(4000000, 0);
    for (const giftga::Bytes* before : {&zeros, &comment}) {
        giftga::Gif gif;
        gif.beforeImage = *before;
        gif.pixels({1, 2, 3, 0});
        fbtest::writeFile(path, gif.bytes());
        const fbtest::ChildRun run = readUnderCeiling(path);
        ASSERT_TRUE(run.finished) << "the reading crashed, hung or passed the processor-time ceiling";
        EXPECT_EQ(run.answer, 4) << run.text;
    }
}

} // namespace
