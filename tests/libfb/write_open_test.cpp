// Opening for writing: the output override, the writer chosen by format code
// and the extension table of conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "fb.h"
#include "fido_harry_tim.h"
#include "libfb/fb_internal.h"
#include "pix_bytes.h"
#include "test_support.h"

namespace {

// The writer behind a write open: the format code its open sets, or the
// format a not-yet-built writer names in its refusal.
std::string writtenAs(const std::string& path, int format) {
    // Emptied first so that the text read after a failed open belongs to this call and not to an
    // earlier case.
    FBerror("");
    FB* fb = pixbytes::openWrite(path, format, 4, 4, 3);
    if (fb) {
        std::string code = std::to_string(fb->format);
        FBclose(fb);
        return code;
    }
    std::string e = FBgetError();
    size_t pos = e.find(" files are not supported by this build");
    // "FBopen: " is eight characters long, so the name runs from index 8 up to the phrase:
    // "FBopen: EXR files are not supported by this build" has pos 11 and gives the three
    // characters "EXR". Any other message gets the "failed: " prefix below and so can't be
    // mistaken for a code.
    if (e.rfind("FBopen: ", 0) == 0 && pos != std::string::npos) return e.substr(8, pos - 8);
    return "failed: " + e;
}

// One request and what may come back for it. The code is text because writtenAs answers with a
// number or a writer's name in the same string.
struct Dispatch {
    int format;
    std::string code;    // FB::format of the handle
    const char* pending; // the writer's name while it is not built
};

TEST(WriteDispatch, EveryCodeWithoutAWriterWritesPix) {
    fbtest::TempDir tmp;
    // Codes 1, 2, 4, 5, 9, 12, 13, 17 and 18 come back as themselves. The others, also 0, -1 and
    // 200 from outside the range, come back as 1, so an unknown code is no error for the caller.
    const Dispatch cases[] = {
        {1, "1", nullptr},  {2, "2", nullptr},   {3, "1", nullptr},   {4, "4", nullptr},  {5, "5", nullptr},
        {6, "1", nullptr},  {7, "1", nullptr},   {8, "1", nullptr},   {9, "9", nullptr},  {10, "1", nullptr},
        {11, "1", nullptr}, {12, "12", nullptr}, {13, "13", nullptr}, {14, "1", nullptr}, {15, "1", nullptr},
        {16, "1", nullptr}, {17, "17", nullptr}, {18, "18", nullptr}, {19, "1", nullptr}, {0, "1", nullptr},
        {-1, "1", nullptr}, {200, "1", nullptr},
    };
    for (const Dispatch& c : cases) {
        std::string got = writtenAs(tmp.path("out"), c.format);
        if (c.pending && got == c.pending) continue;
        EXPECT_EQ(got, c.code) << "format " << c.format;
    }
}

TEST(WriteDispatch, OverrideReplacesTheRequestedFormat) {
    fbtest::TempDir tmp;
    // The request is 17 in all rows, so an answer of 17 for "tiff" or "TIFF " means that the value
    // was ignored: names must match exactly, in case and in length. Names whose format has no
    // writer, such as "EXR", end as pix just as their codes do.
    struct Case {
        const char* value;
        Dispatch expect; // for a JPEG request
    } cases[] = {
        {"pix", {17, "1", nullptr}},   {"RLA", {17, "9", nullptr}},    {"TIFF", {17, "4", nullptr}},
        {"SGI", {17, "2", nullptr}},   {"RGB", {17, "2", nullptr}},    {"FIDO", {17, "1", nullptr}},
        {"HARRY", {17, "1", nullptr}}, {"YUV", {17, "1", nullptr}},    {"EXR", {17, "1", nullptr}},
        {"HDR", {17, "1", nullptr}},   {"JPEG", {17, "17", nullptr}},  {"JPG", {17, "17", nullptr}},
        {"tiff", {17, "17", nullptr}}, {"TIFF ", {17, "17", nullptr}}, {"", {17, "17", nullptr}},
    };
    for (const Case& c : cases) {
        // Declared inside the loop so that its lifetime is one case.
        fbtest::ScopedEnv env("ORVIK_OUTPUT_OVERRIDE", c.value);
        std::string got = writtenAs(tmp.path("out"), c.expect.format);
        if (c.expect.pending && got == c.expect.pending) continue;
        EXPECT_EQ(got, c.expect.code) << "override \"" << c.value << "\"";
    }
    // An override to pix turns any request into a pix file.
    fbtest::ScopedEnv env("ORVIK_OUTPUT_OVERRIDE", "HDR");
    // Code 4 has a writer of its own, so the 1 here can come only from the override.
    EXPECT_EQ(writtenAs(tmp.path("out"), 4), "1");
}

TEST(WriteOpen, SizeIsStoredAsItsLow16BitsBeforeTheHeader) {
    fbtest::TempDir tmp;
    std::string path = tmp.path("wide.pix");
    // 70000 is 0x11170. Its low 16 bits are 0x1170, which is 4464 and still positive as a signed
    // 16-bit number.
    FB* fb = pixbytes::openWrite(path, FBformat::PIX, 70000, 2, 3);
    ASSERT_TRUE(fb) << FBgetError();
    EXPECT_EQ(fb->width, 70000 - 65536);
    FBclose(fb);
    std::vector<uint8_t> file = fbtest::readFile(path);
    // Fatal, because the next check indexes the first two bytes.
    ASSERT_GE(file.size(), 10u);
    // The header's width is stored high byte first: 0x11 and 0x70 give 17 * 256 + 112 = 4464, the
    // same cut value as in the handle.
    EXPECT_EQ(file[0] << 8 | file[1], 70000 - 65536);
}

TEST(WriteOpen, FormatFromExtension) {
    // Case doesn't matter, the last extension decides ("x.tar.jpg" is 17) and a dot in a directory
    // name doesn't count. Names without a known extension give 0. The table also answers 14 and 15
    // for exr and hdr, although a write open with those codes makes a pix file; "rgb" gives 0
    // here, while the override accepts "RGB".
    struct Case {
        const char* name;
        int format;
    } cases[] = {
        {"a.pix", 1}, {"a.PiX", 1},  {"a.rla", 9},  {"a.tiff", 4},      {"a.TIFF", 4},     {"a.tif", 4},
        {"a.sgi", 2}, {"a.bmp", 13}, {"a.exr", 14}, {"a.hdr", 15},      {"a.jpeg", 17},    {"a.jpg", 17},
        {"a.png", 0}, {"a.", 0},     {"noext", 0},  {"dir.v2/file", 0}, {"x.tar.jpg", 17}, {"", 0},
        {"a.TIF", 4}, {"a.SGI", 2},  {"a.rgb", 0},  {"a.tga", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FBformatFromExtension(c.name), c.format) << c.name;
}

TEST(WriteOpen, CallersDescriptorServesDirectlyAndStaysOpen) {
    fbtest::TempDir tmp;
    std::string path = tmp.path("fd.pix");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    FB* fb = FBopenfd(fd, FBmode::WriteFrame, FBformat::PIX, 4, 3, 3);
    ASSERT_TRUE(fb) << FBgetError();
    std::vector<uint8_t> frame = fbtest::frameFromPicture(fbtest::gradientPicture(4, 3, 3));
    // The answer is 4 x 3 = 12, the pixels of the frame, without the factor of three channels.
    EXPECT_EQ(FBwrite(fb, frame.data()), 12);
    EXPECT_EQ(FBclose(fb), 1);
    // fcntl answers -1 on a closed descriptor, so any other answer shows that FBclose left it
    // open. That is why the test closes it itself.
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    close(fd);
    std::vector<uint8_t> back;
    int w, h, c;
    ASSERT_TRUE(fbtest::readWholeFrame(path, &back, &w, &h, &c));
    EXPECT_EQ(w, 4);
}

TEST(WriteOpen, UnnamedWriteCreatesAFileCalledStdin) {
    fbtest::TempDir tmp;
    // The file is created relative to the current directory, so the test moves into the temporary
    // one. Declared after tmp, this object is destroyed before it.
    fbtest::ScopedWorkingDirectory inTmp(tmp.dir());
    FB* fb = FBopen("", FBmode::WriteFrame, FBformat::PIX, 2, 2, 3, 0, 0, 0);
    EXPECT_TRUE(fb);
    if (fb) FBclose(fb);
    EXPECT_TRUE(fbtest::fileExists("stdin"));
}

} // namespace

namespace {

// Known bytes put in place before an open. An open that truncates or overwrites the file shows up
// as a difference.
const std::vector<uint8_t> kPrecious = {'k', 'e', 'e', 'p', ' ', 'm', 'e', '\n'};

// Writers by format code, as the write dispatch reaches them.
const int kWriters[] = {FBformat::PIX,   FBformat::SGI,   FBformat::TIFF8, FBformat::TIFF16, FBformat::RLA,
                        FBformat::BMP32, FBformat::BMP24, FBformat::JPEG,  FBformat::TIFF32};

} // namespace

// A request a writer refuses is refused before its file is created: a file
// already under that name keeps its bytes, for every writer.
TEST(WriteOpen, RefusedRequestsLeaveAnExistingFileAlone) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("existing");
    struct Request {
        const char* what;
        int mode, width, height, channels;
        // The codes of the writers that must refuse; a writer not in a filled list must accept the
        // request.
        std::vector<int> refusers; // empty: every writer
    };
    const std::vector<int> all;
    // The filled lists record where the writers differ. With no channels, for example, PIX, SGI
    // and the three TIFF writers refuse, while RLA, the two BMP writers and JPEG open the file. A
    // new writer in kWriters joins the rows marked "all" by itself, but has to be added by hand to
    // the lists where it refuses.
    const Request requests[] = {
        {"width 0", FBmode::WriteFrame, 0, 4, 3, all},
        {"height 0", FBmode::WriteLine, 4, 0, 3, all},
        {"width 40000, stored as -25536", FBmode::WriteFrame, 40000, 4, 3, all},
        {"height -3", FBmode::WriteFrame, 4, -3, 3, all},
        {"no channels",
         FBmode::WriteFrame,
         4,
         4,
         0,
         {FBformat::PIX, FBformat::SGI, FBformat::TIFF8, FBformat::TIFF16, FBformat::TIFF32}},
        {"five channels", FBmode::WriteFrame, 4, 4, 5, {FBformat::SGI}},
        {"one float channel", FBmode::WriteFrame, 4, 4, 1, {FBformat::TIFF32}},
        {"a read bit in the mode",
         3,
         4,
         4,
         3,
         {FBformat::PIX, FBformat::TIFF8, FBformat::TIFF16, FBformat::TIFF32}},
    };
    for (const Request& r : requests) {
        for (int format : kWriters) {
            SCOPED_TRACE(::testing::Message() << r.what << ", format " << format);
            // Written anew for each of the 8 x 9 pairs, because an accepted request in an earlier
            // pass may have replaced the contents.
            fbtest::writeFile(path, kPrecious);
            FBerror("");
            FB* fb = FBopen(path.c_str(), r.mode, format, r.width, r.height, r.channels, 72.0f, 2, 90.0f);
            const bool refuses = r.refusers.empty() ||
                                 std::find(r.refusers.begin(), r.refusers.end(), format) != r.refusers.end();
            // Checks both directions: a writer that refuses too much fails here as well as one
            // that refuses too little.
            EXPECT_EQ(fb == nullptr, refuses);
            // An accepted request is free to overwrite the file, so the bytes are compared only
            // after a refusal.
            if (fb) {
                FBclose(fb);
                continue;
            }
            EXPECT_EQ(fbtest::readFile(path), kPrecious);
        }
    }
}

