// The BMP reader: files ImageMagick and Pillow write and hand-made variants
// against independent decoders, the row and frame reads, the refusals and
// their message boxes, and broken files failing cleanly.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "bmp_bytes.h"
#include "bmp_reference_decoders.h"
#include "damage_sweep.h"
#include "fb.h"
#include "libfb/fb_drivers.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using bmpbytes::Dib;
using bmpbytes::Rgb;
using fbtest::shq;

struct Frame {
    FB* fb = nullptr;
    int width = 0, height = 0, read = -1;
    Bytes pixels;
};

// Opens and reads one frame; the handle is closed again.
Frame readFrame(const std::string& path) {
    Frame f;
    FB* fb = bmpbytes::openRead(path);
    if (!fb) return f;
    f.width = fb->width;
    f.height = fb->height;
    f.pixels.assign(static_cast<size_t>(f.width) * f.height * 4, 0xEE);
    f.read = FBread(fb, f.pixels.data());
    f.fb = fb;
    EXPECT_EQ(fb->format, FBformat::BMP32);
    EXPECT_EQ(fb->channels, 4);
    EXPECT_EQ(FBclose(fb), 1);
    return f;
}

// The boxes shown while the capture lived, as "Error: <text>".
std::vector<std::string> boxes(const fbtest::ReportCapture& capture) {
    std::vector<std::string> out;
    for (const auto& r : capture.reports())
        if (r.first == ReportKind::MessageBox) out.push_back(r.second);
    return out;
}

// ---- Files other programs wrote -----------------------------------------------

struct MagickVariant {
    const char* name;
    const char* options; // between the source and the output
    const char* type;    // BMP3 or BMP2
    bool alpha;          // the source has alpha
    uint32_t headerSize;
    uint16_t bits;
    uint32_t compression;
};

TEST(BmpRead, FilesImageMagickWritesReadAsItDecodesThem) {
    FB_REQUIRE_TOOL(fbtest::kConvert);
    fbtest::TempDir tmp;
    const std::string rgb = tmp.path("src.ppm"), rgba = tmp.path("src.pam");
    fbtest::writePNM(rgb, fbtest::gradientPicture(37, 23, 3));
    fbtest::writePNM(rgba, fbtest::gradientPicture(37, 23, 4, 255, 7));
    const MagickVariant variants[] = {
        {"24-bit", "", "BMP3", false, 40, 24, 0},
        {"32-bit alpha", "-define bmp3:alpha=true", "BMP3", true, 40, 32, 0},
        {"RLE8", "-type palette -compress RLE", "BMP3", false, 40, 8, 1},
        {"8-bit palette", "-type palette -compress None", "BMP3", false, 40, 8, 0},
        {"4-bit palette", "-colors 16", "BMP3", false, 40, 4, 0},
        {"1-bit", "-monochrome", "BMP3", false, 40, 1, 0},
        {"core 24-bit", "", "BMP2", false, 12, 24, 0},
        {"core palette", "-type palette -compress None", "BMP2", false, 12, 8, 0},
    };
    for (const MagickVariant& v : variants) {
        SCOPED_TRACE(v.name);
        const std::string out = tmp.path(std::string(v.name) + ".bmp");
        ASSERT_EQ(fbtest::run(std::string(fbtest::kConvert) + " " + shq(v.alpha ? rgba : rgb) + " " +
                              v.options + " " + shq(std::string(v.type) + ":" + out)),
                  0);
        const Bytes file = fbtest::readFile(out);
        // The variant is the one meant.
        ASSERT_EQ(bmpbytes::get32(file, 14), v.headerSize);
        ASSERT_EQ(bmpbytes::get16(file, v.headerSize == 12 ? 24 : 28), v.bits);
        if (v.headerSize == 40) {
            ASSERT_EQ(bmpbytes::get32(file, 30), v.compression);
        }

        const Frame f = readFrame(out);
        ASSERT_EQ(f.read, 37 * 23) << FBgetError();
        fbtest::Picture ref;
        ASSERT_TRUE(bmptools::magickDecode(out, out, &ref));
        EXPECT_TRUE(bmptools::samePixels(f.pixels, f.width, f.height, ref,
                                         v.alpha ? bmptools::Alpha::Compare : bmptools::Alpha::Opaque));
    }
}

