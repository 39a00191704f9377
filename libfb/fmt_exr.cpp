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
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <OpenEXR/Iex.h>
#include <OpenEXR/IexThrowErrnoExc.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfRgbaFile.h>

#include "bytes.h"
#include "decode_bound.h"
#include "fb_drivers.h"
#include "fb_limits.h"
#include "fmt_exr.h"
#include "fmt_stream.h"
#include "imagetype/ymImage.h"
#include "transfer.h"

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
        const size_t done = transfer::preadAll(m_fd, c, wanted, static_cast<off_t>(m_position)).bytes;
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

// The codec of each OpenEXR compression, whose ratio (decode_bound) is the
// most it can expand the bytes it stores.
struct CodecBound {
    Imf::Compression compression;
    decode_bound::Codec codec;
};
const CodecBound kCodecBounds[] = {
    {Imf::NO_COMPRESSION, decode_bound::Codec::Stored},
    {Imf::RLE_COMPRESSION, decode_bound::Codec::ExrRle},
    {Imf::ZIPS_COMPRESSION, decode_bound::Codec::ExrZip},
    {Imf::ZIP_COMPRESSION, decode_bound::Codec::ExrZip},
    {Imf::PIZ_COMPRESSION, decode_bound::Codec::ExrPiz},
    {Imf::PXR24_COMPRESSION, decode_bound::Codec::ExrPxr24},
    {Imf::B44_COMPRESSION, decode_bound::Codec::ExrB44},
    {Imf::B44A_COMPRESSION, decode_bound::Codec::ExrB44a},
    {Imf::DWAA_COMPRESSION, decode_bound::Codec::ExrDwa},
    {Imf::DWAB_COMPRESSION, decode_bound::Codec::ExrDwa},
};

// The codec of the code stored in a file, which may name no codec at all.
decode_bound::Codec codecOf(int compression) {
    for (const CodecBound& b : kCodecBounds)
        if (static_cast<int>(b.compression) == compression) return b.codec;
    return decode_bound::Codec::Unbounded;
}

