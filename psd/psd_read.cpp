// Opening a document and reading everything in front of the layer channel
// data: header, colour mode data, image resources, layer records, global layer
// mask and global tagged blocks. Every section is walked by its stated length
// through a bounded reader and left at its stated end, so an item this reader
// does not expect never shifts the layers after it. Damage inside a section
// that has a sound length of its own is recorded in `error` and reading goes
// on after that section; damage that leaves the layer records or their channel
// data unplaceable fails the open.
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <new>
#include <sys/stat.h>

#include "bytes.h"
#include "decode_bound.h"
#include "psd_file.h"
#include "psd_layout.h"
#include "psd_reader.h"
#include "psd_text.h"

namespace kivo {
namespace libPSD {

namespace {

// The stream buffer of a document being written.
constexpr size_t kWriteBuffer = 1 << 18;

// Rectangle, channel count, blend signature, opacity, clipping, flags,
// filler and extra length: the least a record takes.
constexpr uint64_t kMinRecordSize = 30;
// Mask data: rectangle, default colour and flags; the real mask fields after them.
constexpr size_t kMaskPart = 18;
constexpr uint32_t kMaskShortForm = 20;
constexpr uint32_t kMaskLongForm = 36;
constexpr uint32_t kKeyLsct = psdKey("lsct");
constexpr uint32_t kKeyLyid = psdKey("lyid");
constexpr uint32_t kKeyLuni = psdKey("luni");
constexpr uint32_t kKeyLr16 = psdKey("Lr16");

std::string keyText(uint32_t key) {
    std::string s(4, '?');
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>(key >> (24 - 8 * i));
        if (c >= 0x20 && c < 0x7F) s[static_cast<size_t>(i)] = c;
    }
    return s;
}

unsigned long long ull(uint64_t v) {
    return static_cast<unsigned long long>(v);
}

// Header fields that drive everything after the header: answers the name of
// the first one outside what a document can hold, or null.
const char* badHeaderField(const PSDHeader& h, uint32_t* value, uint32_t* limit) {
    if (h.channels < 1 || h.channels > kMaxChannels) {
        *value = h.channels;
        *limit = kMaxChannels;
        return "channels";
    }
    if (h.width < 1 || h.width > kMaxSide) {
        *value = h.width;
        *limit = kMaxSide;
        return "width";
    }
    if (h.height < 1 || h.height > kMaxSide) {
        *value = h.height;
        *limit = kMaxSide;
        return "height";
    }
    if (h.depth != 1 && h.depth != 8 && h.depth != 16 && h.depth != 32) {
        *value = h.depth;
        *limit = 32;
        return "depth";
    }
    return nullptr;
}

// ---- Image resources with decoded contents ---------------------------------

bool decodeResolution(PSDFileInfo& info, PSDReader& data) {
    uint8_t b[kResolutionSize];
    if (!data.bytes(b, sizeof b)) return false;
    if (!info.resolution) info.resolution.reset(new PSDResolutionInfo);
    PSDResolutionInfo& r = *info.resolution;
    r.hRes = bytes::get_u32be(b + kResHRes);
    r.hResUnit = bytes::get_u16be(b + kResHResUnit);
    r.widthUnit = bytes::get_u16be(b + kResWidthUnit);
    r.vRes = bytes::get_u32be(b + kResVRes);
    r.vResUnit = bytes::get_u16be(b + kResVResUnit);
    r.heightUnit = bytes::get_u16be(b + kResHeightUnit);
    return true;
}

bool decodeLayerState(PSDFileInfo& info, PSDReader& data) {
    uint16_t v;
    if (!data.u16(&v)) return false;
    if (!info.layerState) info.layerState.reset(new uint16_t);
    *info.layerState = v;
    return true;
}

// A u32 count of UTF-16 units and the units, kept as stored plus a zero byte.
bool readVersionName(PSDReader& data, uint32_t* count, std::vector<uint8_t>* name) {
    if (!data.u32(count)) return false;
    const uint64_t n = 2 * static_cast<uint64_t>(*count);
    if (n > data.left()) return false;
    *name = std::vector<uint8_t>(static_cast<size_t>(n) + 1);
    return data.bytes(name->data(), static_cast<size_t>(n));
}

bool decodeVersionInfo(PSDFileInfo& info, PSDReader& data) {
    PSDVersionInfo& v = info.versionInfo;
    return data.u32(&v.version) && data.u8(&v.hasRealMergedData) &&
           readVersionName(data, &v.writerNameLength, &v.writerName) &&
           readVersionName(data, &v.readerNameLength, &v.readerName) && data.u32(&v.fileVersion);
}

struct ResourceDecoder {
    uint16_t id;
    bool (*decode)(PSDFileInfo& info, PSDReader& data);
};
constexpr ResourceDecoder kResourceDecoders[] = {
    {kResolutionResource, decodeResolution},
    {kLayerStateResource, decodeLayerState},
    {kVersionInfoResource, decodeVersionInfo},
};

// ---- Tagged blocks of a layer record ---------------------------------------

bool decodeSectionDivider(PSDLayerMeta& layer, PSDReader& data) {
    if (!data.u32(&layer.sectionType)) return false;
    if (data.left() >= 8) return data.u32(&layer.sectionBlendSignature) && data.u32(&layer.sectionBlendKey);
    return true;
}

bool decodeLayerId(PSDLayerMeta& layer, PSDReader& data) {
    return data.u32(&layer.layerId);
}

// The Unicode name replaces the Pascal one; a name with no UTF-8 form (an
// unpaired surrogate) leaves the Pascal name in place.
bool decodeUnicodeName(PSDLayerMeta& layer, PSDReader& data) {
    uint32_t count;
    if (!data.u32(&count) || 2 * static_cast<uint64_t>(count) > data.left()) return false;
    std::vector<uint8_t> units(2 * static_cast<size_t>(count));
    if (!data.bytes(units.data(), units.size())) return false;
    std::string text;
    if (utf16beToUtf8(units.data(), count, &text)) layer.setName(text.c_str());
    return true;
}

struct BlockDecoder {
    uint32_t key;
    bool (*decode)(PSDLayerMeta& layer, PSDReader& data);
};
constexpr BlockDecoder kBlockDecoders[] = {
    {kKeyLsct, decodeSectionDivider},
    {kKeyLyid, decodeLayerId},
    {kKeyLuni, decodeUnicodeName},
};

} // namespace

// ---- The document object -------------------------------------------------

PSDFile::~PSDFile() {
    if (stream) fclose(stream);
}

bool PSDFile::fail(uint32_t code, const char* format, ...) {
    error = code;
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    m_errorText = text;
    return false;
}

bool PSDFile::readAt(uint64_t position, void* dst, size_t n) {
    if (n == 0) return true;
    if (!stream || !bytes::in_bounds(position, n, m_fileSize)) return false;
    if (m_streamPos != position) {
        if (fseeko(stream, static_cast<off_t>(position), SEEK_SET) != 0) {
            m_streamPos = UINT64_MAX;
            return false;
        }
        m_streamPos = position;
    }
    const size_t got = fread(dst, 1, n, stream);
    m_streamPos = got == n ? position + n : UINT64_MAX;
    return got == n;
}

PSDFile* PSDFile::open(const char* utf8Path, bool forWrite) {
    PSDFile* file = new (std::nothrow) PSDFile;
    if (!file) return nullptr;
    file->m_write.open = forWrite;
    if (!utf8Path || !*utf8Path) {
        file->fail(PSD_ERROR_CANNOT_OPEN, "no file name given");
        return file;
    }
    if (forWrite) {
        file->stream = fopen(utf8Path, "w+be"); // e: close-on-exec
        if (!file->stream) {
            file->fail(PSD_ERROR_CANNOT_OPEN, "cannot create %s (%s)", utf8Path, strerror(errno));
            return file;
        }
        // Channel data goes out row by row: a large buffer keeps the writes few.
        setvbuf(file->stream, nullptr, _IOFBF, kWriteBuffer);
        return file;
    }
    try {
        if (!file->openForReading(utf8Path)) file->abandon();
    } catch (const std::bad_alloc&) {
        file->fail(PSD_ERROR_OUT_OF_MEMORY, "out of memory while reading %s", utf8Path);
        file->abandon();
    }
    return file;
}

bool PSDFile::close(PSDFile* file) {
    if (!file) return false;
    bool ok = true;
    if (file->stream) {
        // Buffered data reaches the file here; a failure loses it.
        const bool closed = fclose(file->stream) == 0;
        file->stream = nullptr;
        if (file->m_write.open) ok = closed && !file->m_write.failed;
    } else if (file->m_write.open) {
        ok = false;
    }
    delete file;
    return ok;
}

PSDFileInfo* PSDFile::getInfo(PSDFile* file) {
    return file ? &file->info : nullptr;
}

PSDLayerMeta* PSDFile::getLayer(PSDFile* file, uint32_t index) {
    if (!file || index >= file->layers.size()) return nullptr;
    return file->layers[index].get();
}

uint32_t PSDFile::getError(PSDFile* file) {
    return file ? file->error : static_cast<uint32_t>(PSD_ERROR_NO_FILE);
}

const char* PSDFile::getErrorText(PSDFile* file) {
    return file ? file->m_errorText.c_str() : "no document";
}

void PSDFile::abandon() {
    info.header = PSDHeader();
    info.layerCount = 0;
    layers.clear();
    m_channelDataStart.clear();
    channelDataStart = 0;
    globalMaskEnd = 0;
    globalMaskLength = 0;
    globalMaskData.clear();
    globalBlockCount = 0;
    globalBlocks.clear();
    mergedImageStart = 0;
}

bool PSDFile::openForReading(const char* path) {
    stream = fopen(path, "rbe"); // e: close-on-exec
    if (!stream) {
        fail(PSD_ERROR_CANNOT_OPEN, "cannot open %s (%s)", path, strerror(errno));
        return false;
    }
    m_streamPos = 0;
    struct stat st;
    if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) {
        fail(PSD_ERROR_CANNOT_OPEN, "%s is not a regular file", path);
        return false;
    }
    m_fileSize = static_cast<uint64_t>(st.st_size);
    if (!readHeader()) return false;
    PSDReader in(this, kHeaderSize, m_fileSize);
    if (!readColourModeData(in) || !readImageResources(in) || !readLayerAndMaskInfo(in)) return false;
    // Channel decoding positions the stream itself; it is left where the
    // channel data begins.
    const uint64_t rest = channelDataStart;
    if (fseeko(stream, static_cast<off_t>(rest), SEEK_SET) == 0)
        m_streamPos = rest;
    else
        m_streamPos = UINT64_MAX;
    return true;
}

