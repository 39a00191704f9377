/*
 * Reads PSD bytes into plain structures and makes the pixels, images and documents that tests
 * compare or import. parsePsd() moves one Cursor through the file from front to back, and compares
 * the position with the stored lengths after each section. The builders are deterministic: the
 * same seed gives the same samples, so a test can compute an expected value again instead of
 * storing it.
 */
#include "layered_support.h"

#include <cstring>

#include "bytes.h"

namespace lt {

bool unpackBits(const uint8_t* in, size_t size, std::vector<uint8_t>* out) {
    size_t i = 0;
    while (i < size) {
        uint8_t c = in[i++];
        // A control byte below 128 announces that many plus one literal bytes: 2 copies the next
        // three. Above 128, the next byte is repeated 257 - c times: 254 gives three copies. 128
        // itself does nothing.
        if (c < 128) {
            size_t n = static_cast<size_t>(c) + 1;
            if (i + n > size) return false;
            out->insert(out->end(), in + i, in + i + n);
            i += n;
        } else if (c > 128) {
            if (i >= size) return false;
            out->insert(out->end(), static_cast<size_t>(257 - c), in[i++]);
        }
    }
    return true;
}

namespace {

// A read position whose failure sticks: once need() finds too few bytes, `ok` stays false and
// further reads give 0 or an empty string without moving. Callers can thus read several fields in
// a row and check once.
struct Cursor {
    const std::vector<uint8_t>& f;
    size_t p = 0;
    bool ok = true;
    bool need(size_t n) {
        if (!ok || p + n > f.size()) ok = false;
        return ok;
    }
    uint8_t u8() { return need(1) ? f[p++] : 0; }
    uint16_t u16() {
        if (!need(2)) return 0;
        p += 2;
        return bytes::get_u16be(&f[p - 2]);
    }
    uint32_t u32() {
        if (!need(4)) return 0;
        p += 4;
        return bytes::get_u32be(&f[p - 4]);
    }
    std::string text(size_t n) {
        if (!need(n)) return std::string();
        p += n;
        return std::string(f.begin() + static_cast<long>(p - n), f.begin() + static_cast<long>(p));
    }
};

// Decodes `rows` packed rows and appends them to `plane`. The packed sizes start at counts[first],
// which lets several planes share one table.
bool decodeRows(Cursor& c, uint32_t width, uint32_t rows, const std::vector<uint16_t>& counts, size_t first,
                std::vector<uint8_t>* plane) {
    for (uint32_t r = 0; r < rows; ++r) {
        if (!c.need(counts[first + r])) return false;
        std::vector<uint8_t> row;
        // Each row must unpack to exactly `width` bytes, so a run that crosses into the next row
        // is refused.
        if (!unpackBits(&c.f[c.p], counts[first + r], &row) || row.size() != width) return false;
        plane->insert(plane->end(), row.begin(), row.end());
        c.p += counts[first + r];
    }
    return true;
}

bool readLayerRecord(Cursor& c, PsdLayer* l) {
    // Offset and size are kept so that a test can find the record in the raw bytes.
    l->recordOffset = c.p;
    l->top = static_cast<int32_t>(c.u32());
    l->left = static_cast<int32_t>(c.u32());
    l->bottom = static_cast<int32_t>(c.u32());
    l->right = static_cast<int32_t>(c.u32());
    uint16_t n = c.u16();
    for (uint16_t i = 0; i < n && c.ok; ++i) {
        PsdChannel ch;
        ch.id = static_cast<int16_t>(c.u16());
        ch.length = c.u32();
        l->channels.push_back(ch);
    }
    if (c.text(4) != "8BIM") return false;
    l->blendKey = c.text(4);
    l->opacity = c.u8();
    l->clipping = c.u8();
    l->flags = c.u8();
    c.u8();
    l->extraLength = c.u32();
    const size_t extraStart = c.p;
    uint32_t mask = c.u32();
    c.text(mask);
    uint32_t ranges = c.u32();
    c.text(ranges);
    l->nameLength = c.u8();
    l->name = c.text(l->nameLength);
    // The name is padded so that the extra data up to here is a multiple of four. With empty mask
    // and ranges, a name of five letters ends at 4 + 4 + 1 + 5 = 14, and two bytes are skipped.
    while ((c.p - extraStart) % 4 != 0 && c.p - extraStart < l->extraLength)
        c.u8();
    while (c.ok && c.p < extraStart + l->extraLength) {
        if (c.text(4) != "8BIM") return false;
        std::string key = c.text(4);
        uint32_t len = c.u32();
        std::string data = c.text(len);
        l->blocks.emplace_back(key, std::vector<uint8_t>(data.begin(), data.end()));
    }
    l->recordSize = c.p - l->recordOffset;
    // The blocks must end exactly where the extra length says; one that runs past it is an error.
    return c.ok && c.p == extraStart + l->extraLength;
}

bool readChannel(Cursor& c, const PsdLayer& l, PsdChannel* ch) {
    // The channel's length includes the two bytes of the compression code, so the end is taken
    // before that code is read.
    const size_t end = c.p + ch->length;
    const uint32_t w = static_cast<uint32_t>(l.right - l.left), h = static_cast<uint32_t>(l.bottom - l.top);
    ch->compression = c.u16();
    if (ch->compression == 0) {
        std::string raw = c.text(static_cast<size_t>(w) * h);
        ch->plane.assign(raw.begin(), raw.end());
    } else if (ch->compression == 1) {
        std::vector<uint16_t> counts;
        // The sizes of all rows come before the first row's data.
        for (uint32_t r = 0; r < h; ++r)
            counts.push_back(c.u16());
        if (!decodeRows(c, w, h, counts, 0, &ch->plane)) return false;
    } else {
        return false;
    }
    return c.ok && c.p == end;
}

} // namespace

bool parsePsd(const std::vector<uint8_t>& file, PsdDoc* d, std::string* why) {
    Cursor c{file};
    // Reports the position where reading stopped, which can lie a little after the field that was
    // wrong.
    auto fail = [&](const char* what) {
        *why = std::string(what) + " near offset " + std::to_string(c.p);
        return false;
    };
    if (c.text(4) != "8BPS" || c.u16() != 1) return fail("signature");
    c.text(6);
    d->channels = c.u16();
    d->height = c.u32();
    d->width = c.u32();
    d->depth = c.u16();
    d->mode = c.u16();
    c.text(c.u32()); // colour mode data
    d->resourcesLength = c.u32();
    const size_t resEnd = c.p + d->resourcesLength;
    while (c.ok && c.p < resEnd) {
        if (c.text(4) != "8BIM") return fail("resource signature");
        uint16_t id = c.u16();
        uint8_t n = c.u8();
        // The length byte and the name together take an even number of bytes. For n = 0 one more
        // byte is read, for n = 3 three, for n = 4 five.
        c.text(n + ((n + 1) & 1));
        uint32_t size = c.u32();
        std::string data = c.text(size + (size & 1));
        d->resources.emplace_back(id, std::vector<uint8_t>(data.begin(), data.begin() + size));
    }
    if (c.p != resEnd) return fail("resources length");
    d->sectionOffset = c.p;
    d->sectionLength = c.u32();
    const size_t sectionEnd = c.p + d->sectionLength;
    d->layerInfoLength = c.u32();
    const size_t infoEnd = c.p + d->layerInfoLength;
    d->layerCount = static_cast<int16_t>(c.u16());
    for (int i = 0; i < d->layerCount; ++i) {
        PsdLayer l;
        if (!readLayerRecord(c, &l)) return fail("layer record");
        d->layers.push_back(l);
    }
    // The samples of all layers follow after the last record, in the same order, so they need a
    // second pass.
    for (PsdLayer& l : d->layers)
        for (PsdChannel& ch : l.channels)
            if (!readChannel(c, l, &ch)) return fail("channel data");
    if (c.p != infoEnd) return fail("layer info length");
    d->globalMaskLength = c.u32();
    c.text(d->globalMaskLength);
    if (c.p != sectionEnd) return fail("section length");
    d->mergedOffset = c.p;
    d->mergedCompression = c.u16();
    if (d->mergedCompression != 1) return fail("merged compression");
    std::vector<uint16_t> counts;
    // One table holds the row sizes of all three planes. With a height of 2 it has six entries,
    // and the third plane starts at entry 4.
    for (uint32_t r = 0; r < 3 * d->height; ++r)
        counts.push_back(c.u16());
    for (int ch = 0; ch < 3; ++ch)
        if (!decodeRows(c, d->width, d->height, counts, static_cast<size_t>(ch) * d->height, &d->merged[ch]))
            return fail("merged rows");
    if (!c.ok || c.p != file.size()) return fail("file end");
    return true;
}

uint8_t premultiply(uint8_t c, uint8_t a) {
    // Adding 127 before the division rounds to nearest: 201 * 128 / 255 is about 100.9 and gives
    // 101.
    return static_cast<uint8_t>((c * a + 127) / 255);
}

ym::TempReference<ilSPMemoryImg> premultipliedImage(int width, int height, const std::vector<uint8_t>& px) {
    ym::TempReference<ilSPMemoryImg> image(
        new ilSPMemoryImg(ilSize{width, height, 1, 4}, ilUChar, ilInterleaved, true));
    uint8_t* data = image->getDataPtr();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* s = &px[(static_cast<size_t>(y) * width + x) * 4];
            // The source has its top row first and the image its bottom row first, so row y goes
            // to height - 1 - y.
            uint8_t* d = data + (static_cast<size_t>(height - 1 - y) * width + x) * 4;
            for (int k = 0; k < 3; ++k)
                d[k] = premultiply(s[k], s[3]);
            d[3] = s[3];
        }
    return image;
}

