// The driver table says what every open installs, and the conversion decides
// from it whether a reader's rows may stream: each open through FBopen (and
// each codec's own open) must leave the handle with exactly the slots of the
// row the table names for it, in every mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fb.h"
#include "imagetype/TypedImage.h"
#include "libfb/fb_drivers.h"
#include "libfb/fmt_codecs.h"
#include "test_support.h"

namespace {

constexpr int kWidth = 6, kHeight = 4;

const FBdriver& row(const char* name) {
    const FBdriver* d = FBdriverNamed(name);
    EXPECT_NE(d, nullptr) << name;
    static const FBdriver kNone("none", -1);
    return d ? *d : kNone;
}

// The handle's slots against the set, installed for the handle's mode.
void expectSlots(FB* fb, const FBslots* set, const std::string& what) {
    ASSERT_NE(set, nullptr) << what;
    const FBprivate* p = FBhandles[fb->index];
    FB mode{};
    mode.mode = fb->mode;
    FBprivate want{};
    want.fb = &mode;
    FBinstallSlots(&want, *set);
    EXPECT_EQ(p->read, want.read) << what << ": read";
    EXPECT_EQ(p->readImage, want.readImage) << what << ": readImage";
    EXPECT_EQ(p->writeImage, want.writeImage) << what << ": writeImage";
    EXPECT_EQ(p->pixelType, want.pixelType) << what << ": pixelType";
    EXPECT_EQ(p->bitsPerChannel, want.bitsPerChannel) << what << ": bitsPerChannel";
    EXPECT_EQ(p->write, want.write) << what << ": write";
    EXPECT_EQ(p->header, want.header) << what << ": header";
    EXPECT_EQ(p->close, want.close) << what << ": close";
}

std::vector<uint8_t> picture() {
    std::vector<uint8_t> frame(4 * kWidth * kHeight);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(37 * i);
    return frame;
}

// The files the writers reachable through FBopen make: what writes them, and
// the row (and set) whose reader the table says reads them back.
struct Written {
    const char* writer;
    int channels;
    const char* readBy;
    int readSet;
};
const Written kWritten[] = {
    {"pix", 3, "pix", 0},   {"pix32", 4, "pix32", 0}, {"sgi", 4, "sgi", 0},     {"rla", 4, "rla", 0},
    {"tiff", 3, "tiff", 0}, {"tiff16", 3, "tiff", 0}, {"logluv", 3, "tiff", 1}, {"bmp", 3, "bmp", 0},
    {"bmp32", 4, "bmp", 0}, {"jpeg", 3, "jpeg", 0},
};

// A file of the writer's row, named with its first suffix (or its name).
std::string fileName(const fbtest::TempDir& tmp, const FBdriver& d) {
    return tmp.path(std::string("picture") + (d.suffix[0] ? d.suffix[0] : std::string(".") + d.name));
}

FB* openForWrite(const FBdriver& d, const std::string& path, int mode, int channels) {
    const bool keepAlpha = d.reach == FBreach::KeepAlpha;
    return (keepAlpha ? FBopenKeepingAlpha : FBopen)(path.c_str(), mode, d.code, kWidth, kHeight, channels,
                                                     72.0f, 2, 90.0f);
}

// Writes the picture whole; the LogLuv writer takes float image objects, so
// its file is written through FBwriteImage.
bool writePicture(FB* fb, const FBdriver& d) {
    if (d.code == FBformat::TIFF32) {
        ymImage::Float4Image image;
        image.allocate(kWidth, kHeight);
        auto* px = static_cast<float*>(image.pixels());
        for (int i = 0; i < 4 * kWidth * kHeight; ++i)
            px[i] = static_cast<float>(i % 7) / 7.0f;
        return FBwriteImage(fb, &image) > 0;
    }
    std::vector<uint8_t> frame = picture();
    if (d.code == FBformat::TIFF16) frame.resize(2 * frame.size());
    return FBwrite(fb, frame.data()) > 0;
}

// What the static checks of the table cannot see (whether an open is there
// is not a constant in every build): a detected row has a read-open, and a
// test where its stage has one; a written row has a write-open and its set.
TEST(DriverTable, EveryWayIntoADriverHasItsOpen) {
    for (const FBdriver& d : FBdrivers()) {
        const bool tested =
            d.stage == FBstage::Signature || d.stage == FBstage::FileHeader || d.stage == FBstage::Header;
        EXPECT_EQ(tested, d.test != nullptr) << d.name;
        EXPECT_EQ(d.stage != FBstage::None, static_cast<bool>(d.readOpen)) << d.name;
        EXPECT_EQ(d.reach != FBreach::None, d.writeOpen != nullptr) << d.name;
        if (d.stage != FBstage::None) {
            EXPECT_NE(d.readSlots[0], nullptr) << d.name;
        }
        if (d.reach != FBreach::None) {
            EXPECT_NE(d.writeSlots, nullptr) << d.name;
        }
    }
}

TEST(DriverTable, WriteOpensInstallTheSlotsOfTheirRows) {
    fbtest::TempDir tmp;
    for (const Written& w : kWritten) {
        const FBdriver& d = row(w.writer);
        for (int mode : {FBmode::WriteFrame, FBmode::WriteLine}) {
            const std::string what = std::string(w.writer) + " mode " + std::to_string(mode);
            FB* fb = openForWrite(d, fileName(tmp, d), mode, w.channels);
            ASSERT_NE(fb, nullptr) << what << ": " << FBgetError();
            EXPECT_EQ(fb->format, d.code) << what;
            expectSlots(fb, d.writeSlots, what);
            FBclose(fb);
        }
    }
}

TEST(DriverTable, ReadOpensOfWrittenFilesInstallTheSlotsOfTheirRows) {
    fbtest::TempDir tmp;
    for (const Written& w : kWritten) {
        const FBdriver& d = row(w.writer);
        const std::string path = fileName(tmp, d);
        FB* out = openForWrite(d, path, FBmode::WriteFrame, w.channels);
        ASSERT_NE(out, nullptr) << w.writer << ": " << FBgetError();
        ASSERT_TRUE(writePicture(out, d)) << w.writer << ": " << FBgetError();
        ASSERT_EQ(FBclose(out), 1) << w.writer << ": " << FBgetError();
        for (int mode : {FBmode::ReadFrame, FBmode::ReadLine}) {
            const std::string what = std::string(w.writer) + " file, mode " + std::to_string(mode);
            FB* fb = FBopen(path.c_str(), mode, -1, 0, 0, 0, 0.0f, 0, 0.0f);
            ASSERT_NE(fb, nullptr) << what << ": " << FBgetError();
            expectSlots(fb, row(w.readBy).readSlots[w.readSet], what);
            FBclose(fb);
        }
    }
}

// Formats written by other programs: seeds of the fuzz corpus.
TEST(DriverTable, ReadOpensOfOtherFilesInstallTheSlotsOfTheirRows) {
    struct Case {
        const char* seed; // below fuzz/corpus
        const char* readBy;
        bool rowMode; // the HDR reader opens in frame mode only
    };
    const Case cases[] = {
        {"gif/magick.gif", "gif", true}, {"tga/raw24.tga", "tga", true},    {"png/rgba8.png", "png", true},
        {"exr/zip.exr", "exr", true},    {"hdr/rle16x4.hdr", "hdr", false},
    };
    for (const Case& c : cases) {
        const std::string path = std::string(FB_FUZZ_CORPUS_DIR) + "/" + c.seed;
        for (int mode : {FBmode::ReadFrame, FBmode::ReadLine}) {
            if (mode == FBmode::ReadLine && !c.rowMode) continue;
            const std::string what = std::string(c.seed) + " mode " + std::to_string(mode);
            FB* fb = FBopen(path.c_str(), mode, -1, 0, 0, 0, 0.0f, 0, 0.0f);
            ASSERT_NE(fb, nullptr) << what << ": " << FBgetError();
            expectSlots(fb, row(c.readBy).readSlots[0], what);
            FBclose(fb);
        }
    }
}

// The codecs no open path reaches install their rows' sets through their own
// opens.
TEST(DriverTable, TheCodecsOwnOpensInstallTheSlotsOfTheirRows) {
    fbtest::TempDir tmp;
    struct Codec {
        const char* name;
        int width, height;
        FBdriverOpen writeOpen;
        FBdriverOpen readOpen;
    };
    std::vector<uint8_t> timFirst(8);
    const Codec codecs[] = {
        {"fido", kWidth, kHeight, FBopenWriteFIDO, FBopenReadFIDO},
        {"harry", 720, 2 * 243, [](FBprivate* p) { return FBopenWriteHARRY(p, 720, 2 * 243, 3); },
         [](FBprivate* p) { return FBopenReadHARRY(p, 2 * 243); }},
        {"tim", kWidth, kHeight, FBopenWriteTIM,
         [&timFirst](FBprivate* p) { return FBopenReadTIM(p, timFirst.data()); }},
    };
    for (const Codec& c : codecs) {
        const FBdriver& d = row(c.name);
        const std::string path = tmp.path(std::string("picture.") + c.name);
        std::vector<uint8_t> pixels(4 * static_cast<size_t>(c.width) * c.height, 128);
        for (int mode : {FBmode::WriteLine, FBmode::WriteFrame}) {
            const std::string what = std::string(c.name) + " mode " + std::to_string(mode);
            FB* fb = FBopenWithDriver(path.c_str(), mode, -1, c.writeOpen, c.width, c.height, 3, d.accept);
            ASSERT_NE(fb, nullptr) << what << ": " << FBgetError();
            expectSlots(fb, d.writeSlots, what);
            if (mode == FBmode::WriteFrame) {
                EXPECT_GT(FBwrite(fb, pixels.data()), 0) << what;
            }
            ASSERT_EQ(FBclose(fb), 1) << what << ": " << FBgetError();
        }
        const std::vector<uint8_t> written = fbtest::readFile(path);
        ASSERT_GE(written.size(), timFirst.size()) << c.name;
        std::copy(written.begin(), written.begin() + static_cast<long>(timFirst.size()), timFirst.begin());
        for (int mode : {FBmode::ReadFrame, FBmode::ReadLine}) {
            const std::string what = std::string(c.name) + " file, mode " + std::to_string(mode);
            FB* fb = FBopenWithDriver(path.c_str(), mode, -1, c.readOpen);
            ASSERT_NE(fb, nullptr) << what << ": " << FBgetError();
            expectSlots(fb, d.readSlots[0], what);
            FBclose(fb);
        }
    }
}

} // namespace
