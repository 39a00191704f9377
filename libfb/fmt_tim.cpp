// TIM in its big-endian form: an 8-byte file header (pixel mode and a
// colour-table flag in byte 4), an optional colour-table block, and an image
// block of rows of 16-bit units. Reads 4- and 8-bit indexed, 16-bit and
// 24-bit direct colour; writes 24-bit files. Unlike the stream drivers it
// reads and writes the descriptor directly, without the I/O buffer.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/ymBase.h"
#include "bytes.h"
#include "fmt_codecs.h"
#include "fb_limits.h"
#include "fmt_stream.h"

namespace {

const char kSourceName[] = "libfb/fmt_tim";

constexpr int kFileHeaderSize = 8;
constexpr int kBlockHeaderSize = 12;
// Where the entries of a colour table begin: after the file header and the
// table's block header.
constexpr off_t kClutEntriesAt = kFileHeaderSize + kBlockHeaderSize;

enum PixelMode { kIndex4 = 0, kIndex8 = 1, kDirect16 = 2, kDirect24 = 3 };

struct BlockHeader {
    uint32_t length; // bytes, these 12 included
    uint16_t x, y;
    uint16_t width;  // 16-bit units (image) or colours (colour table)
    uint16_t height; // rows (image) or tables (colour table)
};

BlockHeader decodeBlockHeader(const uint8_t* b) {
    return {bytes::get_u32be(b), bytes::get_u16be(b + 4), bytes::get_u16be(b + 6), bytes::get_u16be(b + 8),
            bytes::get_u16be(b + 10)};
}

// Each handle's own record: a second TIM file opened meanwhile changes
// nothing of this one.
struct TimState {
    bool grey; // the writer takes byte A for R, G and B
    int mode;
    bool hasClut;
    uint16_t* clut; // entries in host order
    uint32_t clutEntries;
    uint8_t* row; // one stored row (reading), or the row being written
    size_t rowBytes;
};

TimState* stateOf(FBprivate* p) {
    return static_cast<TimState*>(p->driver);
}

TimState* newState(FBprivate* p) {
    auto* s = static_cast<TimState*>(FBcalloc(sizeof(TimState), "FBopen"));
    p->driver = s;
    return s;
}

void freeState(FBprivate* p) {
    TimState* s = stateOf(p);
    if (!s) return;
    if (s->clut) MA_free(s->clut, __LINE__, kSourceName);
    if (s->row) MA_free(s->row, __LINE__, kSourceName);
    free(s);
    p->driver = nullptr;
}

int bitsPerChannelTIM(FBprivate*) {
    return 8;
}

// ---- Reading ----------------------------------------------------------------

inline uint8_t fiveBits(unsigned v) {
    return static_cast<uint8_t>(v * 255 / 31);
}

inline void putColour(uint8_t* out, unsigned value) {
    out[0] = fiveBits(value >> 11 & 31);
    out[1] = fiveBits(value >> 6 & 31);
    out[2] = fiveBits(value >> 1 & 31);
    out[3] = 0;
}

// The pixels of one stored row, of which `got` bytes arrived. Pixels are
// delivered in order until one cannot be: an index outside the colour table
// or the end of the bytes (message stored, false).
bool decodeIndexed(FBprivate* p, const uint8_t* in, size_t got, uint8_t* out) {
    const TimState* s = stateOf(p);
    const int width = p->fb->width;
    const int perUnit = s->mode == kIndex4 ? 4 : 2;
    for (int x = 0; x < width; in += 2, got -= 2) {
        if (got < 2) {
            FBerrorf("FB: Error while reading %s.", p->fb->name);
            return false;
        }
        for (int i = 0; i < perUnit && x < width; ++i, ++x, out += 4) {
            const unsigned index = perUnit == 2 ? in[i] : (in[i / 2] >> (i % 2 ? 0 : 4)) & 15;
            if (index >= s->clutEntries) {
                FBerrorf("FB: Illegal CLUT index in %s.", p->fb->name);
                return false;
            }
            putColour(out, s->clut[index]);
        }
    }
    return true;
}

bool decodeDirect16(FBprivate* p, const uint8_t* in, size_t got, uint8_t* out) {
    const int width = p->fb->width;
    for (int x = 0; x < width; ++x, in += 2, got -= 2, out += 4) {
        if (got < 2) {
            FBerrorf("FB: Error while reading %s.", p->fb->name);
            return false;
        }
        putColour(out, bytes::get_u16be(in));
    }
    return true;
}

// R, G, B per pixel; pairs take 6 bytes, the lone last pixel of an odd row
// 4 (its pad byte with it).
bool decodeDirect24(FBprivate* p, const uint8_t* in, size_t got, uint8_t* out) {
    const int width = p->fb->width;
    for (int x = 0; x < width; x += 2) {
        const int pixels = width - x >= 2 ? 2 : 1;
        const size_t need = pixels == 2 ? 6 : 4;
        if (got < need) {
            FBerrorf("FB:Error while reading %s.", p->fb->name);
            return false;
        }
        for (int i = 0; i < pixels; ++i, in += 3, out += 4) {
            memcpy(out, in, 3);
            out[3] = 0;
        }
        got -= need;
        if (pixels == 1) ++in;
    }
    return true;
}

// The next row. Each row takes its full stored length, so bytes beyond what
// its pixels need (the pad of a row wider than its pixels) never shift the
// rows after it; no row is read past the last one.
int readRowTIM(FBprivate* p, void* row) {
    auto* out = static_cast<uint8_t*>(row);
    FB* fb = p->fb;
    TimState* s = stateOf(p);
    if (s->mode > kDirect24) {
        FBerrorf("FB: Cannot process Pixel Mode of %d yet for file %s.", s->mode, fb->name);
        return -1;
    }
    size_t got = 0;
    if (fb->row >= 0) {
        const ssize_t n = FBreadFully(p->fd, s->row, s->rowBytes);
        got = n > 0 ? static_cast<size_t>(n) : 0;
    }
    bool ok;
    if (s->mode == kDirect24)
        ok = decodeDirect24(p, s->row, got, out);
    else if (s->mode == kDirect16)
        ok = decodeDirect16(p, s->row, got, out);
    else
        ok = decodeIndexed(p, s->row, got, out);
    if (!ok) return -1;
    --fb->row;
    return fb->width;
}

int unreadable(FBprivate* p) {
    FBerrorf("FBopen: (%s) Can't read TIM format file.", p->fb->name);
    return -1;
}

bool readBlockHeader(FBprivate* p, BlockHeader* out) {
    uint8_t b[kBlockHeaderSize];
    if (FBreadFully(p->fd, b, sizeof b) != kBlockHeaderSize) return false;
    *out = decodeBlockHeader(b);
    return true;
}

// The colour table: its entries follow its block header, and the whole block
// must lie in the file before anything is allocated for it.
bool readClut(FBprivate* p, TimState* s, const BlockHeader& block) {
    const char* name = p->fb->name;
    if (block.length < kBlockHeaderSize) {
        FBerrorf("FBopen: (%s) TIM colour table block too short (length=%lu, limit=%d)", name,
                 static_cast<unsigned long>(block.length), kBlockHeaderSize);
        return false;
    }
    const uint32_t n = block.length - kBlockHeaderSize;
    uint64_t fileSize;
    if (FBregularFileSize(p->fd, &fileSize) &&
        !decode_bound::fits(decode_bound::Codec::Stored, static_cast<size_t>(kClutEntriesAt) + n,
                            decode_bound::storedBytes(fileSize), 0)) {
        unreadable(p); // what reading the entries would meet
        return false;
    }
    s->clut = static_cast<uint16_t*>(MA_malloc(n, __LINE__, kSourceName, 1));
    if (!s->clut) {
        FBerrorf("FBopen: (%s) Can't allocate %d bytes for CLUT.", name, static_cast<int>(n));
        return false;
    }
    if (lseek(p->fd, kClutEntriesAt, SEEK_SET) != kClutEntriesAt) {
        FBerrorf("FBopen: (%s) File seek failed: %s.", name, strerror(errno));
        return false;
    }
    auto* raw = reinterpret_cast<uint8_t*>(s->clut);
    if (FBreadFully(p->fd, raw, n) != static_cast<ssize_t>(n)) {
        unreadable(p);
        return false;
    }
    s->clutEntries = n / 2;
    for (uint32_t i = 0; i < s->clutEntries; ++i)
        s->clut[i] = bytes::get_u16be(raw + 2 * static_cast<size_t>(i));
    return true;
}

int widthOf(int mode, uint16_t units) {
    switch (mode) {
    case kIndex4:
        return units * 4;
    case kIndex8:
        return units * 2;
    case kDirect24:
        return units * 2 / 3; // units / 1.5, truncated
    default:
        return units;
    }
}

// The picture the image block declares, checked against FB's limits and
// against the bytes the file holds after `dataAt`.
bool acceptImageBlock(FBprivate* p, const TimState* s, const BlockHeader& block, uint64_t dataAt) {
    const int width = widthOf(s->mode, block.width);
    if (!FBcheckSize(p, "FBopen", width, block.height)) return false;
    // A header that declares far more pixel data than the file holds after
    // the image block header is refused as a header over nothing.
    uint64_t fileSize;
    if (!FBregularFileSize(p->fd, &fileSize)) return true;
    using decode_bound::Codec;
    const size_t declared = 2 * static_cast<size_t>(block.width) * block.height;
    const size_t held = decode_bound::storedBytes(fileSize > dataAt ? fileSize - dataAt : 0);
    return FBcheckDeclaredSize(
        Codec::StoredCutShort, declared, held, 0,
        "FBopen: (%s) TIM pixel data far beyond the file's size (bytes=%zu, limit=%zu).", p->fb->name,
        declared, decode_bound::mostDecoded(Codec::StoredCutShort, held, 0));
}

// Everything after the file header: colour table, image block header, row
// buffer. Answers 1, or -1 after its message.
int readBlocks(FBprivate* p, TimState* s) {
    FB* fb = p->fb;
    uint64_t offset = kFileHeaderSize;
    BlockHeader block;
    if (s->hasClut) {
        if (!readBlockHeader(p, &block)) return unreadable(p);
        offset += block.length;
        if (!readClut(p, s, block)) return -1;
        if (lseek(p->fd, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset)) {
            FBerrorf("FBopen: (%s) Can't read TIM file.", fb->name);
            return -1;
        }
    }
    if (!readBlockHeader(p, &block)) return unreadable(p);
    offset += kBlockHeaderSize;
    if (!acceptImageBlock(p, s, block, offset)) return -1;
    s->rowBytes = 2 * static_cast<size_t>(block.width);
    s->row = static_cast<uint8_t*>(MA_malloc(s->rowBytes, __LINE__, kSourceName, 1));
    if (!s->row) {
        FBerrorf("FBopen: (%s) Can't allocate %d bytes for a TIM row.", fb->name,
                 static_cast<int>(s->rowBytes));
        return -1;
    }
    fb->width = static_cast<int16_t>(widthOf(s->mode, block.width));
    fb->height = static_cast<int16_t>(block.height);
    return 1;
}

// ---- Writing ----------------------------------------------------------------

int writeRowTIM(FBprivate* p, void* row) {
    auto* in = static_cast<uint8_t*>(row);
    FB* fb = p->fb;
    TimState* s = stateOf(p);
    const int width = fb->width;
    const size_t units = static_cast<size_t>(width / 2) * 3 + (width % 2 ? 2 : 0);
    if (!s->row) {
        s->rowBytes = 2 * units;
        s->row = static_cast<uint8_t*>(MA_malloc(s->rowBytes, __LINE__, kSourceName, 1));
        if (!s->row) {
            printf("Cannot alloc data for writing TIM file\n");
            FBerror("Cannot alloc data for writing TIM file\n");
            return 0;
        }
    }
    uint8_t* out = s->row;
    for (int x = 0; x < width; ++x, in += 4, out += 3) {
        if (s->grey) {
            out[0] = out[1] = out[2] = in[3];
        } else {
            memcpy(out, in, 3);
        }
    }
    if (width % 2) *out = 0;
    errno = 0;
    if (FBwriteFully(p->fd, s->row, s->rowBytes) != static_cast<ssize_t>(s->rowBytes)) {
        FBerrorf("FB: write error on \"%s\": %s", fb->name, strerror(errno));
        return 0;
    }
    --fb->row;
    return width;
}

int headerTIM(FBprivate* p) {
    FB* fb = p->fb;
    TimState* s = stateOf(p);
    if (!FBacceptWriteTIM(p, fb->mode, fb->width, fb->height, fb->channels)) return 0;
    s->grey = fb->channels == 1;
    fb->channels = 3;
    fb->format = FBformat::TIM;
    fb->row = static_cast<int16_t>(fb->height - 1);

    const auto units = static_cast<uint16_t>(std::lround(fb->width * 1.5));
    uint8_t headers[kFileHeaderSize + kBlockHeaderSize] = {0x10, 0, 0, 0, kDirect24 << 5, 0, 0, 0};
    uint8_t* block = headers + kFileHeaderSize;
    bytes::put_u32be(block,
                     static_cast<uint32_t>(units) * static_cast<uint32_t>(fb->height) * 2 + kBlockHeaderSize);
    bytes::put_u16be(block + 4, 0);
    bytes::put_u16be(block + 6, 0);
    bytes::put_u16be(block + 8, units);
    bytes::put_u16be(block + 10, static_cast<uint16_t>(fb->height));
    errno = 0;
    if (FBwriteFully(p->fd, headers, sizeof headers) != static_cast<ssize_t>(sizeof headers)) {
        FBerrorf("FB: write of TIM header failed for \"%s\": %s", fb->name, strerror(errno));
        return 0;
    }
    return 1;
}

int closeTIM(FBprivate* p) {
    const bool finished = FBfinishCodecFile(p);
    freeState(p);
    return finished;
}

} // namespace

