// TIFF driver: reads 8-bit, 16-bit, palette and SGI LogLuv files through
// libtiff's scanline interface and writes 8-bit, 16-bit and LogLuv files.
//
// Read side: rows come out top row first in row mode and bottom row first in
// a frame, with the Orientation tag choosing the file row and the direction
// along it. 16-bit files give their high bytes, or, after FBtiff16_set, 8-byte
// pixels (bytes 0-3 the high bytes of R, G, B, A, bytes 4-7 their low bytes).
// LogLuv data is decoded by libtiff to CIE XYZ floats and converted to RGB.
//
// Write side: the header step fixes every tag before the first row; rows go
// to libtiff top row first.
#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "base/ymBase.h"
#include "bytes.h"
#include "fb_drivers.h"
#include "fb_limits.h"
#include "frame_rows.h"
#include "fmt_tiff.h"
#include "imagetype/TypedImage.h"

namespace {

const char kSourceName[] = "libfb/fmt_tiff";

// libtiff's pseudo-tag choosing the sample format that the LogLuv codec
// delivers and takes; 0 is 32-bit IEEE float.
constexpr ttag_t kSgiLogDataFmt = TIFFTAG_SGILOGDATAFMT;
constexpr int kSgiLogFloat = SGILOGDATAFMT_FLOAT;

// More samples than this per pixel make a row buffer far beyond any picture
// the driver can deliver.
constexpr int kMaxSamplesPerPixel = 16;
// Reading a compressed strip out of order decodes it whole into memory; a
// strip beyond this is refused instead.
constexpr size_t kMaxStripCache = 64u << 20;

// How one file row becomes delivered pixels.
enum ConvertKind : uint8_t {
    kPalette,
    kByte1,
    kByte3,
    kByte4,
    kShort1,
    kShort3,
    kShort4,
    kWide1,
    kWide3,
    kWide4,
    kFloatToByte,
    kConvertKinds
};

} // namespace

// The driver record of one TIFF handle.
struct TiffState {
    int32_t rowKey; // width x bitsPerSample x channels the row buffer was made for; -1 none
    int32_t warned; // 1 once an orientation warning was printed
    int32_t bytesPerSample;
    int32_t tiff16; // non-zero: 16-bit reads deliver 8-byte pixels
    uint16_t dataType;
    uint16_t bitsPerSample;
    uint16_t samplesPerPixel;
    uint16_t planarConfig;
    uint16_t orientation;
    uint16_t sampleFormat;
    uint16_t minSampleValue;
    uint32_t maxSampleValue;
    uint16_t photometric;
    uint16_t compression;
    uint16_t* colorMap; // 3 x 2^bitsPerSample entries: all red, then green, then blue
    uint32_t rowsPerStrip;
    uint8_t* rowBuffer;

    // Read side only.
    size_t scanlineSize; // bytes of one file row as libtiff delivers it
    uint32_t fileHeight; // ImageLength
    uint32_t nextRow;    // the row libtiff's scanline decoder stands at; UINT32_MAX unknown
    uint8_t* stripCache; // a whole strip decoded for rows read out of order
    uint32_t cacheFirst; // first row held in stripCache
    uint32_t cacheRows;  // rows held; 0 none
    uint8_t kind;        // ConvertKind of an ordinary read
    uint8_t wideKind;    // ConvertKind with 8-byte pixels; kConvertKinds when none
    uint8_t xyz;         // float samples are CIE XYZ (LogLuv), not RGB
};

const float rgbToXyzMatrix[9] = {0.5140832f,  0.3238887f,  0.1620281f, 0.2650741f, 0.6701146f,
                                 0.06481124f, 0.02409765f, 0.1228543f, 0.853348f};
const float xyzToRgbMatrix[9] = {2.56562f,    -1.166989f,  -0.3985109f, -1.022095f, 1.978261f,
                                 0.04382098f, 0.07469799f, -0.2518506f, 1.1768f};

void FBmat3MulVec(float out[3], const float m[9], const float v[3]) {
    out[0] = m[0] * v[0] + m[1] * v[1] + m[2] * v[2];
    out[1] = m[3] * v[0] + m[4] * v[1] + m[5] * v[2];
    out[2] = m[6] * v[0] + m[7] * v[1] + m[8] * v[2];
}

