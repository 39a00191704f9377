// The layer compositor and its HSL helpers.
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "psd/psd.h"

using namespace kivo::libPSD;

namespace {

using Plane = std::vector<uint8_t>;

// A canvas of four planes; alpha may start absent.
struct Canvas {
    uint32_t w, h;
    Plane r, g, b;
    uint8_t* a = nullptr;
    Canvas(uint32_t width, uint32_t height, uint8_t R, uint8_t G, uint8_t B)
        : w(width), h(height), r(width * height, R), g(width * height, G), b(width * height, B) {}
    ~Canvas() { free(a); }
    void setAlpha(uint8_t v) {
        a = static_cast<uint8_t*>(malloc(w * h));
        for (uint32_t i = 0; i < w * h; ++i)
            a[i] = v;
    }
    uint8_t* R() { return r.data(); }
};

// Composites a layer of one colour over the canvas and answers the alpha
// plane of the layer as the call left it.
Plane blend(Canvas& c, const PSDRect& rect, uint8_t S[3], uint8_t alpha, float opacity, uint32_t mode) {
    const size_t n = static_cast<size_t>(rect.right - rect.left) * (rect.bottom - rect.top);
    Plane lr(n, S[0]), lg(n, S[1]), lb(n, S[2]), la(n, alpha);
    uint8_t* dr = c.r.data();
    uint8_t* dg = c.g.data();
    uint8_t* db = c.b.data();
    EXPECT_TRUE(compositeLayer(lr.data(), lg.data(), lb.data(), la.data(), opacity, &rect, mode, c.w, c.h,
                               &dr, &dg, &db, &c.a));
    return la;
}

PSDRect whole(uint32_t w, uint32_t h) {
    PSDRect r;
    return r.set(0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h));
}

TEST(PsdComposite, OpacityScalesTheLayerAlpha) {
    Canvas c(2, 2, 10, 20, 30);
    uint8_t S[3] = {200, 100, 50};
    Plane la = blend(c, whole(2, 2), S, 255, 0.5f, PSD_BLEND_NORMAL);
    for (uint8_t v : la)
        EXPECT_EQ(v, 127);
    ASSERT_NE(c.a, nullptr); // made by the call
    // a = 127 over d = 255: da = 128, alpha round(255), colour round((S*127 + D*128) / 255).
    EXPECT_EQ(c.a[0], 255);
    EXPECT_EQ(c.r[0], (200 * 127 + 10 * 128 + 127) / 255);
}

TEST(PsdComposite, NewCanvasAlphaIsOpaqueAndOnlyCoveredPixelsChange) {
    Canvas c(5, 4, 1, 2, 3);
    uint8_t S[3] = {9, 9, 9};
    PSDRect rect;
    rect.set(-2, -1, 2, 2); // reaches past the left and top edges
    blend(c, rect, S, 255, 1.0f, PSD_BLEND_NORMAL);
    rect.set(3, 2, 9, 7); // and past the right and bottom edges
    blend(c, rect, S, 255, 1.0f, PSD_BLEND_NORMAL);
    // Layers wholly off the canvas, above, left, below and right of it.
    rect.set(1, -65535, 3, -65531);
    blend(c, rect, S, 255, 1.0f, PSD_BLEND_MULTIPLY);
    rect.set(-9, 1, -7, 3);
    blend(c, rect, S, 255, 1.0f, PSD_BLEND_NORMAL);
    rect.set(1, 4, 3, 6);
    blend(c, rect, S, 255, 1.0f, PSD_BLEND_NORMAL);
    rect.set(5, 0, 8, 1);
    blend(c, rect, S, 255, 1.0f, PSD_BLEND_NORMAL);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 5; ++x) {
            const bool covered = (x < 2 && y < 2) || (x >= 3 && y >= 2);
            EXPECT_EQ(c.r[y * 5 + x], covered ? 9 : 1) << x << "," << y;
            EXPECT_EQ(c.a[y * 5 + x], 255) << x << "," << y;
        }
}

