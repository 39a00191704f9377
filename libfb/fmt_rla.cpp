// RLA: a 740-byte big-endian header, a table of scanline offsets and one
// run-length coded record per channel and scanline. This file holds what the
// reader and the writer share and the reader; a reader may follow a file
// that another process is still writing, since the writer only points the
// table at records it has finished.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "bytes.h"
#include "fb_drivers.h"
#include "frame_rows.h"
#include "rla_pvt.h"
#include "transfer.h"

namespace {

struct ShortField {
    size_t offset;
    int16_t RlaHeader::*member;
};

// The 16-bit fields the drivers convert between file and host order.
const ShortField kShortFields[] = {
    {rla::kWindowLeft, &RlaHeader::windowLeft},
    {rla::kWindowRight, &RlaHeader::windowRight},
    {rla::kWindowBottom, &RlaHeader::windowBottom},
    {rla::kWindowTop, &RlaHeader::windowTop},
    {rla::kActiveLeft, &RlaHeader::activeLeft},
    {rla::kActiveRight, &RlaHeader::activeRight},
    {rla::kActiveBottom, &RlaHeader::activeBottom},
    {rla::kActiveTop, &RlaHeader::activeTop},
    {rla::kFrame, &RlaHeader::frame},
    {rla::kStorageType, &RlaHeader::storageType},
    {rla::kChannelCount, &RlaHeader::channelCount},
    {rla::kMatteCount, &RlaHeader::matteCount},
    {rla::kAuxCount, &RlaHeader::auxCount},
    {rla::kRevision, &RlaHeader::revision},
    {rla::kChannelBits, &RlaHeader::channelBits},
    {rla::kMatteBits, &RlaHeader::matteBits},
};

} // namespace

void FBdecodeHeaderRLA(const uint8_t* stored, RlaHeader* header) {
    memcpy(header->bytes, stored, rla::kHeaderSize);
    for (const ShortField& f : kShortFields)
        header->*f.member = bytes::get_i16be(stored + f.offset);
    header->jobNumber = bytes::get_i32be(stored + rla::kJobNumber);
}

void FBencodeHeaderRLA(const RlaHeader& header, uint8_t* stored) {
    memcpy(stored, header.bytes, rla::kHeaderSize);
    for (const ShortField& f : kShortFields)
        bytes::put_u16be(stored + f.offset, static_cast<uint16_t>(header.*f.member));
    bytes::put_u32be(stored + rla::kJobNumber, static_cast<uint32_t>(header.jobNumber));
}

void FBputTextRLA(RlaHeader* header, size_t offset, size_t size, const char* text) {
    uint8_t* field = header->bytes + offset;
    memset(field, 0, size);
    const size_t n = strnlen(text, size - 1);
    memcpy(field, text, n);
}

namespace {

// True when three equal bytes begin at `i` (and three bytes remain).
inline bool tripleAt(const uint8_t* plane, size_t count, size_t i) {
    return count - i >= 3 && plane[i] == plane[i + 1] && plane[i] == plane[i + 2];
}

// The end of a literal that starts at `start`: the first point after it
// where three equal bytes begin, or `limit`. Eight positions are tested at
// once where the bytes allow it: a zero byte of (a ^ b) | (b ^ c), with b and
// c the bytes one and two further on, marks a triple.
size_t literalEnd(const uint8_t* plane, size_t count, size_t start, size_t limit) {
    size_t i = start + 1;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    while (i + 8 <= limit && i + 10 <= count) {
        uint64_t a, b, c;
        memcpy(&a, plane + i, 8);
        memcpy(&b, plane + i + 1, 8);
        memcpy(&c, plane + i + 2, 8);
        const uint64_t differ = (a ^ b) | (b ^ c);
        const uint64_t zero = (differ - kOnes) & ~differ & kHighs;
        if (zero) return i + (static_cast<size_t>(__builtin_ctzll(zero)) >> 3);
        i += 8;
    }
#endif
    while (i < limit && !tripleAt(plane, count, i))
        ++i;
    return i;
}

} // namespace

size_t FBpackRLA(const uint8_t* plane, uint8_t* coded, size_t count) {
    size_t in = 0, out = 0;
    while (in < count) {
        if (tripleAt(plane, count, in)) {
            size_t run = 3;
            while (run < 127 && in + run < count && plane[in + run] == plane[in])
                ++run;
            coded[out++] = static_cast<uint8_t>(run - 1);
            coded[out++] = plane[in];
            in += run;
            continue;
        }
        const size_t literal = literalEnd(plane, count, in, count - in > 127 ? in + 127 : count) - in;
        coded[out++] = static_cast<uint8_t>(256 - literal);
        memcpy(coded + out, plane + in, literal);
        out += literal;
        in += literal;
    }
    return out;
}