namespace {

TIFF* tiffOf(FBprivate* p) {
    return static_cast<TIFF*>(p->driver);
}

TiffState* newState(int bits) {
    auto* s = static_cast<TiffState*>(FBcalloc(sizeof(TiffState), "FBopen"));
    s->rowKey = -1;
    s->warned = 0;
    s->bytesPerSample = -1;
    s->tiff16 = 0;
    s->bitsPerSample = static_cast<uint16_t>(bits);
    s->nextRow = UINT32_MAX;
    s->wideKind = kConvertKinds;
    return s;
}

int bytesFor(int bits) {
    return bits / 8 + (bits % 8 ? 1 : 0);
}

// The row buffer rule: reuse while width, depth and channels stay the same.
uint8_t* rowBufferFor(FBprivate* p, size_t size) {
    TiffState* s = p->tiff;
    const int32_t key = p->fb->width * s->bitsPerSample * p->fb->channels;
    if (s->rowBuffer && s->rowKey == key) return s->rowBuffer;
    if (s->rowBuffer) MA_free(s->rowBuffer, __LINE__, kSourceName);
    s->rowBuffer = static_cast<uint8_t*>(MA_malloc(size, __LINE__, kSourceName, 1));
    s->rowKey = s->rowBuffer ? key : -1;
    if (!s->rowBuffer)
        FBerrorf("FB: can't allocate a TIFF row buffer for %s (bytes=%lu)", p->fb->name,
                 static_cast<unsigned long>(size));
    return s->rowBuffer;
}

uint16_t sample16(const uint8_t* row, size_t index) {
    uint16_t v;
    memcpy(&v, row + 2 * index, 2);
    return v;
}

float sampleFloat(const uint8_t* row, size_t index) {
    float v;
    memcpy(&v, row + 4 * index, 4);
    return v;
}

uint8_t clampToByte(float v) {
    if (!(v > 0.0f)) return 0; // also NaN
    if (v >= 255.0f) return 255;
    return static_cast<uint8_t>(v);
}

// ---- Row conversions --------------------------------------------------------
// Output pixel i takes file pixel x = start + i * step.

struct RowWalk {
    const TiffState* s;
    const uint8_t* row;
    uint8_t* out;
    int width;
    int start;
    int step;
};

void convertPalette(const RowWalk& w) {
    const uint16_t* map = w.s->colorMap;
    const size_t n = size_t{1} << w.s->bitsPerSample;
    for (int i = 0, x = w.start; i < w.width; ++i, x += w.step) {
        const uint8_t index = w.row[x];
        uint8_t* px = w.out + 4 * static_cast<size_t>(i);
        px[0] = static_cast<uint8_t>(map[index] >> 8);
        px[1] = static_cast<uint8_t>(map[n + index] >> 8);
        px[2] = static_cast<uint8_t>(map[2 * n + index] >> 8);
        px[3] = index;
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Four pixels a step with SSSE3, while the 16 bytes read lie in the row;
// answers the pixels done.
__attribute__((target("ssse3"))) int expandRgbSsse3(const uint8_t* in, uint8_t* out, int width) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int i = 0;
    for (; i + 6 <= width; i += 4) {
        const __m128i rgb =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * static_cast<size_t>(i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * static_cast<size_t>(i)),
                         _mm_or_si128(_mm_shuffle_epi8(rgb, spread), opaque));
    }
    return i;
}

bool haveSsse3() {
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}
#endif

// RGB side by side into RGBA: a word a pixel, its fourth byte (the next
// pixel's red) made opaque; the last pixel alone, as its word would pass the
// row's end.
void expandRgb(const uint8_t* in, uint8_t* out, int width) {
    static const uint8_t kOpaque[4] = {0, 0, 0, 255};
    uint32_t opaque;
    memcpy(&opaque, kOpaque, 4);
    int i = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (haveSsse3()) i = expandRgbSsse3(in, out, width);
#endif
    for (; i + 1 < width; ++i) {
        uint32_t pixel;
        memcpy(&pixel, in + 3 * static_cast<size_t>(i), 4);
        pixel |= opaque;
        memcpy(out + 4 * static_cast<size_t>(i), &pixel, 4);
    }
    if (i < width) {
        const uint8_t* last = in + 3 * static_cast<size_t>(i);
        const uint8_t px[4] = {last[0], last[1], last[2], 255};
        memcpy(out + 4 * static_cast<size_t>(i), px, 4);
    }
}

template <int Channels> void convertBytes(const RowWalk& w) {
    const size_t spp = w.s->samplesPerPixel;
    if (Channels == 3 && spp == 3 && w.step == 1) {
        expandRgb(w.row + 3 * static_cast<size_t>(w.start), w.out, w.width);
        return;
    }
    for (int i = 0, x = w.start; i < w.width; ++i, x += w.step) {
        const uint8_t* in = w.row + static_cast<size_t>(x) * spp;
        uint8_t* px = w.out + 4 * static_cast<size_t>(i);
        if (Channels == 1) {
            px[0] = px[1] = px[2] = 0;
            px[3] = in[0];
        } else {
            px[0] = in[0];
            px[1] = in[1];
            px[2] = in[2];
            px[3] = Channels == 4 ? in[3] : 255;
        }
    }
}

template <int Channels> void convertShorts(const RowWalk& w) {
    const size_t spp = w.s->samplesPerPixel;
    for (int i = 0, x = w.start; i < w.width; ++i, x += w.step) {
        const size_t base = static_cast<size_t>(x) * spp;
        uint8_t* px = w.out + 4 * static_cast<size_t>(i);
        if (Channels == 1) {
            px[0] = px[1] = px[2] = 0;
            px[3] = static_cast<uint8_t>(sample16(w.row, base) >> 8);
        } else {
            for (int c = 0; c < 3; ++c)
                px[c] = static_cast<uint8_t>(sample16(w.row, base + c) >> 8);
            px[3] = Channels == 4 ? static_cast<uint8_t>(sample16(w.row, base + 3) >> 8) : 255;
        }
    }
}

// 8-byte pixels: bytes 0-3 the high bytes of R, G, B, A, bytes 4-7 the low.
template <int Channels> void convertWide(const RowWalk& w) {
    const size_t spp = w.s->samplesPerPixel;
    for (int i = 0, x = w.start; i < w.width; ++i, x += w.step) {
        const size_t base = static_cast<size_t>(x) * spp;
        uint8_t* px = w.out + 8 * static_cast<size_t>(i);
        uint16_t v[4] = {0, 0, 0, 0xFFFF};
        if (Channels == 1) {
            v[3] = sample16(w.row, base);
        } else {
            for (int c = 0; c < Channels; ++c)
                v[c] = sample16(w.row, base + c);
        }
        for (int c = 0; c < 4; ++c) {
            px[c] = static_cast<uint8_t>(v[c] >> 8);
            px[4 + c] = static_cast<uint8_t>(v[c]);
        }
    }
}

// Float samples (CIE XYZ of LogLuv data, or RGB) to 8-bit RGB; taken in file
// order whatever the orientation says about the direction.
void convertFloatToByte(const RowWalk& w) {
    for (int i = 0; i < w.width; ++i) {
        float in[3] = {sampleFloat(w.row, 3 * static_cast<size_t>(i)),
                       sampleFloat(w.row, 3 * static_cast<size_t>(i) + 1),
                       sampleFloat(w.row, 3 * static_cast<size_t>(i) + 2)};
        float rgb[3];
        if (w.s->xyz)
            FBmat3MulVec(rgb, xyzToRgbMatrix, in);
        else
            memcpy(rgb, in, sizeof rgb);
        uint8_t* px = w.out + 4 * static_cast<size_t>(i);
        for (int c = 0; c < 3; ++c)
            px[c] = clampToByte(rgb[c] * 255.0f);
        px[3] = 255;
    }
}

typedef void (*ConvertFn)(const RowWalk& w);
const ConvertFn kConverters[kConvertKinds] = {
    convertPalette,   convertBytes<1>, convertBytes<3>, convertBytes<4>, convertShorts<1>,   convertShorts<3>,
    convertShorts<4>, convertWide<1>,  convertWide<3>,  convertWide<4>,  convertFloatToByte,
};

// ---- Orientation ------------------------------------------------------------

struct OrientationRule {
    bool fromBottom; // file row height - 1 - r
    bool mirrored;   // walk each row from its right end
    const char* warning;
};

// Indexed by the tag's value; 0 stands for every value outside 1..8.
const OrientationRule kOrientations[9] = {
    {false, false, nullptr},
    {false, false, nullptr},
    {false, true, nullptr},
    {true, true, nullptr},
    {true, false, nullptr},
    {true, false, "LeftTop: This orientation not supported properly"},
    {false, false, "RightTop: This orientation not supported properly"},
    {false, true, "RightBottom: This orientation not supported properly"},
    {true, true, "LeftBottom: This orientation not supported properly"},
};

const OrientationRule& orientationRule(const TiffState* s) {
    return kOrientations[s->orientation <= 8 ? s->orientation : 0];
}

// The file row that row cursor r reads, printing the orientation's warning
// the first time on this handle.
uint32_t chooseFileRow(FBprivate* p, const OrientationRule& rule) {
    TiffState* s = p->tiff;
    if (rule.warning && !s->warned) {
        fputs(rule.warning, stdout);
        fflush(stdout);
        s->warned = 1;
    }
    const uint32_t r = static_cast<uint32_t>(p->fb->row);
    return rule.fromBottom ? s->fileHeight - 1 - r : r;
}

// ---- Fetching file rows -------------------------------------------------------

// Decodes the whole strip holding `row` into the strip cache. The scanline
// decoder of a compressed strip only moves forward, so rows wanted in another
// order (bottom-up orientations) come from here.
bool fillStripCache(FBprivate* p, uint32_t row) {
    TiffState* s = p->tiff;
    TIFF* tif = tiffOf(p);
    const uint32_t strip = TIFFComputeStrip(tif, row, 0);
    const uint32_t first = strip * s->rowsPerStrip;
    if (strip >= TIFFNumberOfStrips(tif) || first > row) return false;
    const uint32_t rows = s->fileHeight - first < s->rowsPerStrip ? s->fileHeight - first : s->rowsPerStrip;
    size_t bytes;
    if (!bytes::mul_size(rows, s->scanlineSize, &bytes) || bytes > kMaxStripCache) {
        FBerrorf("FB: TIFF strip of %s too large to read out of order (bytes=%lu, limit=%lu)", p->fb->name,
                 static_cast<unsigned long>(rows) * static_cast<unsigned long>(s->scanlineSize),
                 static_cast<unsigned long>(kMaxStripCache));
        return false;
    }
    s->cacheRows = 0;
    if (s->stripCache) MA_free(s->stripCache, __LINE__, kSourceName);
    s->stripCache = static_cast<uint8_t*>(MA_malloc(bytes, __LINE__, kSourceName, 1));
    if (!s->stripCache) return false;
    s->nextRow = UINT32_MAX;
    if (TIFFReadEncodedStrip(tif, strip, s->stripCache, static_cast<tmsize_t>(bytes)) !=
        static_cast<tmsize_t>(bytes))
        return false;
    s->cacheFirst = first;
    s->cacheRows = rows;
    return true;
}

// One file row as libtiff delivers it, or NULL when it cannot be read.
const uint8_t* fetchFileRow(FBprivate* p, uint32_t row) {
    TiffState* s = p->tiff;
    if (row >= s->fileHeight) return nullptr;
    if (s->cacheRows && row - s->cacheFirst < s->cacheRows)
        return s->stripCache + static_cast<size_t>(row - s->cacheFirst) * s->scanlineSize;
    const bool inOrder =
        row == s->nextRow || row % s->rowsPerStrip == 0 || s->compression == COMPRESSION_NONE;
    if (!inOrder) return fillStripCache(p, row) ? fetchFileRow(p, row) : nullptr;
    uint8_t* buffer = rowBufferFor(p, s->scanlineSize);
    if (!buffer) return nullptr;
    if (TIFFReadScanline(tiffOf(p), buffer, row, 0) != 1) {
        s->nextRow = UINT32_MAX;
        return nullptr;
    }
    s->nextRow = row + 1;
    return buffer;
}

bool pastEnd(FBprivate* p) {
    FB* fb = p->fb;
    if (fb->row >= 0 && fb->row < fb->height) return false;
    FBerrorf("FB: attempt to read past EOF on %s.\n", fb->name);
    return true;
}

void advanceRow(FBprivate* p) {
    FB* fb = p->fb;
    ++fb->row;
    if (fb->row >= fb->height) p->eof = 1;
}

bool wideRead(const TiffState* s) {
    return s->tiff16 && s->wideKind != kConvertKinds;
}

} // namespace

