// Harness for the SGI image library's own interface, which direct callers
// use without the FB driver's checks. The input is opened as an image file
// with iopen and every row of every channel is read with getrow (until a
// read fails); then the input, read as commands, writes a new image with
// putrow, which is read back: a row that does not come back as it was put
// is a finding.
//
// Commands: byte 0 picks the storage (bit 0 run-length) and the bytes per
// channel (bit 1: two), byte 1 the dimension (1 to 3), byte 2 the width
// (1 to 256), byte 3 the height (1 to 32), byte 4 the channels (1 to 5);
// then each row put takes a byte for y, a byte for z (either may be out of
// range) and two bytes a sample, until the input ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "fuzz_common.h"
#include "sgi_image.h"

namespace {

// Reading an input: rows beyond these are not asked for, so that a header
// declaring 65535 x 65535 rows exercises the library's checks, not the
// harness's patience.
constexpr unsigned kMaxRowsRead = 4096;

void readImage(const std::string& path) {
    sgi_image* image = iopen(path.c_str(), "r", 0, 0, 0, 0, 0);
    if (!image) return;
    std::vector<unsigned short> row(static_cast<size_t>(image->xsize) + 1);
    const unsigned ysize = image->dim >= 2 ? image->ysize : 1, zsize = image->dim >= 3 ? image->zsize : 1;
    unsigned reads = 0;
    bool failed = false;
    for (unsigned z = 0; z < zsize && !failed; ++z)
        for (unsigned y = 0; y < ysize && !failed && reads < kMaxRowsRead; ++y, ++reads)
            failed = getrow(image, row.data(), y, z) < 0;
    getrow(image, row.data(), ysize, 0); // one outside the image
    sgi_close(image);
}

struct Layout {
    unsigned type, dim, xsize, ysize, zsize;
};

// Puts the commanded rows into a new image and reads each back.
void writeAndReadBack(const std::string& path, const uint8_t* data, size_t size) {
    if (size < 5) return;
    const Layout l{(data[0] & 1 ? 0x100u : 0u) | (data[0] & 2 ? 2u : 1u), 1u + data[1] % 3u, 1u + data[2],
                   1u + data[3] % 32u, 1u + data[4] % 5u};
    sgi_image* image = iopen(path.c_str(), "w", l.type, l.dim, l.xsize, l.ysize, l.zsize);
    if (!image) return;
    const unsigned mask = (l.type & 0xFF) == 1 ? 0xFFu : 0xFFFFu;
    std::map<std::pair<unsigned, unsigned>, std::vector<unsigned short>> put;
    std::vector<unsigned short> row(l.xsize);
    const size_t rowBytes = 2 + 2 * static_cast<size_t>(l.xsize);
    for (size_t at = 5; at + rowBytes <= size; at += rowBytes) {
        unsigned y = data[at] % (l.ysize + 1), z = data[at + 1] % (l.zsize + 1);
        for (unsigned x = 0; x < l.xsize; ++x)
            row[x] = static_cast<unsigned short>(data[at + 2 + 2 * x] << 8 | data[at + 3 + 2 * x]);
        if (putrow(image, row.data(), y, z) < 0) continue;
        // The library takes the dimension from the sizes (a single channel
        // is dim 2 at most), and rows of lower dimensions from y, z = 0.
        if (image->dim < 2) y = 0;
        if (image->dim < 3) z = 0;
        std::vector<unsigned short>& kept = put[{y, z}];
        kept.assign(row.begin(), row.end());
        for (unsigned short& v : kept)
            v = static_cast<unsigned short>(v & mask);
    }
    if (sgi_close(image) != 0) return;
    image = iopen(path.c_str(), "r", 0, 0, 0, 0, 0);
    if (!image) abort(); // a closed image that cannot be opened again
    std::vector<unsigned short> back(static_cast<size_t>(l.xsize) + 1);
    for (const auto& p : put)
        if (getrow(image, back.data(), p.first.first, p.first.second) != static_cast<int>(l.xsize) ||
            memcmp(back.data(), p.second.data(), 2 * static_cast<size_t>(l.xsize)) != 0)
            abort(); // a row lost or changed
    sgi_close(image);
}

} // namespace

bool fuzzSelectFormat(const char* name) {
    return strcmp(name, "sgilib") == 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool chosen = fuzzChooseFormat();
    (void)chosen;
    fuzzWithTempFile(data, size, ".sgi", [&](const std::string& path) {
        readImage(path);
        writeAndReadBack(path, data, size);
    });
    return 0;
}