bool PSDFile::readHeader() {
    uint8_t h[kHeaderSize] = {};
    const size_t got = m_fileSize < kHeaderSize ? static_cast<size_t>(m_fileSize) : kHeaderSize;
    if (!readAt(0, h, got) || got < kHdrReserved || bytes::get_u32be(h + kHdrSignature) != kSignaturePSD ||
        bytes::get_u16be(h + kHdrVersion) != 1) {
        fail(PSD_ERROR_NOT_PSD, "not a PSD document (signature must be \"8BPS\", version 1)");
        return false;
    }
    if (got < kHeaderSize) {
        fail(PSD_ERROR_DAMAGED, "the file header is cut short (size=%llu, need=%zu)", ull(m_fileSize),
             kHeaderSize);
        return false;
    }
    PSDHeader header;
    header.signature = kSignaturePSD;
    header.version = 1;
    memcpy(header.reserved, h + kHdrReserved, sizeof header.reserved);
    header.channels = bytes::get_u16be(h + kHdrChannels);
    header.height = bytes::get_u32be(h + kHdrHeight);
    header.width = bytes::get_u32be(h + kHdrWidth);
    header.depth = bytes::get_u16be(h + kHdrDepth);
    header.mode = bytes::get_u16be(h + kHdrMode);
    uint32_t value = 0, limit = 0;
    if (const char* field = badHeaderField(header, &value, &limit)) {
        fail(PSD_ERROR_BAD_HEADER, "header field out of range (%s=%u, limit=%u)", field, value, limit);
        return false;
    }
    info.header = header;
    return true;
}