TEST(PsdComposite, EmptyCanvasTakesTheLayerPixel) {
    Canvas c(1, 1, 50, 60, 70);
    c.setAlpha(0);
    uint8_t S[3] = {1, 2, 3};
    blend(c, whole(1, 1), S, 200, 0.5f, PSD_BLEND_MULTIPLY);
    EXPECT_EQ(c.r[0], 1);
    EXPECT_EQ(c.g[0], 2);
    EXPECT_EQ(c.b[0], 3);
    EXPECT_EQ(c.a[0], 100);
    // A transparent layer pixel leaves the canvas alone.
    Canvas d(1, 1, 50, 60, 70);
    d.setAlpha(90);
    blend(d, whole(1, 1), S, 0, 1.0f, PSD_BLEND_NORMAL);
    EXPECT_EQ(d.r[0], 50);
    EXPECT_EQ(d.a[0], 90);
}

// One layer pixel S over canvas D per mode, worked out by hand.
TEST(PsdComposite, ModesOverAnOpaqueCanvas) {
    struct Case {
        uint32_t mode;
        uint8_t S, D, a;
        uint8_t colour, alpha;
    } cases[] = {
        {PSD_BLEND_NORMAL, 200, 100, 255, 200, 255},
        {PSD_BLEND_NORMAL, 200, 100, 128, (200 * 128 + 100 * 127 + 127) / 255, 255},
        {PSD_BLEND_MULTIPLY, 255, 255, 255, 254, 255},
        {PSD_BLEND_MULTIPLY, 200, 100, 255, 78, 255},
        {PSD_BLEND_MULTIPLY, 200, 100, 128, 39 + 49, 255},
        {PSD_BLEND_DARKEN, 200, 100, 255, 100, 255},
        {PSD_BLEND_DARKEN, 50, 200, 128, 124, 255},
        {PSD_BLEND_DIFFERENCE, 200, 100, 255, 100, 255},
        {PSD_BLEND_EXCLUSION, 200, 100, 255, 144, 255},
        {PSD_BLEND_HARD_LIGHT, 200, 100, 255, 189, 255},
        {PSD_BLEND_HARD_LIGHT, 100, 100, 255, 78, 255},
        {PSD_BLEND_COLOUR_DODGE, 200, 100, 255, 200, 255},
        {PSD_BLEND_LIGHTEN, 50, 100, 255, 100, 255},
        {PSD_BLEND_SCREEN, 200, 100, 255, 222, 255},
        {PSD_BLEND_COLOUR_BURN, 200, 100, 255, 57, 255},
        {PSD_BLEND_COLOUR_BURN, 0, 100, 255, 0, 255},
        {PSD_BLEND_OVERLAY, 200, 100, 255, 156, 255},
        {PSD_BLEND_OVERLAY, 200, 200, 255, 255 - ((55 * 55) >> 7), 255},
        {PSD_BLEND_DISSOLVE, 200, 100, 255, 200, 255},
        {PSD_BLEND_OTHER, 200, 100, 128, (200 * 128 + 100 * 127 + 127) / 255, 255},
    };
    for (const Case& k : cases) {
        Canvas c(1, 1, k.D, k.D, k.D);
        c.setAlpha(255);
        uint8_t S[3] = {k.S, k.S, k.S};
        blend(c, whole(1, 1), S, k.a, 1.0f, k.mode);
        EXPECT_EQ(c.r[0], k.colour) << "mode " << k.mode << " S " << int(k.S) << " D " << int(k.D);
        EXPECT_EQ(c.b[0], k.colour) << "mode " << k.mode;
        EXPECT_EQ(c.a[0], k.alpha) << "mode " << k.mode;
    }
}

