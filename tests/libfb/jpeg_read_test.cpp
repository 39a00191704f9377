// The JPEG reader: pixels as djpeg decodes them, frame and row layout, several
// handles at once, the status report and the failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "damage_sweep.h"
#include "decode_checks.h"
#include "fb.h"
#include "imagetype/TypedImage.h"
#include "libfb/fb_drivers.h"
#include "libfb/fmt_jpeg.h"
#include "test_support.h"

namespace {

using fbtest::shq;

// Joins the Status reports and leaves out the other kinds. The brackets keep an empty report
// visible, so an empty result means there was none at all.
std::string statusReports(const fbtest::ReportCapture& reports) {
    std::string s;
    for (const auto& r : reports.reports())
        if (r.first == ReportKind::Status) s += "[" + r.second + "]";
    return s;
}

struct JpegReadTest : ::testing::Test {
    fbtest::TempDir tmp;

    // A JPEG made by `command` (with {in} and {out} replaced) from a gradient
    // picture of the given size and channels.
    std::string made(const std::string& name, const std::string& command, int width, int height,
                     int channels = 3) {
        const std::string in = tmp.path(name + (channels == 1 ? ".pgm" : ".ppm"));
        fbtest::writePNM(in, fbtest::gradientPicture(width, height, channels));
        const std::string out = tmp.path(name + ".jpg");
        // Each placeholder is replaced once, 4 and 5 being the lengths of {in} and {out}. A
        // command must hold both: for a missing one find answers npos and replace throws
        // std::out_of_range.
        std::string line = command;
        line.replace(line.find("{in}"), 4, shq(in));
        line.replace(line.find("{out}"), 5, shq(out));
        EXPECT_EQ(fbtest::run(line), 0) << line;
        return out;
    }
};

// The frame djpeg -pnm gives for a file: RGB with A 255, grey in R, G and B.
bool djpegFrame(const std::string& file, std::vector<uint8_t>* frame, int* width, int* height) {
    fbtest::Picture ref;
    if (!codectest::decodeWith("djpeg -pnm", file, &ref)) return false;
    *width = ref.width;
    *height = ref.height;
    *frame = codectest::expectedFrame(ref);
    return true;
}

// Sizes such as 37x23 end in partly filled blocks, and 1x1 or 1x70 leave little but padding, so
// the edge handling is compared with djpeg's along with each kind of coding.
TEST_F(JpegReadTest, DecodesAsDjpegDoesForEveryKindOfFile) {
    FB_REQUIRE_TOOL("cjpeg");
    FB_REQUIRE_TOOL("djpeg");
    struct Case {
        const char* name;
        const char* command;
        int width, height, channels;
    } cases[] = {
        {"baseline", "cjpeg -quality 90 {in} > {out}", 37, 23, 3},
        {"grey-from-pgm", "cjpeg {in} > {out}", 31, 17, 1},
        {"grayscale-option", "cjpeg -grayscale {in} > {out}", 16, 16, 3},
        {"progressive", "cjpeg -progressive -quality 75 {in} > {out}", 45, 33, 3},
        {"restarts-444", "cjpeg -restart 1 -sample 1x1 {in} > {out}", 40, 24, 3},
        {"arithmetic", "cjpeg -arithmetic {in} > {out}", 19, 29, 3},
        {"rgb-components", "cjpeg -rgb {in} > {out}", 24, 8, 3},
        {"optimized-422", "cjpeg -optimize -sample 2x1 {in} > {out}", 50, 3, 3},
        {"one-pixel", "cjpeg {in} > {out}", 1, 1, 3},
        {"one-column", "cjpeg {in} > {out}", 1, 70, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = made(c.name, c.command, c.width, c.height, c.channels);
        std::vector<uint8_t> ours, ref;
        int w, h, channels, rw, rh;
        ASSERT_TRUE(fbtest::readWholeFrame(file, &ours, &w, &h, &channels));
        ASSERT_TRUE(djpegFrame(file, &ref, &rw, &rh));
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(channels, 3) << "every JPEG handle says 3 channels";
        EXPECT_EQ(ours, ref) << "pixels differ from djpeg's";
        // Row mode hands out the same picture, top row first.
        codectest::Rows rows;
        ASSERT_TRUE(codectest::readRows(file, &rows));
        // Row y of row mode must match frame row h - 1 - y: in the 37x23 picture, row 0 is the
        // frame's row 22. Each row is 4 * w bytes, because the pixels handed out are RGBA even
        // when the file is grey.
        for (int y = 0; y < h; ++y)
            ASSERT_EQ(memcmp(&rows.pixels[4 * w * y], &ours[4 * w * (h - 1 - y)], 4 * w), 0) << "row " << y;
    }
}

TEST_F(JpegReadTest, FilesOfAsManyScansAsTheLimitDecodeAsDjpegDoes) {
    // jpegtran's scan script of 100 scans, the reader's limit and the most
    // a scan script of jpegtran may have: the DC of all three components,
    // then each component's 63 coefficients in 33 bands.
    FB_REQUIRE_TOOL("cjpeg");
    FB_REQUIRE_TOOL("djpeg");
    FB_REQUIRE_TOOL("jpegtran");
    // The script below is written for exactly this limit: 1 DC scan plus 3 x 33 bands. If the
    // constant changes, the test stops here and the script has to change with it.
    ASSERT_EQ(FB_JPEG_MOST_SCANS, 100);
    std::string script = "0,1,2: 0-0, 0, 0;\n";
    for (int c = 0; c < 3; ++c)
        for (int band = 0, k = 1; band < 33; ++band) {
            // 30 bands of 2 coefficients and 3 bands of 1 cover all 63: 1-2, 3-4 and so on to
            // 59-60, then 61, 62 and 63. k is the first coefficient of the band, and starts at 1
            // because 0 is the DC value already sent.
            const int size = band < 30 ? 2 : 1;
            script += std::to_string(c) + ": " + std::to_string(k) + "-" + std::to_string(k + size - 1) +
                      ", 0, 0;\n";
            k += size;
        }
    const std::string scans = tmp.path("scans.txt");
    fbtest::writeFile(scans, script);
    const std::string file =
        made("many-scans", "cjpeg -sample 1x1 {in} | jpegtran -scans " + shq(scans) + " > {out}", 40, 24, 3);
    std::vector<uint8_t> ours, ref;
    int w, h, channels, rw, rh;
    ASSERT_TRUE(fbtest::readWholeFrame(file, &ours, &w, &h, &channels)) << FBgetError();
    ASSERT_TRUE(djpegFrame(file, &ref, &rw, &rh));
    EXPECT_EQ(ours, ref) << "pixels differ from djpeg's";
}

TEST_F(JpegReadTest, ImageMagickGreyAndCmykFiles) {
    FB_REQUIRE_TOOL(fbtest::kConvert);
    FB_REQUIRE_TOOL("djpeg");
    // Grey: djpeg's grey value in R, G and B, A 255.
    const std::string grey =
        made("im-grey", std::string(fbtest::kConvert) + " {in} -colorspace Gray {out}", 33, 21);
    std::vector<uint8_t> ours, ref;
    int w, h, channels, rw, rh;
    ASSERT_TRUE(fbtest::readWholeFrame(grey, &ours, &w, &h, &channels));
    ASSERT_TRUE(djpegFrame(grey, &ref, &rw, &rh));
    EXPECT_EQ(ours, ref);

    // CMYK: the four decoded bytes come through as R, G, B, A. djpeg prints
    // CMYK as RGB = C*K/255, M*K/255, Y*K/255 rounded, from the same bytes.
    const std::string cmyk =
        made("im-cmyk", std::string(fbtest::kConvert) + " {in} -colorspace CMYK {out}", 29, 19);
    ASSERT_TRUE(fbtest::readWholeFrame(cmyk, &ours, &w, &h, &channels));
    fbtest::Picture djpeg;
    ASSERT_TRUE(codectest::decodeWith("djpeg -pnm", cmyk, &djpeg));
    ASSERT_EQ(djpeg.width, w);
    ASSERT_EQ(djpeg.channels, 3);
    size_t mismatches = 0;
    bool alphaVaries = false;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // djpeg's picture has its top row first and the frame its bottom row first, so y is
            // turned over.
            const uint8_t* px = &ours[4 * (static_cast<size_t>(h - 1 - y) * w + x)];
            // Compares each A with that of the frame's first pixel. If the reader set A to a
            // constant such as 255, none would differ.
            alphaVaries |= px[3] != ours[3];
            for (int c = 0; c < 3; ++c) {
                // K is the fourth byte. A decoded C of 200 with K 128 gives 200 * 128 / 255 =
                // 100.39, and adding 0.5 before the cut to int rounds it to 100.
                const int expected = static_cast<int>(static_cast<double>(px[c]) * px[3] / 255.0 + 0.5);
                mismatches += djpeg.at(x, y, c) != expected;
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_TRUE(alphaVaries) << "the fourth component (K) should reach A";
}

TEST_F(JpegReadTest, HandleFieldsAndSlots) {
    const std::vector<uint8_t> file = codectest::jpegFromLibrary(21, 13);
    const std::string path = tmp.path("fields.jpeg");
    fbtest::writeFile(path, file);
    // For a read the caller passes no format or size; the fields checked next come from the file.
    // row starts at height - 1 and counts down, so it is 12 for 13 rows.
    FB* fb = FBopen(path.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 0.0f);
    ASSERT_TRUE(fb) << FBgetError();
    EXPECT_EQ(fb->format, FBformat::JPEG);
    EXPECT_EQ(fb->width, 21);
    EXPECT_EQ(fb->height, 13);
    EXPECT_EQ(fb->channels, 3);
    EXPECT_EQ(fb->row, 12);
    EXPECT_EQ(FBgetPixelType(fb), 1);
    EXPECT_EQ(FBget_BitsPerChannel(fb), 1);
    EXPECT_EQ(FBclose(fb), 1);

    // Loaded as an image object: bottom row first, alpha 255.
    std::vector<uint8_t> frame;
    int w, h, channels;
    ASSERT_TRUE(fbtest::readWholeFrame(path, &frame, &w, &h, &channels));
    std::unique_ptr<ymImage::Image> image(FBloadImage(path.c_str()));
    ASSERT_TRUE(image);
    ASSERT_EQ(image->pixelType(), ymImage::PixelByte4);
    EXPECT_EQ(image->width(), 21);
    EXPECT_EQ(image->height(), 13);
    const auto* pixels = static_cast<ymImage::TypedImage<ymImage::Byte4>*>(image.get())->pixels();
    EXPECT_EQ(memcmp(pixels, frame.data(), frame.size()), 0);

    // The size entry point reads the header of a stream on its own.
    FILE* stream = fopen(path.c_str(), "rb");
    ASSERT_TRUE(stream);
    unsigned width = 0, height = 0;
    // The stream stays the caller's: FBjpegGetSize works without a handle, and the test closes the
    // file itself.
    EXPECT_EQ(FBjpegGetSize(stream, &width, &height), 1);
    EXPECT_EQ(width, 21u);
    EXPECT_EQ(height, 13u);
    fclose(stream);
}

TEST_F(JpegReadTest, FrameThenPastTheEnd) {
    const std::string path = tmp.path("frame.jpg");
    fbtest::writeFile(path, codectest::jpegFromLibrary(9, 5));
    FB* fb = FBopen(path.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 0.0f);
    ASSERT_TRUE(fb) << FBgetError();
    std::vector<uint8_t> frame(9 * 5 * 4);
    // A frame read answers pixels, 9 x 5, and not bytes. row then falls from 4 to -1, which marks
    // that nothing is left to read.
    EXPECT_EQ(FBread(fb, frame.data()), 45);
    EXPECT_EQ(fb->row, -1);
    FBerror("");
    // A second read is refused without harm to the handle: it answers 0, names the file in the
    // error text, and the close still succeeds.
    EXPECT_EQ(FBread(fb, frame.data()), 0);
    EXPECT_EQ(std::string(FBgetError()), "FB: attempt to read past EOF on JPEG file '" + path + "'.\n");
    EXPECT_EQ(FBclose(fb), 1);
}

TEST_F(JpegReadTest, OneRowFileInRowMode) {
    const std::string path = tmp.path("row.jpg");
    fbtest::writeFile(path, codectest::jpegFromLibrary(12, 1));
    fbtest::ReportCapture reports;
    FB* fb = FBopen(path.c_str(), FBmode::ReadLine, -1, 0, 0, 0, 0.0f, 0, 0.0f);
    ASSERT_TRUE(fb) << FBgetError();
    std::vector<uint8_t> row(12 * 4);
    EXPECT_EQ(FBread(fb, row.data()), 12);
    EXPECT_EQ(row[3], 255);
    FBerror("");
    // With a height of 1 the first read is also the last, so this second one already runs past the
    // end.
    EXPECT_EQ(FBread(fb, row.data()), 0);
    EXPECT_EQ(std::string(FBgetError()), "FB: attempt to read past EOF on JPEG file '" + path + "'.\n");
    EXPECT_EQ(FBclose(fb), 1);
    EXPECT_EQ(statusReports(reports), "");
}

TEST_F(JpegReadTest, TwoHandlesReadTheirOwnFiles) {
    const std::string a = tmp.path("a.jpg"), b = tmp.path("b.jpg");
    // The files differ in size and quality, so rows taken from the wrong decompressor could not
    // match. Each is read alone first to give the expected rows.
    fbtest::writeFile(a, codectest::jpegFromLibrary(40, 30, 95.0f));
    fbtest::writeFile(b, codectest::jpegFromLibrary(17, 45, 50.0f));
    codectest::Rows aAlone, bAlone;
    ASSERT_TRUE(codectest::readRows(a, &aAlone));
    ASSERT_TRUE(codectest::readRows(b, &bAlone));

    FB* fa = FBopen(a.c_str(), FBmode::ReadLine, -1, 0, 0, 0, 0.0f, 0, 0.0f);
    FB* fb = FBopen(b.c_str(), FBmode::ReadLine, -1, 0, 0, 0, 0.0f, 0, 0.0f);
    ASSERT_TRUE(fa && fb) << FBgetError();
    std::vector<uint8_t> aRows(aAlone.pixels.size()), bRows(bAlone.pixels.size());
    for (int y = 0; y < 45; ++y) {
        if (y < 30) {
            ASSERT_EQ(FBread(fa, &aRows[40 * 4 * y]), 40) << y;
        }
        ASSERT_EQ(FBread(fb, &bRows[17 * 4 * y]), 17) << y;
    }
    // Closing one leaves the other's decompressor alone.
    EXPECT_EQ(FBclose(fa), 1);
    FB* again = FBopen(a.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 0.0f);
    ASSERT_TRUE(again);
    std::vector<uint8_t> frame(40 * 30 * 4);
    EXPECT_EQ(FBread(again, frame.data()), 1200);
    EXPECT_EQ(FBclose(again), 1);
    EXPECT_EQ(FBclose(fb), 1);
    EXPECT_EQ(aRows, aAlone.pixels);
    EXPECT_EQ(bRows, bAlone.pixels);
}

TEST_F(JpegReadTest, EarlyCloseReportsNothing) {
    const std::string path = tmp.path("early.jpg");
    fbtest::writeFile(path, codectest::jpegFromLibrary(30, 40));
    fbtest::ReportCapture reports;
    // Row mode closes after 1 of 40 rows, frame mode before any read. In both the decoder stops
    // with data left, which must not be reported as an error.
    for (int mode : {FBmode::ReadLine, FBmode::ReadFrame}) {
        FB* fb = FBopen(path.c_str(), mode, -1, 0, 0, 0, 0.0f, 0, 0.0f);
        ASSERT_TRUE(fb) << FBgetError();
        std::vector<uint8_t> row(30 * 4);
        if (mode == FBmode::ReadLine) {
            EXPECT_EQ(FBread(fb, row.data()), 30);
        }
        EXPECT_EQ(FBclose(fb), 1);
    }
    EXPECT_EQ(statusReports(reports), "");
}

TEST_F(JpegReadTest, NotAJpegFailsTheOpenWithTheStatusReport) {
    const std::string path = tmp.path("text.jpg");
    fbtest::writeFile(path, std::string("this is not a picture at all\n"));
    fbtest::ReportCapture reports;
    EXPECT_EQ(FBopen(path.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 0.0f), nullptr);
    EXPECT_EQ(statusReports(reports), "[Failed to load image.]");
    const std::string e = FBgetError();
    // libjpeg goes on to name the bytes it found in this message, so the text is searched for and
    // not compared whole.
    EXPECT_NE(e.find("FBopen: (" + path + ") Can't read the JPEG header: Not a JPEG file"), std::string::npos)
        << e;
    // The failed open left no handle behind: the first entry is free again.
    FB* fb = FBopen(path.c_str(), FBmode::WriteFrame, FBformat::PIX, 1, 1, 3, 0, 0, 0);
    ASSERT_TRUE(fb);
    EXPECT_EQ(fb->index, 0);
    FBclose(fb);
}

TEST_F(JpegReadTest, CompressedJpegCannotBeReadFromThePipe) {
    FB_REQUIRE_TOOL("compress");
    const std::string plain = tmp.path("plain.jpg");
    fbtest::writeFile(plain, codectest::jpegFromLibrary(8, 8));
    // The compressed file keeps a .jpg name, so it is the contents and not the name that lead to
    // the pipe. The JPEG reader does not take its data from there and the open fails.
    ASSERT_EQ(fbtest::run("compress -c " + shq(plain) + " > " + shq(tmp.path("z.jpg"))), 0);
    const std::string path = tmp.path("z.jpg");
    EXPECT_EQ(FBopen(path.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 0.0f), nullptr);
    EXPECT_EQ(std::string(FBgetError()), "FBopen: (" + path + ") Can't read JPEG format from a pipe.");
}

TEST_F(JpegReadTest, CallersDescriptorStaysOpen) {
    const std::string path = tmp.path("fd.jpg");
    fbtest::writeFile(path, codectest::jpegFromLibrary(6, 4));
    codectest::expectCallersDescriptorStaysOpen(path, FBopenReadJPEG, 6, 4);
}

// Offsets of a marker segment in a JPEG file (the marker's 0xFF byte).
size_t findMarker(const std::vector<uint8_t>& d, uint8_t marker) {
    // Looks for the two bytes without walking the segments, so the first match counts. The bound
    // is written i + 1 < size because size - 1 would wrap around for an empty vector; a marker not
    // found gives npos.
    for (size_t i = 0; i + 1 < d.size(); ++i)
        if (d[i] == 0xFF && d[i + 1] == marker) return i;
    return std::string::npos;
}

TEST_F(JpegReadTest, CraftedFiles) {
    const std::vector<uint8_t> good = codectest::jpegFromLibrary(16, 16);
    const size_t sof = findMarker(good, 0xC0), sos = findMarker(good, 0xDA);
    ASSERT_NE(sof, std::string::npos);
    ASSERT_NE(sos, std::string::npos);
    // Copies the good file and patches the size in its frame header. After the marker come 2
    // length bytes and 1 precision byte, so height is at +5 and width at +7, high byte first:
    // width 40000 is 0x9C40, stored as 0x9C, 0x40.
    auto withSize = [&](int width, int height) {
        std::vector<uint8_t> d = good;
        d[sof + 5] = static_cast<uint8_t>(height >> 8);
        d[sof + 6] = static_cast<uint8_t>(height);
        d[sof + 7] = static_cast<uint8_t>(width >> 8);
        d[sof + 8] = static_cast<uint8_t>(width);
        return d;
    };
    // The segment length counts its own two bytes but not the marker, so the scan data starts at
    // sos + 2 + length. A header for three components is 12 bytes long, which puts the data at sos
    // + 14.
    const size_t scanStart = sos + 2 + (good[sos + 2] << 8 | good[sos + 3]);
    // This one stops just before the frame header, so libjpeg never learns a size; noScanData
    // stops just after the scan header, so the size is known but no block follows.
    std::vector<uint8_t> headerOnly(good.begin(), good.begin() + sof);
    std::vector<uint8_t> noScanData(good.begin(), good.begin() + scanStart);
    std::vector<uint8_t> badHuffman = good;
    const size_t dht = findMarker(good, 0xC4);
    ASSERT_NE(dht, std::string::npos);
    // After the marker, the length and the table's class byte come 16 counts, one for each code
    // length, at +5 to +20. All set to 255 they add up to 4080 codes, where a table holds at most
    // 256.
    for (size_t i = dht + 5; i < dht + 21; ++i)
        badHuffman[i] = 0xFF; // code counts beyond any table

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool opens;
        const char* message; // in the error text after the open failed
    } cases[] = {
        {"zero height", withSize(16, 0), false, "Can't read the JPEG header"},
        {"width beyond 32767", withSize(40000, 16), false, "image size 40000x16"},
        {"height beyond 32767", withSize(16, 32768), false, "image size 16x32768"},
        {"ends before any frame header", headerOnly, false, "Can't read the JPEG header"},
        {"bad Huffman table", badHuffman, false, "Can't read the JPEG header"},
        {"only the start marker",
         {0xFF, 0xD8, 0xFF, 0xD8, 0, 0, 0, 0, 0, 0, 0},
         false,
         "Can't read the JPEG header"},
        // A scan that ends early decodes with libjpeg's grey fill (and its
        // warning): the picture's size is still known and bounded.
        {"scan data missing", noScanData, true, nullptr},
        // libjpeg would make up every missing block of it, and a frame of
        // 4 GB would be filled with them.
        {"huge picture in a tiny file", withSize(32767, 32767), false,
         "JPEG data too short for its 32767x32767 picture"},
    };
    codectest::StderrCapture quiet;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = tmp.path("crafted.jpg");
        fbtest::writeFile(path, c.bytes);
        fbtest::ReportCapture reports;
        // The text is cleared for each case, so a message left by the previous one cannot satisfy
        // the search below.
        FBerror("");
        FB* fb = FBopen(path.c_str(), FBmode::ReadLine, -1, 0, 0, 0, 0.0f, 0, 0.0f);
        EXPECT_EQ(fb != nullptr, c.opens) << FBgetError();
        if (!fb) {
            EXPECT_NE(std::string(FBgetError()).find(c.message), std::string::npos) << FBgetError();
            continue;
        }
        std::vector<uint8_t> row(4 * static_cast<size_t>(fb->width));
        for (int y = 0; y < 20 && y < fb->height; ++y)
            EXPECT_EQ(FBread(fb, row.data()), fb->width);
        EXPECT_EQ(FBclose(fb), 1);
        EXPECT_EQ(statusReports(reports), "") << "an early close reports nothing";
    }
}

TEST_F(JpegReadTest, ComponentCountOtherThan134FailsTheRead) {
    // A two-component frame: libjpeg decodes it as an unknown colour space.
    std::vector<uint8_t> good = codectest::jpegFromLibrary(8, 8);
    size_t sof = findMarker(good, 0xC0), sos = findMarker(good, 0xDA);
    ASSERT_NE(sof, std::string::npos);
    std::vector<uint8_t> d(good.begin(), good.begin() + sof);
    // Length 14 is 8 plus 3 for each of two components. Then come 8-bit samples, height 8, width 8
    // and the count 2, followed by id, sampling 1x1 and quantization table 0 for each.
    const uint8_t frameHeader[] = {0xFF, 0xC0, 0, 14, 8, 0, 8, 0, 8, 2, 1, 0x11, 0, 2, 0x11, 0};
    d.insert(d.end(), frameHeader, frameHeader + sizeof frameHeader);
    // Length 10 is 6 plus 2 for each component. Both use Huffman tables 0, and the band 0 to 63
    // with no approximation bits makes it an ordinary sequential scan.
    const uint8_t scanHeader[] = {0xFF, 0xDA, 0, 10, 2, 1, 0x00, 2, 0x00, 0, 63, 0};
    d.insert(d.end(), scanHeader, scanHeader + sizeof scanHeader);
    for (int i = 0; i < 64; ++i)
        d.push_back(0x00);
    d.push_back(0xFF);
    d.push_back(0xD9);
    (void)sos;
    const std::string path = tmp.path("two.jpg");
    fbtest::writeFile(path, d);
    codectest::StderrCapture quiet;
    // The open succeeds, because the component count is refused only when pixels are asked for.
    FB* fb = FBopen(path.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 0.0f);
    ASSERT_TRUE(fb) << FBgetError();
    // The frame is filled with 7 beforehand, so the comparison after the failed read shows that no
    // pixel was stored. row stays at 7 as well, which is height 8 - 1 and has nothing to do with
    // the fill value.
    std::vector<uint8_t> frame(8 * 8 * 4, 7);
    EXPECT_EQ(FBread(fb, frame.data()), 0);
    EXPECT_NE(std::string(FBgetError()).find("components=2"), std::string::npos) << FBgetError();
    EXPECT_EQ(frame, std::vector<uint8_t>(8 * 8 * 4, 7));
    EXPECT_EQ(fb->row, 7);
    EXPECT_EQ(FBclose(fb), 1);
}

class JpegSweep : public fbtest::DamageSweep {};

TEST_P(JpegSweep, CutsAndFlipsFailCleanly) {
    codectest::StderrCapture quiet; // libjpeg's warnings about each copy
    fbtest::sweepReads(GetParam().make(), "damaged.jpg", GetParam().only(fbtest::flipping({0xA5})));
}

// Each fixture holds a function and not the bytes, so no JPEG is encoded while this list is being
// initialized.
const std::vector<fbtest::SweepFixture> kJpegSweepFixtures = {
    {"baseline_16x16", [] { return codectest::jpegFromLibrary(16, 16); }},
};

// A TEST_P runs nothing until its suite is instantiated with parameters, so this line is what
// turns the fixtures above into tests. To sweep another kind of file, add an entry to the list.
FB_SWEEP_FIXTURES(JpegSweep, kJpegSweepFixtures);

} // namespace
