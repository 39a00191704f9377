// TGA reader: true-colour files, uncompressed (image type 2) or run-length
// coded (type 10), with 24-bit B, G, R or 32-bit B, G, R, A pixels. A frame is
// decoded straight into the caller's buffer; row mode decodes the frame once
// into the handle's row cache and hands its rows out top row first.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#include "bytes.h"
#include "fb_drivers.h"
#include "fb_limits.h"
#include "fd_source.h"

namespace {

constexpr int kHeaderSize = 18;

// Header fields.
constexpr int kIdLength = 0;
constexpr int kColourMapType = 1;
constexpr int kImageType = 2;
constexpr int kWidth = 12;
constexpr int kHeight = 14;
constexpr int kPixelDepth = 16;
constexpr int kDescriptor = 17;

constexpr int kUncompressed = 2;
constexpr int kRunLength = 10;
constexpr uint8_t kTopOrigin = 0x20;
constexpr uint8_t kRunPacket = 0x80;
constexpr int kMaxPacket = 128;

} // namespace

struct TgaState {
    uint8_t alpha = 0;           // 32-bit pixels: byte 3 is A
    uint32_t bitsPerChannel = 0; // pixel depth over the bytes of a pixel
    uint8_t header[kHeaderSize] = {};

    int imageType = 0;
    size_t pixelSize = 3;
    bool topFirst = false;  // the file's first row is the image's top row
    off_t dataOffset = 0;   // the first pixel byte, after the ID field
    bool delivered = false; // the whole picture has been handed out

    // Row cache: the decoded frame (bottom row first) and the row handed out
    // last, which moves from the frame's end back to its start.
    uint8_t* frame = nullptr;
    uint8_t* row = nullptr;
};

namespace {

off_t seekTGA(FBprivate* p, off_t offset, int whence) {
    off_t at = lseek(p->fd, offset, whence);
    if (at < 0) FBerrorf("FBseekTGA: (%s) File seek failed: %s.", p->fb->name, strerror(errno));
    return at;
}

void emptyCache(TgaState* s) {
    free(s->frame);
    s->frame = s->row = nullptr;
}

inline void storePixels(const TgaState* s, const uint8_t* in, uint8_t* out, size_t n) {
    const size_t step = s->pixelSize;
    if (s->alpha) {
        for (size_t i = 0; i < n; ++i, in += step, out += 4) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = in[3];
        }
    } else {
        for (size_t i = 0; i < n; ++i, in += step, out += 4) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = 255;
        }
    }
}

bool rowCutShort(FBprivate* p, int row) {
    FBerrorf("FBreadFrameTGA: \"%s\" ends inside its pixel data (row=%d of %d)", p->fb->name, row,
             static_cast<int>(p->fb->height));
    return false;
}

// Decodes file row `row` into width RGBA pixels; a packet may not cross the
// row's end.
bool decodeRow(FBprivate* p, FBfdSource& in, uint8_t* out, int row) {
    const TgaState* s = p->tga;
    const size_t width = static_cast<size_t>(p->fb->width);
    if (s->imageType == kUncompressed) {
        const uint8_t* bytes = in.take(width * s->pixelSize);
        if (!bytes) return rowCutShort(p, row);
        storePixels(s, bytes, out, width);
        return true;
    }
    size_t count = 0;
    while (count < width) {
        uint8_t c;
        if (!in.byte(&c)) return rowCutShort(p, row);
        const size_t n = (c & 0x7F) + 1u;
        if (n > width - count) {
            FBerrorf(
                "FBreadFrameTGA: run-length packet crosses the end of row %d of \"%s\" (count=%zu, left=%zu)",
                row, p->fb->name, n, width - count);
            return false;
        }
        uint8_t* at = out + 4 * count;
        if (c & kRunPacket) {
            const uint8_t* px = in.take(s->pixelSize);
            if (!px) return rowCutShort(p, row);
            storePixels(s, px, at, 1);
            for (size_t i = 1; i < n; ++i)
                memcpy(at + 4 * i, at, 4);
        } else {
            const uint8_t* px = in.take(n * s->pixelSize);
            if (!px) return rowCutShort(p, row);
            storePixels(s, px, at, n);
        }
        count += n;
    }
    return true;
}

// Decodes the whole picture from the start of the pixel data into a frame of
// the library's layout (bottom row first).
bool decodeFrame(FBprivate* p, uint8_t* frame) {
    FB* fb = p->fb;
    const TgaState* s = p->tga;
    if (seekTGA(p, s->dataOffset, SEEK_SET) < 0) return false;
    const size_t rowBytes = 4 * static_cast<size_t>(fb->width);
    FBfdSource in(p->fd, std::max<size_t>(65536, static_cast<size_t>(fb->width) * s->pixelSize));
    for (int i = 0; i < fb->height; ++i) {
        const int y = s->topFirst ? fb->height - 1 - i : i;
        if (!decodeRow(p, in, frame + static_cast<size_t>(y) * rowBytes, i)) return false;
    }
    return true;
}

bool pastEnd(FBprivate* p) {
    if (!p->tga->delivered) return false;
    FBerrorf("FB: attempt to read past EOF on TGA file '%s'.\n", p->fb->name);
    return true;
}

int readFrameTGA(FBprivate* p, void* pixels) {
    if (!p || !p->fb || !p->tga || !pixels) return 0;
    if (pastEnd(p)) return 0;
    if (!decodeFrame(p, static_cast<uint8_t*>(pixels))) return 0;
    p->tga->delivered = true;
    return p->fb->width * p->fb->height;
}

