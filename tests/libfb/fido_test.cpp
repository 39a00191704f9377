// The FIDO (Cineon) codec: its conversion tables, the file it writes, both
// byte orders and both packings on reading, the failures, and ImageMagick's
// Cineon files and decodes as the independent reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bytes.h"
#include "damage_sweep.h"
#include "decode_checks.h"
#include "fb.h"
#include "fido_harry_tim.h"
#include "libfb/fmt_codecs.h"
#include "std_regex.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using fbtest::shq;

// ---- Hand-made files ----------------------------------------------------------

// The header fields a reader uses; everything else stays zero.
struct Cineon {
    // The defaults describe a 3x2 little-endian file in packing 5 that the reader accepts, so a
    // test changes just the fields it is about.
    int width = 3;
    int height = 2;
    bool bigEndian = false;
    int packing = 5;
    int channels = 3;
    uint32_t pixelOffset = 2048;
    // Stored in the file's own byte order: a little-endian file begins D7 5F 2A 80, a big-endian
    // one 80 2A 5F D7.
    uint32_t magic = 0x802A5FD7;
    // Lets the header claim a width that differs from the pixels written, for sizes too large to
    // build or to fit the reader's range.
    uint32_t widthField = 0; // 0: the width
};

uint32_t packCodes(int packing, uint32_t r, uint32_t g, uint32_t b) {
    // Packing 5 leaves the two lowest bits of the word empty, any other value the two highest.
    // Codes 40, 371 and 702 become 0x0A173AF8 in packing 5 and 0x0285CEBE otherwise.
    return packing == 5 ? r << 22 | g << 12 | b << 2 : r << 20 | g << 10 | b;
}

// Codes of pixel i of a hand-made file: they cover the whole 10-bit range.
uint32_t codeOf(size_t i, int channel) {
    // The odd factor 97 gives neighbouring pixels distant codes, and 331 keeps the channels apart,
    // so swapped pixels or channels show. Pixel 0 has codes 40, 371 and 702; in channel 0, pixel
    // 10 has 1010 and pixel 11 wraps to 83.
    return static_cast<uint32_t>((i * 97 + channel * 331 + 40) % 1024);
}

// `words` caps the pixel words written while the header still claims the full size, which makes
// cut files. The default leaves the cap to width times height.
Bytes cineonFile(const Cineon& c, size_t words = SIZE_MAX) {
    Bytes d(std::max<size_t>(c.pixelOffset, 2048), 0);
    auto put32 = [&](size_t at, uint32_t v) {
        c.bigEndian ? bytes::put_u32be(&d[at], v) : bytes::put_u32le(&d[at], v);
    };
    put32(0, c.magic);
    put32(4, c.pixelOffset);
    d[193] = static_cast<uint8_t>(c.channels);
    d[198] = 10;
    put32(200, c.widthField ? c.widthField : static_cast<uint32_t>(c.width));
    put32(204, static_cast<uint32_t>(c.height));
    d[681] = static_cast<uint8_t>(c.packing);
    // An offset below 2048 goes into the header as it is, but the header area keeps its 2048 bytes
    // and the pixels follow it. The file is then wrong in that one field alone.
    d.resize(c.pixelOffset < 2048 ? 2048 : c.pixelOffset);
    const size_t count = std::min(words, static_cast<size_t>(c.width) * c.height);
    for (size_t i = 0; i < count; ++i) {
        uint8_t w[4];
        const uint32_t word = packCodes(c.packing, codeOf(i, 0), codeOf(i, 1), codeOf(i, 2));
        c.bigEndian ? bytes::put_u32be(w, word) : bytes::put_u32le(w, word);
        d.insert(d.end(), w, w + 4);
    }
    return d;
}

// The frame (bottom row first) a hand-made file decodes to.
Bytes expectedFrame(const Cineon& c) {
    Bytes frame(4 * static_cast<size_t>(c.width) * c.height);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const size_t i = static_cast<size_t>(y) * c.width + x;
            // Files run from the top row down and frames from the bottom row up. In a 3x2 file,
            // pixel 0 therefore lands at pixel 3 of the frame, byte 12.
            uint8_t* px = &frame[4 * ((static_cast<size_t>(c.height - 1 - y)) * c.width + x)];
            for (int ch = 0; ch < 3; ++ch)
                px[ch] = static_cast<uint8_t>(FBlogToLinFIDO(static_cast<int>(codeOf(i, ch))));
            // The file holds no alpha, so the expected fourth byte is the mean of the three
            // decoded colours, rounded down: 10, 11 and 11 give 10.
            px[3] = static_cast<uint8_t>((px[0] + px[1] + px[2]) / 3);
        }
    return frame;
}

