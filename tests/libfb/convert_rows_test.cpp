// The row path of the conversion against its frame path: files of every
// readable format, made by independent tools and by the library's writers,
// converted into every writer once each way, must give the same bytes, the
// same answer, the same error text and the same reports, and leave the same
// files behind; so must truncated copies of them and writes that fail. The
// readers' row modes give the pixels of their frame reads, and the row path
// is the one taken wherever both drivers have such a row mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "bmp_bytes.h"
#include "bmp_reference_decoders.h"
#include "fb.h"
#include "libfb/fb_internal.h"
#include "libfb/rla_pvt.h"
#include "pix_bytes.h"
#include "sgi_test_files.h"
#include "test_support.h"

using fbtest::Picture;
using fbtest::shq;

namespace {

constexpr int kWidth = 37, kHeight = 23; // odd sizes: padded BMP rows, a last JPEG call of 7 rows

bool run(const std::string& command) {
    return fbtest::run(command + " 2>/dev/null") == 0;
}

// An input of the table, and whether the conversion reads it row by row.
struct Source {
    std::string what;
    std::string path;
    bool rows;
};

struct Target {
    const char* name;
    int format;
    const char* suffix;
    bool rows;
};

const Target kTargets[] = {
    {"pix", FBformat::PIX, "pix", true},       {"sgi", FBformat::SGI, "sgi", true},
    {"tiff", FBformat::TIFF8, "tif", true},    {"tiff16", FBformat::TIFF16, "tif", true},
    {"logluv", FBformat::TIFF32, "tif", true}, {"rla", FBformat::RLA, "rla", true},
    {"bmp", FBformat::BMP24, "bmp", false},    {"bmp32", FBformat::BMP32, "bmp", false},
    {"jpeg", FBformat::JPEG, "jpg", true},
};

// Everything a conversion leaves: its answer, the error text, what was
// reported besides, the output's bytes and the directory's names.
struct Outcome {
    bool ok = false;
    std::string text;
    std::string reports;
    std::vector<uint8_t> bytes;
    std::set<std::string> names;
    FBconvertPath taken = FBconvertPath::Frame;
};

// The RLA header records the time it was written.
void maskDate(std::vector<uint8_t>* bytes, const std::string& out) {
    if (out.size() < 4 || out.compare(out.size() - 4, 4, ".rla") != 0) return;
    if (bytes->size() >= rla::kDate + rla::kDateSize)
        std::fill(bytes->begin() + rla::kDate, bytes->begin() + rla::kDate + rla::kDateSize, 0);
}

Outcome convertBy(FBconvertPath path, const std::string& in, const std::string& out, int format,
                  const fbtest::TempDir& tmp) {
    Outcome o;
    FBerror("the text before");
    {
        fbtest::ReportCapture reports;
        o.ok = FBconvertImageFile(in.c_str(), out.c_str(), format, 90.0f, path, &o.taken);
        o.text = FBgetError();
        o.reports = reports.all();
    }
    if (fbtest::fileExists(out)) {
        o.bytes = fbtest::readFile(out);
        maskDate(&o.bytes, out);
    }
    o.names = fbtest::listDirectory(tmp.dir());
    unlink(out.c_str());
    return o;
}

// Converts both ways and compares; answers the row path's outcome.
Outcome expectSameBothWays(const std::string& in, const std::string& out, int format,
                           const fbtest::TempDir& tmp) {
    const Outcome frame = convertBy(FBconvertPath::Frame, in, out, format, tmp);
    const Outcome rows = convertBy(FBconvertPath::Rows, in, out, format, tmp);
    EXPECT_EQ(frame.taken, FBconvertPath::Frame);
    EXPECT_EQ(rows.ok, frame.ok);
    EXPECT_EQ(rows.text, frame.text);
    EXPECT_EQ(rows.reports, frame.reports);
    EXPECT_EQ(rows.names, frame.names);
    EXPECT_EQ(rows.bytes.size(), frame.bytes.size());
    EXPECT_TRUE(rows.bytes == frame.bytes) << "the outputs differ";
    return rows;
}

// ---- The sources ------------------------------------------------------------------

class ConvertRows : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool :
             {fbtest::kConvert, "gm", "pnmtosgi", "pnmquant", "pamtotga", "pamtogif", "cjpeg", "tiffset"})
            if (!fbtest::haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
        if (!bmptools::havePillow()) GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    }

    std::string path(const std::string& name) const { return tmp.path(name); }

    // A file written by the library's own writer from `picture`.
    void ownFile(const std::string& name, int format, const Picture& picture, bool keepAlpha = false) {
        // A four-channel pix is written as 32-bit pix only by an opener that keeps alpha.
        FB* fb = (keepAlpha ? FBopenKeepingAlpha : FBopen)(path(name).c_str(), FBmode::WriteFrame, format,
                                                           picture.width, picture.height, picture.channels,
                                                           0.0f, 0, 90.0f);
        ASSERT_TRUE(fb) << FBgetError();
        std::vector<uint8_t> frame = fbtest::frameFromPicture(picture);
        if (picture.channels == 1)
            for (size_t i = 0; i < frame.size(); i += 4)
                frame[i] = frame[i + 1] = frame[i + 2] = 0;
        EXPECT_GT(FBwrite(fb, frame.data()), 0) << FBgetError();
        ASSERT_EQ(FBclose(fb), 1) << FBgetError();
    }

    void tool(const std::string& command) { ASSERT_TRUE(run(command)) << command; }

    void add(std::vector<Source>* sources, const std::string& what, const std::string& name, bool rows) {
        ASSERT_TRUE(fbtest::fileExists(path(name))) << what;
        sources->push_back({what, path(name), rows});
    }

    std::vector<Source> makeSources() {
        std::vector<Source> s;
        const Picture rgb = fbtest::gradientPicture(kWidth, kHeight, 3);
        const Picture rgba = fbtest::gradientPicture(kWidth, kHeight, 4);
        const Picture grey = fbtest::gradientPicture(kWidth, kHeight, 1);
        const Picture deep = fbtest::gradientPicture(kWidth, kHeight, 3, 65535);
        const Picture deepGrey = fbtest::gradientPicture(kWidth, kHeight, 1, 65535);
        fbtest::writePNM(path("rgb.ppm"), rgb);
        fbtest::writePNM(path("rgba.pam"), rgba);
        fbtest::writePNM(path("grey.pgm"), grey);
        fbtest::writePNM(path("deep.ppm"), deep);
        fbtest::writePNM(path("deep.pgm"), deepGrey);
        const std::string im = std::string(fbtest::kConvert) + " ";
        const std::string ppm = shq(path("rgb.ppm")), pam = shq(path("rgba.pam")),
                          pgm = shq(path("grey.pgm"));

        // The library's own files.
        ownFile("own24.pix", FBformat::PIX, rgb);
        ownFile("own8.pix", FBformat::PIX, grey);
        ownFile("own32.pix", FBformat::PIX, rgba, true);
        ownFile("own.rla", FBformat::RLA, rgba);
        ownFile("own1.sgi", FBformat::SGI, grey);
        ownFile("own3.sgi", FBformat::SGI, rgb);
        ownFile("own4.sgi", FBformat::SGI, rgba);
        ownFile("own-rgb.tif", FBformat::TIFF8, rgb);
        ownFile("own-rgba.tif", FBformat::TIFF8, rgba);
        ownFile("own-grey.tif", FBformat::TIFF8, grey);
        if (HasFatalFailure()) return s;
        EXPECT_TRUE(
            convertImageFile(path("own24.pix").c_str(), path("own-luv.tif").c_str(), FBformat::TIFF32, 90.0f))
            << FBgetError();
        for (const char* name : {"own24.pix", "own8.pix", "own32.pix", "own.rla", "own1.sgi", "own3.sgi",
                                 "own4.sgi", "own-rgb.tif", "own-rgba.tif", "own-grey.tif", "own-luv.tif"})
            add(&s, std::string("library ") + name, name, true);

        // SGI from netpbm and ImageMagick.
        tool("pnmtosgi -verbatim " + ppm + " > " + shq(path("verbatim.sgi")));
        tool("pnmtosgi -rle " + shq(path("deep.pgm")) + " > " + shq(path("deep.sgi")));
        tool(im + ppm + " -depth 8 -compress RLE " + shq(path("im-rle.sgi")));
        add(&s, "netpbm verbatim SGI", "verbatim.sgi", true);
        add(&s, "netpbm 16-bit grey SGI", "deep.sgi", true);
        add(&s, "ImageMagick run-length SGI", "im-rle.sgi", true);
        // Made here, as no tool writes them: two channels (blue is left to the
        // zeros of a fresh row), and colour-table indices (alpha likewise).
        for (const auto& [name, zsize, colormap] :
             {std::tuple<const char*, int, uint32_t>{"two.sgi", 2, 0}, {"indexed.sgi", 1, 1}}) {
            fbtest::SgiSpec spec;
            spec.xsize = kWidth;
            spec.ysize = kHeight;
            spec.zsize = zsize;
            spec.colormap = colormap;
            for (int z = 0; z < zsize; ++z)
                for (int y = 0; y < kHeight; ++y) {
                    std::vector<uint16_t> row;
                    for (int x = 0; x < kWidth; ++x)
                        row.push_back(static_cast<uint16_t>(rgb.at(x, kHeight - 1 - y, z)));
                    spec.rows.push_back(row);
                }
            fbtest::writeFile(path(name), fbtest::buildSgi(spec));
            add(&s, std::string("hand-made SGI ") + name, name, true);
        }

        // TIFF: depths, palette, strips, and every orientation.
        tool(im + ppm + " -depth 16 -compress LZW " + shq(path("deep.tif")));
        tool(im + shq(path("deep.pgm")) + " -depth 16 " + shq(path("deep-grey.tif")));
        tool(im + ppm + " -colors 50 -type palette " + shq(path("palette.tif")));
        tool(im + pam + " -compress LZW " + shq(path("im-rgba.tif")));
        tool(im + ppm + " -compress None " + shq(path("flat.tif")));
        tool(im + ppm + " -compress LZW -define tiff:rows-per-strip=4 " + shq(path("strips.tif")));
        add(&s, "ImageMagick 16-bit TIFF", "deep.tif", true);
        add(&s, "ImageMagick 16-bit grey TIFF", "deep-grey.tif", true);
        add(&s, "ImageMagick palette TIFF", "palette.tif", true);
        add(&s, "ImageMagick RGBA TIFF", "im-rgba.tif", true);
        for (int o = 1; o <= 8; ++o) {
            for (const char* base : {"flat", "strips"}) {
                const std::string name = std::string(base) + "-o" + std::to_string(o) + ".tif";
                fbtest::writeFile(path(name), fbtest::readFile(path(std::string(base) + ".tif")));
                tool("tiffset -s 274 " + std::to_string(o) + " " + shq(path(name)));
                add(&s, std::string("TIFF ") + base + " orientation " + std::to_string(o), name, true);
            }
        }

        // BMP: every depth the reader takes, compressed and top-down.
        tool(im + ppm + " " + shq("BMP3:" + path("bmp24.bmp")));
        tool(im + pam + " -define bmp3:alpha=true " + shq("BMP3:" + path("bmp32.bmp")));
        tool(im + ppm + " -colors 200 -type palette " + shq("BMP3:" + path("bmp8.bmp")));
        tool(im + ppm + " -colors 16 -type palette -depth 4 " + shq("BMP3:" + path("bmp4.bmp")));
        tool(im + ppm + " -monochrome " + shq("BMP3:" + path("bmp1.bmp")));
        tool(im + ppm + " -colors 30 -type palette -compress RLE " + shq("BMP3:" + path("rle8.bmp")));
        {
            bmpbytes::Dib top;
            top.width = kWidth;
            top.height = -kHeight;
            std::vector<std::vector<bmpbytes::Rgb>> rows(kHeight);
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    rows[y].push_back({static_cast<uint8_t>(rgb.at(x, y, 0)),
                                       static_cast<uint8_t>(rgb.at(x, y, 1)),
                                       static_cast<uint8_t>(rgb.at(x, y, 2))});
            top.pixels = bmpbytes::rows24(rows);
            fbtest::writeFile(path("topdown.bmp"), bmpbytes::build(top));
            // 32 bits a pixel under bit-field masks, bottom row first.
            bmpbytes::Dib fields;
            fields.width = kWidth;
            fields.height = kHeight;
            fields.bits = 32;
            fields.compression = 3;
            fields.masks = {0x00FF0000u, 0x0000FF00u, 0x000000FFu};
            for (int y = kHeight - 1; y >= 0; --y)
                for (int x = 0; x < kWidth; ++x)
                    fields.pixels.insert(fields.pixels.end(), {static_cast<uint8_t>(rgb.at(x, y, 2)),
                                                               static_cast<uint8_t>(rgb.at(x, y, 1)),
                                                               static_cast<uint8_t>(rgb.at(x, y, 0)), 0});
            fbtest::writeFile(path("fields.bmp"), bmpbytes::build(fields));
        }
        for (const char* name : {"bmp24.bmp", "bmp32.bmp", "bmp8.bmp", "bmp4.bmp", "bmp1.bmp", "rle8.bmp",
                                 "topdown.bmp", "fields.bmp"})
            add(&s, std::string("BMP ") + name, name, true);

        // JPEG: baseline, grey, progressive and CMYK.
        tool("cjpeg -quality 90 " + ppm + " > " + shq(path("base.jpg")));
        tool("cjpeg -grayscale " + ppm + " > " + shq(path("grey.jpg")));
        tool("cjpeg -progressive -sample 1x1 " + ppm + " > " + shq(path("progressive.jpg")));
        tool(im + ppm + " -colorspace CMYK " + shq(path("cmyk.jpg")));
        for (const char* name : {"base.jpg", "grey.jpg", "progressive.jpg", "cmyk.jpg"})
            add(&s, std::string("JPEG ") + name, name, true);

        // GIF, plain and interlaced.
        tool(im + ppm + " " + shq(path("plain.gif")));
        tool(im + ppm + " -interlace GIF " + shq(path("interlaced.gif")));
        tool("pnmquant 64 " + ppm + " | pamtogif -interlace > " + shq(path("netpbm.gif")));
        for (const char* name : {"plain.gif", "interlaced.gif", "netpbm.gif"})
            add(&s, std::string("GIF ") + name, name, true);

        // TGA and PNG are read as frames.
        tool("pamtotga -rgb " + ppm + " > " + shq(path("rle.tga")));
        tool("pamtotga -rgb -norle " + ppm + " > " + shq(path("flat.tga")));
        tool("gm convert " + pam + " " + shq(path("gm.tga")));
        {
            // Rows stored top first (origin bits 0x20), which no tool here writes.
            std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, kWidth, 0, kHeight, 0, 24, 0x20};
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    for (int c = 2; c >= 0; --c)
                        tga.push_back(static_cast<uint8_t>(rgb.at(x, y, c)));
            fbtest::writeFile(path("top.tga"), tga);
        }
        tool(im + pgm + " -define png:color-type=0 " + shq(path("grey.png")));
        tool(im + pam + " " + shq("PNG32:" + path("rgba.png")));
        tool(im + ppm + " -colors 40 " + shq("PNG8:" + path("palette.png")));
        tool(im + shq(path("deep.ppm")) + " -depth 16 " + shq(path("deep.png")));
        for (const char* name :
             {"rle.tga", "flat.tga", "gm.tga", "top.tga", "grey.png", "rgba.png", "palette.png", "deep.png"})
            add(&s, std::string("frame reader ") + name, name, false);
        return s;
    }

    fbtest::TempDir tmp;
};