TEST(BmpRead, FilesPillowWritesReadAsPillowDecodesThem) {
    BMP_REQUIRE_PILLOW();
    fbtest::TempDir tmp;
    // Pillow writes 1-bit, 8-bit grey and palette, 24- and 32-bit files.
    const std::string py =
        "from PIL import Image\n"
        "base = Image.linear_gradient('L').resize((29, 17)).convert('RGB')\n"
        "px = base.load()\n"
        "for y in range(17):\n"
        "    for x in range(29):\n"
        "        px[x, y] = ((x * 9) % 256, (y * 15) % 256, (x * y * 7) % 256)\n"
        "d = " +
        shq(tmp.dir()) +
        "\n"
        "base.convert('1').save(d + '/m1.bmp')\n"
        "base.convert('L').save(d + '/l.bmp')\n"
        "base.quantize(200).save(d + '/p.bmp')\n"
        "base.save(d + '/rgb.bmp')\n"
        "a = base.convert('RGBA'); a.putalpha(Image.linear_gradient('L').resize((29, 17)))\n"
        "a.save(d + '/rgba.bmp')\n";
    ASSERT_TRUE(bmptools::python(py));
    const struct {
        const char* name;
        uint16_t bits;
    } files[] = {{"m1", 1}, {"l", 8}, {"p", 8}, {"rgb", 24}, {"rgba", 32}};
    for (const auto& c : files) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp.path(std::string(c.name) + ".bmp");
        ASSERT_EQ(bmpbytes::get16(fbtest::readFile(path), 28), c.bits);
        const Frame f = readFrame(path);
        ASSERT_EQ(f.read, 29 * 17) << FBgetError();
        fbtest::Picture ref;
        ASSERT_TRUE(bmptools::pillowDecode(path, path, &ref));
        // Pillow ignores the fourth byte of 32-bit files; ImageMagick gives it.
        EXPECT_TRUE(bmptools::samePixels(f.pixels, f.width, f.height, ref,
                                         c.bits == 32 ? bmptools::Alpha::Ignore : bmptools::Alpha::Opaque));
        if (c.bits == 32 && fbtest::haveTool(fbtest::kConvert)) {
            fbtest::Picture withAlpha;
            ASSERT_TRUE(bmptools::magickDecode(path, path, &withAlpha));
            EXPECT_TRUE(
                bmptools::samePixels(f.pixels, f.width, f.height, withAlpha, bmptools::Alpha::Compare));
        }
    }
}

// ---- Hand-made variants --------------------------------------------------------

// A 13 x 7 picture of 16 colours with runs and single pixels; index(x, y)
// with y counted from the top.
constexpr int kW = 13, kH = 7;
int indexAt(int x, int y) {
    return x < 6 ? (y + x / 3) % 16 : (x * 5 + y * 3) % 16;
}
Rgb colourOf(int i) {
    return {static_cast<uint8_t>(i * 16), static_cast<uint8_t>(255 - i * 9),
            static_cast<uint8_t>(i * 37 % 256)};
}
std::vector<Rgb> palette(size_t n) {
    std::vector<Rgb> p;
    for (size_t i = 0; i < n; ++i)
        p.push_back(colourOf(static_cast<int>(i % 16)));
    p[0] = {0, 0, 0}; // what RLE skips read as, in every decoder
    return p;
}

// Stored rows (bottom-up unless `topDown`) of indices packed at `bits`.
Bytes indexRows(int bits, bool topDown) {
    Bytes d;
    for (int r = 0; r < kH; ++r) {
        const int y = topDown ? r : kH - 1 - r;
        Bytes row((kW * bits + 31) / 32 * 4, 0);
        for (int x = 0; x < kW; ++x) {
            const int i = indexAt(x, y);
            if (bits == 8) row[x] = static_cast<uint8_t>(i);
            if (bits == 4) row[x / 2] |= static_cast<uint8_t>(x % 2 ? i : i << 4);
            if (bits == 1) row[x / 8] |= static_cast<uint8_t>((i & 1) << (7 - x % 8));
        }
        d.insert(d.end(), row.begin(), row.end());
    }
    return d;
}

// RLE rows, bottom-up: runs of equal indices as encoded runs, stretches of
// three or more different ones as literal runs (padded to even bytes;
// `evenLiterals` keeps their lengths even).
Bytes rleRows(bool four, bool evenLiterals) {
    Bytes d;
    for (int r = 0; r < kH; ++r) {
        const int y = kH - 1 - r;
        int x = 0;
        while (x < kW) {
            int run = 1;
            while (x + run < kW && indexAt(x + run, y) == indexAt(x, y))
                ++run;
            int lone = 0;
            while (x + lone < kW && (x + lone + 1 >= kW || indexAt(x + lone + 1, y) != indexAt(x + lone, y)))
                ++lone;
            if (evenLiterals) lone &= ~1;
            if (run == 1 && lone >= 3) {
                d.insert(d.end(), {0, static_cast<uint8_t>(lone)});
                Bytes abs;
                for (int i = 0; i < lone; ++i) {
                    const int v = indexAt(x + i, y);
                    if (!four)
                        abs.push_back(static_cast<uint8_t>(v));
                    else if (i % 2 == 0)
                        abs.push_back(static_cast<uint8_t>(v << 4));
                    else
                        abs.back() |= static_cast<uint8_t>(v);
                }
                if (abs.size() % 2) abs.push_back(0);
                d.insert(d.end(), abs.begin(), abs.end());
                x += lone;
            } else {
                const int v = indexAt(x, y);
                d.insert(d.end(), {static_cast<uint8_t>(run), static_cast<uint8_t>(four ? v << 4 | v : v)});
                x += run;
            }
        }
        d.insert(d.end(), {0, 0});
    }
    d.insert(d.end(), {0, 1});
    return d;
}

Bytes rgbRows(bool topDown, const std::function<void(Bytes&, Rgb, int)>& put) {
    Bytes d;
    for (int r = 0; r < kH; ++r) {
        const int y = topDown ? r : kH - 1 - r;
        for (int x = 0; x < kW; ++x)
            put(d, colourOf(indexAt(x, y)), x * 17 + y);
        while (d.size() % 4)
            d.push_back(0);
    }
    return d;
}

