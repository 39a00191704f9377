// Image objects and the functions that move images between files and them.
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "fb.h"
#include "imagetype/TypedImage.h"
#include "libfb/fb_internal.h"
#include "pix_bytes.h"
#include "test_support.h"
#include "tiff_fixtures.h"

using fbtest::TempDir;

namespace {

// Checks the state a default-constructed image starts in: no array, yet counted as owner, and a
// memorySize of the object alone because there are no pixels to add. createEmpty must answer the
// same class through the base pointer, and its result belongs to the caller, who deletes it.
template <class Img> void expectFresh(ymImage::PixelTypeId id, int pixelSize) {
    Img image;
    EXPECT_EQ(image.pixelType(), id);
    EXPECT_EQ(image.pixelSize(), pixelSize);
    EXPECT_EQ(image.pixels(), nullptr);
    EXPECT_TRUE(image.ownsPixels());
    EXPECT_EQ(image.memorySize(), sizeof(Img));
    ymImage::Image* empty = image.createEmpty();
    EXPECT_EQ(empty->pixelType(), id);
    EXPECT_EQ(empty->pixels(), nullptr);
    delete empty;
}

// Writes a 3x2 TIFF whose bytes count up from 10 across both rows, so a value read back tells
// which byte of the file it came from.
std::string writeTiffFixture(const TempDir& dir, const std::string& name, uint16_t bits, uint16_t samples) {
    tifftest::TiffLayout s;
    s.width = 3;
    s.height = 2;
    s.bits = bits;
    s.samples = samples;
    s.photometric = samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
    if (samples == 4) s.extraSamples = 1;
    std::vector<uint8_t> data(tifftest::rowBytes(s) * s.height);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(10 + i);
    const std::string path = dir.path(name);
    EXPECT_TRUE(tifftest::writeTiff(path, s, data.data()));
    return path;
}

// A handle whose table entry is empty: a copy of a closed handle.
FB staleHandle(const TempDir& dir) {
    FB* fb = FBopen(writeTiffFixture(dir, "stale.tif", 8, 3).c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0,
                    90.0f);
    EXPECT_NE(fb, nullptr);
    FB copy = *fb;
    // The struct copy shares the name pointer with the handle that is about to be closed, so the
    // copy lets go of it first.
    copy.name = nullptr;
    FBclose(fb);
    return copy;
}

// Goes into a handle's readImage slot. Its 300 characters are longer than the 255 that the error
// text keeps, so the cut is tested along with the catch.
int throwingReadImage(FBprivate*, ymImage::Image*) {
    throw std::runtime_error(std::string(300, 'x'));
}

} // namespace

TEST(ImageObjects, FreshObjectsOfEachInstance) {
    expectFresh<ymImage::Byte4Image>(ymImage::PixelByte4, 4);
    expectFresh<ymImage::Half4Image>(ymImage::PixelHalf4, 8);
    expectFresh<ymImage::Float3Image>(ymImage::PixelFloat3, 12);
    expectFresh<ymImage::Float4Image>(ymImage::PixelFloat4, 16);
}

TEST(ImageObjects, AllocateSizesAndKeepsArrays) {
    ymImage::Float4Image image;
    // A zero dimension leaves the image without an array but still records both sizes. The inverse
    // of width 0 is set to 1 here, while the inverse of height 5 is the plain 1/5.
    image.allocate(0, 5);
    EXPECT_EQ(image.pixels(), nullptr);
    EXPECT_EQ(image.width(), 0);
    EXPECT_EQ(image.height(), 5);
    EXPECT_EQ(image.invWidth(), 1.0f);
    EXPECT_EQ(image.invHeight(), 0.2f);

    image.allocate(10, 10);
    ASSERT_NE(image.pixels(), nullptr);
    // 100 pixels of 16 bytes add 1600 to the object's own size. Pixel 99 is the last one, so the
    // zero check below reaches the end of the array.
    EXPECT_EQ(image.memorySize(), sizeof(ymImage::Float4Image) + 1600);
    EXPECT_EQ(image.data()[99].a, 0.0f) << "new pixels are zero";
    image.data()[7].g = 3.5f;
    void* array = image.pixels();
    image.allocate(20, 5);
    EXPECT_EQ(image.pixels(), array) << "the same pixel count keeps the array";
    EXPECT_EQ(image.data()[7].g, 3.5f) << "and its contents";
    EXPECT_EQ(image.width(), 20);
    EXPECT_EQ(image.invWidth(), 0.05f);

    // 9 pixels no longer match the 100 held so far, and memorySize has to follow the new count.
    // The address is not compared with the old one, since an allocator may hand out the same
    // address again.
    image.allocate(3, 3);
    EXPECT_NE(image.pixels(), nullptr);
    EXPECT_EQ(image.memorySize(), sizeof(ymImage::Float4Image) + 9 * 16);
}

