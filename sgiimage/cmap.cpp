// Colormaps: making, freeing, storing and loading them, and the entry nearest
// to a colour.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmap_internal.h"
#include "sgi_image.h"

namespace {

constexpr int kColormapType = 0x0101; // run-length rows, one byte per channel

// A table of n entries, a copy of `from` when given, zeros otherwise.
int16_t* newTable(const short* from, int n) {
    auto* table = static_cast<int16_t*>(calloc(n > 0 ? static_cast<size_t>(n) : 1, sizeof(int16_t)));
    if (table && from && n > 0) memcpy(table, from, static_cast<size_t>(n) * sizeof(int16_t));
    return table;
}

// A record with tables for `channels` channels (alpha from 4 on).
cmap* newRecord(const short* const* from, int channels, int n) {
    auto* map = static_cast<cmap*>(calloc(1, sizeof(cmap)));
    if (!map) return nullptr;
    map->count = n;
    map->channels = channels;
    const int tables = channels > 3 ? 4 : 3;
    for (int c = 0; c < tables; ++c) {
        map->table[c] = newTable(from ? from[c] : nullptr, n);
        if (!map->table[c]) {
            freecmap(map);
            return nullptr;
        }
    }
    return map;
}

unsigned short* asRow(int16_t* table) {
    return reinterpret_cast<unsigned short*>(table);
}

} // namespace

FB_API cmap* newcmap(const short* red, const short* green, const short* blue, const short* alpha, int n) {
    if (n < 0) return nullptr;
    const short* from[4] = {red, green, blue, alpha};
    return newRecord(from, alpha ? 4 : 3, n);
}

FB_API void freecmap(cmap* map) {
    if (!map) return;
    for (int c = 0; c < 3; ++c)
        free(map->table[c]);
    if (map->channels > 3) free(map->table[3]);
    free(map);
}

FB_API void writecmap(const char* name, const cmap* map) {
    if (!map) return;
    sgi_image* image = iopen(name, "w", kColormapType, 3, static_cast<unsigned>(map->count), 1,
                             static_cast<unsigned>(map->channels));
    if (!image) return;
    // A one-channel map keeps only its last table; a two-channel map's third
    // table lies outside the image and is refused.
    const int tables = map->channels > 3 ? 4 : 3;
    for (int c = 0; c < tables; ++c)
        putrow(image, asRow(map->table[c]), 0, static_cast<unsigned>(c));
    sgi_close(image);
}

FB_API cmap* readcmap(const char* name) {
    sgi_image* image = iopen(name, "r", 0, 0, 0, 0, 0);
    if (!image) {
        fprintf(stderr, "readcmap: can't open input file %s\n", name ? name : "");
        return nullptr;
    }
    if (image->zsize == 0) {
        // No channel to take the tables from.
        fprintf(stderr, "readcmap: no channels in %s\n", name);
        sgi_close(image);
        return nullptr;
    }
    cmap* map = newRecord(nullptr, image->zsize, image->xsize);
    if (!map) {
        sgi_close(image);
        return nullptr;
    }
    // A row that cannot be read leaves its table zero.
    for (unsigned c = 0; c < 3; ++c)
        getrow(image, asRow(map->table[c]), 0, c % image->zsize);
    if (image->zsize > 3) getrow(image, asRow(map->table[3]), 0, 3);
    sgi_close(image);
    return map;
}

FB_API int rr_cmapcolor(const cmap* map, const unsigned char* colour) {
    if (!map || !colour || map->count < 1) return 0;
    int32_t best = 1000000;
    int index = 0;
    for (int i = 0; i < map->count; ++i) {
        const int32_t d = abs(colour[3] - map->table[0][i]) * 100 + abs(colour[2] - map->table[1][i]) * 100 +
                          abs(colour[1] - map->table[2][i]) * 100;
        if (d < best) {
            best = d;
            index = i;
        }
    }
    return index;
}

uint32_t cmapdist(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t b0, uint32_t b1, uint32_t b2) {
    auto apart = [](uint32_t a, uint32_t b) { return a > b ? a - b : b - a; };
    return apart(a0, b0) * 100 + apart(a1, b1) * 100 + apart(a2, b2) * 100;
}
