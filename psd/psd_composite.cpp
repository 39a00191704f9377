// The layer compositor. Most modes mix 8-bit integer arithmetic with doubles,
// exactly as written per mode below; hue, saturation, luminosity and colour go
// through HSL. New samples keep their low 8 bits.
#include "psd_composite.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kivo {
namespace libPSD {

namespace {

// Wraps instead of clamping: 256 gives 0 and -1 gives 255. A rule whose result must not wrap has
// to stay within 0 to 255 by itself.
inline uint8_t low8(long v) {
    return static_cast<uint8_t>(v & 0xFF);
}

// Conversion toward zero.
inline long trunc(double v) {
    return static_cast<long>(v);
}

// floor(x + 0.5) for x >= 0, ceil(x - 0.5) below.
inline long roundHalfAway(double v) {
    return static_cast<long>(v >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5));
}

// The weights of one pixel: a the layer alpha, d the canvas alpha, both
// non-zero.
struct Weights {
    // With a = 128 over an opaque canvas (d = 255), sa is about 0.502, da is 127 and f is 127 /
    // 255, about 0.498. Since a is at least 1, the divisor a + da is never zero.
    long a;
    long d;
    double sa; // a / 255
    double da; // (255 - a) * d / 255
    double f;  // da / (a + da)
};

// The new canvas sample of modes 1 to 10 and normal; HSL modes are per pixel.
uint8_t blendSample(uint32_t mode, long S, long D, const Weights& w) {
    // The layer sample scaled by its alpha: S = 200 with a = 128 gives about 100.39. The rules
    // that use it convert at different points, so moving a conversion changes results.
    const double s1 = w.sa * static_cast<double>(S);
    switch (mode) {
    case PSD_BLEND_MULTIPLY:
        // The product is scaled by alpha before the shift, and each term is truncated separately.
        // S = 200, D = 100, a = 128, d = 255 gives 39 + 49 = 88.
        return low8((trunc(static_cast<double>(S * D) * w.sa) >> 8) + trunc(w.f * static_cast<double>(D)));
    case PSD_BLEND_DARKEN: {
        const long v = trunc(s1 + w.f * static_cast<double>(D));
        // v can exceed 255, so it is compared at full width. It is narrowed only when below D,
        // where it fits a byte.
        return (v & 0xFFFF) < D ? low8(v) : low8(D);
    }
    case PSD_BLEND_DIFFERENCE:
        return low8(trunc(std::fabs(static_cast<double>(D) - static_cast<double>(w.a * S) / 255.0)));
    case PSD_BLEND_EXCLUSION:
        return low8(trunc(s1 + static_cast<double>(D)) - (trunc(s1 * static_cast<double>(D)) >> 7));
    case PSD_BLEND_HARD_LIGHT:
        // The branch depends on the alpha-scaled sample, not on S: S = 200 with a = 128 counts as
        // 100 and takes the dark side, giving 78 over D = 100.
        if (trunc(s1) < 128) return low8(trunc(s1 * static_cast<double>(D)) >> 7);
        return low8(255 - (trunc((255.0 - s1) * static_cast<double>(255 - D)) >> 7));
    case PSD_BLEND_COLOUR_DODGE:
    case PSD_BLEND_LIGHTEN:
        return s1 > static_cast<double>(D) ? low8(trunc(s1)) : low8(D);
    case PSD_BLEND_SCREEN:
        return low8(255 - (trunc((255.0 - s1) * static_cast<double>(255 - D)) >> 8));
    case PSD_BLEND_COLOUR_BURN:
        // This is integer division by S, so a zero S has to be answered first.
        return S == 0 ? 0 : low8(255 - (255 - D) * 256 / S);
    case PSD_BLEND_OVERLAY:
        return D < 128 ? low8((S * D) >> 7) : low8(255 - (((255 - S) * (255 - D)) >> 7));
    default: // normal and every mode without a rule of its own
        // The average of both colours weighted by a and da, rounded to nearest: S = 200, D = 100,
        // a = 128, d = 255 gives 38300 / 255, which becomes 150.
        return low8(roundHalfAway((static_cast<double>(S * w.a) + static_cast<double>(D) * w.da) /
                                  (static_cast<double>(w.a) + w.da)));
    }
}

bool isHslMode(uint32_t mode) {
    return mode >= PSD_BLEND_HUE && mode <= PSD_BLEND_COLOUR;
}

// The canvas alpha after the pixel.
uint8_t blendAlpha(uint32_t mode, const Weights& w, uint8_t d) {
    // A range test, so it depends on the numeric order of the PSDBlendMode values, as isHslMode
    // does.
    if (mode >= PSD_BLEND_MULTIPLY && mode <= PSD_BLEND_SCREEN) return d;
    if (mode == PSD_BLEND_COLOUR_BURN || mode == PSD_BLEND_OVERLAY)
        return low8(trunc(static_cast<double>(w.a) + w.da));
    if (isHslMode(mode)) return low8(w.a < w.d ? w.a : w.d);
    // Rounds where colour burn and overlay truncate: a = d = 128 sums to about 191.75, which is
    // 192 here and 191 there.
    return low8(roundHalfAway(static_cast<double>(w.a) + w.da));
}

void blendHsl(uint32_t mode, const uint8_t src[3], uint8_t* r, uint8_t* g, uint8_t* b) {
    double lh, ls, ll, ch, cs, cl;
    rgbToHsl(src[0], src[1], src[2], &lh, &ls, &ll);
    // The canvas pixel must be converted before hslToRgb runs, because r, g and b are also the
    // outputs.
    rgbToHsl(*r, *g, *b, &ch, &cs, &cl);
    switch (mode) {
    case PSD_BLEND_HUE:
        hslToRgb(lh, cs, cl, r, g, b);
        break;
    case PSD_BLEND_SATURATION:
        hslToRgb(ch, ls, cl, r, g, b);
        break;
    case PSD_BLEND_LUMINOSITY:
        hslToRgb(ch, cs, ll, r, g, b);
        break;
    default: // colour
        hslToRgb(lh, ls, cl, r, g, b);
        break;
    }
}

// Rounds to nearest for v in 0 to 1, so 0.5 becomes 128 and 1 becomes 255.
inline uint8_t unitToByte(double v) {
    return low8(trunc(v * 255.0 + 0.5));
}

} // namespace

