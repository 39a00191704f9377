// Conversions of files that independent tools wrote, into every writer, each
// output read back by an independent decoder: grey pictures come out grey in
// colour formats, alpha stays where the writer keeps it, opaque pictures stay
// opaque, truncated inputs fail and leave nothing, LogLuv output decodes in
// libtiff within the LogLuv tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "bmp_reference_decoders.h"
#include "fb.h"
#include "std_regex.h"
#include "test_support.h"
#include "tiff_fixtures.h"

using fbtest::Picture;
using fbtest::shq;

namespace {

constexpr int kWidth = 40, kHeight = 24; // landscape: GraphicsMagick misreads portrait RLA

bool run(const std::string& command) {
    return fbtest::run(command + " 2>/dev/null") == 0;
}

// An RGBA picture (top row first) with every channel 8 bits.
Picture rgbaOf(const Picture& p) {
    Picture out;
    out.width = p.width;
    out.height = p.height;
    out.channels = 4;
    const int shift = p.maxval > 255 ? 8 : 0;
    for (size_t i = 0; i < static_cast<size_t>(p.width) * p.height; ++i) {
        const uint16_t* s = &p.samples[i * p.channels];
        auto v = [&](int c) { return static_cast<uint16_t>(s[c] >> shift); };
        if (p.channels <= 2)
            out.samples.insert(out.samples.end(), {v(0), v(0), v(0), p.channels == 2 ? v(1) : uint16_t(255)});
        else
            out.samples.insert(out.samples.end(), {v(0), v(1), v(2), p.channels == 4 ? v(3) : uint16_t(255)});
    }
    return out;
}

Picture fromLibtiffRgba(const std::vector<uint8_t>& samples) {
    Picture p;
    p.width = kWidth;
    p.height = kHeight;
    p.channels = 4;
    p.samples.assign(samples.begin(), samples.end());
    return p;
}

// A source file of the table: what the conversion must carry over.
struct Source {
    std::string what;
    std::string path;
    Picture want; // RGBA, top row first: grey spread into R, G, B, A 255 without alpha
    int channels; // what the reader reports
};

// ---- How each writer's output is read back -----------------------------------

struct Target {
    const char* name;
    int format;
    const char* suffix;
};

const Target kTargets[] = {
    {"pix", FBformat::PIX, "pix"},       {"sgi", FBformat::SGI, "sgi"},   {"tiff", FBformat::TIFF8, "tif"},
    {"tiff16", FBformat::TIFF16, "tif"}, {"rla", FBformat::RLA, "rla"},   {"bmp", FBformat::BMP24, "bmp"},
    {"bmp32", FBformat::BMP32, "bmp"},   {"jpeg", FBformat::JPEG, "jpg"}, {"logluv", FBformat::TIFF32, "tif"},
};

// Whether the output keeps the source's alpha (or 255 for a source without).
bool keepsAlpha(int format, int sourceChannels) {
    switch (format) {
    case FBformat::RLA:
    case FBformat::BMP32:
        return true;
    case FBformat::PIX:
    case FBformat::SGI:
    case FBformat::TIFF8:
    case FBformat::TIFF16:
        return sourceChannels == 4;
    default:
        return false;
    }
}

// The output as an independent decoder sees it, RGBA top row first.
::testing::AssertionResult decodeOutput(const Target& t, const std::string& path, const std::string& scratch,
                                        Picture* out) {
    Picture p;
    bool ok = false;
    switch (t.format) {
    case FBformat::PIX: {
        // No tool reads pix: the bits field (checked by the caller) and our reader.
        std::vector<uint8_t> frame;
        int w, h, c;
        ok = fbtest::readWholeFrame(path, &frame, &w, &h, &c);
        if (ok) p = fbtest::pictureFromFrame(frame, w, h, c);
        break;
    }
    case FBformat::TIFF8:
    case FBformat::TIFF16:
    case FBformat::TIFF32: {
        const std::string rgba = scratch + ".rgba.tif";
        ok = run("tiff2rgba -c none " + shq(path) + " " + shq(rgba));
        if (ok) p = fromLibtiffRgba(tifftest::libtiffSamples(rgba));
        ok = ok && p.samples.size() == static_cast<size_t>(kWidth) * kHeight * 4;
        break;
    }
    case FBformat::RLA:
        ok = run("gm convert " + shq("RLA:" + path) + " -depth 8 " + shq("PAM:" + scratch + ".pam")) &&
             fbtest::readPNM(scratch + ".pam", &p);
        break;
    case FBformat::SGI: {
        // sgitopnm gives colour or grey, and a fourth channel on its own.
        ok = run("sgitopnm " + shq(path) + " > " + shq(scratch + ".pnm")) &&
             fbtest::readPNM(scratch + ".pnm", &p);
        const std::vector<uint8_t> header = fbtest::readFile(path);
        Picture alpha;
        if (ok && header.size() > 11 && (header[10] << 8 | header[11]) == 4) {
            ok = run("sgitopnm -channel=3 " + shq(path) + " > " + shq(scratch + ".pgm")) &&
                 fbtest::readPNM(scratch + ".pgm", &alpha) && alpha.channels == 1 && p.channels == 3;
            Picture rgba = p;
            rgba.channels = 4;
            rgba.samples.clear();
            for (size_t i = 0; ok && i < alpha.samples.size(); ++i)
                rgba.samples.insert(rgba.samples.end(), {p.samples[3 * i], p.samples[3 * i + 1],
                                                         p.samples[3 * i + 2], alpha.samples[i]});
            p = rgba;
        }
        break;
    }
    case FBformat::JPEG:
        ok = run("djpeg -pnm " + shq(path) + " > " + shq(scratch + ".ppm")) &&
             fbtest::readPNM(scratch + ".ppm", &p);
        break;
    case FBformat::BMP24:
        ok = run("bmptopnm " + shq(path) + " > " + shq(scratch + ".ppm")) &&
             fbtest::readPNM(scratch + ".ppm", &p);
        break;
    default: // 32-bit BMP: ImageMagick keeps its alpha
        ok = run(std::string(fbtest::kConvert) + " " + shq(path) + " -depth 8 " +
                 shq("PAM:" + scratch + ".pam")) &&
             fbtest::readPNM(scratch + ".pam", &p);
        break;
    }
    if (!ok) return ::testing::AssertionFailure() << "no independent decode of " << path;
    *out = p;
    return ::testing::AssertionSuccess();
}

// The linear RGB that libtiff's tiff2rgba derives from our LogLuv data of
// 8-bit RGB: the writer's RGB to XYZ, then libtiff's XYZ to CCIR-709 RGB.
double logLuvLinear(const uint16_t* rgb, int c) {
    static const double toXyz[9] = {0.5140832,  0.3238887,  0.1620281, 0.2650741, 0.6701146,
                                    0.06481124, 0.02409765, 0.1228543, 0.853348};
    static const double to709[9] = {2.690, -1.276, -0.414, -1.022, 1.978, 0.044, 0.061, -0.224, 1.163};
    double xyz[3], in[3] = {rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0};
    for (int r = 0; r < 3; ++r)
        xyz[r] = toXyz[3 * r] * in[0] + toXyz[3 * r + 1] * in[1] + toXyz[3 * r + 2] * in[2];
    return to709[3 * c] * xyz[0] + to709[3 * c + 1] * xyz[1] + to709[3 * c + 2] * xyz[2];
}

// tiff2rgba's 8-bit value v stands for the linear (v / 256)^2 (its 2.0
// gamma), give or take half a level. LogLuv keeps luminance to about 0.3%
// and u'v' to 1/410 of their range: within 2% of the brightest channel, as
// in the TIFF writer's own round trip, and a little more near black.
bool logLuvNear(int have, const uint16_t* want, int c) {
    const double v = logLuvLinear(want, c);
    double brightest = 0;
    for (int k = 0; k < 3; ++k)
        brightest = std::max(brightest, logLuvLinear(want, k));
    // 0 stands for everything at or below black, 255 for everything from white on.
    const double lo = have == 0 ? -1e9 : (have - 0.5) * (have - 0.5) / 65536.0;
    const double hi = have == 255 ? 1e9 : (have + 0.5) * (have + 0.5) / 65536.0;
    const double slack = 0.02 * brightest + 0.004;
    return v + slack >= lo && v - slack <= hi;
}

// What libjpeg-turbo's cjpeg and djpeg make of a picture at quality 90, the
// reference of our JPEG output (the writer uses libjpeg's defaults too).
bool jpegReference(const Picture& rgba, const std::string& scratch, Picture* out) {
    Picture rgb = rgba;
    rgb.channels = 3;
    rgb.samples.clear();
    for (size_t i = 0; i < rgba.samples.size(); i += 4)
        rgb.samples.insert(rgb.samples.end(), {rgba.samples[i], rgba.samples[i + 1], rgba.samples[i + 2]});
    fbtest::writePNM(scratch + ".ref.ppm", rgb);
    Picture decoded;
    if (!run("cjpeg -quality 90 " + shq(scratch + ".ref.ppm") + " > " + shq(scratch + ".ref.jpg")) ||
        !run("djpeg -pnm " + shq(scratch + ".ref.jpg") + " > " + shq(scratch + ".dec.ppm")) ||
        !fbtest::readPNM(scratch + ".dec.ppm", &decoded))
        return false;
    *out = rgbaOf(decoded);
    return true;
}

// Compares the decoded output with what the source holds.
void expectCarriedOver(const Source& s, const Target& t, const Picture& got, const std::string& scratch) {
    Picture wantAll = s.want;
    if (t.format == FBformat::JPEG) {
        ASSERT_TRUE(jpegReference(s.want, scratch, &wantAll));
    }
    ASSERT_EQ(got.width, kWidth);
    ASSERT_EQ(got.height, kHeight);
    const bool grey = s.channels == 1;
    const bool alpha = keepsAlpha(t.format, s.channels);
    if (t.format == FBformat::PIX || t.format == FBformat::SGI) {
        EXPECT_EQ(got.channels, grey ? 1 : alpha ? 4 : 3) << "one channel stays one; alpha makes four";
    }
    if (alpha) {
        ASSERT_EQ(got.channels, 4) << "the output has no alpha";
    }
    // JPEG: within two levels of what libjpeg's own cjpeg makes of the
    // picture at the same quality.
    const bool lossy = t.format == FBformat::JPEG;
    const int tolerance = lossy ? 2 : 0;
    long mismatches = 0;
    for (int i = 0; i < kWidth * kHeight && mismatches < 5; ++i) {
        const uint16_t* want = &wantAll.samples[4 * static_cast<size_t>(i)];
        const uint16_t* px = &got.samples[static_cast<size_t>(i) * got.channels];
        for (int c = 0; c < 3; ++c) {
            const int have = got.channels == 1 ? px[0] : px[c];
            const bool near = t.format == FBformat::TIFF32 ? logLuvNear(have, want, c)
                                                           : std::abs(have - want[c]) <= tolerance;
            if (!near) {
                ++mismatches;
                ADD_FAILURE() << "pixel " << i << " channel " << c << ": " << have << ", from " << want[c];
            }
        }
        if (grey && got.channels >= 3 && t.format != FBformat::TIFF32 &&
            !(px[0] == px[1] && px[1] == px[2])) {
            ++mismatches;
            ADD_FAILURE() << "grey is not grey at pixel " << i;
        }
        if (alpha && px[3] != want[3]) {
            ++mismatches;
            ADD_FAILURE() << "pixel " << i << " alpha " << px[3] << ", want " << want[3];
        }
    }
}

// ---- The sources --------------------------------------------------------------

class ConvertTable : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {fbtest::kConvert, "gm", "pnmtosgi", "sgitopnm", "pngtopam", "tiff2rgba",
                                 "cjpeg", "djpeg", "bmptopnm"})
            if (!fbtest::haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    }

    std::string path(const std::string& name) const { return tmp.path(name); }

    // A grey picture as GIMP-like tools write it: netpbm SGI, ImageMagick
    // TIFF, and a one-channel pix made here.
    void addGreySources(std::vector<Source>* sources) {
        const Picture grey = fbtest::gradientPicture(kWidth, kHeight, 1);
        fbtest::writePNM(path("grey.pgm"), grey);
        const Picture want = rgbaOf(grey);
        ASSERT_TRUE(run("pnmtosgi -rle " + shq(path("grey.pgm")) + " > " + shq(path("grey.sgi"))));
        sources->push_back({"netpbm grey SGI", path("grey.sgi"), want, 1});
        ASSERT_TRUE(run(std::string(fbtest::kConvert) + " " + shq(path("grey.pgm")) +
                        " -depth 8 -compress LZW " + shq(path("grey.tif"))));
        sources->push_back({"ImageMagick grey TIFF", path("grey.tif"), want, 1});
        FB* fb = FBopen(path("grey.pix").c_str(), FBmode::WriteFrame, FBformat::PIX, kWidth, kHeight, 1, 0.0f,
                        0, 90.0f);
        ASSERT_TRUE(fb) << FBgetError();
        std::vector<uint8_t> frame = tifftest::libraryFrame(grey);
        ASSERT_EQ(FBwrite(fb, frame.data()), kWidth * kHeight);
        ASSERT_EQ(FBclose(fb), 1);
        sources->push_back({"grey pix", path("grey.pix"), want, 1});
    }

    // PNG with an alpha channel, and a palette PNG with a tRNS chunk.
    void addAlphaSources(std::vector<Source>* sources) {
        fbtest::writePNM(path("rgba.pam"), fbtest::gradientPicture(kWidth, kHeight, 4));
        ASSERT_TRUE(run(std::string(fbtest::kConvert) + " " + shq(path("rgba.pam")) + " " +
                        shq("PNG32:" + path("rgba.png"))));
        Picture ref;
        ASSERT_TRUE(run("pngtopam -alphapam " + shq(path("rgba.png")) + " > " + shq(path("rgba.ref.pam"))));
        ASSERT_TRUE(fbtest::readPNM(path("rgba.ref.pam"), &ref));
        sources->push_back({"ImageMagick RGBA PNG", path("rgba.png"), rgbaOf(ref), 4});

        // 64 colours and binary alpha: PNG8 keeps them exactly in a palette.
        Picture few;
        few.width = kWidth;
        few.height = kHeight;
        few.channels = 4;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                few.samples.insert(few.samples.end(),
                                   {static_cast<uint16_t>(x / 5 * 36), static_cast<uint16_t>(y / 3 * 36),
                                    uint16_t(128), static_cast<uint16_t>((x + y) % 3 ? 255 : 0)});
        fbtest::writePNM(path("few.pam"), few);
        ASSERT_TRUE(run(std::string(fbtest::kConvert) + " " + shq(path("few.pam")) + " " +
                        shq("PNG8:" + path("trns.png"))));
        const std::vector<uint8_t> bytes = fbtest::readFile(path("trns.png"));
        ASSERT_EQ(bytes[25], 3) << "a palette file";
        ASSERT_NE(std::string(bytes.begin(), bytes.end()).find("tRNS"), std::string::npos)
            << "with transparency";
        ASSERT_TRUE(run("pngtopam -alphapam " + shq(path("trns.png")) + " > " + shq(path("trns.ref.pam"))));
        ASSERT_TRUE(fbtest::readPNM(path("trns.ref.pam"), &ref));
        sources->push_back({"ImageMagick palette PNG with tRNS", path("trns.png"), rgbaOf(ref), 4});

        // Grey and RGB files with one transparent colour, which no opaque
        // pixel has: ImageMagick writes such pictures with a tRNS chunk.
        Picture keyed = few, greyKeyed;
        greyKeyed.width = kWidth;
        greyKeyed.height = kHeight;
        greyKeyed.channels = 2;
        for (size_t i = 0; i < static_cast<size_t>(kWidth) * kHeight; ++i) {
            uint16_t* px = &keyed.samples[4 * i];
            if (px[3] == 0) px[0] = 3, px[1] = 5, px[2] = 7;
            const uint16_t grey = static_cast<uint16_t>(px[3] == 0 ? 99 : i % 7 * 36);
            greyKeyed.samples.insert(greyKeyed.samples.end(), {grey, px[3]});
        }
        fbtest::writePNM(path("keyed.pam"), keyed);
        fbtest::writePNM(path("greykeyed.pam"), greyKeyed);
        ASSERT_TRUE(run(std::string(fbtest::kConvert) + " " + shq(path("keyed.pam")) + " " +
                        shq("PNG24:" + path("rgbkey.png"))));
        ASSERT_TRUE(run(std::string(fbtest::kConvert) + " " + shq(path("greykeyed.pam")) + " " +
                        shq("PNG:" + path("greykey.png"))));
        for (const auto& [file, colorType] :
             {std::pair<const char*, int>{"rgbkey.png", 2}, {"greykey.png", 0}}) {
            const std::vector<uint8_t> key = fbtest::readFile(path(file));
            ASSERT_EQ(key[25], colorType) << file;
            ASSERT_NE(std::string(key.begin(), key.end()).find("tRNS"), std::string::npos) << file;
        }
        // netpbm 11.1's pngtopam leaves the key colour of an RGB file opaque:
        // ImageMagick decodes that one.
        ASSERT_TRUE(run(std::string(fbtest::kConvert) + " " + shq(path("rgbkey.png")) + " -depth 8 " +
                        shq("PAM:" + path("rgbkey.ref.pam"))));
        ASSERT_TRUE(fbtest::readPNM(path("rgbkey.ref.pam"), &ref));
        ASSERT_EQ(ref.channels, 4);
        sources->push_back({"ImageMagick RGB PNG with tRNS", path("rgbkey.png"), rgbaOf(ref), 4});
        ASSERT_TRUE(
            run("pngtopam -alphapam " + shq(path("greykey.png")) + " > " + shq(path("greykey.ref.pam"))));
        ASSERT_TRUE(fbtest::readPNM(path("greykey.ref.pam"), &ref));
        ASSERT_EQ(ref.channels, 2);
        sources->push_back({"ImageMagick grey PNG with tRNS", path("greykey.png"), rgbaOf(ref), 4});
    }

    // 32-bit BMPs whose alpha bytes are all 255, and all 0.
    void addOpaqueBmps(std::vector<Source>* sources) {
        const Picture rgb = fbtest::gradientPicture(kWidth, kHeight, 3);
        fbtest::writePNM(path("rgb.ppm"), rgb);
        ASSERT_TRUE(run(std::string(fbtest::kConvert) + " " + shq(path("rgb.ppm")) +
                        " -alpha set -define bmp3:alpha=true " + shq("BMP3:" + path("opaque32.bmp"))));
        const std::vector<uint8_t> bytes = fbtest::readFile(path("opaque32.bmp"));
        ASSERT_EQ(bytes[28], 32) << "a 32-bit file";
        const size_t start = bytes[10] | bytes[11] << 8;
        for (size_t i = start + 3; i < bytes.size(); i += 4)
            ASSERT_EQ(bytes[i], 255) << "an opaque file";
        sources->push_back({"ImageMagick opaque 32-bit BMP", path("opaque32.bmp"), rgbaOf(rgb), 4});

        // Its fourth bytes all 0, as writers that store no alpha leave them
        // (bmpsuite's rgb32.bmp): opaque too.
        ASSERT_TRUE(run(std::string(fbtest::kConvert) + " " + shq(path("rgb.ppm")) +
                        " -alpha set -channel A -evaluate set 0 +channel -define bmp3:alpha=true " +
                        shq("BMP3:" + path("zero32.bmp"))));
        const std::vector<uint8_t> zero = fbtest::readFile(path("zero32.bmp"));
        ASSERT_EQ(zero[28], 32) << "a 32-bit file";
        ASSERT_EQ(zero[30], 0) << "BI_RGB";
        for (size_t i = (zero[10] | zero[11] << 8) + 3u; i < zero.size(); i += 4)
            ASSERT_EQ(zero[i], 0) << "every fourth byte 0";
        sources->push_back({"ImageMagick 32-bit BMP, fourth bytes 0", path("zero32.bmp"), rgbaOf(rgb), 4});
    }

    fbtest::TempDir tmp;
};

