/*
 * Gives the codec tests ways to get pixels out of the library, to get a reference for them, and to
 * compare the two. Pictures travel as frames of four bytes per pixel: readRows fills one through
 * row-mode reads, while expectedFrame builds one from a reference picture, such as one that
 * decodeWith obtained from an outside tool. compareFrames then measures how far two such frames
 * differ. Separate helpers capture what is printed to stderr, check who closes a file descriptor,
 * and make JPEG data either through the library or directly with libjpeg.
 */
#include "decode_checks.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <jpeglib.h>
#include <unistd.h>

namespace codectest {

// The swap is made on descriptor 2 itself, so output from C libraries is caught along with the
// program's own. Text already buffered is flushed first, or it would land in the capture file. If
// that file cannot be opened, stderr stays where it was.
StderrCapture::StderrCapture() {
    fflush(stderr);
    m_saved = dup(2);
    int fd = open(m_dir.path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        dup2(fd, 2);
        close(fd);
    }
}

// The flush has to come before descriptor 2 is restored, otherwise buffered text from the captured
// stretch would appear on the real stderr.
StderrCapture::~StderrCapture() {
    fflush(stderr);
    if (m_saved >= 0) {
        dup2(m_saved, 2);
        close(m_saved);
    }
}

// Capturing goes on after this call, and the file is never truncated in between, so a later call
// returns the earlier text again with anything new after it.
std::string StderrCapture::text() {
    fflush(stderr);
    std::vector<uint8_t> d = fbtest::readFile(m_dir.path("stderr"));
    return std::string(d.begin(), d.end());
}

::testing::AssertionResult readRows(const std::string& path, Rows* out) {
    FB* fb = FBopen(path.c_str(), FBmode::ReadLine, -1, 0, 0, 0, 0.0f, 0, 90.0f);
    if (!fb)
        return ::testing::AssertionFailure() << "row-mode open of " << path << " failed: " << FBgetError();
    out->width = fb->width;
    out->height = fb->height;
    const size_t rowBytes = 4 * static_cast<size_t>(fb->width);
    out->pixels.assign(rowBytes * fb->height, 0);
    for (int y = 0; y < out->height; ++y) {
        int got = FBread(fb, &out->pixels[y * rowBytes]);
        if (got != out->width) {
            FBclose(fb);
            return ::testing::AssertionFailure()
                   << "row " << y << " answered " << got << ": " << FBgetError();
        }
    }
    // One read past the last row goes into a scratch buffer, so it cannot disturb the pixels
    // already collected. Its answer is stored for the caller to judge and does not fail this
    // function.
    std::vector<uint8_t> extra(rowBytes, 0);
    out->afterLast = FBread(fb, extra.data());
    if (!FBclose(fb)) return ::testing::AssertionFailure() << "FBclose failed: " << FBgetError();
    return ::testing::AssertionSuccess();
}

std::vector<uint8_t> expectedFrame(fbtest::Picture picture) {
    // For these depths the scaling equals bit replication: with maxval 15, a sample of 7 becomes 7
    // * 255 / 15 = 119, which is 0x77.
    if (picture.maxval < 255) {
        // libpng scales low-bit samples by replicating their bits.
        for (uint16_t& s : picture.samples)
            s = static_cast<uint16_t>(s * 255 / picture.maxval);
        picture.maxval = 255;
    }
    return fbtest::frameFromPicture(picture);
}

bool decodeWith(const std::string& tool, const std::string& file, fbtest::Picture* out) {
    fbtest::TempDir tmp;
    const std::string pnm = tmp.path("ref.pam");
    // The file names are quoted for the shell but the tool is not, so it may carry its own
    // options. A failing command and an unreadable result both give false.
    if (fbtest::run(tool + " " + fbtest::shq(file) + " > " + fbtest::shq(pnm) + " 2>/dev/null") != 0)
        return false;
    return fbtest::readPNM(pnm, out);
}

Difference compareFrames(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, bool withAlpha) {
    Difference d;
    if (a.size() != b.size()) {
        // Frames of different sizes cannot be matched pixel by pixel, so the count takes its
        // largest value and exceeds any sensible tolerance.
        d.pixels = SIZE_MAX;
        return d;
    }
    double total = 0;
    const int samples = withAlpha ? 4 : 3;
    for (size_t i = 0; i < a.size(); i += 4) {
        bool differs = false;
        for (int c = 0; c < samples; ++c) {
            int diff = abs(a[i + c] - b[i + c]);
            total += diff;
            if (diff) differs = true;
            if (diff > d.largest) d.largest = diff;
        }
        d.pixels += differs;
    }
    // The mean is per compared sample and not per pixel. Two pixels without alpha give 8 / 4 * 3 =
    // 6 samples, so one sample that is off by 6 yields a mean of 1, one differing pixel and a
    // largest difference of 6.
    d.mean = a.empty() ? 0 : total / (a.size() / 4 * samples);
    return d;
}

// Calls a driver's open directly on hand-built structures with ownsFd set to 0, then checks that
// the driver's close leaves the descriptor open. It does so in both read modes, where a read
// answers the whole frame's pixel count or one row's width.
void expectCallersDescriptorStaysOpen(const std::string& path, int (*readOpen)(FBprivate*), int width,
                                      int height) {
    for (int mode : {FBmode::ReadFrame, FBmode::ReadLine}) {
        SCOPED_TRACE(mode);
        int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        FB fb{};
        fb.name = const_cast<char*>(path.c_str());
        fb.mode = static_cast<uint8_t>(mode);
        FBprivate p{};
        p.fb = &fb;
        p.fd = fd;
        p.ownsFd = 0;
        ASSERT_EQ(readOpen(&p), 1) << FBgetError();
        std::vector<uint8_t> frame(4 * static_cast<size_t>(width) * height);
        EXPECT_EQ(p.read(&p, frame.data()), mode == FBmode::ReadLine ? width : width * height);
        EXPECT_EQ(p.close(&p), 1);
        free(p.bufferBase); // what FBclose frees after the driver's close
        free(p.carry);
        // fcntl with F_GETFD fails with -1 on a closed descriptor and changes nothing on an open
        // one.
        EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the caller's descriptor was closed";
        EXPECT_EQ(close(fd), 0);
    }
}

std::vector<uint8_t> jpegFromLibrary(int width, int height, float quality) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("made.jpg");
    std::vector<uint8_t> frame = fbtest::frameFromPicture(fbtest::gradientPicture(width, height, 3));
    FB* fb = FBopen(path.c_str(), FBmode::WriteFrame, FBformat::JPEG, width, height, 3, 72.0f, 2, quality);
    EXPECT_TRUE(fb) << FBgetError();
    if (!fb) return {};
    EXPECT_EQ(FBwrite(fb, frame.data()), 1);
    EXPECT_EQ(FBclose(fb), 1) << FBgetError();
    // The file is read back after FBclose, since the encoder may still hold unwritten data until
    // then.
    return fbtest::readFile(path);
}

// The row callback receives the same buffer each time, so samples it leaves alone keep the
// previous row's values.
std::vector<uint8_t> jpegMadeInMemory(unsigned side, int components,
                                      const std::function<void(jpeg_compress_struct&)>& configure,
                                      const std::function<void(unsigned y, std::vector<uint8_t>& row)>& row) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The standard handler exits the process on a fatal libjpeg error, so a bad configuration ends
    // the whole test run.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = c.image_height = side;
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    // This runs after jpeg_set_defaults, which would overwrite its settings, and before
    // compression starts, when they are fixed.
    configure(c);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> samples(side * static_cast<unsigned>(components));
    for (unsigned y = 0; y < side; ++y) {
        row(y, samples);
        JSAMPROW r = samples.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> d(out, out + size);
    jpeg_destroy_compress(&c);
    // libjpeg allocates the memory destination's buffer with malloc and leaves it to the caller,
    // so destroying the compressor does not release it.
    free(out);
    return d;
}

} // namespace codectest
