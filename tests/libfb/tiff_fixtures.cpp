/*
 * Builds TIFF files with libtiff and reads files back through the library under test, through
 * libtiff or through ImageMagick, so that tests can compare results that come by separate routes.
 * A TiffLayout drives the writing: its tags go in before any pixel data, and rowBytes gives the
 * stride by which the caller's buffer is cut into rows. Rows from readRows run top first, while
 * frames from readFrame run bottom first, and frameRowFromTop bridges the two. Two helpers work on
 * raw bytes instead: one lists directory tags, the other assembles a tiny file by hand.
 */
#include "tiff_fixtures.h"

#include <cstring>

#include "bytes.h"

namespace tifftest {

size_t rowBytes(const TiffLayout& layout) {
    // Float XYZ is handed over as 32 bits a sample whatever depth the layout declares. The sum is
    // rounded up to whole bytes: 5 one-sample pixels of 4 bits are 20 bits, and (20 + 7) / 8 gives
    // 3.
    const uint16_t bits = layout.logLuvFloat ? 32 : layout.bits;
    return (static_cast<size_t>(layout.width) * layout.samples * bits + 7) / 8;
}

namespace {

void setTags(TIFF* tif, const TiffLayout& layout) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, layout.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, layout.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, layout.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, layout.planar);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.compression);
    // This tag belongs to the SGILog codec, so libtiff knows it only once the compression has been
    // set above.
    if (layout.logLuvFloat) TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
    if (layout.rowsPerStrip) TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
    if (layout.orientation) TIFFSetField(tif, TIFFTAG_ORIENTATION, layout.orientation);
    if (layout.sampleFormat) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, layout.sampleFormat);
    if (layout.extraSamples) {
        const uint16_t kind[1] = {EXTRASAMPLE_ASSOCALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, kind);
    }
    if (!layout.colorMap.empty()) {
        // libtiff takes three separate pointers and reads 2^bits entries from each, so the depth
        // must already be set and the map must be full. With 768 entries n is 256: red starts at
        // 0, green at 256, blue at 512.
        const size_t n = layout.colorMap.size() / 3;
        TIFFSetField(tif, TIFFTAG_COLORMAP, layout.colorMap.data(), layout.colorMap.data() + n,
                     layout.colorMap.data() + 2 * n);
    }
}

} // namespace

