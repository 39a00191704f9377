// Decoding one layer channel into a caller's plane, and packing planes into
// RGBA pixels. Every decoder is bounded by the channel's data and by the
// caller's plane, and the plane is zero-filled first, so nothing left in the
// caller's memory ever shows through a short or damaged channel.
#include "psd_channel.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <zlib.h>

#include "bytes.h"

namespace kivo {
namespace libPSD {

uint16_t swapBytes16(uint16_t v) {
    // The operand is promoted to int, so v << 8 keeps the old high byte above bit 15 and the cast
    // drops it: 0x1234 gives 0x123400 | 0x12, cut to 0x3412.
    return static_cast<uint16_t>(v << 8 | v >> 8);
}

uint32_t swapBytes32(uint32_t v) {
    return v >> 24 | (v >> 8 & 0xFF00) | (v << 8 & 0xFF0000) | v << 24;
}

void swapWords16(void* data, uint32_t byteCount) {
    uint8_t* p = static_cast<uint8_t*>(data);
    // Testing i + 1 leaves the last byte of an odd byteCount untouched instead of pairing it with
    // a byte past the end.
    for (uint32_t i = 0; i + 1 < byteCount; i += 2) {
        const uint8_t t = p[i];
        p[i] = p[i + 1];
        p[i + 1] = t;
    }
}

namespace {

// Big-endian 16-bit samples in place to host order.
void samplesToHost16(uint8_t* p, size_t byteCount) {
    for (size_t i = 0; i + 1 < byteCount; i += 2) {
        // The sample is read whole before it is overwritten, which makes the in-place conversion
        // work. memcpy stores it because p need not be aligned for uint16_t.
        const uint16_t v = bytes::get_u16be(p + i);
        memcpy(p + i, &v, 2);
    }
}

void failData(PSDFile* file, const char* what, size_t got, size_t want) {
    // The inflate functions may run without a document, so a null file only loses the message. The
    // plane decoders below call file->fail directly and need a real one.
    if (file) file->fail(PSD_ERROR_BAD_CHANNEL_DATA, "%s (decoded=%zu, expected=%zu)", what, got, want);
}

// Every decoder leaves each byte of the room either decoded or zero.
bool decodeRaw(PSDFile* file, const PlaneData& d, const char* what) {
    const size_t n = d.srcLen < d.room ? d.srcLen : d.room;
    memcpy(d.dst, d.src, n);
    memset(d.dst + n, 0, d.room - n);
    // Success is judged against the whole plane, not the room. With room 50, expected 100 and 80
    // source bytes, the room is filled completely, yet the channel still counts as too short.
    // Source bytes beyond the plane are ignored.
    if (d.srcLen >= d.expected) return true;
    file->fail(PSD_ERROR_BAD_CHANNEL_DATA, "%s: raw data shorter than its plane (length=%zu, expected=%zu)",
               what, d.srcLen, d.expected);
    return false;
}

bool decodePackBits(PSDFile* file, const PlaneData& d, const char* what) {
    // The packed rows start after the whole table, although only the first d.rows counts are read
    // from it. tableEntries must therefore be at least rows, or packed data would be read as
    // counts. Only a table longer than the data needs clearing here, since unpackBitsRows zeroes
    // the rest of the room itself when it fails.
    const size_t table = 2 * static_cast<size_t>(d.tableEntries);
    if (table > d.srcLen)
        memset(d.dst, 0, d.room);
    else if (unpackBitsRows(d.src, d.rows, d.src + table, d.srcLen - table, d.dst, d.room, d.expected))
        return true;
    file->fail(PSD_ERROR_BAD_CHANNEL_DATA,
               "%s: PackBits data does not decode to its plane (length=%zu, expected=%zu)", what, d.srcLen,
               d.expected);
    return false;
}

// zlib takes 32-bit lengths; a plane of 4 GiB or more is not one stream.
bool zipLengths(PSDFile* file, const PlaneData& d, const char* what) {
    if (d.srcLen <= UINT32_MAX && d.room <= UINT32_MAX) return true;
    // The plane is cleared even though nothing was decoded, because callers rely on every byte of
    // the room being written whatever the result.
    memset(d.dst, 0, d.room);
    file->fail(PSD_ERROR_BAD_CHANNEL_DATA, "%s: plane too large for zip data (bytes=%zu)", what, d.room);
    return false;
}

bool decodeZip(PSDFile* file, const PlaneData& d, const char* what) {
    // The && keeps the narrowing casts from running until zipLengths has shown that both lengths
    // fit 32 bits. The target length is the room, so a room smaller than the plane inflates just
    // the front part and succeeds.
    return zipLengths(file, d, what) && inflateChannel(file, d.src, static_cast<uint32_t>(d.srcLen), d.dst,
                                                       static_cast<uint32_t>(d.room), d.sixteen);
}

bool decodeZipPredicted(PSDFile* file, const PlaneData& d, const char* what) {
    return zipLengths(file, d, what) &&
           inflatePredictedChannel(file, d.src, static_cast<uint32_t>(d.srcLen), d.dst,
                                   static_cast<uint32_t>(d.room), d.rowLength, d.rows, d.sixteen);
}

// Binds a compression code to its decoder. decodePlaneData takes the first match, and a decoder
// added here must leave each byte of the room decoded or zero and report its own failure.
struct PlaneDecoder {
    uint16_t compression;
    bool (*decode)(PSDFile* file, const PlaneData& d, const char* what);
};
constexpr PlaneDecoder kPlaneDecoders[] = {
    {PSD_COMPRESSION_RAW, decodeRaw},
    {PSD_COMPRESSION_PACKBITS, decodePackBits},
    {PSD_COMPRESSION_ZIP, decodeZip},
    {PSD_COMPRESSION_ZIP_PREDICTED, decodeZipPredicted},
};

// colour * alpha in 8 bits: t + t / 128 with t = colour * alpha / 256, which
// is within one of colour * alpha / 255; an opaque pixel keeps its colour.
// 16-bit lanes and a select instead of a branch let the loops vectorise.
inline uint32_t premultiplied(uint16_t c, uint16_t a) {
    // The product is at most 255 * 255 = 65025, so it fits a 16-bit lane. For c = 255 and a = 254,
    // t is 64770 >> 8 = 253, and the added t >> 7 = 1 corrects it to 254.
    const uint16_t t = static_cast<uint16_t>((c * a) >> 8);
    // Opaque alpha needs the select because the formula alone would darken: c = 128 with a = 255
    // gives t = 127 and no correction, hence 127 instead of 128.
    return a == 255 ? c : static_cast<uint16_t>(t + (t >> 7));
}

// Four bytes R, G, B, A in memory, as one word of this host.
inline uint32_t packRGBA(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return r << 24 | g << 16 | b << 8 | a;
#else
    // The lowest byte of the word comes first in memory on a little-endian host, so red goes
    // there. Each argument must be at most 255, or it would spill into its neighbour.
    return r | g << 8 | b << 16 | a << 24;
#endif
}

// Pixels go in blocks of this many: a loop of fixed length is one the
// compiler vectorises also at -O2.
constexpr size_t kBlock = 16;

// The packing loops. Planes and pixels never overlap (restrict), and each
// loop runs over blocks of fixed length first.
void packOpaque(size_t n, const uint8_t* __restrict r, const uint8_t* __restrict g,
                const uint8_t* __restrict b, uint32_t* __restrict out) {
    // The largest multiple of the block size within n: 37 pixels give 32, so two blocks run and
    // the second loop packs the remaining 5. Below 16 pixels only that second loop runs.
    const size_t blocked = n - n % kBlock;
    size_t i = 0;
    for (; i < blocked; i += kBlock)
        for (size_t j = 0; j < kBlock; ++j)
            out[i + j] = packRGBA(r[i + j], g[i + j], b[i + j], 255);
    for (; i < n; ++i)
        out[i] = packRGBA(r[i], g[i], b[i], 255);
}

void packStraight(size_t n, const uint8_t* __restrict r, const uint8_t* __restrict g,
                  const uint8_t* __restrict b, const uint8_t* __restrict a, uint32_t* __restrict out) {
    const size_t blocked = n - n % kBlock;
    size_t i = 0;
    for (; i < blocked; i += kBlock)
        for (size_t j = 0; j < kBlock; ++j)
            out[i + j] = packRGBA(r[i + j], g[i + j], b[i + j], a[i + j]);
    for (; i < n; ++i)
        out[i] = packRGBA(r[i], g[i], b[i], a[i]);
}

inline uint32_t premultipliedPixel(uint8_t r, uint8_t g, uint8_t b, uint16_t a) {
    // Alpha scales the three colours but is stored unchanged itself. It arrives as uint16_t so
    // that the products stay in 16-bit lanes.
    return packRGBA(premultiplied(r, a), premultiplied(g, a), premultiplied(b, a), a);
}

void packPremultiplied(size_t n, const uint8_t* __restrict r, const uint8_t* __restrict g,
                       const uint8_t* __restrict b, const uint8_t* __restrict a, uint32_t* __restrict out) {
    const size_t blocked = n - n % kBlock;
    size_t i = 0;
    for (; i < blocked; i += kBlock)
        for (size_t j = 0; j < kBlock; ++j)
            out[i + j] = premultipliedPixel(r[i + j], g[i + j], b[i + j], a[i + j]);
    for (; i < n; ++i)
        out[i] = premultipliedPixel(r[i], g[i], b[i], a[i]);
}

inline void putPixel(uint32_t* out, int i, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    // Writing single bytes gives the R, G, B, A order on any host, without the byte-order switch
    // packRGBA needs.
    uint8_t* p = reinterpret_cast<uint8_t*>(out + i);
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
}

} // namespace

bool unpackBitsRows(const uint8_t* counts, uint32_t rows, const uint8_t* packed, size_t packedLen,
                    uint8_t* out, size_t room, size_t expected) {
    // in counts packed bytes consumed and o counts plane bytes produced, including those beyond
    // the room. The checks below keep in <= packedLen and o <= expected, so the subtractions from
    // those limits cannot wrap.
    size_t in = 0;
    size_t o = 0;
    // Stores the part of [o, o + n) that lies inside the room.
    auto stored = [&](size_t n) { return o >= room ? 0 : (n < room - o ? n : room - o); };
    // Clears the room from the first byte not yet produced, so rows decoded before the damage
    // survive. It returns false so that a check can leave with a single statement.
    auto fail = [&] {
        if (o < room) memset(out + o, 0, room - o);
        return false;
    };
    for (uint32_t r = 0; r < rows; ++r) {
        const size_t count = bytes::get_u16be(counts + 2 * static_cast<size_t>(r));
        // Bounding the row by its own count confines damage: a literal or run cannot take bytes
        // from the next row.
        if (count > packedLen - in) return fail();
        const uint8_t* p = packed + in;
        const uint8_t* const end = p + count;
        in += count;
        while (p < end) {
            const unsigned header = *p++;
            if (header == 128) continue; // no operation
            if (header < 128) {
                const size_t n = header + 1;
                // A header of 2 announces 3 literal bytes. Both limits are checked before copying:
                // the bytes left in this row's data and the bytes left in the plane.
                if (n > static_cast<size_t>(end - p) || n > expected - o) return fail();
                // With room 10, o = 8 and n = 5, only 2 bytes are stored, but o still advances to
                // 13. Later rows are then parsed and checked without being stored.
                if (const size_t k = stored(n)) memcpy(out + o, p, k);
                p += n;
                o += n;
            } else {
                // A header of 254 repeats the next byte 3 times; 129 gives the longest run, 128.
                // The p == end test catches a header whose byte to repeat is missing.
                const size_t n = 257 - header;
                if (p == end || n > expected - o) return fail();
                if (const size_t k = stored(n)) memset(out + o, *p, k);
                ++p;
                o += n;
            }
        }
    }
    // Only the total is compared, since the rows are decoded as one contiguous run.
    return o == expected || fail();
}

bool decodePlaneData(PSDFile* file, uint16_t compression, const PlaneData& data, const char* what) {
    for (const PlaneDecoder& d : kPlaneDecoders)
        if (d.compression == compression) return d.decode(file, data, what);
    // An unknown code has no decoder to clear the plane, so it is zeroed here.
    memset(data.dst, 0, data.room);
    file->fail(PSD_ERROR_UNKNOWN_COMPRESSION, "%s: unknown compression %u", what, compression);
    return false;
}

bool inflateChannel(PSDFile* file, const uint8_t* src, uint32_t srcLen, void* dst, uint32_t dstLen,
                    bool sixteenBit) {
    z_stream zs;
    // Zeroed allocator fields make zlib use its own allocation functions, and inflateInit requires
    // them to be set before the call.
    memset(&zs, 0, sizeof zs);
    if (inflateInit(&zs) != Z_OK) {
        memset(dst, 0, dstLen);
        failData(file, "zip data: zlib cannot start", 0, dstLen);
        return false;
    }
    zs.next_in = const_cast<Bytef*>(src);
    zs.avail_in = srcLen;
    zs.next_out = static_cast<Bytef*>(dst);
    zs.avail_out = dstLen;
    // All input and all room are given at once, so one call inflates what the
    // stream holds up to the room.
    const int rc = dstLen == 0 ? Z_OK : inflate(&zs, Z_SYNC_FLUSH);
    const size_t produced = dstLen - zs.avail_out;
    // inflateEnd runs before any result is judged, so the zlib state is released on failure too.
    const bool ended = inflateEnd(&zs) == Z_OK;
    // Z_OK with a full room is a success even when the stream holds more: a 120-byte stream fills
    // a 100-byte room and the surplus is ignored. If it yields only 80 bytes, the last 20 are
    // zeroed and the call fails.
    if ((rc != Z_OK && rc != Z_STREAM_END) || !ended || produced < dstLen) {
        memset(static_cast<uint8_t*>(dst) + produced, 0, dstLen - produced);
        failData(file, rc == Z_DATA_ERROR ? "zip data is corrupt" : "zip data ends early", produced, dstLen);
        return false;
    }
    if (sixteenBit) samplesToHost16(static_cast<uint8_t*>(dst), dstLen);
    return true;
}

bool inflatePredictedChannel(PSDFile* file, const uint8_t* src, uint32_t srcLen, void* dst, uint32_t dstLen,
                             uint32_t rowLength, uint32_t rows, bool sixteenBit) {
    // The samples must be in host order before summing, because carries pass from the low to the
    // high byte. On failure the differences are left unsummed.
    if (!inflateChannel(file, src, srcLen, dst, dstLen, sixteenBit)) return false;
    const size_t bytesPerSample = sixteenBit ? 2 : 1;
    const size_t rowBytes = static_cast<size_t>(rowLength) * bytesPerSample;
    uint8_t* p = static_cast<uint8_t*>(dst);
    size_t left = dstLen;
    // A room smaller than the plane cuts the last row: 250 bytes with rows of 100 are handled as
    // 100, 100 and 50. The rowBytes test avoids idle passes over rows of zero width.
    for (uint32_t r = 0; r < rows && left > 0 && rowBytes > 0; ++r) {
        const size_t n = rowBytes < left ? rowBytes : left;
        if (sixteenBit && n >= 2) {
            uint16_t prev, v;
            memcpy(&prev, p, 2);
            // prev carries the running sum and restarts with each row's first sample. Stored
            // values 10, 5, 0xFFFF become 10, 15, 14.
            for (size_t i = 2; i + 1 < n; i += 2) {
                memcpy(&v, p + i, 2);
                prev = static_cast<uint16_t>(prev + v);
                memcpy(p + i, &prev, 2);
            }
        } else if (!sixteenBit) {
            // p[i - 1] already holds its final value, so going left to right accumulates the row:
            // 250 followed by a difference of 10 gives 4.
            for (size_t i = 1; i < n; ++i)
                p[i] = static_cast<uint8_t>(p[i] + p[i - 1]);
        }
        p += n;
        left -= n;
    }
    return true;
}

bool PSDFile::readLayerChannel(PSDFile* file, uint32_t layer, uint32_t channel, void* dst, uint64_t samples) {
    // These early returns, and the size check below, leave dst untouched. Once the room is known,
    // every later path fills or zeroes all of it.
    if (!file || !dst || samples == 0) return false;
    const bool sixteen = file->info.header.depth == 16;
    const size_t bytesPerSample = sixteen ? 2 : 1;
    size_t room;
    if (samples > SIZE_MAX || !bytes::mul_size(static_cast<size_t>(samples), bytesPerSample, &room))
        return false;
    uint8_t* const out = static_cast<uint8_t*>(dst);
    const uint8_t* src = nullptr;
    uint8_t word[2];
    const PSDLayerMeta* record = nullptr;
    if (file->locateChannel(layer, channel, &record, word, &src)) {
        const size_t planeBytes = static_cast<size_t>(record->pixelCount) * bytesPerSample;
        PlaneData data;
        data.src = src;
        // Cannot wrap, because locateChannel refuses lengths below the 2 bytes of the compression
        // word.
        data.srcLen = record->channels[channel].length - 2;
        data.dst = out;
        // For a plane of 100 bytes, a room of 120 decodes 100 and zeroes 20 below, while a room of
        // 60 decodes 60 with expected still 100.
        data.room = room < planeBytes ? room : planeBytes;
        data.expected = planeBytes;
        data.rowLength = record->width;
        data.rows = record->height;
        data.tableEntries = record->height;
        data.sixteen = sixteen;
        // The decoder writes or zeroes the plane; what lies beyond it is zeroed here.
        memset(out + data.room, 0, room - data.room);
        char what[48];
        snprintf(what, sizeof what, "layer %u channel %u", layer, channel);
        return decodePlaneData(file, bytes::get_u16be(word), data, what);
    }
    memset(out, 0, room);
    return false;
}

bool PSDFile::locateChannel(uint32_t layer, uint32_t channel, const PSDLayerMeta** record, uint8_t word[2],
                            const uint8_t** data) {
    // An index out of range is no error of the document.
    if (layer >= layers.size() || layer >= m_channelDataStart.size()) return false;
    const PSDLayerMeta& r = *layers[layer];
    if (channel >= r.channelCount || channel >= r.channels.size() ||
        channel >= m_channelDataStart[layer].size())
        return false;
    // The recorded position is that of the compression word; the channel's data follows 2 bytes
    // later and is read separately, so the scratch buffer holds data alone.
    const uint64_t position = m_channelDataStart[layer][channel];
    const uint32_t length = r.channels[channel].length;
    if (length < 2) {
        fail(PSD_ERROR_BAD_CHANNEL_DATA,
             "layer %u channel %u: data length below its 2-byte compression word (length=%u)", layer, channel,
             length);
        return false;
    }
    // The buffer belongs to the document and is shared between calls, so the pointer handed out
    // holds only until scratch is used again.
    uint8_t* buffer = scratch(length - 2);
    if (!buffer) {
        fail(PSD_ERROR_OUT_OF_MEMORY, "out of memory for layer %u channel %u (length=%u)", layer, channel,
             length);
        return false;
    }
    if (!readAt(position, word, 2) || !readAt(position + 2, buffer, length - 2)) {
        fail(PSD_ERROR_DAMAGED, "layer %u channel %u: data cannot be read (offset=%llu, length=%u)", layer,
             channel, static_cast<unsigned long long>(position), length);
        return false;
    }
    *record = &r;
    *data = buffer;
    return true;
}

uint8_t* PSDFile::scratch(size_t n) {
    // A buffer that is large enough is reused with its old contents. The null test covers a first
    // request for 0 bytes, which still gets a one-byte buffer, so null means that memory ran out.
    if (n > m_scratchSize || !m_scratch) {
        m_scratch.reset(new (std::nothrow) uint8_t[n ? n : 1]);
        // After a failed allocation the old buffer is gone as well, so the size returns to 0 and
        // the next call tries again.
        m_scratchSize = m_scratch ? n : 0;
    }
    return m_scratch.get();
}

void composeRGBA8(int n, const uint8_t* r, const uint8_t* g, const uint8_t* b, const uint8_t* a,
                  uint32_t* out, bool premultiply) {
    // Must come before the cast below, which would turn a negative n into a huge count.
    if (n <= 0 || !r || !g || !b || !out) return;
    const size_t count = static_cast<size_t>(n);
    if (!a)
        packOpaque(count, r, g, b, out);
    else if (!premultiply)
        packStraight(count, r, g, b, a, out);
    else
        packPremultiplied(count, r, g, b, a, out);
}

void composeRGBA16to8(int n, const uint16_t* r, const uint16_t* g, const uint16_t* b, const uint16_t* a,
                      uint32_t* out, bool premultiply) {
    if (n <= 0 || !r || !g || !b || !out) return;
    auto high = [](uint16_t v) { return static_cast<uint8_t>(v >> 8); };
    // (colour * alpha) >> 24 in 32 bits; an opaque pixel keeps its colour.
    auto scaled = [](uint32_t c, uint32_t alpha) {
        // The largest product, 0xFFFF * 0xFFFE, still fits 32 bits. Full alpha takes the other
        // path because c = 0x8000 times 0xFFFF, shifted by 24, would give 0x7F instead of 0x80.
        return static_cast<uint8_t>(alpha == 0xFFFF ? c >> 8 : (c * alpha) >> 24);
    };
    for (int i = 0; i < n; ++i) {
        if (!a)
            putPixel(out, i, high(r[i]), high(g[i]), high(b[i]), 255);
        else if (!premultiply)
            putPixel(out, i, high(r[i]), high(g[i]), high(b[i]), high(a[i]));
        else
            putPixel(out, i, scaled(r[i], a[i]), scaled(g[i], a[i]), scaled(b[i], a[i]), high(a[i]));
    }
}

} // namespace libPSD
} // namespace kivo
