// Small files that once cost the process gigabytes: each is read in a child
// process under a memory ceiling and must answer with a clean refusal or a
// bounded decode. The declared-size helper the readers share is checked
// here too.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <jpeglib.h>
#include <string>
#include <vector>
#include <zlib.h>

#include "codec_test_util.h"
#include "decode_bound.h"
#include "fb.h"
#include "imagetype/ymImage.h"
#include "libfb/fb_limits.h"
#include "memory_ceiling.h"
#include "test_support.h"

namespace {

using decode_bound::Codec;

// ---- The declared-size helper -------------------------------------------------

TEST(DeclaredSize, RatiosAndSaturation) {
    EXPECT_EQ(decode_bound::ratioOf(Codec::Stored), 1u);
    EXPECT_EQ(decode_bound::ratioOf(Codec::Deflate), 1032u);
    EXPECT_EQ(decode_bound::ratioOf(Codec::JpegArithmetic), 0u);
    for (const decode_bound::Ratio& r : decode_bound::kRatios)
        EXPECT_EQ(decode_bound::ratioOf(r.codec), r.perByte) << "each codec appears once";

    EXPECT_EQ(decode_bound::mostDecoded(Codec::Deflate, 10, 5), 10325u);
    EXPECT_TRUE(decode_bound::fits(Codec::Deflate, 10325, 10, 5));
    EXPECT_FALSE(decode_bound::fits(Codec::Deflate, 10326, 10, 5));
    EXPECT_FALSE(decode_bound::fits(Codec::Stored, 1, 0, 0)) << "nothing stored decodes to nothing";
    // Products and sums that do not fit in size_t stick at the top instead of
    // wrapping to a small bound.
    const size_t top = SIZE_MAX;
    EXPECT_EQ(decode_bound::mostDecoded(Codec::Deflate, top / 2, 0), top);
    EXPECT_EQ(decode_bound::mostDecoded(Codec::Stored, top - 1, 2), top);
    EXPECT_TRUE(decode_bound::fits(Codec::JpegArithmetic, top, 1, 0)) << "no bound known: not judged";
    EXPECT_EQ(decode_bound::saturatingMul(top / 3, 4), top);
    EXPECT_EQ(decode_bound::saturatingAdd(top, 1), top);
    EXPECT_EQ(decode_bound::storedBytes(UINT64_MAX), top);
}

TEST(DeclaredSize, RefusalCarriesTheCallersText) {
    FBerror("earlier");
    EXPECT_TRUE(FBcheckDeclaredSize(Codec::PackBits, 640, 10, 0, "never %d", 1));
    EXPECT_STREQ(FBgetError(), "earlier") << "a size that fits leaves the text alone";
    EXPECT_FALSE(FBcheckDeclaredSize(Codec::PackBits, 641, 10, 0, "FBopen: \"%s\" too short (bytes=%zu)",
                                     "x.tif", size_t{10}));
    EXPECT_STREQ(FBgetError(), "FBopen: \"x.tif\" too short (bytes=10)");
}

// ---- Crafted files ----------------------------------------------------------------

void putU32(std::vector<uint8_t>& d, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        d.push_back(static_cast<uint8_t>(v >> shift));
}

void pngChunk(std::vector<uint8_t>& d, const char* type, const std::vector<uint8_t>& data) {
    putU32(d, static_cast<uint32_t>(data.size()));
    const size_t start = d.size();
    d.insert(d.end(), type, type + 4);
    d.insert(d.end(), data.begin(), data.end());
    putU32(d, static_cast<uint32_t>(crc32(0, &d[start], static_cast<uInt>(d.size() - start))));
}

// A 1x1 RGB PNG: signature and IHDR (33 bytes), then, in this order as asked,
// a tEXt chunk whose length field says `textLength` but which holds only
// `textBytes` of it and no CRC (the file ends there), the image data, IEND.
std::vector<uint8_t> png(uint32_t textLength, const std::string& textBytes, bool textAfterData) {
    std::vector<uint8_t> d = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    putU32(ihdr, 1);
    putU32(ihdr, 1);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0}); // 8-bit RGB
    pngChunk(d, "IHDR", ihdr);
    auto text = [&] {
        putU32(d, textLength);
        d.insert(d.end(), {'t', 'E', 'X', 't'});
        d.insert(d.end(), textBytes.begin(), textBytes.end());
    };
    if (!textAfterData) {
        text();
        return d;
    }
    const uint8_t row[] = {0, 0x10, 0x20, 0x30}; // filter byte, one pixel
    uLongf n = compressBound(sizeof row);
    std::vector<uint8_t> z(n);
    compress(z.data(), &n, row, sizeof row);
    z.resize(n);
    pngChunk(d, "IDAT", z);
    text();
    return d;
}

