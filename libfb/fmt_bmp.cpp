// BMP: Windows device-independent bitmaps. Reading takes the head of the file
// (every header, mask and colour table a file can have) in a read-only view
// and checks its info header; each read converts the pixel data, described
// by a copy of the header and colour table, straight into the caller's rows
// (bmp_rows.h), every depth and compression the GDI conversion of a DIB
// section knows, with the same pixels. Uncompressed rows are read from the
// file a window at a time as they are needed; an RLE stream is taken whole
// in a second view. A plain 32-bit file gives its fourth bytes as alpha
// unless every one of them is 0: it is then opaque. Writing produces a
// 54-byte header and uncompressed bottom-up rows of 24 or 32 bits.
//
// Failures are shown to the user in message boxes (caption "Error") and
// left in the error text, as are the reasons of failed writes.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "bmp_rows.h"
#include "bytes.h"
#include "fb_drivers.h"
#include "fb_limits.h"
#include "win/Win32File.h"
#include "win/Win32Gdi.h"

using win32::BITMAPINFO;
using win32::BITMAPINFOHEADER;
using win32::DWORD;
using win32::HANDLE;
using win32::INVALID_HANDLE_VALUE;

struct BmpState {
    uint32_t rowsDelivered;   // rows handed out by the row read; it converts while 0
    uint16_t colourCount;     // colour-table entries of the file (low 16 bits)
    const uint8_t* fileImage; // start of the view of the file's head
    const uint8_t* infoHeader;
    size_t bitsOffset; // where the pixel data begins in the file
    HANDLE file;
    HANDLE mapping;
    void* view;           // the head: the whole file when it is small
    void* dataView;       // an RLE stream, from bitsOffset to the file's end
    BITMAPINFO* infoCopy; // header and colour table the conversion reads
    size_t fileSize;
    size_t headSize;              // bytes in the view
    BmpPixels pixels;             // the conversion of the last read
    std::vector<uint8_t> window;  // stored rows read from the file
    size_t windowFirst;           // the first of them
    size_t windowRows;            // how many; 0 when none
    std::vector<uint8_t> scratch; // the writer's converted rows
};

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;
constexpr size_t kCoreHeaderSize = 12;
constexpr size_t kV4HeaderSize = 108;
constexpr size_t kMaskBytes = 16; // red, green, blue, alpha
// Byte offsets of the fields of the file header and of the two kinds of
// info header (the 12-byte core header, and the 40-byte header that the
// 108-byte one begins with); every header begins with its own size.
enum FileHeaderField : size_t { kFileSizeAt = 2, kBitsOffsetAt = 10 };
enum CoreHeaderField : size_t {
    kCoreWidthAt = 4,
    kCoreHeightAt = 6,
    kCorePlanesAt = 8,
    kCoreBitCountAt = 10
};
enum InfoHeaderField : size_t {
    kWidthAt = 4,
    kHeightAt = 8,
    kPlanesAt = 12,
    kBitCountAt = 14,
    kCompressionAt = 16,
    kSizeImageAt = 20,
    kXPelsPerMeterAt = 24,
    kYPelsPerMeterAt = 28,
    kClrUsedAt = 32,
    kClrImportantAt = 36,
};
// The frame writer converts this many bytes of rows per write.
constexpr size_t kWriteChunk = 1 << 20;
// The head of a file holds every header, mask and colour table a file can
// have: the 14-byte file header, a 108-byte info header, 16 bytes of masks
// and 65535 colour-table entries of 4 bytes. The open reads nothing past it.
constexpr size_t kHeadBytes = 14 + 108 + 16 + 4 * 65536;
// Uncompressed rows are read from the file about this many bytes at a time.
constexpr size_t kWindowBytes = size_t{256} * 1024;

// The box tells the user; the error text tells the caller, so that
// FBgetError says what happened (a refusal's text may already be there).
void showBox(const char* text) {
    if (text != FBgetError()) FBerror(text);
    win32::MessageBoxA(win32::GetFocus(), text, "Error", win32::MB_OK);
}

// Stores the message of a refused file in the error text and answers it, so
// that the box shows the same words.
const char* refusal(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* refusal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FBerrorV(format, args);
    va_end(args);
    return FBgetError();
}

