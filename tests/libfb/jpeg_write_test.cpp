// The JPEG writer: the file libjpeg would make from packed RGB, density and
// quality, row mode, descriptors, failures and the files finished at unload.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <jpeglib.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "decode_checks.h"
#include "fb.h"
#include "test_support.h"

namespace {

using fbtest::shq;

// The JPEG libjpeg makes from the frame's R, G, B (top row first) with the
// default parameters, the given quality and density: what our writer must
// produce byte for byte.
std::vector<uint8_t> referenceJpeg(const std::vector<uint8_t>& frame, int width, int height, int quality,
                                   int unit, int density) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The standard error manager ends the process on a fatal error, so a reference that cannot be
    // made stops the run rather than returning a partial file. It is set before
    // jpeg_create_compress, which may already report through it.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    // A null buffer and a size of 0 make jpeg_mem_dest allocate the output itself and grow it as
    // needed.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so they come after it. They also reset density and
    // quality, so both are set afterwards; called later, this would undo them.
    jpeg_set_defaults(&cinfo);
    cinfo.density_unit = static_cast<UINT8>(unit);
    cinfo.X_density = static_cast<UINT16>(density);
    cinfo.Y_density = static_cast<UINT16>(density);
    // TRUE keeps quantizer steps within baseline's 255. At quality 10 the scale is 5000 / 10 = 500
    // percent, so a base step of 99 would become 495 and is held at 255.
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(3 * static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        // Frames hold the bottom row first and a JPEG the top row first. For height 23, scanline 0
        // comes from frame row 22.
        const uint8_t* src = &frame[4 * static_cast<size_t>(width) * (height - 1 - y)];
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                row[3 * x + c] = src[4 * x + c];
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // Finishing flushes the last bytes and only then stores the final buffer and length in out and
    // size, so neither may be read earlier.
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> result(out, out + size);
    // The buffer came from malloc inside libjpeg and belongs to the caller; jpeg_destroy_compress
    // does not release it.
    free(out);
    jpeg_destroy_compress(&cinfo);
    return result;
}

// The round-trip tolerance of smooth ramps at quality 95: mean and
// largest difference of one R, G or B sample.
constexpr double kRoundTripMean = 1.0;
// One sample may stray this far at sharp spots such as block edges, while the mean stays under its
// own tighter limit.
constexpr int kRoundTripLargest = 8;

// gtest builds a new fixture for each test, so every test has its own directory and file names
// need to differ only within one test.
struct JpegWriteTest : ::testing::Test {
    fbtest::TempDir tmp;

    // Writes one whole frame and reads the file back after the close, since the file is complete
    // only then. A failed open is recorded and gives an empty vector; ASSERT macros cannot be used
    // in a function that returns a value.
    std::vector<uint8_t> writeJpeg(const std::string& name, const std::vector<uint8_t>& frame, int width,
                                   int height, float quality, float resolution = 72.0f, int unit = 2) {
        const std::string path = tmp.path(name);
        FB* fb = FBopen(path.c_str(), FBmode::WriteFrame, FBformat::JPEG, width, height, 3, resolution, unit,
                        quality);
        EXPECT_TRUE(fb) << FBgetError();
        if (!fb) return {};
        EXPECT_EQ(FBwrite(fb, const_cast<uint8_t*>(frame.data())), 1);
        EXPECT_EQ(FBclose(fb), 1) << FBgetError();
        return fbtest::readFile(path);
    }
};

std::vector<uint8_t> gradientFrame(int width, int height, unsigned seed = 1) {
    return fbtest::frameFromPicture(fbtest::gradientPicture(width, height, 4, 255, seed));
}

// Smooth ramps, the kind of picture a JPEG keeps closely; varying alpha.
std::vector<uint8_t> smoothFrame(int width, int height) {
    // Both sides must be at least 2, because the ramps divide by width - 1 and height - 1.
    std::vector<uint8_t> frame(4 * static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* px = &frame[4 * (static_cast<size_t>(y) * width + x)];
            px[0] = static_cast<uint8_t>(255 * x / (width - 1));
            px[1] = static_cast<uint8_t>(255 * y / (height - 1));
            // Falls from 255 in the first pixel to 128 in the last: at 48x32 the last pixel has x
            // + y = 47 + 31 = 78, which equals the divisor.
            px[2] = static_cast<uint8_t>(255 - 127 * (x + y) / (width + height - 2));
            // Wraps modulo 256: x = 47, y = 31 gives 360, stored as 104.
            px[3] = static_cast<uint8_t>(x * 7 + y);
        }
    }
    return frame;
}

