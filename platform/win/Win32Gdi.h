// Stand-ins for the GDI calls through which the BMP driver converts a
// device-independent bitmap into a 32-bit DIB section: memory device
// contexts, DIB sections and SetDIBits. The conversion handles the bitmaps
// Windows files carry: 1, 4 and 8 bits with a colour table, 24 and 32 bits,
// RLE8 and RLE4, and 32-bit bit fields with the masks given, stored bottom-up
// or top-down. It reads the source bits only within the size the caller
// states, so no bitmap can make it read past its buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win/Win32File.h"

namespace win32 {

// A BITMAPINFOHEADER: 40 bytes with the natural layout of its fields.
struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

// A header followed by its colour table (or its colour masks); the table
// begins biSize bytes after the start and runs as long as the caller made it.
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_RLE8 = 1;
constexpr DWORD BI_RLE4 = 2;
constexpr DWORD BI_BITFIELDS = 3;
constexpr DWORD BI_ALPHABITFIELDS = 6;

constexpr UINT DIB_RGB_COLORS = 0;

// Bitmaps are GDI objects: an HBITMAP passes wherever an HGDIOBJ is asked for.
struct GdiObject;
struct DeviceContext;
typedef GdiObject* HGDIOBJ;
typedef GdiObject* HBITMAP;
typedef DeviceContext* HDC;

// A memory device context; `reference` is ignored (there is no display).
HDC CreateCompatibleDC(HDC reference);
BOOL DeleteDC(HDC dc);

// A DIB section of 32 bits per pixel, uncompressed (BI_RGB), bottom-up for a
// positive biHeight and top-down for a negative one; its pixels are zeroed
// and `bits` receives their address. Other formats, `usage` other than
// DIB_RGB_COLORS, a section handle, more than 4 GiB of pixels and sizes
// beyond memory give NULL.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset);

// Selects a bitmap into a device context; answers the object selected before
// (a stock bitmap for a new context), NULL on failure.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);

// Deletes a bitmap; FALSE for NULL or a stock object.
BOOL DeleteObject(HGDIOBJ object);

// Converts `lines` scan lines of the DIB at `bits` (described by `info`),
// counted from the bottom line, into the bitmap; `start` must be 0. The
// bitmap and the source may differ in orientation; a source wider or taller
// than the bitmap is clipped. Each pixel becomes blue, green, red and a
// fourth byte: 0 for colour-table and 24-bit sources, the source's own fourth
// byte for 32-bit BI_RGB, the alpha mask's value (255 without one) for bit
// fields.
//
// biSizeImage bounds the source: the conversion reads at most that many bytes
// of `bits` (an uncompressed source with biSizeImage 0 is taken to hold
// exactly its rows). Uncompressed sources must hold every row converted,
// except for the padding after the last one; an RLE source that ends before
// the last line without its end-of-bitmap code fails. Pixels an RLE source
// skips with a delta or leaves behind at an early end stay as they were.
// Colour-table entries are read up to biClrUsed (the whole table of the depth
// when 0), so the table must be that long; indices past it give black.
//
// Answers the lines converted, 0 on failure (a format it does not convert,
// a source too short for its rows, a truncated RLE stream).
int SetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info,
              UINT usage);

// Nothing is queued here: the conversion is done when SetDIBits returns.
BOOL GdiFlush();

} // namespace win32