TEST(PsdComposite, CanvasAlphaByMode) {
    // a = 128 over d = 100: da = 127 * 100 / 255 = 49.8.
    struct Case {
        uint32_t mode;
        uint8_t alpha;
    } cases[] = {
        {PSD_BLEND_MULTIPLY, 100}, {PSD_BLEND_SCREEN, 100},   {PSD_BLEND_COLOUR_BURN, 177},
        {PSD_BLEND_OVERLAY, 177},  {PSD_BLEND_HUE, 100},      {PSD_BLEND_COLOUR, 100},
        {PSD_BLEND_NORMAL, 178},   {PSD_BLEND_HARD_MIX, 178},
    };
    for (const Case& k : cases) {
        Canvas c(1, 1, 80, 80, 80);
        c.setAlpha(100);
        uint8_t S[3] = {10, 200, 30};
        blend(c, whole(1, 1), S, 128, 1.0f, k.mode);
        EXPECT_EQ(c.a[0], k.alpha) << "mode " << k.mode;
    }
}

TEST(PsdComposite, HslModes) {
    uint8_t red[3] = {255, 0, 0};
    // Hue over grey: the grey has no saturation, so it stays grey.
    Canvas grey(1, 1, 128, 128, 128);
    grey.setAlpha(255);
    blend(grey, whole(1, 1), red, 255, 1.0f, PSD_BLEND_HUE);
    EXPECT_EQ(grey.r[0], 128);
    EXPECT_EQ(grey.g[0], 128);
    // Colour (hue and saturation of the layer) over grey keeps the grey's lightness.
    Canvas grey2(1, 1, 128, 128, 128);
    grey2.setAlpha(255);
    blend(grey2, whole(1, 1), red, 255, 1.0f, PSD_BLEND_COLOUR);
    EXPECT_EQ(grey2.r[0], 255);
    EXPECT_EQ(grey2.g[0], 1);
    EXPECT_EQ(grey2.b[0], 1);
    // Luminosity of white over red gives white.
    uint8_t white[3] = {255, 255, 255};
    Canvas r(1, 1, 255, 0, 0);
    r.setAlpha(255);
    blend(r, whole(1, 1), white, 255, 1.0f, PSD_BLEND_LUMINOSITY);
    EXPECT_EQ(r.g[0], 255);
    // Saturation of grey over red: no saturation left.
    uint8_t mid[3] = {100, 100, 100};
    Canvas r2(1, 1, 255, 0, 0);
    r2.setAlpha(255);
    blend(r2, whole(1, 1), mid, 255, 1.0f, PSD_BLEND_SATURATION);
    EXPECT_EQ(r2.r[0], r2.g[0]);
    EXPECT_EQ(r2.g[0], r2.b[0]);
}

TEST(PsdComposite, HslConversions) {
    struct Case {
        uint8_t r, g, b;
        double h, s, l;
    } cases[] = {
        {255, 0, 0, 1.0, 1, 0.5},           {0, 255, 0, 1.0 / 3, 1, 0.5},
        {0, 0, 255, 2.0 / 3, 1, 0.5},       {255, 255, 0, 1.0 / 6, 1, 0.5},
        {128, 128, 128, 0, 0, 128 / 255.0}, {255, 255, 255, 0, 0, 1},
        {255, 0, 255, 5.0 / 6, 1, 0.5},     {0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        double h, s, l;
        rgbToHsl(c.r, c.g, c.b, &h, &s, &l);
        EXPECT_NEAR(h, c.h, 1e-12) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_NEAR(s, c.s, 1e-12);
        EXPECT_NEAR(l, c.l, 1e-12);
        uint8_t r, g, b;
        hslToRgb(h, s, l, &r, &g, &b);
        EXPECT_EQ(r, c.r);
        EXPECT_EQ(g, c.g);
        EXPECT_EQ(b, c.b);
    }
    // Every colour of a coarse grid comes back within one step.
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 17)
            for (int b = 0; b < 256; b += 51) {
                double h, s, l;
                rgbToHsl(r, g, b, &h, &s, &l);
                uint8_t R, G, B;
                hslToRgb(h, s, l, &R, &G, &B);
                EXPECT_LE(std::abs(R - r), 1) << r << "," << g << "," << b;
                EXPECT_LE(std::abs(G - g), 1) << r << "," << g << "," << b;
                EXPECT_LE(std::abs(B - b), 1) << r << "," << g << "," << b;
            }
}

} // namespace
