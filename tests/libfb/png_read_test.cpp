// The PNG reader: pixels as libpng and pngtopam decode them for files written
// by ImageMagick and by libpng, row mode and its cache, and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <png.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "damage_sweep.h"
#include "decode_checks.h"
#include "fb.h"
#include "libfb/fb_drivers.h"
#include "libfb/fmt_codec_maps.h"
#include "libfb/fmt_png.h"
#include "test_support.h"

namespace {

using fbtest::shq;

// ---- Files written with libpng ----------------------------------------------

struct PngKind {
    // Serves FilesWrittenByLibpng as both the trace text and the stem of the file name; writePng
    // doesn't look at it.
    const char* name;
    int colorType;
    int bitDepth;
    bool interlaced;
    bool transparency; // a tRNS chunk: palette alphas, or a colour key
};

// Samples per pixel as the file stores them, not what the reader reports: a grey or palette file
// gives 1 here, while expectPixels still wants 3 or 4 channels from the reader.
int channelsOf(int colorType) {
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
    default:
        return 1; // grey, palette indices
    }
}

// The casts wrap modulo 256: index 7 gives 259, 178 and 637, stored as 3, 178 and 125. Since 37 is
// odd, the 256 indices of an 8-bit palette have distinct reds, so a wrong index shows. writePng
// and expectedFor both call this, which keeps the file and the expectation in step.
png_color paletteColour(int i) {
    return {static_cast<png_byte>(i * 37), static_cast<png_byte>(255 - i * 11),
            static_cast<png_byte>(i * 91)};
}

// Wraps like the colours: index 0 is opaque at 255, index 8 has 23, and index 9 comes to -6,
// stored as 250.
png_byte paletteAlpha(int i) {
    return static_cast<png_byte>(255 - i * 29);
}

// A palette's tRNS chunk holds one alpha per entry, so for palette files `transparency` doesn't
// mean a single key colour.
bool hasColourKey(const PngKind& kind) {
    return kind.transparency && kind.colorType != PNG_COLOR_TYPE_PALETTE;
}

// The samples of a file of this kind (top row first): indices for palette
// files. A file with a colour key has the first pixel's colour, its key, in
// every fourth pixel, and beside them pixels that differ from it in the low
// bit of the first sample only (16 bits: the same high byte).
fbtest::Picture samplesFor(const PngKind& kind, int width, int height) {
    // The fourth argument is the largest value the bit depth can store: 1 for 1 bit, 15 for 4
    // bits, 65535 for 16. For a palette file it is also the last index that writePng gives a
    // colour.
    fbtest::Picture p =
        fbtest::gradientPicture(width, height, channelsOf(kind.colorType), (1 << kind.bitDepth) - 1, 3);
    if (!hasColourKey(kind)) return p;
    const size_t n = static_cast<size_t>(p.channels);
    // Starts at 1 because pixel 0 is the source of the key. Pixels are counted through the whole
    // picture, not per row. With 16 bits a key sample 0x1234 becomes 0x1235 in pixels 2, 6, 10 and
    // so on, which a comparison of high bytes would wrongly take for the key. The copy must come
    // before the flip, or it would undo it.
    for (size_t i = 1; i < p.samples.size() / n; ++i) {
        if (i % 4 == 0 || i % 4 == 2) std::copy(p.samples.begin(), p.samples.begin() + n, &p.samples[i * n]);
        if (i % 4 == 2) p.samples[i * n] ^= 1;
    }
    return p;
}

// Compares values and not positions, since a gradient pixel that samplesFor left alone may happen
// to equal the key, above all with 1-bit grey. Every channel has to match at full width.
bool isColourKey(const fbtest::Picture& p, int x, int y) {
    for (int c = 0; c < p.channels; ++c)
        if (p.at(x, y, c) != p.samples[static_cast<size_t>(c)]) return false;
    return true;
}