constexpr FBslots FBreadSlotsTIM = FBslots()
                                       .withRead(FBframeSlot<readRowTIM>, readRowTIM)
                                       .withBitsPerChannel(bitsPerChannelTIM)
                                       .withClose(closeTIM);
constexpr FBslots FBwriteSlotsTIM = FBslots()
                                        .withWrite(FBframeSlot<writeRowTIM>, writeRowTIM)
                                        .withHeader(headerTIM)
                                        .withBitsPerChannel(bitsPerChannelTIM)
                                        .withClose(closeTIM);

int FBopenReadTIM(FBprivate* p, const uint8_t* firstBytes) {
    FB* fb = p->fb;
    const char* pipeText = "FBopen: (%s) Can't read TIM format from a pipe.";
    const char* seekText = "FBopen: (%s) File seek failed: %s.";
    if (!FBrewindHandle(p, pipeText, seekText)) return 0;
    if (lseek(p->fd, kFileHeaderSize, SEEK_SET) != kFileHeaderSize) {
        FBerrorf(seekText, fb->name, strerror(errno));
        FBreleaseFd(p);
        return 0;
    }
    TimState* s = newState(p);
    s->mode = firstBytes[4] >> 5;
    s->hasClut = firstBytes[4] & 0x10;
    if (readBlocks(p, s) != 1) {
        freeState(p);
        return -1;
    }
    fb->channels = 3;
    fb->format = FBformat::TIM;
    fb->row = static_cast<int16_t>(fb->height - 1);
    FBinstallSlots(p, FBreadSlotsTIM);
    return 1;
}

bool FBacceptWriteTIM(FBprivate* p, int mode, int width, int height, int) {
    // The units and the block length of the header come from the size.
    return !(mode & 1) && FBcheckSize(p, "FBopen", width, height);
}

int FBopenWriteTIM(FBprivate* p) {
    FB* fb = p->fb;
    if (!FBopenOutput(p, nullptr, "FB: Can't open frame \"%s\" for writing. %s")) return 0;
    newState(p);
    FBinstallSlots(p, FBwriteSlotsTIM);
    fb->format = 0;
    fb->width = fb->height = fb->row = -1;
    return 1;
}