// The same for the codecs FBopen never selects, opened on a handle directly.
TEST(WriteOpen, RefusedCodecRequestsLeaveAnExistingFileAlone) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("existing");
    struct Request {
        const char* what;
        // The codecs share one signature: path, mode, width, height, channels. No format code is
        // passed, since the function itself is the choice.
        FB* (*create)(const std::string&, int, int, int, int);
        int mode, width, height, channels;
    } requests[] = {
        {"FIDO width 0", codecs::createFido, FBmode::WriteFrame, 0, 4, 3},
        {"FIDO no channels", codecs::createFido, FBmode::WriteFrame, 4, 4, 0},
        {"TIM height 0", codecs::createTim, FBmode::WriteFrame, 4, 0, 3},
        {"TIM with a read bit", codecs::createTim, 3, 4, 4, 3},
        {"HARRY width 700", codecs::createHarry, FBmode::WriteFrame, 700, 486, 3},
    };
    for (const Request& r : requests) {
        SCOPED_TRACE(r.what);
        fbtest::writeFile(path, kPrecious);
        FB* fb = r.create(path, r.mode, r.width, r.height, r.channels);
        EXPECT_EQ(fb, nullptr);
        // The check above doesn't stop the test, so a handle that was opened by mistake still has
        // to be closed.
        if (fb) FBclose(fb);
        EXPECT_EQ(fbtest::readFile(path), kPrecious);
    }
}