// ---- Whole files ------------------------------------------------------------------

TEST_F(ConvertRows, EveryReaderIntoEveryWriterGivesTheFramePathsBytes) {
    const std::vector<Source> sources = makeSources();
    if (HasFatalFailure()) return;
    for (const Source& s : sources) {
        for (const Target& t : kTargets) {
            SCOPED_TRACE(s.what + " -> " + t.name);
            const Outcome rows =
                expectSameBothWays(s.path, path(std::string("out.") + t.suffix), t.format, tmp);
            EXPECT_TRUE(rows.ok) << rows.text;
            EXPECT_EQ(rows.text, "the text before") << "a success leaves the error text as it was";
            EXPECT_FALSE(rows.bytes.empty());
            EXPECT_EQ(rows.taken, s.rows && t.rows ? FBconvertPath::Rows : FBconvertPath::Frame);
        }
    }
}

// The row mode of every reader delivers its frame read's pixels, top row
// first, into rows that start zeroed as a fresh frame does.
TEST_F(ConvertRows, RowModesDeliverTheFrame) {
    const std::vector<Source> sources = makeSources();
    if (HasFatalFailure()) return;
    for (const Source& s : sources) {
        SCOPED_TRACE(s.what);
        FB* byFrame = FBopen(s.path.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 90.0f);
        FB* byRows = FBopen(s.path.c_str(), FBmode::ReadLine, -1, 0, 0, 0, 0.0f, 0, 90.0f);
        ASSERT_TRUE(byFrame && byRows) << FBgetError();
        EXPECT_EQ(byRows->channels, byFrame->channels);
        EXPECT_EQ(byRows->format, byFrame->format);
        ASSERT_EQ(byRows->width, byFrame->width);
        ASSERT_EQ(byRows->height, byFrame->height);
        const size_t rowBytes = 4 * static_cast<size_t>(byFrame->width);
        std::vector<uint8_t> frame(rowBytes * byFrame->height, 0);
        EXPECT_EQ(FBread(byFrame, frame.data()), byFrame->width * byFrame->height) << FBgetError();
        for (int y = byRows->height - 1; y >= 0; --y) {
            std::vector<uint8_t> row(rowBytes, 0);
            ASSERT_EQ(FBread(byRows, row.data()), byRows->width) << "row " << y << ": " << FBgetError();
            ASSERT_TRUE(
                std::equal(row.begin(), row.end(), frame.begin() + static_cast<ptrdiff_t>(y * rowBytes)))
                << "row " << y << " from the top differs";
        }
        FBclose(byFrame);
        FBclose(byRows);
    }
}

