// The SGI driver: frames and rows of every kind of SGI file, against the
// files netpbm and ImageMagick write and read; the run-length writer with its
// row tables refreshed on disk; colormap images; pipes, descriptors and
// crafted files.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "damage_sweep.h"
#include "fb.h"
#include "sgi_image.h"
#include "sgi_test_files.h"
#include "test_support.h"

namespace {

using fbtest::Picture;

// Runs the SGI driver through the public FB calls and holds its output against three kinds of
// reference: other programs, the SGI library's own row reader, and pixel values worked out by
// hand. The tool-based tests turn a file into a Picture with sgitopnm or ImageMagick and compare
// it with the frame the driver reads; the others write a file from a spec, often damaging chosen
// bytes, and look at what the open and the row reads answer. Rows are counted from the bottom, so
// a handle starts at row height - 1 and ends at -1. Tests of a failing call clear or check the
// shared error text, which outlives the call that set it.
std::string toolCommand(const std::string& program, const std::string& args) {
    return fbtest::shq(program) + " " + args;
}

// Runs a tool that writes a PNM file and reads the result.
Picture toolPicture(const std::string& command, const std::string& out) {
    // Failures are recorded with EXPECT because gtest's ASSERT macros can only be used in
    // functions returning void. After a failed command the picture is still returned, so the
    // caller's comparison may fail as well.
    Picture p;
    // The command already sends its standard output to a file, so the appended redirection only
    // silences the tool's messages.
    EXPECT_EQ(fbtest::run(command + " 2>/dev/null"), 0) << command;
    EXPECT_TRUE(fbtest::readPNM(out, &p)) << command;
    return p;
}

// What sgitopnm makes of an SGI file, with the alpha channel of a 4-channel
// file appended as a fourth channel.
Picture sgitopnmPicture(const fbtest::TempDir& tmp, const std::string& sgi, int zsize) {
    const std::string colour = tmp.path("ref.pnm");
    Picture p = toolPicture(toolCommand("sgitopnm", fbtest::shq(sgi) + " > " + fbtest::shq(colour)), colour);
    // With fewer than four channels the first run of the tool is already the whole reference.
    if (zsize < 4) return p;
    const std::string alphaFile = tmp.path("alpha.pgm");
    // Channel 3 comes out as a grey picture with one sample per pixel, which is why it is indexed
    // by i below while the colour picture is indexed by 3 * i + c.
    const Picture alpha = toolPicture(
        toolCommand("sgitopnm", "-channel=3 " + fbtest::shq(sgi) + " > " + fbtest::shq(alphaFile)),
        alphaFile);
    Picture rgba = p;
    rgba.channels = 4;
    // The copy keeps size and maxval from the colour picture; its three-channel samples have to
    // go, or the interleaved ones would be appended behind them.
    rgba.samples.clear();
    for (size_t i = 0; i < static_cast<size_t>(p.width) * p.height; ++i) {
        for (int c = 0; c < 3; ++c)
            rgba.samples.push_back(p.samples[3 * i + c]);
        rgba.samples.push_back(alpha.samples[i]);
    }
    return rgba;
}

// Our frame, as the picture the file holds: grey files keep their value in
// A, colour files R, G, B (and A), 16-bit samples their high byte.
void expectFrameMatches(const std::vector<uint8_t>& frame, int width, int height, const Picture& ref,
                        const std::string& what) {
    ASSERT_EQ(width, ref.width) << what;
    ASSERT_EQ(height, ref.height) << what;
    // The frame has 8 bits per channel, so a 16-bit reference is cut to its high byte: 0x1234 is
    // compared as 0x12. The low byte is dropped, not rounded.
    const int shift = ref.maxval > 255 ? 8 : 0;
    // The frame is taken apart with the reference's channel count, so a grey file is compared
    // through byte A and a four-channel file has its alpha compared here too.
    const Picture ours = fbtest::pictureFromFrame(frame, width, height, ref.channels);
    for (size_t i = 0; i < ours.samples.size(); ++i)
        ASSERT_EQ(ours.samples[i], ref.samples[i] >> shift) << what << " sample " << i;
    // Only a three-channel file needs the separate alpha check: its reference has no alpha
    // samples, and the reader has to supply 255 itself.
    if (ref.channels != 3) return;
    for (size_t i = 0; i < frame.size(); i += 4)
        ASSERT_EQ(frame[i + 3], 255) << what << ": alpha";
}

std::vector<uint8_t> readFrame(const std::string& path, int* width, int* height, int* channels) {
    std::vector<uint8_t> frame;
    // A failed read is recorded but does not stop the test; the frame is returned as it is and the
    // size outputs keep what the callee left in them.
    EXPECT_TRUE(fbtest::readWholeFrame(path, &frame, width, height, channels));
    return frame;
}

// Reads every file a tool wrote, and its byte-swapped twin, and requires the
// pixels sgitopnm gives.
void checkToolFile(const fbtest::TempDir& tmp, const std::string& sgi, int zsize, const std::string& what) {
    const Picture ref = sgitopnmPicture(tmp, sgi, zsize);
    int w = 0, h = 0, c = 0;
    std::vector<uint8_t> frame = readFrame(sgi, &w, &h, &c);
    EXPECT_EQ(c, zsize) << what;
    expectFrameMatches(frame, w, h, ref, what);

    const std::string swapped = tmp.path("swapped.sgi");
    fbtest::writeFile(swapped, fbtest::byteSwappedSgi(fbtest::readFile(sgi)));
    // The SGI magic number is 0x01DA, stored big-endian, so a file starts with 0x01. Finding 0xDA
    // first proves that the twin really is in the other byte order; otherwise the comparison below
    // would read the same layout twice.
    ASSERT_EQ(fbtest::readFile(swapped)[0], 0xDA);
    std::vector<uint8_t> again = readFrame(swapped, &w, &h, &c);
    // The byte-swapped file needs no reference of its own, since the first frame has already been
    // matched against sgitopnm.
    EXPECT_EQ(again, frame) << what << " byte-swapped";
}

TEST(SgiDriver, ReadsNetpbmFilesAsSgitopnmDoes) {
    FB_REQUIRE_TOOL("pnmtosgi");
    FB_REQUIRE_TOOL("sgitopnm");
    fbtest::TempDir tmp;
    struct Case {
        int channels, maxval;
        const char* option;
    };
    // Each sample depth is paired with both storage kinds, for grey and for colour, giving eight
    // files.
    const Case cases[] = {
        {3, 255, "-rle"},   {3, 255, "-verbatim"},   {1, 255, "-rle"},   {1, 255, "-verbatim"},
        {1, 65535, "-rle"}, {1, 65535, "-verbatim"}, {3, 65535, "-rle"}, {3, 65535, "-verbatim"},
    };
    for (const Case& k : cases) {
        const std::string what =
            std::to_string(k.channels) + " channels, maxval " + std::to_string(k.maxval) + " " + k.option;
        const std::string in = tmp.path("in.pnm"), sgi = tmp.path("netpbm.sgi");
        fbtest::writePNM(in, fbtest::gradientPicture(203, 37, k.channels, k.maxval, 11));
        ASSERT_EQ(fbtest::run(toolCommand("pnmtosgi", std::string(k.option) + " " + fbtest::shq(in) + " > " +
                                                          fbtest::shq(sgi) + " 2>/dev/null")),
                  0);
        const std::vector<uint8_t> file = fbtest::readFile(sgi);
        // Header byte 3 is the number of bytes per sample. Checking it first makes sure the tool
        // wrote a 16-bit file for maxval 65535, so that the case tests what its name says.
        ASSERT_EQ(file[3], k.maxval > 255 ? 2 : 1) << what;
        checkToolFile(tmp, sgi, k.channels, what);
        if (k.maxval > 255) {
            // The frame helper returns pixels and sizes but no handle, so the file is opened once
            // more to ask for its depth. It reports the 16 bits of the file although the frame
            // carries 8.
            FB* fb = FBopen(sgi.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0, 0, 0);
            ASSERT_NE(fb, nullptr);
            EXPECT_EQ(FBget_BitsPerChannel(fb), 16);
            FBclose(fb);
        }
    }
}

TEST(SgiDriver, ReadsImageMagickFilesAsSgitopnmDoes) {
    FB_REQUIRE_TOOL(fbtest::kConvert);
    FB_REQUIRE_TOOL("sgitopnm");
    fbtest::TempDir tmp;
    for (int channels : {1, 3, 4}) {
        for (const char* compression : {"RLE", "None"}) {
            const std::string what = std::to_string(channels) + " channels, " + compression;
            const std::string in = tmp.path("in.pam"), sgi = tmp.path("im.sgi");
            fbtest::writePNM(in, fbtest::gradientPicture(190, 41, channels, 255, 4));
            ASSERT_EQ(fbtest::run(toolCommand(fbtest::kConvert, fbtest::shq(in) + " -depth 8 -compress " +
                                                                    compression + " " + fbtest::shq(sgi))),
                      0);
            const std::vector<uint8_t> file = fbtest::readFile(sgi);
            // Header byte 2 is the storage kind, 1 for run-length and 0 for verbatim. ImageMagick
            // chooses the layout from its options, so both this and the channel count at offset 10
            // are confirmed before the file is used as a test case.
            ASSERT_EQ(file[2], std::string(compression) == "RLE" ? 1 : 0) << what;
            ASSERT_EQ(fbtest::getBE16(file, 10), static_cast<uint32_t>(channels)) << what;
            checkToolFile(tmp, sgi, channels, what);
        }
    }
}

// Rows move top row first; reading row by row gives the frame's rows in
// reverse order.
TEST(SgiDriver, RowModeDeliversTopRowFirst) {
    fbtest::TempDir tmp;
    const std::string name = tmp.path("rows.sgi");
    const Picture pic = fbtest::gradientPicture(31, 9, 4, 255, 2);
    const std::vector<uint8_t> frame = fbtest::frameFromPicture(pic);
    FB* fb = FBopen(name.c_str(), FBmode::WriteFrame, FBformat::SGI, pic.width, pic.height, 4, 0, 0, 0);
    ASSERT_NE(fb, nullptr) << FBgetError();
    EXPECT_EQ(FBwrite(fb, const_cast<uint8_t*>(frame.data())), pic.width * pic.height);
    ASSERT_EQ(FBclose(fb), 1);

    fb = FBopen(name.c_str(), FBmode::ReadLine, -1, 0, 0, 0, 0, 0, 0);
    ASSERT_NE(fb, nullptr) << FBgetError();
    EXPECT_EQ(fb->format, FBformat::SGI);
    EXPECT_EQ(fb->channels, 4);
    const size_t rowBytes = 4 * static_cast<size_t>(pic.width);
    std::vector<uint8_t> row(rowBytes);
    // The handle's row names the row the next read will deliver. For nine rows it goes from 8 down
    // to 0, and the frame is indexed with the same y because both count from the bottom.
    for (int y = pic.height - 1; y >= 0; --y) {
        EXPECT_EQ(fb->row, y);
        ASSERT_EQ(FBread(fb, row.data()), pic.width);
        ASSERT_EQ(0, memcmp(row.data(), &frame[y * rowBytes], rowBytes)) << "row " << y;
    }
    // A read past the last row answers 0 and leaves row at -1, which is how a caller recognises
    // the end of the picture.
    EXPECT_EQ(FBread(fb, row.data()), 0);
    EXPECT_EQ(fb->row, -1);
    EXPECT_EQ(FBclose(fb), 1);
}

// The on-disk row tables of a file being written, as a byte string.
std::vector<uint8_t> tablesOnDisk(const std::string& name, size_t entries) {
    std::vector<uint8_t> file = fbtest::readFile(name);
    // The tables follow the 512-byte header: one 4-byte start per entry, then one 4-byte size per
    // entry. For 30 entries they end at 512 + 240 = 752. The resize cuts off the row data behind
    // them, and fills with zeros if the file is still shorter than that.
    file.resize(512 + 8 * entries, 0);
    return std::vector<uint8_t>(file.begin() + 512, file.end());
}

TEST(SgiDriver, RowWriterRefreshesTablesEveryFourthRowAndCompletesThemAtClose) {
    fbtest::TempDir tmp;
    const std::string name = tmp.path("ten.sgi");
    const int width = 57, height = 10;
    const Picture pic = fbtest::gradientPicture(width, height, 3, 255, 9);
    const std::vector<uint8_t> frame = fbtest::frameFromPicture(pic);
    // There is one table entry for every row of every channel: 3 * 10 = 30.
    const size_t rowBytes = 4 * static_cast<size_t>(width), entries = 3 * height;
    FB* fb = FBopen(name.c_str(), FBmode::WriteLine, FBformat::SGI, width, height, 3, 0, 0, 0);
    ASSERT_NE(fb, nullptr) << FBgetError();
    EXPECT_EQ(FBget_BitsPerChannel(fb), 8);
    std::vector<uint8_t> last(8 * entries, 0); // the table area before any refresh
    FB* follower = nullptr;
    std::vector<uint8_t> seen(rowBytes);
    for (int y = height - 1; y >= 0; --y) {
        ASSERT_EQ(FBwrite(fb, const_cast<uint8_t*>(&frame[y * rowBytes])), width) << FBgetError();
        const std::vector<uint8_t> tables = tablesOnDisk(name, entries);
        // These are the first, fifth and ninth rows written, since writing runs from row 9
        // downward. Row 0 is the tenth and has to wait for the close. The list holds for a height
        // of 10 only and must change with it.
        const bool refreshed = y == 9 || y == 5 || y == 1;
        if (!refreshed) {
            EXPECT_EQ(tables, last) << "tables changed after row " << y;
            continue;
        }
        // Every written row has its entries, the rest are unwritten.
        for (int r = 0; r < height; ++r)
            for (int z = 0; z < 3; ++z) {
                // Entries are grouped by channel, with rows counted from the bottom inside each
                // group: row 5 of channel 2 is entry 5 + 2 * 10 = 25.
                const size_t i = static_cast<size_t>(r + z * height);
                // Offsets are relative to the table area. Entry 25 has its start at 4 * 25 = 100
                // and its size at 4 * (30 + 25) = 220, because all starts come before the first
                // size.
                const uint32_t start = fbtest::getBE32(tables, 4 * i),
                               size = fbtest::getBE32(tables, 4 * (entries + i));
                if (r >= y) {
                    EXPECT_GE(start, 512u + 8 * entries) << "row " << r << " after " << y;
                    EXPECT_NE(size, 0xFFFFFFFFu);
                } else {
                    // An unwritten row is marked by start 0 together with size 0xFFFFFFFF, so a
                    // reader can tell it from a stored row.
                    EXPECT_EQ(start, 0u) << "row " << r << " after " << y;
                    EXPECT_EQ(size, 0xFFFFFFFFu);
                }
            }
        last = tables;

        if (y == 5) {
            // A reader following the file sees the rows written so far.
            follower = FBopen(name.c_str(), FBmode::ReadLine, -1, 0, 0, 0, 0, 0, 0);
            ASSERT_NE(follower, nullptr) << FBgetError();
            for (int r = height - 1; r >= 5; --r) {
                ASSERT_EQ(FBread(follower, seen.data()), width) << "row " << r;
                EXPECT_EQ(0, memcmp(seen.data(), &frame[r * rowBytes], rowBytes)) << "row " << r;
            }
        }
    }
    // The follower re-reads the row tables before every row: rows 4 to 1
    // reached the file's tables after it opened.
    for (int r = 4; r >= 1; --r) {
        ASSERT_EQ(FBread(follower, seen.data()), width) << "row " << r;
        EXPECT_EQ(0, memcmp(seen.data(), &frame[r * rowBytes], rowBytes)) << "row " << r;
    }
    // Row 0 is written but not yet in the tables on disk.
    EXPECT_EQ(FBread(follower, seen.data()), 0);
    EXPECT_EQ(FBclose(follower), 1);
    ASSERT_EQ(FBclose(fb), 1);

    const std::vector<uint8_t> file = fbtest::readFile(name);
    const fbtest::SgiLayout layout = fbtest::parseSgi(file);
    EXPECT_EQ(layout.header(), "type 0x0101, dim 3, 57 x 10 x 3");
    // After the close no entry may still carry the unwritten mark, row 0's three entries included.
    for (size_t i = 0; i < entries; ++i)
        EXPECT_NE(layout.sizes[i], 0xFFFFFFFFu) << i;
    // Rows lie in the file top row first, channels in order within a row.
    EXPECT_EQ(layout.starts[9], 512u + 8 * entries);
    // Entry 9 is row 9 of channel 0 and entry 19 the same row of channel 1, which starts where the
    // first one ends. Row 8 in turn starts where entry 29, the last channel of row 9, ends, so
    // there are no gaps.
    EXPECT_EQ(layout.starts[9 + height], layout.starts[9] + layout.sizes[9]);
    EXPECT_EQ(layout.starts[8], layout.starts[9 + 2 * height] + layout.sizes[9 + 2 * height]);
    // The image name field begins at offset 24, and the range takes the seven characters of the
    // expected text.
    EXPECT_EQ(std::string(file.begin() + 24, file.begin() + 31), "no name");

    int w, h, c;
    EXPECT_EQ(readFrame(name, &w, &h, &c), frame);
    // The outside tools are optional here: without them the layout checks and the driver's own
    // read above still run, so the test is not skipped.
    if (fbtest::haveTool("sgitopnm")) {
        const Picture ref = sgitopnmPicture(tmp, name, 3);
        EXPECT_EQ(ref.samples, pic.samples) << "sgitopnm";
    }
    if (fbtest::haveTool(fbtest::kConvert)) {
        const std::string out = tmp.path("im.ppm");
        const Picture ref =
            toolPicture(toolCommand(fbtest::kConvert, fbtest::shq(name) + " " + fbtest::shq(out)), out);
        EXPECT_EQ(ref.samples, pic.samples) << "ImageMagick";
    }
}

// Our writer's coded rows are the rows ImageMagick codes for the same picture.
TEST(SgiDriver, WrittenRowsEqualImageMagicksRows) {
    FB_REQUIRE_TOOL(fbtest::kConvert);
    fbtest::TempDir tmp;
    // A run-length code byte counts at most 127 samples, so a row of 300 needs at least three
    // codes. The width therefore tests where long stretches are split as well as how runs are
    // chosen.
    const Picture pic = fbtest::gradientPicture(300, 40, 4, 255, 8);
    std::vector<uint8_t> frame = fbtest::frameFromPicture(pic);
    const std::string ours = tmp.path("ours.sgi"), theirs = tmp.path("theirs.sgi");
    FB* fb = FBopen(ours.c_str(), FBmode::WriteFrame, FBformat::SGI, pic.width, pic.height, 4, 0, 0, 0);
    ASSERT_NE(fb, nullptr) << FBgetError();
    ASSERT_EQ(FBwrite(fb, frame.data()), pic.width * pic.height);
    ASSERT_EQ(FBclose(fb), 1);
    // ImageMagick reads our file and codes it again, so both files describe the same picture only
    // if it also decoded ours correctly.
    ASSERT_EQ(fbtest::run(toolCommand(fbtest::kConvert,
                                      fbtest::shq(ours) + " -depth 8 -compress RLE " + fbtest::shq(theirs))),
              0);
    const std::vector<uint8_t> a = fbtest::readFile(ours), b = fbtest::readFile(theirs);
    const fbtest::SgiLayout la = fbtest::parseSgi(a), lb = fbtest::parseSgi(b);
    ASSERT_EQ(la.starts.size(), 4u * pic.height);
    // Both files must have 4 * 40 = 160 entries before they are compared entry by entry. Only the
    // coded bytes of the rows are compared, so a different header or a different placement of rows
    // in the file does not matter.
    ASSERT_EQ(lb.starts.size(), la.starts.size());
    for (size_t i = 0; i < la.starts.size(); ++i)
        ASSERT_EQ(la.codedRow(a, i), lb.codedRow(b, i)) << "entry " << i;
}

// What the writer stores for each channel count, seen through the SGI library.
TEST(SgiDriver, WrittenChannelsByCount) {
    fbtest::TempDir tmp;
    const int width = 5, height = 3;
    std::vector<uint8_t> frame(4 * width * height);
    // The first pixel is 0, 7, 14, 21 and the second starts at 29. Neighbouring bytes and pixels
    // differ, so a swapped channel or a shifted pixel shows up.
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 7 + i / 4);
    struct Case {
        int channels;
        std::vector<int> bytes; // the pixel byte stored as each SGI channel
    };
    // A one-channel file is taken from byte 3, the alpha position, not from red; the other counts
    // take the leading bytes in order.
    const Case cases[] = {{1, {3}}, {2, {0, 1}}, {3, {0, 1, 2}}, {4, {0, 1, 2, 3}}};
    for (const Case& k : cases) {
        const std::string name = tmp.path("c.sgi");
        FB* fb = FBopen(name.c_str(), FBmode::WriteFrame, FBformat::SGI, width, height, k.channels, 0, 0, 0);
        ASSERT_NE(fb, nullptr) << FBgetError();
        ASSERT_EQ(FBwrite(fb, frame.data()), width * height);
        ASSERT_EQ(FBclose(fb), 1);
        // Opened for reading, the library takes the sizes from the header, so the zeros are
        // placeholders. Reading through it checks the writer independently of the driver's own
        // reader.
        sgi_image* image = iopen(name.c_str(), "r", 0, 0, 0, 0, 0);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->zsize, k.channels);
        // A single channel is stored as a two-dimensional image; more channels make it
        // three-dimensional.
        EXPECT_EQ(image->dim, k.channels > 1 ? 3 : 2);
        EXPECT_EQ(image->type, 0x0101);
        std::vector<unsigned short> row(width);
        for (int y = 0; y < height; ++y)
            for (size_t z = 0; z < k.bytes.size(); ++z) {
                ASSERT_EQ(getrow(image, row.data(), y, static_cast<unsigned>(z)), width) << k.channels;
                // SGI row y is frame row y (both count from the bottom).
                for (int x = 0; x < width; ++x)
                    ASSERT_EQ(row[x], frame[4 * (y * width + x) + k.bytes[z]]) << k.channels << " z=" << z;
            }
        sgi_close(image);

