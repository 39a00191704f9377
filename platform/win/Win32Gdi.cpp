#include "win/Win32Gdi.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "win/DibDecode.h"

namespace win32 {

struct GdiObject {
    enum Kind : uint32_t { Stock = 0x4B434F54, Bitmap = 0x50414D42 };
    explicit GdiObject(Kind k) : kind(k) {}
    Kind kind;
};

struct DibSection : GdiObject {
    DibSection() : GdiObject(Bitmap) {}
    uint8_t* pixels = nullptr;
    size_t width = 0;
    size_t height = 0;
    bool topDown = false;
};

struct DeviceContext {
    GdiObject* selected;
};

namespace {

// What a new memory context holds before anything is selected into it.
GdiObject g_stockBitmap(GdiObject::Stock);

DibSection* asSection(HGDIOBJ object) {
    return object && object->kind == GdiObject::Bitmap ? static_cast<DibSection*>(object) : nullptr;
}

// The shape of a header both sides share: width >= 1 and a height that is
// not 0 and whose size fits. The plane count is not looked at.
bool shapeOf(const BITMAPINFOHEADER& h, size_t* width, size_t* height, bool* topDown) {
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth < 1 || h.biHeight == 0 || h.biHeight == INT32_MIN)
        return false;
    *width = static_cast<size_t>(h.biWidth);
    *height = static_cast<size_t>(h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight);
    *topDown = h.biHeight < 0;
    return true;
}

// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): fields in the table's column order; a few rows
struct Format {
    DWORD compression;
    WORD bitCount;
    dib::Decoder decode;
    bool uncompressed;
};

// Every source format the conversion knows.
const Format kFormats[] = {
    {BI_RGB, 1, dib::decode1, true},
    {BI_RGB, 4, dib::decode4, true},
    {BI_RGB, 8, dib::decode8, true},
    {BI_RGB, 24, dib::decode24, true},
    {BI_RGB, 32, dib::decode32, true},
    {BI_BITFIELDS, 32, dib::decodeBitFields32, true},
    {BI_ALPHABITFIELDS, 32, dib::decodeBitFields32, true},
    {BI_RLE8, 8, dib::decodeRle8, false},
    {BI_RLE4, 4, dib::decodeRle4, false},
};

const Format* findFormat(const BITMAPINFOHEADER& h) {
    for (const Format& f : kFormats)
        if (f.compression == h.biCompression && f.bitCount == h.biBitCount) return &f;
    return nullptr;
}

DWORD dwordAt(const BITMAPINFO* info, size_t offset) {
    DWORD v;
    memcpy(&v, reinterpret_cast<const uint8_t*>(info) + offset, sizeof v);
    return v;
}

// The colour table as section pixels; indices past its end stay black.
void loadPalette(const BITMAPINFO* info, dib::Source* s) {
    memset(s->palette, 0, sizeof s->palette);
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biBitCount > 8) return;
    const size_t full = size_t(1) << h.biBitCount;
    const size_t count = h.biClrUsed && h.biClrUsed < full ? h.biClrUsed : full;
    const uint8_t* table = reinterpret_cast<const uint8_t*>(info) + h.biSize;
    for (size_t i = 0; i < count; ++i) {
        memcpy(s->palette[i], table + 4 * i, 3);
        s->palette[i][3] = 0;
    }
}

// Bit-field masks: red, green and blue right after the 40 header bytes (as
// colour-table entries, or as the fields of a longer header); alpha after
// them with BI_ALPHABITFIELDS, or inside a header of 56 bytes or more.
void loadMasks(const BITMAPINFO* info, dib::Source* s) {
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const size_t at = sizeof(BITMAPINFOHEADER);
    if (h.biCompression != BI_BITFIELDS && h.biCompression != BI_ALPHABITFIELDS) return;
    s->red = dib::makeChannel(dwordAt(info, at), 0);
    s->green = dib::makeChannel(dwordAt(info, at + 4), 0);
    s->blue = dib::makeChannel(dwordAt(info, at + 8), 0);
    const bool hasAlpha = h.biCompression == BI_ALPHABITFIELDS || h.biSize >= at + 16;
    s->alpha = dib::makeChannel(hasAlpha ? dwordAt(info, at + 12) : 0, 255);
}