bool PSDFile::readColourModeData(PSDReader& in) {
    uint32_t length;
    PSDReader data(this, 0, 0);
    if (!in.lengthPrefixed(&length, &data)) {
        fail(PSD_ERROR_DAMAGED, "colour mode data runs past the end of the file (offset=%llu, size=%llu)",
             ull(in.pos()), ull(m_fileSize));
        return false;
    }
    info.colourModeLength = length;
    info.colourModeData = std::vector<uint8_t>(length);
    if (!data.bytes(info.colourModeData.data(), length)) {
        fail(PSD_ERROR_DAMAGED, "colour mode data cannot be read (length=%u)", length);
        return false;
    }
    return true;
}

bool PSDFile::readImageResources(PSDReader& in) {
    PSDReader section(this, 0, 0);
    if (!in.lengthPrefixed(&imageResourcesLength, &section)) {
        fail(PSD_ERROR_DAMAGED, "image resources run past the end of the file (length=%u, limit=%llu)",
             imageResourcesLength, ull(in.left()));
        return false;
    }
    uint32_t signature;
    while (section.u32(&signature)) {
        if (signature != kSignature8BIM) break; // the list ends; the section's length says where
        readImageResource(section);
    }
    return true;
}

void PSDFile::readImageResource(PSDReader& resources) {
    std::unique_ptr<PSDImageResource> r(new PSDImageResource);
    r->signature = kSignature8BIM;
    uint8_t nameLength = 0;
    char name[256];
    uint32_t size = 0;
    PSDReader data(this, 0, 0);
    // The Pascal name takes an even number of bytes with its length byte.
    const bool headOk = resources.u16(&r->id) && resources.u8(&nameLength) &&
                        resources.bytes(name, nameLength) && resources.skip(nameLength % 2 == 0 ? 1 : 0) &&
                        resources.u32(&size);
    if (!headOk || !resources.section(size, &data)) {
        fail(PSD_ERROR_DAMAGED, "image resource %u runs past the image resources (size=%u, limit=%llu)",
             r->id, size, ull(resources.left()));
        resources.toEnd();
        return;
    }
    resources.skipPadding(size % 2);
    r->name.assign(name, nameLength);
    r->size = size + size % 2;
    const ResourceDecoder* decoder = nullptr;
    for (const ResourceDecoder& d : kResourceDecoders)
        if (d.id == r->id) decoder = &d;
    if (decoder) {
        if (!decoder->decode(info, data))
            fail(PSD_ERROR_DAMAGED, "image resource %u is shorter than its contents (size=%u)", r->id, size);
    } else {
        r->data = std::vector<uint8_t>(r->size);
        data.bytes(r->data.data(), size);
    }
    info.resources.push_back(std::move(r));
}

