/*
 * Copies and fills rectangles of 8-bit pixels in dense buffers and sparse canvases through one
 * pair of row calls. copyTile3D and fillTile clip the rectangle in 64 bits, then move it row by
 * row with readSpan and writeSpan, which do no clipping of their own. A memory image turns a span
 * into one memcpy, a canvas cuts it at tile borders, and a view forwards it to the image it holds.
 * Writing to a canvas creates tiles and widens the drawn area, while reading leaves it unchanged
 * and supplies the fill for pixels not stored.
 */
#include "imagecore/ilImage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// [lo, hi) of a span after clipping [start, start + n) to [0, limit).
struct Range {
    int64_t lo, hi;
    bool empty() const { return lo >= hi; }
};

Range clip(int64_t start, int64_t n, int64_t limit) {
    return Range{std::max<int64_t>(start, 0), std::min(start + n, limit)};
}

// Rounds towards minus infinity, where plain division rounds towards zero, so tiles left of and
// below the origin get indexes of their own. With d = 128, -1 and -128 give -1 and -129 gives -2.
// The negation is done in 64 bits because -INT32_MIN does not fit an int.
int floorDiv(int v, int d) {
    return v >= 0 ? v / d : static_cast<int>(-((-static_cast<int64_t>(v) + d - 1) / d));
}

// Each index passes through uint32_t so that a negative ty cannot spread its sign bits over the
// half that holds tx: (-1, 2) gives 0xFFFFFFFF00000002.
uint64_t tileKey(int tx, int ty) {
    return static_cast<uint64_t>(static_cast<uint32_t>(tx)) << 32 | static_cast<uint32_t>(ty);
}

} // namespace

ilPixel::ilPixel(ilType type, int channels, const void* data)
    : m_type(type), m_channels(std::clamp(channels, 0, 4)) {
    if (data) memcpy(m_bytes, data, static_cast<size_t>(m_channels));
}

ilStatus ilImage::copyTile3D(int x, int y, int /*z*/, int nx, int ny, int /*nz*/, ilImage* source, int sx,
                             int sy, int /*sz*/, const ilConfig* /*config*/, int /*flags*/) {
    if (!source || source->getChannels() != getChannels() || getChannels() <= 0) return ilBADPARAM;
    if (nx <= 0 || ny <= 0) return ilOKAY;
    // Work in destination coordinates, 64 bits wide: offsets come from files.
    int64_t x0 = x, x1 = static_cast<int64_t>(x) + nx, y0 = y, y1 = static_cast<int64_t>(y) + ny;
    // Adding dxs and dys turns a destination position into a source one, so source column 0 sits
    // at destination column -dxs. With x = 10, sx = 0 and a bounded source 5 wide, dxs is -10 and
    // the copy is cut to columns 10 to 14.
    const int64_t dxs = static_cast<int64_t>(sx) - x, dys = static_cast<int64_t>(sy) - y;
    if (isBounded()) {
        x0 = std::max<int64_t>(x0, 0), x1 = std::min<int64_t>(x1, getWidth());
        y0 = std::max<int64_t>(y0, 0), y1 = std::min<int64_t>(y1, getHeight());
    }
    if (source->isBounded()) {
        x0 = std::max<int64_t>(x0, -dxs), x1 = std::min<int64_t>(x1, source->getWidth() - dxs);
        y0 = std::max<int64_t>(y0, -dys), y1 = std::min<int64_t>(y1, source->getHeight() - dys);
    }
    // Both ends must be plain ints on either side for the span calls.
    auto fitsInt = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
    // The empty test comes before the range test, so a rectangle clipped away entirely is ilOKAY
    // even when its coordinates exceed an int.
    if (x0 >= x1 || y0 >= y1) return ilOKAY;
    if (!fitsInt(x1) || !fitsInt(x1 + dxs) || !fitsInt(y1) || !fitsInt(y1 + dys) || !fitsInt(x0 + dxs) ||
        !fitsInt(y0 + dys))
        return ilBADPARAM;
    const int n = static_cast<int>(x1 - x0);
    std::vector<uint8_t> row(static_cast<size_t>(n) * static_cast<size_t>(getChannels()));
    for (int64_t row_y = y0; row_y < y1; ++row_y) {
        source->readSpan(static_cast<int>(x0 + dxs), static_cast<int>(row_y + dys), n, row.data());
        writeSpan(static_cast<int>(x0), static_cast<int>(row_y), n, row.data());
    }
    return ilOKAY;
}

