// The BMP writer: the bytes of the header and rows, pixels per metre, the
// caller's buffer, row order, round trips, what other decoders make of our
// files, and the refused and failing writes.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "bmp_bytes.h"
#include "bmp_reference_decoders.h"
#include "fb.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using bmpbytes::get16;
using bmpbytes::get32;

// Asks for four channels whatever the format, so buffers in these tests hold 4 bytes a pixel even
// for BMP24. A refused open comes back as null, and a handle that is returned is the caller's to
// close.
FB* openWrite(const std::string& path, int format, int width, int height, int mode = FBmode::WriteFrame,
              float resolution = 72.0f, int unit = 2) {
    return FBopen(path.c_str(), mode, format, width, height, 4, resolution, unit, 90.0f);
}

// A frame (bottom row first) whose every byte tells its place.
Bytes numberedFrame(int width, int height) {
    // Widened to size_t before multiplying, so the product is not formed in int.
    Bytes f(static_cast<size_t>(width) * height * 4);
    // The bytes run 3, 10, 17, 24 and so on, modulo 256. As 7 is odd, no value repeats within 256
    // bytes, so in a frame as small as 4x10 (160 bytes) a swapped channel or a misplaced row shows
    // up.
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = static_cast<uint8_t>(i * 7 + 3);
    return f;
}

// Writes one whole frame and gives the file's bytes, read only after FBclose has finished with it.
// A failed open is recorded as a test failure and gives an empty vector, so callers check the size
// before indexing.
Bytes writeFrame(const std::string& path, int format, int width, int height, const Bytes& frame) {
    FB* fb = openWrite(path, format, width, height);
    EXPECT_TRUE(fb) << FBgetError();
    if (!fb) return {};
    // FBwrite takes a writable pointer. Comparing this copy with the const original afterwards
    // catches a red and blue swap left behind in the caller's buffer.
    Bytes copy = frame;
    EXPECT_EQ(FBwrite(fb, copy.data()), width * height);
    EXPECT_EQ(copy, frame) << "the caller's frame is left as given";
    EXPECT_EQ(FBclose(fb), 1);
    return fbtest::readFile(path);
}

TEST(BmpWrite, HeaderAndRowBytes) {
    fbtest::TempDir tmp;
    struct Case {
        int format, width, height;
        // rowBytes is the row rounded up to a multiple of 4, and fileSize is 54 + height *
        // rowBytes. One 24-bit pixel is 3 bytes, padded to 4, so five rows give 54 + 20 = 74; four
        // pixels are 12 bytes and need no padding, giving 66.
        uint32_t fileSize, rowBytes;
    } cases[] = {
        {FBformat::BMP24, 1, 5, 74, 4},
        {FBformat::BMP24, 3, 2, 78, 12},
        {FBformat::BMP32, 3, 2, 78, 12},
        {FBformat::BMP24, 4, 1, 66, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.width << "x" << c.height);
        const Bytes frame = numberedFrame(c.width, c.height);
        const Bytes file = writeFrame(tmp.path("h.bmp"), c.format, c.width, c.height, frame);
        // Must stop the test on a wrong size: the slices and row pointers below index up to
        // fileSize unchecked.
        ASSERT_EQ(file.size(), c.fileSize);
        const bool is32 = c.format == FBformat::BMP32;
        Bytes fileHeader = {'B', 'M'};
        bmpbytes::put32(fileHeader, c.fileSize);
        bmpbytes::put32(fileHeader, 0);
        bmpbytes::put32(fileHeader, 54);
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 14), fileHeader);
        // The 40-byte info header. The height is positive, which in BMP means bottom row first.
        // After planes and depth come compression 0, image size 0 (allowed for uncompressed data),
        // both resolutions and two colour counts. 72 per inch is 72 / 0.0254 = 2834.6, rounded to
        // 2835.
        Bytes info;
        for (uint32_t v : {40u, static_cast<uint32_t>(c.width), static_cast<uint32_t>(c.height)})
            bmpbytes::put32(info, v);
        bmpbytes::put16(info, 1);
        bmpbytes::put16(info, is32 ? 32 : 24);
        for (uint32_t v : {0u, 0u, 2835u, 2835u, 0u, 0u})
            bmpbytes::put32(info, v);
        EXPECT_EQ(Bytes(file.begin() + 14, file.begin() + 54), info);
        // Rows in frame order (bottom row first): B, G, R (, A), then zero padding.
        for (int y = 0; y < c.height; ++y) {
            const uint8_t* row = &file[54 + y * c.rowBytes];
            for (int x = 0; x < c.width; ++x) {
                const uint8_t* px = &frame[(static_cast<size_t>(y) * c.width + x) * 4];
                const uint8_t* out = row + x * (is32 ? 4 : 3);
                EXPECT_EQ(Bytes(out, out + (is32 ? 4 : 3)),
                          is32 ? Bytes({px[2], px[1], px[0], px[3]}) : Bytes({px[2], px[1], px[0]}));
            }
            // Runs only where the pixels end short of a multiple of 4: byte 3 at width 1, bytes 9
            // to 11 at width 3 in 24 bits, and not at all for the other two cases.
            for (uint32_t i = c.width * (is32 ? 4 : 3); i < c.rowBytes; ++i)
                EXPECT_EQ(row[i], 0) << "padding";
        }
    }
}

