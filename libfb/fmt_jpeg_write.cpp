// JPEG writer: baseline JFIF files through libjpeg's compressor. Each write
// handle has a reference-counted JPEGCompressor; the process-wide compressor
// map holds one reference under the handle's index, and the last release
// finishes the JPEG stream and closes the file. At unload the map is emptied,
// which finishes every file still being written.
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "fb_drivers.h"
#include "fmt_codec_maps.h"
#include "fmt_jpeg.h"
#include "fmt_jpeg_error.h"

namespace {

// libjpeg's error manager of one compressor: the index of the handle being
// written lets the error exit find the compressor's map entry.
struct JpegErrorManager {
    JpegErrorJump jump{};
    int32_t index = -1;
    JPEGCompressor* owner = nullptr;
};

[[noreturn]] void FBjpegWriteErrorExit(j_common_ptr cinfo);

} // namespace

class JPEGCompressor : public ym::ReferenceCount {
  public:
    JPEGCompressor(FBprivate* p, int width, int height);
    ~JPEGCompressor() override;

    bool failed() const { return m_failed; }
    void setFailed() { m_failed = true; }
    const char* message() const { return m_errorManager.jump.message; }
    JDIMENSION rowsWritten() const { return m_cinfo.next_scanline; }
    JDIMENSION height() const { return m_cinfo.image_height; }

    // Writes the whole picture from a frame (bottom row first); a frame
    // written once more writes nothing and succeeds.
    bool writeFrame(const void* frame);
    // Writes one row as the next scanline.
    bool writeLine(const void* row);
    // Ends the file: the rest of the stream and the end-of-image marker when
    // every scanline is there, then the stream is closed. Answers whether the
    // file is complete and reached its destination. Runs once.
    bool finish();

  private:
    bool openOutput(FBprivate* p);
    void setParameters(const FB* fb, int width, int height);
    bool writeRows(JSAMPROW* rows, JDIMENSION count);

    bool m_failed = false;
    bool m_created = false;
    bool m_started = false;
    bool m_finished = false;
    bool m_finishedOk = false;
    FILE* m_stream = nullptr;  // the output
    bool m_ownsStream = false; // closed by finish (not so standard output)
    jpeg_compress_struct m_cinfo{};
    JpegErrorManager m_errorManager{};
};

namespace {

// libjpeg's quality is the whole-number part of the handle's; values beyond
// 0..100 are clamped first, as libjpeg would clamp them.
int jpegQuality(float quality) {
    if (!(quality >= 0.0f)) return 0;
    if (quality > 100.0f) return 100;
    return static_cast<int>(quality);
}

// Rounds half away from zero into libjpeg's 16-bit density field.
UINT16 jpegDensity(float resolution) {
    double r = resolution > 0 ? static_cast<double>(resolution) + 0.5 : static_cast<double>(resolution) - 0.5;
    if (!(r > INT_MIN)) r = INT_MIN;
    if (r > INT_MAX) r = INT_MAX;
    return static_cast<UINT16>(static_cast<int>(r));
}

UINT8 jpegDensityUnit(int resolutionUnit) {
    switch (resolutionUnit) {
    case 1:
        return 2; // dots per centimetre
    case 2:
        return 1; // dots per inch
    default:
        return 0;
    }
}

[[noreturn]] void FBjpegWriteErrorExit(j_common_ptr cinfo) {
    JpegErrorJump* jump = FBjpegErrorJump(cinfo);
    auto* manager = reinterpret_cast<JpegErrorManager*>(jump);
    JPEGCompressor* compressor = manager->owner;
    compressor->setFailed();
    {
        // The write under way holds its own reference, so the compressor
        // outlives the loss of the map's.
        ym::Ref<JPEGCompressor> kept = FBjpegCompressorMap().get(manager->index);
        FBjpegCompressorMap().eraseMatching(manager->index, compressor);
    }
    longjmp(jump->recoveryPoint, 1);
}

} // namespace

JPEGCompressor::JPEGCompressor(FBprivate* p, int width, int height) {
    m_errorManager.owner = this;
    m_cinfo.err = jpeg_std_error(&m_errorManager.jump.manager);
    m_errorManager.index = p->fb->index;
    m_errorManager.jump.manager.error_exit = FBjpegWriteErrorExit;
    if (!FBjpegGuard(m_errorManager.jump, [&] { jpeg_create_compress(&m_cinfo); })) return;
    m_created = true;
    if (!openOutput(p)) {
        m_failed = true;
        return;
    }
    FB* fb = p->fb;
    fb->format = FBformat::JPEG;
    fb->width = static_cast<int16_t>(width);
    fb->height = static_cast<int16_t>(height);
    fb->row = -1;
    // The writer writes through its stdio stream and has no I/O buffer.
    p->bufferBase = p->bufferCursor = p->bufferEnd = nullptr;
    m_started = FBjpegGuard(m_errorManager.jump, [&] {
        jpeg_stdio_dest(&m_cinfo, m_stream);
        setParameters(fb, width, height);
        jpeg_start_compress(&m_cinfo, TRUE);
    });
}

