/*
 * Serialises a BuildDoc into the bytes of a Photoshop file, with multi-byte numbers in big-endian
 * order. buildPsd appends the sections in file order but gathers layer records and channel data in
 * side buffers, because their lengths must be written ahead of them. channelData packs each plane
 * according to its compression value. The pattern functions supply predictable samples, and
 * premultiplied works out the colour a test can expect from a straight one.
 */
#include "psd_builder.h"

#include <zlib.h>

#include "bytes.h"
#include "psd/PackBitsRow.h"

namespace lt {

namespace {

void u8(std::vector<uint8_t>& o, uint8_t v) {
    o.push_back(v);
}
void u16(std::vector<uint8_t>& o, uint16_t v) {
    o.push_back(static_cast<uint8_t>(v >> 8));
    o.push_back(static_cast<uint8_t>(v));
}
void u32(std::vector<uint8_t>& o, uint32_t v) {
    u16(o, static_cast<uint16_t>(v >> 16));
    u16(o, static_cast<uint16_t>(v));
}
void text(std::vector<uint8_t>& o, const std::string& s) {
    o.insert(o.end(), s.begin(), s.end());
}

std::vector<uint8_t> deflate(const std::vector<uint8_t>& in) {
    uLongf n = compressBound(static_cast<uLong>(in.size()));
    std::vector<uint8_t> out(n);
    compress2(out.data(), &n, in.data(), static_cast<uLong>(in.size()), 9);
    out.resize(n);
    return out;
}

std::vector<uint8_t> channelData(const BuildChannel& c, uint32_t w, uint32_t h) {
    std::vector<uint8_t> d;
    u16(d, c.compression);
    if (c.compression == 0) {
        d.insert(d.end(), c.plane.begin(), c.plane.end());
    } else if (c.compression == 1) {
        // The byte counts of all rows precede the packed rows, so the counts go straight to d
        // while the rows wait here.
        std::vector<uint8_t> rows;
        std::vector<uint8_t> buf(2 * w + 2);
        for (uint32_t r = 0; r < h; ++r) {
            int n = PackBitsRow(&c.plane[static_cast<size_t>(r) * w], static_cast<int>(w), buf.data(),
                                static_cast<int>(buf.size()));
            u16(d, static_cast<uint16_t>(n));
            rows.insert(rows.end(), buf.begin(), buf.begin() + n);
        }
        d.insert(d.end(), rows.begin(), rows.end());
    } else {
        std::vector<uint8_t> plane = c.plane;
        if (c.compression == 3 && w > 1)
            for (uint32_t r = 0; r < h; ++r)
                for (uint32_t x = w - 1; x >= 1; --x) {
                    // Going right to left keeps the left neighbour unmodified: 10 13 15 becomes 10
                    // 3 2, whereas left to right would give 15 - 3 = 12 for the last sample.
                    uint8_t* p = &plane[static_cast<size_t>(r) * w + x];
                    *p = static_cast<uint8_t>(*p - p[-1]);
                }
        std::vector<uint8_t> z = deflate(plane);
        d.insert(d.end(), z.begin(), z.end());
    }
    return d;
}

} // namespace

uint8_t psdPattern(uint32_t x, uint32_t y, int16_t id, unsigned seed) {
    // Alpha stays within 128 to 255 and so is never zero: x 1, y 2, seed 3 gives 128 + 62 = 190.
    if (id == -1) return static_cast<uint8_t>(128 + (x * 37 + y * 11 + seed) % 128);
    return static_cast<uint8_t>(x * 29 + y * 53 + static_cast<uint32_t>(id + 1) * 83 + seed * 7);
}

BuildLayer patternPsdLayer(int32_t left, int32_t top, uint32_t w, uint32_t h, const std::vector<int16_t>& ids,
                           uint16_t compression, unsigned seed) {
    BuildLayer l;
    l.left = left;
    l.top = top;
    l.right = left + static_cast<int32_t>(w);
    l.bottom = top + static_cast<int32_t>(h);
    for (int16_t id : ids) {
        BuildChannel c;
        c.id = id;
        c.compression = compression;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                c.plane.push_back(psdPattern(x, y, id, seed));
        l.channels.push_back(c);
    }
    return l;
}

uint8_t premultiplied(uint8_t c, uint8_t a) {
    // The shift divides by 256, and t >> 7 adds one to results from 128 up, offsetting part of the
    // loss: c 255 with a 254 gives 253, then 254.
    const unsigned t = (static_cast<unsigned>(c) * a) >> 8;
    return a == 255 ? c : static_cast<uint8_t>(t + (t >> 7));
}

std::vector<uint8_t> buildPsd(const BuildDoc& doc) {
    std::vector<uint8_t> o;
    text(o, "8BPS");
    u16(o, 1);
    o.insert(o.end(), 6, 0);
    u16(o, doc.channels);
    u32(o, doc.height);
    u32(o, doc.width);
    u16(o, doc.depth);
    u16(o, doc.mode);
    u32(o, 0); // colour mode data
    if (doc.hres > 0) {
        // 28 is the whole block: 4 signature, 2 id, 2 empty name, 4 length and 16 data bytes.
        u32(o, 28);
        text(o, "8BIM");
        u16(o, 1005);
        u16(o, 0);
        u32(o, 16);
        // Resolutions are 16.16 fixed point, so 72.5 is stored as 4751360.
        u32(o, static_cast<uint32_t>(doc.hres * 65536));
        u16(o, 1), u16(o, 1);
        u32(o, static_cast<uint32_t>(doc.vres * 65536));
        u16(o, 1), u16(o, 1);
    } else {
        u32(o, 0);
    }
    std::vector<uint8_t> info;
    u16(info, static_cast<uint16_t>(doc.layers.size()));
    std::vector<uint8_t> data;
    for (const BuildLayer& l : doc.layers) {
        const uint32_t w = static_cast<uint32_t>(l.right - l.left),
                       h = static_cast<uint32_t>(l.bottom - l.top);
        u32(info, static_cast<uint32_t>(l.top));
        u32(info, static_cast<uint32_t>(l.left));
        u32(info, static_cast<uint32_t>(l.bottom));
        u32(info, static_cast<uint32_t>(l.right));
        u16(info, static_cast<uint16_t>(l.channels.size()));
        for (const BuildChannel& c : l.channels) {
            std::vector<uint8_t> d = channelData(c, w, h);
            u16(info, static_cast<uint16_t>(c.id));
            // The length includes the two compression bytes that channelData puts first.
            u32(info, static_cast<uint32_t>(d.size()));
            data.insert(data.end(), d.begin(), d.end());
        }
        text(info, "8BIM");
        // The key is written without a length, so it must be exactly four characters or every
        // later field shifts.
        text(info, l.key);
        u8(info, l.opacity);
        u8(info, 0);
        u8(info, l.flags);
        u8(info, 0);
        // Length byte plus name, rounded up to a multiple of four: "Half" needs 5 and gets 8,
        // leaving 3 zeros, while an empty name takes 4.
        const size_t padded = (1 + l.name.size() + 3) / 4 * 4;
        u32(info, static_cast<uint32_t>(8 + padded));
        u32(info, 0); // mask
        u32(info, 0); // blending ranges
        u8(info, static_cast<uint8_t>(l.name.size()));
        text(info, l.name);
        info.insert(info.end(), padded - 1 - l.name.size(), 0);
    }
    info.insert(info.end(), data.begin(), data.end());
    // The pad goes in before the two lengths below are written, so both count it.
    if (info.size() % 2) info.push_back(0);
    // The extra 8 bytes are the inner length field and the empty global layer mask's length.
    u32(o, static_cast<uint32_t>(info.size() + 8));
    u32(o, static_cast<uint32_t>(info.size()));
    o.insert(o.end(), info.begin(), info.end());
    u32(o, 0); // global layer mask
    u16(o, 0); // merged image, raw
    o.insert(o.end(), static_cast<size_t>(doc.width) * doc.height * doc.channels * (doc.depth / 8), 0);
    return o;
}

} // namespace lt