void rgbToHsl(uint32_t r, uint32_t g, uint32_t b, double* h, double* s, double* l) {
    const double R = r / 255.0, G = g / 255.0, B = b / 255.0;
    const double max = R > G ? (R > B ? R : B) : (G > B ? G : B);
    const double min = R < G ? (R < B ? R : B) : (G < B ? G : B);
    *l = (max + min) / 2;
    // Greys have no hue, and returning here keeps delta and both saturation divisors below from
    // being zero. The exact comparison works because max and min are copies of the inputs.
    if (max == min) {
        *h = *s = 0;
        return;
    }
    const double delta = max - min;
    *s = *l <= 0.5 ? delta / (max + min) : delta / (2 - max - min);
    double hue;
    // The largest component picks the sector pair and the smallest picks the side. Orange (255,
    // 128, 0) gives a hue of about 0.502 before the division by 6. Pure red gives 6, so h comes
    // out as 1, not 0.
    if (R == max)
        hue = G != min ? 1 - (max - G) / delta : 5 + (max - B) / delta;
    else if (G == max)
        hue = B != min ? 3 - (max - B) / delta : 1 + (max - R) / delta;
    else
        hue = R != min ? 5 - (max - R) / delta : 3 + (max - G) / delta;
    *h = hue / 6;
}

void hslToRgb(double h, double s, double l, uint8_t* r, uint8_t* g, uint8_t* b) {
    if (s == 0) {
        *r = *g = *b = unitToByte(l);
        return;
    }
    // m2 and m1 are the largest and smallest components, recovered from l and s. Their mean is l.
    const double m2 = l <= 0.5 ? l * (1 + s) : l + s - l * s;
    const double m1 = 2 * l - m2;
    // k is the sixth of the colour circle, and t is the distance travelled through it, scaled to
    // m2 - m1. One component therefore climbs from m1 (up) or falls from m2 (down) while the other
    // two stay at the ends.
    const long k = trunc(6 * h);
    const double t = (6 * h - static_cast<double>(k)) * (m2 - m1);
    const double up = m1 + t, down = m2 - t;
    double c[3];
    switch (k) {
    case 1:
        c[0] = down, c[1] = m2, c[2] = m1;
        break;
    case 2:
        c[0] = m1, c[1] = m2, c[2] = up;
        break;
    case 3:
        c[0] = m1, c[1] = down, c[2] = m2;
        break;
    case 4:
        c[0] = up, c[1] = m1, c[2] = m2;
        break;
    case 5:
        c[0] = m2, c[1] = m1, c[2] = down;
        break;
    // Serves k = 0 and also k = 6, which rgbToHsl produces for pure red. There t is 0, so the
    // result is (m2, m1, m1).
    default:
        c[0] = m2, c[1] = up, c[2] = m1;
        break;
    }
    *r = unitToByte(c[0]);
    *g = unitToByte(c[1]);
    *b = unitToByte(c[2]);
}

