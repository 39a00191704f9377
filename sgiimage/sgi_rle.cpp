// Run-length coding of one SGI row. A control unit's low byte holds a count
// n (0 ends the row) and the flag 0x80: set, n literal units follow; clear,
// one unit follows standing for n equal samples. Units are 1 byte or 2 bytes
// (host order) on either side, chosen independently.
#include <cstdint>

#include "sgi_internal.h"

namespace {

// Runs and literal chunks never exceed this, so a control unit's count fits
// in 7 bits with room to spare.
constexpr int kMaxChunk = 126;

template <class In, class Out> int compactRow(const In* v, Out* out, int n) {
    Out* o = out;
    int p = 0;
    while (p < n) {
        // The literal span ends where three equal values begin; the last one
        // or two values of a row always go out as runs.
        int k = p;
        if (n - p >= 3) {
            while (k + 2 < n) {
                // Unequal k + 1 and k + 2 rule out triples at k and k + 1.
                if (v[k + 1] != v[k + 2]) {
                    k += 2;
                } else if (v[k] == v[k + 1]) {
                    break;
                } else {
                    ++k;
                }
            }
            if (k + 2 >= n) k = n - 2;
        }
        while (p < k) {
            const int chunk = k - p < kMaxChunk ? k - p : kMaxChunk;
            *o++ = static_cast<Out>(0x80 | chunk);
            for (int i = 0; i < chunk; ++i)
                *o++ = static_cast<Out>(v[p + i]);
            p += chunk;
        }
        const In r = v[k];
        int j = k + 1;
        while (j < n && v[j] == r)
            ++j;
        for (int left = j - k; left > 0;) {
            const int chunk = left < kMaxChunk ? left : kMaxChunk;
            *o++ = static_cast<Out>(chunk);
            *o++ = static_cast<Out>(r);
            left -= chunk;
        }
        p = j;
    }
    *o++ = 0;
    return static_cast<int>(o - out);
}

template <class In, class Out> int compactAs(const void* in, void* out, int n) {
    return compactRow(static_cast<const In*>(in), static_cast<Out*>(out), n);
}

// Checks input left before every unit and output left before every store.
template <class In, class Out> long expandRow(const In* in, size_t inUnits, Out* out, size_t outCount) {
    size_t ip = 0, op = 0;
    for (;;) {
        if (ip >= inUnits) return SGI_RLE_UNENDED;
        const unsigned control = in[ip++] & 0xFFu;
        const size_t count = control & 0x7F;
        if (count == 0) return static_cast<long>(op);
        if (count > outCount - op) return SGI_RLE_OVERRUN;
        if (control & 0x80) {
            if (count > inUnits - ip) return SGI_RLE_UNENDED;
            for (size_t i = 0; i < count; ++i)
                out[op++] = static_cast<Out>(in[ip++]);
        } else {
            if (ip >= inUnits) return SGI_RLE_UNENDED;
            const Out value = static_cast<Out>(in[ip++]);
            for (size_t i = 0; i < count; ++i)
                out[op++] = value;
        }
    }
}

template <class In, class Out> long expandAs(const void* in, size_t inBytes, void* out, size_t outCount) {
    return expandRow(static_cast<const In*>(in), inBytes / sizeof(In), static_cast<Out*>(out), outCount);
}

typedef int (*CompactFn)(const void*, void*, int);
typedef long (*ExpandFn)(const void*, size_t, void*, size_t);

// Indexed [ibpp - 1][obpp - 1].
const CompactFn kCompact[2][2] = {
    {compactAs<uint8_t, uint8_t>, compactAs<uint8_t, uint16_t>},
    {compactAs<uint16_t, uint8_t>, compactAs<uint16_t, uint16_t>},
};
const ExpandFn kExpand[2][2] = {
    {expandAs<uint8_t, uint8_t>, expandAs<uint8_t, uint16_t>},
    {expandAs<uint16_t, uint8_t>, expandAs<uint16_t, uint16_t>},
};

bool unitSizesValid(int ibpp, int obpp) {
    return (ibpp == 1 || ibpp == 2) && (obpp == 1 || obpp == 2);
}

} // namespace

extern "C" FB_API int img_rle_compact(const void* expbuf, int ibpp, void* rlebuf, int obpp, int count) {
    if (!unitSizesValid(ibpp, obpp)) {
        img_seterrorf("rle_compact: bad bpp: %d %d", ibpp, obpp);
        return 0;
    }
    return kCompact[ibpp - 1][obpp - 1](expbuf, rlebuf, count);
}

long img_rle_expand_bounded(const void* rlebuf, size_t inBytes, int ibpp, void* expbuf, size_t outCount,
                            int obpp) {
    if (!unitSizesValid(ibpp, obpp)) {
        img_seterrorf("rle_expand: bad bpp: %d %d", ibpp, obpp);
        return SGI_RLE_UNENDED;
    }
    return kExpand[ibpp - 1][obpp - 1](rlebuf, inBytes, expbuf, outCount);
}

extern "C" FB_API void img_rle_expand(const void* rlebuf, int ibpp, void* expbuf, int obpp) {
    // The stream is trusted here: no bound on either side.
    img_rle_expand_bounded(rlebuf, SIZE_MAX, ibpp, expbuf, SIZE_MAX, obpp);
}