        // And the reader maps them back.
        int w, h, c;
        // The fill makes bytes the reader does not store recognisable: those the file has no
        // channel for must still hold 0x5A afterwards, unless the reader is expected to set them.
        std::vector<uint8_t> back(frame.size(), 0x5A);
        FB* in = FBopen(name.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0, 0, 0);
        ASSERT_NE(in, nullptr);
        FBgetStats(in, &w, &h, &c);
        EXPECT_EQ(c, k.channels);
        ASSERT_EQ(FBread(in, back.data()), width * height);
        FBclose(in);
        for (size_t i = 0; i < frame.size(); i += 4) {
            for (size_t z = 0; z < k.bytes.size(); ++z)
                EXPECT_EQ(back[i + k.bytes[z]], frame[i + k.bytes[z]]);
            // Without a stored alpha channel the pixel becomes opaque. A one-channel file is not
            // in this condition because its value itself sits in byte 3.
            if (k.channels == 2 || k.channels == 3) {
                EXPECT_EQ(back[i + 3], 255);
            }
            if (k.channels == 2) {
                EXPECT_EQ(back[i + 2], 0x5A);
            }
            if (k.channels == 1) {
                for (int b = 0; b < 3; ++b)
                    EXPECT_EQ(back[i + b], 0x5A);
            }
        }
    }
}

