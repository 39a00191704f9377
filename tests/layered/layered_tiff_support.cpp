/*
 * Writes layered TIFF documents from a TiffDoc and finds directory entries in the finished bytes
 * so that tests can patch them. The main directory goes first and reserves a SubIFD slot for each
 * directory to come; libtiff then fills the slots in writing order, so the count and the order of
 * the writes must agree. The pattern functions give the pixels that tests later compute again to
 * check an import.
 */
#include "layered_tiff_support.h"

#include <tiffio.h>

#include "bytes.h"
#include "test_support.h"
#include "ymLayeredTiffIO.h"

namespace lt {

// The sum wraps modulo 256. For x 1, y 2, channel 3 and seed 1 it is 31 + 34 + 213 + 13 = 291,
// stored as 35. The different factors make swapped axes, channels or layers show up in a
// comparison.
uint8_t patternByte(uint32_t x, uint32_t y, int c, unsigned seed) {
    return static_cast<uint8_t>(x * 31 + y * 17 + static_cast<uint32_t>(c) * 71 + seed * 13);
}

// Alpha comes from the pattern too, so pixels are not opaque in general. Rows per strip stays 0,
// which the writer turns into one strip for the whole layer.
TiffLayer patternLayer(uint32_t w, uint32_t h, unsigned seed) {
    TiffLayer l;
    l.width = w;
    l.height = h;
    l.rgba.resize(static_cast<size_t>(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                l.rgba[(static_cast<size_t>(y) * w + x) * 4 + c] = patternByte(x, y, c, seed);
    return l;
}

namespace {

// Cuts the rows into strips in the order they are stored. The last strip takes what is left: 7
// rows in strips of 2 give 2, 2, 2 and 1. `rows` must not be 0 when there are rows to write, or
// the loop would not advance; the callers put the height in its place.
void writeStrips(TIFF* t, uint32_t w, uint32_t h, uint32_t rows, uint16_t samples,
                 const std::vector<uint8_t>& data, uint16_t bits = 8) {
    // Rows are padded to whole bytes, which matters for 1-bit samples: 3 pixels take (3 + 7) / 8 =
    // 1 byte.
    const size_t rowBytes = (static_cast<size_t>(w) * samples * bits + 7) / 8;
    for (uint32_t s = 0, y = 0; y < h; ++s, y += rows) {
        const uint32_t n = std::min(rows, h - y);
        TIFFWriteEncodedStrip(t, s, const_cast<uint8_t*>(data.data() + y * rowBytes),
                              static_cast<tmsize_t>(n * rowBytes));
    }
}

void setImageTags(TIFF* t, uint32_t w, uint32_t h, uint32_t rows, uint16_t samples, uint16_t compression,
                  uint16_t bits = 8) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // libtiff checks the number of extra samples against the samples per pixel, so this has to
    // come after that tag is set.
    if (samples == 4) {
        uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
}

void writeLayer(TIFF* t, const TiffLayer& l, uint16_t compression) {
    const uint32_t rows = l.rowsPerStrip ? l.rowsPerStrip : l.height;
    setImageTags(t, l.width, l.height, rows, l.samples, compression);
    // A layer at the origin gets no position tags at all, which also tests the importer's default.
    if (l.x != 0.0f || l.y != 0.0f) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 72.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 72.0f);
        TIFFSetField(t, TIFFTAG_XPOSITION, l.x);
        TIFFSetField(t, TIFFTAG_YPOSITION, l.y);
    }
    if (l.name) TIFFSetField(t, TIFFTAG_PAGENAME, l.name);
    if (l.text) TIFFSetField(t, l.inModel ? TIFFTAG_MODEL : 50784, l.text);
    // Stored B, G, R, A, lowest row first.
    std::vector<uint8_t> data = l.rgba;
    // With fewer samples the data is merely cut to the length the strips need; a 2 x 3 layer of
    // three samples keeps 18 of its 24 bytes.
    data.resize(static_cast<size_t>(l.width) * l.height * l.samples);
    if (l.samples == 4)
        for (size_t i = 0; i + 3 < data.size(); i += 4)
            std::swap(data[i], data[i + 2]);
    writeStrips(t, l.width, l.height, rows, l.samples, data);
    // Ends this directory and starts an empty one, so the tags of the layer do not reach the
    // auxiliary image.
    TIFFWriteDirectory(t);
    if (l.aux) {
        // The auxiliary image must be the very next directory after its layer. It is one strip,
        // top row first, and its bytes are not swapped.
        setImageTags(t, l.auxWidth, l.auxHeight, l.auxHeight, l.auxSamples, compression, l.auxBits);
        TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        writeStrips(t, l.auxWidth, l.auxHeight, l.auxHeight, l.auxSamples, l.auxRgba, l.auxBits);
        TIFFWriteDirectory(t);
    }
}

} // namespace

bool writeLayeredTiff(const std::string& path, const TiffDoc& doc) {
    ymLayeredTiffIO io; // makes tag 50784 known to libtiff
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    const uint32_t rows = doc.rowsPerStrip ? doc.rowsPerStrip : doc.height;
    setImageTags(t, doc.width, doc.height, rows, 4, doc.compression);
    if (doc.software) TIFFSetField(t, TIFFTAG_SOFTWARE, doc.software);
    if (doc.text) TIFFSetField(t, doc.textInHost ? TIFFTAG_HOSTCOMPUTER : 50784, doc.text);
    if (doc.xResolution > 0) TIFFSetField(t, TIFFTAG_XRESOLUTION, doc.xResolution);
    if (doc.yResolution > 0) TIFFSetField(t, TIFFTAG_YRESOLUTION, doc.yResolution);
    if (doc.resolutionUnit) TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, doc.resolutionUnit);
    if (doc.withMetadata) {
        TIFFSetField(t, TIFFTAG_ARTIST, "An Artist");
        TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "A description");
        TIFFSetField(t, TIFFTAG_DATETIME, "2024:05:06 07:08:09");
        TIFFSetField(t, TIFFTAG_COPYRIGHT, "Copyright text");
        TIFFSetField(t, TIFFTAG_MAKE, "Maker");
        TIFFSetField(t, TIFFTAG_MODEL, "Model 7");
        TIFFSetField(t, TIFFTAG_DOCUMENTNAME, "Document");
        TIFFSetField(t, TIFFTAG_PAGENAME, "Page one");
        TIFFSetField(t, TIFFTAG_PAGENUMBER, 3, 12);
        TIFFSetField(t, TIFFTAG_XPOSITION, 1.5f);
        TIFFSetField(t, TIFFTAG_YPOSITION, 2.25f);
    }
    int directories = 0;
    // Must equal the number of directories written below. Two dummies, a layer, and a layer with
    // an auxiliary image make 2 + 1 + 1 + 1 = 5.
    for (const TiffLayer& l : doc.layers)
        directories += 1 + (l.aux ? 1 : 0) + l.dummies;
    // Placeholders: libtiff overwrites them with the real offsets as the following directories are
    // written.
    std::vector<uint64_t> zeros(static_cast<size_t>(directories), 0);
    if (doc.withSubIFDs && directories)
        TIFFSetField(t, TIFFTAG_SUBIFD, static_cast<uint16_t>(directories), zeros.data());
    std::vector<uint8_t> canvas(static_cast<size_t>(doc.width) * doc.height * 4, 0x40);
    writeStrips(t, doc.width, doc.height, rows, 4, canvas);
    if (!TIFFWriteDirectory(t)) {
        TIFFClose(t);
        return false;
    }
    if (doc.withSubIFDs)
        for (const TiffLayer& l : doc.layers) {
            // Dummies take list positions ahead of their layer and so shift its index.
            for (int i = 0; i < l.dummies; ++i)
                writeLayer(t, patternLayer(2, 2, 77), doc.compression);
            writeLayer(t, l, doc.compression);
        }
    TIFFClose(t);
    return true;
}

