// JPEG reader: decodes JPEG files through libjpeg into RGBA frames and rows.
// Every handle has a decompressor of its own, so several JPEG files can be
// read at once. libjpeg decodes straight into the caller's rows: colour and
// grey files come out as RGBA with A = 255 (the grey value in R, G and B),
// four-component (CMYK) files hand their four bytes through as R, G, B, A.

#include <climits>
#include <sys/stat.h>

#include "base/ymBase.h"
#include "fb_drivers.h"
#include "fb_limits.h"
#include "imagetype/ymImage.h"
#include "fmt_jpeg.h"
#include "fmt_jpeg_error.h"
#include "fmt_stream.h"

namespace {

struct JpegReader {
    JpegErrorJump jump{};
    jpeg_decompress_struct cinfo{};
    jpeg_progress_mgr progress{};
    FILE* stream = nullptr;
    bool created = false; // the decompressor exists
    bool started = false; // between jpeg_start_decompress and the last scanline
    int refusedScan = 0;  // the scan the monitor refused, 0 while none was
};

[[noreturn]] void FBjpegReadErrorExit(j_common_ptr cinfo) {
    JpegErrorJump* jump = FBjpegErrorJump(cinfo);
    rptStatus("Failed to load image.");
    longjmp(jump->recoveryPoint, 1);
}

JpegReader* readerOf(FBprivate* p) {
    return static_cast<JpegReader*>(p->driver);
}

void destroyDecompressor(JpegReader& r) {
    if (r.created) jpeg_destroy_decompress(&r.cinfo);
    r.created = false;
    r.started = false;
}

// The recovery of a failed step: the decompressor goes, the step fails.
void decodingFailed(FBprivate* p, JpegReader& r) {
    if (r.refusedScan)
        FBerrorf("FB: JPEG file '%s' has too many scans (scans=%d, limit=%d).", p->fb->name, r.refusedScan,
                 FB_JPEG_MOST_SCANS);
    else
        FBerrorf("FB: JPEG decoding of '%s' failed: %s.", p->fb->name, r.jump.message);
    destroyDecompressor(r);
}

// Bytes of the file behind the stream; 0 when it is no regular file.
size_t fileBytes(FILE* stream) {
    struct stat st;
    if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return 0;
    return decode_bound::storedBytes(static_cast<uint64_t>(st.st_size));
}

// The most libjpeg may hold in its whole-image coefficient buffer (which
// progressive and other multi-scan files need) for a file of `bytes` bytes:
// what the densest Huffman coding of that many bytes can fill, plus the
// working budget. libjpeg has no backing store here, so a buffer beyond it
// fails the decompression instead of being allocated.
size_t coefficientBufferLimit(size_t bytes) {
    return decode_bound::mostDecoded(decode_bound::Codec::JpegProgressive, bytes, FB_WORKING_BUDGET);
}

// Stops a decompression at its scan number FB_JPEG_MOST_SCANS + 1. A scan
// may cover every block of the picture with a few bytes of end-of-block
// runs, and libjpeg visits each block in each scan, so without a limit the
// time of a small multi-scan file grows with its scans times its blocks.
// libjpeg calls the monitor before each row of input it absorbs and each
// row it delivers, so no row of the refused scan is decoded.
void FBjpegScanMonitor(j_common_ptr common) {
    auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    if (cinfo->input_scan_number <= FB_JPEG_MOST_SCANS) return;
    JpegReader* r = static_cast<JpegReader*>(common->client_data);
    r->refusedScan = cinfo->input_scan_number;
    rptStatus("Failed to load image.");
    longjmp(r->jump.recoveryPoint, 1);
}

// Creates the decompressor on the reader's stream.
bool startRead(JpegReader& r) {
    destroyDecompressor(r);
    r.cinfo.err = jpeg_std_error(&r.jump.manager);
    r.jump.manager.error_exit = FBjpegReadErrorExit;
    const size_t bytes = fileBytes(r.stream);
    const size_t limit = bytes ? coefficientBufferLimit(bytes) : 0;
    return FBjpegGuard(r.jump, [&] {
        jpeg_create_decompress(&r.cinfo);
        r.created = true;
        r.cinfo.client_data = &r;
        r.progress.progress_monitor = FBjpegScanMonitor;
        r.cinfo.progress = &r.progress;
        if (limit) r.cinfo.mem->max_memory_to_use = limit > LONG_MAX ? LONG_MAX : static_cast<long>(limit);
        jpeg_stdio_src(&r.cinfo, r.stream);
    });
}

// Coefficient bytes (one JBLOCK per 8x8 block) of the picture's blocks, and
// of the whole-image buffer libjpeg makes for them, whose rows and columns
// of blocks are padded to the component's sampling factors.
struct CoefficientBytes {
    size_t picture = 0;
    size_t buffer = 0;
};

CoefficientBytes coefficientBytes(const jpeg_decompress_struct& cinfo) {
    CoefficientBytes bytes;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& comp = cinfo.comp_info[c];
        const auto padded = [](size_t blocks, int factor) {
            const size_t f = factor > 0 ? static_cast<size_t>(factor) : 1;
            return (blocks + f - 1) / f * f;
        };
        const auto blockBytes = [](size_t wide, size_t high) {
            return decode_bound::saturatingMul(decode_bound::saturatingMul(wide, high), sizeof(JBLOCK));
        };
        const size_t wide = comp.width_in_blocks, high = comp.height_in_blocks;
        bytes.picture = decode_bound::saturatingAdd(bytes.picture, blockBytes(wide, high));
        bytes.buffer = decode_bound::saturatingAdd(
            bytes.buffer, blockBytes(padded(wide, comp.h_samp_factor), padded(high, comp.v_samp_factor)));
    }
    return bytes;
}