// The same 1x1 file whole, with a real text chunk of `textBytes` bytes
// before its image data.
std::vector<uint8_t> pngWithText(size_t textBytes) {
    std::vector<uint8_t> d = png(0, "", true);
    std::vector<uint8_t> whole(d.begin(), d.end() - 8); // without the empty text chunk
    std::vector<uint8_t> text(textBytes, 'a');
    memcpy(text.data(), "Comment", 8);
    std::vector<uint8_t> out(whole.begin(), whole.begin() + 33);
    pngChunk(out, "tEXt", text);
    out.insert(out.end(), whole.begin() + 33, whole.end());
    pngChunk(out, "IEND", {});
    return out;
}

enum class JpegKind { Baseline, Progressive, ScanPerComponent, ArithmeticProgressive, ArithmeticBaseline };

// A colour JPEG of the kind and `side` x `side` pixels of noise, made by
// libjpeg in memory, whose frame header then declares `width` x `height`.
std::vector<uint8_t> jpeg(JpegKind kind, unsigned width, unsigned height, unsigned side = 16) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = c.image_height = side;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_scan_info perComponent[3] = {};
    if (kind == JpegKind::Progressive || kind == JpegKind::ArithmeticProgressive) jpeg_simple_progression(&c);
    if (kind == JpegKind::ScanPerComponent) {
        for (int i = 0; i < 3; ++i) {
            perComponent[i].comps_in_scan = 1;
            perComponent[i].component_index[0] = i;
            perComponent[i].Se = 63;
        }
        c.scan_info = perComponent;
        c.num_scans = 3;
    }
    c.arith_code = kind == JpegKind::ArithmeticProgressive || kind == JpegKind::ArithmeticBaseline;
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(side * 3);
    for (unsigned y = 0; y < side; ++y) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<uint8_t>((i * 13 + y * 29) ^ (i * i * 7 + y * y * 3));
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> d(out, out + size);
    jpeg_destroy_compress(&c);
    free(out);
    // The frame header (SOF0, SOF2, SOF9 or SOF10): length, precision, height, width.
    for (size_t i = 2; i + 9 < d.size(); i += 2 + (d[i + 2] << 8 | d[i + 3])) {
        const uint8_t m = d[i + 1];
        if (m == 0xC0 || m == 0xC2 || m == 0xC9 || m == 0xCA) {
            d[i + 5] = static_cast<uint8_t>(height >> 8), d[i + 6] = static_cast<uint8_t>(height);
            d[i + 7] = static_cast<uint8_t>(width >> 8), d[i + 8] = static_cast<uint8_t>(width);
            return d;
        }
    }
    ADD_FAILURE() << "no frame header";
    return d;
}

std::vector<uint8_t> halved(std::vector<uint8_t> d) {
    d.resize(d.size() / 2);
    return d;
}

// ---- What the child does with a file --------------------------------------------

// Opens for a frame and reads it into a zeroed frame: the pixels read, or 0.
long readFrame(const std::string& path, std::string* text) {
    FB* fb = FBopen(path.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 0.0f);
    long answer = 0;
    if (fb) {
        void* frame = calloc(static_cast<size_t>(fb->width) * fb->height, 4);
        answer = frame ? FBread(fb, frame) : -1;
        free(frame);
        FBclose(fb);
    }
    *text = FBgetError();
    return answer;
}

