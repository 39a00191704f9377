// OpenEXR reader: files are read as half-float RGBA through OpenEXR's RGBA
// input interface, straight into an image object of four halves whose rows
// are stored bottom row first. There is no frame or row read and no writer.
// OpenEXR reports failures by exceptions; none leaves the open or the image
// read: their text becomes the error text.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <OpenEXR/Iex.h>
#include <OpenEXR/IexThrowErrnoExc.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfRgbaFile.h>

#include "fb_drivers.h"
#include "fmt_exr.h"
#include "fmt_stream.h"
#include "imagetype/ymImage.h"

typedef ymImage::FloatPixel4<ymImage::half> HalfPixel;
static_assert(sizeof(HalfPixel) == sizeof(Imf::Rgba), "four halves a pixel");
static_assert(offsetof(HalfPixel, r) == offsetof(Imf::Rgba, r) &&
                  offsetof(HalfPixel, g) == offsetof(Imf::Rgba, g) &&
                  offsetof(HalfPixel, b) == offsetof(Imf::Rgba, b) &&
                  offsetof(HalfPixel, a) == offsetof(Imf::Rgba, a),
              "the image's pixels are laid out as OpenEXR's");

namespace {

// OpenEXR's own file stream (a std::ifstream) opens the file again, and not
// close-on-exec; the reader reads the handle's descriptor, which the open
// made close-on-exec, with positioned reads. Its failures are those of
// OpenEXR's file stream, with the same texts, so the messages stay the
// library's: a short read throws "Early end of file", and after a failure
// every read throws and seeks are ignored until clear().
class DescriptorStream : public Imf::IStream {
  public:
    DescriptorStream(int fd, const char* name) : Imf::IStream(name), m_fd(fd) {}

    bool read(char c[], int n) override {
        if (m_failed) throw Iex::InputExc("Unexpected end of file.");
        errno = 0;
        const size_t wanted = n > 0 ? static_cast<size_t>(n) : 0;
        size_t done = 0;
        while (done < wanted) {
            const ssize_t r = pread(m_fd, c + done, wanted - done, static_cast<off_t>(m_position + done));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            done += static_cast<size_t>(r);
        }
        m_position += done;
        if (done == wanted) return true;
        m_failed = true;
        if (errno) Iex::throwErrnoExc();
        char text[128];
        snprintf(text, sizeof text, "Early end of file: read %zu out of %d requested bytes.", done, n);
        throw Iex::InputExc(text);
    }
    uint64_t tellg() override { return m_failed ? UINT64_MAX : m_position; }
    void seekg(uint64_t position) override {
        if (!m_failed) m_position = position;
    }
    void clear() override { m_failed = false; }

