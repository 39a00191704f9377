// Radiance RGBE reader: the open parses the text header and leaves the stream
// at the first scanline; the readImage slot decodes the scanlines into a
// three-float image object, whose rows are stored bottom row first. There is
// no frame or row read and no writer.
#include "fmt_hdr.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "fb_drivers.h"
#include "fb_limits.h"
#include "fmt_stream.h"
#include "imagetype/ymImage.h"

namespace {

// Header lines are read into a buffer of this size; the rest of a longer
// line is dropped.
constexpr size_t kLineSize = 1024;
// Any line may stand among the first ten header lines; later ones must be
// the FORMAT line, a GAMMA= or an EXPOSURE= line.
constexpr int kFreeHeaderLines = 10;
constexpr size_t kProgramTypeChars = sizeof(RgbeHeaderInfo::programType) - 1;
const char kFormatLine[] = "FORMAT=32-bit_rle_rgbe\n";

// Run-length scanlines exist for these widths only; a run codes at most this
// many bytes.
constexpr int kMinRleWidth = 8;
constexpr int kMaxRleWidth = 32767;
constexpr int kMaxRun = 127;
// Flat pixels are converted this many at a time.
constexpr size_t kFlatChunkPixels = 1024;
constexpr size_t kStreamBufferSize = size_t{64} * 1024;

// 2^(E - 136) as a float for every exponent byte, 0 for E = 0: the
// conversion of a pixel is then three multiplications.
struct ExponentScale {
    float f[256];
    ExponentScale() {
        f[0] = 0.0f;
        for (int e = 1; e < 256; ++e)
            f[e] = static_cast<float>(ldexp(1.0, e - 136));
    }
};

const float* exponentScale() {
    static const ExponentScale scale;
    return scale.f;
}

inline void convertPixel(const uint8_t* rgbe, float* out, const float* scale) {
    const float f = scale[rgbe[3]];
    out[0] = static_cast<float>(rgbe[0]) * f;
    out[1] = static_cast<float>(rgbe[1]) * f;
    out[2] = static_cast<float>(rgbe[2]) * f;
}

int readError() {
    return FBerrorHDR(RGBE_RETURN_READ_ERROR, nullptr);
}

int formatError(const char* detail) {
    return FBerrorHDR(RGBE_RETURN_FORMAT_ERROR, detail);
}

// Reads one header line, line feed included, as fgets would into a buffer of
// kLineSize bytes; a longer line is read to its end and its tail dropped, so
// that it counts as one line and no piece of it passes for another line (a
// blank one, say). False at the end of the file before any byte, or on a
// read error.
bool readHeaderLine(FILE* in, char (&line)[kLineSize]) {
    size_t n = 0;
    bool any = false;
    int c;
    while ((c = getc(in)) != EOF) {
        any = true;
        if (n < kLineSize - 1) line[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    line[n] = 0;
    return any && !ferror(in);
}

const char* skipSpace(const char* s) {
    while (isspace(static_cast<unsigned char>(*s)))
        ++s;
    return s;
}

bool skipLiteral(const char** s, const char* literal) {
    const size_t n = strlen(literal);
    if (strncmp(*s, literal, n) != 0) return false;
    *s += n;
    return true;
}

// One decimal number as scanf's %d reads it. A value beyond int keeps int's
// limit, so the size check refuses it instead of a wrapped value passing for
// a small one.
bool scanInt(const char** s, int* value) {
    char* end;
    long v = strtol(*s, &end, 10);
    if (end == *s) return false;
    *value = static_cast<int>(std::min<long>(std::max<long>(v, INT_MIN), INT_MAX));
    *s = end;
    return true;
}

// The size line "-Y %d +X %d" as scanf reads it; answers the number of fields
// stored.
int scanSizeLine(const char* s, int* height, int* width) {
    if (!skipLiteral(&s, "-Y") || !scanInt(&s, height)) return 0;
    s = skipSpace(s);
    if (!skipLiteral(&s, "+X") || !scanInt(&s, width)) return 1;
    return 2;
}

// A "NAME=<number>" line; the number as scanf's %g reads it.
bool scanValueLine(const char* line, const char* name, float* value) {
    if (!skipLiteral(&line, name)) return false;
    char* end;
    const float v = strtof(line, &end);
    if (end == line) return false;
    *value = v;
    return true;
}

void resetInfo(RgbeHeaderInfo* info) {
    info->flags = 0;
    info->programType[0] = 0;
    info->gamma = 1.0f;
    info->exposure = 1.0f;
}

void takeProgramType(RgbeHeaderInfo* info, const char* line) {
    size_t n = 0;
    for (const char* s = line + 2; n < kProgramTypeChars && *s && !isspace(static_cast<unsigned char>(*s));
         ++s)
        info->programType[n++] = *s;
    info->programType[n] = 0;
    info->flags |= RGBE_VALID_PROGRAMTYPE;
}

// A GAMMA= or EXPOSURE= line, taken into the record.
bool takeValueLine(RgbeHeaderInfo* info, const char* line) {
    float v;
    if (scanValueLine(line, "GAMMA=", &v)) {
        info->gamma = v;
        info->flags |= RGBE_VALID_GAMMA;
        return true;
    }
    if (scanValueLine(line, "EXPOSURE=", &v)) {
        info->exposure = v;
        info->flags |= RGBE_VALID_EXPOSURE;
        return true;
    }
    return false;
}

// Decodes one plane of `width` bytes from run and literal pairs.
int readPlane(FILE* in, uint8_t* plane, int width) {
    int x = 0;
    while (x < width) {
        const int count = getc_unlocked(in);
        const int value = getc_unlocked(in);
        if (count == EOF || value == EOF) return readError();
        const int left = width - x;
        if (count > 128) {
            const int run = count - 128;
            if (run > left) return formatError("bad scanline data");
            memset(plane + x, value, static_cast<size_t>(run));
            x += run;
            continue;
        }
        if (count == 0 || count > left) return formatError("bad scanline data");
        plane[x] = static_cast<uint8_t>(value);
        const size_t rest = static_cast<size_t>(count - 1);
        if (rest && fread(plane + x + 1, 1, rest, in) != rest) return readError();
        x += count;
    }
    return 0;
}

// Where converted pixels go, in the file's order (top row first): scanline
// y into image row y, or into row height - 1 - y when `flipped` (the image
// stores its rows bottom row first). `done` counts the pixels converted, so
// a caller knows how far a failed read got.
struct Pixels {
    float* base;
    size_t width, height;
    bool flipped;
    size_t done = 0;

    float* at(size_t pixel) const {
        const size_t y = pixel / width, x = pixel % width;
        return base + 3 * ((flipped ? height - 1 - y : y) * width + x);
    }
};

// Reads `count` flat pixels into `px`.
int readFlat(FILE* in, Pixels& px, size_t count) {
    const float* scale = exponentScale();
    uint8_t chunk[4 * kFlatChunkPixels];
    while (count > 0) {
        const size_t want = std::min(count, kFlatChunkPixels);
        const size_t got = fread(chunk, 4, want, in);
        // Row by row: a chunk may end one row and begin the next.
        for (size_t i = 0; i < got;) {
            const size_t n = std::min(got - i, px.width - px.done % px.width);
            float* out = px.at(px.done);
            for (size_t k = 0; k < n; ++k, out += 3)
                convertPixel(chunk + 4 * (i + k), out, scale);
            i += n;
            px.done += n;
        }
        if (got < want) return readError();
        count -= want;
    }
    return 0;
}

bool isScanlineMarker(const uint8_t* b) {
    return b[0] == 2 && b[1] == 2 && (b[2] & 0x80) == 0;
}

// Reads `height` scanlines into `px`. A scanline decodes into `planes`
// completely before any of it is converted.
int readScanlines(FILE* in, Pixels& px) {
    const int width = static_cast<int>(px.width), height = static_cast<int>(px.height);
    if (width < 1 || height < 1) return 0;
    const size_t pixels = px.width * px.height;
    if (width < kMinRleWidth || width > kMaxRleWidth) return readFlat(in, px, pixels);
    const float* scale = exponentScale();
    const size_t w = px.width;
    std::vector<uint8_t> planes;
    for (int y = 0; y < height; ++y) {
        uint8_t marker[4];
        if (fread(marker, 1, sizeof marker, in) != sizeof marker) return readError();
        if (!isScanlineMarker(marker)) {
            convertPixel(marker, px.at(px.done), scale);
            ++px.done;
            return readFlat(in, px, pixels - px.done);
        }
        if ((marker[2] << 8 | marker[3]) != width) return formatError("wrong scanline width");
        if (planes.empty()) planes.resize(4 * w);
        for (size_t c = 0; c < 4; ++c)
            if (readPlane(in, planes.data() + c * w, width) != 0) return -1;
        const uint8_t* r = planes.data();
        float* out = px.at(px.done);
        for (size_t x = 0; x < w; ++x, out += 3) {
            const uint8_t rgbe[4] = {r[x], r[w + x], r[2 * w + x], r[3 * w + x]};
            convertPixel(rgbe, out, scale);
        }
        px.done += w;
    }
    return 0;
}

// False when what is left of a regular file is too short for the picture's
// scanlines however they are coded: the read would end in a short read, and
// the image is not sized for a picture the file cannot hold.
bool holdsPixels(FILE* in, int width, int height) {
    struct stat st;
    if (fstat(fileno(in), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    const off_t at = ftello(in);
    if (at < 0) return true;
    const uint64_t left = st.st_size > at ? static_cast<uint64_t>(st.st_size - at) : 0;
    return decode_bound::fits(decode_bound::Codec::Stored,
                              decode_bound::storedBytes(FBleastPixelBytesHDR(width, height)),
                              decode_bound::storedBytes(left), 0);
}

void releaseStream(FBprivate* p) {
    FBcloseHandleStream(p, static_cast<FILE*>(p->stream));
    p->stream = nullptr;
}

// Parses the header on the handle's stream and sets the handle's fields;
// false (message stored) for a header the reader cannot take.
bool openHeader(FBprivate* p, FILE* stream) {
    FB* fb = p->fb;
    int width = 0, height = 0;
    RgbeHeaderInfo info;
    const bool parsed = FBreadHeaderHDR(stream, &width, &height, &info) == 0;
    fb->format = FBformat::HDR;
    fb->channels = 3;
    if (!parsed || !FBcheckSize(p, "FBopen", width, height)) return false;
    fb->width = static_cast<int16_t>(width);
    fb->height = static_cast<int16_t>(height);
    fb->row = static_cast<int16_t>(height - 1);
    return true;
}

} // namespace

int FBerrorHDR(int kind, const char* detail) {
    switch (kind) {
    case RGBE_RETURN_READ_ERROR:
        FBerror("RGBE read error");
        break;
    case RGBE_RETURN_WRITE_ERROR:
        FBerror("RGBE write error");
        break;
    case RGBE_RETURN_FORMAT_ERROR:
        FBerrorf("RGBE bad file format: %s", detail ? detail : "");
        break;
    default:
        FBerrorf("RGBE error: %s", detail ? detail : "");
        break;
    }
    return -1;
}

void FBrgbeToFloatHDR(float* r, float* g, float* b, const uint8_t rgbe[4]) {
    float out[3];
    convertPixel(rgbe, out, exponentScale());
    *r = out[0];
    *g = out[1];
    *b = out[2];
}

int FBreadHeaderHDR(FILE* stream, int* width, int* height, RgbeHeaderInfo* info) {
    char line[kLineSize];
    if (info) resetInfo(info);
    if (!readHeaderLine(stream, line)) return readError();
    if (info && line[0] == '#' && line[1] == '?') {
        takeProgramType(info, line);
        if (!readHeaderLine(stream, line)) return readError();
    }
    bool formatSeen = false;
    for (int n = 1;; ++n) {
        if (line[0] == 0) return formatError("incomplete header");
        if (strcmp(line, "\n") == 0) {
            if (!formatSeen) return formatError("no FORMAT specifier found");
            if (!readHeaderLine(stream, line)) return readError();
            if (scanSizeLine(line, height, width) != 2) return formatError("missing image size specifier");
            return 0;
        }
        if (strcmp(line, kFormatLine) == 0)
            formatSeen = true;
        else if (!(info && takeValueLine(info, line)) && n > kFreeHeaderLines)
            return formatError("missing blank line after FORMAT specifier");
        if (!readHeaderLine(stream, line)) return readError();
    }
}

int FBreadPixelsRLEHDR(FILE* stream, float* out, int width, int height) {
    if (width < 1 || height < 1) return 0;
    Pixels px{out, static_cast<size_t>(width), static_cast<size_t>(height), false};
    return readScanlines(stream, px);
}

int FBreadPixelsHDR(FILE* stream, float* out, int count) {
    if (count < 1) return 0;
    Pixels px{out, static_cast<size_t>(count), 1, false};
    return readFlat(stream, px, static_cast<size_t>(count));
}

uint64_t FBleastPixelBytesHDR(int width, int height) {
    if (width < 1 || height < 1) return 0;
    const uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
    if (width < kMinRleWidth || width > kMaxRleWidth) return 4 * w * h;
    // The 4-byte marker, then four planes of runs of kMaxRun bytes, 2 bytes a
    // run. Flat data, which may follow any scanline, takes more.
    const uint64_t runs = (w + kMaxRun - 1) / kMaxRun;
    return h * (4 + 4 * (2 * runs));
}

int FBreadImageHDR(FBprivate* p, ymImage::Image* image) {
    if (!image || image->pixelType() != ymImage::PixelFloat3) return 0;
    auto* stream = static_cast<FILE*>(p->stream);
    FB* fb = p->fb;
    if (!stream) return 0;
    const int width = fb->width, height = fb->height;
    if (!holdsPixels(stream, width, height)) {
        readError();
        return 0;
    }
    image->allocate(width, height);
    auto* pixels = static_cast<float*>(image->pixels());
    if (!pixels) return 0;
    FBadviseWholeWrite(pixels, 3 * sizeof(float) * static_cast<size_t>(width) * static_cast<size_t>(height));
    // Each scanline goes straight to its row, bottom row first.
    Pixels px{pixels, static_cast<size_t>(width), static_cast<size_t>(height), true};
    if (readScanlines(stream, px) != 0) {
        // The image keeps the pixels read, in the order they came from the
        // start of its array; the rest are zero, not what the array held
        // before. Zeroed where they would have gone, the rows turned over.
        const size_t total = px.width * px.height;
        for (size_t pixel = px.done; pixel < total;) {
            const size_t n = px.width - pixel % px.width;
            std::fill(px.at(pixel), px.at(pixel) + 3 * n, 0.0f);
            pixel += n;
        }
        ymImage::imageFlipVertical(image);
        return 0;
    }
    return width * height;
}

ymImage::PixelTypeId FBgetPixelTypeHDR(FBprivate*) {
    return ymImage::PixelFloat3;
}

int FBget_BitsPerChannelHDR(FBprivate*) {
    return static_cast<int>(sizeof(float));
}

int FBcloseHDR(FBprivate* p) {
    releaseStream(p);
    return 1;
}

constexpr FBslots FBreadSlotsHDR =
    FBimageReaderSlots(FBreadImageHDR, FBgetPixelTypeHDR, FBget_BitsPerChannelHDR, FBcloseHDR);

int FBopenReadHDR(FBprivate* p) {
    if (!p) return 0;
    FBinstallStreamReader(p, FBreadSlotsHDR);
    if (p->fb->mode == FBmode::ReadLine) return 0;
    if (!FBrewindHandle(p, "FBopen: (%s) Can't read HDR format from a pipe.",
                        "FBopen: (%s) File seek failed: %s."))
        return 0;
    FILE* stream = FBopenHandleStream(p, "rb");
    if (!stream) return 0;
    setvbuf(stream, nullptr, _IOFBF, kStreamBufferSize);
    p->stream = stream;
    if (openHeader(p, stream)) return 1;
    releaseStream(p);
    return 0;
}