TEST(SgiDriver, WriterRefusesWhatItCannotStore) {
    fbtest::TempDir tmp;
    const std::string name = tmp.path("refused.sgi");
    struct Case {
        int width, height, channels;
        std::string message;
    };
    // The cases take both sides of the channel limit, a zero size and a negative one. The messages
    // repeat the numbers as given, so "4x-2" is expected literally.
    const Case cases[] = {
        {4, 4, 0, "FBopen: can't write 0 channels to SGI file \"" + name + "\" (channels=0, limit=1..4)"},
        {4, 4, 5, "FBopen: can't write 5 channels to SGI file \"" + name + "\" (channels=5, limit=1..4)"},
        {0, 4, 3, "FBopen: image size 0x4 of \"" + name + "\" is outside 1..32767"},
        {4, -2, 3, "FBopen: image size 4x-2 of \"" + name + "\" is outside 1..32767"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(
            FBopen(name.c_str(), FBmode::WriteFrame, FBformat::SGI, k.width, k.height, k.channels, 0, 0, 0),
            nullptr);
        EXPECT_EQ(FBgetError(), k.message);
    }
    // The row tables lie in front of the rows but are rewritten as rows arrive, which needs an
    // output that can seek, so this target is refused at the open.
    EXPECT_EQ(FBopen("stdout", FBmode::WriteLine, FBformat::SGI, 4, 4, 3, 0, 0, 0), nullptr);
    EXPECT_STREQ(FBgetError(), "FBopen: (stdout) Can't write SGI format into a pipe.");
    const std::string noDir = tmp.path("none/x.sgi");
    // The parent directory does not exist, so the failure comes from the system, and its ENOENT
    // text must be part of the message.
    EXPECT_EQ(FBopen(noDir.c_str(), FBmode::WriteLine, FBformat::SGI, 4, 4, 3, 0, 0, 0), nullptr);
    EXPECT_EQ(FBgetError(), "FB: Can't open frame \"" + noDir + "\" for writing. " + strerror(ENOENT));
}

TEST(SgiDriver, FailedWritesAreReported) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available";
    // This device can be opened for writing, but every write to it fails with ENOSPC. The error
    // already appears at the open because the header is written there.
    const int fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(FBopenfd(fd, FBmode::WriteFrame, FBformat::SGI, 8, 8, 3), nullptr);
    EXPECT_EQ(std::string(FBgetError()),
              std::string("FBopen: (filedescriptor) iopen: error writing image header. ") + strerror(ENOSPC));
    // F_GETFD gives -1 for a closed descriptor, so this shows that a failed open has not closed
    // the caller's descriptor.
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    close(fd);
}