  private:
    int m_fd;
    uint64_t m_position = 0;
    bool m_failed = false;
};

// What FBprivate::stream holds: the stream and the file that reads it.
struct ExrReader {
    ExrReader(int fd, const char* name) : stream(fd, name), file(stream) {}
    DescriptorStream stream;
    Imf::RgbaInputFile file;
};

Imf::RgbaInputFile* exrFile(FBprivate* p) {
    return p->stream ? &static_cast<ExrReader*>(p->stream)->file : nullptr;
}

// The most each codec can expand the bytes it stores, rounded up generously:
// runs of 128 bytes in 2, deflate's 1032 to 1 (with the 4/3 of 24-bit floats),
// Huffman runs of 256 halves in 10 bits, 4x4 blocks of halves in 14 or 3
// bytes, and the deflated run-length data of the lossy DCT codecs.
struct CodecBound {
    Imf::Compression compression;
    uint64_t maxRatio;
};
const CodecBound kCodecBounds[] = {
    {Imf::NO_COMPRESSION, 1},         {Imf::RLE_COMPRESSION, 128},  {Imf::ZIPS_COMPRESSION, 2064},
    {Imf::ZIP_COMPRESSION, 2064},     {Imf::PIZ_COMPRESSION, 1024}, {Imf::PXR24_COMPRESSION, 2752},
    {Imf::B44_COMPRESSION, 8},        {Imf::B44A_COMPRESSION, 32},  {Imf::DWAA_COMPRESSION, 1 << 18},
    {Imf::DWAB_COMPRESSION, 1 << 18},
};

// 0 for a codec without a known bound.
uint64_t maxRatio(Imf::Compression compression) {
    for (const CodecBound& b : kCodecBounds)
        if (b.compression == compression) return b.maxRatio;
    return 0;
}

// False (message stored) when the file is shorter than the bytes its
// channels take packed as tightly as its codec can: the image is then not
// sized for a picture the file cannot hold.
bool plausibleSize(FBprivate* p, const Imf::Header& header) {
    struct stat st;
    if (stat(p->fb->name, &st) != 0 || !S_ISREG(st.st_mode)) return true;
    const uint64_t ratio = maxRatio(header.compression());
    const uint64_t stored = FBstoredBytesEXR(header);
    if (ratio == 0 || stored / ratio <= static_cast<uint64_t>(st.st_size)) return true;
    FBerrorf(
        "FBreadImage: OpenEXR file \"%s\" is too short for its size (width=%d, height=%d, file bytes=%lld, "
        "least bytes=%llu)",
        p->fb->name, p->fb->width, p->fb->height, static_cast<long long>(st.st_size),
        static_cast<unsigned long long>(stored / ratio));
    return false;
}

// Decodes the data window into the image: file scan line y lands in image
// row height - 1 - y through a negative row stride.
int readPixels(FBprivate* p, Imf::RgbaInputFile* file, HalfPixel* pixels) {
    const int width = p->fb->width, height = p->fb->height;
    auto* base =
        reinterpret_cast<Imf::Rgba*>(pixels) + static_cast<size_t>(height - 1) * static_cast<size_t>(width);
    file->setFrameBuffer(base, 1, static_cast<size_t>(-static_cast<ptrdiff_t>(width)));
    file->readPixels(0, file->header().dataWindow().max.y);
    return width * height;
}

int readImage(FBprivate* p, ymImage::Image* image) {
    Imf::RgbaInputFile* file = exrFile(p);
    FB* fb = p->fb;
    if (!plausibleSize(p, file->header())) return 0;
    const void* before = image->pixels();
    image->allocate(fb->width, fb->height);
    auto* pixels = static_cast<HalfPixel*>(image->pixels());
    if (!pixels) return 0;
    // An array kept from before holds an earlier picture: lines the file
    // does not give must read as zero, not as that picture.
    if (pixels == before)
        memset(static_cast<void*>(pixels), 0,
               static_cast<size_t>(fb->width) * static_cast<size_t>(fb->height) * sizeof(HalfPixel));
    const Imath::Box2i& window = file->header().dataWindow();
    if (window.min.x != 0 || window.min.y != 0) {
        FBerrorf(
            "FBreadImage: OpenEXR file \"%s\" has a data window that does not start at (0, 0) (min.x=%d, "
            "min.y=%d)",
            fb->name, window.min.x, window.min.y);
        return 0;
    }
    return readPixels(p, file, pixels);
}

// Width and height of the data window, taken in 64 bits so that no window
// wraps into a size that passes the check.
void windowSize(const Imath::Box2i& window, long* width, long* height) {
    const int64_t w = static_cast<int64_t>(window.max.x) - window.min.x + 1;
    const int64_t h = static_cast<int64_t>(window.max.y) - window.min.y + 1;
    *width = static_cast<long>(w);
    *height = static_cast<long>(h);
}

ExrReader* openFile(FBprivate* p) {
    try {
        return new ExrReader(p->fd, p->fb->name);
    } catch (const std::exception& e) {
        FBerror(e.what());
    } catch (...) {
        FBerrorf("FBopen: OpenEXR could not open \"%s\"", p->fb->name);
    }
    return nullptr;
}

} // namespace

uint64_t FBstoredBytesEXR(const Imf::Header& header) {
    long width, height;
    windowSize(header.dataWindow(), &width, &height);
    if (width < 1 || height < 1) return 0;
    uint64_t total = 0;
    for (Imf::ChannelList::ConstIterator it = header.channels().begin(); it != header.channels().end();
         ++it) {
        const Imf::Channel& c = it.channel();
        const uint64_t bytes = c.type == Imf::HALF ? 2 : 4;
        const uint64_t xs = c.xSampling > 0 ? static_cast<uint64_t>(c.xSampling) : 1;
        const uint64_t ys = c.ySampling > 0 ? static_cast<uint64_t>(c.ySampling) : 1;
        total += bytes * (static_cast<uint64_t>(width) / xs) * (static_cast<uint64_t>(height) / ys);
    }
    return total;
}

int FBreadImageEXR(FBprivate* p, ymImage::Image* image) {
    if (!image || image->pixelType() != ymImage::PixelHalf4 || !exrFile(p)) return 0;
    try {
        return readImage(p, image);
    } catch (const std::exception& e) {
        FBerror(e.what());
    }
    return 0;
}

ymImage::PixelTypeId FBgetPixelTypeEXR(FBprivate*) {
    return ymImage::PixelHalf4;
}

int FBget_BitsPerChannelEXR(FBprivate*) {
    return static_cast<int>(sizeof(ymImage::half));
}

int FBcloseEXR(FBprivate* p) {
    delete static_cast<ExrReader*>(p->stream);
    p->stream = nullptr;
    FBreleaseFd(p);
    return 1;
}

int FBopenReadEXR(FBprivate* p) {
    if (!p) return 0;
    FBinstallImageReader(p, FBreadImageEXR, FBgetPixelTypeEXR, FBget_BitsPerChannelEXR, FBcloseEXR);
    std::unique_ptr<ExrReader> reader(openFile(p));
    if (!reader) return 0;
    long width, height;
    windowSize(reader->file.dataWindow(), &width, &height);
    if (!FBcheckSize(p, "FBopen", width, height)) return 0;
    FB* fb = p->fb;
    fb->width = static_cast<int16_t>(width);
    fb->height = static_cast<int16_t>(height);
    fb->row = static_cast<int16_t>(height - 1);
    fb->channels = 4;
    fb->format = FBformat::EXR;
    p->stream = reader.release();
    return 1;
}