TEST(ImageObjects, AllocateOnBorrowedAndEmptyArrays) {
    ymImage::Byte4 borrowed[6] = {};
    ymImage::Byte4Image image;
    // The last argument 0 marks the array as borrowed. It lives on the stack, so the image must
    // never free it.
    image.setPixels(borrowed, 3, 2, 0);
    image.allocate(0, 4);
    EXPECT_EQ(image.pixels(), borrowed) << "no pixels asked: the borrowed array stays, still borrowed";
    EXPECT_FALSE(image.ownsPixels());
    // Six pixels would fit the borrowed array, but allocate reuses only memory the image owns. The
    // caller's array is left alone and ownership turns back on.
    image.allocate(3, 2);
    EXPECT_NE(image.pixels(), borrowed) << "pixels asked: an array of its own";
    EXPECT_TRUE(image.ownsPixels());

    // An owned object left without an array gets one, even for its old size.
    ymImage::Byte4Image bare;
    bare.setPixels(nullptr, 4, 4, 1);
    bare.allocate(4, 4);
    ASSERT_NE(bare.pixels(), nullptr);
    bare.data()[15].a = 1;
}

TEST(ImageObjects, SetPixelsAdoptsTheArray) {
    ymImage::Byte4Image image;
    image.allocate(2, 2);
    // The last argument 1 passes ownership to the image, so the array comes from new[] and the
    // test does not delete it. The image already owns a 2x2 array at this point, which the adopted
    // one replaces.
    auto* array = new ymImage::Byte4[8]();
    image.setPixels(array, 4, 2, 1);
    EXPECT_EQ(image.pixels(), array);
    EXPECT_EQ(image.invWidth(), 0.25f);
    EXPECT_EQ(image.invHeight(), 0.5f);
    // Handing the object its own array again keeps it alive.
    image.setPixels(array, 8, 1, 1);
    // The write goes through the caller's pointer and the read through the image, which works only
    // if both still name the same live memory.
    array[7].r = 9;
    EXPECT_EQ(image.data()[7].r, 9);

    // setPixels divides without a special case, so width 0 gives infinity where allocate gives 1.
    image.setPixels(nullptr, 0, 3, 1);
    EXPECT_EQ(image.invWidth(), std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ(image.invHeight(), 1.0f / 3.0f);
}

TEST(ImageObjects, CloneCopiesPixelsIntoItsOwnArray) {
    ymImage::Half4Image image;
    image.allocate(3, 2);
    // The values from 0 to 2.5 in steps of 0.5 are exact in half precision, and red differs in
    // each pixel, so a misplaced pixel would fail the byte comparison.
    for (int i = 0; i < 6; ++i)
        image.data()[i] = {ymImage::half(0.5f * i), ymImage::half(-1.0f), ymImage::half(2.0f),
                           ymImage::half(0.25f)};
    ymImage::Image* copy = image.clone();
    ASSERT_EQ(copy->pixelType(), ymImage::PixelHalf4);
    EXPECT_EQ(copy->width(), 3);
    EXPECT_EQ(copy->height(), 2);
    EXPECT_EQ(copy->invWidth(), image.invWidth());
    EXPECT_EQ(copy->invHeight(), image.invHeight());
    ASSERT_NE(copy->pixels(), image.pixels());
    EXPECT_EQ(memcmp(copy->pixels(), image.pixels(), 6 * 8), 0);
    // A clone starts with no references counted, and the caller deletes it directly.
    EXPECT_EQ(copy->refCount(), 0);
    delete copy;
}

// FBgetPixelType has no failure value: NULL, a stale handle and a driver without the slot all
// answer PixelByte4. For a stale handle the error text is what tells the difference.
TEST(ImageObjects, PixelTypeOfHandles) {
    TempDir dir;
    EXPECT_EQ(FBgetPixelType(nullptr), ymImage::PixelByte4);
    FB stale = staleHandle(dir);
    // Clears the text left by earlier calls, so the message checked below can only come from this
    // lookup.
    FBerror("");
    EXPECT_EQ(FBgetPixelType(&stale), ymImage::PixelByte4);
    EXPECT_STREQ(FBgetError(), "FBlookup: Invalid FB structure.");

    // A driver without the slot (pix) stands for four 8-bit channels.
    const std::string pix = dir.path("p.pix");
    FB* fb = FBopen(pix.c_str(), FBmode::WriteFrame, FBformat::PIX, 2, 2, 3, 0.0f, 0, 90.0f);
    ASSERT_NE(fb, nullptr) << FBgetError();
    std::vector<uint8_t> frame(16, 7);
    FBwrite(fb, frame.data());
    FBclose(fb);
    fb = FBopen(pix.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 90.0f);
    ASSERT_NE(fb, nullptr) << FBgetError();
    EXPECT_EQ(FBgetPixelType(fb), ymImage::PixelByte4);
    FBtiff16_set(fb, 1); // not a TIFF handle: no effect
    EXPECT_EQ(FBread(fb, frame.data()), 4);
    ymImage::Float3Image image;
    EXPECT_EQ(FBreadImage(fb, &image), 0) << "no readImage slot";
    FBclose(fb);
}

TEST(ImageObjects, ReadImageGuardsAndCatchesStandardExceptions) {
    TempDir dir;
    ymImage::Float3Image image;
    FBerror("before");
    EXPECT_EQ(FBreadImage(nullptr, &image), 0);
    FB stale = staleHandle(dir);
    FBerror("before");
    // The order of the guards shows here: the image pointer is tested before the handle is looked
    // up. A NULL image with a stale handle therefore leaves the error text alone, while a real
    // image with the same handle sets it.
    EXPECT_EQ(FBreadImage(&stale, nullptr), 0);
    EXPECT_STREQ(FBgetError(), "before") << "a NULL image stores nothing";
    EXPECT_EQ(FBreadImage(&stale, &image), 0);
    EXPECT_STREQ(FBgetError(), "FBlookup: Invalid FB structure.");

    FB* fb =
        FBopen(writeTiffFixture(dir, "e.tif", 8, 3).c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 90.0f);
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(FBreadImage(fb, &image), 0) << "8-bit files have no readImage slot";
    // FBlookup answers the library's own entry for the handle, so changing the slot there makes
    // the next FBreadImage call the throwing function.
    FBlookup(fb)->readImage = throwingReadImage;
    EXPECT_EQ(FBreadImage(fb, &image), 0);
    EXPECT_EQ(std::string(FBgetError()), std::string(255, 'x'));
    FBclose(fb);
}

TEST(ImageObjects, WriteImageGuards) {
    TempDir dir;
    ymImage::Float4Image image;
    image.allocate(2, 2);
    EXPECT_EQ(FBwriteImage(nullptr, &image), 0);
    FB stale = staleHandle(dir);
    FBerror("");
    EXPECT_EQ(FBwriteImage(&stale, &image), 0);
    EXPECT_STREQ(FBgetError(), "FBlookup: Invalid FB structure.");
    FB* fb = FBopen(dir.path("w8.tif").c_str(), FBmode::WriteFrame, FBformat::TIFF8, 2, 2, 3, 0.0f, 0, 90.0f);
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(FBwriteImage(fb, &image), 0) << "8-bit files take frames only";
    FBclose(fb);
    fb = FBopen(dir.path("w16.tif").c_str(), FBmode::WriteFrame, FBformat::TIFF16, 2, 2, 3, 0.0f, 0, 90.0f);
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(FBwriteImage(fb, nullptr), 0) << "a NULL image reaches the driver, which refuses it";
    EXPECT_EQ(FBwriteImage(fb, &image), 4);
    FBclose(fb);
}

// FBloadImage answers the image class of the driver's pixel type, or NULL,
// and always closes its handle.
TEST(ImageObjects, LoadImageByPixelType) {
    TempDir dir;
    struct Case {
        uint16_t bits, samples;
        bool loads;
    };
    const Case cases[] = {{8, 3, true},   {8, 4, true},   {8, 1, false},
                          {16, 4, false}, {16, 3, false}, {16, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bits << "/" << c.samples);
        const std::string path = writeTiffFixture(dir, "l.tif", c.bits, c.samples);
        ymImage::Image* image = FBloadImage(path.c_str());
        EXPECT_EQ(image != nullptr, c.loads);
        if (image) {
            ASSERT_EQ(image->pixelType(), ymImage::PixelByte4);
            auto* bytes = static_cast<ymImage::Byte4Image*>(image);
            EXPECT_TRUE(bytes->ownsPixels());
            EXPECT_EQ(image->width(), 3);
            EXPECT_EQ(image->height(), 2);
            // Bottom row first: pixel 0 is the file's second row.
            const ymImage::Byte4& px = bytes->data()[0];
            // The second row starts after the 3 pixels of the first. With 3 samples it begins at
            // 10 + 9 = 19, with 4 at 10 + 12 = 22, where alpha is 25. Without a fourth sample
            // alpha is filled with 255.
            const uint8_t first = static_cast<uint8_t>(10 + 3 * c.samples);
            EXPECT_EQ(px.r, first);
            EXPECT_EQ(px.a, c.samples == 4 ? first + 3 : 255);
            delete image;
        }
        // The handle was closed: the next open takes entry 0 again.
        FB* fb = FBopen(path.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 90.0f);
        ASSERT_NE(fb, nullptr);
        EXPECT_EQ(fb->index, 0);
        FBclose(fb);
    }
    EXPECT_EQ(FBloadImage(dir.path("missing.tif").c_str()), nullptr);
}

namespace {

// 20 bytes declaring the largest pix picture: two packets of 255 pixels and
// two bytes of a third. A frame of it is 4 GiB.
std::string writeShortPixBomb(const TempDir& dir) {
    // The header takes 10 bytes and each run packet 4, which makes 18; the resize adds two zero
    // bytes that begin a third packet and then stop. 32767 x 32767 pixels of 4 bytes come to just
    // under 4 GiB.
    std::vector<uint8_t> d = pixbytes::header(32767, 32767, 24);
    pixbytes::rgb(d, 255, 1, 2, 3);
    pixbytes::rgb(d, 255, 1, 2, 3);
    d.resize(20, 0);
    const std::string path = dir.path("bomb.pix");
    fbtest::writeFile(path, d);
    return path;
}

} // namespace

// A frame the memory cannot hold is a refusal with a message: no exception
// leaves FBloadImage, and its handle and descriptor are released each time.
TEST(ImageObjects, LoadImageOutOfMemoryIsACleanRefusal) {
    if (!fbtest::ceilingLimitsAddressSpace())
        GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
    TempDir dir;
    const std::string path = writeShortPixBomb(dir);
    // The load runs in a child process, so the 1 GiB limit does not bind the other tests and a
    // crash shows up as finished being false. The lambda's return value arrives as run.answer and
    // the string it fills as run.text.
    const fbtest::ChildRun run = fbtest::runUnderCeiling(1024 * fbtest::kMiB, [&](std::string* text) -> long {
        const std::vector<int> before = fbtest::openDescriptors();
        for (int i = 0; i < 3; ++i)
            if (FBloadImage(path.c_str())) return 1;
        for (FBprivate* entry : FBhandles)
            if (entry) return 2;
        if (fbtest::openDescriptors() != before) return 3;
        *text = FBgetError();
        return 0;
    });
    ASSERT_TRUE(run.finished) << "the load crashed or an exception left FBloadImage";
    EXPECT_EQ(run.answer, 0) << "1: an image came back, 2: a handle entry stayed taken, 3: a descriptor "
                                "stayed open";
    EXPECT_EQ(run.text, "FBloadImage: can't allocate a frame of 32767x32767 pixels for \"" + path + "\"");
}

// The frame of a short file costs the pages its data fills, not the 4 GiB
// the header declares: the memory comes zeroed without being touched first.
TEST(ImageObjects, LoadImageOfAShortFileCostsWhatItHolds) {
    TempDir dir;
    const std::string path = writeShortPixBomb(dir);
    const fbtest::ChildRun run = fbtest::runUnderCeiling(fbtest::kNoCeiling, [&](std::string*) -> long {
        ymImage::Image* image = FBloadImage(path.c_str());
        if (!image) return 1;
        auto* bytes = static_cast<ymImage::Byte4Image*>(image);
        // The file stores its top row first and the image its bottom row first, so the file's
        // first pixel sits at the start of the last row, 32766 rows in. The two packets fill 2 x
        // 255 = 510 pixels, indices 0 to 509; from pixel 510 on the frame stays zero, alpha
        // included.
        const ymImage::Byte4* top = bytes->data() + static_cast<size_t>(32766) * 32767;
        const bool pixels = top[0].r == 1 && top[0].b == 3 && top[0].a == 255 && top[509].g == 2 &&
                            top[510].r == 0 && top[510].a == 0 && bytes->data()[0].a == 0;
        delete image;
        return pixels ? 0 : 2;
    });
    ASSERT_TRUE(run.finished) << "the load crashed";
    EXPECT_EQ(run.answer, 0) << "1: no image, 2: wrong pixels";
    if (fbtest::kAddressSanitizer && run.peakBytes >= 64 * fbtest::kMiB)
        GTEST_SKIP() << "image and pixels checked; the peak is not: AddressSanitizer writes the shadow of "
                        "every allocated byte, 512 MiB for this frame";
    EXPECT_LT(run.peakBytes, 64 * fbtest::kMiB) << "the load touched 64 MiB or more";
}