bool PSDFile::readLayerAndMaskInfo(PSDReader& in) {
    PSDReader section(this, 0, 0);
    if (!in.lengthPrefixed(&layerAndMaskLength, &section)) {
        fail(PSD_ERROR_DAMAGED,
             "layer and mask information runs past the end of the file (length=%u, limit=%llu)",
             layerAndMaskLength, ull(in.left()));
        return false;
    }
    if (section.end() > kMaxPosition) {
        fail(PSD_ERROR_DAMAGED, "document too large (layer and mask information ends at %llu, limit=%llu)",
             ull(section.end()), ull(kMaxPosition));
        return false;
    }
    if (layerAndMaskLength != 0) {
        PSDReader layerInfo(this, 0, 0);
        if (!section.lengthPrefixed(&layerInfoLength, &layerInfo)) {
            fail(PSD_ERROR_DAMAGED,
                 "layer info runs past the layer and mask information (length=%u, limit=%llu)",
                 layerInfoLength, ull(section.left()));
            return false;
        }
        if (layerInfoLength != 0 && !readLayerRecords(layerInfo)) return false;
        placeGlobalLayerMask(section);
        if (readGlobalLayerMask(section) && !readGlobalTaggedBlocks(section)) return false;
    }
    // The image data section follows the layer and mask information by its
    // length, also in documents without layers.
    mergedImageStart = static_cast<uint32_t>(section.end());
    return true;
}

