// The writer of layered documents, first half: the stream access every step
// goes through, the file start (header, colour mode data, image resources,
// the start of the layer and mask information) and the layer records.
//
// Every write goes through put(), which keeps the stream's position and the
// end of what was written, refuses to grow the document past what its 32-bit
// positions and lengths can hold, and turns a failed write, seek or flush into
// PSD_ERROR_WRITE_FAILED. After such a failure nothing more is written and
// close() answers false, so a lost write is never taken for a document.
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>

#include "bytes.h"
#include "psd_file.h"
#include "psd_layout.h"
#include "psd_write_bytes.h"

namespace kivo {
namespace libPSD {

namespace {

// The records are copied into their resources byte for byte.
static_assert(sizeof(PSDResolutionInfo) == kResolutionSize, "resolution record as resource 1005 holds it");
// fillResource copies these records without swapping bytes, which is right only because the
// setters of PSDFileInfo already store them big-endian.
static_assert(sizeof(uint16_t) == kLayerStateSize, "layer state as resource 1024 holds it");

unsigned long long ull(uint64_t v) {
    return static_cast<unsigned long long>(v);
}

// The bytes a resource takes as written: signature, id, name, size, data and
// the pad byte after odd-sized data.
uint64_t resourceBytes(const PSDImageResource& r) {
    // The stored size field holds r.size itself, while the pad byte counts only towards the total:
    // 5 data bytes take 6 here. The sum is 64-bit so that adding up many resources cannot wrap
    // before it is compared with the limit.
    return 4 + 2 + pascalSize(r.name.c_str(), 2) + 4 + static_cast<uint64_t>(r.size) + r.size % 2;
}

// Leaves the id to the caller. Clearing the name can shorten the resource, so resourceBytes has to
// be asked after this call, not before.
void fillResource(PSDImageResource& r, const void* data, uint32_t size) {
    r.signature = kSignature8BIM;
    r.name.clear();
    r.size = size;
    r.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
}

} // namespace

// ---- Stream access ---------------------------------------------------------

bool PSDFile::writable() {
    // A closed document records an error here, but an earlier failure only answers false, because
    // a new code would hide the first cause.
    if (!m_write.open || !stream) return fail(PSD_ERROR_CANNOT_WRITE, "the document is not open for writing");
    return !m_write.failed; // the failure that ended the writing stays in `error`
}

// The caller passes errno as an argument so that it is taken before any other call can change it.
// Setting `failed` makes writable() refuse everything that follows.
bool PSDFile::failWrite(const char* what, int err) {
    m_write.failed = true;
    return fail(PSD_ERROR_WRITE_FAILED, "%s of the document failed at offset %llu (%s)", what,
                ull(m_write.pos), strerror(err));
}

bool PSDFile::put(const void* data, size_t n) {
    if (!writable()) return false;
    if (n == 0) return true;
    // Comparing with the room left avoids the overflow that pos + n could have. Too large a
    // document also sets `failed`: the bytes left out would make all later positions wrong.
    if (n > kMaxPosition - m_write.pos) {
        m_write.failed = true;
        return fail(PSD_ERROR_CANNOT_WRITE, "document too large (size=%llu, limit=%llu)",
                    ull(m_write.pos + n), ull(kMaxPosition));
    }
    // After a short write `pos` is not advanced and no longer matches the stream; this does no
    // harm, since failWrite stops all further output.
    if (fwrite(data, 1, n, stream) != n) return failWrite("write", errno);
    m_write.pos += n;
    // A patch inside the document moves `pos` but not `end`, which is how patchAt finds its way
    // back.
    if (m_write.pos > m_write.end) m_write.end = m_write.pos;
    return true;
}

bool PSDFile::seekTo(uint64_t position) {
    if (!writable()) return false;
    // Staying in place skips the flush that a seek brings, so patchAt at the current end costs no
    // extra device write.
    if (position == m_write.pos) return true;
    // A seek flushes the stream buffer: a write the device refuses shows here.
    if (fseeko(stream, static_cast<off_t>(position), SEEK_SET) != 0) return failWrite("seek", errno);
    m_write.pos = position;
    return true;
}

// Overwrites bytes already written, then returns to the end so that the next put appends again. If
// the patch itself runs past the old end, `end` has grown with it and the last seek has nothing to
// do.
bool PSDFile::patchAt(uint64_t position, const void* data, size_t n) {
    return seekTo(position) && put(data, n) && seekTo(m_write.end);
}

bool PSDFile::patchU32(uint64_t position, uint32_t v) {
    uint8_t b[4];
    bytes::put_u32be(b, v);
    return patchAt(position, b, sizeof b);
}

// Drops everything written from `position` on, for a coder that gave up
// half-way: what replaces it may be shorter.
bool PSDFile::rewindTo(uint64_t position) {
    if (!writable()) return false;
    // ftruncate works on the descriptor and knows nothing of the stream buffer. Bytes still
    // buffered would otherwise reach the file after the cut and bring back what was dropped.
    if (fflush(stream) != 0) return failWrite("flush", errno);
    if (ftruncate(fileno(stream), static_cast<off_t>(position)) != 0) return failWrite("truncate", errno);
    // Truncating does not move the file offset. Without this seek the next write would land at the
    // old offset and leave a gap of zeros before it.
    if (fseeko(stream, static_cast<off_t>(position), SEEK_SET) != 0) return failWrite("seek", errno);
    // `end` has to come down too, or the next patchAt would return to the old end. After cutting a
    // document of 5000 bytes at 3000, the next put starts at 3000.
    m_write.pos = m_write.end = position;
    return true;
}

bool PSDFile::writeUInt8(uint8_t v) {
    return put(&v, 1);
}
bool PSDFile::writeInt8(int8_t v) {
    // The signed writers reuse the unsigned ones; the cast keeps the two's complement bits, so -1
    // goes out as all ones.
    return writeUInt8(static_cast<uint8_t>(v));
}
bool PSDFile::writeUInt16(uint16_t v) {
    uint8_t b[2];
    bytes::put_u16be(b, v);
    return put(b, sizeof b);
}
bool PSDFile::writeInt16(int16_t v) {
    return writeUInt16(static_cast<uint16_t>(v));
}
bool PSDFile::writeUInt32(uint32_t v) {
    uint8_t b[4];
    bytes::put_u32be(b, v);
    return put(b, sizeof b);
}
bool PSDFile::writeInt32(int32_t v) {
    return writeUInt32(static_cast<uint32_t>(v));
}

// Returns the bytes written, padding included, or 0 on failure. The two cannot be confused, as
// even an empty Pascal string has its length byte.
uint32_t PSDFile::writePascalString(const char* text, uint16_t pad) {
    ByteBuffer out;
    appendPascal(out, text, pad);
    return put(out.b.data(), out.b.size()) ? static_cast<uint32_t>(out.b.size()) : 0;
}

// ---- File start ------------------------------------------------------------

void PSDFileInfo::prepareImageResources() {
    bool haveResolution = false, haveLayerState = false;
    uint64_t length = 0;
    for (auto& r : resources) {
        // A resource whose contents are not held stays as it is; the writer
        // refuses it when it holds fewer bytes than its size.
        if (r->id == kResolutionResource && resolution) {
            // Runs for every resource with this id, so duplicates in the list all get the same
            // current contents.
            fillResource(*r, resolution.get(), kResolutionSize);
            haveResolution = true;
        } else if (r->id == kLayerStateResource && layerState) {
            fillResource(*r, layerState.get(), kLayerStateSize);
            haveLayerState = true;
        }
        // Added after the refill, because fillResource may have changed both name and size.
        length += resourceBytes(*r);
    }
    // A record that is held but found no resource in the loop above gets a new one at the end of
    // the list. Where the pointer is null, `add` is false and the null data is never copied.
    const struct {
        bool add;
        uint16_t id;
        const void* data;
        uint32_t size;
    } missing[] = {
        {!haveResolution && resolution, kResolutionResource, resolution.get(), kResolutionSize},
        {!haveLayerState && layerState, kLayerStateResource, layerState.get(), kLayerStateSize},
    };
    for (const auto& m : missing) {
        if (!m.add) continue;
        std::unique_ptr<PSDImageResource> r(new PSDImageResource);
        r->id = m.id;
        fillResource(*r, m.data, m.size);
        length += resourceBytes(*r);
        resources.push_back(std::move(r));
    }
    // Clamped rather than wrapped to a small, plausible number. checkFileStart adds up the lengths
    // again and refuses such a list.
    resourcesLength =
        length > kMaxPosition ? static_cast<uint32_t>(kMaxPosition) : static_cast<uint32_t>(length);
}

// Everything writeFileStart writes, checked before the first byte.
bool PSDFile::checkFileStart(const PSDFileInfo& source) {
    // The file start can go out once per document, since its sections lie at the front and
    // everything later follows them.
    if (m_write.started) return fail(PSD_ERROR_CANNOT_WRITE, "the file start is written already");
    const PSDHeader& h = source.header;
    if (h.signature != kSignaturePSD)
        return fail(PSD_ERROR_NO_SIGNATURE, "header signature not set (signature=0x%08X)", h.signature);
    // The limits are inclusive, and a version, depth or channel count has exactly one accepted
    // value: 8 bits and 3 channels. A layerCount of 0 passes, while a side of 0 does not.
    const struct {
        const char* field;
        uint32_t value, low, high;
    } fields[] = {
        {"version", h.version, 1, 1},      {"depth", h.depth, 8, 8},
        {"channels", h.channels, 3, 3},    {"width", h.width, 1, kMaxSide},
        {"height", h.height, 1, kMaxSide}, {"layerCount", source.layerCount, 0, kMaxLayers},
    };
    for (const auto& f : fields)
        if (f.value < f.low || f.value > f.high)
            return fail(PSD_ERROR_CANNOT_WRITE, "file start field out of range (%s=%u, allowed=%u..%u)",
                        f.field, f.value, f.low, f.high);
    // Empty data with a non-zero length is let through, because writeColourModeData sets that
    // length to 0 before writing it.
    if (!source.colourModeData.empty() && source.colourModeLength != source.colourModeData.size())
        return fail(PSD_ERROR_CANNOT_WRITE,
                    "colour mode data length does not match its data (length=%u, held=%zu)",
                    source.colourModeLength, source.colourModeData.size());
    uint64_t length = 0;
    for (const auto& r : source.resources) {
        // More data than `size` is accepted, since only `size` bytes go out. Less would make
        // appendResource read past the vector. That includes resources whose data the reader
        // decoded and left empty: prepareImageResources refills 1005 and 1024, but a 1057 with a
        // non-zero size is refused.
        if (r->data.size() < r->size)
            return fail(PSD_ERROR_CANNOT_WRITE, "image resource %u holds %zu of its %u bytes", r->id,
                        r->data.size(), r->size);
        length += resourceBytes(*r);
    }
    // This also keeps the resource length within the 32-bit field that writeImageResources casts
    // it to.
    if (length + source.colourModeData.size() > kMaxPosition)
        return fail(PSD_ERROR_CANNOT_WRITE, "image resources too large (length=%llu, limit=%llu)",
                    ull(length), ull(kMaxPosition));
    return true;
}

bool PSDFile::writeFileStart(PSDFile* file, const PSDFileInfo& info) {
    if (!file || !file->writable() || !file->checkFileStart(info)) return false;
    try {
        // The assignment deep-copies, so the caller's record may change or go away afterwards. It
        // appends to the resources already in file->info instead of replacing them.
        file->info = info;
    } catch (const std::bad_alloc&) {
        return file->fail(PSD_ERROR_OUT_OF_MEMORY, "out of memory for the document's header record");
    }
    // Set before the first byte, so a start that fails half-way cannot be attempted a second time
    // on top of its own output.
    file->m_write.started = true;
    // The sections go out in file order and the first failure stops the chain. The channel cursor
    // is advanced here as well as after the last record, because with no layers there is no last
    // record.
    return file->writeHeader() && file->writeColourModeData() && file->writeImageResources() &&
           file->beginLayerAndMaskInfo() && file->advanceChannelCursor();
}

bool PSDFile::writeHeader() {
    const PSDHeader& h = info.header;
    if (h.signature != kSignaturePSD)
        return fail(PSD_ERROR_NO_SIGNATURE, "header signature not set (signature=0x%08X)", h.signature);
    uint8_t b[kHeaderSize];
    encodeHeader(h, b);
    return put(b, sizeof b);
}

// The data goes out as held: the bytes the reader kept are the bytes the file
// had.
bool PSDFile::writeColourModeData() {
    // The length is written before the data and must agree with it. With a length of 0, put
    // returns before it looks at the data pointer, which may be null for an empty vector.
    if (info.colourModeData.empty()) info.colourModeLength = 0;
    return writeUInt32(info.colourModeLength) && put(info.colourModeData.data(), info.colourModeLength);
}

bool PSDFile::writeImageResources() {
    uint64_t length = 0;
    for (const auto& r : info.resources)
        length += resourceBytes(*r);
    // The length of what follows, whether or not prepareImageResources ran.
    info.resourcesLength = static_cast<uint32_t>(length);
    if (!writeUInt32(info.resourcesLength)) return false;
    for (const auto& r : info.resources) {
        // Each resource is assembled in memory and sent with one put, which either has room for
        // all of it or writes none of it.
        ByteBuffer out;
        appendResource(out, r->signature, r->id, r->name.c_str(), r->data.data(), r->size);
        if (!put(out.b.data(), out.b.size())) return false;
    }
    return true;
}

// Neither section's length is known yet, so both fields go out as 0 and their positions are kept
// for patching. The running totals count what follows each field: the outer one includes the inner
// length field and the layer count, 4 + 2 = 6, the inner one only the count, 2.
bool PSDFile::beginLayerAndMaskInfo() {
    layerAndMaskRunning = 0;
    layerAndMaskLengthPos = static_cast<uint32_t>(m_write.pos);
    if (!writeUInt32(0)) return false;
    layerInfoRunning = 0;
    layerInfoLengthPos = static_cast<uint32_t>(m_write.pos);
    if (!writeUInt32(0)) return false;
    layerAndMaskRunning += 4;
    if (!writeUInt16(static_cast<uint16_t>(info.layerCount))) return false;
    layerAndMaskRunning += 2;
    layerInfoRunning += 2;
    return true;
}

// ---- Layer records ---------------------------------------------------------

void PSDLayerMeta::initChannels(uint32_t compress, uint16_t count) {
    // Entries are appended, not replaced. A second call on the same record would leave 6 entries
    // for a channelCount of 3, which checkRecord refuses.
    if (count != channelCount || (count != 3 && count != 4)) return;
    // One byte per pixel plus the 2-byte compression word: 100 by 50 gives 5002. The product is
    // formed in 64 bits and capped below, so a huge size cannot wrap to a small length.
    const uint64_t plane = static_cast<uint64_t>(width) * height + 2;
    for (uint16_t i = 0; i < count; ++i) {
        PSDChannelInfo c;
        c.id = static_cast<int16_t>(count == 4 ? i - 1 : i);
        c.length = plane > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(plane);
        c.compress = compress;
        channels.push_back(c);
    }
}

bool PSDFile::setLayer(PSDLayerMeta* record, uint32_t index) {
    if (!record) return fail(PSD_ERROR_CANNOT_WRITE, "no layer record given (index=%u)", index);
    // An index equal to the number of held records appends, a smaller one replaces. A larger one
    // is refused because it would leave a gap in the list.
    if (index >= info.layerCount || index > layers.size())
        return fail(PSD_ERROR_LAYER_INDEX, "layer index out of range (index=%u, records=%zu, layers=%u)",
                    index, layers.size(), info.layerCount);
    // A record already in the file cannot be replaced: the held copy carries the positions of its
    // length fields there.
    if (index < layers.size() && layers[index] && layers[index]->written)
        return fail(PSD_ERROR_CANNOT_WRITE, "layer record %u is written already", index);
    try {
        // The document owns a deep copy and the caller keeps `record`. If memory runs out, the
        // copy is released and the list stays as it was.
        std::unique_ptr<PSDLayerMeta> copy(new PSDLayerMeta(*record));
        // The copy is the document's: where its lengths go is found when it
        // is written.
        copy->written = false;
        for (PSDChannelInfo& c : copy->channels)
            c.lengthPos = 0;
        if (index == layers.size())
            layers.push_back(std::move(copy));
        else
            layers[index] = std::move(copy);
    } catch (const std::bad_alloc&) {
        return fail(PSD_ERROR_OUT_OF_MEMORY, "out of memory for layer record %u", index);
    }
    return true;
}

// setLayer comes first because writeLayerRecord needs a held copy at this index. The caller's own
// record is what gets written, and so it is marked as written too.
bool PSDFile::addLayer(uint32_t index, PSDLayerMeta* record) {
    return setLayer(record, index) && writeLayerRecord(record, index);
}

// What a record must be for its fields and channel data to make a sound
// document.
bool PSDFile::checkRecord(const PSDLayerMeta& r, uint32_t index) {
    // Taken in 64 bits, since the difference of two 32-bit edges may not fit in 32: right
    // 2147483647 and left -1 give 2147483648.
    const int64_t w = static_cast<int64_t>(r.right) - r.left;
    const int64_t h = static_cast<int64_t>(r.bottom) - r.top;
    // Empty layers of 0 by 0 pass. Bounding both sides here also keeps the product w * h further
    // down from overflowing.
    if (w < 0 || h < 0 || w > kMaxLayerSide || h > kMaxLayerSide)
        return fail(PSD_ERROR_CANNOT_WRITE,
                    "layer record %u: bad rectangle (top=%d, left=%d, bottom=%d, right=%d, side limit=%lld)",
                    index, r.top, r.left, r.bottom, r.right, static_cast<long long>(kMaxLayerSide));
    if (r.width != w || r.height != h)
        return fail(PSD_ERROR_CANNOT_WRITE,
                    "layer record %u: width and height differ from the rectangle (width=%u, height=%u, "
                    "rectangle=%lldx%lld)",
                    index, r.width, r.height, static_cast<long long>(w), static_cast<long long>(h));
    if (r.channelCount != r.channels.size())
        return fail(PSD_ERROR_CANNOT_WRITE,
                    "layer record %u: channel count differs from its entries (count=%u, "
                    "entries=%zu)",
                    index, r.channelCount, r.channels.size());
    // writeRecordFields puts out these two lengths but no bytes for them, so a non-zero value
    // would make a reader take the name for mask or range data.
    if (r.maskLength != 0 || r.blendRangesLength != 0)
        return fail(PSD_ERROR_CANNOT_WRITE,
                    "layer record %u: mask data and blending ranges are not written (maskLength=%u, "
                    "blendRangesLength=%u, limit=0)",
                    index, r.maskLength, r.blendRangesLength);
    // Channel writers count their bytes in 32-bit signed values.
    if (static_cast<uint64_t>(w * h) > static_cast<uint64_t>(INT32_MAX) - 2)
        return fail(PSD_ERROR_CANNOT_WRITE, "layer record %u: plane too large (pixels=%lld, limit=%d)", index,
                    static_cast<long long>(w) * h, INT32_MAX - 2);
    return true;
}

bool PSDFile::checkRecordToWrite(const PSDLayerMeta& record, uint32_t index) {
    // Records lie one after another without an index in the file, so their position alone says
    // which layer they describe.
    if (index != m_write.recordsWritten)
        return fail(PSD_ERROR_CANNOT_WRITE, "layer records are written in index order (index=%u, next=%u)",
                    index, m_write.recordsWritten);
    if (!checkRecord(record, index)) return false;
    // Relies on writeLayerRecord having checked that a record is held at this index.
    const PSDLayerMeta& held = *layers[index];
    // The caller may pass the held record itself or another one. For another, the channel counts
    // must agree, because writeRecordFields walks the channels of `record` and stores positions in
    // the entries of `held` by the same index.
    if (&held != &record && (held.width != record.width || held.height != record.height ||
                             held.channels.size() != record.channels.size()))
        return fail(
            PSD_ERROR_CANNOT_WRITE,
            "layer record %u differs from the one held (size=%ux%u, held=%ux%u, channels=%zu, held=%zu)",
            index, record.width, record.height, held.width, held.height, record.channels.size(),
            held.channels.size());
    return true;
}

bool PSDFile::writeLayerRecord(PSDLayerMeta* record, uint32_t index) {
    if (!writable()) return false;
    if (!m_write.started) return fail(PSD_ERROR_CANNOT_WRITE, "layer record %u before the file start", index);
    if (!record) return fail(PSD_ERROR_CANNOT_WRITE, "no layer record given (index=%u)", index);
    if (index >= info.layerCount)
        return fail(PSD_ERROR_LAYER_INDEX, "layer index out of range (index=%u, layers=%u)", index,
                    info.layerCount);
    if (index >= layers.size() || !layers[index])
        return fail(PSD_ERROR_NO_LAYER_RECORD, "no layer record held at index %u (records=%zu)", index,
                    layers.size());
    PSDLayerMeta& held = *layers[index];
    // A repeated call succeeds without writing, so it neither duplicates the record nor advances
    // recordsWritten.
    if (held.written) return true; // each record once
    if (!checkRecordToWrite(*record, index) || !writeRecordFields(*record, held)) return false;
    // Reached only when the whole record went out. The flag on `held` blocks replacement by
    // setLayer, and the caller's record learns the extra length computed during writing.
    held.written = record->written = true;
    record->extraLength = held.extraLength;
    // The last record ends the record list, and what follows in the file is channel data, so the
    // cursor moves on at this point.
    if (++m_write.recordsWritten == info.layerCount) return advanceChannelCursor();
    return true;
}

bool PSDFile::writeRecordFields(const PSDLayerMeta& r, PSDLayerMeta& held) {
    const uint32_t nameBytes = pascalSize(r.name, 4);
    ByteBuffer out;
    out.u32(static_cast<uint32_t>(r.top));
    out.u32(static_cast<uint32_t>(r.left));
    out.u32(static_cast<uint32_t>(r.bottom));
    out.u32(static_cast<uint32_t>(r.right));
    out.u16(r.channelCount);
    for (size_t c = 0; c < r.channels.size(); ++c) {
        out.u16(static_cast<uint16_t>(r.channels[c].id));
        // The record is still in memory, so the field's file position is the current position plus
        // the bytes gathered so far. Starting at 100, the first length lies at 100 + 16 + 2 + 2 =
        // 120 and the next at 126. Nothing may be written between this line and the put below.
        held.channels[c].lengthPos = static_cast<uint32_t>(m_write.pos + out.b.size());
        out.u32(r.channels[c].length); // replaced once the channel is written
    }
    out.u32(r.blendSignature);
    out.u32(r.blendKey);
    out.u8(r.opacity);
    out.u8(r.clipping);
    out.u8(r.flags);
    out.u8(r.filler);
    // The extra data consists of the two length fields and the padded name; the record's tagged
    // blocks are not written and so not counted.
    const uint32_t extraLength = kExtraLengths + nameBytes;
    out.u32(extraLength);
    out.u32(r.maskLength);
    out.u32(r.blendRangesLength);
    appendPascal(out, r.name, 4);
    if (!put(out.b.data(), out.b.size())) return false;
    held.extraLength = extraLength;
    // This must equal the bytes gathered in `out`: 18 up to the channel count, 6 per channel, 24
    // after them and the name. Three channels and 4 name bytes make 64. A field added above has to
    // be counted here too.
    const uint32_t size =
        static_cast<uint32_t>(kRecordStart + kChannelEntry * r.channelCount + kRecordMiddle + nameBytes);
    // The records lie inside both sections, so both totals grow by the same amount, and only after
    // the write has succeeded.
    layerAndMaskRunning += size;
    layerInfoRunning += size;
    return true;
}

} // namespace libPSD
} // namespace kivo