struct HandMade {
    const char* name;
    Dib dib;
    bool alpha;  // the picture's alpha is x * 17 + y
    bool magick; // ImageMagick decodes this variant
    bool pillow; // and Pillow (its RLE4 reader drops the last pixel of odd literal runs)
};

std::vector<HandMade> handMadeVariants() {
    std::vector<HandMade> v;
    auto dib = [](uint32_t header, int32_t height, uint16_t bits, uint32_t compression) {
        Dib d;
        d.headerSize = header;
        d.width = kW;
        d.height = height;
        d.bits = bits;
        d.compression = compression;
        return d;
    };
    Dib d = dib(40, kH, 4, 2);
    d.palette = palette(16);
    d.pixels = rleRows(true, false);
    v.push_back({"RLE4 with odd literal runs", d, false, true, false});
    d.pixels = rleRows(true, true);
    v.push_back({"RLE4 with even literal runs", d, false, true, true});
    d = dib(40, kH, 8, 1);
    d.palette = palette(256);
    d.pixels = rleRows(false, false);
    v.push_back({"RLE8 with odd absolute runs", d, false, true, true});
    d = dib(40, -kH, 24, 0);
    d.pixels = rgbRows(true, [](Bytes& b, Rgb c, int) { b.insert(b.end(), {c[2], c[1], c[0]}); });
    v.push_back({"top-down 24-bit", d, false, true, true});
    d = dib(40, -kH, 8, 0);
    d.palette = palette(16);
    d.clrUsed = 16;
    d.pixels = indexRows(8, true);
    v.push_back({"top-down 8-bit", d, false, true, true});
    d = dib(40, kH, 4, 0);
    d.palette = palette(16);
    d.pixels = indexRows(4, false);
    v.push_back({"4-bit", d, false, true, true});
    d = dib(12, kH, 8, 0);
    d.palette = palette(256);
    d.pixels = indexRows(8, false);
    v.push_back({"core header, 256 colours", d, false, true, true});
    d = dib(40, kH, 8, 0);
    d.palette = palette(300);
    d.clrUsed = 300;
    d.pixels = indexRows(8, false);
    v.push_back({"300 colours declared", d, false, false, false});
    d = dib(40, kH, 32, 3);
    d.masks = {0xFF000000u, 0x00FF0000u, 0x0000FF00u};
    d.pixels = rgbRows(false, [](Bytes& b, Rgb c, int) { b.insert(b.end(), {0x5A, c[2], c[1], c[0]}); });
    v.push_back({"bit fields, red in the top byte", d, false, true, true});
    d = dib(108, kH, 32, 3);
    d.masks = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};
    d.pixels = rgbRows(false, [](Bytes& b, Rgb c, int a) {
        b.insert(b.end(), {c[2], c[1], c[0], static_cast<uint8_t>(a)});
    });
    v.push_back({"108-byte header, bit fields with alpha", d, true, true, true});
    d = dib(108, kH, 24, 0);
    d.pixels = rgbRows(false, [](Bytes& b, Rgb c, int) { b.insert(b.end(), {c[2], c[1], c[0]}); });
    v.push_back({"108-byte header, 24-bit", d, false, true, true});
    return v;
}

TEST(BmpRead, HandMadeVariantsGiveTheirPicture) {
    fbtest::TempDir tmp;
    const bool pillow = bmptools::havePillow(), magick = fbtest::haveTool(fbtest::kConvert);
    for (const HandMade& h : handMadeVariants()) {
        SCOPED_TRACE(h.name);
        const std::string path = tmp.path("v.bmp");
        fbtest::writeFile(path, bmpbytes::build(h.dib));
        const Frame f = readFrame(path);
        ASSERT_EQ(f.read, kW * kH) << FBgetError();
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const uint8_t* px = &f.pixels[(static_cast<size_t>(kH - 1 - y) * kW + x) * 4];
                const bool indexed = h.dib.bits <= 8;
                const int index = h.dib.bits == 1 ? indexAt(x, y) & 1 : indexAt(x, y);
                const Rgb want = indexed && index == 0 ? Rgb{0, 0, 0} : colourOf(index);
                ASSERT_EQ(Bytes(px, px + 4), Bytes({want[0], want[1], want[2],
                                                    static_cast<uint8_t>(h.alpha ? x * 17 + y : 255)}))
                    << "pixel " << x << "," << y;
            }
        }
        const bmptools::Alpha alpha = h.alpha ? bmptools::Alpha::Compare : bmptools::Alpha::Opaque;
        fbtest::Picture ref;
        if (magick && h.magick) {
            ASSERT_TRUE(bmptools::magickDecode(path, tmp.path("v"), &ref));
            EXPECT_TRUE(bmptools::samePixels(f.pixels, f.width, f.height, ref, alpha)) << "ImageMagick";
        }
        if (pillow && h.pillow) {
            ASSERT_TRUE(bmptools::pillowDecode(path, tmp.path("v"), &ref));
            EXPECT_TRUE(bmptools::samePixels(f.pixels, f.width, f.height, ref, alpha)) << "Pillow";
        }
    }
}