// Reads a whole file as one frame through the FIDO reader.
::testing::AssertionResult readFido(const std::string& path, Bytes* frame, FB** keep = nullptr) {
    // With `keep`, a successful read leaves the handle open and the caller must close it. When the
    // read fails, the handle is closed here and `keep` stays untouched.
    FB* fb = codecs::openFido(path, FBmode::ReadFrame);
    if (!fb) return ::testing::AssertionFailure() << "open failed: " << FBgetError();
    frame->assign(4 * static_cast<size_t>(fb->width) * fb->height, 0);
    const int got = FBread(fb, frame->data());
    if (got != fb->width * fb->height) {
        FBclose(fb);
        return ::testing::AssertionFailure() << "read answered " << got << ": " << FBgetError();
    }
    if (keep)
        *keep = fb;
    else
        FBclose(fb);
    return ::testing::AssertionSuccess();
}

// Writes a frame with the FIDO writer; answers the file.
Bytes writeFido(const std::string& path, const Bytes& frame, int width, int height, int channels) {
    FB* fb = codecs::createFido(path, FBmode::WriteFrame, width, height, channels);
    EXPECT_TRUE(fb) << FBgetError();
    // A failed open answers an empty file. Callers that index into the result check its size
    // first, because le32 and text do no bounds check.
    if (!fb) return {};
    EXPECT_EQ(FBwrite(fb, const_cast<uint8_t*>(frame.data())), width * height) << FBgetError();
    // The close comes before the file is read back, since it flushes what the handle still
    // buffers.
    EXPECT_EQ(FBclose(fb), 1) << FBgetError();
    return fbtest::readFile(path);
}

uint32_t le32(const Bytes& d, size_t at) {
    return bytes::get_u32le(&d[at]);
}

std::string text(const Bytes& d, size_t at, size_t size) {
    // Stops at the first zero byte or at the end of the field, so a field filled to its last byte
    // doesn't run on into the next one.
    return std::string(reinterpret_cast<const char*>(&d[at]),
                       strnlen(reinterpret_cast<const char*>(&d[at]), size));
}

uint32_t floatBits(float f) {
    uint32_t bits;
    memcpy(&bits, &f, 4);
    return bits;
}

// ---- Tables -------------------------------------------------------------------

TEST(FidoTables, LogToLinearAndBack) {
    // Codes up to 95 are black and codes from 700 are white. Codes outside 0..1023, such as -5 and
    // 1024, take the value of the nearest end instead of indexing past the table.
    const int codes[][2] = {{-5, 0},    {0, 0},     {94, 0},     {95, 0},    {200, 3},
                            {300, 10},  {400, 26},  {500, 59},   {600, 131}, {684, 253},
                            {685, 254}, {700, 255}, {1023, 255}, {1024, 255}};
    for (auto c : codes)
        EXPECT_EQ(FBlogToLinFIDO(c[0]), c[1]) << "code " << c[0];
    // Values above 255 take the code of 255. A negative value gives code 0, not the 95 that stands
    // for black.
    const int values[][2] = {{-1, 0},    {0, 95},    {1, 134},   {16, 343}, {64, 509},
                             {128, 596}, {192, 648}, {255, 685}, {256, 685}};
    for (auto v : values)
        EXPECT_EQ(FBlinToLogFIDO(v[0]), v[1]) << "value " << v[0];
    // The two tables are near inverses: a value's code reads back within the
    // table's step (one code is up to two linear levels near white).
    for (int v = 0; v < 256; ++v) {
        const int back = FBlogToLinFIDO(FBlinToLogFIDO(v));
        // The way back may darken a value but not lighten it: 255 becomes code 685, which reads as
        // 254.
        EXPECT_LE(back, v) << v;
        EXPECT_GE(back, v - 2) << v;
    }
}

// ---- Writing ------------------------------------------------------------------

