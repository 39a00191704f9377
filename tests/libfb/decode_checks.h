// Helpers of the JPEG and PNG tests: reading through the library, reference
// decodes by independent tools and captured stderr.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fb.h"
#include "libfb/fb_internal.h"
#include "test_support.h"

struct jpeg_compress_struct; // libjpeg's, for jpegMadeInMemory

namespace codectest {

// Redirects standard error into a file while it lives (libjpeg and libpng
// print their warnings and errors there); text() answers what was printed.
class StderrCapture {
  public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    std::string text();

  private:
    fbtest::TempDir m_dir;
    int m_saved = -1;
};

// Every row of a file read in row mode, top row first.
struct Rows {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels; // top row first, RGBA
    int afterLast = -1;          // what one more read answered
};
::testing::AssertionResult readRows(const std::string& path, Rows* out);

// A frame (bottom row first) of a reference picture: grey to R, G and B, A 255
// where the picture has no alpha, 16-bit samples by their high byte, 1-, 2-
// and 4-bit samples scaled to 8 bits.
std::vector<uint8_t> expectedFrame(fbtest::Picture picture);

// Reference decode of a file by an external command line that writes PNM or
// PAM on its standard output ("<tool> <file>" is run with the file quoted).
bool decodeWith(const std::string& tool, const std::string& file, fbtest::Picture* out);

// Counts the pixels of two frames that differ, and the largest difference of
// one sample.
struct Difference {
    size_t pixels = 0;
    int largest = 0;
    double mean = 0;
};
Difference compareFrames(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, bool withAlpha = true);

// Opens a file of `width` x `height` pixels with a driver's read-open on a
// descriptor the caller owns, in frame and in row mode, reads and closes it:
// the descriptor must still be open afterwards.
void expectCallersDescriptorStaysOpen(const std::string& path, int (*readOpen)(FBprivate*), int width,
                                      int height);

// A JPEG file written by the library from a gradient picture.
std::vector<uint8_t> jpegFromLibrary(int width, int height, float quality = 90.0f);

// A JPEG of `side` x `side` pixels of `components` samples (1 grey, 3 RGB)
// made by libjpeg in memory: `configure` sets the parameters after the
// defaults, `row` fills each row of samples.
std::vector<uint8_t> jpegMadeInMemory(unsigned side, int components,
                                      const std::function<void(jpeg_compress_struct&)>& configure,
                                      const std::function<void(unsigned y, std::vector<uint8_t>& row)>& row);

} // namespace codectest
