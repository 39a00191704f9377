// The tiled image library: images of 8-bit channels with (0, 0) at the
// lower-left pixel. Memory images are dense buffers, bottom row first; a
// smart image is either a canvas without bounds that keeps only the tiles
// drawn into, or a view of another image. Images are counted references.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/ymBase.h"

namespace ym {

// A count of holders: a new object holds no reference, each holder adds one
// and the last release deletes the object.
class TempReferenceCount : public ReferenceCount {};

// One counted reference.
template <class T> class TempReference : public Ref<T> {
  public:
    TempReference() = default;
    TempReference(T* p) : Ref<T>(p) {}
};

} // namespace ym

enum ilType { ilUChar = 2 };        // 8-bit components, the only type the platform holds
enum ilOrder { ilInterleaved = 1 }; // channels of a pixel next to each other
enum ilStatus { ilOKAY = 0, ilBADPARAM = 1 };
struct ilConfig; // channel mapping of a copy; never needed here, always null

struct ilSize {
    int x, y, z, c; // width, height, depth (1), channels
};

struct ilTile {
    int x, y, z;    // origin
    int nx, ny, nz; // extent
};

// One pixel value of up to four 8-bit channels.
class ilPixel {
  public:
    ilPixel(ilType type, int channels, const void* data);
    ilType type() const { return m_type; }
    int channels() const { return m_channels; }
    const uint8_t* bytes() const { return m_bytes; }

  private:
    ilType m_type;
    int m_channels;
    uint8_t m_bytes[4] = {0, 0, 0, 0};
};

class ilImage : public ym::TempReferenceCount {
  public:
    ~ilImage() override = default;

    int getWidth() const { return m_size.x; }
    int getHeight() const { return m_size.y; }
    int getChannels() const { return m_size.c; }
    ilSize getSize() const { return m_size; }

    // Copies the box of `source` at (sx, sy) of nx x ny pixels into this image
    // at (x, y). The copy is clipped to this image when it has bounds and to
    // the source when the source has bounds; an unbounded source gives its
    // fill value where nothing was drawn. Depth is always 1.
    ilStatus copyTile3D(int x, int y, int z, int nx, int ny, int nz, ilImage* source, int sx, int sy, int sz,
                        const ilConfig* config, int flags);
    // Sets the rectangle (clipped as above) to one pixel value of this
    // image's channel count.
    ilStatus fillTile(int x, int y, int nx, int ny, const void* pixel, const ilConfig* config,
                      const void* mask);

    // Whether the image has an extent (memory images) or grows where it is
    // drawn into (canvases).
    virtual bool isBounded() const = 0;
    // The box that holds data: the whole extent of a bounded image, the area
    // drawn into of a canvas ({0, 0, 0, 0, 0, 1} when nothing was).
    virtual ilTile dataBounds() const = 0;

    // Row access of n pixels of row y from column x. For a bounded image the
    // span must lie inside it.
    virtual void readSpan(int x, int y, int n, uint8_t* out) const = 0;
    virtual void writeSpan(int x, int y, int n, const uint8_t* in) = 0;

  protected:
    explicit ilImage(ilSize size) : m_size(size) {}
    ilSize m_size;
};

// A dense buffer of width x height pixels, bottom row first.
class ilMemoryImg : public ilImage {
  public:
    ~ilMemoryImg() override;
    // The pixels; null when the image could not be allocated (its size is
    // then 0 x 0).
    uint8_t* getDataPtr() const { return m_data; }
    size_t rowBytes() const { return static_cast<size_t>(m_size.x) * static_cast<size_t>(m_size.c); }

    bool isBounded() const override { return true; }
    ilTile dataBounds() const override { return ilTile{0, 0, 0, m_size.x, m_size.y, 1}; }
    void readSpan(int x, int y, int n, uint8_t* out) const override;
    void writeSpan(int x, int y, int n, const uint8_t* in) override;

  protected:
    // Allocates a zeroed buffer of the size.
    ilMemoryImg(ilSize size);
    // Wraps a caller's buffer, which stays the caller's.
    ilMemoryImg(uint8_t* data, ilSize size);

    uint8_t* m_data = nullptr;
    bool m_owns = false;
};

class ilSPMemoryImg : public ilMemoryImg {
  public:
    ilSPMemoryImg(ilSize size, ilType type, ilOrder order, bool flag);
    ilSPMemoryImg(void* data, ilSize size, ilType type, ilOrder order, bool flag);
    // Reverses the order of the rows in place.
    void VerticalFlip();
};

class ilSmartImage : public ilImage {
  public:
    // A canvas without bounds whose every pixel is `fill` until drawn into.
    explicit ilSmartImage(const ilPixel& fill);
    // A view of `image` (the other arguments are always 0, 0, 0, -1).
    ilSmartImage(ilImage* image, int x, int y, int z, int flags);

    // The box holding data, in the view's coordinates.
    ilTile getBounds() const { return dataBounds(); }

    bool isBounded() const override;
    ilTile dataBounds() const override;
    void readSpan(int x, int y, int n, uint8_t* out) const override;
    void writeSpan(int x, int y, int n, const uint8_t* in) override;

    // Tiles a canvas holds, and the bytes of pixels they store (tests use
    // them to see that nothing was allocated outside the area drawn into).
    size_t tileCount() const { return m_tiles.size(); }
    size_t storedBytes() const;

  private:
    static constexpr int kTile = 128;
    // A tile of kTile x kTile pixels stores only the box of them drawn into,
    // so that a line one pixel thin costs what it covers, not 128 times that.
    struct Tile {
        int x0 = 0, y0 = 0, w = 0, h = 0; // the stored box, in the tile's pixels
        std::vector<uint8_t> pixels;      // h rows of w pixels
    };
    Tile& tileFor(int tx, int ty);
    const Tile* findTile(int tx, int ty) const;
    void cover(Tile& tile, int row, int col, int n);

    ym::TempReference<ilImage> m_view;
    uint8_t m_fill[4] = {0, 0, 0, 0};
    std::unordered_map<uint64_t, Tile> m_tiles;
    bool m_drawn = false;
    int m_minX = 0, m_minY = 0, m_maxX = 0, m_maxY = 0; // drawn area, max exclusive
};