// ---- Read side ------------------------------------------------------------------

int FBreadLineTIFF(FBprivate* p, void* pixels) {
    if (pastEnd(p)) return -1;
    TiffState* s = p->tiff;
    const OrientationRule& rule = orientationRule(s);
    const uint8_t* row = fetchFileRow(p, chooseFileRow(p, rule));
    if (!row) {
        FBerrorf("FB: read of runlength packet from %s failed.\n", p->fb->name);
        return 0;
    }
    const int width = p->fb->width;
    const uint8_t kind = wideRead(s) ? s->wideKind : s->kind;
    const bool mirrored = rule.mirrored && kind != kFloatToByte;
    RowWalk walk = {
        s, row, static_cast<uint8_t*>(pixels), width, mirrored ? width - 1 : 0, mirrored ? -1 : 1};
    kConverters[kind](walk);
    advanceRow(p);
    return width;
}

int FBreadFrameTIFF(FBprivate* p, void* pixels) {
    FB* fb = p->fb;
    const size_t pixelSize = wideRead(p->tiff) ? 8 : 4;
    // The frame holds the bottom row first: the first row read goes last.
    const FBframeRows rows = FBframeByRowsFrom(fb, static_cast<uint8_t*>(pixels), fb->height - 1,
                                               static_cast<size_t>(fb->width) * pixelSize,
                                               [p](uint8_t* row, int) { return FBreadLineTIFF(p, row); });
    const int64_t delivered = rows.sum(fb->width);
    // -1 (-2 with 8-byte pixels) when the first row was past the end.
    if (delivered < 0) return static_cast<int>(delivered * static_cast<int64_t>(pixelSize / 4));
    return FBcountResult(static_cast<uint64_t>(delivered) * (pixelSize / 4));
}