// The bytes an uncompressed source needs for its stored rows 0..rows-1: full
// rows, except the padding after the last. False when that overflows.
bool uncompressedNeed(const dib::Source& s, WORD bitCount, size_t rows, size_t* need) {
    size_t bitsPerRow, padded;
    if (__builtin_mul_overflow(s.width, static_cast<size_t>(bitCount), &bitsPerRow)) return false;
    const size_t rowBytes = bitsPerRow / 8 + (bitsPerRow % 8 != 0);
    if (__builtin_mul_overflow(s.stride, rows - 1, &padded)) return false;
    return !__builtin_add_overflow(padded, rowBytes, need);
}

// Fills the source description; false for a source the conversion refuses.
bool describeSource(const BITMAPINFO* info, const void* bits, UINT lines, const Format& format,
                    dib::Source* s) {
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (!shapeOf(h, &s->width, &s->height, &s->topDown)) return false;
    s->bits = static_cast<const uint8_t*>(bits);
    s->lines = lines < s->height ? lines : s->height;
    size_t bitsPerRow;
    if (__builtin_mul_overflow(s->width, static_cast<size_t>(h.biBitCount), &bitsPerRow)) return false;
    s->stride = (bitsPerRow / 32 + (bitsPerRow % 32 != 0)) * 4;
    loadPalette(info, s);
    loadMasks(info, s);
    if (!format.uncompressed) {
        s->size = h.biSizeImage;
        return s->size != 0;
    }
    // The stored rows touched: the bottom `lines` of a bottom-up source, the
    // last rows in memory of a top-down one.
    size_t need;
    if (!uncompressedNeed(*s, h.biBitCount, s->topDown ? s->height : s->lines, &need)) return false;
    s->size = h.biSizeImage ? h.biSizeImage : need;
    return need <= s->size;
}

} // namespace

HDC CreateCompatibleDC(HDC /*reference*/) {
    return new (std::nothrow) DeviceContext{&g_stockBitmap};
}

BOOL DeleteDC(HDC dc) {
    if (!dc) return FALSE;
    delete dc;
    return TRUE;
}

HBITMAP CreateDIBSection(HDC /*dc*/, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD /*offset*/) {
    if (bits) *bits = nullptr;
    if (!info || usage != DIB_RGB_COLORS || section) return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    size_t width, height, bytes;
    bool topDown;
    if (!shapeOf(h, &width, &height, &topDown) || h.biBitCount != 32 || h.biCompression != BI_RGB)
        return nullptr;
    // Like its namesake, a section's size must fit in 32 bits.
    if (__builtin_mul_overflow(width, height, &bytes) || __builtin_mul_overflow(bytes, size_t(4), &bytes) ||
        bytes > UINT32_MAX)
        return nullptr;
    auto* dib = new (std::nothrow) DibSection;
    if (!dib) return nullptr;
    dib->pixels = static_cast<uint8_t*>(calloc(bytes, 1));
    if (!dib->pixels) {
        delete dib;
        return nullptr;
    }
    dib->width = width;
    dib->height = height;
    dib->topDown = topDown;
    if (bits) *bits = dib->pixels;
    return dib;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    if (!dc || !asSection(object)) return nullptr;
    HGDIOBJ previous = dc->selected;
    dc->selected = object;
    return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
    DibSection* dib = asSection(object);
    if (!dib) return FALSE;
    free(dib->pixels);
    dib->kind = GdiObject::Stock;
    delete dib;
    return TRUE;
}

int SetDIBits(HDC /*dc*/, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info,
              UINT usage) {
    DibSection* dib = asSection(bitmap);
    if (!dib || !bits || !info || usage != DIB_RGB_COLORS || start != 0 || lines == 0) return 0;
    const Format* format = findFormat(info->bmiHeader);
    if (!format) return 0;
    dib::Source source;
    if (!describeSource(info, bits, lines, *format, &source)) return 0;
    const dib::Target target{dib->pixels, dib->width, dib->height, dib->topDown};
    if (!format->decode(source, target)) return 0;
    return static_cast<int>(source.lines);
}

BOOL GdiFlush() {
    return TRUE;
}

} // namespace win32