// ---- Rows and frames -----------------------------------------------------------

TEST(BmpRead, RowsComeTopFirstAndStopAfterTheLast) {
    fbtest::TempDir tmp;
    for (int32_t height : {2, -2}) {
        Dib d;
        d.width = 3;
        d.height = height;
        // Stored first: the bottom row of a bottom-up file, the top row of a top-down one.
        d.pixels = bmpbytes::rows24(
            {{{{1, 2, 3}}, {{4, 5, 6}}, {{7, 8, 9}}}, {{{10, 11, 12}}, {{13, 14, 15}}, {{16, 17, 18}}}});
        const std::string path = tmp.path("r.bmp");
        fbtest::writeFile(path, bmpbytes::build(d));
        FB* fb = bmpbytes::openRead(path, FBmode::ReadLine);
        ASSERT_TRUE(fb);
        EXPECT_EQ(fb->row, 0);
        EXPECT_EQ(fb->height, 2);
        Bytes first(12), second(12), after(12, 0xAB);
        EXPECT_EQ(FBread(fb, first.data()), 3);
        EXPECT_EQ(FBread(fb, second.data()), 3);
        EXPECT_EQ(FBread(fb, after.data()), 3) << "a read past the last row still answers the width";
        EXPECT_EQ(after, Bytes(12, 0xAB)) << "and leaves the buffer untouched";
        const Bytes stored0 = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255};
        const Bytes stored1 = {10, 11, 12, 255, 13, 14, 15, 255, 16, 17, 18, 255};
        EXPECT_EQ(first, height > 0 ? stored1 : stored0) << "height " << height;
        EXPECT_EQ(second, height > 0 ? stored0 : stored1) << "height " << height;
        EXPECT_EQ(FBclose(fb), 1);

        // The frame holds the bottom row first, whatever the file's order.
        const Frame f = readFrame(path);
        ASSERT_EQ(f.read, 6);
        EXPECT_EQ(Bytes(f.pixels.begin(), f.pixels.begin() + 12), height > 0 ? stored0 : stored1);
    }
}

TEST(BmpRead, RepeatedFrameReadsGiveTheSameFrame) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("f.bmp");
    fbtest::writeFile(path, bmpbytes::small24());
    FB* fb = bmpbytes::openRead(path);
    ASSERT_TRUE(fb);
    Bytes a(24), b(24, 1);
    EXPECT_EQ(FBread(fb, a.data()), 6);
    EXPECT_EQ(FBread(fb, b.data()), 6);
    EXPECT_EQ(FBread(fb, b.data()), 6);
    EXPECT_EQ(a, b);
    EXPECT_EQ(FBget_BitsPerChannel(fb), 0);
    EXPECT_EQ(FBclose(fb), 1);
}

TEST(BmpRead, AlphaOnlyFromThirtyTwoBitFiles) {
    fbtest::TempDir tmp;
    Dib d;
    d.width = 2;
    d.bits = 32;
    d.pixels = {1, 2, 3, 0, 4, 5, 6, 77};
    fbtest::writeFile(tmp.path("a.bmp"), bmpbytes::build(d));
    Frame f = readFrame(tmp.path("a.bmp"));
    ASSERT_EQ(f.read, 2);
    EXPECT_EQ(f.pixels, Bytes({3, 2, 1, 0, 6, 5, 4, 77})) << "BI_RGB: the fourth byte as stored";

    d.bits = 8;
    d.palette = {{{9, 8, 7}}, {{6, 5, 4}}};
    d.clrUsed = 2;
    d.pixels = {1, 0, 0, 0};
    fbtest::writeFile(tmp.path("p.bmp"), bmpbytes::build(d));
    f = readFrame(tmp.path("p.bmp"));
    ASSERT_EQ(f.read, 2);
    EXPECT_EQ(f.pixels, Bytes({6, 5, 4, 255, 9, 8, 7, 255}));
}

// ---- The fourth byte of 32-bit files -------------------------------------------

// Every row in row mode (top row first), laid out as a frame (bottom row
// first); empty when a read fails.
Bytes readRowsAsFrame(const std::string& path) {
    FB* fb = bmpbytes::openRead(path, FBmode::ReadLine);
    if (!fb) return {};
    const size_t rowBytes = 4 * static_cast<size_t>(fb->width);
    Bytes frame(rowBytes * fb->height);
    bool ok = true;
    for (int y = fb->height - 1; y >= 0 && ok; --y)
        ok = FBread(fb, &frame[rowBytes * y]) == fb->width;
    EXPECT_EQ(FBclose(fb), 1);
    return ok ? frame : Bytes();
}

// The frame a 32-bit file of stored rows gives, with A from the fourth bytes
// or 255.
Bytes frameOfStored(const Dib& d, bool opaque) {
    const size_t width = static_cast<size_t>(d.width), height = static_cast<size_t>(std::abs(d.height));
    Bytes frame(width * height * 4);
    for (size_t r = 0; r < height; ++r) {
        const size_t line = d.height < 0 ? height - 1 - r : r;
        for (size_t x = 0; x < width; ++x) {
            const uint8_t* in = &d.pixels[(r * width + x) * 4];
            uint8_t* out = &frame[(line * width + x) * 4];
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = opaque ? 255 : in[3];
        }
    }
    return frame;
}

