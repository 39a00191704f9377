// GIF reader: the first image of a GIF 87a or 89a file. The whole image is
// decoded into colour indices on the first read and rows are served from
// there, de-interlaced when the image is interlaced. Every pixel's A is 255.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "bytes.h"
#include "fb_drivers.h"
#include "fb_limits.h"
#include "frame_rows.h"
#include "fd_source.h"

namespace {

constexpr int kSignatureSize = 6;
constexpr int kScreenSize = 7;
constexpr int kDescriptorSize = 9;
constexpr int kTableEntries = 4096;
constexpr int kMaxCodeWidth = 12;
constexpr int kMaxMinimumCodeSize = 11;

// Screen descriptor fields.
constexpr int kScreenFlags = 4;
// Image descriptor fields.
constexpr int kDescWidth = 4;
constexpr int kDescHeight = 6;
constexpr int kDescFlags = 8;

constexpr uint8_t kHasTable = 0x80;
constexpr uint8_t kInterlaced = 0x40;
constexpr uint8_t kExtension = 0x21;
constexpr uint8_t kImage = 0x2C;

} // namespace

struct GifColorTable {
    uint16_t count = 0;       // 2 to 256; 0 when the file has none
    std::vector<uint8_t> rgb; // count x {R, G, B}
};

struct GifPass {
    int16_t nextRow;
    int16_t step;
    int16_t rows;
    int16_t done;
};

struct GifState {
    int32_t version = 0; // 0 "87a", 1 "89a"
    uint8_t interlaced = 0;
    GifColorTable colourTable;
    std::vector<uint8_t> indices; // width x height, in the order the data codes them
    GifPass passes[4] = {};       // used only for interlaced images

    uint32_t palette[256] = {};         // RGBA pixels by index; black for indices the table lacks
    size_t produced = 0;                // indices the data reached; the rest of the picture is black
    std::unique_ptr<FBfdSource> source; // the file from the open's position on
    bool decodeFailed = false;
    std::string failure; // the decode's message, repeated by later reads
};

namespace {

bool seekGIF(FBprivate* p, off_t offset, int whence) {
    if (lseek(p->fd, offset, whence) >= 0) return true;
    FBerrorf("FBseekGIF: (%s) File seek failed: %s.", p->fb->name, strerror(errno));
    return false;
}

// The open reads the blocks before the image through the buffered source
// that the decode then goes on with: one read for many blocks, not a read
// for every byte (4 MB of zero bytes or one-byte sub-blocks before the image
// took 4 s to open).
bool readGIF(FBfdSource& in, void* buffer, size_t n) {
    const uint8_t* bytes = in.take(n);
    if (!bytes) return false;
    memcpy(buffer, bytes, n);
    return true;
}

int openFailed(FBprivate* p, const char* what) {
    FBerrorf("FBopenReadGIF: \"%s\" %s", p->fb->name, what);
    return 0;
}

// Reads a colour table of 2^((flags & 7) + 1) entries.
bool readColourTable(FBfdSource& in, uint8_t flags, GifColorTable* table) {
    const int count = 1 << ((flags & 7) + 1);
    std::vector<uint8_t> rgb(3 * static_cast<size_t>(count));
    if (!readGIF(in, rgb.data(), rgb.size())) return false;
    table->count = static_cast<uint16_t>(count);
    table->rgb.swap(rgb);
    return true;
}

// Walks an extension's data sub-blocks up to and including the zero count.
bool skipExtension(FBfdSource& in) {
    uint8_t label, count;
    if (!in.byte(&label)) return false;
    for (;;) {
        if (!in.byte(&count)) return false;
        if (count == 0) return true;
        if (!in.take(count)) return false; // the file ends inside the sub-block
    }
}

// Scans blocks up to the first image descriptor; false when the file ends or
// a byte that begins no block (the trailer included) comes first.
bool findImage(FBfdSource& in, uint8_t* stopper) {
    for (;;) {
        uint8_t b;
        if (!in.byte(&b)) {
            *stopper = 0;
            return false;
        }
        if (b == 0) continue;
        if (b == kImage) return true;
        if (b != kExtension) {
            *stopper = b;
            return false;
        }
        if (!skipExtension(in)) {
            *stopper = 0;
            return false;
        }
    }
}

// Checks the image descriptor's size against the FB limits and against what
// the rest of the file can code, before anything is allocated for it: a
// picture needing more pixels per byte left in the file than LZW can code
// (decode_bound's Lzw) cannot be there.
bool checkImageSize(FBprivate* p, const FBfdSource& in, int width, int height) {
    if (!FBcheckSize(p, "FBopenReadGIF", width, height)) return false;
    uint64_t left;
    if (!FBbytesLeft(p->fd, &left)) return true;
    left += in.buffered();
    using decode_bound::Codec;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    return FBcheckDeclaredSize(
        Codec::Lzw, pixels, decode_bound::storedBytes(left), 0,
        "FBopenReadGIF: \"%s\" is too short for its %dx%d image (bytes=%llu, pixels per byte limit=%zu)",
        p->fb->name, width, height, static_cast<unsigned long long>(left), decode_bound::ratioOf(Codec::Lzw));
}

void buildPasses(GifState* s, int height) {
    static const int16_t first[4] = {0, 4, 2, 1};
    static const int16_t step[4] = {8, 8, 4, 2};
    for (int i = 0; i < 4; ++i) {
        GifPass& pass = s->passes[i];
        pass.nextRow = first[i];
        pass.step = step[i];
        pass.rows = static_cast<int16_t>(height > first[i] ? (height - first[i] + step[i] - 1) / step[i] : 0);
        pass.done = 0;
    }
}

void buildPalette(GifState* s) {
    const GifColorTable& t = s->colourTable;
    for (int i = 0; i < 256; ++i) {
        uint8_t px[4] = {0, 0, 0, 255};
        if (i < t.count) memcpy(px, &t.rgb[3 * static_cast<size_t>(i)], 3);
        memcpy(&s->palette[i], px, 4);
    }
}

// ---- LZW decoding -------------------------------------------------------

// The code stream: sub-blocks of 1 to 255 bytes after a count byte, ended by a
// zero count. Codes are taken least significant bit first. A count or block
// the file cannot supply ends the data where the bytes stop.
class CodeReader {
  public:
    explicit CodeReader(FBfdSource& source) : m_source(source) {}

