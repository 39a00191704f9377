// The HARRY codec: the Rec. 601 codes it writes for known colours, the word
// layout of a line, the sizes it accepts, reading back, the failures, and
// its process-wide conversion caches shared by several handles.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "damage_sweep.h"
#include "decode_checks.h"
#include "fb.h"
#include "fido_harry_tim.h"
#include "libfb/fmt_codecs.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Writes and reads raw HARRY files through the codec and compares stored bytes and returned pixels
// with values worked out by hand. Callers hand over four bytes a pixel with the bottom row first
// in a frame, while row mode and the file run from the top row down, so many checks convert
// between y and 242 - y. The file holds nothing but its lines, so the reader must be told the
// height at each open. Conversion caches are shared by the process, which is why one test
// interleaves several handles. The last part sweeps damaged copies of a small file.
constexpr int kWidth = 720;
// Two pixels share one four-byte word, so 720 pixels make 360 words, or 1440 bytes.
constexpr size_t kLineBytes = 1440;

// Writes a whole frame and returns the resulting file's bytes. The file is read only after
// FBclose, because lines may still sit in the I/O buffer until then. An open that fails gives an
// empty result, so callers check the size before indexing.
Bytes writeHarry(const std::string& path, const Bytes& frame, int height) {
    FB* fb = codecs::createHarry(path, FBmode::WriteFrame, kWidth, height);
    EXPECT_TRUE(fb) << FBgetError();
    if (!fb) return {};
    // FBwrite takes a non-const pointer, hence the cast. In frame mode it answers the pixels
    // written, 720 * 243 = 174960 for the shortest frame.
    EXPECT_EQ(FBwrite(fb, const_cast<uint8_t*>(frame.data())), kWidth * height) << FBgetError();
    EXPECT_EQ(FBclose(fb), 1) << FBgetError();
    return fbtest::readFile(path);
}

// Reads a whole frame into a buffer preset to `fill`, so a caller can see which bytes the reader
// leaves untouched. The height must match the one used for writing, since it cannot be learned
// from the file.
Bytes readHarryFrame(const std::string& path, int height, uint8_t fill = 0) {
    FB* fb = codecs::openHarry(path, FBmode::ReadFrame, height);
    EXPECT_TRUE(fb) << FBgetError();
    if (!fb) return {};
    Bytes frame(4 * static_cast<size_t>(kWidth) * height, fill);
    EXPECT_EQ(FBread(fb, frame.data()), kWidth * height) << FBgetError();
    EXPECT_EQ(FBclose(fb), 1);
    return frame;
}

// Y, Cr, Cb of a colour and what it reads back as.
struct KnownColour {
    const char* name;
    uint8_t rgb[3];
    uint8_t y, cr, cb;
    uint8_t back[3];
};

// The codes follow Rec. 601 with Y in 16..235 and the differences centred on 128. For red, Y = 16
// + 219 * 0.299 = 81, Cr = 128 + 224 * 0.5 = 240 and Cb = 128 - 224 * 0.299 / 1.772 = 90. Rounding
// to whole codes loses a little, so red returns as 254.
const KnownColour kColours[] = {
    {"white", {255, 255, 255}, 235, 128, 128, {255, 255, 255}},
    {"black", {0, 0, 0}, 16, 128, 128, {0, 0, 0}},
    {"red", {255, 0, 0}, 81, 240, 90, {254, 0, 0}},
    // B - Y reaches 0.886 but is limited to 0.701.
    {"blue", {0, 0, 255}, 41, 110, 217, {0, 9, 209}},
    {"grey", {128, 128, 128}, 126, 128, 128, {128, 128, 128}},
};