TEST(BmpWrite, PixelsPerMetreForEachUnit) {
    fbtest::TempDir tmp;
    struct Case {
        float resolution;
        int unit;
        // Unit 2 counts per inch (300 / 0.0254 = 11811) and unit 1 per centimetre (10 * 100 =
        // 1000); units 0 and 3 give 0. The field is a signed 32-bit number, so a negative
        // resolution keeps its sign and a huge one stops at the largest value.
        uint32_t ppm;
    } cases[] = {
        {72.0f, 2, 2835},
        {300.0f, 2, 11811},
        {10.0f, 1, 1000},
        {28.35f, 1, 2835},
        {72.0f, 0, 0},
        {72.0f, 3, 0},
        {-72.0f, 2, static_cast<uint32_t>(-2835)},
        {1e30f, 2, 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.resolution << " unit " << c.unit);
        // No pixels are written, since the header already goes out during the open.
        FB* fb =
            openWrite(tmp.path("r.bmp"), FBformat::BMP24, 1, 1, FBmode::WriteFrame, c.resolution, c.unit);
        ASSERT_TRUE(fb);
        EXPECT_EQ(FBclose(fb), 1);
        const Bytes file = fbtest::readFile(tmp.path("r.bmp"));
        // Offsets 38 and 42 are the horizontal and vertical resolution, 24 and 28 bytes into the
        // info header that starts at 14.
        EXPECT_EQ(get32(file, 38), c.ppm);
        EXPECT_EQ(get32(file, 42), c.ppm);
    }
}

TEST(BmpWrite, RowModeAppendsRowsAndKeepsTheCallersRow) {
    fbtest::TempDir tmp;
    for (int format : {FBformat::BMP24, FBformat::BMP32}) {
        const std::string path = tmp.path("rows.bmp");
        FB* fb = openWrite(path, format, 2, 3, FBmode::WriteLine);
        ASSERT_TRUE(fb);
        EXPECT_EQ(fb->format, format);
        EXPECT_EQ(fb->row, 0);
        for (int i = 0; i < 3; ++i) {
            // The first byte marks the row: 1, 11, 21. The other bytes are the same in each row,
            // so this one alone proves the order.
            Bytes row = {static_cast<uint8_t>(10 * i + 1), 2, 3, 4, 5, 6, 7, 8};
            const Bytes given = row;
            EXPECT_EQ(FBwrite(fb, row.data()), 2);
            EXPECT_EQ(row, given);
        }
        EXPECT_EQ(FBclose(fb), 1);
        // The first row written is the bottom row of the picture.
        std::vector<uint8_t> frame;
        int w, h, ch;
        ASSERT_TRUE(fbtest::readWholeFrame(path, &frame, &w, &h, &ch));
        // Two pixels of 4 bytes make 8 bytes a row, so frame[i * 8] is the red byte that starts
        // row i.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(frame[i * 8], 10 * i + 1) << "frame row " << i;
        FB* rows = bmpbytes::openRead(path, FBmode::ReadLine);
        // Row reads go from the top down while row writes go from the bottom up, so the first row
        // read is the third written, marked 10 * 2 + 1 = 21.
        Bytes top(8);
        ASSERT_EQ(FBread(rows, top.data()), 2);
        EXPECT_EQ(top[0], 21) << "row mode reads the last row written first";
        FBclose(rows);
    }
}

