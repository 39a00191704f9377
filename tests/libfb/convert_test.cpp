// File conversion, the extension lists and the exported extras.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "exr_test_util.h"
#include "fb.h"
#include "hdr_bytes.h"
#include "imagetype/TypedImage.h"
#include "pix_bytes.h"
#include "render/PerObjTexture.h"
#include "test_support.h"

namespace {

TEST(Convert, PixToPixKeepsThePicture) {
    fbtest::TempDir tmp;
    std::string in = tmp.path("in.pix"), out = tmp.path("out.pix");
    fbtest::writeFile(in, pixbytes::smallRgbFile());
    ASSERT_TRUE(convertImageFile(in.c_str(), out.c_str(), 0, 90.0f)) << FBgetError();
    EXPECT_EQ(fbtest::readFile(out), fbtest::readFile(in));

    // A code without a writer of its own gives pix under any name.
    std::string hdr = tmp.path("out.hdr");
    ASSERT_TRUE(convertImageFile(in.c_str(), hdr.c_str(), 0, 90.0f));
    EXPECT_EQ(fbtest::readFile(hdr), fbtest::readFile(in));
}

TEST(Convert, Refusals) {
    fbtest::TempDir tmp;
    std::string in = tmp.path("in.pix");
    fbtest::writeFile(in, pixbytes::smallRgbFile());
    struct Case {
        std::string in, out;
        int format;
        const char* why;
    } cases[] = {
        {tmp.path("missing.pix"), tmp.path("m.pix"), 1, "missing input"},
        {in, tmp.path("o.tif"), 0, ".tif gives no format code"},
        {in, tmp.path("o.sgi"), 0, ".sgi gives no format code"},
        {in, tmp.path("o"), 0, "no extension"},
        {in, tmp.path("no/dir/o.pix"), 1, "output cannot be created"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(convertImageFile(c.in.c_str(), c.out.c_str(), c.format, 90.0f)) << c.why;
        EXPECT_FALSE(fbtest::fileExists(c.out)) << c.why;
    }
}

TEST(Convert, CheckCallbackSeesTheNameAsPassed) {
    fbtest::TempDir tmp;
    std::string in = tmp.path("in.pix");
    fbtest::writeFile(in, pixbytes::smallRgbFile());
    static std::string asked;
    FBSetCheckFileCallback([](const char* name) {
        asked = name;
        return false;
    });
    EXPECT_FALSE(convertImageFile("~/../x.pix", tmp.path("o.pix").c_str(), 1, 90));
    EXPECT_EQ(asked, "~/../x.pix");
    FBSetCheckFileCallback(nullptr);
}

TEST(Convert, AFailedWriteIsAFailedConversion) {
    if (!fbtest::fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    fbtest::TempDir tmp;
    std::string in = tmp.path("in.pix");
    fbtest::writeFile(in, pixbytes::smallRgbFile());
    EXPECT_FALSE(convertImageFile(in.c_str(), "/dev/full", 1, 90));
    EXPECT_STREQ(FBgetError(), "FB: write error: No space left on device");
}

TEST(Convert, AnInputThatDeliversNothingIsAFailedConversion) {
    fbtest::TempDir tmp;
    std::string in = tmp.path("in.pix"), out = tmp.path("out.pix");
    std::vector<uint8_t> headerOnly = pixbytes::header(4, 3, 24);
    fbtest::writeFile(in, headerOnly);
    EXPECT_FALSE(convertImageFile(in.c_str(), out.c_str(), 1, 90));
    EXPECT_FALSE(fbtest::fileExists(out));
}

TEST(Convert, AShortInputLeavesBlackNotOldMemory) {
    fbtest::TempDir tmp;
    std::string in = tmp.path("in.pix"), out = tmp.path("out.pix");
    std::vector<uint8_t> d = pixbytes::header(4, 3, 24);
    pixbytes::rgb(d, 4, 50, 60, 70); // only the top row
    fbtest::writeFile(in, d);
    ASSERT_TRUE(convertImageFile(in.c_str(), out.c_str(), 1, 90));
    std::vector<uint8_t> frame;
    int w, h, c;
    ASSERT_TRUE(fbtest::readWholeFrame(out, &frame, &w, &h, &c));
    EXPECT_EQ(frame[2 * 16], 50) << "top row";
    for (int i = 0; i < 32; i += 4)
        EXPECT_EQ(frame[i] + frame[i + 1] + frame[i + 2], 0) << i;
}

TEST(Convert, InputsThatFillOnlyImageObjectsAreRefused) {
    fbtest::TempDir tmp;
    const std::string hdr = tmp.path("in.hdr"), exr = tmp.path("in.exr");
    fbtest::writeFile(hdr, hdrbytes::file(4, 3, hdrbytes::picture(4, 3), false));
    exrtest::writeExr(exr, exrtest::ExrLayout());
    for (const std::string& in : {hdr, exr}) {
        ymImage::Image* loaded = FBloadImage(in.c_str());
        ASSERT_TRUE(loaded) << "a readable file: " << FBgetError();
        delete loaded;
        for (int format : {0, static_cast<int>(FBformat::PIX), static_cast<int>(FBformat::TIFF8)}) {
            const std::string out = tmp.path(format == FBformat::TIFF8 ? "out.tif" : "out.pix");
            EXPECT_FALSE(convertImageFile(in.c_str(), out.c_str(), format, 90.0f)) << in;
            EXPECT_FALSE(fbtest::fileExists(out)) << in;
            EXPECT_EQ(std::string(FBgetError()), "convertImageFile: \"" + in + "\" cannot be read as a frame");
        }
    }
}

TEST(Extras, ExtensionLists) {
    const char* readNames[] = {"rla", "tiff", "tif", "sgi", "hdr", "bmp", "jpg", "jpeg", "gif", "tga"};
    const char** r = FBgetImageReadExtensions();
    for (size_t i = 0; i < 10; ++i)
        EXPECT_STREQ(r[i], readNames[i]);
    EXPECT_EQ(r[10], nullptr);
    const char** w = FBgetImageWriteExtensions();
    for (size_t i = 0; i < 8; ++i)
        EXPECT_STREQ(w[i], readNames[i]);
    EXPECT_EQ(w[8], nullptr);
}

TEST(Extras, GammaData) {
    EXPECT_EQ(Rr_gamma_value, 1.0f);
    EXPECT_EQ(Rr_gamma_correction_on, 0);
}

TEST(Extras, TextureWrappersCopyAndRelease) {
    EXPECT_EQ(Yr_copy_per_obj_texture(nullptr), nullptr);
    Yr_free_per_obj_texture(nullptr);
    const int before = ymRen::PerObjTexture::liveCount();
    auto* texture = new ymRen::PerObjTexture("wood", 2, 2);
    texture->texels()[5] = 42;
    ymRen::PerObjTexture* copy = Yr_copy_per_obj_texture(texture);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, texture);
    EXPECT_EQ(copy->name(), "wood");
    EXPECT_EQ(copy->texels()[5], 42);
    EXPECT_EQ(ymRen::PerObjTexture::liveCount(), before + 2);
    Yr_free_per_obj_texture(copy);
    Yr_free_per_obj_texture(texture);
    EXPECT_EQ(ymRen::PerObjTexture::liveCount(), before);
}

} // namespace
