// PNG reader: decodes PNG files with libpng into RGBA frames and rows. The
// open reads the header only; a frame read decodes the whole file straight
// into the caller's frame; in row mode the open decodes the file into a heap
// frame kept in the PNG frame cache and each row read copies one row out.
//
// libpng delivers every row as 8-bit RGBA: RGB and grey files get A = 255
// (grey goes to R, G and B), 16-bit samples keep their high byte, palette
// files are expanded to their colours, 1-, 2- and 4-bit grey is scaled to 8
// bits. A transparency chunk gives palette colours their alphas, and in a grey
// or RGB file makes the pixels of its colour A = 0. Grey with alpha is not
// read. FB::channels is 4 for files with alpha (an alpha channel or a
// transparency chunk), 3 for the others.
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <vector>

#include <png.h>

#include "bytes.h"
#include "fb_drivers.h"
#include "fb_limits.h"
#include "imagetype/ymImage.h"
#include "fmt_codec_maps.h"
#include "fmt_png.h"
#include "fmt_stream.h"

namespace {

// Deflate cannot expand data by more than decode_bound's Deflate ratio, so a
// file holds at most that many bytes of filtered rows for every byte it has,
// plus this little for a picture of a few pixels.
constexpr size_t kInflateSlack = 4096;

// Read and info structures of one libpng pass, destroyed at the end of it.
struct PngPass {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngPass() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

// libpng's own handler prints its message on standard error; this one also
// keeps it in the error text, then returns to the pass's recovery point.
[[noreturn]] void pngError(png_structp png, png_const_charp message) {
    fprintf(stderr, "libpng error: %s\n", message);
    fflush(stderr);
    const auto* p = static_cast<const FBprivate*>(png_get_error_ptr(png));
    FBerrorf("FB: PNG file '%s': %s", p && p->fb ? p->fb->name : "", message);
    png_longjmp(png, 1);
}

bool createPass(PngPass& pass, const FBprivate* p) {
    pass.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, const_cast<FBprivate*>(p), pngError, nullptr);
    if (!pass.png) return false;
    // The reader uses IHDR, PLTE, tRNS, IDAT and IEND only. libpng 1.6.39
    // allocates and zeroes the whole declared length of a text, profile or
    // other ancillary chunk before reading it (its chunk size limit only
    // warns), so a 49-byte file could cost gigabytes; skipped, their data is
    // never held. Making that warning fatal instead (png_set_benign_errors)
    // would also refuse ordinary files, such as those whose iCCP chunk holds
    // a known incorrect sRGB profile.
    png_set_keep_unknown_chunks(pass.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    pass.info = png_create_info_struct(pass.png);
    return pass.info != nullptr;
}

struct PngHeader {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int channels = 0;
    bool transparency = false; // a tRNS chunk
};

// The header pass: reads the file's chunks up to the image data.
bool readHeader(FILE* stream, const FBprivate* p, PngHeader* header) {
    PngPass pass;
    if (!createPass(pass, p)) return false;
    if (setjmp(png_jmpbuf(pass.png))) return false;
    png_init_io(pass.png, stream);
    png_set_sig_bytes(pass.png, 0);
    png_read_info(pass.png, pass.info);
    header->width = png_get_image_width(pass.png, pass.info);
    header->height = png_get_image_height(pass.png, pass.info);
    header->bitDepth = png_get_bit_depth(pass.png, pass.info);
    header->colorType = png_get_color_type(pass.png, pass.info);
    header->channels = png_get_channels(pass.png, pass.info);
    header->transparency = png_get_valid(pass.png, pass.info, PNG_INFO_tRNS) != 0;
    return true;
}

// A header whose rows could not fit in the file, however well compressed.
bool holdsItsRows(FBprivate* p, FILE* stream, const PngHeader& h) {
    struct stat st;
    if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    const unsigned long long bitsPerPixel = static_cast<unsigned long long>(h.bitDepth) * h.channels;
    const unsigned long long rowBytes = (h.width * bitsPerPixel + 7) / 8 + 1;
    const size_t rows = decode_bound::saturatingMul(decode_bound::storedBytes(rowBytes), h.height);
    return FBcheckDeclaredSize(
        decode_bound::Codec::Deflate, rows, decode_bound::storedBytes(static_cast<uint64_t>(st.st_size)),
        kInflateSlack,
        "FBopen: PNG file '%s' is too short for its size (width=%lu, height=%lu, file bytes=%lld)",
        p->fb->name, static_cast<unsigned long>(h.width), static_cast<unsigned long>(h.height),
        static_cast<long long>(st.st_size));
}

// Asks libpng for 8-bit RGBA rows; false for a file it cannot give so.
bool requestRGBA(FBprivate* p, png_structp png, png_infop info) {
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    if (colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        FBerrorf("FBread: PNG file '%s' holds grey with alpha, which is not read (colour type=%d)",
                 p->fb->name, colorType);
        return false;
    }
    // A tRNS chunk gives palette entries their alphas, or names the one
    // transparent colour of a grey or RGB file: libpng compares each pixel
    // with it before any sample is scaled (all 16 bits of 16-bit samples),
    // as ImageMagick and GraphicsMagick do. libpng ignores the chunk in files
    // with an alpha channel.
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    const bool alpha = colorType == PNG_COLOR_TYPE_RGB_ALPHA || transparency;
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (transparency) png_set_tRNS_to_alpha(png);
    if (colorType == PNG_COLOR_TYPE_GRAY) {
        if (bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
        png_set_gray_to_rgb(png);
    }
    if (bitDepth == 16) png_set_strip_16(png);
    if (!alpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return true;
}

// Decodes the file from the stream's current position into a frame of the
// handle's checked size (bottom row first). `rows` holds a pointer for every
// frame row, made before libpng runs. Answers the pixels decoded, or 0.
int decodeInto(FBprivate* p, png_bytep* rows) {
    FB* fb = p->fb;
    PngPass pass;
    if (!createPass(pass, p)) return 0;
    if (setjmp(png_jmpbuf(pass.png))) return 0;
    png_init_io(pass.png, static_cast<FILE*>(p->stream));
    png_set_sig_bytes(pass.png, 0);
    png_read_info(pass.png, pass.info);
    if (png_get_image_width(pass.png, pass.info) != static_cast<png_uint_32>(fb->width) ||
        png_get_image_height(pass.png, pass.info) != static_cast<png_uint_32>(fb->height)) {
        FBerrorf("FBread: PNG file '%s' changed size since it was opened", fb->name);
        return 0;
    }
    if (!requestRGBA(p, pass.png, pass.info)) return 0;
    if (png_get_channels(pass.png, pass.info) != 4 || png_get_bit_depth(pass.png, pass.info) != 8 ||
        png_get_rowbytes(pass.png, pass.info) != 4 * static_cast<size_t>(fb->width)) {
        FBerrorf("FBread: PNG file '%s' does not decode to 8-bit RGBA", fb->name);
        return 0;
    }
    png_read_image(pass.png, rows);
    png_read_end(pass.png, pass.info);
    return fb->width * fb->height;
}

int decodeFrame(FBprivate* p, uint8_t* frame) {
    FB* fb = p->fb;
    const size_t rowBytes = 4 * static_cast<size_t>(fb->width);
    // File row y fills frame row height - 1 - y.
    std::vector<png_bytep> rows(static_cast<size_t>(fb->height));
    for (int y = 0; y < fb->height; ++y)
        rows[static_cast<size_t>(y)] = frame + (fb->height - 1 - y) * rowBytes;
    return decodeInto(p, rows.data());
}

int readFramePNG(FBprivate* p, void* frame) {
    return decodeFrame(p, static_cast<uint8_t*>(frame));
}

int cacheImagePNG(PngImageCache& cache, FBprivate* p) {
    FB* fb = p->fb;
    size_t bytes;
    if (!bytes::mul_size(4, static_cast<size_t>(fb->width), static_cast<size_t>(fb->height), &bytes))
        return 0;
    std::unique_ptr<uint8_t[]> frame(new (std::nothrow) uint8_t[bytes]);
    if (!frame) {
        FBerrorf("FBopen: can't allocate the row cache of PNG file '%s' (bytes=%zu)", fb->name, bytes);
        return 0;
    }
    // Zeroed, so rows a failed decode did not reach hold no old memory.
    FBadviseWholeWrite(frame.get(), bytes);
    memset(frame.get(), 0, bytes);
    if (decodeFrame(p, frame.get()) < 1) return 0;
    return cache.insertUnique(p, std::move(frame));
}

int cachedLinePNG(PngImageCache& cache, FBprivate* p, void* row) {
    FB* fb = p->fb;
    const uint8_t* frame = cache.find(p);
    if (!frame || fb->row < 0) return 0;
    const size_t rowBytes = 4 * static_cast<size_t>(fb->width);
    memcpy(row, frame + static_cast<size_t>(fb->row) * rowBytes, rowBytes);
    --fb->row;
    return fb->width;
}

int readLinePNG(FBprivate* p, void* row) {
    return cachedLinePNG(FBpngImageCache(), p, row);
}

ymImage::PixelTypeId pixelTypePNG(FBprivate*) {
    return ymImage::PixelByte4;
}

int bitsPerChannelPNG(FBprivate*) {
    return 8;
}

void releaseStream(FBprivate* p) {
    FBcloseHandleStream(p, static_cast<FILE*>(p->stream));
    p->stream = nullptr;
}

int closePNG(FBprivate* p) {
    const int flushed = FBflush(p);
    releaseStream(p);
    FBpngImageCache().erase(p);
    return flushed >= 0;
}

// The header pass of the open: size checks, then the stream goes back to the
// file's start for the decode.
bool openHeader(FBprivate* p, FILE* stream) {
    PngHeader header;
    if (!readHeader(stream, p, &header)) return false;
    if (!FBcheckSize(p, "FBopen", static_cast<long>(header.width), static_cast<long>(header.height)))
        return false;
    if (!holdsItsRows(p, stream, header)) return false;
    if (fseek(stream, 0, SEEK_SET) != 0) {
        FBerrorf("FBopen: '%s' File seek failed: %s.", p->fb->name, strerror(errno));
        return false;
    }
    FB* fb = p->fb;
    fb->width = static_cast<int16_t>(header.width);
    fb->height = static_cast<int16_t>(header.height);
    fb->row = static_cast<int16_t>(fb->height - 1);
    // Files that carry alpha say so, so that writers keep it.
    fb->channels = (header.colorType & PNG_COLOR_MASK_ALPHA) || header.transparency ? 4 : 3;
    fb->format = FBformat::PNG;
    return true;
}

} // namespace

// Row mode decodes the whole picture at the open; a frame read decodes it
// into the caller's frame.
constexpr FBslots FBreadSlotsPNG = FBslots()
                                       .withRead(readFramePNG, readLinePNG)
                                       .withPixelType(pixelTypePNG)
                                       .withBitsPerChannel(bitsPerChannelPNG)
                                       .withClose(closePNG);

int FBopenReadPNG(FBprivate* p) {
    if (!FBrewindHandle(p, "FBopen: '%s' Can't read PNG format from a pipe.",
                        "FBopen: '%s' File seek failed: %s."))
        return 0;
    FBinstallStreamReader(p, FBreadSlotsPNG);
    FILE* stream = FBopenHandleStream(p, "rb");
    if (!stream) return 0;
    p->stream = stream;
    if (!openHeader(p, stream)) {
        releaseStream(p);
        return 0;
    }
    if (p->fb->mode != FBmode::ReadLine) return 1;
    if (cacheImagePNG(FBpngImageCache(), p)) return 1;
    releaseStream(p);
    return 0;
}

bool FBgetSizePNG(FILE* stream, unsigned* width, unsigned* height) {
    *width = *height = 0;
    PngHeader header;
    if (!readHeader(stream, nullptr, &header)) return false;
    *width = header.width;
    *height = header.height;
    return fseek(stream, 0, SEEK_SET) == 0;
}