// The JFIF APP0 fields: density unit, X density, Y density.
struct Density {
    int unit, x, y;
};
Density jfifDensity(const std::vector<uint8_t>& d) {
    // The size is tested first, so the empty vector of a failed writeJpeg is never indexed; 18
    // bytes reach just past the last one read, d[17]. The -1 values match no expected density, so
    // a missing header fails the comparison.
    if (d.size() < 18 || d[2] != 0xFF || d[3] != 0xE0 || std::string(d.begin() + 6, d.begin() + 10) != "JFIF")
        return {-1, -1, -1};
    // Densities are stored high byte first: 300 is the bytes 1 and 44, and 1 << 8 | 44 gives 300
    // back.
    return {d[13], d[14] << 8 | d[15], d[16] << 8 | d[17]};
}

TEST_F(JpegWriteTest, FileIsWhatLibjpegMakesFromPackedRgb) {
    // Most sides are not multiples of 8, so the padding of partial blocks at the right and bottom
    // edges has to match libjpeg's too.
    struct Case {
        int width, height;
        float quality;
        int quality_used;
    } cases[] = {{37, 23, 90.0f, 90}, {1, 1, 50.0f, 50}, {64, 3, 100.0f, 100}, {5, 70, 10.0f, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::vector<uint8_t> frame = gradientFrame(c.width, c.height);
        const std::vector<uint8_t> file = writeJpeg("ref.jpg", frame, c.width, c.height, c.quality);
        // The writer's unit 2, the helper's default, must appear in the file as JFIF unit 1.
        EXPECT_EQ(file, referenceJpeg(frame, c.width, c.height, c.quality_used, 1, 72));
    }
}

TEST_F(JpegWriteTest, RoundTripKeepsSizeRowOrderAndDropsAlpha) {
    const int w = 48, h = 32;
    const std::vector<uint8_t> frame = smoothFrame(w, h);
    // writeJpeg casts const away before FBwrite, so a copy is passed and compared with the
    // untouched original.
    std::vector<uint8_t> written = frame;
    const std::vector<uint8_t> file = writeJpeg("round.jpg", written, w, h, 95.0f);
    EXPECT_EQ(written, frame) << "the caller's frame was changed";

    // Alpha never reaches the file: any alpha gives the same bytes.
    std::vector<uint8_t> clear = frame;
    for (size_t i = 3; i < clear.size(); i += 4)
        clear[i] = 0;
    EXPECT_EQ(writeJpeg("alpha0.jpg", clear, w, h, 95.0f), file);

    std::vector<uint8_t> back;
    int rw, rh, channels;
    // Fatal on failure, because rw, rh and channels have no initial values to compare.
    ASSERT_TRUE(fbtest::readWholeFrame(tmp.path("round.jpg"), &back, &rw, &rh, &channels));
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    for (size_t i = 3; i < back.size(); i += 4)
        ASSERT_EQ(back[i], 255);
    // Within the tolerance of a q95 round trip with 4:2:0 chroma...
    codectest::Difference same = codectest::compareFrames(back, frame, false);
    EXPECT_LE(same.mean, kRoundTripMean);
    RecordProperty("mean_difference", std::to_string(same.mean));
    EXPECT_LE(same.largest, kRoundTripLargest);
    // ...and far from the picture upside down.
    std::vector<uint8_t> flipped(frame.size());
    // Row y moves to row h - 1 - y, so row 0 lands in row 31.
    for (int y = 0; y < h; ++y)
        std::copy(frame.begin() + 4 * w * y, frame.begin() + 4 * w * (y + 1),
                  flipped.begin() + 4 * w * (h - 1 - y));
    EXPECT_GT(codectest::compareFrames(back, flipped, false).mean, 10 * kRoundTripMean);
}

TEST_F(JpegWriteTest, DensityUnitAndValues) {
    // Unit 2 becomes JFIF 1, unit 1 becomes 2, and 0 or an unknown 7 becomes 0. Resolutions round
    // to the nearest whole number, so 299.5 gives 300 and 72.49 gives 72. A negative one wraps to
    // 16 bits: -2.5 rounds to -3, stored as 65536 - 3 = 65533.
    struct Case {
        float resolution;
        int unit;
        Density expected;
    } cases[] = {
        {72.0f, 2, {1, 72, 72}},       {28.35f, 1, {2, 28, 28}},         {300.0f, 0, {0, 300, 300}},
        {299.5f, 7, {0, 300, 300}},    {72.49f, 2, {1, 72, 72}},         {0.0f, 2, {1, 0, 0}},
        {-2.5f, 1, {2, 65533, 65533}}, {65535.4f, 2, {1, 65535, 65535}},
    };
    const std::vector<uint8_t> frame = gradientFrame(8, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.resolution) + " unit " + std::to_string(c.unit));
        Density d = jfifDensity(writeJpeg("density.jpg", frame, 8, 8, 75.0f, c.resolution, c.unit));
        EXPECT_EQ(d.unit, c.expected.unit);
        EXPECT_EQ(d.x, c.expected.x);
        EXPECT_EQ(d.y, c.expected.y);
    }
}