// Plain (BI_RGB) 32-bit files whose fourth bytes are all 0 read as opaque,
// as ImageMagick reads them; one non-zero fourth byte anywhere in the file
// keeps every pixel's as stored, in both read modes, however many rows come
// before it. Bit fields follow their alpha mask, 0 or not.
TEST(BmpRead, ZeroFourthBytesReadOpaque) {
    struct Case {
        const char* name;
        Dib dib;
        bool opaque; // what the reader must deliver
        bool magick; // ImageMagick decodes it so (its 108-byte BI_RGB files are always opaque)
    };
    auto dib = [](uint32_t header, int32_t width, int32_t height, uint32_t compression, uint8_t fourth) {
        Dib d;
        d.headerSize = header;
        d.width = width;
        d.height = height;
        d.bits = 32;
        d.compression = compression;
        const size_t count = static_cast<size_t>(width) * static_cast<size_t>(std::abs(height));
        for (size_t i = 0; i < count; ++i)
            d.pixels.insert(d.pixels.end(), {static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i / 3),
                                             static_cast<uint8_t>(200 - i % 97), fourth});
        return d;
    };
    // 800 x 200 pixels of 4 bytes are far beyond the head the open reads:
    // the reader gets their rows a window at a time.
    const int32_t W = 800, H = 200;
    std::vector<Case> cases;
    cases.push_back({"40-byte header, all 0", dib(40, 13, 7, 0, 0), true, true});
    cases.push_back({"top-down, all 0", dib(40, 13, -7, 0, 0), true, true});
    Dib d = dib(108, 13, 7, 0, 0);
    d.masks = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};
    cases.push_back({"108-byte header with an alpha mask, BI_RGB, all 0", d, true, true});
    d = dib(40, 13, 7, 0, 0);
    d.pixels[4 * 13 * 6 + 4 * 12 + 3] = 1; // the top row's last pixel
    cases.push_back({"one fourth byte 1", d, false, true});
    cases.push_back({"large, all 0", dib(40, W, H, 0, 0), true, true});
    d = dib(40, W, -H, 0, 0);
    cases.push_back({"large top-down, all 0", d, true, true});
    d.pixels[d.pixels.size() - 1] = 3; // the last stored row, the bottom one: read last in row mode
    cases.push_back({"large top-down, one fourth byte 3 in the bottom row", d, false, true});
    d = dib(40, W, H, 0, 0);
    d.pixels[4 * 5 + 3] = 128; // the first stored row, the bottom one: read last in row mode
    cases.push_back({"large, one fourth byte 128 in the bottom row", d, false, true});
    d = dib(40, W, H, 0, 0);
    d.pixels[4 * static_cast<size_t>(W) * 150 + 3] = 255; // a row of another window than the top
    cases.push_back({"large, one fourth byte 255 in a middle row", d, false, true});
    d = dib(108, 13, 7, 3, 0);
    d.masks = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};
    cases.push_back({"bit fields with an alpha mask, all 0: transparent", d, false, true});
    d = dib(40, 13, 7, 3, 0x5A);
    d.masks = {0x00FF0000u, 0x0000FF00u, 0x000000FFu};
    cases.push_back({"bit fields without an alpha mask", d, true, true});

    fbtest::TempDir tmp;
    const bool magick = fbtest::haveTool(fbtest::kConvert);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp.path("a.bmp");
        fbtest::writeFile(path, bmpbytes::build(c.dib));
        const Bytes want = frameOfStored(c.dib, c.opaque);
        const Frame f = readFrame(path);
        ASSERT_EQ(f.read, f.width * f.height) << FBgetError();
        EXPECT_TRUE(f.pixels == want) << "frame";
        EXPECT_TRUE(readRowsAsFrame(path) == want) << "rows";
        if (magick && c.magick) {
            fbtest::Picture ref;
            ASSERT_TRUE(bmptools::magickDecode(path, tmp.path("a"), &ref));
            EXPECT_TRUE(bmptools::samePixels(f.pixels, f.width, f.height, ref, bmptools::Alpha::Compare))
                << "ImageMagick";
        }
    }
}