ilStatus ilImage::fillTile(int x, int y, int nx, int ny, const void* pixel, const ilConfig* /*config*/,
                           const void* /*mask*/) {
    const int c = getChannels();
    if (!pixel || c <= 0) return ilBADPARAM;
    if (nx <= 0 || ny <= 0) return ilOKAY;
    int64_t x0 = x, x1 = static_cast<int64_t>(x) + nx, y0 = y, y1 = static_cast<int64_t>(y) + ny;
    if (isBounded()) {
        Range rx = clip(x, nx, getWidth()), ry = clip(y, ny, getHeight());
        x0 = rx.lo, x1 = rx.hi, y0 = ry.lo, y1 = ry.hi;
    } else if (x1 > INT32_MAX || y1 > INT32_MAX) {
        return ilBADPARAM;
    }
    if (x0 >= x1 || y0 >= y1) return ilOKAY;
    const int n = static_cast<int>(x1 - x0);
    // The row is built once and written to each line of the rectangle; the caller's pixel must
    // hold getChannels() bytes.
    std::vector<uint8_t> row(static_cast<size_t>(n) * static_cast<size_t>(c));
    for (int i = 0; i < n; ++i)
        memcpy(&row[static_cast<size_t>(i) * c], pixel, static_cast<size_t>(c));
    for (int64_t row_y = y0; row_y < y1; ++row_y)
        writeSpan(static_cast<int>(x0), static_cast<int>(row_y), n, row.data());
    return ilOKAY;
}

// ---- Memory images -----------------------------------------------------------

ilMemoryImg::ilMemoryImg(ilSize size) : ilImage(size) {
    size_t bytes = 0;
    // The byte count is built with overflow checks, since a wrapped product would allocate less
    // than the rows later address.
    bool valid = size.x > 0 && size.y > 0 && size.c > 0 &&
                 !__builtin_mul_overflow(static_cast<size_t>(size.x), static_cast<size_t>(size.y), &bytes) &&
                 !__builtin_mul_overflow(bytes, static_cast<size_t>(size.c), &bytes);
    m_data = valid ? static_cast<uint8_t*>(calloc(bytes, 1)) : nullptr;
    m_owns = true;
    // An extent of 0 x 0 makes copyTile3D and fillTile clip everything away, so they do not touch
    // m_data while it is null.
    if (!m_data) m_size = ilSize{0, 0, 1, size.c};
}

ilMemoryImg::ilMemoryImg(uint8_t* data, ilSize size) : ilImage(size), m_data(data), m_owns(false) {
    if (!m_data || size.x <= 0 || size.y <= 0 || size.c <= 0) {
        m_data = nullptr;
        m_size = ilSize{0, 0, 1, size.c};
    }
}

ilMemoryImg::~ilMemoryImg() {
    if (m_owns) free(m_data);
}

// The span must already lie inside the image. The size_t casts come before the products so that
// the offset into a large image does not wrap in 32 bits.
void ilMemoryImg::readSpan(int x, int y, int n, uint8_t* out) const {
    const size_t c = static_cast<size_t>(m_size.c);
    memcpy(out, m_data + static_cast<size_t>(y) * rowBytes() + static_cast<size_t>(x) * c,
           static_cast<size_t>(n) * c);
}

void ilMemoryImg::writeSpan(int x, int y, int n, const uint8_t* in) {
    const size_t c = static_cast<size_t>(m_size.c);
    memcpy(m_data + static_cast<size_t>(y) * rowBytes() + static_cast<size_t>(x) * c, in,
           static_cast<size_t>(n) * c);
}

ilSPMemoryImg::ilSPMemoryImg(ilSize size, ilType, ilOrder, bool) : ilMemoryImg(size) {}

ilSPMemoryImg::ilSPMemoryImg(void* data, ilSize size, ilType, ilOrder, bool)
    : ilMemoryImg(static_cast<uint8_t*>(data), size) {}

void ilSPMemoryImg::VerticalFlip() {
    if (!m_data) return;
    const size_t stride = rowBytes();
    std::vector<uint8_t> tmp(stride);
    // Rows are swapped from both ends inwards: of 5 rows, 0 and 4 swap, then 1 and 3, and row 2
    // stays.
    for (int top = 0, bottom = m_size.y - 1; top < bottom; ++top, --bottom) {
        uint8_t* a = m_data + static_cast<size_t>(top) * stride;
        uint8_t* b = m_data + static_cast<size_t>(bottom) * stride;
        memcpy(tmp.data(), a, stride);
        memcpy(a, b, stride);
        memcpy(b, tmp.data(), stride);
    }
}

