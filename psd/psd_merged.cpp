// The merged (flattened) image of an 8-bit document: the image data section
// after the layer and mask information, decoded into red, green and blue
// planes. Every copy and decoder is bounded by the caller's planes and by the
// data the file holds; the planes are zero-filled first.
#include <cstring>
#include <memory>
#include <new>

#include "bytes.h"
#include "psd_channel.h"
#include "psd_file.h"
#include "psd_layout.h"

namespace kivo {
namespace libPSD {

bool PSDFile::readMergedImage(PSDFile* file, uint32_t width, uint32_t height, uint8_t* dst, uint64_t bytes) {
    if (!file || !dst || file->mergedImageStart == 0) return false;
    // A document with fewer than three channels has only those planes; the
    // others stay zero.
    const uint32_t channels = file->info.header.channels;
    const uint32_t planes = channels < kMergedPlanes ? channels : kMergedPlanes;
    size_t dstBytes, outBytes;
    const uint64_t tableEntries = static_cast<uint64_t>(channels) * height;
    if (!bytes::mul_size(kMergedPlanes, width, height, &dstBytes) ||
        !bytes::mul_size(planes, width, height, &outBytes) || tableEntries > UINT32_MAX) {
        file->fail(PSD_ERROR_DAMAGED, "merged image too large (width=%u, height=%u)", width, height);
        return false;
    }
    memset(dst, 0, dstBytes);
    uint8_t word[2];
    if (!file->readAt(file->mergedImageStart, word, 2)) {
        file->fail(PSD_ERROR_DAMAGED, "merged image: no image data at %u", file->mergedImageStart);
        return false;
    }
    const uint64_t available = file->fileSize() - file->mergedImageStart - 2;
    const size_t n = static_cast<size_t>(bytes < available ? bytes : available);
    uint8_t* src = file->scratch(n);
    if (!src) {
        file->fail(PSD_ERROR_OUT_OF_MEMORY, "out of memory for the merged image (bytes=%zu)", n);
        return false;
    }
    if (!file->readAt(file->mergedImageStart + 2, src, n)) {
        file->fail(PSD_ERROR_DAMAGED, "merged image data cannot be read (bytes=%zu)", n);
        return false;
    }
    PlaneData data;
    data.src = src;
    data.srcLen = n;
    data.dst = dst;
    data.room = outBytes;
    data.expected = outBytes;
    data.rowLength = width;
    data.rows = planes * height;
    data.tableEntries = static_cast<uint32_t>(tableEntries);
    data.sixteen = false;
    return decodePlaneData(file, bytes::get_u16be(word), data, "merged image");
}

} // namespace libPSD
} // namespace kivo