// What ImageMagick and Pillow write for a picture whose alpha is 0
// everywhere, and the equivalent of bmpsuite's rgb32.bmp (127 x 64, BI_RGB,
// every fourth byte 0): opaque, with ImageMagick's colours.
TEST(BmpRead, ToolFilesWithZeroFourthBytesReadOpaque) {
    FB_REQUIRE_TOOL(fbtest::kConvert);
    fbtest::TempDir tmp;
    const std::string src = tmp.path("src.pam"), rgb = tmp.path("src.ppm");
    fbtest::writePNM(src, fbtest::gradientPicture(127, 64, 4, 255, 5));
    fbtest::writePNM(rgb, fbtest::gradientPicture(127, 64, 3, 255, 5)); // Pillow reads no PAM
    std::vector<std::string> files = {tmp.path("im.bmp")};
    ASSERT_EQ(fbtest::run(std::string(fbtest::kConvert) + " " + shq(src) +
                          " -channel A -evaluate set 0 +channel -define bmp3:alpha=true " +
                          shq("BMP3:" + files[0])),
              0);
    if (bmptools::havePillow()) {
        files.push_back(tmp.path("pil.bmp"));
        ASSERT_TRUE(bmptools::python("from PIL import Image\nim = Image.open(" + shq(rgb) +
                                     ").convert('RGBA')\nim.putalpha(0)\nim.save(" + shq(files[1]) + ")"));
    }
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const Bytes file = fbtest::readFile(path);
        // A 40-byte header, 32 bits, BI_RGB, no fourth byte other than 0.
        ASSERT_EQ(bmpbytes::get32(file, 14), 40u);
        ASSERT_EQ(bmpbytes::get16(file, 28), 32);
        ASSERT_EQ(bmpbytes::get32(file, 30), 0u);
        for (size_t i = bmpbytes::get32(file, 10) + 3; i < file.size(); i += 4)
            ASSERT_EQ(file[i], 0) << "byte " << i;
        const Frame f = readFrame(path);
        ASSERT_EQ(f.read, 127 * 64) << FBgetError();
        fbtest::Picture ref;
        ASSERT_TRUE(bmptools::magickDecode(path, path, &ref));
        EXPECT_TRUE(bmptools::samePixels(f.pixels, f.width, f.height, ref, bmptools::Alpha::Opaque));
        EXPECT_TRUE(readRowsAsFrame(path) == f.pixels) << "rows";
    }
}

// ---- Refusals and broken files -------------------------------------------------

// A file that fails at open or at the first read, with the box it shows and
// the error text it leaves ("" for none).
struct Broken {
    const char* name;
    Bytes file;
    bool opens;            // the open succeeds and the frame read fails
    const char* box;       // the fixed box text after "Error: ", also the error text
    const char* errorText; // words of a refusal's formatted text, shown in the box too
};

Bytes withPixels(Dib d, Bytes pixels) {
    d.pixels = std::move(pixels);
    return bmpbytes::build(d);
}

std::vector<Broken> brokenFiles() {
    Dib base;
    base.width = 3;
    base.height = 2;
    base.pixels = Bytes(24, 0x40);
    std::vector<Broken> v;
    auto with = [&](std::function<void(Dib&)> change) {
        Dib d = base;
        change(d);
        return bmpbytes::build(d);
    };
    const char* unknown = "Unknown DIB file format.";
    v.push_back({"64-byte header", with([](Dib& d) { d.headerSize = 64; }), false, unknown, nullptr});
    v.push_back({"124-byte header", with([](Dib& d) { d.headerSize = 124; }), false, unknown, nullptr});
    v.push_back(
        {"16 bits", with([](Dib& d) { d.bits = 16; }), false, "16bpp bitmaps are not supported.", nullptr});
    v.push_back({"bomb: 30000 x 30000 in 24 bytes", with([](Dib& d) { d.width = d.height = 30000; }), false,
                 nullptr, "is cut short (needed=2700000000, available=24)"});
    v.push_back({"RLE bomb", with([](Dib& d) {
                     d.width = d.height = 32767;
                     d.bits = 8;
                     d.compression = 1;
                     d.palette = palette(256);
                     d.pixels = {0, 1};
                 }),
                 false, nullptr, "is too small for a 32767x32767 picture"});
    v.push_back(
        {"width 40000", with([](Dib& d) { d.width = 40000; }), false, nullptr, "image size 40000x2 of"});
    v.push_back({"height 0", with([](Dib& d) { d.height = 0; }), false, nullptr, "image size 3x0 of"});
    v.push_back({"negative width", with([](Dib& d) { d.width = -3; }), false, nullptr, "image size -3x2 of"});
    v.push_back({"height INT_MIN", with([](Dib& d) { d.height = INT_MIN; }), false, nullptr,
                 "image size 3x2147483648 of"});
    v.push_back({"core header 40000 wide", with([](Dib& d) {
                     d.headerSize = 12;
                     d.width = 40000;
                 }),
                 false, nullptr, "image size 40000x2 of"});
    v.push_back({"pixel offset past the end", with([](Dib& d) { d.offsetOverride = 10000; }), false, nullptr,
                 "pixel data offset of"});
    v.push_back({"pixel offset at the end", with([](Dib& d) { d.offsetOverride = 54 + 24; }), false, nullptr,
                 "(offset=78, size=78)"});
    v.push_back({"rows cut short", withPixels(base, Bytes(20, 0x40)), false, nullptr,
                 "is cut short (needed=21, available=20)"});
    v.push_back({"colour table past the end", with([](Dib& d) {
                     d.bits = 8;
                     d.palette = palette(4);
                     d.pixels = Bytes(8, 1);
                 }),
                 false, nullptr, "colour table of"});
    Bytes shortHeader = bmpbytes::build(base);
    shortHeader.resize(14 + 30);
    v.push_back({"info header cut", shortHeader, false, nullptr,
                 "too short for its info header (needed=54, size=44)"});
    Bytes noMasks = with([](Dib& d) {
        d.bits = 32;
        d.compression = 3;
    });
    noMasks.resize(14 + 40 + 8);
    v.push_back({"masks cut", noMasks, false, nullptr, "colour masks of"});
    const char* conversion = "Image file conversion error.";
    v.push_back({"RLE8 stream cut", with([](Dib& d) {
                     d.bits = 8;
                     d.compression = 1;
                     d.palette = palette(256);
                     d.pixels = {3, 1, 0, 0, 3};
                 }),
                 true, conversion, nullptr});
    v.push_back({"RLE8 absolute run cut", with([](Dib& d) {
                     d.bits = 8;
                     d.compression = 1;
                     d.palette = palette(256);
                     d.pixels = {0, 3, 1, 2};
                 }),
                 true, conversion, nullptr});
    v.push_back({"compression 7", with([](Dib& d) { d.compression = 7; }), true, conversion, nullptr});
    v.push_back({"JPEG inside", with([](Dib& d) { d.compression = 4; }), true, conversion, nullptr});
    v.push_back({"bit fields at 24 bits", with([](Dib& d) {
                     d.compression = 3;
                     d.masks = {0xFF0000, 0xFF00, 0xFF};
                 }),
                 true, conversion, nullptr});
    v.push_back({"7 bits a pixel", with([](Dib& d) { d.bits = 7; }), true, conversion, nullptr});
    return v;
}