bool PSDFile::readLayerRecords(PSDReader& layerInfo) {
    uint16_t raw;
    if (!layerInfo.u16(&raw)) {
        fail(PSD_ERROR_DAMAGED, "layer count missing (layer info length=%llu)",
             ull(layerInfo.end() - layerInfo.pos()));
        return false;
    }
    const int16_t count = static_cast<int16_t>(raw);
    // A negative count says that the first alpha channel holds the merged
    // image's transparency.
    const uint32_t n =
        count < 0 ? static_cast<uint32_t>(-static_cast<int32_t>(count)) : static_cast<uint32_t>(count);
    if (n * kMinRecordSize > layerInfo.left()) {
        fail(PSD_ERROR_DAMAGED, "layer count too large for the layer info (count=%u, limit=%llu)", n,
             ull(layerInfo.left() / kMinRecordSize));
        return false;
    }
    info.layerCount = n;
    layers.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        std::unique_ptr<PSDLayerMeta> layer(new PSDLayerMeta);
        if (!layer->read(this, layerInfo)) return false;
        layers.push_back(std::move(layer));
    }
    channelDataStart = static_cast<uint32_t>(layerInfo.pos());
    return seekPastLayerChannelData(layerInfo);
}

bool PSDFile::seekPastLayerChannelData(PSDReader& layerInfo) {
    const size_t bytesPerSample = info.header.depth == 16 ? 2 : 1;
    uint64_t p = channelDataStart;
    m_channelDataStart = std::vector<std::vector<uint64_t>>(layers.size());
    for (uint32_t i = 0; i < layers.size(); ++i) {
        const PSDLayerMeta& layer = *layers[i];
        const uint64_t planeBytes = static_cast<uint64_t>(layer.pixelCount) * bytesPerSample;
        m_channelDataStart[i].resize(layer.channels.size());
        for (uint32_t c = 0; c < layer.channels.size(); ++c) {
            const PSDChannelInfo& ch = layer.channels[c];
            m_channelDataStart[i][c] = p;
            // A channel whose data could not produce its plane under any
            // compression (deflate expands most) is damage, refused before
            // any caller allocates a plane for it. Mask channels (ids below
            // -1) have planes of their own size.
            const size_t stored = ch.length < 2 ? 0 : ch.length - 2; // after the compression code
            if (ch.id >= -1 && !decode_bound::fits(decode_bound::Codec::Deflate,
                                                   decode_bound::storedBytes(planeBytes), stored, 0)) {
                fail(PSD_ERROR_DAMAGED, "layer %u channel %u: %u bytes of data cannot hold a %ux%u plane", i,
                     c, ch.length, layer.width, layer.height);
                return false;
            }
            p += ch.length;
        }
        if (p > layerInfo.end()) {
            fail(PSD_ERROR_DAMAGED,
                 "channel data of layer %u runs past the layer info (end=%llu, limit=%llu)", i, ull(p),
                 ull(layerInfo.end()));
            return false;
        }
    }
    m_channelDataEnd = p;
    layerInfo.toEnd();
    return true;
}

// The global mask follows the layer info by its length, whatever padding a
// writer left after the channel data. Some writers (ImageMagick with zip
// channels) count pad bytes after odd-sized channel data in that length but
// never write them: when no global mask fits at the stated end and one fits
// right after the channel data, it is read from there.
void PSDFile::placeGlobalLayerMask(PSDReader& section) {
    const uint64_t stated = section.pos();
    if (m_channelDataEnd == 0 || m_channelDataEnd >= stated || stated - m_channelDataEnd > 3 ||
        globalMaskFits(section))
        return;
    PSDReader early(this, m_channelDataEnd, section.end());
    if (globalMaskFits(early)) section = early;
}

// A global mask fits where its length stays inside the section and is followed
// by the section's end or a tagged block.
bool PSDFile::globalMaskFits(PSDReader at) {
    uint32_t length, signature;
    PSDReader mask(nullptr, 0, 0);
    return at.lengthPrefixed(&length, &mask) && (at.left() == 0 || at.blockSignature(&signature));
}

bool PSDFile::readGlobalLayerMask(PSDReader& section) {
    if (section.left() == 0) return false; // a writer that leaves the rest out
    PSDReader mask(this, 0, 0);
    if (!section.lengthPrefixed(&globalMaskLength, &mask)) {
        fail(PSD_ERROR_DAMAGED,
             "global layer mask runs past the layer and mask information (length=%u, limit=%llu)",
             globalMaskLength, ull(section.left()));
        globalMaskLength = 0;
        section.toEnd();
        return false;
    }
    globalMaskData = std::vector<uint8_t>(static_cast<size_t>(globalMaskLength) + 1);
    mask.bytes(globalMaskData.data(), globalMaskLength);
    globalMaskEnd = static_cast<uint32_t>(section.pos());
    return true;
}

