// Image objects: a reference-counted base that knows its pixel type and size,
// and the pixel types the image libraries exchange. A new object's reference
// count is 0: hold it in a ym::Ref (the last Ref deletes it) or delete it.
// Pixels are width x height, rows one after the other, bottom row first.
#pragma once

#include <Imath/half.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "base/ymBase.h"

namespace ymImage {

enum PixelTypeId : int32_t {
    PixelByte1 = 0,      // one 8-bit channel
    PixelByte4 = 1,      // four 8-bit channels R, G, B, A
    PixelHalf4 = 4,      // four 16-bit floats
    PixelFloat1 = 5,     // one 16-bit or float channel
    PixelFloat3 = 6,     // three 32-bit floats
    PixelFloat4 = 7,     // four 32-bit floats
    PixelUnsupported = 9 // any other channel layout
};

typedef Imath::half half;

namespace detail {
// Pixel arrays come zeroed from calloc and go back to free. calloc hands out
// fresh pages without writing them, so a picture far larger than the data
// that fills it costs only the pages written; value-initialising the array
// (new P[n]()) would touch every page first. All-zero bytes are the zero
// value of every pixel type here (8-bit, half and float channels).
inline void* zeroedPixels(size_t bytes) noexcept {
    return calloc(bytes ? bytes : 1, 1);
}
inline void* zeroedPixelsOrThrow(size_t bytes) {
    void* pixels = zeroedPixels(bytes);
    if (!pixels) throw std::bad_alloc();
    return pixels;
}
} // namespace detail

// The allocation functions of a pixel type: every new P[n] of it is zeroed
// (detail::zeroedPixels), and delete[] gives the array back to free.
#define YM_ZEROED_PIXEL_ARRAYS                                                                               \
    static void* operator new[](size_t bytes) {                                                              \
        return detail::zeroedPixelsOrThrow(bytes);                                                           \
    }                                                                                                        \
    static void* operator new[](size_t bytes, const std::nothrow_t&) noexcept {                              \
        return detail::zeroedPixels(bytes);                                                                  \
    }                                                                                                        \
    static void operator delete[](void* pixels) noexcept {                                                   \
        free(pixels);                                                                                        \
    }

struct Byte4 {
    uint8_t r, g, b, a;
    YM_ZEROED_PIXEL_ARRAYS
};
template <class T> struct FloatPixel3 {
    T r, g, b;
    YM_ZEROED_PIXEL_ARRAYS
};
template <class T> struct FloatPixel4 {
    T r, g, b, a;
    YM_ZEROED_PIXEL_ARRAYS
};

class Image : public ym::ReferenceCount {
  public:
    explicit Image(PixelTypeId type) : m_pixelType(type) {}
    ~Image() override = default;

    // Bytes of one pixel: 4, 8, 12 or 16.
    virtual int pixelSize() const = 0;
    // Bytes the object takes, its pixels included.
    virtual size_t memorySize() const = 0;
    // A new object of the same kind without pixels; the caller owns it.
    virtual Image* createEmpty() const = 0;
    // A new deep copy with its own pixels; the caller owns it.
    virtual Image* clone() const = 0;
    // Sizes the pixel array for width x height pixels (see TypedImage).
    virtual void allocate(int width, int height) = 0;
    // The pixel array, null when there is none; the object owns it.
    virtual void* pixels() = 0;
    virtual const void* pixels() const = 0;

    PixelTypeId pixelType() const { return m_pixelType; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    // 1 / width and 1 / height (see allocate and setPixels for sides below 1).
    float invWidth() const { return m_invWidth; }
    float invHeight() const { return m_invHeight; }

  protected:
    Image(const Image&) = default;
    Image& operator=(const Image&) = default;

    PixelTypeId m_pixelType;
    int32_t m_width = 0;
    int32_t m_height = 0;
    float m_invWidth = 1.0f;
    float m_invHeight = 1.0f;
    uint8_t m_flag0 = 0;
    uint8_t m_flag1 = 0;
};

// Mirrors an image top to bottom in place.
void imageFlipVertical(Image* image);

} // namespace ymImage