long FBunpackRLA(const uint8_t* coded, size_t length, uint8_t* plane, size_t room) {
    size_t in = 0, out = 0;
    while (in < length) {
        const unsigned control = coded[in++];
        if (control < 128) {
            const size_t run = control + 1;
            if (in >= length || run > room - out) return -1;
            memset(plane + out, coded[in++], run);
            out += run;
        } else {
            const size_t literal = 256 - control;
            if (literal > length - in || literal > room - out) return -1;
            memcpy(plane + out, coded + in, literal);
            in += literal;
            out += literal;
        }
    }
    return static_cast<long>(out);
}

off_t FBseekRLA(FBprivate* p, off_t offset, int whence) {
    const off_t at = lseek(p->fd, offset, whence);
    if (at < 0) FBerrorf("FBseekRLA: (%s) File seek failed: %s.", p->fb->name, strerror(errno));
    return at;
}

bool FBputOffsetsRLA(FBprivate* p, RlaState* s, const char* writeFailed, size_t from, size_t end) {
    if (end > s->offsets.size()) end = s->offsets.size();
    if (FBseekRLA(p, rla::kTableOffset + 4 * static_cast<off_t>(from), SEEK_SET) < 0) return false;
    std::vector<uint8_t> table(4 * (end - from));
    for (size_t i = from; i < end; ++i)
        bytes::put_u32be(&table[4 * (i - from)], static_cast<uint32_t>(s->offsets[i]));
    errno = 0;
    if (FBwriteFully(p->fd, table.data(), table.size()) == static_cast<ssize_t>(table.size())) return true;
        // The format is one of the two fixed texts the callers pass.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    FBerrorf(writeFailed, p->fb->name, strerror(errno));
#pragma GCC diagnostic pop
    return false;
}

int FBcloseRLA(FBprivate* p) {
    auto* s = static_cast<RlaState*>(p->driver);
    const bool writing = p->fb->mode & 2;
    bool ok = true;
    // The rows written since the last table update become reachable only now.
    if (writing && s && s->tableReady) ok = FBputOffsetsRLA(p, s, "FBclose: (%s) File write failed: %s.");
    if (!FBreleaseFd(p) && writing) {
        FBerrorf("FBclose: (%s) File close failed: %s.", p->fb->name, strerror(errno));
        ok = false;
    }
    delete s;
    p->driver = nullptr;
    return ok ? 1 : 0;
}

int FBget_BitsPerChannelRLA(FBprivate* p) {
    auto* s = static_cast<RlaState*>(p->driver);
    return s ? s->header.channelBits : 0;
}