int FBreadLineTIFFfloat(FBprivate* p, float* out) {
    if (pastEnd(p)) return -1;
    TiffState* s = p->tiff;
    const uint8_t* row = fetchFileRow(p, chooseFileRow(p, orientationRule(s)));
    if (!row) {
        FBerrorf("FB: read of runlength packet from %s failed.\n", p->fb->name);
        return 0;
    }
    if (s->kind != kFloatToByte) {
        FBerrorf("FB: TIFF file %s has no float samples to read (bits=%d, channels=%d)", p->fb->name,
                 s->bitsPerSample, p->fb->channels);
        return 0;
    }
    const int width = p->fb->width;
    for (int i = 0; i < width; ++i) {
        float in[3];
        memcpy(in, row + 12 * static_cast<size_t>(i), sizeof in);
        if (s->xyz)
            FBmat3MulVec(out + 3 * static_cast<size_t>(i), xyzToRgbMatrix, in);
        else
            memcpy(out + 3 * static_cast<size_t>(i), in, sizeof in);
    }
    advanceRow(p);
    return width;
}

uint64_t FBreadFrameTIFFfloat(FBprivate* p, float* pixels) {
    const int width = p->fb->width, height = p->fb->height, channels = p->fb->channels;
    const size_t rowFloats = static_cast<size_t>(width) * static_cast<size_t>(channels);
    size_t rows = 0;
    while (rows < static_cast<size_t>(height) && FBreadLineTIFFfloat(p, pixels + rows * rowFloats) == width)
        ++rows;
    return rows * rowFloats;
}

// Answers the pixels of the rows read: fewer than the picture's when a row
// failed (the rows not read stay zero).
int FBreadImageTIFF(FBprivate* p, ymImage::Image* image) {
    if (!image || image->pixelType() != ymImage::PixelFloat3) return 0;
    image->allocate(p->fb->width, p->fb->height);
    if (!image->pixels() || p->fb->channels < 1) return 0;
    const uint64_t floats = FBreadFrameTIFFfloat(p, static_cast<float*>(image->pixels()));
    if (floats == 0) return 0;
    ymImage::imageFlipVertical(image);
    return FBcountResult(floats / static_cast<uint64_t>(p->fb->channels));
}

ymImage::PixelTypeId FBgetPixelTypeTIFF(FBprivate* p) {
    const int format = p->fb->format, channels = p->fb->channels;
    if (format == FBformat::TIFF8) {
        if (channels == 1) return ymImage::PixelByte1;
        if (channels == 3 || channels == 4) return ymImage::PixelByte4;
    } else if (format == FBformat::TIFF16 || format == FBformat::TIFF32) {
        if (channels == 1) return ymImage::PixelFloat1;
        if (channels == 3) return ymImage::PixelFloat3;
        if (channels == 4) return ymImage::PixelFloat4;
    }
    return ymImage::PixelUnsupported;
}

int FBget_BitsPerChannelTIFF(FBprivate* p) {
    if (!p->tiff) {
        FBerrorf("FBget_BitsPerChannel: (%s) TIFF header is NULL: %s.", p->fb->name, strerror(errno));
        return -1;
    }
    return p->tiff->bitsPerSample;
}

int FBcloseTIFF(FBprivate* p) {
    // The descriptor belongs to libtiff's handle.
    p->ownsFd = 0;
    int result = 1;
    if (TIFF* tif = tiffOf(p)) {
        if ((p->fb->mode & 2) && TIFFFlush(tif) != 1) {
            FBerrorf("FBclose: (%s) could not finish the TIFF file.", p->fb->name);
            result = 0;
        }
        TIFFClose(tif);
        p->driver = nullptr;
        p->fd = -1;
    }
    if (TiffState* s = p->tiff) {
        if (s->colorMap) MA_free(s->colorMap, __LINE__, kSourceName);
        if (s->rowBuffer) MA_free(s->rowBuffer, __LINE__, kSourceName);
        if (s->stripCache) MA_free(s->stripCache, __LINE__, kSourceName);
        free(s);
        p->tiff = nullptr;
    }
    return result;
}

namespace {

// Releases what a failed open made and answers 0.
int openFailed(FBprivate* p) {
    FBcloseTIFF(p);
    return 0;
}

// Opens libtiff on a duplicate of the handle's descriptor, so that a caller's
// descriptor (FBopenfd, standard input) is read as it is and stays open.
TIFF* openOnDuplicate(FBprivate* p, const char* mode) {
    const int fd = fcntl(p->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    TIFF* tif = TIFFFdOpen(fd, p->fb->name, mode);
    if (!tif) close(fd);
    return tif;
}

void readTags(TIFF* tif, TiffState* s, uint32_t* width, uint32_t* height) {
    uint16_t maxSample = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_MINSAMPLEVALUE, &s->minSampleValue);
    TIFFGetFieldDefaulted(tif, TIFFTAG_MAXSAMPLEVALUE, &maxSample);
    s->maxSampleValue = maxSample;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &s->rowsPerStrip);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &s->compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &s->bitsPerSample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &s->samplesPerPixel);
    TIFFGetFieldDefaulted(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFGetFieldDefaulted(tif, TIFFTAG_DATATYPE, &s->dataType);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &s->planarConfig);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &s->orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &s->sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &s->photometric);
}

