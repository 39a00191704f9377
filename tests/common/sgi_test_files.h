// SGI image files built and taken apart byte by byte for the tests, without
// the library: fixtures for cases no tool writes, and a view of the files that
// tools and the library write.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace fbtest {

// What a hand-made SGI file holds. rows[y + z * ysize] is row y of channel z;
// rows of run-length files are coded plainly (literal chunks of up to 127
// samples), unless `coded` gives a row's stream bytes as they go on disk.
struct SgiSpec {
    int storage = 1; // 0 verbatim, 1 run-length
    int bpc = 1;
    int dim = 3;
    int xsize = 1, ysize = 1, zsize = 1;
    uint32_t colormap = 0;
    std::string name = "fixture";
    std::vector<std::vector<uint16_t>> rows;
    std::vector<std::vector<uint8_t>> coded; // optional, same indexing as rows
};

// A spec for `type` as iopen takes it (storage in the high byte, bytes per
// channel in the low: 0x0102 is run-length 16-bit), dim and sizes, holding
// `rows`.
inline SgiSpec sgiSpec(unsigned type, int dim, int xsize, int ysize, int zsize,
                       std::vector<std::vector<uint16_t>> rows = {}) {
    SgiSpec s;
    s.storage = static_cast<int>(type >> 8);
    s.bpc = static_cast<int>(type & 0xFF);
    s.dim = dim;
    s.xsize = xsize;
    s.ysize = ysize;
    s.zsize = zsize;
    s.rows = std::move(rows);
    return s;
}