TEST_F(ConvertTable, EverySourceIntoEveryWriter) {
    std::vector<Source> sources;
    addGreySources(&sources);
    addAlphaSources(&sources);
    addOpaqueBmps(&sources);
    if (HasFatalFailure()) return;
    for (const Source& s : sources) {
        // The reader reports what the table expects of the source.
        FB* in = FBopen(s.path.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 90.0f);
        ASSERT_TRUE(in) << s.what << ": " << FBgetError();
        EXPECT_EQ(in->channels, s.channels) << s.what;
        FBclose(in);
        for (const Target& t : kTargets) {
            SCOPED_TRACE(s.what + " -> " + t.name);
            const std::string out = path(std::string("out.") + t.suffix);
            ASSERT_TRUE(convertImageFile(s.path.c_str(), out.c_str(), t.format, 90.0f)) << FBgetError();
            if (t.format == FBformat::PIX) {
                const std::vector<uint8_t> bytes = fbtest::readFile(out);
                ASSERT_GE(bytes.size(), 10u);
                EXPECT_EQ(bytes[9], s.channels == 1   ? 8
                                    : s.channels == 4 ? 32
                                                      : 24)
                    << "bits of the pix header";
            }
            Picture got;
            ASSERT_TRUE(decodeOutput(t, out, path("decoded"), &got));
            expectCarriedOver(s, t, got, path("reference"));
            unlink(out.c_str());
        }
    }
}

