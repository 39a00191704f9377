// The writer of layered documents, second half: the channel coders (which the
// layered export uses too, on its own stream), layer channel data (PackBits
// or raw), the lengths it back-patches, the end of the layer and mask
// information and the merged image.
//
// Channel data is appended in record order and entry order, the only order a
// reader can find it in; each channel back-patches its own length and both
// section lengths, so the file is consistent after every completed channel.
// The layer and mask information is closed (the empty global layer mask info
// written) as soon as the last channel is, or once the last record is when no
// channel data follows.
#include <cstring>
#include <new>
#include <vector>

#include "PackBitsRow.h"
#include "bytes.h"
#include "psd_file.h"
#include "psd_layout.h"
#include "psd_write_bytes.h"

namespace kivo {
namespace libPSD {

// ---- Channel coders --------------------------------------------------------

int64_t appendPackBitsPlane(ByteSink& out, const uint8_t* plane, uint32_t width, uint32_t rows, bool withWord,
                            bool useGivenTable, uint64_t tablePos) {
    // A row of any width codes into 2 * width + 2 bytes.
    if (width > static_cast<uint32_t>(INT32_MAX / 2 - 1)) return -1;
    const int capacity = static_cast<int>(2 * width + 2);
    size_t tableBytes;
    if (!bytes::mul_size(rows, 2, &tableBytes)) return -1;
    std::vector<uint8_t> counts, row;
    try {
        counts.assign(tableBytes, 0);
        row.resize(static_cast<size_t>(capacity));
    } catch (const std::bad_alloc&) {
        return -1; // nothing written
    }
    const uint64_t start = out.position();
    int64_t total = 0;
    if (withWord) {
        if (!out.appendU16(PSD_COMPRESSION_PACKBITS)) return -1;
        total += 2;
    }
    uint64_t table = tablePos;
    if (!useGivenTable) {
        table = out.position();
        if (!out.append(counts.data(), tableBytes)) return -1;
        total += static_cast<int64_t>(tableBytes);
    }
    for (uint32_t r = 0; r < rows; ++r) {
        const int n = PackBitsRow(plane + static_cast<size_t>(r) * width, static_cast<int>(width), row.data(),
                                  capacity);
        total += n;
        if (n < 0 || n > kMaxPackedRow || total > INT32_MAX) {
            out.rewind(start);
            return -1;
        }
        bytes::put_u16be(&counts[2 * static_cast<size_t>(r)], static_cast<uint16_t>(n));
        if (!out.append(row.data(), static_cast<size_t>(n))) return -1;
    }
    if (!out.patch(table, counts.data(), tableBytes)) return -1;
    return total;
}

int64_t appendRawPlane(ByteSink& out, const uint8_t* plane, size_t samples, bool withWord) {
    if (withWord && !out.appendU16(PSD_COMPRESSION_RAW)) return -1;
    if (!out.append(plane, samples)) return -1;
    return static_cast<int64_t>(samples) + (withWord ? 2 : 0);
}

// The document's stream as the coders see it.
class PSDFile::Sink final : public ByteSink {
  public:
    explicit Sink(PSDFile& file) : m_file(file) {}
    bool append(const void* data, size_t n) override { return m_file.put(data, n); }
    uint64_t position() override { return m_file.m_write.pos; }
    bool patch(uint64_t at, const void* data, size_t n) override { return m_file.patchAt(at, data, n); }
    bool rewind(uint64_t at) override { return m_file.rewindTo(at); }