// A palette file's colour map, checked before any index is looked up.
bool readColorMap(FBprivate* p, TIFF* tif) {
    TiffState* s = p->tiff;
    if (s->bitsPerSample < 1 || s->bitsPerSample > 8) {
        FBerrorf("FBopen: (%s) TIFF palette depth not supported (bits=%d, limit=8).", p->fb->name,
                 s->bitsPerSample);
        return false;
    }
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) != 1 || !red || !green || !blue) {
        FBerrorf("FBopen: (%s) TIFF palette image has no colour map.", p->fb->name);
        return false;
    }
    const size_t n = size_t{1} << s->bitsPerSample;
    s->colorMap = static_cast<uint16_t*>(MA_malloc(3 * n * sizeof(uint16_t), __LINE__, kSourceName, 1));
    if (!s->colorMap) {
        FBerrorf("FBopen: (%s) can't allocate the TIFF colour map.", p->fb->name);
        return false;
    }
    memcpy(s->colorMap, red, n * sizeof(uint16_t));
    memcpy(s->colorMap + n, green, n * sizeof(uint16_t));
    memcpy(s->colorMap + 2 * n, blue, n * sizeof(uint16_t));
    return true;
}

// The format code by depth; the warning on standard output is what users of
// the reader have always seen, the error text says the same.
bool chooseFormat(FBprivate* p, TIFF* tif) {
    TiffState* s = p->tiff;
    switch (s->bitsPerSample) {
    case 8:
        p->fb->format = FBformat::TIFF8;
        return true;
    case 16:
        p->fb->format = FBformat::TIFF16;
        return true;
    case 32:
        p->fb->format = FBformat::TIFF32;
        if (s->photometric == PHOTOMETRIC_LOGL || s->photometric == PHOTOMETRIC_LOGLUV)
            TIFFSetField(tif, kSgiLogDataFmt, kSgiLogFloat);
        return true;
    default:
        printf("Warning: TIFF images with %d bits per channel not supported.", s->bitsPerSample);
        fflush(stdout);
        FBerrorf("FBopen: (%s) TIFF images with %d bits per channel not supported.", p->fb->name,
                 s->bitsPerSample);
        return false;
    }
}

// Layouts the scanline reader cannot deliver are refused here, with a reason.
bool checkLayout(FBprivate* p, TIFF* tif) {
    TiffState* s = p->tiff;
    const char* name = p->fb->name;
    if (TIFFIsTiled(tif)) {
        FBerrorf("FBopen: (%s) tiled TIFF images are not supported.", name);
        return false;
    }
    if (!TIFFIsCODECConfigured(s->compression)) {
        FBerrorf("FBopen: (%s) TIFF compression not supported (compression=%d).", name, s->compression);
        return false;
    }
    if (s->planarConfig != PLANARCONFIG_CONTIG && s->samplesPerPixel > 1) {
        FBerrorf("FBopen: (%s) TIFF images with separate planes are not supported (planar=%d).", name,
                 s->planarConfig);
        return false;
    }
    if (s->samplesPerPixel < 1 || s->samplesPerPixel == 2 || s->samplesPerPixel > kMaxSamplesPerPixel) {
        FBerrorf("FBopen: (%s) TIFF samples per pixel not supported (samples=%d, limit=%d).", name,
                 s->samplesPerPixel, kMaxSamplesPerPixel);
        return false;
    }
    return true;
}

// 32-bit samples are read as float CIE XYZ (LogLuv) or float RGB, three per
// pixel; nothing else of that depth has a meaning the reader could deliver.
bool checkFloatLayout(FBprivate* p) {
    TiffState* s = p->tiff;
    const bool logLuv = s->photometric == PHOTOMETRIC_LOGLUV;
    const bool floatRgb = s->photometric == PHOTOMETRIC_RGB && s->sampleFormat == SAMPLEFORMAT_IEEEFP;
    if (s->samplesPerPixel == 3 && (logLuv || floatRgb)) {
        s->xyz = logLuv;
        return true;
    }
    FBerrorf("FBopen: (%s) TIFF float layout not supported (photometric=%d, samples=%d, format=%d).",
             p->fb->name, s->photometric, s->samplesPerPixel, s->sampleFormat);
    return false;
}

// The conversion of every row, and the check that it stays inside the row
// that libtiff delivers.
bool chooseConversion(FBprivate* p, TIFF* tif) {
    TiffState* s = p->tiff;
    const int channels = p->fb->channels;
    const int byChannels = channels == 1 ? 0 : channels == 3 ? 1 : 2;
    if (s->colorMap) {
        s->kind = kPalette;
    } else if (s->bytesPerSample == 1) {
        s->kind = static_cast<uint8_t>(kByte1 + byChannels);
    } else if (s->bytesPerSample == 2) {
        s->kind = static_cast<uint8_t>(kShort1 + byChannels);
        s->wideKind = static_cast<uint8_t>(kWide1 + byChannels);
    } else {
        if (!checkFloatLayout(p)) return false;
        s->kind = kFloatToByte;
    }
    const tmsize_t scanline = TIFFScanlineSize(tif);
    size_t needed;
    if (scanline <= 0 || !bytes::mul_size(p->fb->width, s->samplesPerPixel, s->bytesPerSample, &needed) ||
        needed > static_cast<size_t>(scanline)) {
        FBerrorf("FBopen: (%s) TIFF row layout not supported (row bytes=%ld, needed=%lu).", p->fb->name,
                 static_cast<long>(scanline), static_cast<unsigned long>(p->fb->width) * s->samplesPerPixel);
        return false;
    }
    s->scanlineSize = static_cast<size_t>(scanline);
    return true;
}