// Returns void because ASSERT_TRUE needs it. A failed assertion leaves only this function; the
// calling test carries on.
void writePng(const std::string& path, const PngKind& kind, const fbtest::Picture& pic) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(pic.width), static_cast<png_uint_32>(pic.height),
                 kind.bitDepth, kind.colorType, kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    std::vector<png_byte> alphas;
    if (kind.colorType == PNG_COLOR_TYPE_PALETTE) {
        // Fills the palette to the size the bit depth can address (2, 16 or 256 entries), so any
        // index that fits the depth has a colour. The alphas are collected either way and used
        // only for a tRNS chunk.
        for (int i = 0; i < (1 << kind.bitDepth); ++i) {
            palette.push_back(paletteColour(i));
            alphas.push_back(paletteAlpha(i));
        }
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        if (kind.transparency)
            png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
    } else if (kind.transparency) {
        // The first pixel's colour.
        png_color_16 key{};
        // Grey files take the key from `gray`, RGB files from red, green and blue; setting both
        // fields here lets one structure serve either type.
        key.red = key.gray = pic.samples[0];
        if (pic.channels == 3) {
            key.green = pic.samples[1];
            key.blue = pic.samples[2];
        }
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    // The palette and the transparency must be set by now: this call writes the chunks that come
    // ahead of the image data.
    png_write_info(png, info);
    // Lets the rows below hold one byte per sample at 1, 2 and 4 bits; libpng packs them into the
    // file's bits. Without it the byte-per-sample rows would be read as packed data.
    if (kind.bitDepth < 8) png_set_packing(png);
    const int bytes = kind.bitDepth == 16 ? 2 : 1;
    // The length of a row in memory, before any packing: 13 RGB pixels of 16 bits take 13 * 3 * 2
    // = 78 bytes.
    const size_t rowBytes = static_cast<size_t>(pic.width) * pic.channels * bytes;
    std::vector<uint8_t> image(rowBytes * pic.height);
    for (size_t i = 0; i < pic.samples.size(); ++i) {
        if (bytes == 2) {
            image[2 * i] = static_cast<uint8_t>(pic.samples[i] >> 8); // PNG samples are big-endian
            image[2 * i + 1] = static_cast<uint8_t>(pic.samples[i]);
        } else {
            image[i] = static_cast<uint8_t>(pic.samples[i]);
        }
    }
    // png_write_image wants pointers to all rows at once, because an interlaced file takes several
    // passes over the picture.
    std::vector<png_bytep> rows(static_cast<size_t>(pic.height));
    for (int y = 0; y < pic.height; ++y)
        rows[y] = &image[y * rowBytes];
    png_write_image(png, rows.data());
    png_write_end(png, info);
    // The libpng structures go first and the stream after them, as libpng writes through `f` but
    // doesn't close it.
    png_destroy_write_struct(&png, &info);
    fclose(f);
}

// What the reader must deliver for a libpng-written file: palette colours
// (with their alphas when there is a tRNS chunk), grey in R, G and B, A 0 for
// the pixels of a colour key (all 16 bits of it compared) and 255 for the
// others.
std::vector<uint8_t> expectedFor(const PngKind& kind, const fbtest::Picture& samples) {
    if (kind.colorType != PNG_COLOR_TYPE_PALETTE) {
        // A colour key changes alpha alone, so the ordinary expected frame is made first and
        // patched. Samples run top row first and frames bottom row first, hence height - 1 - y: in
        // a 13x11 picture the first pixel's A is byte (10 * 13 + 0) * 4 + 3 = 523. Without a key
        // the loop condition is false from the start.
        std::vector<uint8_t> frame = codectest::expectedFrame(samples);
        for (int y = 0; hasColourKey(kind) && y < samples.height; ++y)
            for (int x = 0; x < samples.width; ++x)
                if (isColourKey(samples, x, y))
                    frame[(static_cast<size_t>(samples.height - 1 - y) * samples.width + x) * 4 + 3] = 0;
        return frame;
    }
    fbtest::Picture rgba;
    rgba.width = samples.width;
    rgba.height = samples.height;
    rgba.channels = 4;
    // Turns each index into the colour writePng stored for it, making a four-channel picture that
    // goes through the same frame conversion as the other kinds. Without a tRNS chunk the alpha is
    // 255.
    for (uint16_t index : samples.samples) {
        png_color c = paletteColour(index);
        rgba.samples.insert(rgba.samples.end(), {c.red, c.green, c.blue,
                                                 kind.transparency ? paletteAlpha(index) : png_byte(255)});
    }
    return codectest::expectedFrame(rgba);
}

// pngtopam's decode, with the alpha channel.
bool pngtopamFrame(const std::string& file, std::vector<uint8_t>* frame) {
    fbtest::Picture ref;
    // On failure the caller's frame is left as it was.
    if (!codectest::decodeWith("pngtopam -alphapam", file, &ref)) return false;
    *frame = codectest::expectedFrame(ref);
    return true;
}