    bool minimumCodeSize(uint8_t* m) { return m_source.byte(m); }

    // The next code of `width` bits; false when the data holds fewer bits.
    bool next(int width, unsigned* code) {
        while (m_bits < width) {
            uint8_t b;
            if (!nextByte(&b)) return false;
            m_acc |= static_cast<uint32_t>(b) << m_bits;
            m_bits += 8;
        }
        *code = m_acc & ((1u << width) - 1);
        m_acc >>= width;
        m_bits -= width;
        return true;
    }

  private:
    bool nextByte(uint8_t* b) {
        if (m_blockLeft == 0) {
            uint8_t count;
            if (m_ended || !m_source.byte(&count) || count == 0) {
                m_ended = true;
                return false;
            }
            m_blockLeft = count;
        }
        if (!m_source.byte(b)) {
            m_ended = true;
            return false;
        }
        --m_blockLeft;
        return true;
    }

    FBfdSource& m_source;
    uint32_t m_acc = 0;
    int m_bits = 0;
    int m_blockLeft = 0;
    bool m_ended = false;
};

// The string table as prefix links: each entry is its prefix entry plus one
// byte, with its length and first byte kept so that strings are written
// straight into the output from their end.
struct StringTable {
    uint16_t prefix[kTableEntries];
    uint16_t length[kTableEntries]; // 0: no string
    uint8_t last[kTableEntries];
    uint8_t first[kTableEntries];
};

class LzwDecoder {
  public:
    LzwDecoder(uint8_t* out, size_t capacity) : m_out(out), m_capacity(capacity) {}

    // Decodes the stream; answers false with the reason in `why`.
    bool run(CodeReader& in, std::string* why);
    size_t produced() const { return m_used; }

  private:
    void reset() {
        m_width = static_cast<int>(m_minimum + 1);
        m_next = m_clear + 2;
    }
    bool emit(unsigned code);
    bool emitRepeat(unsigned prev);
    void add(unsigned prev, uint8_t byte);
    bool fail(std::string* why, const char* format, unsigned a, unsigned b);