// Reads classic little-endian TIFF, where bytes 4 to 7 of the header hold the offset of the first
// directory. Returns an empty list when the SubIFD tag (330) is absent.
std::vector<uint32_t> subIFDOffsets(const std::vector<uint8_t>& f) {
    std::vector<uint32_t> out;
    const uint32_t ifd = bytes::get_u32le(&f[4]);
    const uint32_t e = entryOffset(f, ifd, 330);
    if (!e) return out;
    const uint32_t count = bytes::get_u32le(&f[e + 4]);
    // A single offset fits into the entry's value field itself; several are stored elsewhere and
    // the field points to them.
    const uint32_t at = count == 1 ? e + 8 : bytes::get_u32le(&f[e + 8]);
    for (uint32_t i = 0; i < count; ++i)
        out.push_back(bytes::get_u32le(&f[at + 4 * i]));
    return out;
}

// A directory is a 2-byte entry count followed by 12-byte entries: tag at 0, type at 2, count at
// 4, value or offset at 8. Entry 3 of a directory at 8 starts at 8 + 2 + 36 = 46. The result 0 can
// mean "not found" because the file header occupies that offset.
uint32_t entryOffset(const std::vector<uint8_t>& f, uint32_t ifd, uint16_t tag) {
    const uint16_t n = bytes::get_u16le(&f[ifd]);
    for (uint16_t i = 0; i < n; ++i) {
        const uint32_t e = ifd + 2 + 12u * i;
        if (bytes::get_u16le(&f[e]) == tag) return e;
    }
    return 0;
}

} // namespace lt