// A refusal that can only come once the file is made (its header cannot be
// written) leaves no truncated file behind.
TEST(WriteOpen, OpenThatFailsAfterCreatingRemovesTheFile) {
    fbtest::TempDir tmp;
    const std::string path = tmp.path("existing");
    for (int format : {FBformat::SGI, FBformat::TIFF8, FBformat::RLA, FBformat::BMP24}) {
        SCOPED_TRACE(::testing::Message() << "format " << format);
        fbtest::writeFile(path, kPrecious);
        FB* fb;
        {
            // The limit lives only in this block. It starts after the eight bytes are written, so
            // that the setup isn't affected, and ends before the checks. With one byte allowed,
            // the file can be created but a header can't be completed.
            fbtest::ScopedFileSizeLimit limit(1);
            fb = FBopen(path.c_str(), FBmode::WriteFrame, format, 4, 4, 3, 72.0f, 2, 90.0f);
        }
        EXPECT_EQ(fb, nullptr);
        if (fb) FBclose(fb);
        // Unlike a refused request, this open has already emptied the old file, so there is
        // nothing left to keep and the name must be gone.
        EXPECT_FALSE(fbtest::fileExists(path));
    }
    // A caller's descriptor is never removed, whatever fails.
    fbtest::writeFile(path, kPrecious);
    // Opened without O_TRUNC, so the eight bytes are still there for the last check.
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // No size limit is in force any more. The open itself turns the descriptor down, and it must
    // do so before writing to it.
    EXPECT_EQ(FBopenfd(fd, FBmode::WriteFrame, FBformat::BMP24, 4, 4, 3), nullptr);
    close(fd);
    EXPECT_EQ(fbtest::readFile(path), kPrecious);
}
