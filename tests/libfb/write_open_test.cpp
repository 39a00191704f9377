// Opening for writing: the output override, the writer chosen by format code
// and the extension table of conversions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "fb.h"
#include "libfb/fb_internal.h"
#include "pix_bytes.h"
#include "test_support.h"

namespace {

// The writer behind a write open: the format code its open sets, or the
// format a not-yet-built writer names in its refusal.
std::string writtenAs(const std::string& path, int format) {
    FBerror("");
    FB* fb = pixbytes::openWrite(path, format, 4, 4, 3);
    if (fb) {
        std::string code = std::to_string(fb->format);
        FBclose(fb);
        return code;
    }
    std::string e = FBgetError();
    size_t pos = e.find(" files are not supported by this build");
    if (e.rfind("FBopen: ", 0) == 0 && pos != std::string::npos) return e.substr(8, pos - 8);
    return "failed: " + e;
}

struct Dispatch {
    int format;
    std::string code;    // FB::format of the handle
    const char* pending; // the writer's name while it is not built
};

TEST(WriteDispatch, EveryCodeWithoutAWriterWritesPix) {
    fbtest::TempDir tmp;
    const Dispatch cases[] = {
        {1, "1", nullptr},    {2, "2", nullptr},     {3, "1", nullptr},    {4, "4", nullptr},  {5, "5", nullptr},
        {6, "1", nullptr},    {7, "1", nullptr},   {8, "1", nullptr},    {9, "9", nullptr},   {10, "1", nullptr},
        {11, "1", nullptr},   {12, "12", nullptr},   {13, "13", nullptr},    {14, "1", nullptr}, {15, "1", nullptr},
        {16, "1", nullptr},   {17, "17", nullptr},  {18, "18", nullptr},   {19, "1", nullptr}, {0, "1", nullptr},
        {-1, "1", nullptr},   {200, "1", nullptr},
    };
    for (const Dispatch& c : cases) {
        std::string got = writtenAs(tmp.path("out"), c.format);
        if (c.pending && got == c.pending) continue;
        EXPECT_EQ(got, c.code) << "format " << c.format;
    }
}

TEST(WriteDispatch, OverrideReplacesTheRequestedFormat) {
    fbtest::TempDir tmp;
    struct Case {
        const char* value;
        Dispatch expect; // for a JPEG request
    } cases[] = {
        {"pix", {17, "1", nullptr}},    {"RLA", {17, "9", nullptr}},     {"TIFF", {17, "4", nullptr}},
        {"SGI", {17, "2", nullptr}},      {"RGB", {17, "2", nullptr}},     {"FIDO", {17, "1", nullptr}},
        {"HARRY", {17, "1", nullptr}},  {"YUV", {17, "1", nullptr}},   {"EXR", {17, "1", nullptr}},
        {"HDR", {17, "1", nullptr}},    {"JPEG", {17, "17", nullptr}},  {"JPG", {17, "17", nullptr}},
        {"tiff", {17, "17", nullptr}},   {"TIFF ", {17, "17", nullptr}}, {"", {17, "17", nullptr}},
    };
    for (const Case& c : cases) {
        fbtest::ScopedEnv env("ORVIK_OUTPUT_OVERRIDE", c.value);
        std::string got = writtenAs(tmp.path("out"), c.expect.format);
        if (c.expect.pending && got == c.expect.pending) continue;
        EXPECT_EQ(got, c.expect.code) << "override \"" << c.value << "\"";
    }
    // An override to pix turns any request into a pix file.
    fbtest::ScopedEnv env("ORVIK_OUTPUT_OVERRIDE", "HDR");
    EXPECT_EQ(writtenAs(tmp.path("out"), 4), "1");
}

TEST(WriteOpen, SizeIsStoredAsItsLow16BitsBeforeTheHeader) {
    fbtest::TempDir tmp;
    std::string path = tmp.path("wide.pix");
    FB* fb = pixbytes::openWrite(path, FBformat::PIX, 70000, 2, 3);
    ASSERT_TRUE(fb) << FBgetError();
    EXPECT_EQ(fb->width, 70000 - 65536);
    FBclose(fb);
    std::vector<uint8_t> file = fbtest::readFile(path);
    ASSERT_GE(file.size(), 10u);
    EXPECT_EQ(file[0] << 8 | file[1], 70000 - 65536);
}

TEST(WriteOpen, FormatFromExtension) {
    struct Case {
        const char* name;
        int format;
    } cases[] = {
        {"a.pix", 1},         {"a.PiX", 1},     {"a.rla", 9},         {"a.tiff", 4},      {"a.TIFF", 4},
        {"a.tif", 4},         {"a.sgi", 2},     {"a.bmp", 13},        {"a.exr", 14},      {"a.hdr", 15},
        {"a.jpeg", 17},       {"a.jpg", 17},    {"a.png", 0},         {"a.", 0},          {"noext", 0},
        {"dir.v2/file", 0},   {"x.tar.jpg", 17}, {"", 0},            {"a.TIF", 4},       {"a.SGI", 2},
        {"a.rgb", 0},         {"a.tga", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(FBformatFromExtension(c.name), c.format) << c.name;
}

TEST(WriteOpen, CallersDescriptorServesDirectlyAndStaysOpen) {
    fbtest::TempDir tmp;
    std::string path = tmp.path("fd.pix");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    FB* fb = FBopenfd(fd, FBmode::WriteFrame, FBformat::PIX, 4, 3, 3);
    ASSERT_TRUE(fb) << FBgetError();
    std::vector<uint8_t> frame = fbtest::frameFromPicture(fbtest::gradientPicture(4, 3, 3));
    EXPECT_EQ(FBwrite(fb, frame.data()), 12);
    EXPECT_EQ(FBclose(fb), 1);
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    close(fd);
    std::vector<uint8_t> back;
    int w, h, c;
    ASSERT_TRUE(fbtest::readWholeFrame(path, &back, &w, &h, &c));
    EXPECT_EQ(w, 4);
}

TEST(WriteOpen, UnnamedWriteCreatesAFileCalledStdin) {
    fbtest::TempDir tmp;
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(tmp.dir().c_str()), 0);
    FB* fb = FBopen("", FBmode::WriteFrame, FBformat::PIX, 2, 2, 3, 0, 0, 0);
    bool opened = fb != nullptr;
    if (fb) FBclose(fb);
    bool exists = fbtest::fileExists("stdin");
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(exists);
}

} // namespace