void FBdateTextRLA(time_t when, char* text, size_t size) {
    if (size == 0) return;
    text[0] = 0;
    struct tm local;
    char full[64];
    if (!localtime_r(&when, &local) || !asctime_r(&local, full) || strlen(full) < 24 || size < 18) return;
    // "Www Mmm dd hh:mm:ss yyyy\n": the month, day and hh:mm, then " yyyy".
    memcpy(text, full + 4, 12);
    memcpy(text + 12, full + 19, 5);
    text[17] = 0;
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// Room for a whole scanline's records at once, so that reading a file top
// to bottom costs one read for many scanlines.
constexpr size_t kWindowMinimum = size_t{256} * 1024;

RlaState* stateOf(FBprivate* p) {
    return static_cast<RlaState*>(p->driver);
}

int32_t readerWidth(const RlaHeader& h) {
    return static_cast<int32_t>(h.windowRight) - h.windowLeft + 1;
}

int32_t readerHeight(const RlaHeader& h) {
    return static_cast<int32_t>(h.windowTop) - h.windowBottom + 1;
}

// The kind of file this reader takes; anything else is left to the other
// readers of the detection order.
bool isReadableKind(const RlaHeader& h) {
    return h.storageType == 0 && h.channelCount == 3 && (h.matteCount == 0 || h.matteCount == 1) &&
           h.auxCount == 0 && memcmp(h.bytes + rla::kChannelName, "rgb", 3) == 0;
}

// Checks what the reader needs of a header before anything is allocated
// for it.
bool validateHeader(FBprivate* p, const RlaHeader& h) {
    if (h.channelBits != 8 && h.channelBits != 0) {
        FBerrorf("Can only support images with 8 bits per channel. Image channel bits (%d) matte (%d).\n",
                 h.channelBits, h.matteBits);
        return false;
    }
    if (h.windowLeft != h.activeLeft || h.windowRight != h.activeRight || h.windowBottom != h.activeBottom ||
        h.windowTop != h.activeTop) {
        FBerror("Can only support RLA with window == active for now \n");
        return false;
    }
    return FBcheckSize(p, "FBopen", readerWidth(h), readerHeight(h));
}

// Reads the offset table at the descriptor's position into host order.
bool readOffsets(FBprivate* p, RlaState* s) {
    std::vector<uint8_t> table(4 * s->offsets.size());
    errno = 0;
    if (FBreadFully(p->fd, table.data(), table.size()) != static_cast<ssize_t>(table.size())) {
        FBerrorf("offset table read failed for RLA file '%s': %s", p->fb->name, FBreadFailureText(errno));
        return false;
    }
    for (size_t i = 0; i < s->offsets.size(); ++i)
        s->offsets[i] = bytes::get_i32be(&table[4 * i]);
    return true;
}

// Answers `n` bytes of the file at `offset` from the read-ahead window, or
// NULL when the file does not hold them (yet).
const uint8_t* fetch(FBprivate* p, RlaState* s, off_t offset, size_t n) {
    if (offset >= s->windowStart && static_cast<size_t>(offset - s->windowStart) <= s->windowLength &&
        n <= s->windowLength - static_cast<size_t>(offset - s->windowStart))
        return s->window.data() + (offset - s->windowStart);
    errno = 0; // 0 after a short read: the file ends (so far)
    const size_t got = transfer::preadAll(p->fd, s->window.data(), s->window.size(), offset).bytes;
    s->windowStart = offset;
    s->windowLength = got;
    return got >= n ? s->window.data() : nullptr;
}

bool recordFailed(FBprivate* p) {
    FBerrorf("problem reading RLA file '%s': %s\n", p->fb->name, FBreadFailureText(errno));
    return false;
}

// Reads and decodes the record at `*offset` into `plane`; moves the offset
// past it.
bool readChannel(FBprivate* p, RlaState* s, off_t* offset, uint8_t* plane) {
    const uint8_t* lengthBytes = fetch(p, s, *offset, 2);
    if (!lengthBytes) return recordFailed(p);
    const size_t length = bytes::get_u16be(lengthBytes);
    if (length > s->rleBuffer.size()) {
        FBerrorf("RLA record too long in '%s' (length=%zu, limit=%zu)", p->fb->name, length,
                 s->rleBuffer.size());
        return false;
    }
    const uint8_t* coded = fetch(p, s, *offset + 2, length);
    if (!coded) return recordFailed(p);
    const size_t width = static_cast<size_t>(p->fb->width);
    if (FBunpackRLA(coded, length, plane, width) != static_cast<long>(width)) {
        FBerrorf("bad RLA record in '%s': it does not expand to one scanline (width=%zu)", p->fb->name,
                 width);
        return false;
    }
    *offset += static_cast<off_t>(2 + length);
    return true;
}

// Steps of one scanline inside the active window: width when delivered, 0
// when it is not there (yet) or its records are bad, -1 when the table could
// not be read again. The scanline moves on only when it was delivered.
int readScanline(FBprivate* p, RlaState* s, uint8_t* row) {
    FB* fb = p->fb;
    const size_t entry = static_cast<size_t>(s->currentScanline - s->firstScanline);
    int32_t at = s->offsets[entry];
    if (at < rla::kTableOffset) {
        // Not written when the table was read: the writer may have got there since.
        if (FBseekRLA(p, rla::kTableOffset, SEEK_SET) < 0 || !readOffsets(p, s)) return -1;
        at = s->offsets[entry];
        if (at <= rla::kTableOffset) {
            memset(row, 0, 4 * static_cast<size_t>(fb->width));
            return 0;
        }
    }
    const int64_t dataStart = rla::kTableOffset + 4 * static_cast<int64_t>(s->offsets.size());
    if (at < dataStart) {
        FBerrorf("RLA scanline offset inside the header or table of '%s' (offset=%d, limit=%lld)", fb->name,
                 static_cast<int>(at), static_cast<long long>(dataStart));
        return 0;
    }
    const size_t width = static_cast<size_t>(fb->width);
    uint8_t* red = s->planes.data();
    uint8_t* green = red + width;
    uint8_t* blue = green + width;
    uint8_t* matte = blue + width;
    const bool hasMatte = fb->channels == 4;
    off_t offset = at;
    if (!readChannel(p, s, &offset, red) || !readChannel(p, s, &offset, green) ||
        !readChannel(p, s, &offset, blue) || (hasMatte && !readChannel(p, s, &offset, matte)))
        return 0;
    for (size_t x = 0; x < width; ++x) {
        uint8_t* px = row + 4 * x;
        px[0] = red[x];
        px[1] = green[x];
        px[2] = blue[x];
        px[3] = hasMatte ? matte[x] : 0;
    }
    --s->currentScanline;
    return fb->width;
}

bool insideActive(const RlaState* s) {
    return s->currentScanline >= s->header.activeBottom && s->currentScanline <= s->header.activeTop;
}

int readLineRLA(FBprivate* p, void* row) {
    RlaState* s = stateOf(p);
    if (insideActive(s)) return readScanline(p, s, static_cast<uint8_t*>(row));
    // Past the bottom: zeroed rows.
    memset(row, 0, 4 * static_cast<size_t>(p->fb->width));
    if (s->currentScanline > INT32_MIN) --s->currentScanline;
    return p->fb->width;
}

int readFrameRLA(FBprivate* p, void* frame) {
    RlaState* s = stateOf(p);
    // Each scanline goes to its own row, so that a read that stopped at a
    // scanline not written yet can be repeated until the frame is complete;
    // rows delivered before are left as the caller has them.
    return FBframeByRows(p->fb, static_cast<uint8_t*>(frame),
                         [p, s](uint8_t* row, int y) {
                             const int32_t scanline = s->header.activeBottom + y;
                             return scanline > s->currentScanline ? p->fb->width : readScanline(p, s, row);
                         })
        .pixels(p->fb->width);
}

// The first look at a file named as RLA: answers false, so that detection
// goes on, for anything but the kind of RLA file this reader takes.
bool probe(FBprivate* p, RlaHeader* header) {
    uint8_t stored[rla::kHeaderSize];
    if (FBseekRLA(p, 0, SEEK_SET) < 0) return false;
    if (FBreadFully(p->fd, stored, sizeof stored) != static_cast<ssize_t>(sizeof stored)) return false;
    FBdecodeHeaderRLA(stored, header);
    return isReadableKind(*header);
}

} // namespace