TEST(FidoWrite, HeaderAndLayout) {
    fbtest::TempDir tmp;
    // Three different colours show a swapped channel, and the alpha of 9 must leave no trace in
    // the file.
    const uint8_t pixel[4] = {0, 16, 255, 9};
    const Bytes file = writeFido(tmp.path("w.cin"), codecs::flatFrame(5, 3, pixel), 5, 3, 3);
    // The pixels start at 32256, which is 2048 bytes of headers plus 30208 of user data. Each
    // pixel takes one 4-byte word, so 5x3 pixels add 60 bytes.
    ASSERT_EQ(file.size(), 32256u + 4 * 5 * 3);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), Bytes({0xD7, 0x5F, 0x2A, 0x80}));

    // As a float, 0x7F800000 is infinity. Comparing bit patterns lets float and integer fields
    // share one table and makes the float check exact.
    const uint32_t undefinedFloat = 0x7F800000, undefined = 0xFFFFFFFF;
    const std::pair<size_t, uint32_t> words[] = {
        {4, 32256},
        {8, 1024},
        {12, 1024},
        {16, 30208},
        {20, 32256 + 60},
        {200, 5},
        {204, 3},
        {208, 0},
        {212, 0},
        {216, floatBits(1023.0f)},
        {220, floatBits(2.046f)},
        {228, 5},
        {420, undefinedFloat},
        {448, undefinedFloat},
        {684, 0},
        {712, 0},
        {972, floatBits(166.67f)},
        {976, floatBits(166.67f)},
        {980, undefinedFloat},
        {1028, undefined},
        {1032, undefined},
        {1068, undefined},
        {1072, undefinedFloat},
    };
    for (auto w : words)
        EXPECT_EQ(le32(file, w.first), w.second) << "offset " << w.first;
    EXPECT_EQ(text(file, 24, 8), "V4.5");
    EXPECT_EQ(text(file, 32, 100), tmp.path("w.cin"));
    EXPECT_EQ(text(file, 720, 100), tmp.path("w.cin"));
    EXPECT_EQ(text(file, 844, 64), "Orvik");
    // Date and time depend on when the test runs, so their shape is checked and not their value.
    EXPECT_TRUE(std::regex_match(text(file, 132, 12), std::regex(R"(\d{4}:\d\d:\d\d)")))
        << text(file, 132, 12);
    EXPECT_TRUE(std::regex_match(text(file, 144, 12), std::regex(R"(\d\d:\d\d:\d\d\+10)")))
        << text(file, 144, 12);
    // Both date fields must hold the same text, whatever day it is.
    EXPECT_EQ(text(file, 820, 12), text(file, 132, 12));
    EXPECT_EQ(file[192], 0);
    EXPECT_EQ(file[193], 3);
    EXPECT_EQ(Bytes(file.begin() + 194, file.begin() + 196), Bytes({0xFF, 0xFF}));
    // Channel records are 28 bytes each, starting at 196. For the third one, byte 253 holds its
    // number, 3, and byte 254 its depth, 10.
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(file[196 + 28 * c + 1], c + 1);
        EXPECT_EQ(file[196 + 28 * c + 2], 10);
    }
    EXPECT_EQ(Bytes(file.begin() + 196 + 3 * 28, file.begin() + 420), Bytes(5 * 28, 0)) << "records 3 to 7";
    EXPECT_EQ(file[681], 5);
    EXPECT_EQ(Bytes(file.begin() + 1024, file.begin() + 1028), Bytes(4, 0xFF));
    EXPECT_EQ(Bytes(file.begin() + 2048, file.begin() + 32256), Bytes(30208, 0)) << "user data";
    // R 0, G 16, B 255 as codes 95, 343, 685 in packing 5.
    for (size_t at = 32256; at < file.size(); at += 4)
        ASSERT_EQ(le32(file, at), 95u << 22 | 343u << 12 | 685u << 2);
}

TEST(FidoWrite, LongNamesAreCutTo99Characters) {
    fbtest::TempDir tmp;
    // The file name alone has 154 characters, so the path overflows the 100-byte name fields
    // wherever the temporary directory lies.
    const std::string path = tmp.path(std::string(150, 'n') + ".cin");
    const uint8_t pixel[4] = {1, 2, 3, 4};
    const Bytes file = writeFido(path, codecs::flatFrame(1, 1, pixel), 1, 1, 3);
    ASSERT_EQ(file.size(), 32260u);
    for (size_t at : {32, 720}) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[at]), 99), path.substr(0, 99));
        // The hundredth byte must stay zero, so that a cut name still ends inside its field.
        EXPECT_EQ(file[at + 99], 0);
    }
}