std::vector<uint8_t> straightPixels(int width, int height, unsigned seed) {
    std::vector<uint8_t> px(static_cast<size_t>(width) * height * 4);
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < px.size(); i += 4) {
        for (int k = 0; k < 4; ++k) {
            state = state * 1103515245u + 12345u;
            // The middle bits are taken because the lowest bits of such a generator repeat after a
            // few steps.
            px[i + k] = static_cast<uint8_t>(state >> 16);
        }
        // Alpha below 32 becomes 0, and 32 to 127 moves up to 160 to 255: 40 becomes 168.
        if (px[i + 3] < 128) px[i + 3] = (px[i + 3] < 32) ? 0 : static_cast<uint8_t>(px[i + 3] + 128);
        // Colour under zero alpha is lost in premultiplication, so it is set to 0 here to stay
        // comparable.
        if (px[i + 3] == 0) px[i] = px[i + 1] = px[i + 2] = 0;
    }
    return px;
}

std::vector<uint8_t> buildPsd(psdtest::DocSpec doc) {
    doc.mergedCompression = 0;
    // The size counts bytes, so a depth of 16 takes two for each sample.
    doc.merged.assign(static_cast<size_t>(doc.width) * doc.height * doc.channels * (doc.depth / 8), 0);
    return psdtest::buildDocument(doc);
}