TEST(BmpWrite, FramesReadBackAsWritten) {
    fbtest::TempDir tmp;
    // 700 x 600 spans several writes of the frame writer.
    for (auto size : {std::make_pair(1, 1), std::make_pair(5, 3), std::make_pair(700, 600)}) {
        for (int format : {FBformat::BMP24, FBformat::BMP32}) {
            SCOPED_TRACE(testing::Message() << size.first << "x" << size.second << " format " << format);
            const Bytes frame = fbtest::frameFromPicture(fbtest::gradientPicture(size.first, size.second, 4));
            writeFrame(tmp.path("rt.bmp"), format, size.first, size.second, frame);
            std::vector<uint8_t> back;
            int w, h, ch;
            ASSERT_TRUE(fbtest::readWholeFrame(tmp.path("rt.bmp"), &back, &w, &h, &ch));
            ASSERT_EQ(w, size.first);
            ASSERT_EQ(h, size.second);
            for (size_t i = 0; i < frame.size(); ++i) {
                // BMP24 stores no alpha, so every fourth byte reads back as 255 whatever was
                // written; BMP32 must return it unchanged.
                const uint8_t want = i % 4 == 3 && format == FBformat::BMP24 ? 255 : frame[i];
                // ASSERT ends the test at the first wrong byte; the largest frame has 1,680,000 of
                // them.
                ASSERT_EQ(back[i], want) << "byte " << i;
            }
        }
    }
}

TEST(BmpWrite, OtherDecodersReadOurFilesAsWritten) {
    // Each decoder is optional, and the test is skipped only when none of the three is there.
    const bool magick = fbtest::haveTool(fbtest::kConvert), netpbm = fbtest::haveTool("bmptopnm"),
               pillow = bmptools::havePillow();
    if (!magick && !netpbm && !pillow) GTEST_SKIP() << "no independent BMP decoder is installed";
    fbtest::TempDir tmp;
    // 31 pixels are 93 bytes in 24 bits, so the decoders must also step over 3 bytes of padding a
    // row.
    const fbtest::Picture source = fbtest::gradientPicture(31, 19, 4, 255, 3);
    const Bytes frame = fbtest::frameFromPicture(source);
    for (int format : {FBformat::BMP24, FBformat::BMP32}) {
        SCOPED_TRACE(format);
        const std::string path = tmp.path("ours.bmp");
        writeFrame(path, format, 31, 19, frame);
        fbtest::Picture ref;
        // ImageMagick is the one decoder here whose alpha is checked, and only for BMP32.
        const bmptools::Alpha alpha =
            format == FBformat::BMP32 ? bmptools::Alpha::Compare : bmptools::Alpha::Ignore;
        if (magick) {
            ASSERT_TRUE(bmptools::magickDecode(path, path, &ref));
            EXPECT_TRUE(bmptools::samePixels(frame, 31, 19, ref, alpha)) << "ImageMagick";
        }
        if (pillow) {
            ASSERT_TRUE(bmptools::pillowDecode(path, path, &ref));
            EXPECT_TRUE(bmptools::samePixels(frame, 31, 19, ref, bmptools::Alpha::Ignore)) << "Pillow";
        }
        if (netpbm && format == FBformat::BMP24) {
            ASSERT_EQ(fbtest::run("bmptopnm " + fbtest::shq(path) + " > " + fbtest::shq(path + ".ppm") +
                                  " 2>/dev/null"),
                      0);
            ASSERT_TRUE(fbtest::readPNM(path + ".ppm", &ref));
            EXPECT_TRUE(bmptools::samePixels(frame, 31, 19, ref, bmptools::Alpha::Ignore)) << "bmptopnm";
        }
    }
}