// Descriptors given to FBopenfd stay the caller's, for reading and writing.
TEST(SgiDriver, CallersDescriptorStaysOpen) {
    fbtest::TempDir tmp;
    const std::string name = tmp.path("fd.sgi");
    const Picture pic = fbtest::gradientPicture(6, 4, 3, 255, 1);
    std::vector<uint8_t> frame = fbtest::frameFromPicture(pic);
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    FB* fb = FBopenfd(fd, FBmode::WriteFrame, FBformat::SGI, 6, 4, 3);
    ASSERT_NE(fb, nullptr) << FBgetError();
    // A whole-frame write answers the number of pixels: 6 * 4 = 24.
    ASSERT_EQ(FBwrite(fb, frame.data()), 24);
    ASSERT_EQ(FBclose(fb), 1);
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    close(fd);

    // A new descriptor starts at offset 0, so the read does not depend on where the writer left
    // the old one.
    fd = open(name.c_str(), O_RDONLY);
    fb = FBopenfd(fd, FBmode::ReadFrame, -1, 0, 0, 0);
    ASSERT_NE(fb, nullptr) << FBgetError();
    std::vector<uint8_t> back(frame.size());
    EXPECT_EQ(FBread(fb, back.data()), 24);
    EXPECT_EQ(back, frame);
    ASSERT_EQ(FBclose(fb), 1);
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    close(fd);
}