TEST_F(JpegWriteTest, QualityIsTruncatedToItsWholeNumber) {
    const std::vector<uint8_t> frame = gradientFrame(24, 24);
    const std::vector<uint8_t> q75 = writeJpeg("q75.jpg", frame, 24, 24, 75.0f);
    EXPECT_EQ(writeJpeg("q759.jpg", frame, 24, 24, 75.9f), q75);
    // Shows that one whole step of quality does change this picture's bytes, so the equality above
    // means something.
    EXPECT_NE(writeJpeg("q76.jpg", frame, 24, 24, 76.0f), q75);
    // Beyond 0..100 libjpeg's own clamping holds.
    EXPECT_EQ(writeJpeg("q250.jpg", frame, 24, 24, 250.0f), writeJpeg("q100.jpg", frame, 24, 24, 100.0f));
    // libjpeg raises a quality of 0 or less to 1.
    EXPECT_EQ(writeJpeg("qneg.jpg", frame, 24, 24, -3.0f), writeJpeg("q1.jpg", frame, 24, 24, 1.0f));
}

TEST_F(JpegWriteTest, SecondFrameWriteWritesNothing) {
    const std::string path = tmp.path("twice.jpg");
    const std::vector<uint8_t> frame = gradientFrame(10, 10);
    FB* fb = FBopen(path.c_str(), FBmode::WriteFrame, FBformat::JPEG, 10, 10, 3, 72.0f, 2, 90.0f);
    ASSERT_TRUE(fb) << FBgetError();
    EXPECT_EQ(FBget_BitsPerChannel(fb), 1);
    EXPECT_EQ(FBwrite(fb, const_cast<uint8_t*>(frame.data())), 1);
    // Another seed, so that a second frame reaching the file would show in the comparison below.
    std::vector<uint8_t> other = gradientFrame(10, 10, 7);
    // The extra frame is accepted with 1 but ignored, and the close still succeeds. Row mode
    // differs: there a surplus row answers 0.
    EXPECT_EQ(FBwrite(fb, other.data()), 1);
    EXPECT_EQ(FBclose(fb), 1);
    EXPECT_EQ(fbtest::readFile(path), referenceJpeg(frame, 10, 10, 90, 1, 72));
}

