// Builds Photoshop documents byte by byte for the tests of the PSD library
// and of the layered import, and for the benchmark: every section from a
// small description, with each length computed, so that a test can then
// damage exactly the field it is about. Its PackBits coder is its own, not
// the library's. Header-only and free of the test framework.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>
#include <zlib.h>

namespace psdtest {

using Bytes = std::vector<uint8_t>;

// The parts one after the other.
inline Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Writer {
    Bytes b;
    void u8(uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
    void u16(uint32_t v) {
        u8(v >> 8);
        u8(v);
    }
    void u32(uint32_t v) {
        u16(v >> 16);
        u16(v);
    }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void key(const char* k) { b.insert(b.end(), k, k + 4); }
    void bytes(const Bytes& d) { b.insert(b.end(), d.begin(), d.end()); }
    void zeros(size_t n) { b.insert(b.end(), n, 0); }
    // A length-prefixed block: u32 length, then what `body` wrote.
    template <class F> void block(F body) {
        const size_t at = b.size();
        u32(0);
        body();
        patch32(at, static_cast<uint32_t>(b.size() - at - 4));
    }
    void patch32(size_t at, uint32_t v) {
        b[at] = static_cast<uint8_t>(v >> 24);
        b[at + 1] = static_cast<uint8_t>(v >> 16);
        b[at + 2] = static_cast<uint8_t>(v >> 8);
        b[at + 3] = static_cast<uint8_t>(v);
    }
    // Pascal string padded so that length byte and text take a multiple of pad.
    void pascal(const std::string& s, size_t pad) {
        u8(static_cast<uint32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        size_t n = 1 + s.size();
        while (n % pad) {
            u8(0);
            ++n;
        }
    }
};

inline void store16be(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

inline uint32_t load32be(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// A straightforward PackBits coder: runs of three or more equal bytes become
// repeat packets, everything else literal packets of up to 128 bytes.
inline Bytes packBitsRow(const uint8_t* row, size_t n) {
    Bytes out;
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 128 && row[i + run] == row[i])
            ++run;
        if (run >= 3) {
            out.push_back(static_cast<uint8_t>(257 - run));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        size_t lit = 0;
        while (i + lit < n && lit < 128) {
            if (i + lit + 2 < n && row[i + lit] == row[i + lit + 1] && row[i + lit] == row[i + lit + 2])
                break;
            ++lit;
        }
        out.push_back(static_cast<uint8_t>(lit - 1));
        out.insert(out.end(), row + i, row + i + lit);
        i += lit;
    }
    return out;
}

inline Bytes zlibCompress(const Bytes& data) {
    uLongf n = compressBound(static_cast<uLong>(data.size()));
    Bytes out(n);
    compress2(out.data(), &n, data.data(), static_cast<uLong>(data.size()), 6);
    out.resize(n);
    return out;
}

// Channel data after the compression word, for a plane of rows of rowBytes
// bytes (samples as stored: 16-bit samples big-endian).
inline Bytes encodePlane(uint16_t compression, const Bytes& plane, uint32_t rowBytes, uint32_t rows,
                         int bytesPerSample = 1) {
    if (compression == 1) {
        Writer counts, packed;
        for (uint32_t r = 0; r < rows; ++r) {
            Bytes row = packBitsRow(plane.data() + static_cast<size_t>(r) * rowBytes, rowBytes);
            counts.u16(static_cast<uint32_t>(row.size()));
            packed.bytes(row);
        }
        counts.bytes(packed.b);
        return counts.b;
    }
    if (compression == 2) return zlibCompress(plane);
    if (compression == 3) {
        Bytes diff = plane;
        for (uint32_t r = 0; r < rows; ++r) {
            uint8_t* row = diff.data() + static_cast<size_t>(r) * rowBytes;
            const uint8_t* src = plane.data() + static_cast<size_t>(r) * rowBytes;
            if (bytesPerSample == 2) {
                for (uint32_t i = 2; i + 1 < rowBytes; i += 2) {
                    const uint16_t cur = static_cast<uint16_t>(src[i] << 8 | src[i + 1]);
                    const uint16_t prev = static_cast<uint16_t>(src[i - 2] << 8 | src[i - 1]);
                    const uint16_t d = static_cast<uint16_t>(cur - prev);
                    row[i] = static_cast<uint8_t>(d >> 8);
                    row[i + 1] = static_cast<uint8_t>(d);
                }
            } else {
                for (uint32_t i = 1; i < rowBytes; ++i)
                    row[i] = static_cast<uint8_t>(src[i] - src[i - 1]);
            }
        }
        return zlibCompress(diff);
    }
    return plane;
}

struct ChannelSpec {
    int16_t id = 0;
    uint16_t compression = 0;
    Bytes plane;          // samples as stored, encoded with `compression`
    bool rawData = false; // `data` is written as it is after the compression word
    Bytes data;
    int64_t length = -1; // the record's length field when not -1
};

struct LayerSpec {
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    std::vector<ChannelSpec> channels;
    const char* blendSignature = "8BIM";
    const char* blendKey = "norm";
    uint8_t opacity = 255, clipping = 0, flags = 0x08, filler = 0;
    Bytes mask;        // mask data after its length
    Bytes blendRanges; // blending ranges after their length
    std::string name;
    Bytes blocks; // tagged blocks after the name
    int64_t extraLength = -1;
};

struct DocSpec {
    uint16_t channels = 3;
    uint32_t width = 4, height = 3;
    uint16_t depth = 8, mode = 3;
    Bytes colourMode;
    Bytes resources;   // resource blocks
    bool flat = false; // layer and mask information of length 0
    std::vector<LayerSpec> layers;
    bool negativeCount = false;
    bool inLr16 = false;    // layer info in an "Lr16" global block, as 16-bit documents keep it
    Bytes afterChannelData; // inside the layer info, after the channel data
    Bytes globalMask;       // after its length
    bool noGlobalMask = false;
    Bytes globalBlocks;
    uint16_t mergedCompression = 0;
    Bytes merged; // image data after the compression word
};

// Where each part of a built document starts.
struct Layout {
    size_t colourMode = 0, resources = 0, layerAndMask = 0, layerInfo = 0, records = 0, channelData = 0,
           globalMask = 0, globalBlocks = 0, merged = 0, end = 0;
    std::vector<size_t> recordStart;
};

inline Bytes resourceBlock(uint16_t id, const std::string& name, const Bytes& data) {
    Writer w;
    w.key("8BIM");
    w.u16(id);
    w.pascal(name, 2);
    w.u32(static_cast<uint32_t>(data.size()));
    w.bytes(data);
    if (data.size() % 2) w.u8(0);
    return w.b;
}

inline Bytes resolutionData(uint32_t hRes16_16, uint32_t vRes16_16, uint16_t unit = 1) {
    Writer w;
    w.u32(hRes16_16);
    w.u16(unit);
    w.u16(1);
    w.u32(vRes16_16);
    w.u16(unit);
    w.u16(1);
    return w.b;
}

inline Bytes taggedBlock(const char* key, const Bytes& data, const char* signature = "8BIM", size_t pad = 2) {
    Writer w;
    w.key(signature);
    w.key(key);
    w.u32(static_cast<uint32_t>(data.size()));
    w.bytes(data);
    while (w.b.size() % pad)
        w.u8(0);
    return w.b;
}

inline Bytes utf16Units(const std::u16string& s) {
    Writer w;
    w.u32(static_cast<uint32_t>(s.size()));
    for (char16_t c : s)
        w.u16(c);
    if (s.size() % 2) w.u16(0);
    return w.b;
}

inline void writeRecord(Writer& w, const LayerSpec& l, const std::vector<Bytes>& encoded) {
    w.i32(l.top);
    w.i32(l.left);
    w.i32(l.bottom);
    w.i32(l.right);
    w.u16(static_cast<uint32_t>(l.channels.size()));
    for (size_t c = 0; c < l.channels.size(); ++c) {
        w.u16(static_cast<uint16_t>(l.channels[c].id));
        const int64_t len = l.channels[c].length;
        w.u32(len >= 0 ? static_cast<uint32_t>(len) : static_cast<uint32_t>(encoded[c].size() + 2));
    }
    w.key(l.blendSignature);
    if (strcmp(l.blendSignature, "8BIM") == 0) w.key(l.blendKey);
    w.u8(l.opacity);
    w.u8(l.clipping);
    w.u8(l.flags);
    w.u8(l.filler);
    const size_t extraAt = w.b.size();
    w.u32(0);
    w.u32(static_cast<uint32_t>(l.mask.size()));
    w.bytes(l.mask);
    w.u32(static_cast<uint32_t>(l.blendRanges.size()));
    w.bytes(l.blendRanges);
    w.pascal(l.name, 4);
    w.bytes(l.blocks);
    const uint32_t extra = static_cast<uint32_t>(w.b.size() - extraAt - 4);
    w.patch32(extraAt, l.extraLength >= 0 ? static_cast<uint32_t>(l.extraLength) : extra);
}

inline std::vector<Bytes> encodeLayer(const LayerSpec& l, int bytesPerSample) {
    std::vector<Bytes> out;
    const uint32_t w = static_cast<uint32_t>(l.right - l.left), h = static_cast<uint32_t>(l.bottom - l.top);
    for (const ChannelSpec& c : l.channels)
        out.push_back(c.rawData ? c.data
                                : encodePlane(c.compression, c.plane,
                                              w * static_cast<uint32_t>(bytesPerSample), h, bytesPerSample));
    return out;
}

// The layer info: count, records, channel data.
inline void writeLayerInfo(Writer& w, const DocSpec& d, Layout* layout) {
    const int bps = d.depth == 16 ? 2 : 1;
    const int32_t count = static_cast<int32_t>(d.layers.size());
    w.u16(static_cast<uint16_t>(d.negativeCount ? -count : count));
    std::vector<std::vector<Bytes>> encoded;
    for (const LayerSpec& l : d.layers)
        encoded.push_back(encodeLayer(l, bps));
    layout->records = w.b.size();
    for (size_t i = 0; i < d.layers.size(); ++i) {
        layout->recordStart.push_back(w.b.size());
        writeRecord(w, d.layers[i], encoded[i]);
    }
    layout->channelData = w.b.size();
    for (size_t i = 0; i < d.layers.size(); ++i)
        for (size_t c = 0; c < d.layers[i].channels.size(); ++c) {
            w.u16(d.layers[i].channels[c].compression);
            w.bytes(encoded[i][c]);
        }
    w.bytes(d.afterChannelData);
}

inline Bytes buildDocument(const DocSpec& d, Layout* layoutOut = nullptr) {
    Layout layout;
    Writer w;
    w.key("8BPS");
    w.u16(1);
    w.zeros(6);
    w.u16(d.channels);
    w.u32(d.height);
    w.u32(d.width);
    w.u16(d.depth);
    w.u16(d.mode);
    layout.colourMode = w.b.size();
    w.block([&] { w.bytes(d.colourMode); });
    layout.resources = w.b.size();
    w.block([&] { w.bytes(d.resources); });
    layout.layerAndMask = w.b.size();
    if (d.flat) {
        w.u32(0);
    } else {
        w.block([&] {
            layout.layerInfo = w.b.size();
            if (d.inLr16) {
                w.u32(0);
            } else {
                w.block([&] { writeLayerInfo(w, d, &layout); });
            }
            layout.globalMask = w.b.size();
            if (!d.noGlobalMask) w.block([&] { w.bytes(d.globalMask); });
            layout.globalBlocks = w.b.size();
            if (d.inLr16) {
                w.key("8BIM");
                w.key("Lr16");
                const size_t start = w.b.size() + 4;
                w.block([&] { writeLayerInfo(w, d, &layout); });
                while ((w.b.size() - start) % 4)
                    w.u8(0);
            }
            w.bytes(d.globalBlocks);
        });
    }
    layout.merged = w.b.size();
    w.u16(d.mergedCompression);
    w.bytes(d.merged);
    layout.end = w.b.size();
    if (layoutOut) *layoutOut = layout;
    return w.b;
}

// A plane of w x h samples with a deterministic pattern.
inline Bytes patternPlane(uint32_t w, uint32_t h, unsigned seed, int bytesPerSample = 1) {
    Bytes p(static_cast<size_t>(w) * h * bytesPerSample);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < p.size(); ++i) {
        x = x * 1103515245u + 12345u;
        // Runs and noise, so that PackBits meets both packet kinds.
        p[i] = (i / 7) % 3 == 0 ? static_cast<uint8_t>(seed * 40 + i / 21) : static_cast<uint8_t>(x >> 16);
    }
    return p;
}

} // namespace psdtest