TEST(BmpRead, BrokenFilesFailCleanlyWithTheirMessages) {
    fbtest::TempDir tmp;
    for (const Broken& b : brokenFiles()) {
        SCOPED_TRACE(b.name);
        const std::string path = tmp.path("b.bmp");
        fbtest::writeFile(path, b.file);
        fbtest::ReportCapture capture;
        FBerror("kept");
        FB* fb = bmpbytes::openRead(path);
        if (b.opens) {
            ASSERT_TRUE(fb) << FBgetError();
            Bytes frame(static_cast<size_t>(fb->width) * fb->height * 4);
            EXPECT_EQ(FBread(fb, frame.data()), 0);
            EXPECT_EQ(FBread(fb, frame.data()), 0) << "the handle reads nothing more";
            EXPECT_EQ(FBclose(fb), 1);
        } else {
            EXPECT_EQ(fb, nullptr);
        }
        if (b.errorText) {
            EXPECT_NE(std::string(FBgetError()).find(b.errorText), std::string::npos) << FBgetError();
            EXPECT_EQ(boxes(capture), std::vector<std::string>{"Error: " + std::string(FBgetError())});
        } else {
            EXPECT_STREQ(FBgetError(), b.box) << "the box's text is also the error text";
            EXPECT_EQ(boxes(capture), std::vector<std::string>{"Error: " + std::string(b.box)});
        }
    }
}

TEST(BmpRead, LastRowMayLackItsPadding) {
    fbtest::TempDir tmp;
    Dib d;
    d.width = 3;
    d.height = 2;
    d.pixels = Bytes(21, 0x40); // 12 + 9: the last row's three padding bytes are missing
    fbtest::writeFile(tmp.path("p.bmp"), bmpbytes::build(d));
    EXPECT_EQ(readFrame(tmp.path("p.bmp")).read, 6) << FBgetError();
}

// The open reads only the head of a file; the rows of a larger one are read
// as they are needed. One cut short after the open fails the read with the
// conversion's box, never with a crash or rows of stale memory.
TEST(BmpRead, LargeFileCutShortAfterTheOpenFailsTheRead) {
    fbtest::TempDir tmp;
    Dib d;
    d.width = 800;
    d.height = 200; // 200 rows of 2400 bytes: beyond the head
    d.pixels.resize(2400 * 200);
    for (size_t i = 0; i < d.pixels.size(); ++i)
        d.pixels[i] = static_cast<uint8_t>(i * 7 + i / 2400);
    const Bytes file = bmpbytes::build(d);
    const std::string path = tmp.path("large.bmp");
    for (int mode : {FBmode::ReadFrame, FBmode::ReadLine}) {
        fbtest::writeFile(path, file);
        fbtest::ReportCapture capture;
        FB* fb = bmpbytes::openRead(path, mode);
        ASSERT_TRUE(fb);
        Bytes pixels(4 * 800 * 200, 0xEE);
        int rowsRead = 0;
        if (mode == FBmode::ReadLine) {
            // The top row is the last stored row: it is read first.
            EXPECT_EQ(FBread(fb, pixels.data()), 800);
            EXPECT_EQ(pixels[0], file[file.size() - 2400 + 2]) << "red of the top row's first pixel";
            ++rowsRead;
        }
        ASSERT_EQ(truncate(path.c_str(), 54 + 2400 * 50), 0);
        if (mode == FBmode::ReadLine) {
            // Rows already read from the file are delivered; the first row
            // it no longer holds fails, and so does every later try.
            while (rowsRead < 200 && FBread(fb, pixels.data()) == 800)
                ++rowsRead;
            EXPECT_GT(rowsRead, 1);
            EXPECT_LT(rowsRead, 150);
            EXPECT_EQ(FBread(fb, pixels.data()), 0);
            EXPECT_EQ(boxes(capture).size(), 2u);
        } else {
            EXPECT_EQ(FBread(fb, pixels.data()), 0);
            EXPECT_EQ(FBread(fb, pixels.data()), 0) << "the handle has let its file go";
        }
        EXPECT_EQ(boxes(capture).front(), "Error: Image file conversion error.");
        EXPECT_EQ(FBclose(fb), 1);
    }
}