// A header declaring far more pixel data than the file could expand to.
// None of the classic TIFF compressions expands data beyond the ratio of
// decode_bound's TiffClassic (LZW tops out near 1:1400, Deflate near 1:1032,
// PackBits and the LogLuv run-lengths near 1:64). Newer codecs (ZSTD, LZMA,
// ...) can go far beyond it, so files using them are not judged this way.
bool checkPlausibleSize(FBprivate* p, int fd) {
    TiffState* s = p->tiff;
    static const uint16_t kBounded[] = {COMPRESSION_NONE,    COMPRESSION_LZW,           COMPRESSION_PACKBITS,
                                        COMPRESSION_DEFLATE, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_JPEG,
                                        COMPRESSION_SGILOG,  COMPRESSION_SGILOG24};
    if (std::find(std::begin(kBounded), std::end(kBounded), s->compression) == std::end(kBounded))
        return true;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return true;
    using decode_bound::Codec;
    const size_t declared = decode_bound::saturatingMul(s->scanlineSize, s->fileHeight);
    const size_t stored = decode_bound::storedBytes(static_cast<uint64_t>(st.st_size));
    return FBcheckDeclaredSize(
        Codec::TiffClassic, declared, stored, 0,
        "FBopen: (%s) TIFF image data far beyond the file's size (bytes=%zu, limit=%zu).", p->fb->name,
        declared, decode_bound::mostDecoded(Codec::TiffClassic, stored, 0));
}

bool seekable(FBprivate* p) {
    return FBrewindHandle(p, "FBopen: (%s) Can't read TIFF format from a pipe.",
                          "FBopen: (%s) File seek failed: %s.");
}

// Reads the tags and decides how rows are delivered; false (message stored)
// for a file the reader cannot deliver.
bool setUpReading(FBprivate* p, TIFF* tif, int fd) {
    TiffState* s = p->tiff;
    FB* fb = p->fb;
    uint32_t width = 0, height = 0;
    readTags(tif, s, &width, &height);
    if (!FBcheckSize(p, "FBopen", static_cast<long>(width), static_cast<long>(height))) return false;
    if (!checkLayout(p, tif)) return false;
    if (s->photometric == PHOTOMETRIC_PALETTE && !readColorMap(p, tif)) return false;
    if (s->bitsPerSample > 8 && s->photometric == PHOTOMETRIC_LOGLUV) s->bitsPerSample = 32;
    s->bytesPerSample = bytesFor(s->bitsPerSample);
    if (!chooseFormat(p, tif)) return false;
    // JPEG data stored as YCbCr comes out as RGB only when libtiff converts it.
    if (s->compression == COMPRESSION_JPEG && s->photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);

    fb->width = static_cast<int16_t>(width);
    fb->height = static_cast<int16_t>(height);
    const int channels = s->samplesPerPixel == 1 ? (s->colorMap ? 3 : 1) : s->samplesPerPixel == 4 ? 4 : 3;
    fb->channels = static_cast<int16_t>(channels);
    s->fileHeight = height;
    if (s->rowsPerStrip == 0 || s->rowsPerStrip > height) s->rowsPerStrip = height;
    return chooseConversion(p, tif) && checkPlausibleSize(p, fd);
}

} // namespace

constexpr FBslots FBreadSlotsTIFF = FBslots()
                                        .withRead(FBreadFrameTIFF, FBreadLineTIFF)
                                        .withPixelType(FBgetPixelTypeTIFF)
                                        .withBitsPerChannel(FBget_BitsPerChannelTIFF)
                                        .withClose(FBcloseTIFF);
constexpr FBslots FBreadSlotsTIFF32 = FBreadSlotsTIFF.withReadImage(FBreadImageTIFF);

// The writers' frames are 8-byte pixels at 16 bits; the LogLuv writer takes
// float image objects only.
constexpr FBslots FBwriteSlotsTIFF8 = FBslots()
                                          .withWrite(FBwriteFrameTIFF, FBwriteLineTIFF)
                                          .withPixelType(FBgetPixelTypeTIFF)
                                          .withBitsPerChannel(FBget_BitsPerChannelTIFF)
                                          .withHeader(FBheaderTIFF)
                                          .withClose(FBcloseTIFF);
constexpr FBslots FBwriteSlotsTIFF16 = FBwriteSlotsTIFF8.withWriteImage(FBwriteImageTIFF16);
constexpr FBslots FBwriteSlotsTIFF32 =
    FBwriteSlotsTIFF8.withWrite(nullptr, nullptr).withWriteImage(FBwriteImageTIFFfloat);

int FBopenReadTIFF(FBprivate* p) {
    if (!seekable(p)) return 0;
    p->tiff = newState(0);
    TIFF* tif = openOnDuplicate(p, "rm");
    FBreleaseFd(p);
    if (!tif) {
        FBerror("FBopen : Error");
        return openFailed(p);
    }
    p->driver = tif;
    if (!setUpReading(p, tif, TIFFFileno(tif))) return openFailed(p);

    p->bufferBase = p->bufferCursor = p->bufferEnd = nullptr;
    // Float files also fill image objects.
    FBinstallSlots(p, p->fb->format == FBformat::TIFF32 ? FBreadSlotsTIFF32 : FBreadSlotsTIFF);
    p->fb->row = 0;
    p->carry = nullptr;
    p->carryCount = 0;
    return 1;
}

extern "C" FB_API void FBtiff16_set(FB* fb, int on) {
    FBprivate* p = FBlookup(fb);
    if (p && p->tiff) p->tiff->tiff16 = on;
}

// ---- Write side -------------------------------------------------------------------

namespace {

// A caller's descriptor or standard output is written through libtiff on a
// duplicate; libtiff seeks back to finish the file, so a pipe is refused.
TIFF* openDescriptorForWrite(FBprivate* p) {
    if (lseek(p->fd, 0, SEEK_CUR) < 0) {
        FBerrorf("FBopen: (%s) Can't write TIFF format to a pipe or terminal: %s.", p->fb->name,
                 strerror(errno));
        return nullptr;
    }
    TIFF* tif = openOnDuplicate(p, "w");
    if (!tif) FBerrorf("Can't open frame \"%s\" for writing. %s", p->fb->name, strerror(errno));
    return tif;
}

} // namespace

