// HARRY: raw frames of CCIR-601 video in 4:2:2 YCbCr, 720 pixels a line, no
// header. A line is 360 little-endian 32-bit words; word k holds Cb (bits
// 31-24), Y of pixel 2k (23-16), Cr (15-8) and Y of pixel 2k + 1 (7-0).
// Codes are limited-range Rec. 601: Y 16-235, Cb and Cr 16-240.
#include <cmath>
#include <cstring>

#include "bytes.h"
#include "fmt_codecs.h"
#include "fmt_stream.h"

namespace {

constexpr int kWidth = 720;
constexpr int kLineBytes = 2 * kWidth;
constexpr int kHeights[] = {243, 288, 486, 576};

// The last conversion of each direction, process-wide: neighbouring pixels
// of flat areas repeat their inputs, and a result depends on its input alone,
// so a hit is right for any handle.
struct ToRgbCache {
    bool empty = true;
    uint32_t key = 0; // Cb, Y first, Cr, Y second, as the word holds them
    uint8_t first[3] = {0, 0, 0};
    uint8_t second[3] = {0, 0, 0};
};
struct ToYuvCache {
    bool empty = true;
    uint32_t rgb = 0; // R in bits 0-7, G in 8-15, B in 16-23
    uint32_t y = 0, cr = 0, cb = 0;
};
ToRgbCache toRgbCache;
ToYuvCache toYuvCache;

inline uint32_t limit(uint32_t v, uint32_t low, uint32_t high) {
    return v < low ? low : v > high ? high : v;
}

inline double limit(double v, double low, double high) {
    return v < low ? low : v > high ? high : v;
}

inline uint8_t toByte(double v) {
    return static_cast<uint8_t>(std::lround(limit(v, 0.0, 1.0) * 255));
}

// One word's codes to the RGB of its two pixels.
void yuvToRgb(uint32_t word, uint8_t* first, uint8_t* second) {
    if (!toRgbCache.empty && toRgbCache.key == word) {
        memcpy(first, toRgbCache.first, 3);
        memcpy(second, toRgbCache.second, 3);
        return;
    }
    const uint32_t cb = limit(word >> 24, 16, 240);
    const uint32_t yFirst = limit(word >> 16 & 0xFF, 16, 235);
    const uint32_t cr = limit(word >> 8 & 0xFF, 16, 240);
    const uint32_t ySecond = limit(word & 0xFF, 16, 235);
    // The colour differences R - Y and B - Y.
    const double rDiff = (cr - 128.0) / 224 * 1.402;
    const double bDiff = (cb - 128.0) / 224 * 1.772;
    const uint32_t lumas[2] = {yFirst, ySecond};
    uint8_t* outs[2] = {first, second};
    for (int i = 0; i < 2; ++i) {
        const double y = (lumas[i] - 16.0) / 219;
        outs[i][0] = toByte(y + rDiff);
        outs[i][1] = toByte(y - 0.50937 * rDiff - 0.194208 * bDiff);
        outs[i][2] = toByte(y + bDiff);
    }
    toRgbCache.empty = false;
    toRgbCache.key = word;
    memcpy(toRgbCache.first, first, 3);
    memcpy(toRgbCache.second, second, 3);
}

// One pixel (R, G, B in the low three bytes) to its Y, Cr and Cb codes.
void rgbToYuv(uint32_t rgb, uint32_t* y, uint32_t* cr, uint32_t* cb) {
    if (toYuvCache.empty || toYuvCache.rgb != rgb) {
        const double r = (rgb & 0xFF) * (1.0 / 255);
        const double g = (rgb >> 8 & 0xFF) * (1.0 / 255);
        const double b = (rgb >> 16 & 0xFF) * (1.0 / 255);
        const double luma = limit(0.299 * r + 0.587 * g + 0.114 * b, 0.0, 1.0);
        // B - Y can reach 0.886 but is limited like R - Y.
        const double rDiff = limit(0.701 * r - 0.587 * g - 0.114 * b, -0.701, 0.701);
        const double bDiff = limit(-0.299 * r - 0.587 * g + 0.886 * b, -0.701, 0.701);
        toYuvCache.y = limit(static_cast<uint32_t>(std::lround(luma * 219 + 16)), 16, 235);
        toYuvCache.cr = limit(static_cast<uint32_t>(std::lround(rDiff / 1.402 * 224 + 128)), 16, 240);
        toYuvCache.cb = limit(static_cast<uint32_t>(std::lround(bDiff / 1.772 * 224 + 128)), 16, 240);
        toYuvCache.rgb = rgb;
        toYuvCache.empty = false;
    }
    *y = toYuvCache.y;
    *cr = toYuvCache.cr;
    *cb = toYuvCache.cb;
}

int lineNumber(const FB* fb) {
    return fb->height - fb->row;
}

int bitsPerChannelHARRY(FBprivate*) {
    return 8;
}

// One line; byte A of every pixel keeps what the caller's buffer had.
int readLineHARRY(FBprivate* p, void* row) {
    auto* out = static_cast<uint8_t*>(row);
    FB* fb = p->fb;
    if (fb->row < 0) {
        FBerrorf("FB: attempt to read past EOF on HARRY file '%s'.\n", fb->name);
        return -1;
    }
    uint8_t line[kLineBytes];
    if (FBbufferedRead(p, line, kLineBytes) < kLineBytes) {
        FBerrorf("missing data in HARRY file (line %d)", lineNumber(fb));
        return -1;
    }
    for (int k = 0; k < kWidth / 2; ++k, out += 8)
        yuvToRgb(bytes::get_u32le(line + 4 * static_cast<size_t>(k)), out, out + 4);
    --fb->row;
    return kWidth;
}

// One line; each pair of pixels shares the first one's colour differences.
int writeLineHARRY(FBprivate* p, void* row) {
    auto* in = static_cast<uint8_t*>(row);
    FB* fb = p->fb;
    uint8_t line[kLineBytes];
    for (int k = 0; k < kWidth / 2; ++k, in += 8) {
        uint32_t yFirst, cr, cb, ySecond, crUnused, cbUnused;
        rgbToYuv(bytes::get_u32le(in) & 0xFFFFFF, &yFirst, &cr, &cb);
        rgbToYuv(bytes::get_u32le(in + 4) & 0xFFFFFF, &ySecond, &crUnused, &cbUnused);
        bytes::put_u32le(line + 4 * static_cast<size_t>(k), cb << 24 | yFirst << 16 | cr << 8 | ySecond);
    }
    if (FBbufferedWrite(p, line, kLineBytes) < kLineBytes) {
        FBerrorf("error when writing data in image file '%s' (line %d)", fb->name, lineNumber(fb));
        return -1;
    }
    --fb->row;
    return kWidth;
}

int closeHARRY(FBprivate* p) {
    return FBfinishCodecFile(p);
}

void setSize(FB* fb, int height) {
    fb->width = kWidth;
    fb->height = static_cast<int16_t>(height);
    fb->channels = 3;
    fb->format = FBformat::HARRY;
    fb->row = static_cast<int16_t>(height - 1);
}

bool acceptedSize(FBprivate* p, int width, int height, int channels) {
    const char* name = p->fb->name;
    if (channels != 3) {
        FBerrorf("FB: Invalid number of channels (%d) for HARRY image file '%s'", channels, name);
        return false;
    }
    if (width != kWidth) {
        FBerrorf("FB: Invalid image width (%d) for a HARRY image file '%s'", width, name);
        return false;
    }
    for (int h : kHeights)
        if (height == h) return true;
    FBerrorf("FB: Invalid image height %d for HARRY image file %s", height, name);
    return false;
}

} // namespace