uint8_t psdPattern(uint32_t x, uint32_t y, int16_t id, unsigned seed) {
    // Channel -1 stays within 128 to 255, so no pixel becomes transparent and loses its colour.
    // The other channels wrap around at 256.
    if (id == -1) return static_cast<uint8_t>(128 + (x * 37 + y * 11 + seed) % 128);
    return static_cast<uint8_t>(x * 29 + y * 53 + static_cast<uint32_t>(id + 1) * 83 + seed * 7);
}

psdtest::LayerSpec patternPsdLayer(int32_t left, int32_t top, uint32_t w, uint32_t h,
                                   const std::vector<int16_t>& ids, uint16_t compression, unsigned seed) {
    psdtest::LayerSpec l;
    l.left = left;
    l.top = top;
    l.right = left + static_cast<int32_t>(w);
    l.bottom = top + static_cast<int32_t>(h);
    for (int16_t id : ids) {
        psdtest::ChannelSpec c;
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
    // This rounds differently from premultiply(): 201 with alpha 128 gives 100 here and 101 there,
    // so the two cannot be exchanged in exact comparisons.
    const unsigned t = (static_cast<unsigned>(c) * a) >> 8;
    return a == 255 ? c : static_cast<uint8_t>(t + (t >> 7));
}

std::vector<PntHandle> layersOf(int stack) {
    return PaintCore.GetLayerContainerHandleArray(stack, 0, true);
}

std::vector<uint8_t> canvasPixel(const PntHandle& h, int x, int y) {
    int ox = 0, oy = 0;
    ym::TempReference<ilImage> image = PaintCore.GetRawLayerImage(ox, oy, h, false);
    ym::TempReference<ilSPMemoryImg> one(new ilSPMemoryImg(ilSize{1, 1, 1, 4}, ilUChar, ilInterleaved, true));
    // The layer's offset is subtracted to get from canvas to image coordinates. Without an image,
    // the new one-pixel image is returned as it was created.
    if (image) one->copyTile3D(0, 0, 0, 1, 1, 1, image.get(), x - ox, y - oy, 0, nullptr, 1);
    return std::vector<uint8_t>(one->getDataPtr(), one->getDataPtr() + 4);
}

} // namespace lt