// Whether the file carries alpha, from its bytes: an alpha channel in the
// colour type of IHDR, or a tRNS chunk ahead of the image data.
bool carriesAlpha(const std::string& file) {
    const std::vector<uint8_t> bytes = fbtest::readFile(file);
    // 33 bytes are the 8-byte signature and the whole IHDR chunk: 4 of length, 4 of type, 13 of
    // data and 4 of checksum.
    if (bytes.size() < 33) return false;
    // Byte 25 is IHDR's colour type: 8 of signature, 8 of length and type, 8 of width and height,
    // 1 of bit depth. Bit 4 is set in types 4 and 6, the two with an alpha channel.
    if (bytes[25] & 4) return true;
    // Walks the chunks from the one after the signature. The condition keeps the length and type
    // reads inside the file, so a file that ends early simply ends the walk.
    for (size_t at = 8; at + 8 <= bytes.size();) {
        const size_t length =
            static_cast<size_t>(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
        const std::string type(bytes.begin() + at + 4, bytes.begin() + at + 8);
        if (type == "tRNS") return true;
        if (type == "IDAT") return false;
        // The length field counts the data only; length, type and checksum add 12. IHDR's 13 bytes
        // of data take the walk from 8 to 33.
        at += 12 + length;
    }
    return false;
}

// gtest makes a new fixture object for each test, so tests don't share a directory and can reuse
// file names.
struct PngReadTest : ::testing::Test {
    fbtest::TempDir tmp;

    // Reads a file as a frame and in row mode; both must give `expected`.
    void expectPixels(const std::string& file, int width, int height, const std::vector<uint8_t>& expected) {
        // Only the frame is compared with `expected`. The rows are then compared with that frame,
        // so an error in row mode alone shows up in the last loop.
        std::vector<uint8_t> frame;
        int w, h, channels;
        ASSERT_TRUE(fbtest::readWholeFrame(file, &frame, &w, &h, &channels));
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
        // The reader reports 3 channels for grey too, because it delivers grey in R, G and B. The
        // expectation comes from the file's own bytes, independent of the reader.
        EXPECT_EQ(channels, carriesAlpha(file) ? 4 : 3) << "files with alpha say so";
        codectest::Difference d = codectest::compareFrames(frame, expected);
        EXPECT_EQ(d.pixels, 0u) << "largest difference " << d.largest;
        codectest::Rows rows;
        ASSERT_TRUE(codectest::readRows(file, &rows));
        EXPECT_EQ(rows.afterLast, 0);
        // Row mode delivers the top row first while a frame starts at the bottom: with 11 rows,
        // row 0 is compared with the frame's row 10. All four bytes of a pixel count, alpha
        // included.
        for (int y = 0; y < h; ++y)
            ASSERT_EQ(memcmp(&rows.pixels[4 * w * y], &frame[4 * w * (h - 1 - y)], 4 * w), 0) << "row " << y;
    }
};

TEST_F(PngReadTest, FilesWrittenByLibpng) {
    const PngKind kinds[] = {
        {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false},
        {"rgb8", PNG_COLOR_TYPE_RGB, 8, false, false},
        {"grey8", PNG_COLOR_TYPE_GRAY, 8, false, false},
        {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false},
        {"rgb16-interlaced", PNG_COLOR_TYPE_RGB, 16, true, false},
        {"grey16", PNG_COLOR_TYPE_GRAY, 16, false, false},
        {"grey1", PNG_COLOR_TYPE_GRAY, 1, false, false},
        {"grey2", PNG_COLOR_TYPE_GRAY, 2, false, false},
        {"grey4-interlaced", PNG_COLOR_TYPE_GRAY, 4, true, false},
        {"palette8", PNG_COLOR_TYPE_PALETTE, 8, false, false},
        {"palette4-alpha", PNG_COLOR_TYPE_PALETTE, 4, false, true},
        {"palette1", PNG_COLOR_TYPE_PALETTE, 1, true, false},
        {"rgb8-colour-key", PNG_COLOR_TYPE_RGB, 8, false, true},
        {"rgb8-colour-key-interlaced", PNG_COLOR_TYPE_RGB, 8, true, true},
        {"rgb16-colour-key", PNG_COLOR_TYPE_RGB, 16, false, true},
        {"grey8-colour-key", PNG_COLOR_TYPE_GRAY, 8, false, true},
        {"grey16-colour-key", PNG_COLOR_TYPE_GRAY, 16, false, true},
        {"grey2-colour-key", PNG_COLOR_TYPE_GRAY, 2, false, true},
        {"grey1-colour-key-interlaced", PNG_COLOR_TYPE_GRAY, 1, true, true},
        {"rgba8-interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false},
    };
    // A missing tool drops only the cross-check at the end of the loop; the reader is tested
    // against the computed pixels in any case.
    const bool pngtopam = fbtest::haveTool("pngtopam"), magick = fbtest::haveTool(fbtest::kConvert);
    for (const PngKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // Neither size is a multiple of 8, so Adam7's last blocks are partial and packed rows end
        // inside a byte: 13 one-bit samples fill one byte and 5 bits of the next.
        const int w = 13, h = 11;
        const std::string file = tmp.path(std::string(kind.name) + ".png");
        const fbtest::Picture samples = samplesFor(kind, w, h);
        writePng(file, kind, samples);
        const std::vector<uint8_t> expected = expectedFor(kind, samples);
        expectPixels(file, w, h, expected);
        if (hasColourKey(kind)) {
            // Makes sure the picture exercises both outcomes. Of the 143 pixels, 36 (0, 4, ...
            // 140) are copies of the key and 36 (2, 6, ... 142) differ from it, so the count lies
            // between 36 and 107.
            size_t keyed = 0;
            for (size_t i = 3; i < expected.size(); i += 4)
                keyed += expected[i] == 0;
            ASSERT_GT(keyed, 10u) << "pixels of the key colour";
            ASSERT_LT(keyed, static_cast<size_t>(w * h)) << "and of others";
        }
        // pngtopam decodes the same file to the same pixels with the same
        // alpha; but netpbm 11.1's leaves the key colour of an RGB file
        // opaque, so ImageMagick decodes those (16 bits kept: the reader's
        // samples are their high bytes).
        std::vector<uint8_t> ref;
        if (hasColourKey(kind) && kind.colorType == PNG_COLOR_TYPE_RGB) {
            if (!magick) continue;
            fbtest::Picture pic;
            ASSERT_EQ(fbtest::run(std::string(fbtest::kConvert) + " " + shq(file) + " -depth 16 " +
                                  shq("PAM:" + file + ".pam")),
                      0);
            ASSERT_TRUE(fbtest::readPNM(file + ".pam", &pic));
            ref = codectest::expectedFrame(pic);
        } else {
            if (!pngtopam) continue;
            ASSERT_TRUE(pngtopamFrame(file, &ref));
        }
        // Compares the tool with the computed expectation, not with the reader, which expectPixels
        // has already tied to it. A difference here points at the test's own idea of the pixels.
        EXPECT_EQ(ref, expected);
    }
}

TEST_F(PngReadTest, FilesWrittenByImageMagick) {
    FB_REQUIRE_TOOL(fbtest::kConvert);
    FB_REQUIRE_TOOL("pngtopam");
    const std::string rgba = tmp.path("src.pam"), rgb = tmp.path("src.ppm");
    fbtest::writePNM(rgba, fbtest::gradientPicture(23, 17, 4));
    fbtest::writePNM(rgb, fbtest::gradientPicture(23, 17, 3));
    // `source` refers to one of the two path strings above, which therefore have to outlive the
    // table. `format` is the ImageMagick prefix that picks the kind of PNG written.
    struct Case {
        const char* name;
        const std::string& source;
        const char* options;
        const char* format;
    } cases[] = {
        {"png32", rgba, "", "PNG32:"},
        {"png24", rgb, "", "PNG24:"},
        {"png8", rgb, "-colors 200", "PNG8:"},
        {"png8-alpha", rgba, "-colors 50", "PNG8:"},
        {"grey", rgb, "-colorspace Gray", "PNG:"},
        {"depth16-rgba", rgba, "-depth 16", "PNG64:"},
        {"depth16-rgb", rgb, "-depth 16", "PNG48:"},
        {"interlaced", rgba, "-interlace PNG", "PNG32:"},
        {"four-colours", rgb, "-colors 4 -type Palette", "PNG:"},
        {"bilevel", rgb, "-type bilevel", "PNG:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = tmp.path(std::string(c.name) + ".png");
        // The options go in unquoted so that the shell splits them into words; the paths are
        // quoted. The prefix and the path are quoted together since they form one argument.
        ASSERT_EQ(fbtest::run(std::string(fbtest::kConvert) + " " + shq(c.source) + " " + c.options + " " +
                              shq(c.format + file)),
                  0);
        // None of these files has a colour key, so pngtopam's alpha is the
        // alpha the reader keeps (opaque where the file has none).
        fbtest::Picture ref;
        // The expected pixels come from the finished file and not from the source picture, because
        // options such as -colors 50 or -type bilevel change the colours on the way.
        ASSERT_TRUE(codectest::decodeWith("pngtopam -alphapam", file, &ref));
        expectPixels(file, ref.width, ref.height, codectest::expectedFrame(ref));
    }
}

// Grey and RGB files with one transparent colour (a tRNS chunk), as
// ImageMagick writes pictures whose alpha is 0 or 255 and as pnmtopng
// -transparent writes them: A 0 where a pixel is that colour, all 16 bits
// compared, as ImageMagick decodes them.
TEST_F(PngReadTest, ColourKeyFilesOfTheTools) {
    FB_REQUIRE_TOOL(fbtest::kConvert);
    FB_REQUIRE_TOOL("pnmtopng");
    const int w = 23, h = 17;
    // Every third pixel is the key colour; the others never are. `maxval`
    // 65535: the pixels after key pixels share its high bytes.
    auto picture = [&](int channels, int maxval) {
        // The key follows from `maxval`: 255 gives 10, 21, 31 (0a/15/1f) and 65535 gives 2621,
        // 5461, 8191 (0a3d/1555/1fff). The pnmtopng commands below spell out these same values, so
        // the divisors and the commands must change together.
        fbtest::Picture p = fbtest::gradientPicture(w, h, channels, maxval, 9);
        const uint16_t key[4] = {static_cast<uint16_t>(maxval / 25), static_cast<uint16_t>(maxval / 12),
                                 static_cast<uint16_t>(maxval / 8), 0};
        // The number of colour samples ahead of the alpha: 3 of 4 channels, 1 of 2.
        const int colour = channels > 2 ? 3 : 1;
        for (size_t i = 0; i < static_cast<size_t>(w * h); ++i) {
            uint16_t* px = &p.samples[i * channels];
            const bool isKey = i % 3 == 0, nearKey = i % 3 == 1 && maxval > 255;
            for (int c = 0; c < colour; ++c)
                px[c] = isKey || nearKey ? key[c] : px[c];
            // 0x0a3d becomes 0x0a3c: another colour with the same high byte.
            if (nearKey) px[0] ^= 1;
            // Moves a gradient pixel off the key if its first sample happens to match, for
            // instance 10 to 8. Without this the count of transparent pixels checked below could
            // come out too high.
            if (!isKey && !nearKey && px[0] == key[0]) px[0] ^= 2;
            if (colour < channels) px[colour] = static_cast<uint16_t>(isKey ? 0 : maxval);
        }
        return p;
    };
    // Works on its own copy and drops the last sample of each pixel. The channel count goes down
    // only after the loop, which still needs the old one to find the alphas.
    auto stripAlpha = [](fbtest::Picture p) {
        std::vector<uint16_t> kept;
        for (size_t i = 0; i < p.samples.size(); ++i)
            if (i % p.channels != static_cast<size_t>(p.channels - 1)) kept.push_back(p.samples[i]);
        p.samples = kept;
        --p.channels;
        return p;
    };
    const std::string rgba = tmp.path("rgba.pam"), ga = tmp.path("ga.pam");
    fbtest::writePNM(rgba, picture(4, 255));
    fbtest::writePNM(ga, picture(2, 255));
    fbtest::writePNM(tmp.path("rgb.ppm"), stripAlpha(picture(4, 255)));
    fbtest::writePNM(tmp.path("rgb16.ppm"), stripAlpha(picture(4, 65535)));
    fbtest::writePNM(tmp.path("grey16.pgm"), stripAlpha(picture(2, 65535)));
    const std::string magick = std::string(fbtest::kConvert) + " ";
    // The type and depth are what IHDR must hold. They are checked for each file, so a tool that
    // picks another kind of PNG fails the case instead of quietly testing something else.
    const struct {
        const char* name;
        std::string command; // writes to standard output
        int colorType, bitDepth;
    } cases[] = {
        {"ImageMagick PNG24", magick + shq(rgba) + " PNG24:-", 2, 8},
        {"ImageMagick PNG48", magick + shq(rgba) + " PNG48:-", 2, 16},
        {"ImageMagick grey", magick + shq(ga) + " PNG:-", 0, 8},
        {"pnmtopng RGB", "pnmtopng -transparent==rgb:0a/15/1f " + shq(tmp.path("rgb.ppm")), 2, 8},
        {"pnmtopng 16-bit RGB", "pnmtopng -transparent==rgb:0a3d/1555/1fff " + shq(tmp.path("rgb16.ppm")), 2,
         16},
        {"pnmtopng 16-bit grey", "pnmtopng -transparent==rgb:0a3d/0a3d/0a3d " + shq(tmp.path("grey16.pgm")),
         0, 16},
    };
    const std::string path = tmp.path("key.png");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(fbtest::run(c.command + " > " + shq(path) + " 2>/dev/null"), 0);
        const std::vector<uint8_t> bytes = fbtest::readFile(path);
        ASSERT_GT(bytes.size(), 33u);
        ASSERT_EQ(bytes[24], c.bitDepth);
        ASSERT_EQ(bytes[25], c.colorType);
        // Colour types 0 and 2 have no alpha bit, so a true answer here can come only from a tRNS
        // chunk.
        ASSERT_TRUE(carriesAlpha(path)) << "a tRNS chunk";
        fbtest::Picture ref;
        ASSERT_EQ(fbtest::run(magick + shq(path) + " -depth 16 " + shq("PAM:" + path + ".pam")), 0);
        ASSERT_TRUE(fbtest::readPNM(path + ".pam", &ref));
        const std::vector<uint8_t> want = codectest::expectedFrame(ref);
        size_t transparent = 0;
        for (size_t i = 3; i < want.size(); i += 4)
            transparent += want[i] == 0;
        // Every third of 391 pixels, starting with pixel 0, makes (391 + 2) / 3 = 131. This checks
        // ImageMagick's decode before the reader is measured against it.
        EXPECT_EQ(transparent, static_cast<size_t>(w * h + 2) / 3) << "the key pixels";
        expectPixels(path, w, h, want);
    }
}

TEST_F(PngReadTest, GreyWithAlphaIsRefused) {
    const PngKind kind = {"grey-alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false};
    const std::string file = tmp.path("ga.png");
    writePng(file, kind, samplesFor(kind, 6, 5));
    // A frame-mode open doesn't decode, so it succeeds and the refusal comes with the read. The
    // row-mode open further down decodes at once and is refused there with the same message.
    FB* fb = FBopen(file.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 0.0f);
    ASSERT_TRUE(fb) << FBgetError();
    // Filled with 9 so that any byte the refused read wrote would show.
    std::vector<uint8_t> frame(6 * 5 * 4, 9);
    EXPECT_EQ(FBread(fb, frame.data()), 0);
    EXPECT_EQ(frame, std::vector<uint8_t>(6 * 5 * 4, 9)) << "nothing is copied";
    const std::string message =
        "FBread: PNG file '" + file + "' holds grey with alpha, which is not read (colour type=4)";
    EXPECT_EQ(std::string(FBgetError()), message);
    EXPECT_EQ(FBclose(fb), 1);
    // Clears the message the read left, so that the next comparison proves the row-mode open set
    // its own.
    FBerror("");
    EXPECT_EQ(FBopen(file.c_str(), FBmode::ReadLine, -1, 0, 0, 0, 0.0f, 0, 0.0f), nullptr);
    EXPECT_EQ(std::string(FBgetError()), message);
    // The refused row-mode open must not leave a frame behind, as there is no handle whose close
    // could delete it.
    EXPECT_EQ(FBpngImageCache().size(), 0u);

    if (fbtest::haveTool(fbtest::kConvert)) {
        const std::string im = tmp.path("im-ga.png");
        fbtest::writePNM(tmp.path("ga.pam"), fbtest::gradientPicture(6, 5, 4));
        ASSERT_EQ(fbtest::run(std::string(fbtest::kConvert) + " " + shq(tmp.path("ga.pam")) +
                              " -colorspace Gray -define png:color-type=4 " + shq(im)),
                  0);
        EXPECT_EQ(FBopen(im.c_str(), FBmode::ReadLine, -1, 0, 0, 0, 0.0f, 0, 0.0f), nullptr);
    }
}

TEST_F(PngReadTest, HandleFieldsRowOrderAndEnd) {
    const PngKind kind = {"rgba", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false};
    const std::string file = tmp.path("rows.png");
    const fbtest::Picture samples = samplesFor(kind, 7, 4);
    writePng(file, kind, samples);
    FB* fb = FBopen(file.c_str(), FBmode::ReadLine, -1, 0, 0, 0, 0.0f, 0, 0.0f);
    ASSERT_TRUE(fb) << FBgetError();
    EXPECT_EQ(fb->format, FBformat::PNG);
    EXPECT_EQ(fb->width, 7);
    EXPECT_EQ(fb->height, 4);
    EXPECT_EQ(fb->channels, 4);
    // The row number starts at height - 1 and counts down, since the top row is delivered first;
    // after the last row it is -1.
    EXPECT_EQ(fb->row, 3);
    EXPECT_EQ(FBgetPixelType(fb), 1);
    EXPECT_EQ(FBget_BitsPerChannel(fb), 8);
    // The open itself has decoded the picture and cached it; the reads below take their rows from
    // there.
    EXPECT_EQ(FBpngImageCache().size(), 1u);
    std::vector<uint8_t> row(7 * 4);
    for (int y = 0; y < 4; ++y) {
        ASSERT_EQ(FBread(fb, row.data()), 7);
        for (int x = 0; x < 7; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(row[4 * x + c], samples.at(x, y, c)) << x << "," << y;
    }
    EXPECT_EQ(FBread(fb, row.data()), 0);
    EXPECT_EQ(fb->row, -1);
    EXPECT_EQ(FBclose(fb), 1);
    EXPECT_EQ(FBpngImageCache().size(), 0u) << "the close deletes the cached frame";
}

TEST_F(PngReadTest, SecondFrameReadAnswersZero) {
    const PngKind kind = {"rgb", PNG_COLOR_TYPE_RGB, 8, false, false};
    const std::string file = tmp.path("twice.png");
    writePng(file, kind, samplesFor(kind, 5, 5));
    FB* fb = FBopen(file.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 0.0f);
    ASSERT_TRUE(fb);
    std::vector<uint8_t> frame(5 * 5 * 4);
    EXPECT_EQ(FBread(fb, frame.data()), 25);
    // Starts only after the first read, so the libpng message found below belongs to the second.
    codectest::StderrCapture err;
    EXPECT_EQ(FBread(fb, frame.data()), 0);
    EXPECT_NE(err.text().find("libpng error: "), std::string::npos);
    EXPECT_EQ(FBclose(fb), 1);
}

TEST_F(PngReadTest, CompressedPngCannotBeReadFromThePipe) {
    FB_REQUIRE_TOOL("compress");
    const PngKind kind = {"rgb", PNG_COLOR_TYPE_RGB, 8, false, false};
    const std::string plain = tmp.path("plain.png"), path = tmp.path("z.png");
    writePng(plain, kind, samplesFor(kind, 4, 4));
    // The name still ends in .png while the content is compressed, so the refusal rests on the
    // content.
    ASSERT_EQ(fbtest::run("compress -c " + shq(plain) + " > " + shq(path)), 0);
    EXPECT_EQ(FBopen(path.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 0.0f), nullptr);
    EXPECT_EQ(std::string(FBgetError()), "FBopen: '" + path + "' Can't read PNG format from a pipe.");
}

TEST_F(PngReadTest, CallersDescriptorStaysOpen) {
    const PngKind kind = {"grey", PNG_COLOR_TYPE_GRAY, 8, false, false};
    const std::string path = tmp.path("fd.png");
    writePng(path, kind, samplesFor(kind, 6, 4));
    codectest::expectCallersDescriptorStaysOpen(path, FBopenReadPNG, 6, 4);
    // The header entry point gives the size and rewinds.
    FILE* stream = fopen(path.c_str(), "rb");
    ASSERT_TRUE(stream);
    unsigned width = 0, height = 0;
    EXPECT_TRUE(FBgetSizePNG(stream, &width, &height));
    EXPECT_EQ(width, 6u);
    EXPECT_EQ(height, 4u);
    // The stream is back at its start, so a caller can hand it on to be decoded from the
    // signature. It also remains the caller's to close.
    EXPECT_EQ(ftell(stream), 0);
    fclose(stream);
}

TEST_F(PngReadTest, UnloadDeletesCachedFramesBeforeFinishingJpegFiles) {
    const PngKind kind = {"rgb", PNG_COLOR_TYPE_RGB, 8, false, false};
    const std::string png = tmp.path("open.png"), jpeg = tmp.path("open.jpg");
    writePng(png, kind, samplesFor(kind, 16, 16));
    // Built before the child process starts, which then works on its own copy of it.
    const std::vector<uint8_t> frame = fbtest::frameFromPicture(fbtest::gradientPicture(16, 16, 3));
    // The child leaves a row-mode PNG handle and a written JPEG handle open
    // and ends normally. Under the leak checker a frame the cache did not
    // delete fails the exit status.
    EXPECT_EXIT(
        {
            FB* in = FBopen(png.c_str(), FBmode::ReadLine, -1, 0, 0, 0, 0.0f, 0, 0.0f);
            FB* out = FBopen(jpeg.c_str(), FBmode::WriteFrame, FBformat::JPEG, 16, 16, 3, 72.0f, 2, 90.0f);
            std::vector<uint8_t> row(16 * 4);
            if (!in || !out || FBread(in, row.data()) != 16 ||
                FBwrite(out, const_cast<uint8_t*>(frame.data())) != 1)
                _exit(3);
            if (FBpngImageCache().size() != 1) _exit(4);
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // The child never closed the JPEG handle, so a readable file here shows that the normal exit
    // finished it. Exit codes 3 and 4 mark a failed setup, and _exit skips the cleanup that
    // exit(0) runs.
    std::vector<uint8_t> back;
    int w, h, channels;
    EXPECT_TRUE(fbtest::readWholeFrame(jpeg, &back, &w, &h, &channels));
}

// ---- Hand-made files -------------------------------------------------------

void putU32(std::vector<uint8_t>& d, uint32_t v) {
    // Most significant byte first, as PNG stores its integers: 40000 becomes 00 00 9C 40.
    for (int shift = 24; shift >= 0; shift -= 8)
        d.push_back(static_cast<uint8_t>(v >> shift));
}

void chunk(std::vector<uint8_t>& d, const char* type, const std::vector<uint8_t>& data, bool goodCrc = true) {
    putU32(d, static_cast<uint32_t>(data.size()));
    // Taken after the length is written, because a chunk's checksum covers its type and data but
    // not its length. A bad checksum is the right one with the lowest bit flipped.
    const size_t start = d.size();
    d.insert(d.end(), type, type + 4);
    d.insert(d.end(), data.begin(), data.end());
    uLong crc = crc32(0, &d[start], static_cast<uInt>(d.size() - start));
    putU32(d, static_cast<uint32_t>(goodCrc ? crc : crc ^ 1));
}

// The defaults describe a valid 4x3 RGB file, and a test case alters just the fields it is about.
// Nothing is checked for consistency, so a header can contradict the image data, which is the
// point of most cases.
struct Crafted {
    uint32_t width = 4, height = 3;
    int bitDepth = 8, colorType = PNG_COLOR_TYPE_RGB;
    bool goodHeaderCrc = true;
    long rawBytes = -1; // filtered bytes in the image data (-1: what the picture needs)
    long keepIdat = -1; // bytes of the compressed data kept (-1: all)
    bool end = true;    // an IEND chunk
    bool signature = true;

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> d;
        const uint8_t sig[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        d.insert(d.end(), sig, sig + 8);
        if (!signature) d[1] = 'Q';
        std::vector<uint8_t> ihdr;
        putU32(ihdr, width);
        putU32(ihdr, height);
        // The three zeros are the compression method, the filter method and no interlacing; with
        // them IHDR has its 13 bytes.
        ihdr.insert(ihdr.end(), {static_cast<uint8_t>(bitDepth), static_cast<uint8_t>(colorType), 0, 0, 0});
        chunk(d, "IHDR", ihdr, goodHeaderCrc);
        // One filter byte and three samples per pixel, whatever the colour type or depth says: the
        // default picture needs 3 * (1 + 12) = 39 bytes.
        const long need = static_cast<long>(height) * (1 + width * 3);
        std::vector<uint8_t> raw(static_cast<size_t>(rawBytes < 0 ? need : rawBytes), 0);
        // Bytes 0, 13 and 26 of the default picture begin rows and hold filter type 0, meaning no
        // filter; the others get a varying pattern.
        for (size_t i = 0; i < raw.size(); ++i)
            raw[i] = (i % (1 + width * 3)) ? static_cast<uint8_t>(i * 7) : 0;
        uLongf size = compressBound(static_cast<uLong>(raw.size()));
        std::vector<uint8_t> z(size);
        compress(z.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
        // Cuts the zlib stream before the chunk is made, so the length and checksum fit the
        // shortened data and only the stream inside is incomplete.
        z.resize(keepIdat < 0 ? size : static_cast<size_t>(keepIdat));
        chunk(d, "IDAT", z);
        if (end) chunk(d, "IEND", {});
        return d;
    }
};

TEST_F(PngReadTest, CraftedFiles) {
    // Each case starts from a fresh default file, so edits don't carry over from one to the next.
    auto make = [](auto edit) {
        Crafted c;
        edit(c);
        return c.bytes();
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool frameOpens;     // the frame-mode open succeeds (the decode may still fail)
        bool decodes;        // the frame read answers every pixel
        const char* message; // in the error text after the first failure
    } cases[] = {
        {"valid", make([](Crafted&) {}), true, true, nullptr},
        {"garbage after the end is ignored",
         [&] {
             auto d = make([](Crafted&) {});
             d.resize(d.size() + 9, 0xEE);
             return d;
         }(),
         true, true, nullptr},
        {"bad signature", make([](Crafted& c) { c.signature = false; }), false, false, "FB: PNG file '"},
        {"zero width", make([](Crafted& c) { c.width = 0; }), false, false, "Invalid IHDR data"},
        {"width beyond 32767", make([](Crafted& c) {
             // A width PNG itself allows but the reader doesn't. The image data can stay tiny
             // because the open fails on the header.
             c.width = 40000;
             c.rawBytes = 10;
         }),
         false, false, "image size 40000x3"},
        {"height beyond 32767", make([](Crafted& c) {
             c.height = 32768;
             c.rawBytes = 10;
         }),
         false, false, "image size 4x32768"},
        {"huge picture in a tiny file", make([](Crafted& c) {
             // The raw size is set by hand because a full picture would need 32767 * 98302 bytes,
             // about 3.2 GB, in the test itself.
             c.width = c.height = 32767;
             c.rawBytes = 100;
         }),
         false, false, "is too short for its size (width=32767, height=32767"},
        {"header checksum wrong", make([](Crafted& c) { c.goodHeaderCrc = false; }), false, false,
         "IHDR: CRC error"},
        {"bit depth 3", make([](Crafted& c) { c.bitDepth = 3; }), false, false, "Invalid IHDR data"},
        {"colour type 5", make([](Crafted& c) { c.colorType = 5; }), false, false, "Invalid IHDR data"},
        {"image data too short", make([](Crafted& c) { c.rawBytes = 20; }), true, false,
         "Not enough image data"},
        {"image data cut, no end", make([](Crafted& c) {
             // Leaves 12 bytes of compressed data and nothing after them. The header is intact, so
             // the frame-mode open still succeeds and the decode fails.
             c.keepIdat = 12;
             c.end = false;
         }),
         true, false, "FB: PNG file '"},
        {"no end chunk", make([](Crafted& c) { c.end = false; }), true, false, "FB: PNG file '"},
    };
    const std::string path = tmp.path("crafted.png");
    codectest::StderrCapture quiet; // libpng's own messages
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fbtest::writeFile(path, c.bytes);
        // Empties the error text so that a message from the case before can't satisfy this one.
        FBerror("");
        FB* fb = FBopen(path.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 0.0f);
        ASSERT_EQ(fb != nullptr, c.frameOpens) << FBgetError();
        if (fb) {
            std::vector<uint8_t> frame(4 * static_cast<size_t>(fb->width) * fb->height);
            // A failed decode answers 0 even if part of the picture was there, and the close after
            // it still answers 1. A missing IEND chunk counts as such a failure although the image
            // data is whole.
            EXPECT_EQ(FBread(fb, frame.data()), c.decodes ? fb->width * fb->height : 0);
            EXPECT_EQ(FBclose(fb), 1);
        }
        // Has to come before the row-mode open, which may set an error text of its own.
        if (c.message) {
            EXPECT_NE(std::string(FBgetError()).find(c.message), std::string::npos) << FBgetError();
        }
        // Row mode decodes at the open: a file that does not decode fails it.
        fb = FBopen(path.c_str(), FBmode::ReadLine, -1, 0, 0, 0, 0.0f, 0, 0.0f);
        EXPECT_EQ(fb != nullptr, c.decodes);
        if (fb) FBclose(fb);
        // Holds on both paths: a failed open leaves nothing in the cache, and the close removes
        // the frame of a successful one.
        EXPECT_EQ(FBpngImageCache().size(), 0u);
    }
}

TEST_F(PngReadTest, NotAPngFailsTheOpenWithLibpngsMessage) {
    const std::string path = tmp.path("text.png");
    fbtest::writeFile(path, std::string("plain text, not a picture\n"));
    // The capture must be in place before the open. libpng's message is expected twice, on
    // standard error and, with the path, in the library's error text.
    codectest::StderrCapture err;
    EXPECT_EQ(FBopen(path.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 0.0f), nullptr);
    EXPECT_EQ(err.text(), "libpng error: Not a PNG file\n");
    EXPECT_EQ(std::string(FBgetError()), "FB: PNG file '" + path + "': Not a PNG file");
}

class PngSweep : public fbtest::DamageSweep {};

TEST_P(PngSweep, CutsAndFlipsFailCleanly) {
    codectest::StderrCapture quiet; // libpng's warnings about each copy
    // Unlike the pix sweep, which flips with three values and sets keepWhole, this one uses a
    // single value and leaves the plan as flipping() makes it.
    fbtest::sweepReads(GetParam().make(), "damaged.png", GetParam().only(fbtest::flipping({0xA5})));
}

const std::vector<fbtest::SweepFixture> kPngSweepFixtures = {
    {"palette_4_bit_9x7",
     [] {
         // Lives only as long as the lambda runs; the file's bytes are read and returned by value,
         // so the sweep doesn't depend on this directory.
         fbtest::TempDir tmp;
         // Palette, tRNS chunk, packed 4-bit samples and interlacing together, so the damage
         // reaches all of these in one small file.
         const PngKind kind = {"rgb", PNG_COLOR_TYPE_PALETTE, 4, true, true};
         const std::string file = tmp.path("small.png");
         writePng(file, kind, samplesFor(kind, 9, 7));
         return fbtest::readFile(file);
     }},
};

FB_SWEEP_FIXTURES(PngSweep, kPngSweepFixtures);

} // namespace