// ---- Smart images ---------------------------------------------------------------

ilSmartImage::ilSmartImage(const ilPixel& fill) : ilImage(ilSize{0, 0, 1, fill.channels()}) {
    memcpy(m_fill, fill.bytes(), 4);
}

// With a null image m_view is empty, and as the methods branch on m_view, the object then acts as
// a four-channel canvas filled with zeros.
ilSmartImage::ilSmartImage(ilImage* image, int, int, int, int)
    : ilImage(image ? image->getSize() : ilSize{0, 0, 1, 4}), m_view(image) {}

bool ilSmartImage::isBounded() const {
    return m_view ? m_view->isBounded() : false;
}

ilTile ilSmartImage::dataBounds() const {
    if (m_view) return m_view->dataBounds();
    if (!m_drawn) return ilTile{0, 0, 0, 0, 0, 1};
    return ilTile{m_minX, m_minY, 0, m_size.x, m_size.y, 1};
}

// Reads use this lookup and not tileFor, whose operator[] would add an empty tile for each place
// merely looked at.
const ilSmartImage::Tile* ilSmartImage::findTile(int tx, int ty) const {
    auto it = m_tiles.find(tileKey(tx, ty));
    return it == m_tiles.end() ? nullptr : &it->second;
}

ilSmartImage::Tile& ilSmartImage::tileFor(int tx, int ty) {
    return m_tiles[tileKey(tx, ty)];
}

size_t ilSmartImage::storedBytes() const {
    size_t total = 0;
    for (const auto& entry : m_tiles)
        total += entry.second.pixels.size();
    return total;
}

namespace {

// [lo, hi) of a stored box along one side after it takes in [lo2, hi2): a box
// that must grow grows to at least four times its length (within the tile),
// so a tile filled row by row is copied four times, not once a row, and
// holds at most four times the pixels drawn into it.
void growSide(int* lo, int* len, int lo2, int hi2, int tile) {
    const int hi = *lo + *len;
    int newLo = std::min(*lo, lo2), newHi = std::max(hi, hi2);
    if (*len > 0 && newHi - newLo > *len) {
        // A box [0, 1) in a tile of 128 that takes in [1, 2) becomes [0, 4), then grows to 16, 64
        // and 128 as later rows arrive. The spare room goes on the side being drawn towards.
        const int want = std::min(tile, std::max(newHi - newLo, 4 * *len));
        if (newHi > hi)
            newHi = std::min(tile, newLo + want);
        else
            newLo = std::max(0, newHi - want);
        // Room cut off by the tile's edge moves to the other side: [100, 110) taking in [110, 111)
        // wants 40, stops at 128 and so becomes [88, 128).
        if (newHi - newLo < want) newLo = std::max(0, newHi - want), newHi = std::min(tile, newLo + want);
    }
    *lo = newLo;
    *len = newHi - newLo;
}

} // namespace

// Makes the tile's stored box cover n pixels of `row` from `col`; what the
// box newly takes in holds the fill.
void ilSmartImage::cover(Tile& t, int row, int col, int n) {
    if (t.w > 0 && row >= t.y0 && row < t.y0 + t.h && col >= t.x0 && col + n <= t.x0 + t.w) return;
    Tile grown;
    grown.x0 = t.w > 0 ? t.x0 : col, grown.w = t.w > 0 ? t.w : n;
    grown.y0 = t.h > 0 ? t.y0 : row, grown.h = t.h > 0 ? t.h : 1;
    growSide(&grown.x0, &grown.w, col, col + n, kTile);
    growSide(&grown.y0, &grown.h, row, row + 1, kTile);
    const size_t c = static_cast<size_t>(m_size.c);
    grown.pixels.resize(static_cast<size_t>(grown.w) * static_cast<size_t>(grown.h) * c);
    // resize already leaves zeros, so the fill is written only when it has a nonzero byte.
    if (m_fill[0] | m_fill[1] | m_fill[2] | m_fill[3])
        for (size_t i = 0; i < grown.pixels.size(); i += c)
            memcpy(&grown.pixels[i], m_fill, c);
    // The new box may be wider and start elsewhere, so old rows are copied one by one to their
    // place relative to its origin. An empty tile has h = 0 and copies nothing.
    const size_t oldRow = static_cast<size_t>(t.w) * c, newRow = static_cast<size_t>(grown.w) * c;
    for (int y = 0; y < t.h; ++y)
        memcpy(&grown.pixels[static_cast<size_t>(t.y0 - grown.y0 + y) * newRow +
                             static_cast<size_t>(t.x0 - grown.x0) * c],
               &t.pixels[static_cast<size_t>(y) * oldRow], oldRow);
    t = std::move(grown);
}

