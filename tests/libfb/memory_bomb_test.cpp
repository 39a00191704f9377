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
#include <sys/mman.h>
#include <vector>
#include <zlib.h>

#include "bmp_bytes.h"
#include "child_process.h"
#include "damage_sweep.h"
#include "decode_bound.h"
#include "decode_checks.h"
#include "exr_test_util.h"
#include "fb.h"
#include "fido_harry_tim.h"
#include "giftga_bytes.h"
#include "hdr_bytes.h"
#include "imagetype/ymImage.h"
#include "libfb/fb_limits.h"
#include "pix_bytes.h"
#include "rla_bytes.h"
#include "sgi_test_files.h"
#include "test_support.h"
#include "tiff_fixtures.h"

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
    jpeg_scan_info perComponent[3] = {};
    std::vector<uint8_t> d = codectest::jpegMadeInMemory(
        side, 3,
        [&](jpeg_compress_struct& c) {
            if (kind == JpegKind::Progressive || kind == JpegKind::ArithmeticProgressive)
                jpeg_simple_progression(&c);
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
        },
        [](unsigned y, std::vector<uint8_t>& row) {
            for (size_t i = 0; i < row.size(); ++i)
                row[i] = static_cast<uint8_t>((i * 13 + y * 29) ^ (i * i * 7 + y * y * 3));
        });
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

// The files below once took 1 GiB to 7 GiB.

void expectBounded(const Bomb& b, const fbtest::TempDir& tmp) {
    SCOPED_TRACE(std::string(b.what) + " (" + std::to_string(b.bytes.size()) + " bytes)");
    const std::string path = tmp.path(std::string("bomb") + b.suffix);
    fbtest::writeFile(path, b.bytes);
    codectest::StderrCapture quiet; // libpng's and libjpeg's own reports
    const fbtest::ChildRun run = fbtest::runBomb([&](std::string* text) {
        FBerror("");
        return b.read(path, text);
    });
    if (!run.finished) return;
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
        {"an attribute of 1953413376 bytes in the second header",
         fbtest::readFile(corpus + "bomb_second_header.exr"), ".exr", loadImage, 0,
         "has a header attribute beyond its end (name=\x01, size=1953413376"},
    };
    for (const Bomb& b : bombs) {
        ASSERT_LT(b.bytes.size(), 1000u);
        expectBounded(b, tmp);
    }
}

// ---- A huge picture declared in a tiny file, for every reader ---------------

// The largest picture a handle can have, read row by row, and a smaller
// one read as a frame into a buffer of the caller's (256 MiB, which the
// ceiling makes room for and the measure leaves out).
constexpr int kRowsSide = 32767;
constexpr int kFrameSide = 8192;

// A reading's answer that is less than the whole picture, whatever it is.
constexpr long kSomeOfThePicture = -2;

struct BombReading {
    enum Kind { Rows, Frame, Image } kind;
    long answer;         // the pixels read: every row's answer added, the frame's or the image's
    const char* message; // in the error text after it
};

struct ReaderBomb {
    std::string name;
    // The file declaring a picture of side x side pixels.
    std::function<std::vector<uint8_t>(int side)> make;
    const char* suffix;
    fbtest::Opener open;
    std::vector<BombReading> readings;
};

void PrintTo(const ReaderBomb& b, std::ostream* os) {
    *os << b.name;
}

// Rows until one answers short: the pixels of all the answers.
long readAllRows(const std::string& path, const fbtest::Opener& open, std::string* text) {
    FB* fb = open(path, FBmode::ReadLine);
    long pixels = 0;
    if (fb) {
        std::vector<uint8_t> row(4 * static_cast<size_t>(fb->width));
        for (int y = 0; y < fb->height; ++y) {
            const int got = FBread(fb, row.data());
            if (got > 0) pixels += got;
            if (got != fb->width) break;
        }
        FBclose(fb);
    }
    *text = FBgetError();
    return pixels;
}

// The frame into a buffer the caller maps (so that AddressSanitizer keeps
// no shadow of it), the peak measured from there on.
long readFrameInto(const std::string& path, const fbtest::Opener& open, std::string* text) {
    FB* fb = open(path, FBmode::ReadFrame);
    long answer = 0;
    if (fb) {
        const size_t bytes = 4 * static_cast<size_t>(fb->width) * fb->height;
        void* frame = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (frame == MAP_FAILED) {
            FBclose(fb);
            *text = "the caller's frame could not be mapped";
            return -1;
        }
        fbtest::restartPeak();
        answer = FBread(fb, frame);
        munmap(frame, bytes);
        FBclose(fb);
    }
    *text = FBgetError();
    return answer;
}

class ReaderBombs : public ::testing::TestWithParam<ReaderBomb> {};