// Grey ramps in every channel layout: one channel codes byte A, every other
// count codes R, G and B (A plays no part).
TEST(FidoRoundTrip, GreyRampByChannelCount) {
    fbtest::TempDir tmp;
    for (int channels : {1, 3, 4}) {
        SCOPED_TRACE(channels);
        Bytes frame(256 * 4);
        for (int v = 0; v < 256; ++v) {
            uint8_t* px = &frame[4 * v];
            // The bytes that should play no part get values that would show. With one channel,
            // coding R would give a flat 77; with more, coding A would give the ramp reversed.
            px[0] = px[1] = px[2] = static_cast<uint8_t>(channels == 1 ? 77 : v);
            px[3] = static_cast<uint8_t>(channels == 1 ? v : 255 - v);
        }
        const Bytes file = writeFido(tmp.path("ramp.cin"), frame, 256, 1, channels);
        // The size is the same for 1, 3 and 4 channels, because the writer stores three codes in
        // one word per pixel whatever the count.
        ASSERT_EQ(file.size(), 32256u + 1024);
        EXPECT_EQ(le32(file, 32256), 95u << 22 | 95u << 12 | 95u << 2) << "0 becomes code 95";
        EXPECT_EQ(le32(file, 32256 + 4 * 255), 685u << 22 | 685u << 12 | 685u << 2) << "255 becomes 685";
        Bytes back;
        ASSERT_TRUE(readFido(tmp.path("ramp.cin"), &back));
        EXPECT_EQ(back[0], 0);
        EXPECT_EQ(back[4 * 255], 254) << "685 reads back as 254";
        for (int v = 0; v < 256; ++v) {
            const uint8_t* px = &back[4 * v];
            ASSERT_EQ(px[0], FBlogToLinFIDO(FBlinToLogFIDO(v))) << v;
            ASSERT_EQ(px[0], px[1]);
            ASSERT_EQ(px[1], px[2]);
            // The alpha that was written is not stored. What comes back is the mean of the decoded
            // colours, here equal to each of them.
            ASSERT_EQ(px[3], (px[0] + px[1] + px[2]) / 3);
        }
    }
}