TEST(HarryWrite, KnownColoursAndWhatTheyReadBackAs) {
    fbtest::TempDir tmp;
    for (const KnownColour& c : kColours) {
        SCOPED_TRACE(c.name);
        const uint8_t rgba[4] = {c.rgb[0], c.rgb[1], c.rgb[2], 255};
        const Bytes file = writeHarry(tmp.path("c.yuv"), codecs::flatFrame(kWidth, 243, rgba), 243);
        // Exactly 243 lines of 1440 bytes, so there is neither a header nor a trailer.
        ASSERT_EQ(file.size(), 243 * kLineBytes);
        // A word's bytes as stored: Y of the second pixel, Cr, Y of the first, Cb.
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), Bytes({c.y, c.cr, c.y, c.cb}));
        // The last word is checked as well, so a conversion that stops early or drifts along the
        // file is noticed.
        EXPECT_EQ(Bytes(file.end() - 4, file.end()), Bytes({c.y, c.cr, c.y, c.cb}));
        // Byte A keeps what the caller's buffer held.
        const Bytes frame = readHarryFrame(tmp.path("c.yuv"), 243, 0x77);
        for (size_t i = 0; i < frame.size(); i += 4)
            ASSERT_EQ(Bytes(frame.begin() + i, frame.begin() + i + 4),
                      Bytes({c.back[0], c.back[1], c.back[2], 0x77}))
                << "pixel " << i / 4;
    }
}

TEST(HarryWrite, PairsShareTheFirstPixelsColourDifferences) {
    fbtest::TempDir tmp;
    const uint8_t white[4] = {255, 255, 255, 255};
    Bytes frame = codecs::flatFrame(kWidth, 243, white);
    // The top row is the frame's last: red then blue at its start.
    uint8_t* top = &frame[242 * kWidth * 4];
    // Alpha is 0 here and 255 in the other pixels; it has no place in the file, so it must not
    // affect the codes.
    const uint8_t red[4] = {255, 0, 0, 0}, blue[4] = {0, 0, 255, 0};
    memcpy(top, red, 4);
    memcpy(top + 4, blue, 4);
    const Bytes file = writeHarry(tmp.path("p.yuv"), frame, 243);
    ASSERT_EQ(file.size(), 243 * kLineBytes);
    // The first word is blue's Y 41, red's Cr 240, red's Y 81 and red's Cb 90. Blue's own
    // differences, 110 and 217, are dropped. The second word is the white pair that follows.
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 8), Bytes({41, 240, 81, 90, 235, 128, 235, 128}));
    const Bytes back = readHarryFrame(tmp.path("p.yuv"), 243);
    const uint8_t* row = &back[242 * kWidth * 4];
    EXPECT_EQ(Bytes(row, row + 3), Bytes({254, 0, 0}));
    // Y 41 with red's colour differences.
    EXPECT_EQ(row[4 + 0], 208);
    // Red's differences pull green and blue below zero at so low a Y, so both are limited to 0.
    // Wrapping round would give large values instead.
    EXPECT_EQ(row[4 + 1], 0);
    EXPECT_EQ(row[4 + 2], 0);
}

TEST(HarryWrite, SizesTheFormatHolds) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("s.yuv");
    struct Case {
        int width, height, channels;
        std::string message; // empty: accepted
    } cases[] = {
        {720, 243, 3, ""},
        {720, 288, 3, ""},
        {720, 486, 3, ""},
        {720, 576, 3, ""},
        {720, 480, 3, "FB: Invalid image height 480 for HARRY image file " + path},
        {720, 0, 3, "FB: Invalid image height 0 for HARRY image file " + path},
        {640, 486, 3, "FB: Invalid image width (640) for a HARRY image file '" + path + "'"},
        {720, 486, 4, "FB: Invalid number of channels (4) for HARRY image file '" + path + "'"},
        {720, 486, 1, "FB: Invalid number of channels (1) for HARRY image file '" + path + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                     std::to_string(c.channels));
        // Removes the file of the previous accepted case, so the existence check below speaks only
        // for the current one.
        unlink(path.c_str());
        FB* fb = codecs::createHarry(path, FBmode::WriteLine, c.width, c.height, c.channels);
        if (c.message.empty()) {
            ASSERT_TRUE(fb) << FBgetError();
            EXPECT_EQ(fb->width, 720);
            EXPECT_EQ(fb->height, c.height);
            EXPECT_EQ(fb->channels, 3);
            EXPECT_EQ(fb->format, FBformat::HARRY);
            // Rows are numbered from the bottom and written from the top, so a new 243-line file
            // starts at row 242.
            EXPECT_EQ(fb->row, c.height - 1);
            EXPECT_EQ(FBget_BitsPerChannel(fb), 8);
            EXPECT_EQ(FBclose(fb), 1);
        } else {
            EXPECT_EQ(fb, nullptr);
            EXPECT_EQ(std::string(FBgetError()), c.message);
            EXPECT_FALSE(fbtest::fileExists(path)) << "nothing is created for a refused size";
        }
    }
}