TEST_F(JpegWriteTest, RowModeTakesOneRowACallTopFirst) {
    const int w = 20, h = 12;
    const std::vector<uint8_t> frame = gradientFrame(w, h);
    const std::string path = tmp.path("rows.jpg");
    FB* fb = FBopen(path.c_str(), FBmode::WriteLine, FBformat::JPEG, w, h, 3, 72.0f, 2, 80.0f);
    ASSERT_TRUE(fb) << FBgetError();
    // Counts down because the frame's last row is the picture's top: y = 11 takes bytes 880 to 959
    // first.
    for (int y = h - 1; y >= 0; --y) {
        // Each row in a buffer of its own size, so a read past it would show.
        std::vector<uint8_t> row(frame.begin() + 4 * w * y, frame.begin() + 4 * w * (y + 1));
        ASSERT_EQ(FBwrite(fb, row.data()), 1) << y;
    }
    std::vector<uint8_t> extra(4 * w);
    // Empties the error text, so the message compared below can only come from the refused write.
    FBerror("");
    EXPECT_EQ(FBwrite(fb, extra.data()), 0);
    EXPECT_EQ(std::string(FBgetError()),
              "FBwrite: every row of JPEG file \"" + path + "\" is already written (rows=12)");
    // The refused thirteenth row does not spoil the file; the twelve before it make it complete.
    EXPECT_EQ(FBclose(fb), 1) << FBgetError();
    EXPECT_EQ(fbtest::readFile(path), referenceJpeg(frame, w, h, 80, 1, 72));
}

TEST_F(JpegWriteTest, IncompleteFileClosesWithFailure) {
    const std::vector<uint8_t> frame = gradientFrame(8, 8);
    const std::string path = tmp.path("incomplete.jpg");
    FB* fb = FBopen(path.c_str(), FBmode::WriteFrame, FBformat::JPEG, 8, 8, 3, 72.0f, 2, 90.0f);
    ASSERT_TRUE(fb) << FBgetError();
    EXPECT_EQ(FBclose(fb), 0);
    EXPECT_EQ(std::string(FBgetError()),
              "FBclose: JPEG file \"" + path + "\" is incomplete (rows written=0, height=8)");

    fb = FBopen(path.c_str(), FBmode::WriteLine, FBformat::JPEG, 8, 8, 3, 72.0f, 2, 90.0f);
    ASSERT_TRUE(fb);
    // In row mode one call takes one row, so only the first 32 bytes of this frame are used and
    // seven rows stay unwritten.
    EXPECT_EQ(FBwrite(fb, const_cast<uint8_t*>(frame.data())), 1);
    EXPECT_EQ(FBclose(fb), 0);
    EXPECT_NE(std::string(FBgetError()).find("rows written=1, height=8"), std::string::npos);
}

TEST_F(JpegWriteTest, UncreatableFileFailsTheOpenWithBothReports) {
    const std::string path = tmp.path("no/such/dir/x.jpg");
    // Must exist before the open, which reports to stderr as well as through FBgetError, with
    // different wording in each.
    codectest::StderrCapture err;
    FBerror("");
    EXPECT_EQ(FBopen(path.c_str(), FBmode::WriteFrame, FBformat::JPEG, 8, 8, 3, 72.0f, 2, 90.0f), nullptr);
    EXPECT_EQ(err.text(), "can't open " + path + "\n");
    EXPECT_EQ(std::string(FBgetError()),
              "FB: Can't open JPEG file \"" + path + "\" for writing. No such file or directory");
}

TEST_F(JpegWriteTest, SizeOutsideTheRangeIsRefused) {
    // Covers each side below 1 and above 32767, with the other side valid.
    for (auto size : {std::pair<int, int>{0, 8}, {8, -1}, {32768, 8}, {8, 40000}}) {
        const std::string path = tmp.path("size.jpg");
        EXPECT_EQ(
            FBopen(path.c_str(), FBmode::WriteFrame, FBformat::JPEG, size.first, size.second, 3, 0, 0, 90),
            nullptr);
        EXPECT_NE(std::string(FBgetError()).find("outside 1..32767"), std::string::npos) << FBgetError();
        // The refusal comes before the file is created, so no empty file is left behind.
        EXPECT_FALSE(fbtest::fileExists(path));
    }
}