TEST(SgiDriver, PipeIsRefusedWithItsMessage) {
    const std::vector<uint8_t> file = fbtest::buildSgi(fbtest::sgiSpec(0x0101, 3, 2, 1, 1, {{1, 2}}));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The file is a header, two 4-byte table entries and one short row. The pipe's buffer takes it
    // whole, so the write does not wait although nobody is reading yet.
    ASSERT_EQ(write(fds[1], file.data(), file.size()), static_cast<ssize_t>(file.size()));
    // With the write end closed, a read that went beyond the data would meet the end of the file
    // instead of waiting forever.
    close(fds[1]);
    EXPECT_EQ(FBopenfd(fds[0], FBmode::ReadFrame, -1, 0, 0, 0), nullptr);
    EXPECT_STREQ(FBgetError(), "FBopen: (filedescriptor) Can't read SGI format from a pipe.");
    EXPECT_NE(fcntl(fds[0], F_GETFD), -1);
    close(fds[0]);
}

std::string writeFixture(const fbtest::TempDir& tmp, const std::string& leaf, const fbtest::SgiSpec& spec) {
    // Using the same leaf name again replaces the previous file, so a test can loop over its cases
    // in one directory.
    const std::string name = tmp.path(leaf);
    fbtest::writeFile(name, fbtest::buildSgi(spec));
    return name;
}

// What a row read of a hand-made file gives: FBread's answer over pixels
// that held `fill`, and the handle's channels and bits per channel.
struct TopRow {
    // The -1 values remain when the open fails, so they cannot be taken for a read that answered
    // 0.
    int read = -1, channels = -1, bits = -1;
    std::vector<uint8_t> pixels;
};

TopRow readTopRow(const std::string& name, int width, uint8_t fill) {
    TopRow top;
    // The width must be that of the file: the row read stores four bytes per pixel and has no way
    // to know the buffer's size.
    top.pixels.assign(4 * static_cast<size_t>(width), fill);
    FB* fb = FBopen(name.c_str(), FBmode::ReadLine, -1, 0, 0, 0, 0, 0, 0);
    EXPECT_NE(fb, nullptr) << name << ": " << FBgetError();
    // The failed EXPECT above does not leave the function, so a null handle has to be caught
    // before its fields are used.
    if (!fb) return top;
    top.channels = fb->channels;
    top.bits = FBget_BitsPerChannel(fb);
    top.read = FBread(fb, top.pixels.data());
    FBclose(fb);
    return top;
}