TEST(HarryRoundTrip, GreysComeBackWithinOneLevel) {
    fbtest::TempDir tmp;
    Bytes frame(4 * kWidth * 486);
    // Pixel n gets grey n * 7 modulo 256. As 7 is odd, any 256 pixels in a row cover all the greys
    // once; pixel 37, for example, gets 259 - 256 = 3.
    for (size_t i = 0; i < frame.size(); i += 4)
        frame[i] = frame[i + 1] = frame[i + 2] = static_cast<uint8_t>(i / 4 * 7);
    const Bytes file = writeHarry(tmp.path("g.yuv"), frame, 486);
    EXPECT_EQ(file.size(), 699840u);
    const Bytes back = readHarryFrame(tmp.path("g.yuv"), 486);
    for (size_t i = 0; i < frame.size(); i += 4) {
        // Y has only 220 codes from 16 to 235 for 256 greys, so some neighbouring greys share a
        // code and cannot all come back exactly.
        ASSERT_LE(std::abs(back[i] - frame[i]), 1) << "pixel " << i / 4 << " grey " << int(frame[i]);
        ASSERT_EQ(back[i], back[i + 1]);
        ASSERT_EQ(back[i], back[i + 2]);
        // Black and white sit on the ends of the range, codes 16 and 235, and must return without
        // any error.
        if (frame[i] == 0 || frame[i] == 255) {
            ASSERT_EQ(back[i], frame[i]);
        }
    }
}

TEST(HarryRoundTrip, RowsAndFramesAgree) {
    fbtest::TempDir tmp;
    const Bytes frame = fbtest::frameFromPicture(fbtest::gradientPicture(kWidth, 243, 3));
    const std::string path = tmp.path("r.yuv");
    FB* fb = codecs::createHarry(path, FBmode::WriteLine, kWidth, 243);
    ASSERT_TRUE(fb) << FBgetError();
    // Row mode takes the top row first, which is the last row of the frame buffer, so the loop
    // runs downwards.
    for (int y = 242; y >= 0; --y)
        ASSERT_EQ(FBwrite(fb, const_cast<uint8_t*>(&frame[y * kWidth * 4])), kWidth);
    ASSERT_EQ(FBclose(fb), 1);
    const Bytes asFrame = readHarryFrame(path, 243);
    fb = codecs::openHarry(path, FBmode::ReadLine, 243);
    ASSERT_TRUE(fb);
    const Bytes rows = codecs::readRowsAndClose(fb);
    // Row y from the top is compared with frame row 242 - y, so the two read modes must agree on
    // the order as well as on the pixels.
    for (int y = 0; y < 243; ++y)
        ASSERT_EQ(memcmp(&rows[y * kWidth * 4], &asFrame[(242 - y) * kWidth * 4], kWidth * 4), 0)
            << "row " << y;
}