// ---- Failures ---------------------------------------------------------------------

// Cut copies of every source fail (or pass) alike, with the rows the frame
// read brings, and leave nothing behind.
TEST_F(ConvertRows, TruncatedInputsFailAsTheFramePathFails) {
    const std::vector<Source> sources = makeSources();
    if (HasFatalFailure()) return;
    int failures = 0;
    for (const Source& s : sources) {
        const std::vector<uint8_t> whole = fbtest::readFile(s.path);
        const std::string name = s.path.substr(s.path.rfind('/') + 1);
        for (size_t cut : {whole.size() - 1, whole.size() * 3 / 4, whole.size() / 2, size_t{40}}) {
            const std::string in = path("cut-" + name);
            fbtest::writeFile(
                in, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut)));
            for (const Target& t : kTargets) {
                SCOPED_TRACE(s.what + " cut at " + std::to_string(cut) + " -> " + t.name);
                const Outcome rows =
                    expectSameBothWays(in, path(std::string("out.") + t.suffix), t.format, tmp);
                if (!rows.ok) {
                    ++failures;
                    EXPECT_TRUE(rows.bytes.empty()) << "a failed conversion leaves no output";
                }
            }
            unlink(in.c_str());
        }
    }
    EXPECT_GT(failures, 0);
}