    uint8_t* m_out;
    size_t m_capacity;
    size_t m_used = 0;
    size_t m_lastAt = 0; // where the previous code's string was written
    unsigned m_minimum = 0, m_clear = 0, m_end = 0, m_next = 0;
    int m_width = 0;
    std::unique_ptr<StringTable> m_table{new StringTable};
};

bool LzwDecoder::fail(std::string* why, const char* format, unsigned a, unsigned b) {
    char text[160];
    snprintf(text, sizeof text, format, a, b);
    *why = text;
    return false;
}

// Writes the string of `code` (which has one) at the end of the output.
bool LzwDecoder::emit(unsigned code) {
    const StringTable& t = *m_table;
    const size_t n = t.length[code];
    if (n > m_capacity - m_used) return false;
    uint8_t* at = m_out + m_used + n;
    for (unsigned c = code;;) {
        *--at = t.last[c];
        if (c < m_clear) break;
        c = t.prefix[c];
    }
    m_lastAt = m_used;
    m_used += n;
    return true;
}

// Writes the string of `prev` followed by its first byte: prev's string is the
// one written last, so it is copied from there.
bool LzwDecoder::emitRepeat(unsigned prev) {
    const size_t n = m_table->length[prev];
    if (n + 1 > m_capacity - m_used) return false;
    uint8_t* at = m_out + m_used;
    memmove(at, m_out + m_lastAt, n);
    at[n] = m_table->first[prev];
    m_lastAt = m_used;
    m_used += n + 1;
    return true;
}

// Adds prev's string followed by `byte` as the next entry. A full table stays
// in use as it is until a clear code comes, as GIF encoders may rely on.
void LzwDecoder::add(unsigned prev, uint8_t byte) {
    if (m_next >= kTableEntries) return;
    StringTable& t = *m_table;
    t.prefix[m_next] = static_cast<uint16_t>(prev);
    t.last[m_next] = byte;
    t.first[m_next] = t.first[prev];
    t.length[m_next] = static_cast<uint16_t>(t.length[prev] + 1);
    ++m_next;
    if (m_next == (1u << m_width) && m_width < kMaxCodeWidth) ++m_width;
}

bool LzwDecoder::run(CodeReader& in, std::string* why) {
    uint8_t m = 0;
    in.minimumCodeSize(&m); // a missing byte reads as 0
    if (m > kMaxMinimumCodeSize)
        return fail(why, "LZW minimum code size is too large (size=%u, limit=%u)", m, kMaxMinimumCodeSize);
    m_minimum = m;
    m_clear = 1u << m;
    m_end = m_clear + 1;
    StringTable& t = *m_table;
    for (unsigned i = 0; i < m_clear; ++i) {
        t.length[i] = 1;
        t.last[i] = t.first[i] = static_cast<uint8_t>(i);
    }
    const char* overflow = "LZW data codes more pixels than the image holds (code=%u, limit=%u pixels)";
    const unsigned limit = static_cast<unsigned>(m_capacity);
    reset();

    unsigned code, prev = 0;
    bool first = true;
    while (in.next(m_width, &code)) {
        if (code == m_clear) {
            reset();
            first = true;
            continue;
        }
        if (first) {
            if (code >= m_end)
                return fail(why, "LZW data starts with a code that is no colour index (code=%u, clear=%u)",
                            code, m_clear);
            if (!emit(code)) return fail(why, overflow, code, limit);
            prev = code;
            first = false;
            continue;
        }
        if (code == m_end) return true;
        uint8_t byte;
        if (code < m_next) {
            if (!emit(code)) return fail(why, overflow, code, limit);
            byte = t.first[code];
        } else if (code == m_next) {
            if (!emitRepeat(prev)) return fail(why, overflow, code, limit);
            byte = t.first[prev];
        } else {
            return fail(why, "LZW code is beyond the string table (code=%u, next entry=%u)", code, m_next);
        }
        add(prev, byte);
        prev = code;
    }
    return true; // the data ended without an end code
}

// ---- Row delivery -------------------------------------------------------

// Runs the decode once, on the first read of either kind.
bool ensureDecoded(FBprivate* p, GifState* s) {
    if (s->decodeFailed) {
        FBerror(s->failure.c_str());
        return false;
    }
    if (!s->indices.empty()) return true;
    FB* fb = p->fb;
    const size_t capacity = static_cast<size_t>(fb->width) * static_cast<size_t>(fb->height);
    std::string why;
    bool ok;
    try {
        s->indices.assign(capacity, 0);
        CodeReader in(*s->source);
        LzwDecoder lzw(s->indices.data(), capacity);
        ok = lzw.run(in, &why);
        s->produced = lzw.produced();
    } catch (const std::bad_alloc&) {
        ok = false;
        why = "out of memory for the image";
    }
    if (ok) return true;
    s->decodeFailed = true;
    s->failure = std::string("FBdecodeGIF: \"") + fb->name + "\": " + why;
    FBerror(s->failure.c_str());
    return false;
}

// The index row that holds image row `row` (0 = top); advances the passes.
int indexRow(GifState* s, int row) {
    if (!s->interlaced) return row;
    int before = 0;
    for (GifPass& pass : s->passes) {
        if (pass.nextRow == row && pass.done < pass.rows) {
            const int at = before + pass.done;
            pass.nextRow = static_cast<int16_t>(pass.nextRow + pass.step);
            ++pass.done;
            return at;
        }
        before += pass.rows;
    }
    return -1;
}

// Delivers the next image row (`FB::row`, counting up from the top).
int deliverRow(FBprivate* p, uint8_t* pixels) {
    FB* fb = p->fb;
    GifState* s = p->gif;
    if (fb->row >= fb->height) {
        FBerrorf("FB: attempt to read past EOF on GIF file '%s'.\n", fb->name);
        return 0;
    }
    if (!ensureDecoded(p, s)) return 0;
    const int at = indexRow(s, fb->row);
    if (at < 0) return 0;
    const size_t width = static_cast<size_t>(fb->width);
    const size_t start = static_cast<size_t>(at) * width;
    const size_t reached = s->produced > start ? std::min(width, s->produced - start) : 0;
    const uint8_t* in = s->indices.data() + start;
    for (size_t x = 0; x < reached; ++x)
        memcpy(pixels + 4 * x, &s->palette[in[x]], 4);
    static const uint8_t black[4] = {0, 0, 0, 255};
    for (size_t x = reached; x < width; ++x)
        memcpy(pixels + 4 * x, black, 4);
    ++fb->row;
    return fb->width;
}

int readLineGIF(FBprivate* p, void* pixels) {
    if (!p || !p->fb || !p->gif || !pixels) return 0;
    return deliverRow(p, static_cast<uint8_t*>(pixels));
}

int readFrameGIF(FBprivate* p, void* pixels) {
    if (!p || !p->fb || !p->gif || !pixels) return 0;
    return FBframeFromRows(p, pixels, deliverRow, FBframeAnswer::Pixels);
}

int closeGIF(FBprivate* p) {
    if (!p) return 1;
    delete p->gif;
    p->gif = nullptr;
    FBreleaseFd(p);
    return 1;
}

} // namespace

