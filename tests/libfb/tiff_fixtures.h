// Helpers of the TIFF tests: fixtures written with libtiff directly, tag
// read-back, and reading a file through the library as rows or a frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tiffio.h>

#include "fb.h"
#include "test_support.h"

namespace tifftest {

// What a fixture file declares; fields left at 0 are not written.
struct TiffLayout {
    uint32_t width = 4;
    uint32_t height = 3;
    uint16_t bits = 8;
    uint16_t samples = 3;
    uint16_t photometric = PHOTOMETRIC_RGB;
    uint16_t compression = COMPRESSION_NONE;
    uint32_t rowsPerStrip = 0; // 0: libtiff's default
    uint16_t orientation = 0;
    uint16_t sampleFormat = 0;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t extraSamples = 0; // 1: one associated alpha sample
    bool tiled = false;
    bool logLuvFloat = false;       // LogLuv data handed over as float XYZ
    std::vector<uint16_t> colorMap; // 3 x 2^bits entries, red then green then blue
};

// Writes `data` (rows top first, samples interleaved, as libtiff takes them)
// under the layout; answers false with a failure when libtiff refuses.
// 138 bytes: a little-endian header and one directory declaring a
// width x height RGB picture in one LZW strip of 8 bytes.
std::vector<uint8_t> tinyFileDeclaring(uint32_t width, uint32_t height);

::testing::AssertionResult writeTiff(const std::string& path, const TiffLayout& layout, const void* data);

// Bytes of one file row of a layout.
size_t rowBytes(const TiffLayout& layout);

// Rows of the whole file through the library in row mode (top row first),
// 4 or 8 bytes a pixel.
struct Rows {
    int width = 0, height = 0, channels = 0, format = 0;
    std::vector<std::vector<uint8_t>> rows;
};
::testing::AssertionResult readRows(const std::string& path, Rows* out, bool wide = false);

// The whole frame (bottom row first) and the frame read's answer.
struct Frame {
    int width = 0, height = 0, channels = 0, format = 0, answer = 0;
    std::vector<uint8_t> pixels;
};
::testing::AssertionResult readFrame(const std::string& path, Frame* out, bool wide = false);

// The frame the library writes a picture from: as fbtest::frameFromPicture,
// but a one-channel picture keeps its values in byte A (R, G, B zero).
std::vector<uint8_t> libraryFrame(const fbtest::Picture& picture);

// A frame's row counted from the top.
const uint8_t* frameRowFromTop(const Frame& frame, int y, int pixelSize = 4);

// Tag numbers of the first directory, in file order, parsed from the bytes.
std::vector<uint16_t> directoryTags(const std::string& path);

// Raw samples of a file read back with libtiff (rows top first).
std::vector<uint8_t> libtiffSamples(const std::string& path);

// RGBA of a file as ImageMagick decodes it (`depth` 8 or 16 bits a sample).
bool magickPicture(const std::string& path, fbtest::Picture* out, int depth = 8);

} // namespace tifftest