  private:
    PSDFile& m_file;
};

int32_t PSDFile::writeRawChannel(const uint8_t* plane, int32_t width, int32_t rows, bool withWord) {
    if (!writable()) return -1;
    const int64_t size = static_cast<int64_t>(width) * rows;
    if (width < 0 || rows < 0 || size > INT32_MAX - 2) {
        fail(PSD_ERROR_CANNOT_WRITE, "raw channel of %dx%d samples cannot be written (limit=%d)", width, rows,
             INT32_MAX - 2);
        return -1;
    }
    if (size > 0 && !plane) {
        fail(PSD_ERROR_CANNOT_WRITE, "no plane given for a raw channel of %dx%d samples", width, rows);
        return -1;
    }
    Sink out(*this);
    return static_cast<int32_t>(appendRawPlane(out, plane, static_cast<size_t>(size), withWord));
}

int32_t PSDFile::writePackBitsChannel(const uint8_t* plane, uint32_t width, int32_t rows, bool withWord,
                                      bool useGivenTable, uint32_t tablePos) {
    if (!writable()) return -1;
    // A row that takes more than a u16 count can say is left to the raw
    // coder.
    if (rows < 0 || rows > kMaxLayerSide || width > static_cast<uint32_t>(INT32_MAX / 2 - 1) ||
        (rows > 0 && width > 0 && !plane)) {
        fail(PSD_ERROR_CANNOT_WRITE, "PackBits channel of %ux%d samples cannot be written (side limit=%lld)",
             width, rows, static_cast<long long>(kMaxLayerSide));
        return -1;
    }
    // A given table is room written before the rows.
    const size_t tableBytes = 2 * static_cast<size_t>(rows);
    if (useGivenTable && static_cast<uint64_t>(tablePos) + tableBytes > m_write.pos) {
        fail(PSD_ERROR_CANNOT_WRITE, "row count table does not lie before the rows (table=%u, rows at=%llu)",
             tablePos, static_cast<unsigned long long>(m_write.pos));
        return -1;
    }
    Sink out(*this);
    return static_cast<int32_t>(appendPackBitsPlane(out, plane, width, static_cast<uint32_t>(rows), withWord,
                                                    useGivenTable, tablePos));
}

// ---- Layer channels --------------------------------------------------------

bool PSDFile::checkChannelOrder(uint32_t layer, uint32_t channel, const uint8_t* plane) {
    if (m_write.recordsWritten != info.layerCount || !m_write.started)
        return fail(PSD_ERROR_CANNOT_WRITE,
                    "channel data comes after every layer record (records written=%u, layers=%u)",
                    m_write.recordsWritten, info.layerCount);
    if (m_write.layerAndMaskDone)
        return fail(PSD_ERROR_CANNOT_WRITE, "every channel is written already (layer=%u, channel=%u)", layer,
                    channel);
    if (layer != m_write.nextLayer || channel != m_write.nextChannel)
        return fail(PSD_ERROR_CANNOT_WRITE,
                    "channel data is written in record and entry order (layer=%u, channel=%u, next layer=%u, "
                    "next channel=%u)",
                    layer, channel, m_write.nextLayer, m_write.nextChannel);
    const PSDLayerMeta& r = *layers[layer];
    if (!plane && r.width && r.height)
        return fail(PSD_ERROR_CANNOT_WRITE, "no plane given for layer %u channel %u (%ux%u)", layer, channel,
                    r.width, r.height);
    return true;
}

int32_t PSDFile::writeChannelData(const PSDLayerMeta& r, const PSDChannelInfo& entry, const uint8_t* plane) {
    const int32_t w = static_cast<int32_t>(r.width), h = static_cast<int32_t>(r.height);
    if (entry.compress) {
        const int32_t n = writePackBitsChannel(plane, r.width, h, true, false, 0);
        if (n >= 0 || m_write.failed) return n;
    }
    return writeRawChannel(plane, w, h, true);
}

bool PSDFile::addChannelLength(const PSDChannelInfo& entry, int32_t n) {
    const uint32_t length = static_cast<uint32_t>(n);
    layerAndMaskRunning += length;
    layerInfoRunning += length;
    return patchU32(entry.lengthPos, length) && patchU32(layerInfoLengthPos, layerInfoRunning) &&
           patchU32(layerAndMaskLengthPos, layerAndMaskRunning);
}

bool PSDFile::writeLayerChannel(PSDFile* file, uint32_t layer, uint32_t channel, const uint8_t* plane) {
    if (!file || !file->writable()) return false;
    if (layer >= file->layers.size())
        return file->fail(PSD_ERROR_LAYER_INDEX, "layer index out of range (layer=%u, records=%zu)", layer,
                          file->layers.size());
    if (!file->layers[layer])
        return file->fail(PSD_ERROR_NO_LAYER_RECORD, "no layer record held at index %u", layer);
    PSDLayerMeta& r = *file->layers[layer];
    if (channel >= r.channels.size())
        return file->fail(PSD_ERROR_CHANNEL_INDEX,
                          "channel index out of range (layer=%u, channel=%u, entries=%zu)", layer, channel,
                          r.channels.size());
    if (!file->checkChannelOrder(layer, channel, plane)) return false;
    PSDChannelInfo& entry = r.channels[channel];
    const int32_t n = file->writeChannelData(r, entry, plane);
    if (n < 0 || !file->addChannelLength(entry, n)) return false;
    entry.length = static_cast<uint32_t>(n);
    ++file->m_write.nextChannel;
    return file->advanceChannelCursor();
}

// Moves the cursor past layers without (further) channels; once every
// record is written and no channel is left, closes the section.
bool PSDFile::advanceChannelCursor() {
    if (m_write.recordsWritten != info.layerCount) return true;
    // Records 0 .. layerCount - 1 are all held and written by now.
    while (m_write.nextLayer < info.layerCount &&
           m_write.nextChannel >= layers[m_write.nextLayer]->channels.size()) {
        ++m_write.nextLayer;
        m_write.nextChannel = 0;
    }
    return m_write.nextLayer < info.layerCount || finishLayerAndMaskInfo();
}

bool PSDFile::finishLayerAndMaskInfo() {
    if (m_write.layerAndMaskDone) return true;
    if (!writeUInt32(0)) return false; // empty global layer mask info
    layerAndMaskRunning += 4;
    if (!patchU32(layerInfoLengthPos, layerInfoRunning) ||
        !patchU32(layerAndMaskLengthPos, layerAndMaskRunning))
        return false;
    m_write.layerAndMaskDone = true;
    return true;
}

// ---- Merged image ----------------------------------------------------------

bool PSDFile::checkMergedImage(int32_t width, uint32_t height, int32_t compression, const uint8_t* planes) {
    if (!m_write.started) return fail(PSD_ERROR_CANNOT_WRITE, "merged image before the file start");
    if (m_write.mergedDone) return fail(PSD_ERROR_CANNOT_WRITE, "the merged image is written already");
    if (!m_write.layerAndMaskDone)
        return fail(
            PSD_ERROR_CANNOT_WRITE,
            "merged image before the last layer channel (records written=%u, next layer=%u, channel=%u)",
            m_write.recordsWritten, m_write.nextLayer, m_write.nextChannel);
    if (compression < PSD_COMPRESSION_RAW || compression > PSD_COMPRESSION_ZIP_PREDICTED)
        return fail(PSD_ERROR_CANNOT_WRITE, "merged image compression out of range (compression=%d, limit=3)",
                    compression);
    if (width < 0 || static_cast<uint32_t>(width) != info.header.width || height != info.header.height)
        return fail(PSD_ERROR_CANNOT_WRITE,
                    "merged image size differs from the header (size=%dx%u, header=%ux%u)", width, height,
                    info.header.width, info.header.height);
    if (!planes) return fail(PSD_ERROR_CANNOT_WRITE, "no planes given for the merged image");
    return true;
}

// The planes as PackBits rows under one table of 3 x height counts, or raw.
bool PSDFile::writeMergedPlanes(uint32_t width, uint32_t height, bool packBits, const uint8_t* planes) {
    const size_t plane = static_cast<size_t>(width) * height;
    if (!packBits) return put(planes, kMergedPlanes * plane);
    const uint64_t table = m_write.pos;
    std::vector<uint8_t> zeros;
    try {
        zeros.assign(2 * static_cast<size_t>(kMergedPlanes) * height, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!put(zeros.data(), zeros.size())) return false;
    for (uint32_t k = 0; k < kMergedPlanes; ++k)
        if (writePackBitsChannel(planes + k * plane, width, static_cast<int32_t>(height), false, true,
                                 static_cast<uint32_t>(table + 2 * static_cast<uint64_t>(height) * k)) < 0)
            return false;
    return true;
}

bool PSDFile::writeMergedImage(PSDFile* file, int32_t width, uint32_t height, int32_t compression,
                               const uint8_t* planes) {
    if (!file || !file->writable() || !file->checkMergedImage(width, height, compression, planes))
        return false;
    const uint64_t start = file->m_write.pos;
    const bool packBits = compression != PSD_COMPRESSION_RAW;
    const uint32_t w = static_cast<uint32_t>(width);
    bool ok = file->writeUInt16(packBits ? PSD_COMPRESSION_PACKBITS : PSD_COMPRESSION_RAW) &&
              file->writeMergedPlanes(w, height, packBits, planes);
    // Rows PackBits cannot count: the planes go out raw, under a raw word.
    if (!ok && packBits && !file->m_write.failed)
        ok = file->rewindTo(start) && file->writeUInt16(PSD_COMPRESSION_RAW) &&
             file->writeMergedPlanes(w, height, false, planes);
    if (ok) file->m_write.mergedDone = true;
    return ok;
}

} // namespace libPSD
} // namespace kivo