// Refuses a picture whose blocks the file could never code: Huffman coding
// spends at least two bits on each 8x8 block of a sequential file (a DC and
// an end-of-block code) and one on each of a progressive file (its first DC
// scan), and libjpeg would otherwise make up every missing block and deliver
// a picture of the declared size from a few hundred bytes. A multi-scan file
// must also leave libjpeg's whole-image buffer within its limit; arithmetic
// coding, which can legitimately code a block in a small fraction of a bit,
// is held to that limit alone.
bool holdsItsBlocks(FBprivate* p, JpegReader& r) {
    const size_t bytes = fileBytes(r.stream);
    if (bytes == 0) return true;
    const jpeg_decompress_struct& cinfo = r.cinfo;
    const CoefficientBytes need = coefficientBytes(cinfo);
    const decode_bound::Codec codec = cinfo.arith_code         ? decode_bound::Codec::JpegArithmetic
                                      : cinfo.progressive_mode ? decode_bound::Codec::JpegProgressive
                                                               : decode_bound::Codec::JpegSequential;
    if (!FBcheckDeclaredSize(codec, need.picture, bytes, 0,
                             "FBopen: (%s) JPEG data too short for its %ux%u picture (coefficient bytes=%zu, "
                             "limit=%zu).",
                             p->fb->name, cinfo.image_width, cinfo.image_height, need.picture,
                             decode_bound::mostDecoded(codec, bytes, 0)))
        return false;
    boolean multiScan = FALSE;
    if (!FBjpegGuard(r.jump, [&] { multiScan = jpeg_has_multiple_scans(&r.cinfo); })) return true;
    return !multiScan ||
           FBcheckDeclaredSize(decode_bound::Codec::JpegProgressive, need.buffer, bytes, FB_WORKING_BUDGET,
                               "FBopen: (%s) JPEG file needs a whole-image buffer beyond what its data can "
                               "fill (bytes=%zu, limit=%zu).",
                               p->fb->name, need.buffer, coefficientBufferLimit(bytes));
}

// Reads the header and chooses the output: RGBA for colour and grey files;
// the file's own components otherwise (four for CMYK).
bool readHeader(JpegReader& r) {
    return FBjpegGuard(r.jump, [&] {
        jpeg_read_header(&r.cinfo, TRUE);
        if (r.cinfo.out_color_space == JCS_RGB || r.cinfo.out_color_space == JCS_GRAYSCALE)
            r.cinfo.out_color_space = JCS_EXT_RGBA;
    });
}

int bitsPerChannelJPEG(FBprivate*) {
    return 1;
}

ymImage::PixelTypeId pixelTypeJPEG(FBprivate*) {
    return ymImage::PixelByte4;
}

// Starts the decompression at the first read. Answers false when the read
// cannot go on: no decompressor (an earlier error), a libjpeg error, or
// output that is not four bytes a pixel.
bool ensureStarted(FBprivate* p, JpegReader& r) {
    if (!r.created) return false;
    if (!r.started) {
        if (!FBjpegGuard(r.jump, [&] { jpeg_start_decompress(&r.cinfo); })) {
            decodingFailed(p, r);
            return false;
        }
        r.started = true;
    }
    if (r.cinfo.output_components != 4) {
        FBerrorf("FB: JPEG file '%s' has an unsupported colour layout (components=%d, supported 1, 3 or 4)",
                 p->fb->name, r.cinfo.num_components);
        return false;
    }
    return true;
}

// Decodes up to `count` scanlines into `rows`; answers the number read, or -1
// after a libjpeg error. Finishes the decompression after the last scanline.
int readScanlines(FBprivate* p, JpegReader& r, JSAMPROW* rows, int count) {
    JDIMENSION got = 0;
    const bool read = FBjpegGuard(r.jump, [&] {
        while (got < static_cast<JDIMENSION>(count) && r.cinfo.output_scanline < r.cinfo.output_height)
            got += jpeg_read_scanlines(&r.cinfo, rows + got, static_cast<JDIMENSION>(count) - got);
    });
    if (read && r.cinfo.output_scanline >= r.cinfo.output_height) {
        r.started = false;
        if (!FBjpegGuard(r.jump, [&] { jpeg_finish_decompress(&r.cinfo); })) {
            decodingFailed(p, r);
            return -1;
        }
    }
    if (!read) {
        decodingFailed(p, r);
        return -1;
    }
    return static_cast<int>(got);
}