// A JPEG file whose end holds a second frame header fails after its last
// scanline. The frame read counts the rows of the calls to libjpeg before
// the one that failed; the row path says the same.
TEST_F(ConvertRows, AJpegReadFailingLateCountsAsTheFrameReadCounts) {
    const std::string ppm = path("rgb.ppm");
    fbtest::writePNM(ppm, fbtest::gradientPicture(kWidth, kHeight, 3));
    ASSERT_TRUE(run("cjpeg -quality 90 " + shq(ppm) + " > " + shq(path("base.jpg"))));
    std::vector<uint8_t> bytes = fbtest::readFile(path("base.jpg"));
    size_t sof = 2;
    while (sof + 4 < bytes.size() && !(bytes[sof] == 0xFF && bytes[sof + 1] == 0xC0))
        sof += 2 + (bytes[sof + 2] << 8 | bytes[sof + 3]);
    ASSERT_LT(sof + 4, bytes.size()) << "no SOF0 segment";
    const size_t length = 2 + (bytes[sof + 2] << 8 | bytes[sof + 3]);
    const std::vector<uint8_t> header(bytes.begin() + static_cast<ptrdiff_t>(sof),
                                      bytes.begin() + static_cast<ptrdiff_t>(sof + length));
    ASSERT_EQ(bytes[bytes.size() - 2], 0xFF);
    bytes.insert(bytes.end() - 2, header.begin(), header.end());
    const std::string in = path("twice.jpg");
    fbtest::writeFile(in, bytes);
    for (const Target& t : kTargets) {
        SCOPED_TRACE(t.name);
        const Outcome rows = expectSameBothWays(in, path(std::string("out.") + t.suffix), t.format, tmp);
        EXPECT_FALSE(rows.ok);
        EXPECT_NE(rows.text.find("16 of 23 rows arrived"), std::string::npos) << rows.text;
        EXPECT_EQ(rows.taken, t.rows ? FBconvertPath::Rows : FBconvertPath::Frame);
    }
}

