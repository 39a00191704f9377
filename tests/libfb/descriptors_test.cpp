// Descriptors the library opens are close-on-exec: the files of every reader
// and writer, the duplicates handed to libtiff, libjpeg and the SGI library,
// the stream of OpenEXR and the expansion pipe. A child process that the
// library or the application starts inherits none of them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <png.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "exr_test_util.h"
#include "fb.h"
#include "giftga_bytes.h"
#include "hdr_bytes.h"
#include "imagetype/TypedImage.h"
#include "pix_bytes.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

using fbtest::inheritableSince;

std::string listed(const std::vector<int>& fds) {
    std::string text;
    for (int fd : fds)
        text += " " + std::to_string(fd);
    return text.empty() ? " none" : text;
}

const Bytes kFrame = fbtest::frameFromPicture(fbtest::gradientPicture(4, 3, 3));

// A file of the format written by the library's own writer.
std::string written(const fbtest::TempDir& tmp, const std::string& name, int format) {
    const std::string path = tmp.path(name);
    FB* fb = FBopen(path.c_str(), FBmode::WriteFrame, format, 4, 3, 3, 72.0f, 2, 90.0f);
    EXPECT_NE(fb, nullptr) << name << ": " << FBgetError();
    if (!fb) return path;
    FBwrite(fb, const_cast<uint8_t*>(kFrame.data()));
    EXPECT_EQ(FBclose(fb), 1) << name << ": " << FBgetError();
    return path;
}

std::string pngFile(const fbtest::TempDir& tmp) {
    const std::string path = tmp.path("a.png");
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = 4;
    image.height = 3;
    image.format = PNG_FORMAT_RGBA;
    EXPECT_NE(png_image_write_to_file(&image, path.c_str(), 0, kFrame.data(), 0, nullptr), 0);
    return path;
}

std::string bytesFile(const fbtest::TempDir& tmp, const std::string& name, const Bytes& bytes) {
    const std::string path = tmp.path(name);
    fbtest::writeFile(path, bytes);
    return path;
}

// Reads what the handle holds: a frame, or an image object for the readers
// that fill those, so that descriptors a first read opens are looked at too.
void readSomething(FB* fb) {
    if (FBgetPixelType(fb) == ymImage::PixelByte4) {
        Bytes frame(4 * static_cast<size_t>(fb->width) * fb->height);
        FBread(fb, frame.data());
    } else if (FBgetPixelType(fb) == ymImage::PixelHalf4) {
        ymImage::Half4Image image;
        FBreadImage(fb, &image);
    } else {
        ymImage::Float3Image image;
        FBreadImage(fb, &image);
    }
}

} // namespace

TEST(Descriptors, ReadHandlesHoldOnlyCloseOnExecDescriptors) {
    fbtest::TempDir tmp;
    exrtest::ExrLayout exr;
    exrtest::writeExr(tmp.path("a.exr"), exr);
    const Bytes hdrPixels = hdrbytes::picture(4, 3);
    Bytes tga = giftga::tgaHeader(2, 4, 3, 24, 0);
    tga.resize(tga.size() + 4 * 3 * 3, 0x40);
    const std::vector<std::string> files = {
        written(tmp, "a.pix", FBformat::PIX),
        written(tmp, "a.sgi", FBformat::SGI),
        written(tmp, "a.tif", FBformat::TIFF8),
        written(tmp, "a.rla", FBformat::RLA),
        written(tmp, "a.bmp", FBformat::BMP24),
        written(tmp, "a.jpg", FBformat::JPEG),
        tmp.path("a.exr"),
        bytesFile(tmp, "a.hdr", hdrbytes::file(4, 3, hdrPixels, false)),
        bytesFile(tmp, "a.gif", giftga::Gif().pixels({0, 1, 2, 3}).bytes()),
        bytesFile(tmp, "a.tga", tga),
        pngFile(tmp),
    };
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const std::vector<int> before = fbtest::openDescriptors();
        FB* fb = FBopen(path.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 90.0f);
        ASSERT_NE(fb, nullptr) << FBgetError();
        EXPECT_EQ(inheritableSince(before), std::vector<int>())
            << "after the open:" << listed(inheritableSince(before));
        readSomething(fb);
        EXPECT_EQ(inheritableSince(before), std::vector<int>())
            << "after a read:" << listed(inheritableSince(before));
        FBclose(fb);
        EXPECT_EQ(fbtest::openDescriptors(), before);
    }
}

TEST(Descriptors, WriteHandlesHoldOnlyCloseOnExecDescriptors) {
    fbtest::TempDir tmp;
    for (int format : {FBformat::PIX, FBformat::SGI, FBformat::TIFF8, FBformat::TIFF16, FBformat::TIFF32,
                       FBformat::RLA, FBformat::BMP32, FBformat::JPEG}) {
        SCOPED_TRACE(::testing::Message() << "format " << format);
        const std::vector<int> before = fbtest::openDescriptors();
        FB* fb = FBopen(tmp.path("out").c_str(), FBmode::WriteFrame, format, 4, 3, 3, 72.0f, 2, 90.0f);
        ASSERT_NE(fb, nullptr) << FBgetError();
        EXPECT_EQ(inheritableSince(before), std::vector<int>()) << listed(inheritableSince(before));
        FBclose(fb);
        EXPECT_EQ(fbtest::openDescriptors(), before);
    }
}

// On a caller's descriptor the library works on duplicates of its own
// (libtiff, the SGI library and libjpeg close what they are given).
TEST(Descriptors, DuplicatesOfACallersDescriptorAreCloseOnExec) {
    fbtest::TempDir tmp;
    struct Case {
        int mode, format;
        std::string file; // read from this file; written to "out" otherwise
    };
    const Case cases[] = {
        {FBmode::ReadFrame, -1, written(tmp, "a.tif", FBformat::TIFF8)},
        {FBmode::ReadFrame, -1, written(tmp, "a.sgi", FBformat::SGI)},
        {FBmode::WriteFrame, FBformat::TIFF8, ""},
        {FBmode::WriteFrame, FBformat::SGI, ""},
        {FBmode::WriteFrame, FBformat::JPEG, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << ", format " << c.format << " " << c.file);
        const bool reading = !c.file.empty();
        const int fd = reading ? open(c.file.c_str(), O_RDONLY)
                               : open(tmp.path("out").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const std::vector<int> before = fbtest::openDescriptors();
        FB* fb = FBopenfd(fd, c.mode, c.format, 4, 3, 3);
        ASSERT_NE(fb, nullptr) << FBgetError();
        EXPECT_EQ(inheritableSince(before), std::vector<int>()) << listed(inheritableSince(before));
        if (!reading) {
            EXPECT_GT(FBwrite(fb, const_cast<uint8_t*>(kFrame.data())), 0) << FBgetError();
        }
        FBclose(fb);
        if (fcntl(fd, F_GETFD) >= 0) close(fd); // the SGI library closes it itself
    }
}