TEST(HarryRead, EndOfDataAndMissingLines) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("m.yuv");
    // One and a half lines, 2160 bytes, serve both halves of the test: more than enough for height
    // 1 and too few for height 3.
    fbtest::writeFile(path, Bytes(kLineBytes * 3 / 2, 128));
    FB* fb = codecs::openHarry(path, FBmode::ReadLine, 1);
    ASSERT_TRUE(fb);
    Bytes row(4 * kWidth);
    EXPECT_EQ(FBread(fb, row.data()), kWidth);
    // The row counter steps from 0 to -1 after the only line. The next read is refused by the
    // height given at the open, although 720 bytes remain in the file.
    EXPECT_EQ(fb->row, -1);
    EXPECT_EQ(FBread(fb, row.data()), -1);
    EXPECT_EQ(std::string(FBgetError()), "FB: attempt to read past EOF on HARRY file '" + path + "'.\n");
    FBclose(fb);

    fb = codecs::openHarry(path, FBmode::ReadFrame, 3);
    ASSERT_TRUE(fb);
    Bytes frame(4 * kWidth * 3);
    EXPECT_EQ(FBread(fb, frame.data()), kWidth - 1);
    EXPECT_EQ(std::string(FBgetError()), "missing data in HARRY file (line 2)");
    FBclose(fb);

    // The height is the caller's, but FB keeps it in 16 signed bits.
    for (int height : {0, 40000}) {
        // Zero is below the range and 40000 would not fit in a signed 16-bit field, so both are
        // refused at the open.
        EXPECT_EQ(codecs::openHarry(path, FBmode::ReadFrame, height), nullptr);
        EXPECT_NE(std::string(FBgetError()).find("outside 1..32767"), std::string::npos) << FBgetError();
    }
}

TEST(HarryWrite, LostLinesAreReported) {
    // On Linux, /dev/full accepts an open but fails each write with "No space left on device", so
    // errors appear only when buffered data is flushed.
    FB* fb = codecs::createHarry("/dev/full", FBmode::WriteLine, kWidth, 243);
    ASSERT_TRUE(fb) << FBgetError();
    const Bytes row(4 * kWidth, 90);
    // Seven lines fill the I/O buffer; the eighth meets the full device.
    for (int line = 1; line <= 7; ++line)
        ASSERT_EQ(FBwrite(fb, const_cast<uint8_t*>(row.data())), kWidth);
    EXPECT_EQ(FBwrite(fb, const_cast<uint8_t*>(row.data())), -1);
    EXPECT_EQ(std::string(FBgetError()), "error when writing data in image file '/dev/full' (line 8)");
    // This line goes into the buffer without reaching the device, so the write counts as done and
    // its loss can only be reported by FBclose.
    EXPECT_EQ(FBwrite(fb, const_cast<uint8_t*>(row.data())), kWidth);
    EXPECT_EQ(FBclose(fb), 0) << "the line still buffered is lost at the close";
    EXPECT_EQ(std::string(FBgetError()), "FB: write error: No space left on device");
}

TEST(HarryRead, DescriptorsOfTheCaller) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("d.yuv");
    fbtest::writeFile(path, Bytes(2 * kLineBytes, 128));
    // The lambda supplies the height of 2, matching the two lines written above, because the
    // driver's open needs it besides the record.
    codectest::expectCallersDescriptorStaysOpen(
        path, [](FBprivate* p) { return FBopenReadHARRY(p, 2); }, kWidth, 2);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(FBopenWithDriver(nullptr, FBmode::ReadFrame, fds[0],
                               [](FBprivate* p) { return FBopenReadHARRY(p, 2); }),
              nullptr);
    EXPECT_EQ(std::string(FBgetError()), "FBopen: (filedescriptor) Can't read HARRY format from a pipe.");
    // A refused open must leave the descriptor with its owner, so the pipe end is still valid here
    // and the test closes it itself.
    EXPECT_NE(fcntl(fds[0], F_GETFD), -1);
    close(fds[0]);
    close(fds[1]);

    const int fd = open(tmp.path("out.yuv").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    FB* fb = FBopenWithDriver(nullptr, FBmode::WriteFrame, fd,
                              [](FBprivate* p) { return FBopenWriteHARRY(p, kWidth, 243, 3); });
    ASSERT_TRUE(fb) << FBgetError();
    const Bytes frame(4 * kWidth * 243, 10);
    EXPECT_EQ(FBwrite(fb, const_cast<uint8_t*>(frame.data())), kWidth * 243);
    EXPECT_EQ(FBclose(fb), 1);
    // Closing succeeds only if FBclose left the descriptor open; otherwise close would answer -1.
    EXPECT_EQ(close(fd), 0) << "the caller's descriptor was closed";
    EXPECT_EQ(fbtest::readFile(tmp.path("out.yuv")).size(), 243 * kLineBytes);
}