// Opens for rows and reads up to `most` of them: the pixels read, or 0.
long readRowsUpTo(const std::string& path, std::string* text, long most) {
    FB* fb = FBopen(path.c_str(), FBmode::ReadLine, -1, 0, 0, 0, 0.0f, 0, 0.0f);
    long pixels = 0;
    if (fb) {
        std::vector<uint8_t> row(4 * static_cast<size_t>(fb->width));
        for (long y = 0; y < most && y < fb->height && FBread(fb, row.data()) == fb->width; ++y)
            pixels += fb->width;
        FBclose(fb);
    }
    *text = FBgetError();
    return pixels;
}

long readRows(const std::string& path, std::string* text) {
    return readRowsUpTo(path, text, 32767);
}

long readFirstRow(const std::string& path, std::string* text) {
    return readRowsUpTo(path, text, 1);
}

// Loads an image object: its pixel count, or 0.
long loadImage(const std::string& path, std::string* text) {
    ymImage::Image* image = FBloadImage(path.c_str());
    const long pixels = image ? static_cast<long>(image->width()) * image->height() : 0;
    delete image;
    *text = FBgetError();
    return pixels;
}

typedef long (*Reading)(const std::string& path, std::string* text);

struct Bomb {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* suffix;
    Reading read;
    long answer;         // what the reading answers
    const char* message; // in the error text after it; null for none
};

// Address space a case may add in a plain build, and the resident memory it
// may touch in either build. The files below once took 1 GiB to 7 GiB.
constexpr size_t kCeiling = 512 * fbtest::kMiB;
constexpr size_t kMostTouched = 64 * fbtest::kMiB;

void expectBounded(const Bomb& b, const fbtest::TempDir& tmp) {
    SCOPED_TRACE(std::string(b.what) + " (" + std::to_string(b.bytes.size()) + " bytes)");
    const std::string path = tmp.path(std::string("bomb") + b.suffix);
    fbtest::writeFile(path, b.bytes);
    codectest::StderrCapture quiet; // libpng's and libjpeg's own reports
    const fbtest::CeilingRun run = fbtest::runUnderCeiling(kCeiling, [&](std::string* text) {
        FBerror("");
        return b.read(path, text);
    });
    ASSERT_TRUE(run.finished) << "the reading crashed, threw, hung or ran out of memory";
    EXPECT_LT(run.peakBytes, kMostTouched) << "resident memory touched";
    EXPECT_EQ(run.answer, b.answer) << run.text;
    if (b.message)
        EXPECT_NE(run.text.find(b.message), std::string::npos) << run.text;
    else
        EXPECT_EQ(run.text, "");
}

TEST(MemoryBomb, PngChunksTheReaderNeverUses) {
    // libpng 1.6.39 allocated and zeroed the declared length of a text chunk
    // before reading it: 1.8 GB and 3 s for the first file at every open,
    // for the second at every decode, 1 GiB for the third (a fuzz finding).
    fbtest::TempDir tmp;
    const Bomb bombs[] = {
        {"text before the image data declaring 0x70000000 bytes",
         png(0x70000000, std::string("Comment\0", 8), false), ".png", readFrame, 0, "Read Error"},
        {"the same after the image data, frame read", png(0x70000000, std::string("Comment\0", 8), true),
         ".png", readFrame, 0, "Read Error"},
        {"the same after the image data, row read", png(0x70000000, std::string("Comment\0", 8), true),
         ".png", readRows, 0, "Read Error"},
        {"text declaring 0x3FFFFFFF bytes, nothing of it present", png(0x3FFFFFFF, "", false), ".png",
         readFrame, 0, "Read Error"},
        // Skipped chunks whose data is there cost nothing and change nothing.
        {"a whole text chunk of 1 MiB", pngWithText(1 << 20), ".png", readFrame, 1, nullptr},
    };
    ASSERT_EQ(bombs[0].bytes.size(), 49u);
    ASSERT_EQ(bombs[3].bytes.size(), 41u);
    for (const Bomb& b : bombs)
        expectBounded(b, tmp);
}