TEST(FidoRoundTrip, RowsAndFramesAgree) {
    fbtest::TempDir tmp;
    const Bytes frame = fbtest::frameFromPicture(fbtest::gradientPicture(37, 11, 3));
    const std::string path = tmp.path("g.cin");
    FB* fb = codecs::createFido(path, FBmode::WriteLine, 37, 11, 3);
    ASSERT_TRUE(fb) << FBgetError();
    EXPECT_EQ(FBget_BitsPerChannel(fb), 10);
    // Line writes go from the top row down, while the frame starts with its bottom row, so the
    // loop begins at row 10. After the last line the handle's row counter stands at -1.
    for (int y = 10; y >= 0; --y)
        ASSERT_EQ(FBwrite(fb, const_cast<uint8_t*>(&frame[y * 37 * 4])), 37);
    EXPECT_EQ(fb->row, -1);
    ASSERT_EQ(FBclose(fb), 1) << FBgetError();
    Bytes asFrame;
    ASSERT_TRUE(readFido(path, &asFrame));
    fb = codecs::openFido(path, FBmode::ReadLine);
    ASSERT_TRUE(fb);
    const Bytes rows = codecs::readRowsAndClose(fb);
    // Line reads give the top row first, so row 0 here must equal row 10 of the frame read.
    for (int y = 0; y < 11; ++y)
        ASSERT_EQ(memcmp(&rows[y * 37 * 4], &asFrame[(10 - y) * 37 * 4], 37 * 4), 0) << "row " << y;
    // Frame and line reads could agree on the same wrong values, so the colours are also checked
    // against the source through both tables. Alpha is skipped, as it isn't stored.
    for (size_t i = 0; i < frame.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(asFrame[i + c], FBlogToLinFIDO(FBlinToLogFIDO(frame[i + c])));
}

TEST(FidoWrite, RefusedAndFailedWrites) {
    fbtest::TempDir tmp;
    // An empty size, a negative one and one above 32767: each must be refused before a handle
    // exists.
    for (auto size : {std::pair<int, int>{0, 4}, {4, -2}, {40000, 4}}) {
        EXPECT_EQ(codecs::createFido(tmp.path("s.cin"), FBmode::WriteFrame, size.first, size.second, 3),
                  nullptr);
        EXPECT_NE(std::string(FBgetError()).find("outside 1..32767"), std::string::npos) << FBgetError();
    }
    EXPECT_EQ(codecs::createFido(tmp.path("c.cin"), FBmode::WriteFrame, 2, 2, 0), nullptr);
    EXPECT_EQ(std::string(FBgetError()),
              "FBopen: can't write 0 channels to FIDO file \"" + tmp.path("c.cin") + "\"");
    const std::string missing = tmp.path("no/dir.cin");
    EXPECT_EQ(codecs::createFido(missing, FBmode::WriteFrame, 2, 2, 3), nullptr);
    EXPECT_EQ(std::string(FBgetError()),
              "FB: Can't open file \"" + missing + "\" for writing. No such file or directory");

    // The user-data area is the first thing that leaves the I/O buffer.
    EXPECT_EQ(codecs::createFido("/dev/full", FBmode::WriteFrame, 2, 2, 3), nullptr);
    EXPECT_EQ(std::string(FBgetError()),
              "extending file /dev/full for 30208 byte variable data space failed\n");

    // Lines lost on the way out: the line that met the failure answers -1,
    // and the close reports the loss too.
    const std::string path = tmp.path("full.cin");
    FB* fb = codecs::createFido(path, FBmode::WriteFrame, 1000, 10, 3);
    ASSERT_TRUE(fb) << FBgetError();
    // The redirection comes after the open, so the part of the header area already flushed went to
    // the real file and the failure falls on the pixel lines.
    codecs::redirectToFullDevice(fb);
    const Bytes frame(4 * 1000 * 10, 128);
    // Three full buffers of the header and user data went out; the buffer
    // still holds the last 1536 bytes of them, so two lines of 4000 bytes fit
    // and the third meets the full device.
    EXPECT_EQ(FBwrite(fb, const_cast<uint8_t*>(frame.data())), 2 * 1000 - 1);
    // The 32256 bytes ahead of the pixels are three buffers of 10240 and 1536 more. Two lines
    // bring the buffer to 9536 bytes, and a third would need 13536. The message counts lines from
    // 1.
    EXPECT_EQ(std::string(FBgetError()), "missing data in image file '" + path + "' (line 3)");
    EXPECT_EQ(FBclose(fb), 0) << "nothing was left to flush, but a buffer of the file was lost";

    // A line the buffer took is lost at the close, which says so.
    fb = codecs::createFido(path, FBmode::WriteLine, 1000, 10, 3);
    ASSERT_TRUE(fb) << FBgetError();
    codecs::redirectToFullDevice(fb);
    // One line takes the buffer to 5536 bytes, so nothing has to be flushed yet and the write
    // reports success. The loss can't show before the close.
    EXPECT_EQ(FBwrite(fb, const_cast<uint8_t*>(frame.data())), 1000);
    EXPECT_EQ(FBclose(fb), 0);
    EXPECT_EQ(std::string(FBgetError()), "FB: write error: No space left on device");
}

// ---- Reading ------------------------------------------------------------------

TEST(FidoRead, BothByteOrdersAndBothPackings) {
    fbtest::TempDir tmp;
    for (int packing : {5, 6})
        for (bool big : {false, true}) {
            SCOPED_TRACE(std::to_string(packing) + (big ? " big-endian" : " little-endian"));
            Cineon c;
            // Odd and unequal sides make a mixed-up row length or row order visible in the
            // comparison.
            c.width = 7;
            c.height = 5;
            c.packing = packing;
            c.bigEndian = big;
            fbtest::writeFile(tmp.path("o.cin"), cineonFile(c));
            Bytes frame;
            FB* fb = nullptr;
            ASSERT_TRUE(readFido(tmp.path("o.cin"), &frame, &fb));
            EXPECT_EQ(fb->width, 7);
            EXPECT_EQ(fb->height, 5);
            EXPECT_EQ(fb->channels, 3);
            EXPECT_EQ(fb->format, FBformat::FIDO);
            // A frame read counts the rows down like line reads do, so -1 means that all five were
            // taken.
            EXPECT_EQ(fb->row, -1);
            EXPECT_EQ(FBget_BitsPerChannel(fb), 10);
            FBclose(fb);
            EXPECT_EQ(frame, expectedFrame(c));
        }
}

TEST(FidoRead, EndOfDataAndMissingLines) {
    fbtest::TempDir tmp;
    Cineon c;
    c.width = 4;
    c.height = 3;
    fbtest::writeFile(tmp.path("e.cin"), cineonFile(c));
    FB* fb = codecs::openFido(tmp.path("e.cin"), FBmode::ReadLine);
    ASSERT_TRUE(fb);
    Bytes row(16);
    // Three reads use up the picture. The fourth must answer -1 with an error, and not repeat a
    // row or report success.
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(FBread(fb, row.data()), 4);
    EXPECT_EQ(FBread(fb, row.data()), -1);
    EXPECT_EQ(std::string(FBgetError()),
              "FB: attempt to read past EOF on FIDO file '" + tmp.path("e.cin") + "'.\n");
    FBclose(fb);

    // Two whole lines and part of the third: the frame read answers the
    // lines it filled, less one for the line that failed.
    fbtest::writeFile(tmp.path("cut.cin"), cineonFile(c, 10));
    fb = codecs::openFido(tmp.path("cut.cin"), FBmode::ReadFrame);
    ASSERT_TRUE(fb);
    // The filler 0xEE differs from zeroed memory, so rows the reader didn't fill can't pass as
    // black pixels.
    Bytes frame(4 * 12, 0xEE);
    EXPECT_EQ(FBread(fb, frame.data()), 2 * 4 - 1);
    EXPECT_EQ(std::string(FBgetError()), "missing data in FIDO file (line 3)");
    const Bytes expected = expectedFrame(c);
    // The third line is the bottom one, so it would fill the first 16 bytes of the frame. It
    // failed and its content is left open; the 32 bytes after it are the two whole lines and must
    // be right.
    EXPECT_EQ(Bytes(frame.begin() + 16, frame.end()), Bytes(expected.begin() + 16, expected.end()));
    FBclose(fb);
}

struct BadHeader {
    const char* what;
    Bytes file;
    std::string message; // exact, with NAME standing for the file name; or a part after '~'
};

TEST(FidoRead, RefusedHeaders) {
    fbtest::TempDir tmp;
    Cineon base;
    auto with = [&](auto change) {
        // Each case changes its own copy of the valid header, so no change carries over into the
        // next case.
        Cineon c = base;
        change(c);
        return cineonFile(c, 6); // pixel words enough for the small ones, none for the bomb's size
    };
    const Bytes whole = cineonFile(base);
    Bytes wrongMagic = whole;
    // In a little-endian file the first byte is the lowest of the magic number, so 0x802A5FD7
    // turns into the 0x802a5f12 that the message quotes.
    wrongMagic[0] = 0x12;
    // The short file lacks one byte of the 2048-byte header. The bomb's sides are each within
    // range, but 32767 x 32767 pixels of 4 bytes make 4294705156 bytes, while the file holds 24
    // bytes of pixels. It has to be refused at the open, before a frame of that size is asked for.
    const BadHeader cases[] = {
        {"short header", Bytes(whole.begin(), whole.begin() + 2047),
         "error reading header for FIDO file 'NAME'\n"},
        {"magic", wrongMagic, "input file NAME not Fido format (0x802a5f12)\n"},
        {"packing 7", with([](Cineon& c) { c.packing = 7; }), "Don't understand packing value of 7.\n"},
        {"packing 0", with([](Cineon& c) { c.packing = 0; }), "Don't understand packing value of 0.\n"},
        {"width 0", with([](Cineon& c) { c.width = 0; }), "~outside 1..32767"},
        {"height 40000", with([](Cineon& c) { c.height = 40000; }), "~outside 1..32767"},
        // Its low 16 bits say 1: the picture is not one pixel wide.
        {"width 65537", with([](Cineon& c) { c.widthField = 65537; }), "~image size 65537x2"},
        {"big-endian width 70000", with([](Cineon& c) { c.bigEndian = true, c.widthField = 70000; }),
         "~image size 70000x2"},
        {"pixels inside the header", with([](Cineon& c) { c.pixelOffset = 1000; }),
         "FBopen: (NAME) FIDO pixel data inside the header (offset=1000, limit=2048)"},
        {"bomb", with([](Cineon& c) { c.width = c.height = 32767, c.bigEndian = true; }),
         "~FIDO pixel data far beyond the file's size (bytes=4294705156"},
    };
    for (const BadHeader& bad : cases) {
        SCOPED_TRACE(bad.what);
        const std::string path = tmp.path("bad.cin");
        fbtest::writeFile(path, bad.file);
        EXPECT_EQ(codecs::openFido(path, FBmode::ReadFrame), nullptr);
        std::string expected = bad.message;
        // The path differs from run to run, so it is put into the expected text here. No message
        // holds NAME more than once, and one replacement is enough.
        const size_t name = expected.find("NAME");
        if (name != std::string::npos) expected.replace(name, 4, path);
        if (expected[0] == '~')
            EXPECT_NE(std::string(FBgetError()).find(expected.substr(1)), std::string::npos) << FBgetError();
        else
            EXPECT_EQ(std::string(FBgetError()), expected);
    }
}

TEST(FidoRead, DescriptorsOfTheCaller) {
    fbtest::TempDir tmp;
    Cineon c;
    fbtest::writeFile(tmp.path("d.cin"), cineonFile(c));
    codectest::expectCallersDescriptorStaysOpen(tmp.path("d.cin"), FBopenReadFIDO, c.width, c.height);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The pipe is empty and its write end stays open, so a read from it would block. The refusal
    // has to come before the reader asks for data.
    EXPECT_EQ(codecs::openFidoFd(fds[0], FBmode::ReadFrame), nullptr);
    EXPECT_EQ(std::string(FBgetError()), "FBopen: (filedescriptor) Can't read FIDO format from a pipe.");
    // F_GETFD answers -1 for a closed descriptor, which makes it a check that has no effect on the
    // pipe.
    EXPECT_NE(fcntl(fds[0], F_GETFD), -1) << "the caller's pipe was closed";
    close(fds[0]);
    close(fds[1]);

    // A write on the caller's descriptor leaves it open too.
    const int fd = open(tmp.path("out.cin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    FB* fb = FBopenWithDriver(nullptr, FBmode::WriteFrame, fd, FBopenWriteFIDO, 2, 2, 3);
    ASSERT_TRUE(fb) << FBgetError();
    const Bytes frame(16, 50);
    EXPECT_EQ(FBwrite(fb, const_cast<uint8_t*>(frame.data())), 4);
    EXPECT_EQ(FBclose(fb), 1);
    // This close must be the first one for the descriptor. Had FBclose closed it already, close
    // would answer -1.
    EXPECT_EQ(close(fd), 0) << "the caller's descriptor was closed";
    // The close flushed everything through the borrowed descriptor: 32256 bytes ahead of the
    // pixels and four pixels of 4 bytes.
    EXPECT_EQ(fbtest::readFile(tmp.path("out.cin")).size(), 32256u + 16);
}

class FidoSweep : public fbtest::DamageSweep {};

TEST_P(FidoSweep, CutsAndFlipsFailCleanly) {
    // The damaged files go through openFido, the same path-and-mode open that the other tests use.
    fbtest::sweepReads(GetParam().make(), "damaged.cin", GetParam().only(fbtest::flipping({0xA5})),
                       codecs::openFido);
}

// Two small files are enough to reach both byte orders and both packings, though not each pairing
// of them; BothByteOrdersAndBothPackings covers the four pairings on undamaged files.
const std::vector<fbtest::SweepFixture> kFidoSweepFixtures = {
    {"little_endian_3x2",
     [] {
         Cineon c;
         c.width = 3;
         c.height = 2;
         return cineonFile(c);
     }},
    {"big_endian_packing_6",
     [] {
         Cineon c;
         c.width = 3;
         c.height = 2;
         c.bigEndian = true;
         c.packing = 6;
         return cineonFile(c);
     }},
};

FB_SWEEP_FIXTURES(FidoSweep, kFidoSweepFixtures);

// ---- ImageMagick ----------------------------------------------------------------

double srgbToLinear(double s) {
    // Takes and answers values in 0..1. The curve is straight near black and a power above it: 0.5
    // gives about 0.214.
    return s <= 0.04045 ? s / 12.92 : pow((s + 0.055) / 1.055, 2.4);
}

// ImageMagick's Cineon decode, as 8-bit linear values: it writes sRGB, so its
// 16-bit output is taken back to linear light.
::testing::AssertionResult decodeWithImageMagick(const std::string& cin, fbtest::Picture* linear) {
    fbtest::TempDir tmp;
    const std::string ref = tmp.path("ref.ppm");
    if (fbtest::run(std::string(fbtest::kConvert) + " " + shq(cin) + " -depth 16 " + shq(ref)) != 0)
        return ::testing::AssertionFailure() << "ImageMagick did not decode " << cin;
    // The picture is handed on with its 16-bit sRGB samples; expectCloseToImageMagick converts
    // them to linear levels. It divides by 65535, so another depth or channel count is refused
    // here.
    if (!fbtest::readPNM(ref, linear) || linear->maxval != 65535 || linear->channels != 3)
        return ::testing::AssertionFailure() << "unexpected ImageMagick output";
    return ::testing::AssertionSuccess();
}

// How far our decode (a frame, bottom row first) lies from ImageMagick's.
// ImageMagick scales the 10-bit codes by 1024/1023 before its log curve and
// rounds where we truncate, so ours reads up to about 2.2 levels darker,
// never lighter than half a level; no soft knee separates the two below
// code 684.
void expectCloseToImageMagick(const Bytes& ours, const fbtest::Picture& reference) {
    // `largest` is how far our decode falls below the reference and `lightest` how far it rises
    // above it. They are kept apart because the two directions have different limits.
    double largest = 0, total = 0, lightest = 0;
    for (int y = 0; y < reference.height; ++y)
        for (int x = 0; x < reference.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const double linear = srgbToLinear(reference.at(x, y, c) / 65535.0) * 255;
                // The reference starts with its top row and our frame with its bottom row. The
                // frame is indexed by the reference's size, so callers check that size before they
                // come here.
                const int mine =
                    ours[4 * (static_cast<size_t>(reference.height - 1 - y) * reference.width + x) + c];
                // Negative when ours is darker: 100 against 101.8 gives -1.8, which raises
                // `largest` to 1.8 and leaves `lightest` alone.
                const double diff = mine - linear;
                largest = std::max(largest, -diff);
                lightest = std::max(lightest, diff);
                total += std::abs(diff);
            }
    const double mean = total / (3.0 * reference.width * reference.height);
    EXPECT_LE(largest, 2.5);
    EXPECT_LE(lightest, 0.5);
    // The limit on the mean catches a picture that is a little too dark all over while each sample
    // stays within its own limit.
    EXPECT_LE(mean, 1.5);
    ::testing::Test::RecordProperty("largest_darker", std::to_string(largest));
    ::testing::Test::RecordProperty("mean_difference", std::to_string(mean));
}

TEST(FidoDifferential, ImageMagickFilesReadAsImageMagickDecodesThem) {
    FB_REQUIRE_TOOL(fbtest::kConvert);
    fbtest::TempDir tmp;
    fbtest::Picture pic = fbtest::gradientPicture(64, 48, 3, 255, 7);
    fbtest::writePNM(tmp.path("in.ppm"), pic);
    const std::string cin = tmp.path("im.cin");
    ASSERT_EQ(
        fbtest::run(std::string(fbtest::kConvert) + " " + shq(tmp.path("in.ppm")) + " -depth 10 " + shq(cin)),
        0);
    const Bytes file = fbtest::readFile(cin);
    // Checked first because the next comparison reads four bytes.
    ASSERT_GE(file.size(), 4u);
    ASSERT_EQ(Bytes(file.begin(), file.begin() + 4), Bytes({0x80, 0x2A, 0x5F, 0xD7}))
        << "ImageMagick writes big-endian";
    Bytes ours;
    ASSERT_TRUE(readFido(cin, &ours));
    fbtest::Picture reference;
    ASSERT_TRUE(decodeWithImageMagick(cin, &reference));
    ASSERT_EQ(reference.width, 64);
    ASSERT_EQ(reference.height, 48);
    expectCloseToImageMagick(ours, reference);
}

// Neither ImageMagick nor GraphicsMagick reads little-endian Cineon files, so
// the file we wrote is handed to ImageMagick in its byte order: every number
// field of the header and every pixel word reversed, text left alone.
Bytes toBigEndian(Bytes file) {
    std::vector<size_t> numbers = {0,   4,   8,   12,  16,   20,   684,  688, 712,
                                   716, 972, 976, 980, 1028, 1032, 1068, 1072};
    // Six words of each of the eight channel records are reversed, for the first record those at
    // 200 to 220. The record's first four bytes are single-byte fields and keep their order.
    for (size_t c = 0; c < 8; ++c)
        for (size_t at = 4; at <= 24; at += 4)
            numbers.push_back(196 + 28 * c + at);
    for (size_t at = 420; at <= 448; at += 4)
        numbers.push_back(at);
    // The pixel offset has to be read before the loop below reverses it along with the other
    // numbers.
    const size_t pixels = le32(file, 4);
    for (size_t at = pixels; at + 4 <= file.size(); at += 4)
        numbers.push_back(at);
    // An offset listed twice would be reversed twice and end up unchanged, so each must appear
    // once in the list.
    for (size_t at : numbers)
        std::reverse(file.begin() + at, file.begin() + at + 4);
    return file;
}

TEST(FidoDifferential, ImageMagickDecodesOurFilesAsWeDo) {
    FB_REQUIRE_TOOL(fbtest::kConvert);
    fbtest::TempDir tmp;
    const Bytes frame = fbtest::frameFromPicture(fbtest::gradientPicture(50, 30, 3, 255, 5));
    const std::string cin = tmp.path("ours.cin");
    const Bytes file = writeFido(cin, frame, 50, 30, 3);
    Bytes ours;
    ASSERT_TRUE(readFido(cin, &ours));
    const std::string swapped = tmp.path("swapped.cin");
    fbtest::writeFile(swapped, toBigEndian(file));
    Bytes oursSwapped;
    // The swapped file is first read by our own reader. If toBigEndian missed a field the reader
    // needs, this shows it before ImageMagick is asked.
    ASSERT_TRUE(readFido(swapped, &oursSwapped));
    EXPECT_EQ(oursSwapped, ours) << "either byte order reads the same";
    fbtest::Picture reference;
    ASSERT_TRUE(decodeWithImageMagick(swapped, &reference));
    ASSERT_EQ(reference.width, 50);
    ASSERT_EQ(reference.height, 30);
    expectCloseToImageMagick(ours, reference);
}

} // namespace