// Damage here spares the layers, except inside an "Lr16" block that holds
// them: only that answers false.
bool PSDFile::readGlobalTaggedBlocks(PSDReader& section) {
    const bool sixteen = info.header.depth == 16;
    globalBlockCount = 0;
    uint32_t signature;
    while (section.left() >= kBlockHeader && section.blockSignature(&signature)) {
        uint32_t key = 0, length = 0;
        PSDReader data(this, 0, 0);
        if (!section.u32(&key) || !section.lengthPrefixed(&length, &data)) {
            fail(PSD_ERROR_DAMAGED,
                 "global tagged block '%s' runs past the layer and mask information (length=%u, limit=%llu)",
                 keyText(key).c_str(), length, ull(section.left()));
            return true;
        }
        // 16-bit documents pad these blocks to four bytes.
        if (sixteen) section.skipPadding((4 - length % 4) % 4);
        if (key == kKeyLr16) {
            if (layers.empty() && channelDataStart == 0) {
                layerInfoLength = length;
                if (length != 0 && !readLayerRecords(data)) return false;
            }
            continue;
        }
        try {
            PSDTaggedBlock block;
            block.signature = signature;
            block.key = key;
            block.length = length;
            block.data = std::vector<uint8_t>(length);
            data.bytes(block.data.data(), length);
            globalBlocks.push_back(std::move(block));
        } catch (const std::bad_alloc&) {
            fail(PSD_ERROR_OUT_OF_MEMORY, "out of memory for global tagged block %u (length=%u)",
                 globalBlockCount, length);
            return true;
        }
        ++globalBlockCount;
    }
    return true;
}

// ---- One layer record -----------------------------------------------------

bool PSDLayerMeta::read(PSDFile* file, PSDReader& in) {
    const uint32_t index = static_cast<uint32_t>(file->layers.size());
    uint8_t start[kRecordStart];
    if (!in.bytes(start, sizeof start)) {
        file->fail(PSD_ERROR_DAMAGED, "layer record %u is cut short (need=%zu, left=%llu)", index,
                   sizeof start, ull(in.left()));
        return false;
    }
    top = bytes::get_i32be(start + kRecTop);
    left = bytes::get_i32be(start + kRecLeft);
    bottom = bytes::get_i32be(start + kRecBottom);
    right = bytes::get_i32be(start + kRecRight);
    channelCount = bytes::get_u16be(start + kRecChannelCount);
    const int64_t w = static_cast<int64_t>(right) - left;
    const int64_t h = static_cast<int64_t>(bottom) - top;
    if (w < 0 || h < 0 || w > kMaxLayerSide || h > kMaxLayerSide ||
        static_cast<uint64_t>(w * h) > UINT32_MAX) {
        file->fail(PSD_ERROR_DAMAGED,
                   "layer record %u: bad rectangle (top=%d, left=%d, bottom=%d, right=%d, side limit=%lld)",
                   index, top, left, bottom, right, static_cast<long long>(kMaxLayerSide));
        return false;
    }
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(h);
    pixelCount = static_cast<uint32_t>(w * h);

    std::vector<uint8_t> table(kChannelEntry * channelCount);
    if (!in.bytes(table.data(), table.size())) {
        file->fail(PSD_ERROR_DAMAGED,
                   "layer record %u: channel table runs past the layer info (count=%u, limit=%llu)", index,
                   channelCount, ull(in.left() / kChannelEntry));
        return false;
    }
    channels.resize(channelCount);
    for (size_t c = 0; c < channelCount; ++c) {
        channels[c].id = bytes::get_i16be(&table[kChannelEntry * c + kEntryId]);
        channels[c].length = bytes::get_u32be(&table[kChannelEntry * c + kEntryLength]);
    }

    // The blend key is there only behind an "8BIM" signature.
    uint8_t tail[8];
    PSDReader extra(file, 0, 0);
    const bool ok = in.u32(&blendSignature) && (blendSignature != kSignature8BIM || in.u32(&blendKey)) &&
                    in.bytes(tail, sizeof tail);
    if (ok) {
        opacity = tail[0];
        clipping = tail[1];
        flags = tail[2];
        filler = tail[3];
        extraLength = bytes::get_u32be(tail + 4);
    }
    if (!ok || !in.section(extraLength, &extra)) {
        file->fail(PSD_ERROR_DAMAGED,
                   "layer record %u: extra data runs past the layer info (length=%u, limit=%llu)", index,
                   extraLength, ull(in.left()));
        return false;
    }
    // The next record starts at the end of the extra data whatever it holds.
    if (readExtraData(file, extra, index)) readTaggedBlocks(file, extra, index);
    return true;
}