constexpr FBslots FBreadSlotsHARRY = FBslots()
                                         .withRead(FBframeSlot<readLineHARRY>, readLineHARRY)
                                         .withBitsPerChannel(bitsPerChannelHARRY)
                                         .withClose(closeHARRY);
// No header step: the write-open stores the size itself.
constexpr FBslots FBwriteSlotsHARRY = FBslots()
                                          .withWrite(FBframeSlot<writeLineHARRY>, writeLineHARRY)
                                          .withBitsPerChannel(bitsPerChannelHARRY)
                                          .withClose(closeHARRY);

int FBopenReadHARRY(FBprivate* p, uint16_t height) {
    FB* fb = p->fb;
    // The height comes from the caller, yet FB keeps it in 16 signed bits.
    if (!FBcheckSize(p, "FBopen", kWidth, height)) return 0;
    if (!FBrewindHandle(p, "FBopen: (%s) Can't read HARRY format from a pipe.",
                        "FBopen: (%s) File seek failed: %s."))
        return 0;
    FBallocReadBuffer(p);
    FBinstallSlots(p, FBreadSlotsHARRY);
    setSize(fb, height);
    return 1;
}

int FBopenWriteHARRY(FBprivate* p, int width, int height, int channels) {
    FB* fb = p->fb;
    if (!acceptedSize(p, width, height, channels)) return 0;
    if (!FBopenOutput(p, nullptr, "FB: Can't open file \"%s\" for writing. %s")) return 0;
    FBallocWriteBuffer(p);
    FBinstallSlots(p, FBwriteSlotsHARRY);
    // The line and frame writers move the size they find in the handle.
    setSize(fb, height);
    return 1;
}