// A writer that fails part way says what the frame path says; a read that
// fails too speaks first, as it does when the read ends before the output
// is opened.
TEST_F(ConvertRows, FailedWritesSayWhatTheFramePathSays) {
    const std::string in = path("noisy.pix");
    ASSERT_TRUE(pixbytes::writeNoisyFile(in, 320, 200)) << FBgetError();
    const std::vector<uint8_t> whole = fbtest::readFile(in);
    const std::string cut = path("cut.pix");
    fbtest::writeFile(
        cut, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(whole.size() / 2)));
    for (uint64_t limit : {uint64_t{0}, uint64_t{600}, uint64_t{5000}, uint64_t{40000}}) {
        for (const Target& t : kTargets) {
            for (const std::string& source : {in, cut}) {
                SCOPED_TRACE(std::string(t.name) + " limit " + std::to_string(limit) + " from " + source);
                Outcome rows;
                {
                    fbtest::ScopedFileSizeLimit sizeLimit(limit);
                    rows = expectSameBothWays(source, path(std::string("out.") + t.suffix), t.format, tmp);
                }
                EXPECT_FALSE(rows.ok);
                if (source == cut) {
                    EXPECT_NE(rows.text.find("rows arrived"), std::string::npos) << rows.text;
                }
                EXPECT_EQ(rows.taken, t.rows ? FBconvertPath::Rows : FBconvertPath::Frame);
            }
        }
    }
}