bool PSDLayerMeta::readExtraData(PSDFile* file, PSDReader& extra, uint32_t index) {
    PSDReader mask(file, 0, 0), ranges(file, 0, 0);
    if (!extra.lengthPrefixed(&maskLength, &mask)) {
        file->fail(PSD_ERROR_DAMAGED,
                   "layer record %u: mask data runs past the extra data (length=%u, limit=%llu)", index,
                   maskLength, ull(extra.left()));
        return false;
    }
    uint8_t m[kMaskPart];
    if (maskLength >= kMaskPart && mask.bytes(m, sizeof m)) {
        maskTop = bytes::get_i32be(m);
        maskLeft = bytes::get_i32be(m + 4);
        maskBottom = bytes::get_i32be(m + 8);
        maskRight = bytes::get_i32be(m + 12);
        defaultColour = m[16];
        maskFlags = m[17];
        if (maskLength != kMaskShortForm && maskLength >= kMaskLongForm && mask.bytes(m, sizeof m)) {
            realFlags = m[0];
            realBackground = m[1];
            realTop = bytes::get_i32be(m + 2);
            realLeft = bytes::get_i32be(m + 6);
            realBottom = bytes::get_i32be(m + 10);
            realRight = bytes::get_i32be(m + 14);
        }
    }

    if (!extra.lengthPrefixed(&blendRangesLength, &ranges)) {
        file->fail(PSD_ERROR_DAMAGED,
                   "layer record %u: blending ranges run past the extra data (length=%u, limit=%llu)", index,
                   blendRangesLength, ull(extra.left()));
        return false;
    }
    if (blendRangesLength >= 8 && ranges.u32(&greySource) && ranges.u32(&greyDest)) {
        channelRanges = std::vector<uint32_t>(2 * static_cast<size_t>(blendRangesLength / 8 - 1));
        for (uint32_t& v : channelRanges)
            ranges.u32(&v);
    }

    // Pascal name padded so that it takes a multiple of four bytes.
    uint8_t n = 0;
    char text[256];
    if (!extra.u8(&n) || !extra.bytes(text, n)) {
        file->fail(PSD_ERROR_DAMAGED,
                   "layer record %u: name runs past the extra data (length=%u, limit=%llu)", index, n,
                   ull(extra.left()));
        setName("");
        return false;
    }
    text[n] = 0;
    setName(text);
    extra.skipPadding((4 - (1 + n) % 4) % 4);
    return true;
}

void PSDLayerMeta::readTaggedBlocks(PSDFile* file, PSDReader& extra, uint32_t index) {
    uint32_t signature;
    while (extra.left() >= kBlockHeader && extra.blockSignature(&signature)) {
        PSDTaggedBlock block;
        block.signature = signature;
        uint32_t length = 0;
        PSDReader data(file, 0, 0);
        if (!extra.u32(&block.key) || !extra.lengthPrefixed(&length, &data)) {
            file->fail(PSD_ERROR_DAMAGED,
                       "layer record %u: tagged block '%s' runs past the extra data (length=%u, limit=%llu)",
                       index, keyText(block.key).c_str(), length, ull(extra.left()));
            return;
        }
        extra.skipPadding(length % 2); // block lengths are rounded up to even
        block.length = length + length % 2;
        const BlockDecoder* decoder = nullptr;
        for (const BlockDecoder& d : kBlockDecoders)
            if (d.key == block.key) decoder = &d;
        if (decoder) {
            if (!decoder->decode(*this, data))
                file->fail(PSD_ERROR_DAMAGED,
                           "layer record %u: tagged block '%s' is shorter than its contents "
                           "(length=%u)",
                           index, keyText(block.key).c_str(), length);
        } else {
            block.data = std::vector<uint8_t>(block.length);
            data.bytes(block.data.data(), length);
        }
        blocks.push_back(std::move(block));
        ++blockCount;
    }
}

} // namespace libPSD
} // namespace kivo