TEST_P(ReaderBombs, HugeHeaderInATinyFileStaysUnderTheCeiling) {
    const ReaderBomb& b = GetParam();
    fbtest::TempDir tmp;
    const std::string path = tmp.path("bomb" + std::string(b.suffix));
    codectest::StderrCapture quiet; // libpng's and libjpeg's own reports
    for (const BombReading& r : b.readings) {
        const int side = r.kind == BombReading::Frame ? kFrameSide : kRowsSide;
        const std::vector<uint8_t> file = b.make(side);
        SCOPED_TRACE(std::string(r.kind == BombReading::Rows    ? "rows"
                                 : r.kind == BombReading::Frame ? "frame"
                                                                : "image") +
                     " of " + std::to_string(side) + " x " + std::to_string(side) + " in " +
                     std::to_string(file.size()) + " bytes");
        ASSERT_LT(file.size(), 32768u) << "a tiny file";
        fbtest::writeFile(path, file);
        const size_t callers = r.kind == BombReading::Frame ? 4 * static_cast<size_t>(side) * side : 0;
        const fbtest::ChildRun run = fbtest::runBomb(
            [&](std::string* text) -> long {
                FBerror("");
                switch (r.kind) {
                case BombReading::Rows:
                    return readAllRows(path, b.open, text);
                case BombReading::Frame:
                    return readFrameInto(path, b.open, text);
                case BombReading::Image:
                    return loadImage(path, text);
                }
                return -1;
            },
            callers);
        if (!run.finished) continue;
        if (r.answer == kSomeOfThePicture)
            EXPECT_LT(run.answer, static_cast<long>(side) * side) << run.text;
        else
            EXPECT_EQ(run.answer, r.answer) << run.text;
        EXPECT_NE(run.text.find(r.message), std::string::npos) << run.text;
    }
}

std::vector<uint8_t> pngDeclaring(int side) {
    std::vector<uint8_t> d = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    putU32(ihdr, static_cast<uint32_t>(side));
    putU32(ihdr, static_cast<uint32_t>(side));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0}); // 8-bit RGB
    pngChunk(d, "IHDR", ihdr);
    const uint8_t row[] = {0, 0x10, 0x20, 0x30}; // a filter byte and one pixel of the first row
    uLongf n = compressBound(sizeof row);
    std::vector<uint8_t> z(n);
    compress(z.data(), &n, row, sizeof row);
    z.resize(n);
    pngChunk(d, "IDAT", z);
    pngChunk(d, "IEND", {});
    return d;
}