TEST(BmpWrite, RefusedOpens) {
    fbtest::TempDir tmp;
    // "stdout" and "filedescriptor" are relative names, so a file created by mistake would land in
    // the temporary directory, where the checks below look for it.
    fbtest::ScopedWorkingDirectory inTmp(tmp.dir());
    fbtest::ReportCapture capture;
    EXPECT_EQ(openWrite("stdout", FBformat::BMP24, 2, 2), nullptr);
    EXPECT_STREQ(FBgetError(), "FBopen: (stdout) Can't write BMP format from a pipe.");
    EXPECT_FALSE(fbtest::fileExists(tmp.path("stdout")));
    EXPECT_TRUE(capture.reports().empty());

    EXPECT_EQ(openWrite(tmp.path("no/such/dir.bmp"), FBformat::BMP32, 2, 2), nullptr);
    // ASSERT, because the next lines index the first report.
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_EQ(capture.reports()[0].first, ReportKind::MessageBox);
    EXPECT_EQ(capture.reports()[0].second, "Error: Failed to open DIB file \n");

    // One bad side is enough for a refusal: zero, negative, or above 32767.
    for (auto size : {std::make_pair(0, 2), std::make_pair(2, -1), std::make_pair(40000, 2)}) {
        EXPECT_EQ(openWrite(tmp.path("size.bmp"), FBformat::BMP24, size.first, size.second), nullptr);
        EXPECT_NE(std::string(FBgetError()).find("is outside 1..32767"), std::string::npos) << FBgetError();
    }

    // On a caller's descriptor the writer has no file to write its header to.
    const int fd = open(tmp.path("fd.bmp").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(FBopenfd(fd, FBmode::WriteFrame, FBformat::BMP24, 2, 2, 3), nullptr);
    // F_GETFD gives -1 on a closed descriptor and 0 on an open one without close-on-exec. The
    // refused open leaves ownership here, hence the close that follows.
    EXPECT_EQ(fcntl(fd, F_GETFD), 0) << "the caller's descriptor stays open";
    close(fd);
    EXPECT_FALSE(fbtest::fileExists(tmp.path("filedescriptor")));
}

TEST(BmpWrite, ReadAndWriteThroughTheWrongKindOfHandle) {
    fbtest::TempDir tmp;
    fbtest::writeFile(tmp.path("in.bmp"), bmpbytes::small24());
    FB* reader = bmpbytes::openRead(tmp.path("in.bmp"));
    ASSERT_TRUE(reader);
    Bytes frame = numberedFrame(3, 2);
    const Bytes given = frame;
    EXPECT_EQ(FBwrite(reader, frame.data()), 0) << "the file is open for reading only";
    // A refused write must not leave the buffer converted either.
    EXPECT_EQ(frame, given);
    EXPECT_EQ(FBclose(reader), 1);
    EXPECT_EQ(fbtest::readFile(tmp.path("in.bmp")), bmpbytes::small24());

    FB* writer = openWrite(tmp.path("out.bmp"), FBformat::BMP32, 3, 2);
    ASSERT_TRUE(writer);
    EXPECT_EQ(FBread(writer, frame.data()), 0);
    EXPECT_EQ(FBwrite_and_flush(writer, frame.data()), 6);
    // Sets a marker text, to show that a successful write and flush does not clear or replace an
    // earlier error.
    FBerror("kept");
    EXPECT_EQ(FBwrite_and_flush(writer, frame.data()), 6);
    EXPECT_STREQ(FBgetError(), "kept");
    EXPECT_EQ(FBclose(writer), 1);
}

TEST(BmpWrite, AFullFileStopsTheFrameAtTheLastWholeRow) {
    fbtest::TempDir tmp;
    // Room for the header and three and a half 24-bit rows of 12 bytes.
    fbtest::ScopedFileSizeLimit limit(54 + 3 * 12 + 6);
    FB* fb = openWrite(tmp.path("full.bmp"), FBformat::BMP24, 4, 10);
    ASSERT_TRUE(fb);
    Bytes frame = numberedFrame(4, 10);
    // Empties the error text, so that what is read below can only come from this write.
    FBerror("");
    // The limit leaves 42 bytes after the header, or three rows of 12 and 6 bytes over. The answer
    // counts pixels of whole rows only, 3 * 4 = 12, not the half row.
    EXPECT_EQ(FBwrite(fb, frame.data()), 3 * 4);
    EXPECT_EQ(std::string(FBgetError()),
              "FB: write error on \"" + tmp.path("full.bmp") + "\": File too large")
        << "a failed write says why";
    // The close still answers 1: the failure was reported by the write and is not repeated here.
    EXPECT_EQ(FBclose(fb), 1);

    fb = openWrite(tmp.path("full-rows.bmp"), FBformat::BMP24, 4, 10, FBmode::WriteLine);
    ASSERT_TRUE(fb);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(FBwrite(fb, frame.data()), 4);
    FBerror("");
    // Three rows end at byte 90, leaving 6 of the 12 the fourth needs. A row that does not fit
    // whole counts as 0 pixels.
    EXPECT_EQ(FBwrite(fb, frame.data()), 0);
    EXPECT_NE(std::string(FBgetError()).find("File too large"), std::string::npos) << FBgetError();
    EXPECT_EQ(FBclose(fb), 1);

    // Not even the header fits: the open fails with the reason.
    fbtest::ScopedFileSizeLimit smaller(20);
    // 20 bytes cannot hold the 54 of the headers, and as these are written during the open, the
    // caller gets null and has no handle to close.
    EXPECT_EQ(openWrite(tmp.path("no-header.bmp"), FBformat::BMP32, 4, 10), nullptr);
    EXPECT_EQ(std::string(FBgetError()),
              "FB: write error on \"" + tmp.path("no-header.bmp") + "\": File too large");
}

} // namespace