// ---- Where the frame path stays ---------------------------------------------------

// An output that is the input itself, by another name too, is read whole
// before it is written, and comes out as from a copy of the input.
TEST_F(ConvertRows, AnOutputThatIsTheInputIsReadAsAFrame) {
    const std::string in = path("noisy.pix");
    ASSERT_TRUE(pixbytes::writeNoisyFile(in, 60, 40)) << FBgetError();
    const std::string copy = path("copy.pix");
    fbtest::writeFile(copy, fbtest::readFile(in));
    ASSERT_TRUE(convertImageFile(copy.c_str(), path("want.tif").c_str(), FBformat::TIFF8, 90.0f))
        << FBgetError();
    const std::vector<uint8_t> want = fbtest::readFile(path("want.tif"));
    const std::string self = path("self.tif"), link = path("link.tif");
    fbtest::writeFile(self, fbtest::readFile(path("want.tif")));
    ASSERT_EQ(::link(self.c_str(), link.c_str()), 0);
    // The link first: converting the file onto itself gives it a new inode.
    for (const std::string& out : {link, self}) {
        SCOPED_TRACE(out);
        FBconvertPath taken = FBconvertPath::Rows;
        ASSERT_TRUE(FBconvertImageFile(self.c_str(), out.c_str(), FBformat::TIFF8, 90.0f, FBconvertPath::Rows,
                                       &taken))
            << FBgetError();
        EXPECT_EQ(taken, FBconvertPath::Frame);
        EXPECT_EQ(fbtest::readFile(out), want);
    }
    // A file that is only a copy goes row by row.
    FBconvertPath taken = FBconvertPath::Frame;
    ASSERT_TRUE(FBconvertImageFile(copy.c_str(), path("other.tif").c_str(), FBformat::TIFF8, 90.0f,
                                   FBconvertPath::Rows, &taken));
    EXPECT_EQ(taken, FBconvertPath::Rows);
}

// Outputs written as they are (a device), and writers chosen by the
// override, take the frame path and give its result.
TEST_F(ConvertRows, DirectOutputsAndTheOverrideTakeTheFramePath) {
    const std::string in = path("noisy.pix");
    ASSERT_TRUE(pixbytes::writeNoisyFile(in, 60, 40)) << FBgetError();
    FBconvertPath taken = FBconvertPath::Rows;
    if (access("/dev/null", W_OK) == 0) {
        EXPECT_TRUE(
            FBconvertImageFile(in.c_str(), "/dev/null", FBformat::PIX, 90.0f, FBconvertPath::Rows, &taken))
            << FBgetError();
        EXPECT_EQ(taken, FBconvertPath::Frame);
    }
    fbtest::ScopedEnv env("ORVIK_OUTPUT_OVERRIDE", "TIFF");
    const Outcome rows = expectSameBothWays(in, path("out.jpg"), FBformat::JPEG, tmp);
    EXPECT_TRUE(rows.ok) << rows.text;
    EXPECT_EQ(rows.taken, FBconvertPath::Frame);
    ASSERT_GE(rows.bytes.size(), 2u);
    EXPECT_EQ(rows.bytes[0], 'I') << "a TIFF file, as the override asks";
}

} // namespace