bool JPEGCompressor::openOutput(FBprivate* p) {
    FB* fb = p->fb;
    if (p->fd < 0 && strcmp(fb->name, "stdout") == 0) {
        p->fd = 1;
        p->ownsFd = 0;
        m_stream = stdout;
        return true;
    }
    int fd = -1;
    if (p->fd < 0) {
        m_stream = fopen(fb->name, "wbe");
    } else {
        // A stream of our own on a duplicate: closing it leaves the caller's
        // descriptor open.
        fd = fcntl(p->fd, F_DUPFD_CLOEXEC, 0);
        m_stream = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    }
    if (m_stream) {
        m_ownsStream = true;
        if (fd < 0) p->createdOutput = 1;
        return true;
    }
    const int err = errno;
    if (fd >= 0) close(fd);
    fprintf(stderr, "can't open %s\n", fb->name);
    FBerrorf("FB: Can't open JPEG file \"%s\" for writing. %s", fb->name, strerror(err));
    return false;
}

void JPEGCompressor::setParameters(const FB* fb, int width, int height) {
    m_cinfo.image_width = static_cast<JDIMENSION>(width);
    m_cinfo.image_height = static_cast<JDIMENSION>(height);
    // RGBX input takes the caller's RGBA pixels as they are (alpha is
    // ignored); the file is the same as one made from packed RGB.
    m_cinfo.input_components = 4;
    m_cinfo.in_color_space = JCS_EXT_RGBX;
    jpeg_set_defaults(&m_cinfo);
    const UINT16 density = jpegDensity(fb->resolution);
    m_cinfo.density_unit = jpegDensityUnit(fb->resolutionUnit);
    m_cinfo.X_density = density;
    m_cinfo.Y_density = density;
    jpeg_set_quality(&m_cinfo, jpegQuality(fb->quality), TRUE);
}

JPEGCompressor::~JPEGCompressor() {
    finish();
    if (m_created) jpeg_destroy_compress(&m_cinfo);
}

bool JPEGCompressor::writeRows(JSAMPROW* rows, JDIMENSION count) {
    return FBjpegGuard(m_errorManager.jump, [&] {
        JDIMENSION done = 0;
        // libjpeg takes no rows beyond the picture's last.
        while (done < count && m_cinfo.next_scanline < m_cinfo.image_height)
            done += jpeg_write_scanlines(&m_cinfo, rows + done, count - done);
    });
}

bool JPEGCompressor::writeFrame(const void* frame) {
    if (m_failed || !m_started) return false;
    const size_t rowBytes = 4 * static_cast<size_t>(m_cinfo.image_width);
    auto* first = static_cast<uint8_t*>(const_cast<void*>(frame));
    constexpr JDIMENSION kRowsPerCall = 16;
    while (m_cinfo.next_scanline < m_cinfo.image_height) {
        // Scanline k (top row first) is frame row height - 1 - k.
        const JDIMENSION next = m_cinfo.next_scanline;
        const JDIMENSION left = m_cinfo.image_height - next;
        const JDIMENSION count = left < kRowsPerCall ? left : kRowsPerCall;
        JSAMPROW rows[kRowsPerCall];
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = first + static_cast<size_t>(m_cinfo.image_height - 1 - next - i) * rowBytes;
        if (!writeRows(rows, count)) return false;
    }
    return true;
}

bool JPEGCompressor::writeLine(const void* row) {
    if (m_failed || !m_started) return false;
    JSAMPROW rows[1] = {static_cast<uint8_t*>(const_cast<void*>(row))};
    return writeRows(rows, 1);
}

bool JPEGCompressor::finish() {
    if (m_finished) return m_finishedOk;
    m_finished = true;
    bool ok = m_started && !m_failed && m_cinfo.next_scanline >= m_cinfo.image_height;
    if (ok) {
        ok = FBjpegGuard(m_errorManager.jump, [&] { jpeg_finish_compress(&m_cinfo); });
    } else if (m_created) {
        // An incomplete picture: what libjpeg still buffers is dropped.
        jpeg_abort_compress(&m_cinfo);
    }
    if (m_stream) {
        const bool closed = m_ownsStream ? fclose(m_stream) == 0 : fflush(m_stream) == 0;
        ok = ok && closed;
        m_stream = nullptr;
    }
    m_started = false;
    m_finishedOk = ok;
    return ok;
}

