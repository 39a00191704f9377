// Opening for reading: existence test, probe, format detection order and the
// failure messages of the read side.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <OpenEXR/ImfRgbaFile.h>

#include "fb.h"
#include "libfb/fb_internal.h"
#include "pix_bytes.h"
#include "test_support.h"

namespace {

using fbtest::shq;

// Related codes fold into one family name, so a test expects TIFF whether the handle holds 4, 5 or
// 18. An unlisted code gives "?", which matches no expected name and so shows up as a failed
// comparison.
const char* formatName(int code) {
    switch (code) {
    case 0:
        return "TGA";
    case 1:
        return "pix";
    case 2:
        return "SGI";
    case 3:
        return "GIF";
    case 4:
    case 5:
    case 18:
        return "TIFF";
    case 9:
        return "RLA";
    case 12:
    case 13:
        return "BMP";
    case 14:
        return "OpenEXR";
    case 15:
        return "HDR";
    case 17:
        return "JPEG";
    case 19:
        return "PNG";
    default:
        return "?";
    }
}

// Which reader took the file: the format of a successful open, the format a
// not-yet-built driver names in its refusal, or "failed: <message>".
std::string claimedBy(const std::string& path) {
    // Clears the last message first. An open that fails on a missing file leaves the message as it
    // was, so without this an earlier case's text could be taken for this one's.
    FBerror("");
    FB* fb = pixbytes::openRead(path);
    if (fb) {
        std::string name = formatName(fb->format);
        FBclose(fb);
        return name;
    }
    std::string e = FBgetError();
    const std::string lead = "FBopen: ";
    // For "FBopen: GIF files are not supported by this build" the lead is 8 characters and pos is
    // 11, so the substring of 3 characters from 8 is "GIF". Both the lead and the phrase must be
    // found; any other message is returned whole after "failed: ".
    size_t pos = e.find(" files are not supported by this build");
    if (e.compare(0, lead.size(), lead) == 0 && pos != std::string::npos)
        return e.substr(lead.size(), pos - lead.size());
    return "failed: " + e;
}

// What OpenEXR answers for a file that is not OpenEXR.
std::string exrRefusal(const std::string& path) {
    // Asking OpenEXR at run time keeps its wording out of the expected strings, so the test does
    // not depend on how the installed library phrases the refusal.
    try {
        Imf::RgbaInputFile file(path.c_str());
    } catch (const std::exception& e) {
        // Keeps at most 255 characters, so a message made longer by a deep temporary path is
        // compared in its shortened form.
        return std::string(e.what()).substr(0, 255);
    }
    return "opened";
}

// googletest builds a new fixture object for each test, so the files made by one test are not seen
// by the next.
struct DetectionTest : ::testing::Test {
    fbtest::TempDir tmp;
    std::string ppm;
    void SetUp() override {
        ppm = tmp.path("src.ppm");
        fbtest::writePNM(ppm, fbtest::gradientPicture(8, 6, 3));
    }
    // A file of `format` written by ImageMagick under the name `name`.
    std::string made(const std::string& format, const std::string& name) {
        // The converter writes to "made." plus the format, and the result is then renamed. This
        // lets the final name contradict the content, as with TIFF data called tiff-named.pix, and
        // leaves the intermediate name free for the next call with the same format.
        std::string out = tmp.path(name);
        std::string tmpOut = tmp.path("made." + format);
        // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void.
        // After a failed conversion the path is still returned and the caller's own check fails as
        // well.
        EXPECT_EQ(
            fbtest::run(std::string(fbtest::kConvert) + " " + shq(ppm) + " " + shq(format + ":" + tmpOut)),
            0);
        EXPECT_EQ(rename(tmpOut.c_str(), out.c_str()), 0);
        return out;
    }
};

TEST_F(DetectionTest, SignatureSuffixAndHeaderOrder) {
    FB_REQUIRE_TOOL(fbtest::kConvert);
    FB_REQUIRE_CAPABILITY("imagemagick-exr");
    // The same valid pix bytes go under five names, so any difference in the outcome comes from
    // the name alone.
    fbtest::writeFile(tmp.path("plain.pix"), pixbytes::smallRgbFile());
    fbtest::writeFile(tmp.path("picture.RLA"), pixbytes::smallRgbFile());
    fbtest::writeFile(tmp.path("picture.gif"), pixbytes::smallRgbFile());
    fbtest::writeFile(tmp.path("pix-named.hdr"), pixbytes::smallRgbFile());
    fbtest::writeFile(tmp.path("pix-named.exr"), pixbytes::smallRgbFile());
    std::vector<uint8_t> zeroWidth = pixbytes::header(0, 3, 24);
    // Forty bytes is well past the 10 that the probe asks for, so the refusal comes from the zero
    // width and not from a short read.
    zeroWidth.resize(40);
    fbtest::writeFile(tmp.path("zero-width"), zeroWidth);
    std::vector<uint8_t> bits16 = pixbytes::header(4, 3, 16);
    bits16.resize(40);
    fbtest::writeFile(tmp.path("bits16"), bits16);

    // The table calls made() and exrRefusal() while it is being initialized, so every file exists
    // before the loop opens the first one.
    struct Case {
        std::string path;
        std::string expected;
        const char* pending; // a driver that may not be built yet and stands in its way
        const char* why;
    } cases[] = {
        {made("tiff", "tiff-named.pix"), "TIFF", nullptr, "TIFF signature, whatever the name"},
        {made("sgi", "sgi-no-suffix"), "SGI", nullptr, "SGI magic"},
        {made("bmp3", "bmp-named.jpg"), "BMP", nullptr, "the BMP test comes before .jpg"},
        {made("jpg", "photo.jpg"), "JPEG", nullptr, ".jpg"},
        {made("jpg", "PHOTO.JPEG"), "JPEG", nullptr, "suffixes ignore case"},
        {made("png", "x.png"), "PNG", nullptr, ".png"},
        {made("gif", "x.gif"), "GIF", nullptr, ".gif"},
        {made("tga", "x.tga"), "TGA", nullptr, ".tga"},
        {made("hdr", "x.hdr"), "HDR", nullptr, ".hdr"},
        {made("exr", "x.EXR"), "OpenEXR", nullptr, ".exr"},
        {made("tiff", "tiff-named.hdr"), "TIFF", nullptr, "the TIFF signature comes before .hdr"},
        {made("bmp3", "bmp-named.exr"), "BMP", nullptr, "the BMP test comes before .exr"},
        {tmp.path("pix-named.hdr"), "failed: RGBE bad file format: incomplete header", nullptr,
         ".hdr ends detection: a pix file under that name is not read as pix"},
        {tmp.path("pix-named.exr"), "failed: " + exrRefusal(tmp.path("pix-named.exr")), nullptr,
         ".exr ends detection with OpenEXR's message"},
        {tmp.path("plain.pix"), "pix", nullptr, "pix by its header"},
        {tmp.path("picture.RLA"), "pix", nullptr, "the RLA reader declines, detection goes on"},
        {made("jpg", "jpeg-no-suffix"),
         "failed: FBopen: \"" + tmp.path("jpeg-no-suffix") + "\" is not a recognized image format.", nullptr,
         "JPEG is known only by its suffix"},
        {tmp.path("zero-width"),
         "failed: FBopen: \"" + tmp.path("zero-width") + "\" is not a recognized image format.", nullptr,
         "width 0"},
        {tmp.path("bits16"),
         "failed: FBopen: \"" + tmp.path("bits16") + "\" is not a recognized image format.", nullptr,
         "16 bits is no pix depth"},
    };
    for (const Case& c : cases) {
        std::string got = claimedBy(c.path);
        if (c.pending && got == c.pending) continue;
        EXPECT_EQ(got, c.expected) << c.why << " (" << c.path << ")";
    }
    // A .gif whose header is not GIF ends detection in the GIF reader.
    std::string gif = claimedBy(tmp.path("picture.gif"));
    // The content is valid pix, so "pix" here would mean that detection went on after the .gif
    // suffix had matched.
    EXPECT_NE(gif, "pix");
    // rfind with position 0 can match only at the start, which makes it a prefix test. "GIF"
    // covers both a successful open and the refusal of a build without that driver.
    EXPECT_EQ(gif.rfind("failed: ", 0) == 0 || gif == "GIF", true) << gif;
}

// The content is a real PNG, so only the name can cause the refusal: a suffix counts only when
// something stands before it.
TEST_F(DetectionTest, NameEqualToTheSuffixIsNoMatch) {
    FB_REQUIRE_TOOL(fbtest::kConvert);
    std::string png = made("png", "x.png");
    // The name must be passed as the bare ".png". With the directory in front, the path would be
    // longer than the suffix and the case under test would not arise.
    fbtest::ScopedWorkingDirectory inTmp(tmp.dir());
    ASSERT_EQ(rename("x.png", ".png"), 0);
    EXPECT_EQ(claimedBy(".png"), "failed: FBopen: \".png\" is not a recognized image format.");
}

TEST(OpenRead, MissingFileFailsWithoutMessage) {
    fbtest::TempDir tmp;
    // A marker text: finding it again afterwards shows that the open set no message, neither a new
    // one nor an empty one.
    FBerror("kept");
    EXPECT_EQ(pixbytes::openRead(tmp.path("missing.pix")), nullptr);
    EXPECT_STREQ(FBgetError(), "kept");
}

TEST(OpenRead, CheckCallbackAloneDecidesExistence) {
    fbtest::TempDir tmp;
    std::string pix = tmp.path("a.pix");
    fbtest::writeFile(pix, pixbytes::smallRgbFile());
    // Static storage lets the lambda use the vector without capturing it. It also outlives the
    // test body, hence the clear() for a repeated run in the same process.
    static std::vector<std::string> asked;
    asked.clear();
    FBSetCheckFileCallback([](const char* name) {
        asked.push_back(name);
        return false;
    });
    FBerror("kept");
    EXPECT_EQ(pixbytes::openRead(pix), nullptr) << "an existing file the callback denies";
    EXPECT_STREQ(FBgetError(), "kept");
    // One open asks exactly once, and with the full path the caller gave.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], pix);

    // A callback that claims a missing file: the open itself then fails.
    FBSetCheckFileCallback([](const char*) { return true; });
    // Once the callback has vouched for the file, the failure comes from the open call, so unlike
    // the plain missing file it does leave a message, with the system's error text at the end.
    std::string missing = tmp.path("missing.pix");
    EXPECT_EQ(pixbytes::openRead(missing), nullptr);
    EXPECT_EQ(std::string(FBgetError()),
              "FBopen: Can't open frame \"" + missing + "\" for reading. No such file or directory");
    // The callback belongs to no handle, so one left in place would go on answering for the opens
    // of later tests.
    FBSetCheckFileCallback(nullptr);
}

TEST(OpenRead, ProbeFailures) {
    fbtest::TempDir tmp;
    std::string nine = tmp.path("nine.pix");
    // One byte short of the ten the probe needs, which is the longest file that can still fail
    // this way.
    fbtest::writeFile(nine, std::string("123456789"));
    EXPECT_EQ(pixbytes::openRead(nine), nullptr);
    EXPECT_EQ(std::string(FBgetError()), "FBopen: only read 9 bytes from \"" + nine + "\" - needed 10");

    // A directory opens but cannot be read.
    EXPECT_EQ(pixbytes::openRead(tmp.dir()), nullptr);
    // A read that fails outright is reported with the system's error text, unlike the short read
    // above, which reports the byte count.
    EXPECT_EQ(std::string(FBgetError()),
              "FBopen: can't read image header from \"" + tmp.dir() + "\" <Is a directory>");
}

TEST(OpenRead, NameIsExpanded) {
    fbtest::TempDir tmp;
    fbtest::writeFile(tmp.path("a.pix"), pixbytes::smallRgbFile());
    fbtest::ScopedEnv dir("FB_TEST_DIR", tmp.dir().c_str());
    FB* fb = pixbytes::openRead("${FB_TEST_DIR}/a.pix");
    ASSERT_TRUE(fb) << FBgetError();
    // The handle keeps the expanded path, not the text with the variable in it.
    EXPECT_EQ(std::string(fb->name), tmp.path("a.pix"));
    FBclose(fb);
}

// Runs `body` with standard input read from `path`.
template <class F> void withStdin(const std::string& path, F body) {
    // The duplicate keeps the original standard input alive while descriptor 0 points at the file.
    // An ASSERT inside the body returns only from the body, so the restoring dup2 below still
    // runs. Each call opens the file anew, so reading starts at offset 0.
    int saved = dup(0);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    dup2(fd, 0);
    close(fd);
    body();
    dup2(saved, 0);
    close(saved);
}

TEST(OpenRead, StandardInputIsReadAndLeftOpen) {
    fbtest::TempDir tmp;
    std::string pix = tmp.path("a.pix");
    fbtest::writeFile(pix, pixbytes::smallRgbFile());
    // The cast gives all three elements the type const char*; a bare nullptr would have its own
    // type and the list's type could not be deduced.
    for (const char* name : {static_cast<const char*>(nullptr), "", "stdin"}) {
        withStdin(pix, [&] {
            FB* fb = FBopen(name, FBmode::ReadFrame, -1, 0, 0, 0, 0, 0, 90);
            ASSERT_TRUE(fb) << FBgetError();
            EXPECT_STREQ(fb->name, "stdin");
            // The buffer is 48 bytes, 4 for each of 4 x 3 pixels, while FBread returns 12, the
            // number of pixels.
            std::vector<uint8_t> frame(4 * 3 * 4);
            EXPECT_EQ(FBread(fb, frame.data()), 12);
            EXPECT_EQ(frame[0], 9) << "bottom row first";
            EXPECT_EQ(FBclose(fb), 1);
            // F_GETFD fails with -1 on a closed descriptor and does not move the read position, so
            // it serves as a plain test for being open.
            EXPECT_NE(fcntl(0, F_GETFD), -1) << "standard input stays open";
        });
    }
}

TEST(OpenRead, CallersDescriptorIsReadAndNeverClosed) {
    fbtest::TempDir tmp;
    std::string pix = tmp.path("a.pix");
    fbtest::writeFile(pix, pixbytes::smallRgbFile());
    int fd = open(pix.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The format and size arguments are deliberately at odds with the file: 17 is JPEG in
    // formatName and 99 is not its width. The handle must take its values from the header, hence
    // the width of 4 below.
    FB* fb = FBopenfd(fd, FBmode::ReadLine, 17, 99, 99, 99);
    ASSERT_TRUE(fb) << FBgetError();
    EXPECT_STREQ(fb->name, "filedescriptor");
    EXPECT_EQ(fb->width, 4);
    EXPECT_EQ(fb->resolution, 0.0f);
    std::vector<uint8_t> row(16);
    EXPECT_EQ(FBread(fb, row.data()), 4);
    // Row mode delivers the top row first, value 200, whereas the frame read of the same file in
    // the test above begins with the bottom row, value 9.
    EXPECT_EQ(row[0], 200) << "row mode starts at the top row";
    EXPECT_EQ(FBclose(fb), 1);
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the caller's descriptor stays open";
    close(fd);
}

// A negative descriptor (what a failed open() gives) is refused at once: it
// must not read, or create and truncate, a file named after the handle.
TEST(OpenRead, NegativeDescriptorIsRefused) {
    fbtest::TempDir tmp;
    fbtest::ScopedWorkingDirectory inTmp(tmp.dir());
    const std::vector<uint8_t> decoy = pixbytes::smallRgbFile();
    // The relative name works as a decoy only because the working directory is now the temporary
    // one. An open by the handle's name would find this file.
    fbtest::writeFile("filedescriptor", decoy);
    struct Case {
        int fd, mode, format;
    } cases[] = {
        {-1, FBmode::ReadFrame, -1},
        {-1, FBmode::ReadLine, -1},
        {-1, FBmode::WriteFrame, FBformat::PIX},
        {-7, FBmode::WriteLine, FBformat::TIFF8},
        {-1, FBmode::WriteFrame, FBformat::SGI},
        {-1, FBmode::WriteFrame, FBformat::JPEG},
    };
    std::vector<std::string> errors;
    std::vector<bool> opened;
    for (const Case& c : cases) {
        // Cleared for each case, so that the message recorded below can only come from this call.
        FBerror("");
        FB* fb = FBopenfd(c.fd, c.mode, c.format, 4, 3, 3);
        opened.push_back(fb != nullptr);
        errors.push_back(FBgetError());
        if (fb) FBclose(fb);
    }
    // Read back after all the cases have run, so a write by any one of them would show.
    const std::vector<uint8_t> after = fbtest::readFile("filedescriptor");
    for (size_t i = 0; i < opened.size(); ++i) {
        EXPECT_FALSE(opened[i]) << "case " << i;
        // The message carries the number that was passed, so the case with -7 must end in
        // "(fd=-7)".
        EXPECT_EQ(errors[i], "FBopenfd: invalid file descriptor (fd=" + std::to_string(cases[i].fd) + ")")
            << "case " << i;
    }
    EXPECT_EQ(after, decoy) << "the file named \"filedescriptor\" is untouched";
}

TEST(OpenRead, FailedOpenClosesWhatItOpenedOnly) {
    fbtest::TempDir tmp;
    std::string bad = tmp.path("bad");
    // Eleven bytes satisfy the ten-byte probe, so the open fails on the content, after the file
    // has been opened, which is when a descriptor could be left behind.
    fbtest::writeFile(bad, std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 11));
    // Count open descriptors before and after a failed open by name.
    auto openCount = [] {
        int n = 0;
        // Each comparison adds 1 for an open descriptor. Only numbers 0 to 1023 are looked at; the
        // test needs the difference between two counts, not the total.
        for (int fd = 0; fd < 1024; ++fd)
            n += fcntl(fd, F_GETFD) != -1;
        return n;
    };
    int before = openCount();
    EXPECT_EQ(pixbytes::openRead(bad), nullptr);
    EXPECT_EQ(openCount(), before);

    int fd = open(bad.c_str(), O_RDONLY);
    // The same unrecognized content, now through a descriptor the caller owns: the failure path
    // must close what the library opened itself but not this one.
    EXPECT_EQ(FBopenfd(fd, FBmode::ReadFrame, 0, 0, 0, 0), nullptr);
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "a failed open leaves the caller's descriptor open";
    close(fd);
}

TEST(OpenRead, BmpFromADescriptorIsRefusedNotReadFromAnotherFile) {
    FB_REQUIRE_TOOL(fbtest::kConvert);
    fbtest::TempDir tmp;
    fbtest::writePNM(tmp.path("src.ppm"), fbtest::gradientPicture(4, 3, 3));
    std::string bmp = tmp.path("x.bmp");
    ASSERT_EQ(fbtest::run(std::string(fbtest::kConvert) + " " + fbtest::shq(tmp.path("src.ppm")) +
                          " BMP3:" + fbtest::shq(bmp)),
              0);
    // A decoy under the name a descriptor's handle carries.
    fbtest::ScopedWorkingDirectory inTmp(tmp.dir());
    // The decoy is a valid BMP, so a reader that reopened the file by the handle's name would
    // succeed, and the null check below would catch it.
    ASSERT_EQ(fbtest::run("cp " + fbtest::shq(bmp) + " filedescriptor"), 0);
    int fd = open(bmp.c_str(), O_RDONLY);
    FB* fb = FBopenfd(fd, FBmode::ReadFrame, 0, 0, 0, 0);
    // Copied into a string before any FBclose, so the text compared is the one the open left.
    std::string error = FBgetError();
    if (fb) FBclose(fb);
    EXPECT_EQ(fb, nullptr);
    // The message names BMP, so the data was recognized through the descriptor and refused for its
    // source, not as an unknown format.
    EXPECT_EQ(error, "FBopen: BMP data can only be read from a named file, not from \"filedescriptor\".");
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    close(fd);
}

} // namespace