namespace {

// Calls visit(tx, ty, row, col, done, take) for each piece of the span of n
// pixels of row y from x that lies in one tile: the tile's indexes, the
// piece's row and first column inside the tile, how many pixels came before
// it and its length.
template <class Visit> void forEachTilePiece(int x, int y, int n, int tile, Visit visit) {
    const int ty = floorDiv(y, tile), row = y - ty * tile;
    int64_t done = 0;
    // With x = -3, n = 10 and tile = 128, the pieces are 3 pixels from column 125 of tile -1, then
    // 7 pixels from column 0 of tile 0 with done = 3.
    while (done < n) {
        const int64_t px = static_cast<int64_t>(x) + done;
        const int tx = floorDiv(static_cast<int>(px), tile);
        const int col = static_cast<int>(px - static_cast<int64_t>(tx) * tile);
        const int take = static_cast<int>(std::min<int64_t>(tile - col, n - done));
        visit(tx, ty, row, col, static_cast<size_t>(done), take);
        done += take;
    }
}

} // namespace

void ilSmartImage::readSpan(int x, int y, int n, uint8_t* out) const {
    if (m_view) {
        m_view->readSpan(x, y, n, out);
        return;
    }
    const size_t c = static_cast<size_t>(m_size.c);
    forEachTilePiece(x, y, n, kTile, [&](int tx, int ty, int row, int col, size_t done, int take) {
        uint8_t* dst = out + done * c;
        const Tile* t = findTile(tx, ty);
        // Pixels inside the stored box are copied as one run, and the others get the fill one at a
        // time. A null t sends the whole piece down the fill path.
        for (int i = 0; i < take;) {
            const int at = col + i;
            if (t && row >= t->y0 && row < t->y0 + t->h && at >= t->x0 && at < t->x0 + t->w) {
                const int run = std::min(take - i, t->x0 + t->w - at);
                memcpy(dst + static_cast<size_t>(i) * c,
                       &t->pixels[(static_cast<size_t>(row - t->y0) * static_cast<size_t>(t->w) +
                                   static_cast<size_t>(at - t->x0)) *
                                  c],
                       static_cast<size_t>(run) * c);
                i += run;
            } else {
                memcpy(dst + static_cast<size_t>(i) * c, m_fill, c);
                ++i;
            }
        }
    });
}

void ilSmartImage::writeSpan(int x, int y, int n, const uint8_t* in) {
    if (m_view) {
        m_view->writeSpan(x, y, n, in);
        return;
    }
    // An empty span must not reach the code below, which would count its position as drawn.
    if (n <= 0) return;
    const size_t c = static_cast<size_t>(m_size.c);
    forEachTilePiece(x, y, n, kTile, [&](int tx, int ty, int row, int col, size_t done, int take) {
        Tile& t = tileFor(tx, ty);
        // cover must come first: it may replace t.pixels and move the box's origin, from which the
        // offset below is computed.
        cover(t, row, col, take);
        memcpy(&t.pixels[(static_cast<size_t>(row - t.y0) * static_cast<size_t>(t.w) +
                          static_cast<size_t>(col - t.x0)) *
                         c],
               in + done * c, static_cast<size_t>(take) * c);
    });
    const int x1 = x + n, y1 = y + 1;
    if (!m_drawn) {
        m_minX = x, m_minY = y, m_maxX = x1, m_maxY = y1;
        m_drawn = true;
    } else {
        m_minX = std::min(m_minX, x), m_minY = std::min(m_minY, y);
        m_maxX = std::max(m_maxX, x1), m_maxY = std::max(m_maxY, y1);
    }
    // m_size follows the drawn area, so getWidth and dataBounds report it. The difference is taken
    // in 64 bits and capped, as an area from -2000000000 to 2000000000 is wider than an int can
    // hold.
    m_size.x = static_cast<int>(std::min<int64_t>(INT32_MAX, static_cast<int64_t>(m_maxX) - m_minX));
    m_size.y = static_cast<int>(std::min<int64_t>(INT32_MAX, static_cast<int64_t>(m_maxY) - m_minY));
}
