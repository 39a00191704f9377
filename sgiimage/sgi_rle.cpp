// Run-length coding of one SGI row. A control unit's low byte holds a count
// n (0 ends the row) and the flag 0x80: set, n literal units follow; clear,
// one unit follows standing for n equal samples. Units are 1 byte or 2 bytes
// (host order) on either side, chosen independently.
#include <cstdint>
#include <cstring>

#include "sgi_internal.h"

namespace {

// Runs and literal chunks never exceed this, so a control unit's count fits
// in 7 bits with room to spare.
constexpr int kMaxChunk = 126;

// Word-at-a-time helpers: a 64-bit word holds 8 / sizeof(In) samples, the
// first in its low bits (so only on little-endian hosts).
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kWords = true;
#else
constexpr bool kWords = false;
#endif

template <class In> struct Lanes {
    static constexpr int kCount = 8 / sizeof(In);
    static constexpr int kBits = 8 * sizeof(In);
    static constexpr uint64_t kOnes = sizeof(In) == 1 ? 0x0101010101010101ull : 0x0001000100010001ull;
    static constexpr uint64_t kHighs = kOnes << (kBits - 1);
    static uint64_t load(const In* v) {
        uint64_t w;
        memcpy(&w, v, 8);
        return w;
    }
    // The lowest zero lane is always flagged (borrows only spoil the lanes
    // above it), so the first flagged lane is the first zero lane.
    static uint64_t zeroLanes(uint64_t w) { return (w - kOnes) & ~w & kHighs; }
    static int firstFlagged(uint64_t w) { return __builtin_ctzll(w) / kBits; }
};

// The first k >= from where three equal values begin, k + 2 < n; -1 when
// there is none. A zero lane of (a ^ b) | (b ^ c), with b and c the values
// one and two further on, marks such a k, for a word of positions at once.
template <class In> int firstTriple(const In* v, int from, int n) {
    using L = Lanes<In>;
    int k = from;
    if (kWords)
        for (; k + L::kCount + 2 <= n; k += L::kCount) {
            const uint64_t a = L::load(v + k), b = L::load(v + k + 1), c = L::load(v + k + 2);
            const uint64_t zero = L::zeroLanes((a ^ b) | (b ^ c));
            if (zero) return k + L::firstFlagged(zero);
        }
    for (; k + 2 < n; ++k)
        if (v[k] == v[k + 1] && v[k + 1] == v[k + 2]) return k;
    return -1;
}

// The end of the run of v[k]'s value that begins at k.
template <class In> int runEnd(const In* v, int k, int n) {
    using L = Lanes<In>;
    const In r = v[k];
    int j = k + 1;
    if (kWords) {
        const uint64_t all = L::kOnes * r;
        for (; j + L::kCount <= n; j += L::kCount) {
            const uint64_t differ = L::load(v + j) ^ all;
            if (differ) return j + __builtin_ctzll(differ) / L::kBits;
        }
    }
    while (j < n && v[j] == r)
        ++j;
    return j;
}

template <class In, class Out> int compactRow(const In* v, Out* out, int n) {
    Out* o = out;
    int p = 0;
    while (p < n) {
        // The literal span ends where three equal values begin; the last one
        // or two values of a row always go out as runs.
        int k = p;
        if (n - p >= 3) {
            k = firstTriple(v, p, n);
            if (k < 0) k = n - 2;
        }
        while (p < k) {
            const int chunk = k - p < kMaxChunk ? k - p : kMaxChunk;
            *o++ = static_cast<Out>(0x80 | chunk);
            for (int i = 0; i < chunk; ++i)
                o[i] = static_cast<Out>(v[p + i]);
            o += chunk;
            p += chunk;
        }
        const In r = v[k];
        const int j = runEnd(v, k, n);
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