TEST(SgiDriver, ChannelLayoutsOfHandMadeFiles) {
    fbtest::TempDir tmp;
    struct Case {
        const char* what;
        fbtest::SgiSpec spec;
        int channels, bits;
        std::vector<uint8_t> pixels;
    };
    // Each row lists the samples of one channel, while the expected pixels are interleaved:
    // channels {10, 20} and {30, 40} become 10, 30 in the first pixel and 20, 40 in the second. In
    // the 16-bit case 0x00FF becomes 0x00, which shows that samples are truncated and not rounded.
    const Case cases[] = {
        {"one channel: byte A only",
         fbtest::sgiSpec(0x0101, 2, 2, 1, 1, {{10, 20}}),
         1,
         8,
         {0x33, 0x33, 0x33, 10, 0x33, 0x33, 0x33, 20}},
        {"two channels: R and G, A 255, B untouched",
         fbtest::sgiSpec(0x0101, 3, 2, 1, 2, {{10, 20}, {30, 40}}),
         2,
         8,
         {10, 30, 0x33, 255, 20, 40, 0x33, 255}},
        {"16 bits: the high byte of each sample",
         fbtest::sgiSpec(0x0102, 3, 2, 1, 3, {{0x1234, 0xFF00}, {0x00FF, 0x8081}, {0xABCD, 0x0100}}),
         3,
         16,
         {0x12, 0x00, 0xAB, 255, 0xFF, 0x80, 0x01, 255}},
    };
    for (const Case& c : cases) {
        const TopRow top = readTopRow(writeFixture(tmp, "layout.sgi", c.spec), 2, 0x33);
        EXPECT_EQ(top.channels, c.channels) << c.what;
        EXPECT_EQ(top.bits, c.bits) << c.what;
        EXPECT_EQ(top.read, 2) << c.what;
        EXPECT_EQ(top.pixels, c.pixels) << c.what;
    }
}

// A channel after the first that fails to read leaves its own byte as it
// was (A as 255, which the row read stores before the channels); every
// channel that did read is stored.
TEST(SgiDriver, ChannelThatFailsLeavesOnlyItsOwnByte) {
    fbtest::TempDir tmp;
    struct Case {
        int zsize;
        // Channel 0 has no case here because its failure fails the whole row, as the crafted files
        // show.
        int failing; // the channel whose coded row expands past xsize
        std::vector<uint8_t> pixels;
    } cases[] = {
        {3, 1, {10, 0x33, 50, 255, 20, 0x33, 60, 255}}, {3, 2, {10, 30, 0x33, 255, 20, 40, 0x33, 255}},
        {4, 1, {10, 0x33, 50, 70, 20, 0x33, 60, 80}},   {4, 2, {10, 30, 0x33, 70, 20, 40, 0x33, 80}},
        {4, 3, {10, 30, 50, 255, 20, 40, 60, 255}}, // A is 255 until channel 3 gives it
    };
    for (const Case& c : cases) {
        fbtest::SgiSpec spec =
            fbtest::sgiSpec(0x0101, 3, 2, 1, c.zsize, {{10, 20}, {30, 40}, {50, 60}, {70, 80}});
        // The spec is built with four rows, one per channel; a three-channel file must drop the
        // last one so that rows and channels agree.
        spec.rows.resize(static_cast<size_t>(c.zsize));
        spec.coded.resize(static_cast<size_t>(c.zsize));
        // A code byte below 0x80 repeats the next byte that many times, so 0x7F, 9 means 127
        // copies of 9 for a row of two pixels; the closing 0 would end the row. Only this channel
        // gets hand-made codes, the others are coded from their samples.
        spec.coded[static_cast<size_t>(c.failing)] = {0x7F, 9, 0};
        const TopRow top = readTopRow(writeFixture(tmp, "fails.sgi", spec), 2, 0x33);
        // The answer is the full width even though a channel is missing, so a caller cannot tell
        // such a row from a complete one by the answer alone.
        EXPECT_EQ(top.read, 2) << "the row still counts";
        EXPECT_EQ(top.pixels, c.pixels) << c.zsize << " channels, channel " << c.failing << " failing";
    }
}

// The row tables are taken afresh before each row; a file that no longer
// holds them says that it ended, not "Success", and the row is read with
// the tables as they were.
TEST(SgiDriver, RowTablesCutShortAreReportedAsTheEndOfTheFile) {
    fbtest::TempDir tmp;
    fbtest::SgiSpec spec;
    spec.xsize = 2;
    spec.dim = 2;
    spec.rows = {{10, 20}};
    std::vector<uint8_t> bytes = fbtest::buildSgi(spec);
    // The row's coding moves into the header's unused area, so that cutting
    // the file inside the tables leaves the row readable.
    const std::vector<uint8_t> coded(bytes.begin() + 520, bytes.end());
    // With one entry the tables take 8 bytes, so the coding begins at 512 + 8 = 520. It is copied
    // to offset 200, and the start entry at 512 is changed to match; the size entry stays valid
    // because the length is the same.
    std::copy(coded.begin(), coded.end(), bytes.begin() + 200);
    fbtest::putBE32(bytes, 512, 200);
    // The old copy is cut off, so the row can only come from offset 200.
    bytes.resize(520);
    const std::string name = tmp.path("cut.sgi");
    fbtest::writeFile(name, bytes);
    FB* fb = FBopen(name.c_str(), FBmode::ReadLine, -1, 0, 0, 0, 0, 0, 0);
    ASSERT_NE(fb, nullptr) << FBgetError();
    // The file is shortened after the open, which has loaded complete tables. Length 514 ends in
    // the middle of the single start entry, so the reload before the row fails while the coding at
    // 200 is still there.
    ASSERT_EQ(truncate(name.c_str(), 514), 0);
    // Clearing the text makes sure that the message found below was set by this read.
    FBerror("");
    std::vector<uint8_t> px(8, 0x33);
    EXPECT_EQ(FBread(fb, px.data()), 2);
    EXPECT_EQ(px, (std::vector<uint8_t>{0x33, 0x33, 0x33, 10, 0x33, 0x33, 0x33, 20}));
    EXPECT_EQ(std::string(FBgetError()), "FBread: (" + name + ") File read failed: unexpected end of file.");
    FBclose(fb);
}