// False (message stored) when the file is shorter than the bytes its
// channels take packed as tightly as its codec can: the image is then not
// sized for a picture the file cannot hold.
bool plausibleSize(FBprivate* p, const Imf::Header& header) {
    struct stat st;
    if (stat(p->fb->name, &st) != 0 || !S_ISREG(st.st_mode)) return true;
    const decode_bound::Codec codec = codecOf(header.compression());
    const size_t ratio = decode_bound::ratioOf(codec);
    if (ratio == 0) return true;
    const size_t declared = decode_bound::storedBytes(FBstoredBytesEXR(header));
    // The check has always compared the declared bytes divided by the ratio,
    // rounded down, with the file's bytes: less than a byte's worth more
    // passes too.
    return FBcheckDeclaredSize(
        codec, declared, decode_bound::storedBytes(static_cast<uint64_t>(st.st_size)), ratio - 1,
        "FBreadImage: OpenEXR file \"%s\" is too short for its size (width=%d, height=%d, file bytes=%lld, "
        "least bytes=%zu)",
        p->fb->name, p->fb->width, p->fb->height, static_cast<long long>(st.st_size), declared / ratio);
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
    FBadviseWholeWrite(pixels,
                       static_cast<size_t>(fb->width) * static_cast<size_t>(fb->height) * sizeof(HalfPixel));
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

// ---- The header, before OpenEXR sees it -------------------------------------
// Opening an RGBA input file makes OpenEXR allocate a block's buffers (one
// tile, or the scan lines its codec compresses together) and per-line tables
// of the data window, from the header alone: a 487-byte file declaring tiles
// of 8192 x 8192 halves had it allocate a gigabyte. So the first header's
// size fields are read here first, and a window outside the FB limits or a
// block the whole file could not fill is refused before OpenEXR runs.

// Positions of a file read through pread, in windows of 64 KiB.
class HeaderBytes {
  public:
    explicit HeaderBytes(int fd) : m_fd(fd), m_window(1 << 16) {}
    // The n bytes at `at` (n at most the window), or null when they are not
    // all in the file. A window is filled whole up to the file's end: a read
    // cut short by a signal must not pass for the end of the header.
    const uint8_t* at(uint64_t at, size_t n) {
        if (at < m_start || at + n > m_start + m_have) {
            m_start = at;
            m_have = transfer::preadAll(m_fd, m_window.data(), m_window.size(), static_cast<off_t>(at)).bytes;
        }
        return n <= m_have && at + n <= m_start + m_have ? m_window.data() + (at - m_start) : nullptr;
    }

  private:
    int m_fd;
    std::vector<uint8_t> m_window;
    uint64_t m_start = 0;
    size_t m_have = 0;
};

// What the first header declares about the blocks OpenEXR will allocate.
// An attribute the header leaves out keeps OpenEXR's default: a window of
// 64 x 64 pixels, no channels, zip compression.
struct DeclaredLayout {
    bool tiled = false;
    int32_t xMin = 0, yMin = 0, xMax = 63, yMax = 63;
    uint32_t tileWidth = 0, tileHeight = 0;
    uint8_t compression = Imf::ZIP_COMPRESSION;
    size_t pixelBytes = 0; // of one pixel of all channels
    // An attribute whose value runs past the file's end, or whose size field
    // differs from what OpenEXR reads for its type (which would make OpenEXR
    // read the rest of the header otherwise than this scan).
    enum Fault { kNone, kBeyondEnd, kWrongSize } fault = kNone;
    std::string faultName, faultType;
    int32_t faultSize = 0;
};

// A null-terminated text of at most `most` characters at `at`; false when
// it does not end in time.
bool headerText(HeaderBytes& in, uint64_t* at, std::string* text, size_t most) {
    text->clear();
    for (size_t i = 0; i <= most; ++i) {
        const uint8_t* c = in.at(*at + i, 1);
        if (!c) return false;
        if (*c == 0) {
            *at += i + 1;
            return true;
        }
        text->push_back(static_cast<char>(*c));
    }
    return false;
}

// The bytes of one pixel of a channel list, and the bytes the list takes:
// per channel a name, a pixel type (0 uint, 1 half, 2 float), one linear
// flag, three reserved bytes and two sampling factors; an empty name ends
// the list (OpenEXR reads to it whatever the size field says).
bool channelBytes(HeaderBytes& in, uint64_t at, size_t* bytes, uint64_t* taken) {
    std::string name;
    const uint64_t start = at;
    *bytes = 0;
    for (;;) {
        if (!headerText(in, &at, &name, 255)) return false;
        if (name.empty()) break;
        const uint8_t* field = in.at(at, 16);
        if (!field) return false;
        *bytes += bytes::get_i32le(field) == 1 ? 2 : 4;
        at += 16;
    }
    *taken = at - start;
    return true;
}

// The bytes OpenEXR reads for a value of the types whose reader takes a
// fixed size whatever the size field says; -1 for the other types.
int fixedValueSize(const std::string& type) {
    static const struct {
        const char* type;
        int size;
    } kFixed[] = {
        {"box2i", 16},      {"box2f", 16},   {"chromaticities", 32},
        {"compression", 1}, {"double", 8},   {"envmap", 1},
        {"float", 4},       {"int", 4},      {"keycode", 28},
        {"lineOrder", 1},   {"m33f", 36},    {"m33d", 72},
        {"m44f", 64},       {"m44d", 128},   {"rational", 8},
        {"tiledesc", 9},    {"timecode", 8}, {"v2i", 8},
        {"v2f", 8},         {"v2d", 16},     {"v3i", 12},
        {"v3f", 12},        {"v3d", 24},     {"deepImageState", 1},
    };
    for (const auto& f : kFixed)
        if (type == f.type) return f.size;
    return -1;
}

// Whether OpenEXR reads exactly `size` bytes for the value at `at`: a fixed
// size, a channel list to its end, a preview image of 8 + 4 x width x
// height bytes (which it allocates from those two fields).
bool sizeMatchesType(HeaderBytes& in, uint64_t at, const std::string& type, int32_t size, DeclaredLayout* l,
                     bool channels) {
    const int fixed = fixedValueSize(type);
    if (fixed >= 0) return size == fixed;
    if (type == "chlist") {
        size_t pixelBytes = 0;
        uint64_t taken = 0;
        if (!channelBytes(in, at, &pixelBytes, &taken)) return false;
        if (channels) l->pixelBytes = pixelBytes;
        return taken == static_cast<uint64_t>(size);
    }
    if (type == "preview") {
        const uint8_t* wh = size >= 8 ? in.at(at, 8) : nullptr;
        return wh && static_cast<uint64_t>(size) ==
                         8 + 4 * static_cast<uint64_t>(bytes::get_u32le(wh)) * bytes::get_u32le(wh + 4);
    }
    return true; // read as `size` bytes
}

// Takes what an attribute of `size` bytes (the first 16 of them at `v`)
// says about the layout.
void noteLayout(const std::string& name, const uint8_t* v, int32_t size, DeclaredLayout* l) {
    if (name == "dataWindow" && size >= 16) {
        l->xMin = bytes::get_i32le(v), l->yMin = bytes::get_i32le(v + 4);
        l->xMax = bytes::get_i32le(v + 8), l->yMax = bytes::get_i32le(v + 12);
    } else if (name == "tiles" && size >= 9) {
        l->tiled = true;
        l->tileWidth = bytes::get_u32le(v), l->tileHeight = bytes::get_u32le(v + 4);
    } else if (name == "compression" && size >= 1) {
        l->compression = v[0];
    }
}

// Reads the attributes of one header up to its end (the null byte after
// them), or up to one whose value would run past the end of the file:
// OpenEXR allocates an attribute's declared size before reading it (a
// 566-byte fuzz input declared 1.9 GB). The layout is taken from the header
// when `layout` is set. Unreadable: the header cannot be read this way, and
// OpenEXR then judges the file itself.
enum class HeaderScan { End, Fault, Unreadable };

HeaderScan scanHeader(HeaderBytes& in, uint64_t* at, uint64_t fileSize, DeclaredLayout* l, bool layout) {
    std::string name, type;
    for (;;) {
        if (!headerText(in, at, &name, 255)) return HeaderScan::Unreadable;
        if (name.empty()) return HeaderScan::End;
        const uint8_t* sizeField = nullptr;
        if (!headerText(in, at, &type, 255) || !(sizeField = in.at(*at, 4))) return HeaderScan::Unreadable;
        const int32_t size = bytes::get_i32le(sizeField);
        if (size < 0) return HeaderScan::Unreadable;
        *at += 4;
        const bool beyondEnd = static_cast<uint64_t>(size) > fileSize - (*at < fileSize ? *at : fileSize);
        if (beyondEnd || !sizeMatchesType(in, *at, type, size, l, layout && name == "channels")) {
            l->fault = beyondEnd ? DeclaredLayout::kBeyondEnd : DeclaredLayout::kWrongSize;
            l->faultName = name, l->faultType = type, l->faultSize = size;
            return HeaderScan::Fault;
        }
        const uint8_t* v = in.at(*at, static_cast<size_t>(size < 16 ? size : 16));
        if (!v) return HeaderScan::Unreadable;
        if (layout) noteLayout(name, v, size, l);
        *at += static_cast<uint64_t>(size);
    }
}

// The version field's flag of a multi-part file.
constexpr uint32_t kMultiPartFlag = 0x1000;

// Reads the headers OpenEXR reads at the open: the one header, or every
// header of a multi-part file (their list ends with an empty header, a lone
// null byte), whose attributes OpenEXR allocates all the same, though an
// RGBA input file reads part 0 only. The layout is that of the first header.
// False when the headers cannot be read this way.
bool readLayout(int fd, uint64_t fileSize, DeclaredLayout* l) {
    HeaderBytes in(fd);
    const uint8_t* start = in.at(0, 8);
    if (!start || bytes::get_u32le(start) != 20000630u) return false;
    const bool multiPart = (bytes::get_u32le(start + 4) & kMultiPartFlag) != 0;
    uint64_t at = 8;
    for (bool first = true;; first = false) {
        const HeaderScan scan = scanHeader(in, &at, fileSize, l, first);
        if (scan != HeaderScan::End) return scan == HeaderScan::Fault;
        if (!multiPart) return true;
        const uint8_t* next = in.at(at, 1);
        if (!next) return false;
        if (*next == 0) return true;
    }
}

// The scan lines each codec compresses together, as OpenEXR buffers them.
size_t linesPerBlock(uint8_t compression) {
    switch (compression) {
    case Imf::NO_COMPRESSION:
    case Imf::RLE_COMPRESSION:
    case Imf::ZIPS_COMPRESSION:
        return 1;
    case Imf::ZIP_COMPRESSION:
    case Imf::PXR24_COMPRESSION:
        return 16;
    case Imf::PIZ_COMPRESSION:
    case Imf::B44_COMPRESSION:
    case Imf::B44A_COMPRESSION:
    case Imf::DWAA_COMPRESSION:
        return 32;
    default:
        return 256; // DWAB, and the most of any codec
    }
}

// False (message stored) for a header whose window is outside the FB limits
// or whose one block is more than the whole file can decode to.
bool declaredLayoutFits(FBprivate* p) {
    DeclaredLayout l;
    struct stat st;
    if (p->fd < 0 || fstat(p->fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !readLayout(p->fd, static_cast<uint64_t>(st.st_size), &l))
        return true;
    if (l.fault == DeclaredLayout::kBeyondEnd) {
        FBerrorf("FBopen: OpenEXR file \"%s\" has a header attribute beyond its end (name=%s, size=%d, file "
                 "bytes=%lld)",
                 p->fb->name, l.faultName.c_str(), l.faultSize, static_cast<long long>(st.st_size));
        return false;
    }
    if (l.fault == DeclaredLayout::kWrongSize) {
        FBerrorf(
            "FBopen: OpenEXR file \"%s\" has a header attribute of the wrong size for its type (name=%s, "
            "type=%s, size=%d)",
            p->fb->name, l.faultName.c_str(), l.faultType.c_str(), l.faultSize);
        return false;
    }
    const int64_t width = static_cast<int64_t>(l.xMax) - l.xMin + 1,
                  height = static_cast<int64_t>(l.yMax) - l.yMin + 1;
    if (!FBcheckSize(p, "FBopen", static_cast<long>(width), static_cast<long>(height))) return false;
    const size_t pixels =
        l.tiled ? decode_bound::saturatingMul(l.tileWidth, l.tileHeight)
                : decode_bound::saturatingMul(linesPerBlock(l.compression), static_cast<size_t>(width));
    const size_t block = decode_bound::saturatingMul(pixels, l.pixelBytes);
    const decode_bound::Codec codec = codecOf(l.compression);
    const size_t file = decode_bound::storedBytes(static_cast<uint64_t>(st.st_size));
    return FBcheckDeclaredSize(
        codec, block, file, FB_WORKING_BUDGET,
        "FBopen: OpenEXR file \"%s\" is too short for its blocks (block bytes=%zu, file "
        "bytes=%zu, limit=%zu)",
        p->fb->name, block, file, decode_bound::mostDecoded(codec, file, FB_WORKING_BUDGET));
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

constexpr FBslots FBreadSlotsEXR =
    FBimageReaderSlots(FBreadImageEXR, FBgetPixelTypeEXR, FBget_BitsPerChannelEXR, FBcloseEXR);

int FBopenReadEXR(FBprivate* p) {
    if (!p) return 0;
    FBinstallStreamReader(p, FBreadSlotsEXR);
    if (!declaredLayoutFits(p)) return 0;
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