bool compositeLayer(const uint8_t* srcR, const uint8_t* srcG, const uint8_t* srcB, uint8_t* srcA,
                    float opacity, const PSDRect* rect, uint32_t mode, uint32_t canvasWidth,
                    uint32_t canvasHeight, uint8_t** dstR, uint8_t** dstG, uint8_t** dstB, uint8_t** dstA) {
    const size_t canvasPixels = static_cast<size_t>(canvasWidth) * canvasHeight;
    if (!*dstA) {
        *dstA = static_cast<uint8_t*>(malloc(canvasPixels ? canvasPixels : 1));
        if (!*dstA) return true;
        memset(*dstA, 255, canvasPixels);
    }
    if (!(opacity > 0.0f)) opacity = 0.0f; // also NaN
    if (opacity > 1.0f) opacity = 1.0f;
    // Widened, so that no edge arithmetic overflows.
    const int64_t layerWidth = static_cast<int64_t>(rect->right) - rect->left;
    // The loops cover only the overlap of layer and canvas, and an empty overlap runs no
    // iterations. With left = -10, x starts at 0 and reads layer column 10.
    const int64_t y0 = std::max<int64_t>(rect->top, 0);
    const int64_t y1 = std::min<int64_t>(rect->bottom, canvasHeight);
    const int64_t x0 = std::max<int64_t>(rect->left, 0);
    const int64_t x1 = std::min<int64_t>(rect->right, canvasWidth);
    uint8_t* R = *dstR;
    uint8_t* G = *dstG;
    uint8_t* B = *dstB;
    uint8_t* A = *dstA;
    for (int64_t y = y0; y < y1; ++y) {
        for (int64_t x = x0; x < x1; ++x) {
            // Layer rows are stepped by the full, unclipped layer width, while the canvas index
            // uses the canvas width.
            const size_t s = static_cast<size_t>((y - rect->top) * layerWidth + (x - rect->left));
            const size_t i = static_cast<size_t>(y) * canvasWidth + static_cast<size_t>(x);
            const long a = trunc(static_cast<float>(srcA[s]) * opacity);
            // Stored before the skips below, so fully transparent pixels are updated too. A second
            // call with the same srcA applies opacity again: 255 at 0.5 becomes 127, then 63.
            srcA[s] = low8(a);
            const uint8_t d = A[i];
            // Has to come before the weights, since a zero a over a zero d would divide zero by
            // zero.
            if (a == 0) continue;
            // A fully transparent canvas pixel has no colour to blend with, so the layer's colour
            // and scaled alpha are copied whatever the mode.
            if (d == 0) {
                R[i] = srcR[s], G[i] = srcG[s], B[i] = srcB[s], A[i] = low8(a);
                continue;
            }
            Weights w;
            w.a = a;
            w.d = d;
            w.sa = static_cast<double>(a) / 255.0;
            w.da = static_cast<double>(255 - a) * d / 255.0;
            w.f = w.da / (static_cast<double>(a) + w.da);
            // HSL modes need all three samples of the pixel together; the other modes treat each
            // plane independently.
            if (isHslMode(mode)) {
                const uint8_t src[3] = {srcR[s], srcG[s], srcB[s]};
                blendHsl(mode, src, &R[i], &G[i], &B[i]);
            } else {
                R[i] = blendSample(mode, srcR[s], R[i], w);
                G[i] = blendSample(mode, srcG[s], G[i], w);
                B[i] = blendSample(mode, srcB[s], B[i], w);
            }
            // Uses the d saved before blending, the same canvas alpha the colour weights were
            // built from.
            A[i] = blendAlpha(mode, w, d);
        }
    }
    return true;
}

} // namespace libPSD
} // namespace kivo