// ---- The compressor map -----------------------------------------------------

JpegCompressorMap::JpegCompressorMap() = default;

JpegCompressorMap::~JpegCompressorMap() {
    destructAllNodes();
}

bool JpegCompressorMap::insertUnique(int key, const ym::Ref<JPEGCompressor>& compressor) {
    return m_nodes.emplace(key, compressor).second;
}

ym::Ref<JPEGCompressor> JpegCompressorMap::get(int key) const {
    auto it = m_nodes.find(key);
    return it == m_nodes.end() ? ym::Ref<JPEGCompressor>() : it->second;
}

void JpegCompressorMap::eraseMatching(int key, const JPEGCompressor* only) {
    auto it = m_nodes.find(key);
    if (it == m_nodes.end() || (only && it->second.get() != only)) return;
    // Released after the entry has left the map.
    ym::Ref<JPEGCompressor> released = it->second;
    m_nodes.erase(it);
}

void JpegCompressorMap::destructAllNodes() {
    std::map<int, ym::Ref<JPEGCompressor>> released;
    released.swap(m_nodes);
}

// ---- Slots ------------------------------------------------------------------

namespace {

int headerJPEG(FBprivate*) {
    return 1;
}

int bitsPerChannelJPEGwrite(FBprivate*) {
    return 1;
}

void writeFailed(FBprivate* p, const JPEGCompressor& c) {
    FBerrorf("FBwrite: JPEG compression of \"%s\" failed: %s", p->fb->name, c.message());
}

int writeFrameJPEG(FBprivate* p, void* frame) {
    ym::Ref<JPEGCompressor> c = FBjpegCompressorMap().get(p->fb->index);
    if (!c) return 0;
    if (c->writeFrame(frame)) return 1;
    writeFailed(p, *c);
    return 0;
}

int writeLineJPEG(FBprivate* p, void* row) {
    ym::Ref<JPEGCompressor> c = FBjpegCompressorMap().get(p->fb->index);
    if (!c) return 0;
    if (c->rowsWritten() >= c->height()) {
        FBerrorf("FBwrite: every row of JPEG file \"%s\" is already written (rows=%u)", p->fb->name,
                 static_cast<unsigned>(c->height()));
        return 0;
    }
    if (c->writeLine(row)) return 1;
    writeFailed(p, *c);
    return 0;
}

int closeWriteJPEG(FBprivate* p) {
    FB* fb = p->fb;
    ym::Ref<JPEGCompressor> c = FBjpegCompressorMap().get(fb->index);
    if (!c) {
        // An error already ended the file (and stored its message).
        return 0;
    }
    FBjpegCompressorMap().eraseMatching(fb->index, c.get());
    const bool complete = c->rowsWritten() >= c->height();
    const bool ok = c->finish();
    if (!complete)
        FBerrorf("FBclose: JPEG file \"%s\" is incomplete (rows written=%u, height=%u)", fb->name,
                 static_cast<unsigned>(c->rowsWritten()), static_cast<unsigned>(c->height()));
    else if (!ok)
        FBerrorf("FBclose: finishing JPEG file \"%s\" failed: %s", fb->name,
                 c->failed() ? c->message() : strerror(errno));
    return ok;
}

} // namespace

// Row mode takes one row a call: the frame writer would read a whole frame
// from a buffer that holds a row.
constexpr FBslots FBwriteSlotsJPEG = FBslots()
                                         .withWrite(writeFrameJPEG, writeLineJPEG)
                                         .withHeader(headerJPEG)
                                         .withBitsPerChannel(bitsPerChannelJPEGwrite)
                                         .withClose(closeWriteJPEG);

bool FBcreateJPEGCompressor(FBprivate* p, int width, int height) {
    ym::Ref<JPEGCompressor> compressor(new JPEGCompressor(p, width, height));
    if (compressor->failed()) {
        // A file that could not be opened has its message already.
        if (compressor->message()[0])
            FBerrorf("FBopen: JPEG compressor for \"%s\" failed: %s", p->fb->name, compressor->message());
        return false;
    }
    FBinstallSlots(p, FBwriteSlotsJPEG);
    return FBjpegCompressorMap().insertUnique(p->fb->index, compressor);
}

int FBopenWriteJPEG(FBprivate* p, int width, int height) {
    if (!FBcheckSize(p, "FBopen", width, height)) return 0;
    return FBcreateJPEGCompressor(p, width, height);
}
