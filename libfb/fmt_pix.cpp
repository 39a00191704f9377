// pix: the library's native format. A 10-byte big-endian header (width,
// height, x offset, y offset, bits) and run-length packets, top row first:
// {count, blue, green, red} for RGB files, {count, value} for one channel.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "bytes.h"
#include "fb_drivers.h"
#include "frame_rows.h"

namespace {

constexpr int kHeaderSize = 10;

bool isMatte(const FBprivate* p) {
    return p->fb->channels == 1;
}

int bitsPerChannelPIX(FBprivate*) {
    return 8;
}

// Stores `count` copies of one packet's pixel from position `have` on.
inline void storeRun(uint8_t* row, int have, int count, const uint8_t* packet, bool matte) {
    uint8_t* out = row + 4 * have;
    if (matte) {
        for (int i = 0; i < count; ++i) out[4 * i + 3] = packet[1];
    } else {
        const uint8_t pixel[4] = {packet[3], packet[2], packet[1], 255};
        for (int i = 0; i < count; ++i) memcpy(out + 4 * i, pixel, 4);
    }
}

// Decodes packets into `row` after the `have` pixels already there until the
// row is full or the data stops. Answers the pixels now in the row, or -1 when
// a partial packet could not be pushed back.
int decodeRow(FBprivate* p, uint8_t* row, int have) {
    FB* fb = p->fb;
    const int width = fb->width;
    const bool matte = isMatte(p);
    const int packetSize = matte ? 2 : 4;
    while (have < width) {
        // Whole packets straight from the buffer.
        const uint8_t* cur = p->bufferCursor;
        const uint8_t* end = p->bufferEnd;
        while (have < width && end - cur >= packetSize) {
            int count = cur[0];
            if (count > width - have) count = width - have; // clipped at the row's end
            storeRun(row, have, count, cur, matte);
            have += count;
            cur += packetSize;
        }
        p->bufferCursor = const_cast<uint8_t*>(cur);
        if (have >= width) break;

        // A packet that crosses the buffer's end, or a refill.
        uint8_t packet[4];
        int got = FBbufferedRead(p, packet, packetSize);
        if (got == 0) {
            p->eof = 1;
            break;
        }
        if (got < packetSize) {
            FBerrorf("FB: read of runlength packet from %s failed.\n", fb->name);
            if (FBunread(p, packet, got) < got) return -1;
            break;
        }
        int count = packet[0];
        if (count > width - have) count = width - have;
        storeRun(row, have, count, packet, matte);
        have += count;
    }
    return have;
}

// One row: re-delivers the carried prefix of a row a short read cut off, then
// decodes the rest. A row still incomplete keeps its prefix in the carry.
int readRow(FBprivate* p, uint8_t* row) {
    FB* fb = p->fb;
    if (p->eof && fb->row < 0) {
        FBerrorf("FB: attempt to read past EOF on %s.\n", fb->name);
        return -1;
    }
    const int width = fb->width;
    const int carried = p->carryCount;
    memcpy(row, p->carry, 4 * static_cast<size_t>(carried));
    int have = decodeRow(p, row, carried);
    if (have < 0) return -1;
    if (have == width) {
        --fb->row;
        p->carryCount = 0;
        return have;
    }
    // Carried pixels are whole; a one-channel file's pixels carry only A.
    for (int i = carried; i < have; ++i) {
        uint8_t* c = p->carry + 4 * i;
        if (isMatte(p)) {
            c[0] = c[1] = c[2] = 0;
            c[3] = row[4 * i + 3];
        } else {
            memcpy(c, row + 4 * i, 4);
        }
    }
    p->carryCount = have;
    return have;
}

int readLinePIX(FBprivate* p, void* row) {
    return readRow(p, static_cast<uint8_t*>(row));
}

// Goes on at the row the handle is at: after a read that a growing file cut
// short, the rows that follow land where they belong in the frame, and the
// rows delivered before stay as the caller has them.
int readFramePIX(FBprivate* p, void* frame) {
    FB* fb = p->fb;
    if (fb->row < 0) {
        // Every row was delivered: nothing more belongs to this frame.
        if (p->eof) FBerrorf("FB: attempt to read past EOF on %s.\n", fb->name);
        p->eof = 1;
        return 0;
    }
    return FBframeByRowsFrom(fb, static_cast<uint8_t*>(frame), fb->row, 4 * static_cast<size_t>(fb->width),
                             [p](uint8_t* row, int) { return readRow(p, row); })
        .filled(fb->width);
}

// Encodes one row's runs; packets go out in chunks through the I/O buffer.
// Answers the pixels covered by the packets the buffer took whole.
int writeRow(FBprivate* p, const uint8_t* row) {
    FB* fb = p->fb;
    const int width = fb->width;
    const bool matte = isMatte(p);
    const int packetSize = matte ? 2 : 4;
    // The bytes of a pixel that make up a run (R, G, B, or A alone), as bits
    // of its little-endian value: R is the lowest byte, A the highest.
    const uint32_t key = matte ? 0xFF000000u : 0x00FFFFFFu;
    uint8_t chunk[4096];
    int used = 0, pending = 0, written = 0;

    // Sends the chunk; on a short write only the packets taken whole count.
    auto flush = [&]() -> bool {
        const int taken = FBbufferedWrite(p, chunk, used);
        if (taken == used) {
            written += pending;
        } else {
            for (int i = 0; i + packetSize <= taken; i += packetSize) written += chunk[i];
        }
        const bool ok = taken == used;
        used = pending = 0;
        return ok;
    };

    int x = 0;
    while (x < width) {
        const uint8_t* run = row + 4 * x;
        const uint32_t value = bytes::get_u32le(run) & key;
        const int limit = width - x < 255 ? width - x : 255;
        int count = 1;
        while (count < limit && (bytes::get_u32le(run + 4 * count) & key) == value) ++count;
        uint8_t* out = chunk + used;
        out[0] = static_cast<uint8_t>(count);
        if (matte) {
            out[1] = run[3];
        } else {
            out[1] = run[2];
            out[2] = run[1];
            out[3] = run[0];
        }
        used += packetSize;
        pending += count;
        x += count;
        if (used + packetSize > static_cast<int>(sizeof chunk) && !flush()) return written;
    }
    if (used && !flush()) return written;
    --fb->row;
    return written;
}

int writeLinePIX(FBprivate* p, void* row) {
    return writeRow(p, static_cast<const uint8_t*>(row));
}

int writeFramePIX(FBprivate* p, void* frame) {
    return FBframeFromRows(p, frame, writeRow, FBframeAnswer::Sum);
}

int headerPIX(FBprivate* p) {
    FB* fb = p->fb;
    if (!FBacceptWritePIX(p, fb->mode, fb->width, fb->height, fb->channels)) return 0;
    fb->format = FBformat::PIX;
    if (fb->channels >= 2) fb->channels = 3;
    fb->row = static_cast<int16_t>(fb->height - 1);
    uint8_t header[kHeaderSize];
    bytes::put_u16be(header, static_cast<uint16_t>(fb->width));
    bytes::put_u16be(header + 2, static_cast<uint16_t>(fb->height));
    bytes::put_u16be(header + 4, 0);
    bytes::put_u16be(header + 6, static_cast<uint16_t>(fb->height - 1));
    bytes::put_u16be(header + 8, static_cast<uint16_t>(fb->channels * 8));
    return FBbufferedWrite(p, header, kHeaderSize) == kHeaderSize;
}

int closePIX(FBprivate* p) {
    const bool flushed = FBflush(p) >= 0;
    const bool closed = FBreleaseFd(p);
    return flushed && closed;
}

} // namespace