int FBopenWriteTIFF(FBprivate* p, int bits) {
    if (bits != 8 && bits != 16 && bits != 32) {
        FBerror("bit depth error");
        return 0;
    }
    p->tiff = newState(bits);
    p->bufferBase = p->bufferCursor = nullptr;
    FBinstallSlots(p, bits == 32 ? FBwriteSlotsTIFF32 : bits == 16 ? FBwriteSlotsTIFF16 : FBwriteSlotsTIFF8);
    FB* fb = p->fb;
    fb->format = static_cast<uint8_t>(bits == 32   ? FBformat::TIFF32
                                      : bits == 16 ? FBformat::TIFF16
                                                   : FBformat::TIFF8);
    fb->width = fb->height = fb->row = -1;

    // A named file is made here, close-on-exec, as TIFFOpen(name, "w") would
    // make it (read and write, created or truncated, 0666), and handed to
    // libtiff; standard output and a caller's descriptor are written through
    // a duplicate.
    static const char kCantOpen[] = "Can't open frame \"%s\" for writing. %s";
    if (!FBopenOutput(p, nullptr, kCantOpen, true)) return openFailed(p);
    if (!p->ownsFd) {
        TIFF* tif = openDescriptorForWrite(p);
        if (!tif) return openFailed(p);
        p->driver = tif;
        return 1;
    }
    TIFF* tif = TIFFFdOpen(p->fd, fb->name, "w");
    if (!tif) {
        FBerrorf(kCantOpen, fb->name, strerror(errno));
        FBreleaseFd(p);
        return openFailed(p);
    }
    p->driver = tif;
    p->ownsFd = 1;
    return 1;
}

namespace {

void setResolutionTags(TIFF* tif, const FB* fb) {
    const bool given = fb->resolution > 0.0f;
    const double resolution = given ? static_cast<double>(fb->resolution) : 100.0;
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, resolution);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, resolution);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT,
                 given && fb->resolutionUnit == 1 ? RESUNIT_CENTIMETER : RESUNIT_INCH);
}

// Every tag of the new file, in a fixed order.
void setTags(TIFF* tif, const FB* fb, const TiffState* s) {
    const bool isFloat = fb->format == FBformat::TIFF32;
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(fb->height));
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(fb->width));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s->bitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s->samplesPerPixel);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s->photometric);
    if (!isFloat) {
        TIFFSetField(tif, TIFFTAG_MINSAMPLEVALUE, s->minSampleValue);
        TIFFSetField(tif, TIFFTAG_MAXSAMPLEVALUE, static_cast<uint16_t>(s->maxSampleValue));
    }
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s->planarConfig);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s->rowsPerStrip);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s->compression);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, s->orientation);
    if (isFloat) {
        TIFFSetField(tif, kSgiLogDataFmt, kSgiLogFloat);
        TIFFSetField(tif, TIFFTAG_STONITS, 0.25);
    }
    setResolutionTags(tif, fb);
    if (s->samplesPerPixel == 4) {
        const uint16_t associatedAlpha[1] = {EXTRASAMPLE_ASSOCALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, associatedAlpha);
    }
}

bool writeRowsLeft(FBprivate* p) {
    FB* fb = p->fb;
    if (fb->row >= 0 && fb->row < fb->height) return true;
    FBerrorf("FBwrite: (%s) TIFF row outside the image (row=%d, limit=%d).", fb->name, fb->row, fb->height);
    return false;
}

// Hands one prepared row to libtiff and moves the cursor.
bool writeScanline(FBprivate* p, uint8_t* row) {
    FB* fb = p->fb;
    if (TIFFWriteScanline(tiffOf(p), row, static_cast<uint32_t>(fb->row), 0) < 1) return false;
    ++fb->row;
    if (fb->row >= fb->height) p->eof = 1;
    return true;
}

uint8_t* writeRowBuffer(FBprivate* p) {
    const size_t size = static_cast<size_t>(TIFFScanlineSize(tiffOf(p)));
    return rowBufferFor(p, size);
}

// One row of 4-byte (8-bit files) or 8-byte (16-bit files) pixels.
int writeOneRow(FBprivate* p, const uint8_t* pixels) {
    if (!writeRowsLeft(p)) return 0;
    uint8_t* row = writeRowBuffer(p);
    if (!row) return 0;
    const int width = p->fb->width, channels = p->fb->channels;
    if (p->tiff->bitsPerSample == 16) {
        auto* out = reinterpret_cast<uint16_t*>(row);
        for (int x = 0; x < width; ++x, pixels += 8) {
            if (channels == 1) {
                *out++ = static_cast<uint16_t>(pixels[3] << 8 | pixels[7]);
            } else {
                for (int c = 0; c < channels; ++c)
                    *out++ = static_cast<uint16_t>(pixels[c] << 8 | pixels[4 + c]);
            }
        }
    } else if (channels == 1) {
        for (int x = 0; x < width; ++x)
            row[x] = pixels[4 * x + 3];
    } else if (channels == 3) {
        // A word a pixel: its fourth byte is the next pixel's red's place,
        // which that pixel fills; the last pixel takes three bytes.
        for (int x = 0; x + 1 < width; ++x)
            memcpy(row + 3 * static_cast<size_t>(x), pixels + 4 * static_cast<size_t>(x), 4);
        memcpy(row + 3 * static_cast<size_t>(width - 1), pixels + 4 * static_cast<size_t>(width - 1), 3);
    } else {
        memcpy(row, pixels, static_cast<size_t>(width) * 4);
    }
    return writeScanline(p, row) ? width : 0;
}

// The channels a file gets for a requested count: more than 4 are 4, 2 are 3.
int writtenChannels(int channels) {
    return channels > 4 ? 4 : channels == 2 ? 3 : channels;
}

