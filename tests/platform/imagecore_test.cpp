#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imagecore/ilImage.h"

namespace {

ym::TempReference<ilSPMemoryImg> numbered(int w, int h) {
    ym::TempReference<ilSPMemoryImg> img(new ilSPMemoryImg(ilSize{w, h, 1, 4}, ilUChar, ilInterleaved, true));
    for (int i = 0; i < w * h; ++i) {
        uint8_t* p = img->getDataPtr() + 4 * i;
        p[0] = static_cast<uint8_t>(i % w), p[1] = static_cast<uint8_t>(i / w), p[2] = 7, p[3] = 255;
    }
    return img;
}

const uint8_t* pixel(ilSPMemoryImg& img, int x, int y) {
    return img.getDataPtr() + (y * img.getWidth() + x) * 4;
}

TEST(ImageCore, MemoryImagesAllocateFlipAndWrap) {
    ym::TempReference<ilSPMemoryImg> img = numbered(3, 4);
    ASSERT_NE(img->getDataPtr(), nullptr);
    EXPECT_EQ(img->getWidth(), 3);
    EXPECT_EQ(img->getHeight(), 4);
    img->VerticalFlip();
    EXPECT_EQ(pixel(*img, 2, 0)[1], 3);
    EXPECT_EQ(pixel(*img, 2, 3)[1], 0);

    ym::TempReference<ilSPMemoryImg> none(
        new ilSPMemoryImg(ilSize{0, 5, 1, 4}, ilUChar, ilInterleaved, true));
    EXPECT_EQ(none->getDataPtr(), nullptr);
    ym::TempReference<ilSPMemoryImg> huge(
        new ilSPMemoryImg(ilSize{1 << 30, 1 << 30, 1, 1 << 30}, ilUChar, ilInterleaved, true));
    EXPECT_EQ(huge->getDataPtr(), nullptr);
    EXPECT_EQ(huge->getWidth(), 0);

    std::vector<uint8_t> plane = {1, 2, 3, 4, 5, 6};
    {
        ym::TempReference<ilSPMemoryImg> wrap(
            new ilSPMemoryImg(plane.data(), ilSize{3, 2, 1, 1}, ilUChar, ilInterleaved, true));
        wrap->VerticalFlip();
    }
    EXPECT_EQ(plane, (std::vector<uint8_t>{4, 5, 6, 1, 2, 3})); // still the caller's buffer, flipped
}

TEST(ImageCore, CopyClipsToTheDestination) {
    ym::TempReference<ilSPMemoryImg> src = numbered(4, 3);
    ym::TempReference<ilSPMemoryImg> dst(new ilSPMemoryImg(ilSize{3, 3, 1, 4}, ilUChar, ilInterleaved, true));
    EXPECT_EQ(dst->copyTile3D(-2, 1, 0, 4, 3, 1, src.get(), 0, 0, 0, nullptr, 1), ilOKAY);
    // Destination (0, 1) gets source (2, 0); rows above the destination are dropped.
    EXPECT_EQ(pixel(*dst, 0, 1)[0], 2);
    EXPECT_EQ(pixel(*dst, 1, 2)[0], 3);
    EXPECT_EQ(pixel(*dst, 1, 2)[1], 1);
    EXPECT_EQ(pixel(*dst, 2, 1)[3], 0); // not covered
    EXPECT_EQ(pixel(*dst, 0, 0)[3], 0);
    // Far offsets copy nothing and touch nothing.
    EXPECT_EQ(dst->copyTile3D(2147483600, -2147483600, 0, 100, 100, 1, src.get(), 0, 0, 0, nullptr, 1),
              ilOKAY);
    EXPECT_EQ(dst->copyTile3D(0, 0, 0, 3, 3, 1, src.get(), 2147483647, 0, 0, nullptr, 1), ilOKAY);
    const uint8_t red[4] = {255, 0, 0, 255};
    dst->fillTile(-1, -1, 2, 2, red, nullptr, nullptr);
    EXPECT_EQ(pixel(*dst, 0, 0)[0], 255);
    EXPECT_EQ(pixel(*dst, 1, 0)[0], 0);
}

TEST(ImageCore, CanvasKeepsOnlyTheAreaDrawnInto) {
    const uint8_t fill[4] = {9, 8, 7, 6};
    ym::TempReference<ilSmartImage> canvas(new ilSmartImage(ilPixel(ilUChar, 4, fill)));
    EXPECT_EQ(canvas->getBounds().nx, 0);
    ym::TempReference<ilSPMemoryImg> src = numbered(4, 3);
    canvas->copyTile3D(1000000, -500000, 0, 4, 3, 1, src.get(), 0, 0, 0, nullptr, 1);
    canvas->copyTile3D(-200, 40, 0, 2, 1, 1, src.get(), 1, 1, 0, nullptr, 1);
    ilTile b = canvas->getBounds();
    EXPECT_EQ(b.x, -200);
    EXPECT_EQ(b.y, -500000);
    EXPECT_EQ(b.nx, 1000004 + 200);
    EXPECT_EQ(b.ny, 500041);
    EXPECT_LE(canvas->tileCount(), 3u) << "only the tiles drawn into";

    // Read back through a bounded destination: drawn pixels and the fill.
    ym::TempReference<ilSPMemoryImg> out(new ilSPMemoryImg(ilSize{6, 2, 1, 4}, ilUChar, ilInterleaved, true));
    out->copyTile3D(0, 0, 0, 6, 2, 1, canvas.get(), -201, 39, 0, nullptr, 1);
    EXPECT_EQ(0, memcmp(pixel(*out, 0, 0), fill, 4));
    EXPECT_EQ(pixel(*out, 1, 1)[0], 1); // source (1, 1)
    EXPECT_EQ(pixel(*out, 2, 1)[0], 2);
    EXPECT_EQ(0, memcmp(pixel(*out, 3, 1), fill, 4));

    ym::TempReference<ilSmartImage> view(new ilSmartImage(src.get(), 0, 0, 0, -1));
    ilTile vb = view->getBounds();
    EXPECT_EQ(vb.x, 0);
    EXPECT_EQ(vb.nx, 4);
    EXPECT_EQ(vb.ny, 3);
    ym::TempReference<ilSmartImage> canvasView(new ilSmartImage(canvas.get(), 0, 0, 0, -1));
    EXPECT_EQ(canvasView->getBounds().x, -200);
}

struct Counted : ym::TempReferenceCount {
    explicit Counted(int* deaths) : m_deaths(deaths) {}
    ~Counted() override { ++*m_deaths; }
    int* m_deaths;
};

TEST(ImageCore, TheLastReferenceDeletes) {
    int deaths = 0;
    Counted* c = new Counted(&deaths);
    EXPECT_EQ(c->refCount(), 0);
    {
        ym::TempReference<Counted> a(c);
        ym::TempReference<Counted> b = a;
        EXPECT_EQ(c->refCount(), 2);
    }
    EXPECT_EQ(deaths, 1);
}

} // namespace