// The override chooses another writer than asked for: the pixels are made
// for the writer that writes them.
TEST_F(ConvertTable, GreyFollowsTheWriterTheOverrideChose) {
    std::vector<Source> sources;
    addGreySources(&sources);
    if (HasFatalFailure()) return;
    fbtest::ScopedEnv env("ORVIK_OUTPUT_OVERRIDE", "RLA");
    const std::string out = path("out.tif");
    ASSERT_TRUE(convertImageFile(sources[0].path.c_str(), out.c_str(), FBformat::TIFF8, 90.0f))
        << FBgetError();
    Picture got;
    ASSERT_TRUE(decodeOutput(kTargets[4], out, path("decoded"), &got));
    expectCarriedOver(sources[0], kTargets[4], got, path("reference"));
}

// ---- Truncated inputs -----------------------------------------------------------

struct Cut {
    const char* what;
    std::string file;
};

TEST_F(ConvertTable, TruncatedInputsFailAndLeaveNothing) {
    if (!bmptools::havePillow()) GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    const Picture rgb = fbtest::gradientPicture(kWidth, kHeight, 3);
    fbtest::writePNM(path("rgb.ppm"), rgb);
    const std::string ppm = shq(path("rgb.ppm"));
    std::vector<Cut> cuts;
    // The library's own pix and RLA writers (no tool writes either).
    for (const auto& [name, format] :
         {std::pair<const char*, int>{"rgb.pix", FBformat::PIX}, {"rgb.rla", FBformat::RLA}}) {
        FB* fb = FBopen(path(name).c_str(), FBmode::WriteFrame, format, kWidth, kHeight, 3, 0.0f, 0, 90.0f);
        ASSERT_TRUE(fb) << FBgetError();
        std::vector<uint8_t> frame = fbtest::frameFromPicture(rgb);
        ASSERT_EQ(FBwrite(fb, frame.data()), kWidth * kHeight);
        ASSERT_EQ(FBclose(fb), 1);
        cuts.push_back({name, name});
    }
    ASSERT_TRUE(run("pnmtosgi -verbatim " + ppm + " > " + shq(path("verbatim.sgi"))));
    cuts.push_back({"netpbm verbatim SGI (later channels missing)", "verbatim.sgi"});
    ASSERT_TRUE(
        run(std::string(fbtest::kConvert) + " " + ppm + " -depth 8 -compress RLE " + shq(path("rle.sgi"))));
    cuts.push_back({"ImageMagick run-length SGI", "rle.sgi"});
    ASSERT_TRUE(run(std::string(fbtest::kConvert) + " " + ppm + " " + shq(path("rgb.gif"))));
    cuts.push_back({"ImageMagick GIF", "rgb.gif"});
    // Pillow puts the directory of an uncompressed file before its one strip.
    ASSERT_TRUE(bmptools::python("from PIL import Image\nImage.open(" + shq(path("rgb.ppm")) + ").save(" +
                                 shq(path("strip.tif")) + ")"));
    cuts.push_back({"Pillow TIFF, strip cut", "strip.tif"});

    const std::regex message(
        "convertImageFile: can't read all of \"(.*)\": ([0-9]+) of 24 rows arrived(: .*)?");
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = fbtest::readFile(path(c.file));
        ASSERT_TRUE(convertImageFile(path(c.file).c_str(), path("whole.tif").c_str(), 0, 90.0f))
            << FBgetError();
        unlink(path("whole.tif").c_str());
        bytes.resize(bytes.size() * 3 / 4);
        const std::string cut = path("cut-" + c.file);
        fbtest::writeFile(cut, bytes);
        const std::set<std::string> before = fbtest::listDirectory(tmp.dir());
        for (const char* out : {"out.tif", "out.bmp", "out.pix"}) {
            EXPECT_FALSE(convertImageFile(cut.c_str(), path(out).c_str(), 0, 90.0f)) << out;
            std::smatch m;
            const std::string text = FBgetError();
            ASSERT_TRUE(std::regex_match(text, m, message)) << text;
            EXPECT_EQ(m[1].str(), cut);
            EXPECT_LT(std::stoi(m[2].str()), kHeight);
            EXPECT_EQ(fbtest::listDirectory(tmp.dir()), before) << "nothing is left behind";
        }
    }
}

