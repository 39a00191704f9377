/*
 * Turns bottom-up premultiplied RGBA into the top-down straight planes of a PSD file and writes
 * them as channel data. Pixels are made straight in place first, then cut into one plane per
 * channel, and each plane goes through a sink over the open stream to the library's coders. The
 * sink and its owner share one failure flag, so a sequence of writes can be checked once at its
 * end.
 */
#include "layered/PsdExportChannels.h"

#include <cstring>
#include <unistd.h>

namespace psdexport {

namespace {

// straight[A][c] for 0 < A < 255, computed once in the arithmetic the
// format's other writers use, so that every byte matches theirs.
struct UnpremultiplyTable {
    uint8_t straight[256][256];
    UnpremultiplyTable() {
        float k;
        const uint32_t bits = 0x3B808081u; // 0.003921569f, the float nearest 1/255
        memcpy(&k, &bits, sizeof k);
        for (int a = 0; a < 256; ++a) {
            const float s = a == 0 ? 0.0f : 1.0f / (static_cast<float>(a) * k);
            for (int c = 0; c < 256; ++c) {
                float v = static_cast<float>(c) * s;
                // A colour above its alpha would pass 255, which a byte cannot hold: alpha 100
                // with colour 200 gives about 510. In range the fraction is dropped: alpha 128
                // with colour 64 gives about 127.5, stored as 127.
                if (v > 255.0f) v = 255.0f;
                straight[a][c] = a == 0 ? 0 : a == 255 ? static_cast<uint8_t>(c) : static_cast<uint8_t>(v);
            }
        }
    }
};

const UnpremultiplyTable& table() {
    // Built on the first call; C++ makes that initialisation happen once even with concurrent
    // callers.
    static const UnpremultiplyTable t;
    return t;
}

} // namespace

bool FileSink::append(const void* data, size_t n) {
    if (!m_failed && n && fwrite(data, 1, n, m_file) != n) m_failed = true;
    return !m_failed;
}

uint64_t FileSink::position() {
    const int64_t p = ftello(m_file);
    if (p < 0 || p > static_cast<int64_t>(kivo::libPSD::kMaxPosition)) m_failed = true;
    return p < 0 ? 0 : static_cast<uint64_t>(p);
}

bool FileSink::seek(uint64_t at) {
    if (!m_failed && fseeko(m_file, static_cast<off_t>(at), SEEK_SET) != 0) m_failed = true;
    return !m_failed;
}

bool FileSink::patch(uint64_t at, const void* data, size_t n) {
    // Taken before the seek, since appending resumes from here. After a failure the later steps do
    // nothing, so the position is then not restored.
    const uint64_t back = position();
    seek(at);
    append(data, n);
    return seek(back);
}

// What a coder gave up on goes from the file, not only from under the
// position: what replaces it may be shorter.
bool FileSink::rewind(uint64_t at) {
    // Buffered bytes must reach the file before the cut, or a later flush would write them back.
    // Truncating does not move the position, hence the seek.
    if (!m_failed && (fflush(m_file) != 0 || ftruncate(fileno(m_file), static_cast<off_t>(at)) != 0))
        m_failed = true;
    return seek(at);
}

void unpremultiply(uint8_t* pixels, size_t count) {
    const UnpremultiplyTable& t = table();
    for (size_t i = 0; i < count; ++i, pixels += 4) {
        const uint8_t a = pixels[3];
        if (a == 255) continue;
        if (a == 0) {
            memset(pixels, 0, 4);
            continue;
        }
        const uint8_t* row = t.straight[a];
        pixels[0] = row[pixels[0]];
        pixels[1] = row[pixels[1]];
        pixels[2] = row[pixels[2]];
    }
}

void extractPlane(const uint8_t* pixels, uint32_t width, uint32_t height, int byte, uint8_t* plane) {
    for (uint32_t r = 0; r < height; ++r) {
        // Flips the rows: with height 3, plane row 0 comes from image row 2. Widening before the
        // multiplication keeps large images from wrapping at 32 bits.
        const uint8_t* src = pixels + (static_cast<size_t>(height - 1 - r) * width) * 4 + byte;
        uint8_t* dst = plane + static_cast<size_t>(r) * width;
        for (uint32_t x = 0; x < width; ++x)
            dst[x] = src[static_cast<size_t>(x) * 4];
    }
}

int64_t WriteRLEChannel(const uint8_t* plane, uint32_t width, uint32_t height, FILE* file, bool withWord,
                        bool countsAtOffset, int64_t countsOffset) {
    // A flag of this call alone, so a failure here does not stop the raw attempt in WriteChannel.
    bool failed = false;
    FileSink out(file, failed);
    const uint64_t start = out.position();
    if (failed || (countsAtOffset && countsOffset < 0)) return -1;
    const int64_t n = kivo::libPSD::appendPackBitsPlane(out, plane, width, height, withWord, countsAtOffset,
                                                        static_cast<uint64_t>(countsOffset));
    // Calls stdio directly because the sink no longer seeks once its flag is set.
    if (n < 0 && failed) fseeko(file, static_cast<off_t>(start), SEEK_SET);
    return n;
}

int64_t WriteRawChannel(const uint8_t* plane, uint32_t width, uint32_t height, FILE* file) {
    bool failed = false;
    FileSink out(file, failed);
    return kivo::libPSD::appendRawPlane(out, plane, static_cast<size_t>(width) * height, true);
}

int64_t WriteChannel(const uint8_t* plane, uint32_t width, uint32_t height, FILE* file) {
    // The raw form starts where this attempt started, which relies on the position being put back
    // on failure.
    int64_t n = WriteRLEChannel(plane, width, height, file, true, false, 0);
    return n >= 1 ? n : WriteRawChannel(plane, width, height, file);
}

} // namespace psdexport
