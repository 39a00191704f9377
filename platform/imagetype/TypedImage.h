// Image objects of one pixel type: a dense array of width x height pixels,
// rows one after the other, bottom row first. The library makes the four
// instances named at the end (Byte4Image for 8-bit files, Half4Image for
// OpenEXR, Float3Image for HDR and float TIFF, Float4Image for the TIFF
// writers).
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

#include "imagetype/ymImage.h"

namespace ymImage {

template <class P> struct PixelTypeOf;
template <> struct PixelTypeOf<Byte4> { static constexpr PixelTypeId id = PixelByte4; };
template <> struct PixelTypeOf<FloatPixel4<half>> { static constexpr PixelTypeId id = PixelHalf4; };
template <> struct PixelTypeOf<FloatPixel3<float>> { static constexpr PixelTypeId id = PixelFloat3; };
template <> struct PixelTypeOf<FloatPixel4<float>> { static constexpr PixelTypeId id = PixelFloat4; };

namespace detail {
// 1/v as a float; a side of 0 gives infinity.
inline float reciprocal(int v) {
    return v == 0 ? std::numeric_limits<float>::infinity() : 1.0f / static_cast<float>(v);
}
} // namespace detail

template <class P> class TypedImage : public Image {
  public:
    typedef P Pixel;

    // No pixels yet; the reference count is 0.
    TypedImage() : Image(PixelTypeOf<P>::id) {}

    ~TypedImage() override {
        if (m_ownsPixels) delete[] m_pixels;
        m_pixels = nullptr;
    }

    int pixelSize() const override { return static_cast<int>(sizeof(P)); }

    size_t memorySize() const override {
        size_t size = sizeof(*this);
        const int64_t n = static_cast<int64_t>(m_width) * m_height;
        if (m_pixels && n > 0) size += static_cast<size_t>(n) * sizeof(P);
        return size;
    }

    Image* createEmpty() const override { return new TypedImage<P>(); }

    Image* clone() const override {
        auto* copy = new TypedImage<P>();
        copy->m_width = m_width;
        copy->m_height = m_height;
        copy->m_invWidth = m_invWidth;
        copy->m_invHeight = m_invHeight;
        copy->m_flag0 = m_flag0;
        copy->m_flag1 = m_flag1;
        const int64_t n = static_cast<int64_t>(m_width) * m_height;
        if (n > 0) {
            copy->m_pixels = new P[static_cast<size_t>(n)]; // zeroed (YM_ZEROED_PIXEL_ARRAYS)
            if (m_pixels)
                memcpy(static_cast<void*>(copy->m_pixels), m_pixels, static_cast<size_t>(n) * sizeof(P));
        }
        copy->m_ownsPixels = 1;
        return copy;
    }

    // Sizes the array for width x height pixels. The same pixel count on an
    // array of our own keeps the array and its contents; new pixels are zero,
    // from the pixel type's zeroed arrays, so pages nobody writes cost nothing.
    // The count is taken in 64 bits: a product that wrapped in 32 bits would
    // size the array smaller than the picture the caller then fills.
    void allocate(int width, int height) override {
        const int64_t n = static_cast<int64_t>(width) * height;
        const bool sameArray =
            n == static_cast<int64_t>(m_width) * m_height && m_ownsPixels && (m_pixels || n <= 0);
        if (!sameArray) {
            if (m_ownsPixels) {
                delete[] m_pixels;
                m_pixels = nullptr;
            }
            if (n > 0) {
                m_pixels = new P[static_cast<size_t>(n)];
                m_ownsPixels = 1;
            }
        }
        m_width = width;
        m_height = height;
        m_invWidth = width < 1 ? 1.0f : 1.0f / static_cast<float>(width);
        m_invHeight = height < 1 ? 1.0f : 1.0f / static_cast<float>(height);
    }

    void* pixels() override { return m_pixels; }
    const void* pixels() const override { return m_pixels; }
    // The pixels as their own type; pixel (x, y), y from the bottom, is
    // data()[y * width() + x].
    P* data() { return m_pixels; }
    const P* data() const { return m_pixels; }
    // Whether the object frees the array (false for a borrowed one).
    bool ownsPixels() const { return m_ownsPixels != 0; }

    // Adopts `array` (allocated with new P[], which P's allocation functions
    // serve) when `owns` is 1, or borrows it.
    // The reciprocals are taken as they come: a side of 0 gives infinity.
    void setPixels(P* array, int width, int height, uint8_t owns) {
        if (m_pixels && m_ownsPixels && m_pixels != array) delete[] m_pixels;
        m_pixels = array;
        m_width = width;
        m_height = height;
        m_ownsPixels = owns;
        m_invWidth = detail::reciprocal(width);
        m_invHeight = detail::reciprocal(height);
    }

  private:
    TypedImage(const TypedImage&) = delete;
    TypedImage& operator=(const TypedImage&) = delete;

    P* m_pixels = nullptr;
    uint8_t m_ownsPixels = 1;
};

typedef TypedImage<Byte4> Byte4Image;
typedef TypedImage<FloatPixel4<half>> Half4Image;
typedef TypedImage<FloatPixel3<float>> Float3Image;
typedef TypedImage<FloatPixel4<float>> Float4Image;

} // namespace ymImage