// ---- LogLuv ---------------------------------------------------------------------------

TEST_F(ConvertTable, LogLuvOutputDecodesInLibtiff) {
    const Picture rgb = fbtest::gradientPicture(kWidth, kHeight, 3);
    fbtest::writePNM(path("rgb.ppm"), rgb);
    ASSERT_TRUE(run(std::string(fbtest::kConvert) + " " + shq(path("rgb.ppm")) + " -compress LZW " +
                    shq(path("rgb.tif"))));
    const std::string out = path("luv.tif");
    ASSERT_TRUE(convertImageFile(path("rgb.tif").c_str(), out.c_str(), FBformat::TIFF32, 90.0f))
        << FBgetError();
    TIFF* tif = TIFFOpen(out.c_str(), "r");
    ASSERT_TRUE(tif);
    uint16_t photometric = 0, compression = 0, samples = 0;
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    const tstrip_t strips = TIFFNumberOfStrips(tif);
    TIFFClose(tif);
    EXPECT_EQ(photometric, PHOTOMETRIC_LOGLUV);
    EXPECT_EQ(compression, COMPRESSION_SGILOG);
    EXPECT_EQ(samples, 3);
    EXPECT_GT(strips, 0u) << "a file with its rows";
    Picture got;
    ASSERT_TRUE(decodeOutput(kTargets[8], out, path("decoded"), &got));
    expectCarriedOver({"ImageMagick RGB TIFF", path("rgb.tif"), rgbaOf(rgb), 3}, kTargets[8], got,
                      path("reference"));
}

} // namespace