bool imageFits(FBprivate* p, const ymImage::Image* image) {
    if (!image || image->pixelType() != ymImage::PixelFloat4) return false;
    FB* fb = p->fb;
    if (image->width() == fb->width && image->height() == fb->height && image->pixels()) return true;
    FBerrorf("FBwriteImage: (%s) image size differs from the file's (image=%dx%d, file=%dx%d).", fb->name,
             image->width(), image->height(), fb->width, fb->height);
    return false;
}

} // namespace

bool FBacceptWriteTIFF(FBprivate* p, int bits, int mode, int width, int height, int channels) {
    if ((mode & 1) || !FBcheckSize(p, "FBopen", width, height)) return false;
    const int written = writtenChannels(channels);
    if (written < 1 || (bits == 32 && written < 3)) {
        FBerrorf("FBopen: (%s) TIFF channel count not supported (channels=%d).", p->fb->name, written);
        return false;
    }
    return true;
}

int FBheaderTIFF(FBprivate* p) {
    FB* fb = p->fb;
    TiffState* s = p->tiff;
    TIFF* tif = tiffOf(p);
    if (!s || !tif || !FBacceptWriteTIFF(p, s->bitsPerSample, fb->mode, fb->width, fb->height, fb->channels))
        return 0;
    fb->channels = static_cast<int16_t>(writtenChannels(fb->channels));
    const bool isFloat = fb->format == FBformat::TIFF32;
    fb->row = 0;
    // LogLuv data is always three samples: an alpha channel is dropped.
    s->samplesPerPixel = static_cast<uint16_t>(isFloat ? 3 : fb->channels);
    s->photometric = isFloat             ? PHOTOMETRIC_LOGLUV
                     : fb->channels == 1 ? PHOTOMETRIC_MINISBLACK
                                         : PHOTOMETRIC_RGB;
    s->minSampleValue = 0;
    s->maxSampleValue = (1u << (s->bitsPerSample == 32 ? 16 : s->bitsPerSample)) - 1;
    s->planarConfig = PLANARCONFIG_CONTIG;
    s->orientation = ORIENTATION_TOPLEFT;
    const int perStrip = 8192 / (fb->channels * fb->width);
    s->rowsPerStrip = static_cast<uint32_t>(perStrip < 1 ? 1 : perStrip);
    s->compression = getenv("ORVIK_UNCOMPRESSED_TIFF") ? COMPRESSION_NONE : COMPRESSION_LZW;
    if (isFloat) s->compression = COMPRESSION_SGILOG;
    s->bytesPerSample = bytesFor(s->bitsPerSample);
    setTags(tif, fb, s);
    return 1;
}

int FBwriteLineTIFF(FBprivate* p, void* pixels) {
    return writeOneRow(p, static_cast<const uint8_t*>(pixels));
}

int FBwriteFrameTIFF(FBprivate* p, void* pixels) {
    FB* fb = p->fb;
    const size_t pixelSize = p->tiff->bitsPerSample == 16 ? 8 : 4;
    if (fb->width < 1 || fb->height < 1) return 0;
    const size_t rowBytes = static_cast<size_t>(fb->width) * pixelSize;
    const auto* base = static_cast<const uint8_t*>(pixels);
    uint64_t rows = 0;
    // The frame's last row is the file's first.
    for (int position = fb->height - 1; position >= 0; --position, ++rows)
        if (writeOneRow(p, base + static_cast<size_t>(position) * rowBytes) != fb->width) break;
    return FBcountResult(rows * rowBytes / 4);
}

void FBfloatToShortRowTIFF(const float* in, uint16_t* out, int width, int channels) {
    const int used = channels == 3 || channels == 4 ? channels : 1;
    for (int x = 0; x < width; ++x, in += 4) {
        for (int c = 0; c < used; ++c) {
            const double v = static_cast<double>(in[c]) * 65535.0;
            *out++ = !(v > 0.0) ? 0 : v >= 65535.0 ? 65535 : static_cast<uint16_t>(v);
        }
    }
}

int FBwriteLineTIFF16float(FBprivate* p, const float* row) {
    if (!writeRowsLeft(p)) return 0;
    uint8_t* buffer = writeRowBuffer(p);
    if (!buffer) return 0;
    FBfloatToShortRowTIFF(row, reinterpret_cast<uint16_t*>(buffer), p->fb->width, p->fb->channels);
    return writeScanline(p, buffer) ? p->fb->width : 0;
}

int FBwriteLineTIFFfloat(FBprivate* p, const float* row) {
    if (!writeRowsLeft(p)) return 0;
    uint8_t* buffer = writeRowBuffer(p);
    if (!buffer) return 0;
    auto* out = reinterpret_cast<float*>(buffer);
    for (int x = 0; x < p->fb->width; ++x)
        FBmat3MulVec(out + 3 * static_cast<size_t>(x), rgbToXyzMatrix, row + 4 * static_cast<size_t>(x));
    return writeScanline(p, buffer) ? p->fb->width : 0;
}

int FBwriteImageTIFF16(FBprivate* p, const ymImage::Image* image) {
    if (!imageFits(p, image)) return 0;
    // The image's last row is the top of the picture.
    return FBframeByRows(p->fb, static_cast<const float*>(image->pixels()),
                         [p](const float* row, int) { return FBwriteLineTIFF16float(p, row); })
        .pixels(p->fb->width);
}

int FBwriteImageTIFFfloat(FBprivate* p, const ymImage::Image* image) {
    if (!imageFits(p, image)) return 0;
    return FBwriteFrameTIFFfloat(p, static_cast<const float*>(image->pixels()));
}

int FBwriteFrameTIFFfloat(FBprivate* p, const float* pixels) {
    if (!p->tiff || !p->fb || !pixels) return 0;
    const FBframeRows rows =
        FBframeByRows(p->fb, pixels, [p](const float* row, int) { return FBwriteLineTIFFfloat(p, row); });
    // Four floats a pixel: beyond 2^29 pixels the count passes INT_MAX.
    return FBcountResult(4 * static_cast<uint64_t>(rows.pixels(p->fb->width)));
}