TEST_F(JpegWriteTest, CallersDescriptorIsWrittenAndLeftOpen) {
    const std::string path = tmp.path("fd.jpg");
    const std::vector<uint8_t> frame = gradientFrame(9, 7);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    FB* fb = FBopenfd(fd, FBmode::WriteFrame, FBformat::JPEG, 9, 7, 3);
    ASSERT_TRUE(fb) << FBgetError();
    EXPECT_EQ(FBwrite(fb, const_cast<uint8_t*>(frame.data())), 1);
    EXPECT_EQ(FBclose(fb), 1);
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the caller's descriptor was closed";
    // The byte lands directly after the JPEG, so the comparison below also shows that FBclose had
    // already written everything out.
    EXPECT_EQ(::write(fd, "X", 1), 1) << "the caller's descriptor no longer writes";
    EXPECT_EQ(close(fd), 0);
    std::vector<uint8_t> file = fbtest::readFile(path);
    // pop_back on an empty vector is undefined, so the size is checked before the extra byte is
    // removed.
    ASSERT_GE(file.size(), 3u);
    file.pop_back();
    // FBopenfd has no resolution or quality: density 0, libjpeg quality 1.
    EXPECT_EQ(file, referenceJpeg(frame, 9, 7, 1, 0, 0));
}

TEST_F(JpegWriteTest, WriteErrorFailsTheWriteAndTheClose) {
    // The device opens normally but fails every write for lack of space, which puts the error in
    // FBwrite rather than FBopen.
    if (!fbtest::fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // Noise compresses badly, so libjpeg's output buffer fills and is written.
    const int w = 256, h = 256;
    std::vector<uint8_t> frame(4 * w * h);
    // A fixed start value gives the same noise on every run, and unsigned overflow is well
    // defined.
    unsigned state = 5;
    for (uint8_t& b : frame)
        b = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 16);
    FB* fb = FBopen("/dev/full", FBmode::WriteFrame, FBformat::JPEG, w, h, 3, 72.0f, 2, 95.0f);
    ASSERT_TRUE(fb) << FBgetError();
    EXPECT_EQ(FBwrite(fb, frame.data()), 0);
    EXPECT_NE(std::string(FBgetError())
                  .find("FBwrite: JPEG compression of \"/dev/full\" failed: Output file write error"),
              std::string::npos)
        << FBgetError();
    // The error ended the compressor: later writes and the close fail.
    EXPECT_EQ(FBwrite(fb, frame.data()), 0);
    EXPECT_EQ(FBclose(fb), 0);
}

TEST_F(JpegWriteTest, StandardOutputIsWrittenAndLeftOpen) {
    const std::string path = tmp.path("stdout.jpg");
    const std::vector<uint8_t> frame = gradientFrame(6, 6);
    // Runs in a child process, so redirecting stdout leaves the test program's own output alone.
    // The exit code tells which step failed: 2 the redirect, 3 the JPEG, 4 the text after it.
    // _exit does not flush stdio, hence the explicit fflush.
    EXPECT_EXIT(
        {
            if (!freopen(path.c_str(), "wb", stdout)) _exit(2);
            FB* fb = FBopen("stdout", FBmode::WriteFrame, FBformat::JPEG, 6, 6, 3, 72.0f, 2, 90.0f);
            if (!fb || FBwrite(fb, const_cast<uint8_t*>(frame.data())) != 1 || FBclose(fb) != 1) _exit(3);
            // Standard output is still open after the close.
            if (fputs("END", stdout) < 0 || fflush(stdout) != 0) _exit(4);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::vector<uint8_t> expected = referenceJpeg(frame, 6, 6, 90, 1, 72);
    // END must follow the last JPEG byte; image data flushed later than the close would come after
    // it.
    expected.insert(expected.end(), {'E', 'N', 'D'});
    EXPECT_EQ(fbtest::readFile(path), expected);
}

// The child must leave through exit, which runs exit handlers and static destructors; _exit would
// skip them and leave the file unfinished. Code 3 marks a failed open or write.
TEST_F(JpegWriteTest, UnloadFinishesFilesStillOpen) {
    const std::string path = tmp.path("unclosed.jpg");
    const std::vector<uint8_t> frame = gradientFrame(13, 11);
    // The child writes the whole frame, never closes, and ends normally: the
    // library's unload finishes the file.
    EXPECT_EXIT(
        {
            FB* fb = FBopen(path.c_str(), FBmode::WriteFrame, FBformat::JPEG, 13, 11, 3, 72.0f, 2, 90.0f);
            if (!fb || FBwrite(fb, const_cast<uint8_t*>(frame.data())) != 1) _exit(3);
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(fbtest::readFile(path), referenceJpeg(frame, 13, 11, 90, 1, 72));
}

} // namespace