// The reader of a handle with rows left to read, or NULL.
JpegReader* readyToRead(FBprivate* p) {
    if (p->fb->row < 0) {
        FBerrorf("FB: attempt to read past EOF on JPEG file '%s'.\n", p->fb->name);
        return nullptr;
    }
    JpegReader* r = readerOf(p);
    return r && ensureStarted(p, *r) ? r : nullptr;
}

int readLineJPEG(FBprivate* p, void* row) {
    FB* fb = p->fb;
    JpegReader* r = readyToRead(p);
    if (!r) return 0;
    JSAMPROW target = static_cast<JSAMPROW>(row);
    if (readScanlines(p, *r, &target, 1) != 1) return 0;
    --fb->row;
    return fb->width;
}

// The file's top row lands in the frame's last row: the frame is filled from
// its last row back to its first.
int readFrameJPEG(FBprivate* p, void* frame) {
    FB* fb = p->fb;
    JpegReader* r = readyToRead(p);
    if (!r) return 0;
    const size_t rowBytes = 4 * static_cast<size_t>(fb->width);
    auto* first = static_cast<uint8_t*>(frame);
    // Scanline k of the file goes to frame row height - 1 - k.
    int next = fb->height - 1 - fb->row;
    int filled = 0;
    while (fb->row >= 0 && next < fb->height) {
        JSAMPROW rows[FB_JPEG_ROWS_PER_READ];
        const int count =
            fb->height - next < FB_JPEG_ROWS_PER_READ ? fb->height - next : FB_JPEG_ROWS_PER_READ;
        for (int i = 0; i < count; ++i)
            rows[i] = first + static_cast<size_t>(fb->height - 1 - next - i) * rowBytes;
        const int got = readScanlines(p, *r, rows, count);
        if (got <= 0) break;
        next += got;
        filled += got;
        fb->row = static_cast<int16_t>(fb->row - got);
    }
    return filled * fb->width;
}

// Destroys the decompressor and closes the stream (and with it a descriptor
// of the library's own; a caller's descriptor stays open).
void releaseReader(FBprivate* p) {
    if (JpegReader* r = readerOf(p)) {
        // Destroying abandons a decompression with rows still unread, which
        // is no error.
        destroyDecompressor(*r);
        delete r;
        p->driver = nullptr;
    }
    FBcloseHandleStream(p, static_cast<FILE*>(p->stream));
    p->stream = nullptr;
}

int closeJPEG(FBprivate* p) {
    const int flushed = FBflush(p);
    releaseReader(p);
    return flushed >= 0;
}

} // namespace

constexpr FBslots FBreadSlotsJPEG = FBslots()
                                        .withRead(readFrameJPEG, readLineJPEG)
                                        .withPixelType(pixelTypeJPEG)
                                        .withBitsPerChannel(bitsPerChannelJPEG)
                                        .withClose(closeJPEG);

int FBopenReadJPEG(FBprivate* p) {
    FB* fb = p->fb;
    if (!FBrewindHandle(p, "FBopen: (%s) Can't read JPEG format from a pipe.",
                        "FBopen: (%s) File seek failed: %s."))
        return 0;
    FBinstallStreamReader(p, FBreadSlotsJPEG);
    FILE* stream = FBopenHandleStream(p, "rb");
    if (!stream) return 0;
    // The handle owns the reader from here; releaseReader frees it.
    auto* reader = new JpegReader();
    reader->stream = stream;
    p->stream = stream;
    p->driver = reader;
    bool ok = startRead(*reader) && readHeader(*reader);
    if (!ok) {
        FBerrorf("FBopen: (%s) Can't read the JPEG header: %s.", fb->name, reader->jump.message);
    } else {
        ok = FBcheckSize(p, "FBopen", static_cast<long>(reader->cinfo.image_width),
                         static_cast<long>(reader->cinfo.image_height)) &&
             holdsItsBlocks(p, *reader);
    }
    if (!ok) {
        releaseReader(p);
        return 0;
    }
    fb->width = static_cast<int16_t>(reader->cinfo.image_width);
    fb->height = static_cast<int16_t>(reader->cinfo.image_height);
    fb->row = static_cast<int16_t>(fb->height - 1);
    fb->channels = 3;
    fb->format = FBformat::JPEG;
    return 1;
}

int FBjpegGetSize(FILE* stream, unsigned* width, unsigned* height) {
    JpegReader reader;
    reader.stream = stream;
    if (!startRead(reader)) return 0;
    const bool ok = readHeader(reader);
    if (ok) {
        *width = reader.cinfo.image_width;
        *height = reader.cinfo.image_height;
    }
    destroyDecompressor(reader);
    return ok;
}
