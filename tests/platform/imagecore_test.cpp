/*
 * Checks memory images, the canvas that grows around what is drawn into it, and the reference
 * count that owns them both. The numbered helper makes pictures whose first two bytes hold each
 * pixel's own column and row, so a test can tell from a copied pixel where it came from. A canvas
 * is tested by drawing into it with copyTile3D, copying a window of it out into a memory image and
 * reading that through pixel. Images are held in a ym::TempReference from the moment they are
 * made, since the last reference deletes them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imagecore/ilImage.h"

namespace {

// The pixel at index i has column i % w and row i / w: with w = 4, index 6 is column 2, row 1.
// Both are stored modulo 256, so larger pictures repeat their values. The last byte is 255, which
// tells a copied pixel from a zeroed one.
ym::TempReference<ilSPMemoryImg> numbered(int w, int h) {
    ym::TempReference<ilSPMemoryImg> img(new ilSPMemoryImg(ilSize{w, h, 1, 4}, ilUChar, ilInterleaved, true));
    for (int i = 0; i < w * h; ++i) {
        uint8_t* p = img->getDataPtr() + 4 * i;
        p[0] = static_cast<uint8_t>(i % w), p[1] = static_cast<uint8_t>(i / w), p[2] = 7, p[3] = 255;
    }
    return img;
}

// Works for images of four bytes per pixel without row padding; in a picture 4 wide, (2, 1) is at
// byte (1 * 4 + 2) * 4 = 24. The coordinates aren't checked against the size.
const uint8_t* pixel(ilSPMemoryImg& img, int x, int y) {
    return img.getDataPtr() + (y * img.getWidth() + x) * 4;
}

TEST(ImageCore, MemoryImagesAllocateFlipAndWrap) {
    ym::TempReference<ilSPMemoryImg> img = numbered(3, 4);
    ASSERT_NE(img->getDataPtr(), nullptr);
    EXPECT_EQ(img->getWidth(), 3);
    EXPECT_EQ(img->getHeight(), 4);
    img->VerticalFlip();
    // Four rows are swapped end for end, so row 0 now holds what was row 3.
    EXPECT_EQ(pixel(*img, 2, 0)[1], 3);
    EXPECT_EQ(pixel(*img, 2, 3)[1], 0);

    ym::TempReference<ilSPMemoryImg> none(
        new ilSPMemoryImg(ilSize{0, 5, 1, 4}, ilUChar, ilInterleaved, true));
    EXPECT_EQ(none->getDataPtr(), nullptr);
    // The sizes multiply to 2^90 bytes, which would wrap to 0 in 64 bits. The image must notice
    // this and end up with no buffer and width 0.
    ym::TempReference<ilSPMemoryImg> huge(
        new ilSPMemoryImg(ilSize{1 << 30, 1 << 30, 1, 1 << 30}, ilUChar, ilInterleaved, true));
    EXPECT_EQ(huge->getDataPtr(), nullptr);
    EXPECT_EQ(huge->getWidth(), 0);

    std::vector<uint8_t> plane = {1, 2, 3, 4, 5, 6};
    {
        // Built on the caller's memory. The reference ends with this block while the vector is
        // still used after it, so the image must not free the buffer.
        ym::TempReference<ilSPMemoryImg> wrap(
            new ilSPMemoryImg(plane.data(), ilSize{3, 2, 1, 1}, ilUChar, ilInterleaved, true));
        wrap->VerticalFlip();
    }
    EXPECT_EQ(plane, (std::vector<uint8_t>{4, 5, 6, 1, 2, 3})); // still the caller's buffer, flipped
}

TEST(ImageCore, CopyClipsToTheDestination) {
    // The source is one column wider than the destination and is placed at x = -2, y = 1, so it is
    // clipped on the left and at the bottom.
    ym::TempReference<ilSPMemoryImg> src = numbered(4, 3);
    ym::TempReference<ilSPMemoryImg> dst(new ilSPMemoryImg(ilSize{3, 3, 1, 4}, ilUChar, ilInterleaved, true));
    EXPECT_EQ(dst->copyTile3D(-2, 1, 0, 4, 3, 1, src.get(), 0, 0, 0, nullptr, 1), ilOKAY);
    // Destination (0, 1) gets source (2, 0); rows above the destination are dropped.
    EXPECT_EQ(pixel(*dst, 0, 1)[0], 2);
    // Destination (1, 2) gets source column 1 + 2 = 3 and row 2 - 1 = 1.
    EXPECT_EQ(pixel(*dst, 1, 2)[0], 3);
    EXPECT_EQ(pixel(*dst, 1, 2)[1], 1);
    // Source pixels have 255 in this byte, so 0 means that the copy left the pixel as it was
    // allocated.
    EXPECT_EQ(pixel(*dst, 2, 1)[3], 0); // not covered
    EXPECT_EQ(pixel(*dst, 0, 0)[3], 0);
    // Far offsets copy nothing and touch nothing.
    EXPECT_EQ(dst->copyTile3D(2147483600, -2147483600, 0, 100, 100, 1, src.get(), 0, 0, 0, nullptr, 1),
              ilOKAY);
    // The source's right edge, 2147483647 + 3, doesn't fit an int, so the clipping can't be done
    // by adding in that type.
    EXPECT_EQ(dst->copyTile3D(0, 0, 0, 3, 3, 1, src.get(), 2147483647, 0, 0, nullptr, 1), ilOKAY);
    const uint8_t red[4] = {255, 0, 0, 255};
    // Of the 2 x 2 square at (-1, -1) only pixel (0, 0) lies inside the image.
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
    // Takes source columns 1 and 2 of row 1 and puts them at x = -200 and -199, y = 40.
    canvas->copyTile3D(-200, 40, 0, 2, 1, 1, src.get(), 1, 1, 0, nullptr, 1);
    ilTile b = canvas->getBounds();
    EXPECT_EQ(b.x, -200);
    EXPECT_EQ(b.y, -500000);
    // The bounds are the smallest rectangle around both draws: x from -200 to 1000004, y from
    // -500000 to 41.
    EXPECT_EQ(b.nx, 1000004 + 200);
    EXPECT_EQ(b.ny, 500041);
    // A full grid of 128 x 128 tiles over those bounds would need about 30 million of them.
    EXPECT_LE(canvas->tileCount(), 3u) << "only the tiles drawn into";

    // Read back through a bounded destination: drawn pixels and the fill.
    ym::TempReference<ilSPMemoryImg> out(new ilSPMemoryImg(ilSize{6, 2, 1, 4}, ilUChar, ilInterleaved, true));
    // The window starts at (-201, 39), one pixel left of and above the second draw, which
    // therefore lands at (1, 1) with fill around it.
    out->copyTile3D(0, 0, 0, 6, 2, 1, canvas.get(), -201, 39, 0, nullptr, 1);
    EXPECT_EQ(0, memcmp(pixel(*out, 0, 0), fill, 4));
    EXPECT_EQ(pixel(*out, 1, 1)[0], 1); // source (1, 1)
    EXPECT_EQ(pixel(*out, 2, 1)[0], 2);
    EXPECT_EQ(0, memcmp(pixel(*out, 3, 1), fill, 4));

    // A view over an image reports that image's extent as its bounds; over a canvas it takes on
    // the canvas's negative origin too.
    ym::TempReference<ilSmartImage> view(new ilSmartImage(src.get(), 0, 0, 0, -1));
    ilTile vb = view->getBounds();
    EXPECT_EQ(vb.x, 0);
    EXPECT_EQ(vb.nx, 4);
    EXPECT_EQ(vb.ny, 3);
    ym::TempReference<ilSmartImage> canvasView(new ilSmartImage(canvas.get(), 0, 0, 0, -1));
    EXPECT_EQ(canvasView->getBounds().x, -200);
}

TEST(ImageCore, CanvasStoresThePixelsDrawnNotWholeTiles) {
    // Lines one pixel thin through hundreds of 128 x 128 tiles: a layer of
    // 300000 x 1 pixels once cost 150 MB of tiles.
    const uint8_t fill[4] = {1, 2, 3, 4};
    ym::TempReference<ilSmartImage> canvas(new ilSmartImage(ilPixel(ilUChar, 4, fill)));
    ym::TempReference<ilSPMemoryImg> row = numbered(30000, 1);
    ym::TempReference<ilSPMemoryImg> column = numbered(1, 30000);
    // The row covers x from -5000 to 24999 at y = -70, the column y from -9000 to 20999 at x = 77.
    // They cross at (77, -70).
    canvas->copyTile3D(-5000, -70, 0, 30000, 1, 1, row.get(), 0, 0, 0, nullptr, 1);
    canvas->copyTile3D(77, -9000, 0, 1, 30000, 1, column.get(), 0, 0, 0, nullptr, 1);
    // The limit is 480000 bytes. Whole tiles take 65536 bytes each, and two lines through at least
    // 235 tiles each would need about 30 MB.
    EXPECT_LE(canvas->storedBytes(), 2u * 60000 * 4) << "at most twice the pixels drawn";
    ym::TempReference<ilSPMemoryImg> out(new ilSPMemoryImg(ilSize{3, 1, 1, 4}, ilUChar, ilInterleaved, true));
    out->copyTile3D(0, 0, 0, 3, 1, 1, canvas.get(), 76, -70, 0, nullptr, 1);
    // Row pixel 5076 at x = 76; at x = 77 the column, drawn last, has its
    // pixel 8930; then row pixel 5078.
    EXPECT_EQ(pixel(*out, 0, 0)[0], static_cast<uint8_t>(5076));
    EXPECT_EQ(pixel(*out, 1, 0)[0], 0);
    // The column starts at y = -9000, so y = -70 is its pixel 8930, stored as 8930 % 256 = 226.
    EXPECT_EQ(pixel(*out, 1, 0)[1], static_cast<uint8_t>(8930));
    EXPECT_EQ(pixel(*out, 2, 0)[0], static_cast<uint8_t>(5078));
    // One line higher, so the row is missed and only the column is hit, at its pixel 8929.
    out->copyTile3D(0, 0, 0, 3, 1, 1, canvas.get(), 76, -71, 0, nullptr, 1);
    EXPECT_EQ(0, memcmp(pixel(*out, 0, 0), fill, 4)) << "beside the lines: the fill";
    EXPECT_EQ(pixel(*out, 1, 0)[1], static_cast<uint8_t>(8929));
    EXPECT_EQ(0, memcmp(pixel(*out, 2, 0), fill, 4));
}

TEST(ImageCore, CanvasMatchesADenseModel) {
    // Rectangles of every size drawn over one another at odd offsets, read
    // back pixel by pixel against a dense picture of the same draws.
    const uint8_t fill[4] = {9, 8, 7, 6};
    ym::TempReference<ilSmartImage> canvas(new ilSmartImage(ilPixel(ilUChar, 4, fill)));
    // The region lies across both axes, so rectangles fall on negative and positive coordinates.
    const int x0 = -300, y0 = -200, w = 700, h = 500;
    std::vector<uint8_t> model(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < model.size(); ++i)
        model[i] = fill[i % 4];
    // A fixed seed gives the same rectangles in each run, so a failure can be repeated.
    uint32_t seed = 12345;
    auto next = [&](int n) {
        seed = seed * 1103515245u + 12345u;
        // The low eight bits are dropped, since in a generator of this kind they repeat with a
        // short period. The result is from 0 to n - 1.
        return static_cast<int>((seed >> 8) % static_cast<uint32_t>(n));
    };
    for (int k = 0; k < 60; ++k) {
        // Wide rectangles come when k is a multiple of 3 and tall ones when k is even, so thin
        // strips and large blocks are both drawn.
        const int rw = 1 + next(k % 3 ? 40 : 300), rh = 1 + next(k % 2 ? 40 : 300);
        // The largest offset is w - rw, which keeps the rectangle inside the model; the memcpy
        // below depends on it.
        const int rx = x0 + next(w - rw + 1), ry = y0 + next(h - rh + 1);
        ym::TempReference<ilSPMemoryImg> src = numbered(rw, rh);
        // Marks the pixels with the number of the draw, so that the comparison shows which of two
        // overlapping rectangles is on top.
        for (int i = 0; i < rw * rh; ++i)
            src->getDataPtr()[4 * i + 2] = static_cast<uint8_t>(k);
        canvas->copyTile3D(rx, ry, 0, rw, rh, 1, src.get(), 0, 0, 0, nullptr, 1);
        for (int y = 0; y < rh; ++y)
            memcpy(&model[(static_cast<size_t>(ry - y0 + y) * w + (rx - x0)) * 4], pixel(*src, 0, y),
                   static_cast<size_t>(rw) * 4);
    }
    ym::TempReference<ilSPMemoryImg> out(new ilSPMemoryImg(ilSize{w, h, 1, 4}, ilUChar, ilInterleaved, true));
    out->copyTile3D(0, 0, 0, w, h, 1, canvas.get(), x0, y0, 0, nullptr, 1);
    // Fatal, so the first wrong row ends the test instead of up to 500 rows being reported.
    for (int y = 0; y < h; ++y)
        ASSERT_EQ(
            0, memcmp(pixel(*out, 0, y), &model[static_cast<size_t>(y) * w * 4], static_cast<size_t>(w) * 4))
            << "row " << y;
    // Allows the region plus two tiles of 128 in each direction. Drawing over the same place again
    // must not keep adding storage.
    EXPECT_LE(canvas->storedBytes(), static_cast<size_t>(w + 256) * (h + 256) * 4);
}

// The count is kept outside the object, because it is read after the object is gone.
struct Counted : ym::TempReferenceCount {
    explicit Counted(int* deaths) : m_deaths(deaths) {}
    ~Counted() override { ++*m_deaths; }
    int* m_deaths;
};

TEST(ImageCore, TheLastReferenceDeletes) {
    int deaths = 0;
    Counted* c = new Counted(&deaths);
    // A new object starts at zero; creating it doesn't count as a reference. The first
    // TempReference makes it one, the copy two.
    EXPECT_EQ(c->refCount(), 0);
    {
        ym::TempReference<Counted> a(c);
        ym::TempReference<Counted> b = a;
        EXPECT_EQ(c->refCount(), 2);
    }
    EXPECT_EQ(deaths, 1);
}

} // namespace