TEST(MemoryBomb, JpegPicturesTheDataCannotFill) {
    // libjpeg made its whole-image coefficient buffer (3.1 GB) for the
    // progressive and the one-scan-per-component file at the first row read,
    // and made up every missing block of the baseline one, which FBloadImage
    // then delivered as a 4 GB picture.
    fbtest::TempDir tmp;
    const char* tooShort = "JPEG data too short for its 32767x32767 picture";
    const Bomb bombs[] = {
        {"progressive", jpeg(JpegKind::Progressive, 32767, 32767), ".jpg", readFrame, 0, tooShort},
        {"progressive, row read", jpeg(JpegKind::Progressive, 32767, 32767), ".jpg", readRows, 0, tooShort},
        {"baseline, one scan per component", jpeg(JpegKind::ScanPerComponent, 32767, 32767), ".jpg",
         readFrame, 0, tooShort},
        {"baseline, loaded", jpeg(JpegKind::Baseline, 32767, 32767), ".jpg", loadImage, 0, tooShort},
        // Arithmetic coding can code a block in a fraction of a bit, so only
        // the whole-image buffer a multi-scan file needs is held to a bound.
        {"arithmetic progressive", jpeg(JpegKind::ArithmeticProgressive, 32767, 32767), ".jpg", readFrame, 0,
         "needs a whole-image buffer beyond what its data can fill"},
        {"arithmetic baseline, first row", jpeg(JpegKind::ArithmeticBaseline, 32767, 32767), ".jpg",
         readFirstRow, 32767, nullptr},
        // What real files declare opens and reads as before.
        {"progressive 16x16", jpeg(JpegKind::Progressive, 16, 16), ".jpg", readFrame, 256, nullptr},
        {"one scan per component 16x16, loaded", jpeg(JpegKind::ScanPerComponent, 16, 16), ".jpg", loadImage,
         256, nullptr},
        {"arithmetic progressive 16x16", jpeg(JpegKind::ArithmeticProgressive, 16, 16), ".jpg", readFrame,
         256, nullptr},
        // A file cut short still decodes what it has (libjpeg fills the rest).
        {"progressive 256x256 cut to half its bytes", halved(jpeg(JpegKind::Progressive, 256, 256, 256)),
         ".jpg", readFrame, 65536, nullptr},
    };
    for (const Bomb& b : bombs)
        expectBounded(b, tmp);
}

TEST(MemoryBomb, OpenExrHeadersTheFileCannotFill) {
    // Opening these made OpenEXR allocate from the header alone: the buffers
    // of one tile of 8192 x 8192 halves (a gigabyte), or the 1.9 GB an
    // attribute's size field declares (all but the first are findings of the
    // fuzz allocation limit).
    fbtest::TempDir tmp;
    const std::string corpus = std::string(FB_FUZZ_CORPUS_DIR) + "/exr/";
    const Bomb bombs[] = {
        {"tiled, 32767x32767", fbtest::readFile(corpus + "bomb.exr"), ".exr", loadImage, 0,
         "is too short for its blocks (block bytes=536870912"},
        {"an attribute of 1919120128 bytes", fbtest::readFile(corpus + "bomb_attribute_size.exr"), ".exr",
         loadImage, 0, "has a header attribute beyond its end"},
        // A channel list whose size field is shorter than the list: OpenEXR
        // reads the list to its end and the rest of the header from there,
        // where an attribute declared 1.85 GB.
        {"channel list longer than its size", fbtest::readFile(corpus + "bomb_channel_list_size.exr"), ".exr",
         loadImage, 0, "has a header attribute of the wrong size for its type (name=channels, type=chlist"},
        // No data window (a misspelt one): OpenEXR's default of 64 x 64
        // pixels, with tiles of 8192 x 8192.
        {"tiled, default window", fbtest::readFile(corpus + "bomb_default_window.exr"), ".exr", loadImage, 0,
         "is too short for its blocks (block bytes=536870912"},
        // A multi-part file (23 bytes): OpenEXR reads every part's header at
        // the open, and the second one's attribute declared 1.95 GB.
        {"an attribute of 1953413376 bytes in the second header", fbtest::readFile(corpus + "bomb_second_header.exr"),
         ".exr", loadImage, 0, "has a header attribute beyond its end (name=\x01, size=1953413376"},
    };
    for (const Bomb& b : bombs) {
        ASSERT_LT(b.bytes.size(), 1000u);
        expectBounded(b, tmp);
    }
}

} // namespace