inline void putBE16(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    f[at] = static_cast<uint8_t>(v >> 8);
    f[at + 1] = static_cast<uint8_t>(v);
}
inline void putBE32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        f[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline uint32_t getBE16(const std::vector<uint8_t>& f, size_t at) {
    return static_cast<uint32_t>(f[at] << 8 | f[at + 1]);
}
inline uint32_t getBE32(const std::vector<uint8_t>& f, size_t at) {
    return static_cast<uint32_t>(f[at]) << 24 | static_cast<uint32_t>(f[at + 1]) << 16 |
           static_cast<uint32_t>(f[at + 2]) << 8 | f[at + 3];
}

// A row coded as literal chunks, in units of bpc bytes, big-endian.
inline std::vector<uint8_t> literalCoding(const std::vector<uint16_t>& row, int bpc) {
    std::vector<uint8_t> out;
    auto unit = [&](uint32_t v) {
        if (bpc == 2) out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
    };
    for (size_t p = 0; p < row.size();) {
        const size_t n = row.size() - p < 127 ? row.size() - p : 127;
        unit(0x80 | static_cast<uint32_t>(n));
        for (size_t i = 0; i < n; ++i)
            unit(row[p + i]);
        p += n;
    }
    unit(0);
    return out;
}

// The file, big-endian.
inline std::vector<uint8_t> buildSgi(const SgiSpec& s) {
    std::vector<uint8_t> f(512, 0);
    putBE16(f, 0, 474);
    f[2] = static_cast<uint8_t>(s.storage);
    f[3] = static_cast<uint8_t>(s.bpc);
    putBE16(f, 4, static_cast<uint32_t>(s.dim));
    putBE16(f, 6, static_cast<uint32_t>(s.xsize));
    putBE16(f, 8, static_cast<uint32_t>(s.ysize));
    putBE16(f, 10, static_cast<uint32_t>(s.zsize));
    putBE32(f, 16, s.bpc == 2 ? 65535 : 255);
    for (size_t i = 0; i < s.name.size() && i < 80; ++i)
        f[24 + i] = static_cast<uint8_t>(s.name[i]);
    putBE32(f, 104, s.colormap);
    const size_t n = static_cast<size_t>(s.ysize) * s.zsize;
    if (s.storage == 0) {
        for (size_t r = 0; r < n; ++r)
            for (int x = 0; x < s.xsize; ++x) {
                const uint16_t v =
                    r < s.rows.size() && static_cast<size_t>(x) < s.rows[r].size() ? s.rows[r][x] : 0;
                if (s.bpc == 2) f.push_back(static_cast<uint8_t>(v >> 8));
                f.push_back(static_cast<uint8_t>(v));
            }
        return f;
    }
    f.resize(512 + 8 * n, 0);
    for (size_t r = 0; r < n; ++r) {
        std::vector<uint8_t> code = r < s.coded.size() && !s.coded[r].empty() ? s.coded[r]
                                    : r < s.rows.size() ? literalCoding(s.rows[r], s.bpc)
                                                        : literalCoding({}, s.bpc);
        putBE32(f, 512 + 4 * r, static_cast<uint32_t>(f.size()));
        putBE32(f, 512 + 4 * (n + r), static_cast<uint32_t>(code.size()));
        f.insert(f.end(), code.begin(), code.end());
    }
    return f;
}

// Makes a big-endian file's header declare other sizes, leaving its tables
// and rows as they were: a bomb, or a file its tables no longer fit.
inline void declareSgiSizes(std::vector<uint8_t>& f, uint32_t xsize, uint32_t ysize, uint32_t zsize) {
    putBE16(f, 6, xsize);
    putBE16(f, 8, ysize);
    putBE16(f, 10, zsize);
}

// A big-endian SGI file with every number reversed: the header's ten number
// fields, the row tables, and every 16-bit sample or run-length unit.
inline std::vector<uint8_t> byteSwappedSgi(const std::vector<uint8_t>& be) {
    std::vector<uint8_t> f = be;
    auto swap2 = [&](size_t at) { std::swap(f[at], f[at + 1]); };
    auto swap4 = [&](size_t at) {
        std::swap(f[at], f[at + 3]);
        std::swap(f[at + 1], f[at + 2]);
    };
    for (size_t at : {0, 2, 4, 6, 8, 10})
        swap2(at);
    for (size_t at : {12, 16, 20, 104})
        swap4(at);
    const int storage = be[2], bpc = be[3];
    const size_t n = static_cast<size_t>(getBE16(be, 8)) * getBE16(be, 10);
    if (storage == 1) {
        for (size_t i = 0; i < 2 * n; ++i)
            swap4(512 + 4 * i);
        if (bpc == 2)
            for (size_t r = 0; r < n; ++r) {
                const uint32_t start = getBE32(be, 512 + 4 * r), size = getBE32(be, 512 + 4 * (n + r));
                for (uint32_t u = 0; u + 1 < size; u += 2)
                    swap2(start + u);
            }
    } else if (bpc == 2) {
        for (size_t at = 512; at + 1 < f.size(); at += 2)
            swap2(at);
    }
    return f;
}

// The parts of a big-endian run-length SGI file that the tests compare.
struct SgiLayout {
    int storage = 0, bpc = 0, dim = 0, xsize = 0, ysize = 0, zsize = 0;
    std::vector<uint32_t> starts, sizes;
    // The header's numbers in one line, "type 0x0101, dim 3, 57 x 10 x 3".
    std::string header() const {
        char text[80];
        snprintf(text, sizeof text, "type 0x%02x%02x, dim %d, %d x %d x %d", storage, bpc, dim, xsize, ysize,
                 zsize);
        return text;
    }
    std::vector<uint8_t> codedRow(const std::vector<uint8_t>& file, size_t index) const {
        const uint32_t start = starts[index], size = sizes[index];
        if (start > file.size() || size > file.size() - start) return {};
        return std::vector<uint8_t>(file.begin() + start, file.begin() + start + size);
    }
};

inline SgiLayout parseSgi(const std::vector<uint8_t>& f) {
    SgiLayout l;
    if (f.size() < 512) return l;
    l.storage = f[2];
    l.bpc = f[3];
    l.dim = static_cast<int>(getBE16(f, 4));
    l.xsize = static_cast<int>(getBE16(f, 6));
    l.ysize = static_cast<int>(getBE16(f, 8));
    l.zsize = static_cast<int>(getBE16(f, 10));
    const size_t n = static_cast<size_t>(l.ysize) * l.zsize;
    if (l.storage != 1 || f.size() < 512 + 8 * n) return l;
    for (size_t i = 0; i < n; ++i) {
        l.starts.push_back(getBE32(f, 512 + 4 * i));
        l.sizes.push_back(getBE32(f, 512 + 4 * (n + i)));
    }
    return l;
}

} // namespace fbtest