TEST(SgiDriver, ColormapImagesGoThroughTheColourTable) {
    fbtest::TempDir tmp;
    fbtest::SgiSpec spec = fbtest::sgiSpec(0x0101, 2, 10, 1, 1, {{57, 3, 0, 40, 255, 143, 9, 20, 31, 55}});
    spec.colormap = 1;
    TopRow top = readTopRow(writeFixture(tmp, "cmap.sgi", spec), 10, 0x77);
    // The file has one channel of indices, but the handle reports the three channels the colour
    // table yields. Byte A is not stored and keeps its fill.
    EXPECT_EQ(top.channels, 3);
    ASSERT_EQ(top.read, 10);
    // The colour cube begins at index 56 and counts red fastest, then blue, then green, with 5, 5
    // and 8 levels. Index 143 gives 143 - 56 = 87 = 2 + 5 * 2 + 25 * 3, so red and blue are 2 *
    // 255 / 4 = 127 and green is 3 * 255 / 7 = 109, both rounded down.
    const std::vector<uint8_t> expected = {
        63,  0,   0,   0x77, // 57: the cube's r = 1
        255, 255, 0,   0x77, // 3: yellow
        0,   0,   0,   0x77, // 0: black
        91,  91,  91,  0x77, // 40: grey ramp, 9 * 255 / 25
        255, 255, 255, 0x77, // 255: the cube's corner
        127, 109, 127, 0x77, // 143: r 2, b 2, g 3
        198, 113, 113, 0x77, // 9: a pastel red
        68,  0,   0,   0x77, // 20: red ramp, 17 * 4
        255, 0,   0,   0x77, // 31: the red ramp's end
        244, 244, 244, 0x77, // 55: the grey ramp's end
    };
    EXPECT_EQ(top.pixels, expected);

    // Indices beyond the table (16-bit samples) read as black.
    spec.bpc = 2;
    // Here the whole 16-bit sample is the index, unlike in plain 16-bit images where the high byte
    // is used. Sample 1 gives red and 300 gives black; by their high bytes they would be entries 0
    // and 1, and the colours would be exchanged.
    spec.colormap = 2;
    spec.xsize = 6;
    spec.rows = {{300, 1, 0xFFFF, 7, 256, 255}};
    top = readTopRow(writeFixture(tmp, "cmap16.sgi", spec), 6, 0x77);
    ASSERT_EQ(top.read, 6);
    const std::vector<uint8_t> wide = {0,   0,   0,   0x77, 255, 0, 0, 0x77, 0,   0,   0,   0x77,
                                       255, 255, 255, 0x77, 0,   0, 0, 0x77, 255, 255, 255, 0x77};
    EXPECT_EQ(top.pixels, wide);

    // Another colormap kind opens, but no row reads.
    spec.bpc = 1;
    spec.ysize = 3;
    spec.colormap = 5;
    spec.rows = {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}};
    FB* fb = FBopen(writeFixture(tmp, "cmap5.sgi", spec).c_str(), FBmode::ReadLine, -1, 0, 0, 0, 0, 0, 0);
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(fb->channels, 0);
    std::vector<uint8_t> px(4 * 6);
    // A failed row still moves the handle on, so a loop that reads until row is -1 ends even if
    // every read answers 0.
    for (int r = 2; r >= 0; --r) {
        EXPECT_EQ(fb->row, r);
        EXPECT_EQ(FBread(fb, px.data()), 0);
    }
    EXPECT_EQ(fb->row, -1);
    FBclose(fb);
}

std::vector<uint8_t> rgbFixture() {
    // Rows are listed channel by channel, the bottom row first, so {4, 5, 6} is the top row of
    // channel 0. The six entries need 48 bytes of tables, which puts the first coded row at offset
    // 560.
    return fbtest::buildSgi(fbtest::sgiSpec(
        0x0101, 3, 3, 2, 3, {{1, 2, 3}, {4, 5, 6}, {7, 7, 7}, {8, 9, 9}, {0, 0, 1}, {250, 251, 252}}));
}