// No depth figure: FBget_BitsPerChannel answers 0.
constexpr FBslots FBreadSlotsGIF = FBslots().withRead(readFrameGIF, readLineGIF).withClose(closeGIF);

namespace {

int openGIF(FBprivate* p) {
    FB* fb = p->fb;
    seekGIF(p, 0, SEEK_SET); // on failure the open goes on from where the descriptor is

    auto s = std::make_unique<GifState>();
    s->source = std::make_unique<FBfdSource>(p->fd);
    FBfdSource& in = *s->source;
    uint8_t signature[kSignatureSize];
    if (!readGIF(in, signature, sizeof signature)) return openFailed(p, "ends inside its GIF signature");
    if (memcmp(signature, "GIF87a", 6) == 0)
        s->version = 0;
    else if (memcmp(signature, "GIF89a", 6) == 0)
        s->version = 1;
    else
        return openFailed(p, "is not a GIF file (signature is not GIF87a or GIF89a)");

    uint8_t screen[kScreenSize];
    if (!readGIF(in, screen, sizeof screen)) return openFailed(p, "ends inside its screen descriptor");
    if ((screen[kScreenFlags] & kHasTable) && !readColourTable(in, screen[kScreenFlags], &s->colourTable))
        return openFailed(p, "ends inside its global colour table");

    uint8_t stopper;
    if (!findImage(in, &stopper)) {
        if (stopper == 0) return openFailed(p, "ends before its first image");
        FBerrorf("FBopenReadGIF: \"%s\" has no image (block byte=0x%02X)", fb->name, stopper);
        return 0;
    }

    uint8_t desc[kDescriptorSize];
    if (!readGIF(in, desc, sizeof desc)) return openFailed(p, "ends inside its image descriptor");
    const int width = bytes::get_u16le(desc + kDescWidth);
    const int height = bytes::get_u16le(desc + kDescHeight);
    const uint8_t flags = desc[kDescFlags];
    if ((flags & kHasTable) && !readColourTable(in, flags, &s->colourTable))
        return openFailed(p, "ends inside its local colour table");
    if (!checkImageSize(p, in, width, height)) return 0;

    s->interlaced = (flags & kInterlaced) ? 1 : 0;
    if (s->interlaced) buildPasses(s.get(), height);
    buildPalette(s.get());

    fb->width = static_cast<int16_t>(width);
    fb->height = static_cast<int16_t>(height);
    fb->format = FBformat::GIF;
    fb->channels = 3;
    fb->row = 0;
    p->gif = s.release();
    FBinstallSlots(p, FBreadSlotsGIF);
    return 1; // the source stands at the image data
}

} // namespace

int FBopenReadGIF(FBprivate* p) {
    if (!p || !p->fb) return 0;
    try {
        return openGIF(p);
    } catch (const std::bad_alloc&) {
        return openFailed(p, "cannot be opened: out of memory");
    }
}

long FBwholeRowsGIF(const FBprivate* p) {
    if (!p || !p->gif || !p->fb || p->fb->width < 1) return 0;
    return static_cast<long>(p->gif->produced / static_cast<size_t>(p->fb->width));
}