// Rounds half away from zero; values beyond 32 bits saturate and NaN gives 0.
int32_t FBround(double value) {
    const double r = value > 0 ? value + 0.5 : value - 0.5;
    if (std::isnan(r)) return 0;
    if (r >= 2147483647.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(r);
}

// Colour-table entries an info header declares: biClrUsed when set, else the
// full table of a 1-, 4- or 8-bit depth.
uint32_t FBdibNumColors(const void* infoHeader) {
    const auto* h = static_cast<const uint8_t*>(infoHeader);
    const uint32_t size = bytes::get_u32le(h);
    unsigned bits;
    if (size == kCoreHeaderSize) {
        bits = bytes::get_u16le(h + kCoreBitCountAt);
    } else if (size == kInfoHeaderSize || size == kV4HeaderSize) {
        const uint32_t used = bytes::get_u32le(h + kClrUsedAt);
        if (used) return used;
        bits = bytes::get_u16le(h + kBitCountAt);
    } else {
        return 0;
    }
    switch (bits) {
    case 1:
        return 2;
    case 4:
        return 16;
    case 8:
        return 256;
    default:
        return 0;
    }
}

// ---- Releasing ---------------------------------------------------------------

void releaseConversion(BmpState* s) {
    std::vector<BmpRleRow>().swap(s->pixels.rleRows);
    std::vector<uint8_t>().swap(s->window);
    s->windowRows = 0;
}

// Releases every system object the record holds; false when closing the
// file reported an error.
bool releaseAll(BmpState* s) {
    releaseConversion(s);
    if (s->infoCopy) win32::LocalFree(s->infoCopy);
    if (s->dataView) win32::UnmapViewOfFile(s->dataView);
    if (s->view) win32::UnmapViewOfFile(s->view);
    if (s->mapping) win32::CloseHandle(s->mapping);
    bool closed = true;
    if (s->file && s->file != INVALID_HANDLE_VALUE) closed = win32::CloseHandle(s->file);
    s->infoCopy = nullptr;
    s->view = s->dataView = s->mapping = nullptr;
    s->file = INVALID_HANDLE_VALUE;
    s->fileImage = s->infoHeader = nullptr;
    return closed;
}

void freeRecord(FBprivate* p) {
    delete p->bmp;
    p->bmp = nullptr;
}

// ---- Reading the header ------------------------------------------------------

// The info header decoded, with where its colour table, masks and pixels lie.
struct DibLayout {
    size_t infoOffset;
    uint32_t headerSize;
    int64_t width;
    int64_t height; // negative: rows stored top to bottom
    uint16_t planes;
    uint16_t bitCount;
    uint32_t compression;
    uint32_t sizeImage;
    int32_t xPelsPerMeter;
    int32_t yPelsPerMeter;
    uint32_t clrUsed;
    uint32_t clrImportant;
    uint16_t colourCount;
    size_t tableOffset;
    size_t entrySize;    // 3 (core header) or 4 bytes a table entry
    size_t tableEntries; // entries to copy, all inside the file
    bool bitFields;
    uint32_t masks[4];
    size_t bitsOffset;
};

void decodeCoreHeader(const uint8_t* h, DibLayout* d) {
    d->width = bytes::get_u16le(h + kCoreWidthAt);
    d->height = bytes::get_u16le(h + kCoreHeightAt);
    d->planes = bytes::get_u16le(h + kCorePlanesAt);
    d->bitCount = bytes::get_u16le(h + kCoreBitCountAt);
    d->entrySize = 3;
}

void decodeInfoHeader(const uint8_t* h, DibLayout* d) {
    d->width = bytes::get_i32le(h + kWidthAt);
    d->height = bytes::get_i32le(h + kHeightAt);
    d->planes = bytes::get_u16le(h + kPlanesAt);
    d->bitCount = bytes::get_u16le(h + kBitCountAt);
    d->compression = bytes::get_u32le(h + kCompressionAt);
    d->sizeImage = bytes::get_u32le(h + kSizeImageAt);
    d->xPelsPerMeter = bytes::get_i32le(h + kXPelsPerMeterAt);
    d->yPelsPerMeter = bytes::get_i32le(h + kYPelsPerMeterAt);
    d->clrUsed = bytes::get_u32le(h + kClrUsedAt);
    d->clrImportant = bytes::get_u32le(h + kClrImportantAt);
    d->entrySize = 4;
    d->bitFields = d->compression == win32::BI_BITFIELDS || d->compression == win32::BI_ALPHABITFIELDS;
}

// Bit-field masks: after a 40-byte header three (four with alpha bit fields)
// of them follow it; a 108-byte header holds all four.
const char* locateMasks(const FB* fb, const uint8_t* file, size_t size, DibLayout* d) {
    if (!d->bitFields) return nullptr;
    const size_t at = d->infoOffset + kInfoHeaderSize;
    size_t count = 4;
    if (d->headerSize == kInfoHeaderSize) {
        count = d->compression == win32::BI_ALPHABITFIELDS ? 4 : 3;
        if (!bytes::in_bounds(at, 4 * count, size))
            return refusal(
                "FBopen: BMP colour masks of \"%s\" run past the end of the file (needed=%zu, size=%zu)",
                fb->name, at + 4 * count, size);
        d->tableOffset = at + 4 * count;
    }
    for (size_t i = 0; i < count; ++i)
        d->masks[i] = bytes::get_u32le(file + at + 4 * i);
    return nullptr;
}

// The colour table must hold every entry the depth can use; entries past
// the file's end are not copied.
const char* locateTable(const FB* fb, size_t size, DibLayout* d) {
    const size_t inFile = d->tableOffset <= size ? (size - d->tableOffset) / d->entrySize : 0;
    size_t needed = 0;
    if (d->headerSize == kCoreHeaderSize)
        needed = d->colourCount; // the pixels follow the whole table
    else if (d->bitCount <= 8 && !d->bitFields)
        needed = std::min<size_t>(d->colourCount, size_t(1) << d->bitCount);
    if (inFile < needed)
        return refusal(
            "FBopen: BMP colour table of \"%s\" runs past the end of the file (entries=%zu, limit=%zu)",
            fb->name, needed, inFile);
    d->tableEntries = d->bitFields ? 0 : std::min<size_t>(d->colourCount, inFile);
    return nullptr;
}

// The pixel data must begin inside the file and hold every row: exactly for
// uncompressed data, by the densest coding for compressed data.
const char* locatePixels(const FB* fb, const uint8_t* file, size_t size, DibLayout* d) {
    if (d->headerSize == kCoreHeaderSize) {
        d->bitsOffset = d->tableOffset + d->entrySize * d->colourCount;
    } else {
        d->bitsOffset =
            bytes::in_bounds(kBitsOffsetAt, 4, size) ? bytes::get_u32le(file + kBitsOffsetAt) : size;
    }
    if (d->bitsOffset >= size)
        return refusal(
            "FBopen: BMP pixel data offset of \"%s\" is past the end of the file (offset=%zu, size=%zu)",
            fb->name, d->bitsOffset, size);
    using decode_bound::Codec;
    const size_t available = size - d->bitsOffset;
    const size_t width = static_cast<size_t>(d->width);
    const size_t height = static_cast<size_t>(d->height < 0 ? -d->height : d->height);
    const bool uncompressed = d->compression == win32::BI_RGB || d->bitFields;
    const uint16_t bits = d->bitCount;
    if (uncompressed && (bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32)) {
        const size_t need = FBbmpStride(width, bits) * (height - 1) + FBbmpRowBytes(width, bits);
        if (!FBcheckDeclaredSize(Codec::Stored, need, available, 0,
                                 "FBopen: BMP pixel data of \"%s\" is cut short (needed=%zu, available=%zu)",
                                 fb->name, need, available))
            return FBgetError();
        return nullptr;
    }
    // A compressed picture claiming more pixels for each byte of its data
    // than the densest RLE code gives cannot be in the file. The check has
    // always compared the pixels divided by that ratio, rounded down, with
    // the bytes, so less than a byte's worth more passes too.
    const size_t ratio = decode_bound::ratioOf(Codec::BmpRle);
    const size_t pixels = width * height;
    if (!FBcheckDeclaredSize(
            Codec::BmpRle, pixels, available, ratio - 1,
            "FBopen: BMP file \"%s\" is too small for a %zux%zu picture (needed=%zu, available=%zu)",
            fb->name, width, height, pixels / ratio, available))
        return FBgetError();
    return nullptr;
}

// Decodes and checks the info header of the view before anything is
// allocated for it; `size` is the size of the file, of which the view holds
// at least the head. Answers the text of the refusal, or NULL.
const char* readLayout(FBprivate* p, const uint8_t* file, size_t size, DibLayout* d) {
    const FB* fb = p->fb;
    *d = DibLayout();
    d->infoOffset = size >= 2 && file[0] == 'B' && file[1] == 'M' ? kFileHeaderSize : 0;
    if (!bytes::in_bounds(d->infoOffset, 4, size))
        return refusal("FBopen: BMP file \"%s\" is too short for its info header (needed=%zu, size=%zu)",
                       fb->name, d->infoOffset + 4, size);
    const uint8_t* h = file + d->infoOffset;
    d->headerSize = bytes::get_u32le(h);
    if (d->headerSize != kCoreHeaderSize && d->headerSize != kInfoHeaderSize &&
        d->headerSize != kV4HeaderSize)
        return "Unknown DIB file format.";
    if (!bytes::in_bounds(d->infoOffset, d->headerSize, size))
        return refusal("FBopen: BMP file \"%s\" is too short for its info header (needed=%zu, size=%zu)",
                       fb->name, d->infoOffset + d->headerSize, size);
    if (d->headerSize == kCoreHeaderSize)
        decodeCoreHeader(h, d);
    else
        decodeInfoHeader(h, d);
    d->colourCount = static_cast<uint16_t>(FBdibNumColors(h));
    if (d->bitCount == 16) return "16bpp bitmaps are not supported.";
    if (!FBcheckSize(p, "FBopen", static_cast<long>(d->width), static_cast<long>(std::llabs(d->height))))
        return FBgetError();
    d->tableOffset = d->infoOffset + d->headerSize;
    if (const char* bad = locateMasks(fb, file, size, d)) return bad;
    if (const char* bad = locateTable(fb, size, d)) return bad;
    return locatePixels(fb, file, size, d);
}

// The header and colour table the conversion reads. Room is left for a full
// 256-entry table and four masks whatever the file holds, so no depth or
// colour count can make the conversion read past the copy.
BITMAPINFO* makeInfoCopy(const uint8_t* file, const DibLayout& d) {
    const size_t entries = std::max<size_t>(d.colourCount, 256);
    auto* copy = static_cast<BITMAPINFO*>(win32::LocalAlloc(win32::LPTR, 44 + 4 * entries + kMaskBytes));
    if (!copy) return nullptr;
    BITMAPINFOHEADER& h = copy->bmiHeader;
    h.biSize = kInfoHeaderSize;
    h.biWidth = static_cast<int32_t>(d.width);
    h.biHeight = static_cast<int32_t>(d.height);
    h.biPlanes = d.planes;
    h.biBitCount = d.bitCount;
    h.biCompression = d.compression;
    h.biSizeImage = d.sizeImage;
    h.biXPelsPerMeter = d.xPelsPerMeter;
    h.biYPelsPerMeter = d.yPelsPerMeter;
    h.biClrUsed = d.clrUsed;
    h.biClrImportant = d.clrImportant;
    if (d.headerSize == kCoreHeaderSize) h.biClrUsed = h.biClrImportant = d.colourCount;
    auto* table = reinterpret_cast<uint8_t*>(copy) + kInfoHeaderSize;
    if (d.bitFields) {
        // A given alpha mask makes these alpha bit fields.
        if (d.masks[3]) h.biCompression = win32::BI_ALPHABITFIELDS;
        for (size_t i = 0; i < 4; ++i)
            bytes::put_u32le(table + 4 * i, d.masks[i]);
        return copy;
    }
    for (size_t i = 0; i < d.tableEntries; ++i) {
        const uint8_t* entry = file + d.tableOffset + d.entrySize * i;
        memcpy(table + 4 * i, entry, d.entrySize);
    }
    return copy;
}

// ---- Converting pixels ---------------------------------------------------------

bool wholeFileInView(const BmpState* s) {
    return s->headSize == s->fileSize;
}

// The RLE stream, from the head when the whole file is there, else from a
// view of its own taken at the first conversion; NULL when it cannot be read.
const uint8_t* rleStream(BmpState* s) {
    if (wholeFileInView(s)) return s->fileImage + s->bitsOffset;
    if (!s->dataView) {
        const auto offset = static_cast<uint64_t>(s->bitsOffset);
        s->dataView = win32::MapViewOfFile(s->mapping, win32::FILE_MAP_READ, static_cast<DWORD>(offset >> 32),
                                           static_cast<DWORD>(offset), 0);
    }
    return static_cast<const uint8_t*>(s->dataView);
}

// Describes the file's pixels for the row conversion (for RLE data walking
// the whole stream once); shows the box and answers false on failure.
bool convert(BmpState* s, const FB* fb) {
    releaseConversion(s);
    const BITMAPINFOHEADER& info = s->infoCopy->bmiHeader;
    const uint8_t* table = reinterpret_cast<const uint8_t*>(s->infoCopy) + kInfoHeaderSize;
    // Bit-field masks lie where a colour table would; the copy has room for
    // both whatever the file holds.
    uint32_t masks[4];
    for (size_t i = 0; i < 4; ++i)
        masks[i] = bytes::get_u32le(table + 4 * i);
    const BmpPixelFormat format{info.biBitCount, info.biCompression,
                                info.biClrUsed ? info.biClrUsed : s->colourCount, table, masks};
    BmpPrepared prepared =
        FBprepareBmpPixels(format, static_cast<size_t>(fb->width),
                           info.biHeight < 0 ? -int64_t(fb->height) : fb->height, &s->pixels);
    if (prepared == BmpPrepared::Ready && FBbmpIsRle(s->pixels)) {
        // The conversion reads no further than the file's end.
        const size_t available = s->fileSize - s->bitsOffset;
        const uint8_t* stream = rleStream(s);
        prepared = stream ? FBindexBmpRle(&s->pixels, stream, std::min<size_t>(available, UINT32_MAX))
                          : BmpPrepared::OutOfMemory;
    }
    if (prepared == BmpPrepared::Ready) return true;
    showBox(prepared == BmpPrepared::OutOfMemory ? "Out of memory." : "Image file conversion error.");
    releaseConversion(s);
    return false;
}

// The stored bytes of uncompressed row r: in the head when the whole file is
// there, else read from the file with the rows after it (or, `descending`,
// before it) into the window. NULL, with the box, when the file no longer
// holds them or memory is short.
const uint8_t* storedRow(BmpState* s, size_t r, bool descending) {
    const BmpPixels& px = s->pixels;
    if (wholeFileInView(s)) return s->fileImage + s->bitsOffset + r * px.stride;
    if (r - s->windowFirst < s->windowRows) return s->window.data() + (r - s->windowFirst) * px.stride;
    const size_t perWindow = std::max<size_t>(1, kWindowBytes / px.stride);
    const size_t first = !descending ? r : r + 1 >= perWindow ? r + 1 - perWindow : 0;
    const size_t rows = std::min(perWindow, descending ? r + 1 - first : px.height - first);
    // Only the last row of the file may lack its padding.
    const size_t bytes = (rows - 1) * px.stride + px.rowBytes;
    s->windowRows = 0;
    try {
        s->window.resize(bytes);
    } catch (const std::bad_alloc&) {
        showBox("Out of memory.");
        return nullptr;
    }
    const uint64_t offset = s->bitsOffset + first * px.stride;
    win32::OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    if (!win32::ReadFile(s->file, s->window.data(), static_cast<DWORD>(bytes), &read, &at) || read != bytes) {
        showBox("Image file conversion error.");
        return nullptr;
    }
    s->windowFirst = first;
    s->windowRows = rows;
    return s->window.data() + (r - first) * px.stride;
}

// Converts stored row r into `rgba`; false (after the box) when its bytes
// cannot be had.
bool convertRow(BmpState* s, size_t r, bool descending, uint8_t* rgba) {
    const uint8_t* stored = nullptr;
    if (!FBbmpIsRle(s->pixels) && !(stored = storedRow(s, r, descending))) return false;
    FBconvertBmpRow(s->pixels, r, stored, rgba);
    return true;
}

// Plain 32-bit files: whether their fourth bytes are alpha is one answer for
// the whole file, so every stored row is looked at (a window at a time, up to
// the first that has alpha) before the first is converted. False, after the
// box, when the file no longer holds its rows.
bool decideAlpha(BmpState* s) {
    BmpPixels& px = s->pixels;
    if (px.coding != BmpCoding::Bgra32) return true;
    px.alphaFromFile = false;
    for (size_t r = 0; r < px.height && !px.alphaFromFile; ++r) {
        const uint8_t* stored = storedRow(s, r, false);
        if (!stored) {
            releaseConversion(s);
            return false;
        }
        px.alphaFromFile = FBbmpRowHasAlpha(px, stored);
    }
    return true;
}

int FBreadLineBMP(FBprivate* p, void* row) {
    BmpState* s = p->bmp;
    FB* fb = p->fb;
    if (!s || !s->view) return 0;
    if (s->rowsDelivered == 0 && !(convert(s, fb) && decideAlpha(s))) return 0;
    if (!row) {
        showBox("No buffer for bitmap file reading");
        return 0;
    }
    if (s->rowsDelivered < static_cast<uint32_t>(fb->height)) {
        // The top row first: scan line height - 1, counted from the bottom,
        // which is the last stored row of a bottom-up file.
        const size_t line = static_cast<size_t>(fb->height) - 1 - s->rowsDelivered;
        const size_t r = FBbmpLineOfRow(s->pixels, line);
        if (!convertRow(s, r, !s->pixels.topDown, static_cast<uint8_t*>(row))) return 0;
        ++s->rowsDelivered;
    }
    return fb->width;
}

int FBreadFrameBMP(FBprivate* p, void* frame) {
    BmpState* s = p->bmp;
    FB* fb = p->fb;
    if (!s || !s->view) return 0;
    bool ok = convert(s, fb) && decideAlpha(s);
    if (ok && !frame) {
        showBox("No buffer for bitmap file reading");
        ok = false;
    }
    if (!ok) {
        // The handle reads nothing more, and its close releases nothing twice.
        releaseAll(s);
        p->ownsFd = 0;
        return 0;
    }
    // Stored rows in file order, each to its scan line (the frame holds the
    // bottom one first).
    const size_t rowBytes = 4 * static_cast<size_t>(fb->width);
    for (size_t r = 0; r < static_cast<size_t>(fb->height); ++r) {
        uint8_t* line = static_cast<uint8_t*>(frame) + FBbmpLineOfRow(s->pixels, r) * rowBytes;
        if (!convertRow(s, r, false, line)) {
            releaseAll(s);
            p->ownsFd = 0;
            return 0;
        }
    }
    // The conversion is made anew at every frame read; it need not wait for the close.
    releaseConversion(s);
    return fb->width * fb->height;
}

// ---- Writing -------------------------------------------------------------------

size_t rowBytesOf(const FB* fb, bool is32) {
    const size_t width = static_cast<size_t>(fb->width);
    return is32 ? width * 4 : (width * 3 + 3) & ~size_t(3);
}

bool ensureScratch(BmpState* s, size_t bytes) {
    if (s->scratch.size() >= bytes) return true;
    try {
        s->scratch.resize(bytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// RGBA to the file's blue, green, red (and alpha); a 24-bit row ends in zero
// padding. The caller's pixels are only read.
void encodeRow(const uint8_t* from, uint8_t* to, size_t width, size_t rowBytes, bool is32) {
    if (is32) {
        FBswapRedBlueBmp(from, to, width, 0);
        return;
    }
    for (size_t i = 0; i < width; ++i, from += 4, to += 3) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
    }
    memset(to, 0, rowBytes - width * 3);
}

int32_t pixelsPerMetre(const FB* fb) {
    if (fb->resolutionUnit == 1) return FBround(static_cast<double>(fb->resolution * 100.0f));
    if (fb->resolutionUnit == 2) return FBround(static_cast<double>(fb->resolution) * 39.3700787);
    return 0;
}

// A failed write leaves its reason in the error text.
bool writeAll(FBprivate* p, const void* data, size_t bytes, size_t* written) {
    DWORD done = 0;
    errno = 0;
    const bool ok = win32::WriteFile(p->bmp->file, data, static_cast<DWORD>(bytes), &done, nullptr);
    if (written) *written = done;
    if (!ok) {
        if (errno)
            FBerrorf("FB: write error on \"%s\": %s", p->fb->name, strerror(errno));
        else
            FBerrorf("FB: unknown write error on \"%s\"", p->fb->name);
    }
    return ok;
}

bool noRowMemory(FBprivate* p, size_t bytes) {
    FBerrorf("FBwrite: no memory for the rows of BMP file \"%s\" (bytes=%zu)", p->fb->name, bytes);
    return false;
}

int FBheaderBMP(FBprivate* p, bool is32) {
    FB* fb = p->fb;
    BmpState* s = p->bmp;
    if (!FBacceptWriteBMP(p, fb->mode, fb->width, fb->height, fb->channels)) return 0;
    const size_t rowBytes = rowBytesOf(fb, is32);
    if (!ensureScratch(s, rowBytes)) return noRowMemory(p, rowBytes);

    uint8_t fileHeader[kFileHeaderSize] = {'B', 'M'};
    const size_t fileSize = static_cast<size_t>(fb->height) * rowBytes + kFileHeaderSize + kInfoHeaderSize;
    bytes::put_u32le(fileHeader + kFileSizeAt, static_cast<uint32_t>(fileSize));
    bytes::put_u32le(fileHeader + kBitsOffsetAt, kFileHeaderSize + kInfoHeaderSize);
    if (!writeAll(p, fileHeader, sizeof fileHeader, nullptr)) return 0;

    uint8_t info[kInfoHeaderSize] = {};
    const int32_t ppm = pixelsPerMetre(fb);
    bytes::put_u32le(info, kInfoHeaderSize);
    bytes::put_u32le(info + kWidthAt, static_cast<uint32_t>(fb->width));
    bytes::put_u32le(info + kHeightAt, static_cast<uint32_t>(fb->height));
    bytes::put_u16le(info + kPlanesAt, 1);
    bytes::put_u16le(info + kBitCountAt, is32 ? 32 : 24);
    bytes::put_u32le(info + kXPelsPerMeterAt, static_cast<uint32_t>(ppm));
    bytes::put_u32le(info + kYPelsPerMeterAt, static_cast<uint32_t>(ppm));
    return writeAll(p, info, sizeof info, nullptr) ? 1 : 0;
}

int FBheaderBMP32(FBprivate* p) {
    return FBheaderBMP(p, true);
}
int FBheaderBMP24(FBprivate* p) {
    return FBheaderBMP(p, false);
}

// Rows go out in call order; under the bottom-up header the first row
// written is the bottom row of the picture.
int FBwriteRowBMP(FBprivate* p, void* row, bool is32) {
    FB* fb = p->fb;
    BmpState* s = p->bmp;
    const size_t rowBytes = rowBytesOf(fb, is32);
    if (!s || !row || fb->width < 1) return 0;
    if (!ensureScratch(s, rowBytes)) return noRowMemory(p, rowBytes);
    encodeRow(static_cast<const uint8_t*>(row), s->scratch.data(), static_cast<size_t>(fb->width), rowBytes,
              is32);
    return writeAll(p, s->scratch.data(), rowBytes, nullptr) ? fb->width : 0;
}

// The frame's rows from its first (bottom) row on, many rows a write; a
// failed write counts only the rows the file took whole.
int FBwriteRowsBMP(FBprivate* p, void* frame, bool is32) {
    FB* fb = p->fb;
    BmpState* s = p->bmp;
    if (fb->width < 1 || fb->height < 1 || !s || !frame) return 0;
    const size_t width = static_cast<size_t>(fb->width), height = static_cast<size_t>(fb->height);
    const size_t rowBytes = rowBytesOf(fb, is32);
    size_t rowsPerWrite = std::max<size_t>(1, std::min(height, kWriteChunk / rowBytes));
    if (!ensureScratch(s, rowsPerWrite * rowBytes)) {
        rowsPerWrite = 1;
        if (!ensureScratch(s, rowBytes)) return noRowMemory(p, rowBytes);
    }
    const auto* from = static_cast<const uint8_t*>(frame);
    int written = 0;
    for (size_t y = 0; y < height; y += rowsPerWrite) {
        const size_t rows = std::min(rowsPerWrite, height - y);
        for (size_t i = 0; i < rows; ++i)
            encodeRow(from + (y + i) * width * 4, s->scratch.data() + i * rowBytes, width, rowBytes, is32);
        size_t done = 0;
        const bool ok = writeAll(p, s->scratch.data(), rows * rowBytes, &done);
        written += static_cast<int>(ok ? rows : done / rowBytes) * fb->width;
        if (!ok) break;
    }
    return written;
}

int FBwriteLineBMP32(FBprivate* p, void* row) {
    return FBwriteRowBMP(p, row, true);
}
int FBwriteLineBMP24(FBprivate* p, void* row) {
    return FBwriteRowBMP(p, row, false);
}
int FBwriteFrameBMP32(FBprivate* p, void* frame) {
    return FBwriteRowsBMP(p, frame, true);
}
int FBwriteFrameBMP24(FBprivate* p, void* frame) {
    return FBwriteRowsBMP(p, frame, false);
}

int FBcloseBMP(FBprivate* p) {
    const int flushed = FBflush(p);
    bool closed = true;
    if (p->ownsFd && p->bmp) {
        closed = releaseAll(p->bmp);
        p->ownsFd = 0;
    }
    const bool writing = p->fb->mode & 2;
    if (!closed && writing) FBerrorf("FBclose: closing BMP file \"%s\" failed", p->fb->name);
    freeRecord(p);
    p->fd = -1;
    return flushed >= 0 && (closed || !writing) ? 1 : 0;
}

// ---- Opening -----------------------------------------------------------------

bool mapFile(BmpState* s, const char* name) {
    s->file = win32::CreateFileA(name, win32::GENERIC_READ, win32::FILE_SHARE_READ, nullptr,
                                 win32::OPEN_EXISTING, win32::FILE_ATTRIBUTE_NORMAL, nullptr);
    int64_t size = 0;
    if (s->file == INVALID_HANDLE_VALUE || !win32::GetFileSizeEx(s->file, &size) || size <= 0 ||
        static_cast<uint64_t>(size) > SIZE_MAX)
        return false;
    // The mapping is made for the size just read, so its views hold the
    // bytes asked for whatever happens to the file meanwhile.
    const auto bytes = static_cast<uint64_t>(size);
    s->mapping =
        win32::CreateFileMappingA(s->file, nullptr, win32::PAGE_READONLY, static_cast<DWORD>(bytes >> 32),
                                  static_cast<DWORD>(bytes), nullptr);
    s->fileSize = static_cast<size_t>(bytes);
    s->headSize = std::min(s->fileSize, kHeadBytes);
    if (s->mapping) s->view = win32::MapViewOfFile(s->mapping, win32::FILE_MAP_READ, 0, 0, s->headSize);
    if (!s->view) return false;
    s->fileImage = static_cast<const uint8_t*>(s->view);
    return true;
}

int openFailed(FBprivate* p, const char* box) {
    if (box) showBox(box);
    releaseAll(p->bmp);
    freeRecord(p);
    return 0;
}

int FBopenWriteBMP(FBprivate* p, int /*width*/, int /*height*/, bool is32) {
    FB* fb = p->fb;
    if (strcmp(fb->name, "stdout") == 0) {
        FBerrorf("FBopen: (%s) Can't write BMP format from a pipe.", fb->name);
        return 0;
    }
    p->bmp = new (std::nothrow) BmpState();
    if (!p->bmp) return 0;
    BmpState* s = p->bmp;
    s->file = INVALID_HANDLE_VALUE;
    // A caller's descriptor gets no file handle: the header cannot be written.
    if (p->fd < 0) {
        s->file = win32::CreateFileA(fb->name, win32::GENERIC_READ | win32::GENERIC_WRITE, 0, nullptr,
                                     win32::CREATE_ALWAYS, win32::FILE_ATTRIBUTE_NORMAL, nullptr);
        if (s->file == INVALID_HANDLE_VALUE) {
            char text[1025];
            win32::wsprintfA(text, "Failed to open DIB file \n");
            return openFailed(p, text);
        }
        p->ownsFd = 1;
        p->createdOutput = 1;
    }
    FBallocWriteBuffer(p);
    fb->row = 0;
    fb->channels = is32 ? 4 : 3;
    fb->format = is32 ? FBformat::BMP32 : FBformat::BMP24;
    FBinstallSlots(p, is32 ? FBslotsBMP32 : FBslotsBMP24);
    return 1;
}

} // namespace

// A BMP handle has the read and the write operations whichever way it was
// opened; the BMP reader gives every file the slots of the 32-bit writer.
constexpr FBslots FBslotsBMP32 = FBslots()
                                     .withRead(FBreadFrameBMP, FBreadLineBMP)
                                     .withWrite(FBwriteFrameBMP32, FBwriteLineBMP32)
                                     .withHeader(FBheaderBMP32)
                                     .withClose(FBcloseBMP);
constexpr FBslots FBslotsBMP24 =
    FBslotsBMP32.withWrite(FBwriteFrameBMP24, FBwriteLineBMP24).withHeader(FBheaderBMP24);

int FBopenReadBMP(FBprivate* p) {
    FB* fb = p->fb;
    p->bmp = new (std::nothrow) BmpState();
    if (!p->bmp) {
        showBox("Out of memory.");
        return 0;
    }
    BmpState* s = p->bmp;
    // Standard input cannot be mapped.
    if (strcmp(fb->name, "stdin") == 0) return openFailed(p, nullptr);
    if (!mapFile(s, fb->name)) {
        char text[1025];
        win32::wsprintfA(text, "Failed to open DIB file \n");
        return openFailed(p, text);
    }
    DibLayout layout;
    if (const char* bad = readLayout(p, s->fileImage, s->fileSize, &layout)) return openFailed(p, bad);
    s->infoCopy = makeInfoCopy(s->fileImage, layout);
    if (!s->infoCopy) return openFailed(p, "Out of memory.");
    s->colourCount = layout.colourCount;
    s->infoHeader = s->fileImage + layout.infoOffset;
    s->bitsOffset = layout.bitsOffset;

    p->ownsFd = 1;
    FBallocReadBuffer(p);
    fb->width = static_cast<int16_t>(layout.width);
    fb->height = static_cast<int16_t>(std::llabs(layout.height));
    fb->channels = 4;
    fb->format = FBformat::BMP32;
    fb->row = 0;
    FBinstallSlots(p, FBslotsBMP32);
    return 1;
}

bool FBacceptWriteBMP(FBprivate* p, int, int width, int height, int) {
    return FBcheckSize(p, "FBopen", width, height);
}

int FBopenWriteBMP32(FBprivate* p, int width, int height) {
    return FBopenWriteBMP(p, width, height, true);
}

int FBopenWriteBMP24(FBprivate* p, int width, int height) {
    return FBopenWriteBMP(p, width, height, false);
}