constexpr FBslots FBreadSlotsRLA = FBslots()
                                       .withRead(readFrameRLA, readLineRLA)
                                       .withBitsPerChannel(FBget_BitsPerChannelRLA)
                                       .withClose(FBcloseRLA);

int FBopenReadRLA(FBprivate* p) {
    FB* fb = p->fb;
    auto s = std::make_unique<RlaState>();
    if (!probe(p, &s->header)) return -1;

    // From here on the file is taken as RLA.
    if (FBseekRLA(p, 0, SEEK_SET) < 0) {
        FBreleaseFd(p);
        return 0;
    }
    uint8_t stored[rla::kHeaderSize];
    errno = 0;
    if (FBreadFully(p->fd, stored, sizeof stored) != static_cast<ssize_t>(sizeof stored)) {
        FBerrorf("error reading rla header for RLA file '%s': %s", fb->name, FBreadFailureText(errno));
        return 0;
    }
    FBdecodeHeaderRLA(stored, &s->header);
    const RlaHeader& h = s->header;
    if (!validateHeader(p, h)) return 0;

    fb->channels = h.matteCount != 0 ? 4 : 3;
    // The window equals the active window, so the table has one entry per row.
    const int32_t width = readerWidth(h), height = readerHeight(h);
    s->offsets.assign(static_cast<size_t>(height), 0);
    if (!readOffsets(p, s.get())) return 0;

    fb->width = static_cast<int16_t>(width);
    fb->height = static_cast<int16_t>(height);
    fb->row = static_cast<int16_t>(height - 1);
    fb->format = FBformat::RLA;
    s->rleBuffer.assign(2 * static_cast<size_t>(width), 0);
    s->planes.assign(4 * static_cast<size_t>(width), 0);
    s->window.assign(std::max(kWindowMinimum, 4 * (2 + s->rleBuffer.size())), 0);
    s->firstScanline = h.activeBottom;
    s->currentScanline = h.activeTop;

    FBinstallSlots(p, FBreadSlotsRLA);
    p->driver = s.release();
    return 1;
}
