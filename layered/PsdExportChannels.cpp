#include "layered/PsdExportChannels.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bytes.h"
#include "psd/PackBitsRow.h"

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
                if (v > 255.0f) v = 255.0f;
                straight[a][c] = a == 0 ? 0 : a == 255 ? static_cast<uint8_t>(c) : static_cast<uint8_t>(v);
            }
        }
    }
};

const UnpremultiplyTable& table() {
    static const UnpremultiplyTable t;
    return t;
}

struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};

bool writeAll(FILE* file, const void* data, size_t size) {
    return size == 0 || fwrite(data, 1, size, file) == size;
}

} // namespace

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
        const uint8_t* src = pixels + (static_cast<size_t>(height - 1 - r) * width) * 4 + byte;
        uint8_t* dst = plane + static_cast<size_t>(r) * width;
        for (uint32_t x = 0; x < width; ++x)
            dst[x] = src[static_cast<size_t>(x) * 4];
    }
}

int64_t WriteRLEChannel(const uint8_t* plane, uint32_t width, uint32_t height, FILE* file, bool withWord,
                        bool countsAtOffset, int64_t countsOffset) {
    const int64_t start = ftello(file);
    if (start < 0 || width > INT32_MAX / 2 - 1) return -1;
    const int capacity = static_cast<int>(2 * width + 2);
    size_t tableBytes = 0;
    if (!bytes::mul_size(height, 2, &tableBytes)) return -1;
    std::unique_ptr<uint8_t, FreeDeleter> counts(
        static_cast<uint8_t*>(calloc(tableBytes ? tableBytes : 1, 1)));
    std::unique_ptr<uint8_t, FreeDeleter> row(static_cast<uint8_t*>(malloc(static_cast<size_t>(capacity))));
    if (!counts || !row) return -1;

    auto fail = [&]() -> int64_t {
        fseeko(file, start, SEEK_SET);
        return -1;
    };
    int64_t written = 0;
    if (withWord) {
        const uint8_t word[2] = {0, 1};
        if (!writeAll(file, word, 2)) return fail();
        written += 2;
    }
    int64_t tablePos = countsOffset;
    if (!countsAtOffset) {
        tablePos = ftello(file);
        if (tablePos < 0 || !writeAll(file, counts.get(), tableBytes)) return fail();
        written += static_cast<int64_t>(tableBytes);
    }
    for (uint32_t r = 0; r < height; ++r) {
        int n =
            PackBitsRow(plane + static_cast<size_t>(r) * width, static_cast<int>(width), row.get(), capacity);
        if (n < 0) return fail();
        bytes::put_u16be(counts.get() + 2 * static_cast<size_t>(r), static_cast<uint16_t>(n));
        if (!writeAll(file, row.get(), static_cast<size_t>(n))) return fail();
        written += n;
    }
    const int64_t end = ftello(file);
    if (end < 0 || fseeko(file, tablePos, SEEK_SET) != 0 || !writeAll(file, counts.get(), tableBytes) ||
        fseeko(file, end, SEEK_SET) != 0)
        return fail();
    return written;
}

int64_t WriteRawChannel(const uint8_t* plane, uint32_t width, uint32_t height, FILE* file) {
    const uint8_t word[2] = {0, 0};
    const size_t size = static_cast<size_t>(width) * height;
    if (!writeAll(file, word, 2) || !writeAll(file, plane, size)) return -1;
    return static_cast<int64_t>(size) + 2;
}

int64_t WriteChannel(const uint8_t* plane, uint32_t width, uint32_t height, FILE* file) {
    int64_t n = WriteRLEChannel(plane, width, height, file, true, false, 0);
    return n >= 1 ? n : WriteRawChannel(plane, width, height, file);
}

} // namespace psdexport