int readLineTGA(FBprivate* p, void* pixels) {
    if (!p || !p->fb || !p->tga || !pixels) return 0;
    FB* fb = p->fb;
    TgaState* s = p->tga;
    if (pastEnd(p)) return 0;
    const size_t rowBytes = 4 * static_cast<size_t>(fb->width);
    if (!s->frame) {
        const size_t frameBytes = rowBytes * static_cast<size_t>(fb->height);
        s->frame = static_cast<uint8_t*>(calloc(frameBytes, 1));
        if (!s->frame) {
            FBerrorf("FBreadLineTGA: no memory for the rows of \"%s\" (bytes=%zu)", fb->name, frameBytes);
            return 0;
        }
        if (!decodeFrame(p, s->frame)) {
            emptyCache(s);
            return 0;
        }
        s->row = s->frame + frameBytes;
    }
    s->row -= rowBytes;
    memcpy(pixels, s->row, rowBytes);
    if (s->row == s->frame) {
        emptyCache(s);
        s->delivered = true;
    }
    return fb->width;
}

int bitsPerChannelTGA(FBprivate* p) {
    return p && p->tga ? static_cast<int>(p->tga->bitsPerChannel) : 0;
}

int closeTGA(FBprivate* p) {
    if (!p) return 1;
    if (p->tga) emptyCache(p->tga);
    delete p->tga;
    p->tga = nullptr;
    FBreleaseFd(p);
    return 1;
}

// Checks the header before anything is allocated or read for it: a true-colour
// image of 24 or 32 bits within the FB size limits, whose pixel data the rest
// of the file can hold.
bool checkHeader(FBprivate* p, const uint8_t* h) {
    const char* name = p->fb->name;
    if (h[kColourMapType] != 0) {
        FBerrorf("FBopenReadTGA: \"%s\": colour-mapped TGA files are not supported (colour map type=%d, "
                 "supported=0)",
                 name, h[kColourMapType]);
        return false;
    }
    if (h[kImageType] != kUncompressed && h[kImageType] != kRunLength) {
        FBerrorf("FBopenReadTGA: \"%s\": TGA image type %d is not supported (supported=2, 10)", name,
                 h[kImageType]);
        return false;
    }
    const int depth = h[kPixelDepth];
    if (depth != 24 && depth != 32) {
        FBerrorf("FBopenReadTGA: \"%s\": TGA pixel depth %d is not supported (supported=24, 32)", name,
                 depth);
        return false;
    }
    const int width = bytes::get_u16le(h + kWidth);
    const int height = bytes::get_u16le(h + kHeight);
    if (!FBcheckSize(p, "FBopenReadTGA", width, height)) return false;

    // The fewest bytes the pixel data can take: every pixel stored, or one run
    // packet per 128 pixels of each row.
    const uint64_t pixelSize = static_cast<uint64_t>(depth / 8);
    const uint64_t needed =
        h[kImageType] == kUncompressed
            ? static_cast<uint64_t>(width) * height * pixelSize
            : static_cast<uint64_t>(height) * ((width + kMaxPacket - 1) / kMaxPacket) * (1 + pixelSize);
    uint64_t left;
    if (!FBbytesLeft(p->fd, &left)) return true;
    const size_t least = decode_bound::storedBytes(h[kIdLength] + needed);
    return FBcheckDeclaredSize(
        decode_bound::Codec::Stored, least, decode_bound::storedBytes(left), 0,
        "FBopenReadTGA: \"%s\" is too short for its %dx%d image (bytes=%llu, needed=%zu)", name, width,
        height, static_cast<unsigned long long>(left), least);
}

} // namespace

constexpr FBslots FBreadSlotsTGA =
    FBslots().withRead(readFrameTGA, readLineTGA).withBitsPerChannel(bitsPerChannelTGA).withClose(closeTGA);

int FBopenReadTGA(FBprivate* p) {
    if (!p || !p->fb) return 0;
    FB* fb = p->fb;
    if (seekTGA(p, 0, SEEK_SET) < 0) return 0;
    uint8_t h[kHeaderSize];
    const ssize_t got = FBreadFully(p->fd, h, sizeof h);
    if (got != kHeaderSize) {
        FBerrorf("FBopenReadTGA: \"%s\" is shorter than a TGA header (bytes=%d, needed=%d)", fb->name,
                 static_cast<int>(got < 0 ? 0 : got), kHeaderSize);
        return 0;
    }
    if (!checkHeader(p, h)) return 0;

    auto* s = new (std::nothrow) TgaState;
    if (!s) {
        FBerrorf("FBopenReadTGA: \"%s\" cannot be opened: out of memory", fb->name);
        return 0;
    }
    memcpy(s->header, h, sizeof h);
    s->imageType = h[kImageType];
    s->pixelSize = h[kPixelDepth] / 8;
    s->alpha = s->pixelSize == 4 ? 1 : 0;
    s->bitsPerChannel = s->alpha ? h[kPixelDepth] >> 2 : h[kPixelDepth] / 3u;
    s->topFirst = (h[kDescriptor] & kTopOrigin) != 0;
    s->dataOffset = kHeaderSize + h[kIdLength];

    fb->width = static_cast<int16_t>(bytes::get_u16le(h + kWidth));
    fb->height = static_cast<int16_t>(bytes::get_u16le(h + kHeight));
    fb->channels = s->alpha ? 4 : 3;
    p->tga = s;
    FBinstallSlots(p, FBreadSlotsTGA);
    return 1;
}