constexpr FBslots FBreadSlotsPIX =
    FBslots().withRead(readFramePIX, readLinePIX).withBitsPerChannel(bitsPerChannelPIX).withClose(closePIX);
constexpr FBslots FBwriteSlotsPIX = FBslots()
                                        .withWrite(writeFramePIX, writeLinePIX)
                                        .withHeader(headerPIX)
                                        .withBitsPerChannel(bitsPerChannelPIX)
                                        .withClose(closePIX);

bool FBacceptWritePIX(FBprivate* p, int mode, int width, int height, int channels) {
    if (mode & 1) return false;
    // A width or height below 1 would write a file no reader recognises.
    if (!FBcheckSize(p, "FBopen", width, height)) return false;
    if (channels < 1) {
        FBerrorf("FBopen: can't write %d channels to pix file \"%s\"", channels, p->fb->name);
        return false;
    }
    return true;
}

int FBopenReadPIX(FBprivate* p, const int16_t* header) {
    FB* fb = p->fb;
    FBallocReadBuffer(p);
    fb->channels = header[4] == 8 ? 1 : 3;
    FBinstallSlots(p, FBreadSlotsPIX);
    fb->width = header[0];
    fb->height = header[1];
    fb->row = static_cast<int16_t>(fb->height - 1);
    fb->format = FBformat::PIX;
    p->carry = static_cast<uint8_t*>(FBcalloc(4 * static_cast<size_t>(fb->width), "FBopen"));
    p->carryCount = 0;
    return 1;
}

int FBopenWritePIX(FBprivate* p) {
    FB* fb = p->fb;
    FBallocWriteBuffer(p);
    if (!FBopenOutput(p, nullptr)) return 0;
    FBinstallSlots(p, FBwriteSlotsPIX);
    fb->format = FBformat::PIX;
    fb->width = fb->height = fb->row = -1;
    return 1;
}

extern "C" FB_API int FBgetORVIKoffsets(FB* fb, short* x, short* y) {
    FBprivate* p = FBlookup(fb);
    if (!p || p->fd < 0) return 0;
    // The header is read straight from the descriptor; the position is put
    // back in every case so that buffered reading or writing goes on intact.
    const off_t noted = lseek(p->fd, 0, SEEK_CUR);
    if (noted < 0 || lseek(p->fd, 0, SEEK_SET) != 0) return 0;
    uint8_t header[kHeaderSize];
    const ssize_t got = FBreadFully(p->fd, header, sizeof header);
    lseek(p->fd, noted, SEEK_SET);
    if (got < kHeaderSize) return 0;
    *x = bytes::get_i16be(header + 4);
    *y = bytes::get_i16be(header + 6);
    return 1;
}

int FBsetORVIKoffsets(FB* fb, unsigned short x, unsigned short y) {
    FBprivate* p = FBlookup(fb);
    if (!p || p->fd < 0) return 0;
    if (FBflush(p) < 0) return 0;
    const off_t noted = lseek(p->fd, 0, SEEK_CUR);
    if (noted < 0 || lseek(p->fd, 0, SEEK_SET) != 0) return 0;
    uint8_t header[kHeaderSize];
    bytes::put_u16be(header, static_cast<uint16_t>(fb->width));
    bytes::put_u16be(header + 2, static_cast<uint16_t>(fb->height));
    bytes::put_u16be(header + 4, x);
    bytes::put_u16be(header + 6, y);
    bytes::put_u16be(header + 8, static_cast<uint16_t>(fb->channels * 8));
    const ssize_t put = FBwriteFully(p->fd, header, sizeof header);
    lseek(p->fd, noted, SEEK_SET);
    return put == kHeaderSize;
}