::testing::AssertionResult writeTiff(const std::string& path, const TiffLayout& layout, const void* data) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return ::testing::AssertionFailure() << "TIFFOpen(" << path << ") failed";
    setTags(tif, layout);
    const auto* bytes = static_cast<const uint8_t*>(data);
    const size_t stride = rowBytes(layout);
    bool ok = true;
    // A tiled file ignores the caller's data: each 16 x 16 tile is filled with 0x55. The tile
    // dimensions must be set before TIFFTileSize can give the buffer size.
    if (layout.tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
        std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tif)), 0x55);
        for (uint32_t t = 0; t < TIFFNumberOfTiles(tif) && ok; ++t)
            ok = TIFFWriteEncodedTile(tif, t, tile.data(), static_cast<tmsize_t>(tile.size())) >= 0;
    } else {
        // TIFFWriteScanline takes a non-const buffer, so each row goes through a scratch copy and
        // the caller's data stays untouched.
        std::vector<uint8_t> row(stride);
        for (uint32_t y = 0; y < layout.height && ok; ++y) {
            memcpy(row.data(), bytes + y * stride, stride);
            ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
        }
    }
    // Closing comes before the check of ok, so the handle is released on failure too.
    TIFFClose(tif);
    if (!ok) return ::testing::AssertionFailure() << "libtiff refused the rows of " << path;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult readRows(const std::string& path, Rows* out, bool wide) {
    FB* fb = FBopen(path.c_str(), FBmode::ReadLine, -1, 0, 0, 0, 0.0f, 0, 90.0f);
    if (!fb) return ::testing::AssertionFailure() << "FBopen(" << path << ") failed: " << FBgetError();
    // The pixel size has to be chosen before the first FBread, because the row buffers below are
    // sized for it.
    if (wide) FBtiff16_set(fb, 1);
    FBgetStats(fb, &out->width, &out->height, &out->channels);
    out->format = fb->format;
    out->rows.clear();
    for (int y = 0; y < out->height; ++y) {
        std::vector<uint8_t> row(static_cast<size_t>(out->width) * (wide ? 8 : 4), 0xEE);
        const int got = FBread(fb, row.data());
        // A short or failed row ends the read; the rows delivered before it stay in out->rows.
        if (got != out->width) {
            FBclose(fb);
            return ::testing::AssertionFailure()
                   << "row " << y << ": FBread answered " << got << ": " << FBgetError();
        }
        out->rows.push_back(row);
    }
    FBclose(fb);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult readFrame(const std::string& path, Frame* out, bool wide) {
    FB* fb = FBopen(path.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 90.0f);
    if (!fb) return ::testing::AssertionFailure() << "FBopen(" << path << ") failed: " << FBgetError();
    if (wide) FBtiff16_set(fb, 1);
    FBgetStats(fb, &out->width, &out->height, &out->channels);
    out->format = fb->format;
    out->pixels.assign(static_cast<size_t>(out->width) * out->height * (wide ? 8 : 4), 0xEE);
    // The answer is stored, not judged, so a damaged file still counts as success here and the
    // test checks the count itself. Bytes the read never touched keep the 0xEE filling.
    out->answer = FBread(fb, out->pixels.data());
    FBclose(fb);
    return ::testing::AssertionSuccess();
}

std::vector<uint8_t> libraryFrame(const fbtest::Picture& picture) {
    std::vector<uint8_t> frame = fbtest::frameFromPicture(picture);
    if (picture.channels == 1) {
        for (size_t i = 0; i < frame.size(); i += 4) {
            // The value must reach byte 3 before the next line clears byte 0: a grey 7 ends as 0,
            // 0, 0, 7.
            frame[i + 3] = frame[i];
            frame[i] = frame[i + 1] = frame[i + 2] = 0;
        }
    }
    return frame;
}

const uint8_t* frameRowFromTop(const Frame& frame, int y, int pixelSize) {
    // Row 0 from the top is the last one stored: with height 3, width 4 and 4-byte pixels it
    // starts at byte 2 * 4 * 4 = 32. The pointer stays valid only while frame.pixels is left
    // alone.
    return &frame.pixels[static_cast<size_t>(frame.height - 1 - y) * frame.width * pixelSize];
}

std::vector<uint16_t> directoryTags(const std::string& path) {
    std::vector<uint8_t> d = fbtest::readFile(path);
    std::vector<uint16_t> tags;
    if (d.size() < 8) return tags;
    const bool le = d[0] == 'I';
    auto u16 = [&](size_t at) { return le ? bytes::get_u16le(&d[at]) : bytes::get_u16be(&d[at]); };
    auto u32 = [&](size_t at) { return le ? bytes::get_u32le(&d[at]) : bytes::get_u32be(&d[at]); };
    const size_t ifd = u32(4);
    if (ifd + 2 > d.size()) return tags;
    const size_t count = u16(ifd);
    // An entry takes 12 bytes after the 2-byte count, and one that would run past the end of the
    // file stops the list.
    for (size_t i = 0; i < count && ifd + 2 + 12 * (i + 1) <= d.size(); ++i)
        tags.push_back(u16(ifd + 2 + 12 * i));
    return tags;
}

std::vector<uint8_t> libtiffSamples(const std::string& path) {
    std::vector<uint8_t> out;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return out;
    uint32_t height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif)));
    for (uint32_t y = 0; y < height; ++y) {
        // A row that cannot be read ends the loop, so the result is shorter than the picture; a
        // file that does not open gives an empty one.
        if (TIFFReadScanline(tif, row.data(), y, 0) != 1) break;
        out.insert(out.end(), row.begin(), row.end());
    }
    TIFFClose(tif);
    return out;
}

bool magickPicture(const std::string& path, fbtest::Picture* out, int depth) {
    fbtest::TempDir dir;
    const std::string pam = dir.path("magick.pam");
    const std::string cmd = std::string(fbtest::kConvert) + " " + fbtest::shq(path) + " -depth " +
                            std::to_string(depth) + " " + fbtest::shq("pam:" + pam) + " 2>/dev/null";
    return fbtest::run(cmd) == 0 && fbtest::readPNM(pam, out);
}

std::vector<uint8_t> tinyFileDeclaring(uint32_t width, uint32_t height) {
    std::vector<uint8_t> d = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&](uint16_t v) { d.push_back(v & 255), d.push_back(v >> 8); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        u16(tag), u16(type), u32(count), u32(value);
    };
    // The count must match the nine entries below, which stand in ascending tag order as TIFF
    // demands.
    u16(9);
    entry(256, 4, 1, width);
    entry(257, 4, 1, height);
    entry(258, 3, 1, 8);
    entry(259, 3, 1, 5);
    entry(262, 3, 1, 2);
    entry(273, 4, 1, 130);
    entry(277, 3, 1, 1);
    entry(278, 4, 1, height);
    entry(279, 4, 1, 8);
    u32(0);
    // Header 8, count 2, entries 9 * 12 and the closing offset 4 make 122 bytes. Filling up to 138
    // puts 8 bytes at offset 130, where the strip is declared.
    d.resize(138, 0x80);
    return d;
}

} // namespace tifftest