TEST(BmpRead, RowReadRetriesAFailedConversion) {
    fbtest::TempDir tmp;
    Dib d;
    d.width = 3;
    d.height = 2;
    d.compression = 9;
    d.pixels = Bytes(24, 0);
    fbtest::writeFile(tmp.path("c.bmp"), bmpbytes::build(d));
    fbtest::ReportCapture capture;
    FB* fb = bmpbytes::openRead(tmp.path("c.bmp"), FBmode::ReadLine);
    ASSERT_TRUE(fb);
    Bytes row(12);
    EXPECT_EQ(FBread(fb, row.data()), 0);
    EXPECT_EQ(FBread(fb, row.data()), 0);
    EXPECT_EQ(boxes(capture), std::vector<std::string>(2, "Error: Image file conversion error."));
    EXPECT_EQ(FBclose(fb), 1);
}

TEST(BmpRead, MissingBufferIsRefusedWithItsBox) {
    fbtest::TempDir tmp;
    fbtest::writeFile(tmp.path("n.bmp"), bmpbytes::small24());
    fbtest::ReportCapture capture;
    FB* fb = bmpbytes::openRead(tmp.path("n.bmp"));
    ASSERT_TRUE(fb);
    EXPECT_EQ(FBread(fb, nullptr), 0);
    Bytes frame(24);
    EXPECT_EQ(FBread(fb, frame.data()), 0) << "the handle has let its file go";
    EXPECT_EQ(boxes(capture), std::vector<std::string>{"Error: No buffer for bitmap file reading"});
    EXPECT_EQ(FBclose(fb), 1);
}

TEST(BmpRead, FileThatCannotBeOpenedShowsItsBox) {
    // Detection has closed its descriptor; the reader opens the file by name.
    fbtest::TempDir tmp;
    std::string name = tmp.path("gone.bmp");
    FB fb{};
    fb.name = &name[0];
    fb.mode = FBmode::ReadFrame;
    FBprivate p{};
    p.fb = &fb;
    p.fd = -1;
    fbtest::ReportCapture capture;
    EXPECT_EQ(FBopenReadBMP(&p), 0);
    EXPECT_EQ(p.bmp, nullptr);
    EXPECT_EQ(p.bufferBase, nullptr);
    EXPECT_EQ(boxes(capture), std::vector<std::string>{"Error: Failed to open DIB file \n"});
}

TEST(BmpRead, StandardInputCannotBeMapped) {
    fbtest::TempDir tmp;
    fbtest::writeFile(tmp.path("in.bmp"), bmpbytes::small24());
    const int saved = dup(0);
    const int in = open(tmp.path("in.bmp").c_str(), O_RDONLY);
    ASSERT_EQ(dup2(in, 0), 0);
    fbtest::ReportCapture capture;
    FBerror("kept");
    FB* fb = bmpbytes::openRead("stdin");
    dup2(saved, 0);
    close(saved);
    close(in);
    EXPECT_EQ(fb, nullptr);
    EXPECT_STREQ(FBgetError(), "FBopen: BMP data can only be read from a named file, not from \"stdin\".");
    EXPECT_TRUE(capture.reports().empty());
}

// Every prefix and every flipped byte of small files of each kind: a clean
// answer, never a crash (the sanitizer build checks the memory). Prefixes
// that lose pixel data must fail; a frame is read whole or not at all.
class BmpSweep : public fbtest::DamageSweep {};

TEST_P(BmpSweep, CutsAndFlipsFailCleanly) {
    const Bytes good = GetParam().make();
    fbtest::TempDir tmp;
    fbtest::ReportCapture capture; // the boxes of thousands of refusals
    const std::string path = tmp.path("s.bmp");
    const bool rle = bmpbytes::get32(good, 30) == 1 || bmpbytes::get32(good, 30) == 2;
    // RLE data may lose its end codes and the padding of a last literal
    // run; uncompressed data the padding of its last row.
    const size_t keeps = good.size() - (rle ? 5 : 3);
    fbtest::sweepFile(path, good, GetParam().only(fbtest::DamagePlan()), [&](const fbtest::Damage& d) {
        const fbtest::DamagedRead r = fbtest::readDamaged(path);
        const bool whole = r.frameAnswer == r.pixels;
        EXPECT_TRUE(r.frameAnswer <= 0 || whole) << "a frame read in part: " << r.frameAnswer;
        if (d.kind == fbtest::Damage::Cut && d.at < keeps) {
            EXPECT_FALSE(whole) << "read as a whole picture";
        }
        capture.clear();
    });
}

std::vector<fbtest::SweepFixture> bmpSweepFixtures() {
    std::vector<fbtest::SweepFixture> fixtures = {{"24_bit", [] { return bmpbytes::small24(); }}};
    for (const HandMade& h : handMadeVariants()) {
        const Dib dib = h.dib;
        fixtures.push_back({fbtest::caseName(h.name), [dib] { return bmpbytes::build(dib); }});
    }
    return fixtures;
}

FB_SWEEP_FIXTURES(BmpSweep, bmpSweepFixtures());

} // namespace