// Crafted files: each opens and fails its rows, or fails its open, with the
// message that names the fault.
TEST(SgiDriver, CraftedFilesFailCleanly) {
    fbtest::TempDir tmp;
    const std::string name = tmp.path("crafted.sgi");
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        bool opens;
        std::string message; // of the open, or of the first row read
    };
    std::vector<Case> cases;
    const std::vector<uint8_t> good = rgbFixture();
    // Every edit starts from a fresh copy of the good file, so a case carries only its own damage.
    auto edit = [&](auto change) {
        std::vector<uint8_t> f = good;
        change(f);
        return f;
    };
    // Two rows of three channels make six entries. Entry 1 therefore has its start at 512 + 4 =
    // 516 and its size at 512 + 4 * (6 + 1) = 540.
    const size_t n = 6;
    // SGI row 1 (the top) of channel 0 is entry 1.
    cases.push_back({"row size beyond the row buffer",
                     edit([&](auto& f) { fbtest::putBE32(f, 512 + 4 * (n + 1), 4000); }), true,
                     "run-length row too long (y=1, z=0, size=4000, limit=14)"});
    cases.push_back({"stream expands past xsize", edit([&](auto& f) {
                         const uint32_t start = fbtest::getBE32(f, 512 + 4);
                         // The first code byte of the top row becomes a run of 127, far more than
                         // the three samples a row may hold.
                         f[start] = 0x7F;
                     }),
                     true, "run-length row expands past xsize (y=1, z=0, xsize=3)"});
    // An empty message means that the row must fail but its text is not compared.
    cases.push_back({"row start beyond the file",
                     edit([&](auto& f) { fbtest::putBE32(f, 512 + 4, 0x7FFFFF00); }), true, ""});
    // The value 40000 fits the 16-bit header field, so the limit has to be checked by the reader
    // and is not given by the format.
    cases.push_back({"xsize above 32767", edit([](auto& f) { fbtest::putBE16(f, 6, 40000); }), false,
                     "FBopen: image size 40000x2 of \"" + name + "\" is outside 1..32767"});
    cases.push_back({"ysize 0", edit([](auto& f) { fbtest::putBE16(f, 8, 0); }), false,
                     "FBopen: image size 3x0 of \"" + name + "\" is outside 1..32767"});
    // The starts take bytes 512 to 535 and the sizes 536 to 559, so a cut at 520 falls in the
    // first table and the cut at 550 in the second. The two messages tell them apart.
    cases.push_back({"row starts cut", std::vector<uint8_t>(good.begin(), good.begin() + 520), false,
                     "FBopen: (" + name + ") iopen: Format error (reading rowstart)"});
    cases.push_back({"row sizes cut", std::vector<uint8_t>(good.begin(), good.begin() + 550), false,
                     "FBopen: (" + name + ") iopen: Format error (reading rowsize)"});
    cases.push_back({"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 100), false,
                     "FBopen: (" + name + ") iopen: error on read of image header."});
    // These sizes declare 32767 * 4 = 131068 entries, so the starts alone would need 524272 bytes.
    // The small file ends long before that, and the open fails on the first table.
    cases.push_back({"huge tables in a tiny file",
                     edit([](auto& f) { fbtest::declareSgiSizes(f, 32767, 32767, 4); }), false,
                     "FBopen: (" + name + ") iopen: Format error (reading rowstart)"});
    cases.push_back({"no channels", edit([](auto& f) { fbtest::putBE16(f, 10, 0); }), true, ""});
    cases.push_back({"three bytes per channel", edit([](auto& f) { f[3] = 3; }), true, "wierd bpp\n"});
    cases.push_back({"storage 7", edit([](auto& f) { f[2] = 7; }), true, "wierd image type\n"});
    for (const Case& c : cases) {
        fbtest::writeFile(name, c.file);
        // Without this, a message left by the previous case could satisfy the comparison for the
        // current one.
        FBerror("");
        FB* fb = FBopen(name.c_str(), FBmode::ReadLine, -1, 0, 0, 0, 0, 0, 0);
        if (!c.opens) {
            EXPECT_EQ(fb, nullptr) << c.what;
            EXPECT_EQ(FBgetError(), c.message) << c.what;
            if (fb) FBclose(fb);
            continue;
        }
        ASSERT_NE(fb, nullptr) << c.what << ": " << FBgetError();
        // A row takes 4 * 3 = 12 bytes; the four behind it are guards, checked below for their
        // fill value.
        std::vector<uint8_t> row(4 * 3 + 4, 0xEE);
        EXPECT_EQ(FBread(fb, row.data()), 0) << c.what;
        if (!c.message.empty()) {
            EXPECT_EQ(FBgetError(), c.message) << c.what;
        }
        for (size_t i = 12; i < row.size(); ++i)
            EXPECT_EQ(row[i], 0xEE) << c.what << ": wrote past the row";
        // The top row was row 1, so the failed read must have moved the handle to row 0.
        EXPECT_EQ(fb->row, 0) << c.what;
        FBclose(fb);
    }
}

// A header declaring the largest picture over a verbatim file of a few bytes:
// nothing large is allocated, rows fail one by one.
TEST(SgiDriver, VerbatimBombReadsNothing) {
    fbtest::TempDir tmp;
    // Storage 0 has no row tables, so the open has nothing to load whose size depends on the
    // header. The same sizes in a run-length file already fail at the open.
    std::vector<uint8_t> file = fbtest::buildSgi(fbtest::sgiSpec(0x0001, 3, 2, 1, 1, {{1, 2}}));
    fbtest::declareSgiSizes(file, 32767, 32767, 4);
    const std::string name = tmp.path("bomb.sgi");
    fbtest::writeFile(name, file);
    FB* fb = FBopen(name.c_str(), FBmode::ReadLine, -1, 0, 0, 0, 0, 0, 0);
    ASSERT_NE(fb, nullptr);
    // The buffer fits the declared width, as FBread requires, although no row can be filled: the
    // top row would lie about a gigabyte into a file of a few hundred bytes.
    std::vector<uint8_t> row(4 * 32767);
    EXPECT_EQ(FBread(fb, row.data()), 0);
    EXPECT_EQ(FBclose(fb), 1);
}

// Every prefix and every single-byte change of a small file opens and reads
// cleanly or fails cleanly; nothing is written past the caller's frame.
class SgiSweep : public fbtest::DamageSweep {};

TEST_P(SgiSweep, CutsAndChangedBytesFailCleanly) {
    fbtest::TempDir tmp;
    const std::string name = tmp.path("sweep.sgi");
    fbtest::DamagePlan plan;
    // The default flips are removed, so the changed bytes take exactly the values set below.
    plan.xors.clear();
    // Read as code bytes, 0x7F and 0xFF are the longest run and the longest literal stretch, while
    // 0x00 and 0x80 have a count of zero. They test both ends of the count wherever they hit a
    // coded row.
    plan.sets = {0x00, 0x7F, 0x80, 0xFF};
    // Every damaged copy is written under the same name before the callback runs, so the callback
    // needs only the path and ignores which damage was done.
    fbtest::sweepFile(name, GetParam().make(), GetParam().only(plan),
                      [&](const fbtest::Damage&) { fbtest::readDamaged(name); });
}

fbtest::SgiSpec deepSpec() {
    // The samples include 0x200, whose low byte is zero, and 0xFFFF, so that the two bytes of a
    // sample differ in some places and are both full in another. The repeated 9 gives the run
    // coder a pair.
    return fbtest::sgiSpec(0x0102, 3, 3, 2, 2, {{1, 0x200, 3}, {4, 5, 6}, {7, 0xFFFF, 7}, {8, 9, 9}});
}

// Each fixture holds a function, not the bytes, so a file is built when its test asks for it and
// not while the program starts.
const std::vector<fbtest::SweepFixture> kSgiSweepFixtures = {
    {"run_length_8_bit", [] { return rgbFixture(); }},
    {"run_length_16_bit", [] { return fbtest::buildSgi(deepSpec()); }},
    {"verbatim_16_bit",
     [] {
         fbtest::SgiSpec raw = deepSpec();
         // Verbatim storage drops the tables and the run codes, so damage here can only hit the
         // header and the raw samples.
         raw.storage = 0;
         return fbtest::buildSgi(raw);
     }},
};

// The bodies of TEST_P run only for parameters that have been instantiated, so a new fixture has
// to be added to the list above to be swept.
FB_SWEEP_FIXTURES(SgiSweep, kSgiSweepFixtures);

} // namespace
