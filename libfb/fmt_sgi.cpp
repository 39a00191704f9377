// SGI driver: RGBA frames and rows over the SGI image library's per-channel
// rows of 16-bit samples. Colormap images go through a built-in colour table;
// files are written run-length coded with one byte per channel, their row
// tables refreshed on disk every fourth row so that another process can read
// a picture while it is rendered.
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "bytes.h"
#include "fb_drivers.h"
#include "frame_rows.h"
#include "sgiimage/sgi_driver.h"

namespace {

constexpr int kRunLengthType = 0x0101; // run-length rows, one byte per channel

struct ColourTable {
    std::array<uint8_t, 256> red, green, blue;
};

// The colours of colormap images: eight primaries, eight pastels, a red ramp,
// a grey ramp, then a 5 x 8 x 5 colour cube.
constexpr ColourTable makeColourTable() {
    ColourTable t{};
    const uint8_t firstSixteen[16][3] = {
        {0, 0, 0},       {255, 0, 0},     {0, 255, 0},    {255, 255, 0},   {0, 0, 255},     {255, 0, 255},
        {0, 255, 255},   {255, 255, 255}, {85, 85, 85},   {198, 113, 113}, {113, 198, 113}, {142, 142, 56},
        {113, 113, 198}, {142, 56, 142},  {56, 142, 142}, {170, 170, 170},
    };
    for (int i = 0; i < 16; ++i) {
        t.red[i] = firstSixteen[i][0];
        t.green[i] = firstSixteen[i][1];
        t.blue[i] = firstSixteen[i][2];
    }
    for (int i = 16; i < 32; ++i)
        t.red[i] = static_cast<uint8_t>(17 * (i - 16));
    for (int i = 32; i < 56; ++i)
        t.red[i] = t.green[i] = t.blue[i] = static_cast<uint8_t>((i - 31) * 255 / 25);
    for (int g = 0; g < 8; ++g)
        for (int b = 0; b < 5; ++b)
            for (int r = 0; r < 5; ++r) {
                const int i = 56 + r + 5 * b + 25 * g;
                t.red[i] = static_cast<uint8_t>(r * 255 / 4);
                t.green[i] = static_cast<uint8_t>(g * 255 / 7);
                t.blue[i] = static_cast<uint8_t>(b * 255 / 4);
            }
    return t;
}

constexpr ColourTable FBsgiColormap = makeColourTable();

bool isRunLength(const sgi_image* image) {
    return (image->type >> 8) == 1;
}

uint16_t* rowBuffer(FBprivate* p) {
    return reinterpret_cast<uint16_t*>(p->bufferBase);
}

// The SGI library's own account of its last failure, passed on to the error
// text so that a caller of FB sees why.
void reportLibraryFailure(FBprivate* p, const char* operation) {
    FBerrorf("%s: (%s) %s", operation, p->fb->name, img_lasterror());
}

// Reads channel z of SGI row y into `samples` (a row of the row buffer).
int FBgetrowSGI(FBprivate* p, unsigned y, unsigned z, uint16_t* samples) {
    return img_getrow_reporting(p->sgi, samples, y, z, FBerror, "");
}

int FBputrowSGI(FBprivate* p, unsigned y, unsigned z) {
    return img_putrow_reporting(p->sgi, rowBuffer(p), y, z, "");
}

int FBget_BitsPerChannelSGI(FBprivate* p) {
    if (!p->sgi) {
        FBerrorf("FBget_BitsPerChannel: (%s) SGI header is NULL: %s.", p->fb->name, strerror(errno));
        return -1;
    }
    return 8 * (p->sgi->type & 0xFF);
}

// Another process may be writing the file: take the table entries of the
// channels this row reads (at most four) afresh before reading it. A failure
// leaves the entries as they were.
void refreshRowTables(FBprivate* p, unsigned y) {
    if (img_refresh_row(p->sgi, y, 4) == 0) return;
    FBerrorf("FBread: (%s) File read failed: %s.", p->fb->name, FBreadFailureText(errno));
}

// Byte `byte` of every pixel from a channel's samples.
void storeByte(const uint16_t* samples, int shift, uint8_t* pixels, int byte, int width) {
    for (int i = 0; i < width; ++i)
        // NOLINTNEXTLINE(clang-analyzer-core.NullDereference): a row of the buffer made at open
        pixels[4 * i + byte] = static_cast<uint8_t>(samples[i] >> shift);
}

// Whole pixels from three or four channels, one 32-bit store each.
template <int kShift, bool kAlpha> void packPixels(const uint16_t* const* src, uint8_t* pixels, int width) {
    for (int i = 0; i < width; ++i) {
        const uint32_t a = kAlpha ? static_cast<uint8_t>(src[3][i] >> kShift) : 255u;
        bytes::put_u32le(pixels + 4 * static_cast<size_t>(i),
                         static_cast<uint8_t>(src[0][i] >> kShift) |
                             static_cast<uint32_t>(static_cast<uint8_t>(src[1][i] >> kShift)) << 8 |
                             static_cast<uint32_t>(static_cast<uint8_t>(src[2][i] >> kShift)) << 16 |
                             a << 24);
    }
}

bool readColormapRow(FBprivate* p, unsigned y, uint8_t* pixels) {
    const uint16_t* samples = rowBuffer(p);
    if (FBgetrowSGI(p, y, 0, rowBuffer(p)) < 0) return false;
    const int width = p->fb->width;
    for (int i = 0; i < width; ++i) {
        // No colour of the table stands for an index above 255: it reads as
        // entry 0, black.
        const unsigned index = samples[i] < 256 ? samples[i] : 0;
        pixels[4 * static_cast<size_t>(i)] = FBsgiColormap.red[index];
        pixels[4 * i + 1] = FBsgiColormap.green[index];
        pixels[4 * i + 2] = FBsgiColormap.blue[index];
    }
    return true;
}

// What the reader met so far; kept in FBprivate::driver of read handles.
struct SgiReadState {
    long incompleteRows; // rows delivered although a later channel failed
};

// A later channel of row y failed: the row still counts, but it goes to the
// count the conversion looks at. The first such row of the file also leaves
// its reason in the error text when the transfer failed (a malformed row has
// reported itself).
void noteMissingChannel(FBprivate* p, unsigned y, int channel) {
    const int err = errno;
    auto* state = static_cast<SgiReadState*>(p->driver);
    if (!state || state->incompleteRows++ > 0 || !*img_lasterror()) return;
    if (err)
        FBerrorf("FBread: (%s) channel %d of row %u could not be read: %s.", p->fb->name, channel, y,
                 strerror(err));
    else
        FBerrorf("FBread: (%s) the file ends inside channel %d of row %u.", p->fb->name, channel, y);
}

// Channel 0 alone goes to byte A; otherwise channels 0 to 3 go to R, G, B
// and A, with A 255 unless a fourth channel gives it. A channel after the
// first that fails leaves its byte as it was; the row still counts.
bool readPlainRow(FBprivate* p, unsigned y, uint8_t* pixels) {
    const sgi_image* image = p->sgi;
    const int shift = (image->type & 0xFF) == 2 ? 8 : 0; // a 16-bit sample gives its high byte
    const int width = p->fb->width;
    if (image->zsize == 1) {
        if (FBgetrowSGI(p, y, 0, rowBuffer(p)) < 0) return false;
        storeByte(rowBuffer(p), shift, pixels, 3, width);
        return true;
    }
    // Channel 0 is always asked for: an image without channels fails on it.
    const int channels = image->zsize < 1 ? 1 : image->zsize > 4 ? 4 : image->zsize;
    const uint16_t* src[4] = {};
    bool missing = false;
    img_seterror(nullptr); // what the library says next is about this row
    for (int c = 0; c < channels; ++c) {
        uint16_t* samples = rowBuffer(p) + static_cast<size_t>(c) * image->xsize;
        if (FBgetrowSGI(p, y, static_cast<unsigned>(c), samples) >= 0) {
            src[c] = samples;
        } else if (c == 0) {
            return false;
        } else if (!missing) {
            noteMissingChannel(p, y, c);
            missing = true;
        }
    }
    if (src[1] && src[2]) {
        if (shift)
            src[3] ? packPixels<8, true>(src, pixels, width) : packPixels<8, false>(src, pixels, width);
        else
            src[3] ? packPixels<0, true>(src, pixels, width) : packPixels<0, false>(src, pixels, width);
        return true;
    }
    storeByte(src[0], shift, pixels, 0, width);
    if (src[1]) storeByte(src[1], shift, pixels, 1, width);
    if (src[2]) storeByte(src[2], shift, pixels, 2, width);
    if (src[3])
        storeByte(src[3], shift, pixels, 3, width);
    else
        for (int i = 0; i < width; ++i)
            pixels[4 * i + 3] = 255;
    return true;
}

int FBreadLineSGI(FBprivate* p, void* pixels) {
    FB* fb = p->fb;
    if (fb->row < 0) return 0;
    const auto y = static_cast<unsigned>(fb->row);
    if (isRunLength(p->sgi)) refreshRowTables(p, y);
    auto* out = static_cast<uint8_t*>(pixels);
    bool ok = false;
    if (p->sgi->colormap == 1 || p->sgi->colormap == 2)
        ok = readColormapRow(p, y, out);
    else if (p->sgi->colormap == 0)
        ok = readPlainRow(p, y, out);
    --fb->row;
    return ok ? fb->width : 0;
}

// A whole frame, row by row from its last row (the picture's top), until a
// row moves fewer than width pixels. Answers the pixels moved.
int FBreadFrameSGI(FBprivate* p, void* pixels) {
    return FBframeFromRows(p, pixels, FBreadLineSGI, FBframeAnswer::Sum);
}

// Writes byte `byte` of every pixel, widened, as channel z of SGI row y.
bool writeChannel(FBprivate* p, const uint8_t* pixels, int byte, unsigned y, unsigned z) {
    uint16_t* samples = rowBuffer(p);
    const int width = p->fb->width;
    for (int i = 0; i < width; ++i)
        samples[i] = pixels[4 * i + byte];
    if (FBputrowSGI(p, y, z) >= 0) return true;
    reportLibraryFailure(p, "FBwrite");
    return false;
}

bool writeChannels(FBprivate* p, const uint8_t* pixels, unsigned y) {
    const int channels = p->fb->channels;
    if (channels == 1) return writeChannel(p, pixels, 3, y, 0);
    // Two channels are R and G, as the reader maps them.
    const int colours = channels < 3 ? channels : 3;
    for (int c = 0; c < colours; ++c)
        if (!writeChannel(p, pixels, c, y, static_cast<unsigned>(c))) return false;
    return channels < 4 || writeChannel(p, pixels, 3, y, 3);
}

// What of a file being written has reached its row tables on disk; kept in
// FBprivate::driver.
struct SgiWriteState {
    bool tablesOnDisk;   // both tables were stored whole once
    int lowestStoredRow; // rows from here up have their entries on disk
};

// Puts the row tables into the file so that a reader following it sees the
// rows written so far; the descriptor's position stays where it was. The
// first time both tables go out whole, laying down the entries of rows not
// yet written; after that only the entries of rows written since.
bool storeRowTables(FBprivate* p) {
    auto* state = static_cast<SgiWriteState*>(p->driver);
    const int lowestWritten = p->fb->row + 1;
    const int from = state->tablesOnDisk ? lowestWritten : 0;
    const int to = state->tablesOnDisk ? state->lowestStoredRow - 1 : p->fb->height - 1;
    if (from > to || img_puttables(p->sgi, static_cast<unsigned>(from), static_cast<unsigned>(to)) == 0) {
        state->tablesOnDisk = true;
        state->lowestStoredRow = lowestWritten;
        return true;
    }
    const int err = errno;
    FBerrorf("(%s) File write failed: %s.", p->fb->name, strerror(err));
    FBerrorf("FBwrite: offset table read failed for SGI file'%s': %s", p->fb->name, strerror(err));
    return false;
}

int FBwriteLineSGI(FBprivate* p, void* pixels) {
    FB* fb = p->fb;
    if (fb->row < 0) return 0;
    if (!writeChannels(p, static_cast<const uint8_t*>(pixels), static_cast<unsigned>(fb->row))) return 0;
    --fb->row;
    if (isRunLength(p->sgi) && fb->row >= 0 && fb->row % 4 == 0 && !storeRowTables(p)) return 0;
    return fb->width;
}

int FBwriteFrameSGI(FBprivate* p, void* pixels) {
    return FBframeFromRows(p, pixels, FBwriteLineSGI, FBframeAnswer::Sum);
}

// The SGI library closes the descriptor it was given, so it always gets a
// duplicate: a descriptor of the caller stays open, and one of ours is
// released by the close slot like any other driver's.
int duplicateForLibrary(FBprivate* p, const char* operation) {
    const int fd = fcntl(p->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        FBerrorf("%s: (%s) can't duplicate descriptor %d: %s.", operation, p->fb->name, p->fd,
                 strerror(errno));
    return fd;
}

int FBcloseSGI(FBprivate* p) {
    free(p->driver);
    p->driver = nullptr;
    bool ok = true;
    if (p->sgi) {
        ok = sgi_close(p->sgi) == 0;
        if (!ok) reportLibraryFailure(p, "FBclose");
        p->sgi = nullptr;
    }
    return FBreleaseFd(p) && ok;
}

int FBheaderSGI(FBprivate* p) {
    FB* fb = p->fb;
    if (!FBacceptWriteSGI(p, fb->mode, fb->width, fb->height, fb->channels)) return 0;
    const int fd = duplicateForLibrary(p, "FBopen");
    if (fd < 0) return 0;
    const unsigned dim = fb->channels > 1 ? 3 : 2;
    sgi_image* image = fiopen(fd, "w", kRunLengthType, dim, static_cast<unsigned>(fb->width),
                              static_cast<unsigned>(fb->height), static_cast<unsigned>(fb->channels));
    if (!image) {
        close(fd);
        reportLibraryFailure(p, "FBopen");
        FBreleaseFd(p);
        return 0;
    }
    fb->format = FBformat::SGI;
    fb->row = static_cast<int16_t>(fb->height - 1);
    p->sgi = image;
    p->bufferBase = static_cast<uint8_t*>(FBcalloc(2 * static_cast<size_t>(fb->width), "FBheader"));
    p->driver = FBcalloc(sizeof(SgiWriteState), "FBheader");
    return 1;
}

} // namespace

constexpr FBslots FBreadSlotsSGI = FBslots()
                                       .withRead(FBreadFrameSGI, FBreadLineSGI)
                                       .withBitsPerChannel(FBget_BitsPerChannelSGI)
                                       .withClose(FBcloseSGI);
constexpr FBslots FBwriteSlotsSGI = FBslots()
                                        .withWrite(FBwriteFrameSGI, FBwriteLineSGI)
                                        .withHeader(FBheaderSGI)
                                        .withBitsPerChannel(FBget_BitsPerChannelSGI)
                                        .withClose(FBcloseSGI);

bool FBacceptWriteSGI(FBprivate* p, int, int width, int height, int channels) {
    if (!FBcheckSize(p, "FBopen", width, height)) return false;
    if (channels < 1 || channels > 4) {
        FBerrorf("FBopen: can't write %d channels to SGI file \"%s\" (channels=%d, limit=1..4)", channels,
                 p->fb->name, channels);
        return false;
    }
    return true;
}

int FBopenReadSGI(FBprivate* p) {
    FB* fb = p->fb;
    if (!FBrewindHandle(p, "FBopen: (%s) Can't read SGI format from a pipe.",
                        "FBopen: (%s) File seek failed: %s."))
        return 0;
    const int fd = duplicateForLibrary(p, "FBopen");
    if (fd < 0) return 0;
    sgi_image* image = fiopen(fd, "r", 0, 0, 0, 0, 0);
    if (!image) {
        close(fd);
        reportLibraryFailure(p, "FBopen");
        return 0;
    }
    if (!FBcheckSize(p, "FBopen", image->xsize, image->ysize)) {
        sgi_close(image);
        return 0;
    }
    p->sgi = image;
    fb->format = FBformat::SGI;
    if (image->colormap == 0)
        fb->channels = static_cast<int16_t>(image->zsize);
    else if (image->colormap == 1 || image->colormap == 2)
        fb->channels = 3;
    fb->width = static_cast<int16_t>(image->xsize);
    fb->height = static_cast<int16_t>(image->ysize);
    fb->row = static_cast<int16_t>(image->ysize - 1);
    // One row of samples for each channel the reader maps (up to four).
    const size_t rows = image->zsize < 1 ? 1 : image->zsize > 4 ? 4 : image->zsize;
    p->bufferBase = static_cast<uint8_t*>(FBcalloc(2 * rows * image->xsize, "FBopen"));
    FBinstallSlots(p, FBreadSlotsSGI);
    p->driver = FBcalloc(sizeof(SgiReadState), "FBopen");
    return 1;
}

long FBincompleteRowsSGI(const FBprivate* p) {
    const auto* state =
        p && p->sgi && !(p->fb->mode & 2) ? static_cast<const SgiReadState*>(p->driver) : nullptr;
    return state ? state->incompleteRows : 0;
}

int FBopenWriteSGI(FBprivate* p) {
    FB* fb = p->fb;
    if (!FBopenOutput(p, "FBopen: (%s) Can't write SGI format into a pipe.")) return 0;
    FBinstallSlots(p, FBwriteSlotsSGI);
    fb->format = FBformat::SGI;
    fb->width = fb->height = fb->row = -1;
    return 1;
}