// A Cineon header (2048 bytes, little-endian, 10-bit codes packed three to
// a word) declaring side x side pixels, and one word of them.
std::vector<uint8_t> cineonDeclaring(int side) {
    std::vector<uint8_t> d(2048, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            d[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put32(0, 0x802A5FD7); // magic
    put32(4, 2048);       // pixel data offset
    d[193] = 3;           // channels
    d[198] = 10;          // bits a sample
    put32(200, static_cast<uint32_t>(side));
    put32(204, static_cast<uint32_t>(side));
    d[681] = 5; // packing: three codes a word, two bits left free
    d.insert(d.end(), {0xFF, 0xFF, 0xFF, 0xFF});
    return d;
}

// A TIM file of 16-bit direct colour, side 16-bit units wide, with one row's
// first pixel.
std::vector<uint8_t> timDeclaring(int side) {
    std::vector<uint8_t> d = {0x10, 0, 0, 0, 2 << 5, 0, 0, 0};
    auto put16 = [&](int v) { d.insert(d.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}); };
    put16(0), put16(14); // block length: 12 + 2 bytes
    put16(0), put16(0);  // position
    put16(side), put16(side);
    put16(0x7FFF);
    return d;
}

std::vector<uint8_t> sgiDeclaring(int side) {
    // Run-length, 8192 channels: the two row tables alone want 2 GiB.
    std::vector<uint8_t> f = fbtest::buildSgi(fbtest::sgiSpec(0x0101, 3, 1, 1, 1, {{7}}));
    fbtest::declareSgiSizes(f, static_cast<uint32_t>(side), static_cast<uint32_t>(side), 8192);
    return f;
}

std::vector<ReaderBomb> readerBombs() {
    const fbtest::Opener detect = fbtest::openByDetection;
    return {
        {"pix",
         [](int side) {
             std::vector<uint8_t> d = pixbytes::header(side, side, 24);
             pixbytes::rgb(d, 255, 1, 2, 3);
             pixbytes::rgb(d, 255, 1, 2, 3);
             d.resize(20, 0); // two bytes of a third packet
             return d;
         },
         ".pix",
         detect,
         {{BombReading::Rows, 510, "read of runlength packet"},
          {BombReading::Frame, 510, "read of runlength packet"}}},
        {"pix32",
         [](int side) {
             std::vector<uint8_t> d = pixbytes::header(side, side, 32);
             d.insert(d.end(), {0x7F, 1, 0x7F, 2, 0x7F, 3, 0x7F, 4});
             return d;
         },
         ".pix",
         detect,
         {{BombReading::Rows, 0, "End of file on"}, {BombReading::Frame, 0, "End of file on"}}},
        {"RLA",
         [](int side) {
             std::vector<uint8_t> d = rlabytes::File(side, side).header();
             d.resize(760, 0);
             return d;
         },
         ".rla",
         detect,
         {{BombReading::Rows, 0, "offset table read failed for RLA file"},
          {BombReading::Frame, 0, "offset table read failed for RLA file"}}},
        {"SGI",
         sgiDeclaring,
         ".sgi",
         detect,
         {{BombReading::Rows, 0, "iopen: Format error (reading rowstart)"},
          {BombReading::Frame, 0, "iopen: Format error (reading rowstart)"}}},
        {"TIFF",
         [](int side) { return tifftest::tinyFileDeclaring(side, side); },
         ".tif",
         detect,
         {{BombReading::Rows, 0, "TIFF image data far beyond the file's size"},
          {BombReading::Frame, 0, "TIFF image data far beyond the file's size"}}},
        {"BMP",
         [](int side) {
             bmpbytes::Dib dib;
             dib.width = side;
             dib.height = side;
             dib.pixels = std::vector<uint8_t>(8, 0x40);
             return bmpbytes::build(dib);
         },
         ".bmp",
         detect,
         {{BombReading::Rows, 0, "is cut short"}, {BombReading::Frame, 0, "is cut short"}}},
        {"GIF",
         [](int side) {
             giftga::Gif g;
             g.width = g.height = side;
             g.pixels({1, 2, 3});
             return g.bytes();
         },
         ".gif",
         detect,
         {{BombReading::Rows, 0, "is too short for its"}, {BombReading::Frame, 0, "is too short for its"}}},
        {"TGA",
         [](int side) {
             std::vector<uint8_t> d = giftga::tgaHeader(10, side, side, 24, 0);
             d.insert(d.end(), {0xFF, 1, 2, 3}); // a run of 128 pixels
             return d;
         },
         ".tga",
         detect,
         {{BombReading::Rows, 0, "is too short for its"}, {BombReading::Frame, 0, "is too short for its"}}},
        {"HDR",
         [](int side) {
             std::vector<uint8_t> d = hdrbytes::header(side, side);
             d.insert(d.end(),
                      {2, 2, static_cast<uint8_t>(side >> 8), static_cast<uint8_t>(side), 0x80 | 127, 9});
             return d;
         },
         ".hdr",
         detect,
         {{BombReading::Image, 0, "RGBE read error"}}},
        {"OpenEXR_tiles",
         [](int) { return fbtest::readFile(std::string(FB_FUZZ_CORPUS_DIR) + "/exr/bomb.exr"); },
         ".exr",
         detect,
         {{BombReading::Image, 0, "is too short for its blocks"}}},
        // Blocks of 16 lines pass; the picture is what the file cannot hold.
        {"OpenEXR_scan_lines",
         [](int side) {
             fbtest::TempDir tmp;
             exrtest::ExrLayout l;
             l.window = Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(side - 1, side - 1));
             l.writeData = false;
             exrtest::writeExr(tmp.path("bomb.exr"), l);
             return fbtest::readFile(tmp.path("bomb.exr"));
         },
         ".exr",
         detect,
         {{BombReading::Image, 0, "is too short for its size"}}},
        {"JPEG",
         [](int side) { return jpeg(JpegKind::Baseline, side, side); },
         ".jpg",
         detect,
         {{BombReading::Rows, 0, "JPEG data too short for its"},
          {BombReading::Frame, 0, "JPEG data too short for its"}}},
        {"PNG",
         pngDeclaring,
         ".png",
         detect,
         {{BombReading::Rows, 0, "is too short for its size"},
          {BombReading::Frame, 0, "is too short for its size"}}},
        {"FIDO",
         cineonDeclaring,
         ".cin",
         codecs::openFido,
         {{BombReading::Rows, 0, "FIDO pixel data far beyond the file's size"},
          {BombReading::Frame, 0, "FIDO pixel data far beyond the file's size"}}},
        {"HARRY",
         [](int) { return std::vector<uint8_t>(1440 * 3 / 2, 128); },
         ".yuv",
         [](const std::string& path, int mode) { return codecs::openHarry(path, mode, 32767); },
         {{BombReading::Rows, 720, "missing data in HARRY file (line 2)"},
          // The frame's answer is the frame-from-rows loop's to settle (it
          // adds the failed line's -1 to the 720 pixels before it).
          {BombReading::Frame, kSomeOfThePicture, "missing data in HARRY file (line 2)"}}},
        {"TIM",
         timDeclaring,
         ".tim",
         codecs::openTim,
         {{BombReading::Rows, 0, "TIM pixel data far beyond the file's size"},
          {BombReading::Frame, 0, "TIM pixel data far beyond the file's size"}}},
    };
}

INSTANTIATE_TEST_SUITE_P(EveryReader, ReaderBombs, ::testing::ValuesIn(readerBombs()),
                         [](const ::testing::TestParamInfo<ReaderBomb>& info) { return info.param.name; });

} // namespace