// The conversion caches belong to the process: handles whose lines take
// turns must each get what they get alone.
TEST(HarryRead, HandlesTakingTurnsReadWhatTheyReadAlone) {
    fbtest::TempDir tmp;
    // One flat colour against a gradient: the two files hold different codes, so a cached result
    // handed to the wrong handle would show up as a wrong pixel.
    const uint8_t red[4] = {255, 0, 0, 255};
    writeHarry(tmp.path("flat.yuv"), codecs::flatFrame(kWidth, 243, red), 243);
    writeHarry(tmp.path("grad.yuv"),
               fbtest::frameFromPicture(fbtest::gradientPicture(kWidth, 243, 3, 255, 9)), 243);
    // The reference frames are read with no other handle open, before the interleaved reads start.
    const Bytes flatAlone = readHarryFrame(tmp.path("flat.yuv"), 243);
    const Bytes gradAlone = readHarryFrame(tmp.path("grad.yuv"), 243);

    FB* flat = codecs::openHarry(tmp.path("flat.yuv"), FBmode::ReadLine, 243);
    FB* grad = codecs::openHarry(tmp.path("grad.yuv"), FBmode::ReadLine, 243);
    // A writer converting the other way meanwhile.
    FB* out = codecs::createHarry(tmp.path("out.yuv"), FBmode::WriteLine, kWidth, 243);
    ASSERT_TRUE(flat && grad && out) << FBgetError();
    Bytes row(4 * kWidth);
    for (int y = 0; y < 243; ++y) {
        // Offset of the row that is y lines from the top in a bottom-first frame; y = 0 gives 242
        // * 2880 = 696960.
        const size_t at = static_cast<size_t>(242 - y) * kWidth * 4;
        ASSERT_EQ(FBread(flat, row.data()), kWidth);
        ASSERT_EQ(memcmp(row.data(), &flatAlone[at], row.size()), 0) << "flat row " << y;
        // The write sits between the two reads so that a conversion from RGB to codes falls
        // between those from codes to RGB. Its output is not compared; it is there to disturb
        // shared state.
        ASSERT_EQ(FBwrite(out, const_cast<uint8_t*>(&gradAlone[at])), kWidth);
        ASSERT_EQ(FBread(grad, row.data()), kWidth);
        ASSERT_EQ(memcmp(row.data(), &gradAlone[at], row.size()), 0) << "gradient row " << y;
    }
    EXPECT_EQ(FBclose(flat), 1);
    EXPECT_EQ(FBclose(grad), 1);
    EXPECT_EQ(FBclose(out), 1);
}

// A suite of its own, so the parameterised sweep below runs on HARRY fixtures only.
class HarrySweep : public fbtest::DamageSweep {};

TEST_P(HarrySweep, CutsAndFlipsFailCleanly) {
    // The opener passes height 2 for each damaged copy, since the file cannot state it. The number
    // of copies that opened is not checked here.
    fbtest::sweepReads(GetParam().make(), "damaged.yuv", GetParam().only(fbtest::flipping({0xA5})),
                       [](const std::string& path, int mode) { return codecs::openHarry(path, mode, 2); });
}

const std::vector<fbtest::SweepFixture> kHarrySweepFixtures = {
    // Any bytes are codes: two lines of all values.
    {"two_lines_of_all_codes",
     [] {
         Bytes file(2 * kLineBytes);
         // As 37 is odd, each run of 256 bytes holds all the byte values once, and 2880 bytes go
         // round more than eleven times. That includes codes outside the nominal range, such as 0
         // and 255, which the reader has to convert too.
         for (size_t i = 0; i < file.size(); ++i)
             file[i] = static_cast<uint8_t>(i * 37);
         return file;
     }},
};

FB_SWEEP_FIXTURES(HarrySweep, kHarrySweepFixtures);

} // namespace
