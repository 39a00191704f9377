#include "ymLayeredTiffIO.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

#include "bytes.h"
#include "decode_bound.h"
#include "layered/ExportedEdge.h"
#include "paint/PaintManager.h"

const char* const ymLayeredTiffIO::YM_TIFF_SOFTWARE_TAG = "Orvik MultiLayer TIFF V1.0";
const char* const ymLayeredTiffIO::YM_TIFF_SOFTWARE_TAG_V11 = "Orvik MultiLayer TIFF V1.1";
const char* const ymLayeredTiffIO::YM_TIFF_SOFTWARE_TAG_FLATTENED = "Orvik Flattened TIFF V1.0";

namespace {

constexpr ttag_t TIFFTAG_LAYER_METADATA = 50784;
constexpr uint32_t kMaxCanvasSide = 8192;
// Layers and auxiliary images may reach past the canvas, but no further than
// the sides the image library holds.
constexpr uint32_t kMaxLayerSide = 32767;
// Layer offsets beyond this many pixels from the canvas show nothing of it.
constexpr double kMaxOffset = 1 << 20;
// What an import may decode beyond what the file's bytes can decode to at
// the classic TIFF codecs' densest ratio: room for a few small layers.
constexpr size_t kWorkingBudget = size_t{16} << 20;

TIFFFieldInfo layerMetadataFieldInfo[] = {
    {TIFFTAG_LAYER_METADATA, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("OrvikLayerMetadata")},
};

TIFFExtendProc g_previousExtender = nullptr;

void layeredTiffTagExtender(TIFF* tif) {
    TIFFMergeFieldInfo(tif, layerMetadataFieldInfo, 1);
    if (g_previousExtender) g_previousExtender(tif);
}

void installTagExtender() {
    static const bool installed = [] {
        g_previousExtender = TIFFSetTagExtender(layeredTiffTagExtender);
        return true;
    }();
    (void)installed;
}

// The reader fails silently: libtiff's reports about a damaged file are
// dropped for the files it opens.
int quietHandler(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

class TiffFile {
  public:
    explicit TiffFile(const char* name) {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (!options) return;
        TIFFOpenOptionsSetErrorHandlerExtR(options, quietHandler, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(options, quietHandler, nullptr);
        // "c": strips as stored. libtiff would otherwise cut a large single
        // uncompressed strip into smaller ones and answer their RowsPerStrip,
        // which the format's checks compare with the stored value. The file
        // is opened here, close-on-exec, and handed to libtiff, which closes it.
        const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
        m_tif = fd >= 0 ? TIFFFdOpenExt(fd, name, "rc", options) : nullptr;
        if (fd >= 0 && !m_tif) ::close(fd);
        TIFFOpenOptionsFree(options);
        struct stat st;
        if (m_tif && fstat(TIFFFileno(m_tif), &st) == 0) m_size = static_cast<uint64_t>(st.st_size);
    }
    ~TiffFile() { close(); }
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;
    void close() {
        if (m_tif) TIFFClose(m_tif);
        m_tif = nullptr;
    }
    TIFF* get() const { return m_tif; }
    uint64_t size() const { return m_size; }

  private:
    TIFF* m_tif = nullptr;
    uint64_t m_size = 0;
};

// ---- Texts --------------------------------------------------------------------------

// The text after the next comma, or the end of the text when there is none.
const char* skipToNextField(const char* text) {
    const char* comma = strchr(text, ',');
    return comma ? comma + 1 : text + strlen(text);
}

// Field k of a comma-separated text; a field beyond the last is empty.
std::string field(const char* text, int k) {
    if (!text) return std::string();
    for (int i = 0; i < k && *text; ++i)
        text = skipToNextField(text);
    const char* comma = strchr(text, ',');
    return comma ? std::string(text, comma) : std::string(text);
}

int intField(const char* text, int k) {
    return atoi(field(text, k).c_str());
}

// Swaps bytes 0 and 2 of each 4-byte pixel: B, G, R, A becomes R, G, B, A.
void swapRedBlue(uint8_t* pixels, size_t count) {
    for (size_t i = 0; i < count; ++i, pixels += 4) {
        uint8_t t = pixels[0];
        pixels[0] = pixels[2];
        pixels[2] = t;
    }
}

const char* stringTag(TIFF* tif, ttag_t tag) {
    char* value = nullptr;
    return TIFFGetField(tif, tag, &value) == 1 ? value : nullptr;
}

// The private text, or the standard tag that stands in for it.
const char* layerText(TIFF* tif, ttag_t fallback) {
    const char* text = stringTag(tif, TIFFTAG_LAYER_METADATA);
    return text ? text : stringTag(tif, fallback);
}

uint32_t u32Tag(TIFF* tif, ttag_t tag, uint32_t absent) {
    uint32_t value = 0;
    return TIFFGetField(tif, tag, &value) == 1 ? value : absent;
}

float floatTag(TIFF* tif, ttag_t tag, float absent) {
    float value = 0.0f;
    return TIFFGetField(tif, tag, &value) == 1 ? value : absent;
}

// A layer offset in whole pixels, held to a range no image coordinate
// overflows in.
int offsetFrom(float position) {
    double p = static_cast<double>(position);
    if (!(p == p)) return 0;
    return static_cast<int>(std::trunc(std::fmax(-kMaxOffset, std::fmin(kMaxOffset, p))));
}

// ---- Document and layers -------------------------------------------------------------

void readMetadata(TIFF* tif, ymFileMetadata* m) {
    m->clear();
    uint16_t unit = 2;
    if (TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit) != 1) unit = 2;
    m->resolutionUnit = unit;
    m->xResolution = floatTag(tif, TIFFTAG_XRESOLUTION, 100.0f);
    m->yResolution = floatTag(tif, TIFFTAG_YRESOLUTION, 100.0f);
    struct StringTag {
        ttag_t tag;
        void (ymFileMetadata::*set)(const char*);
    };
    static const StringTag kStrings[] = {
        {TIFFTAG_ARTIST, &ymFileMetadata::setArtist},
        {TIFFTAG_IMAGEDESCRIPTION, &ymFileMetadata::setDescription},
        {TIFFTAG_DATETIME, &ymFileMetadata::setDateTime},
        {TIFFTAG_COPYRIGHT, &ymFileMetadata::setCopyright},
        {TIFFTAG_MAKE, &ymFileMetadata::setMake},
        {TIFFTAG_MODEL, &ymFileMetadata::setModel},
        {TIFFTAG_DOCUMENTNAME, &ymFileMetadata::setDocumentName},
        {TIFFTAG_PAGENAME, &ymFileMetadata::setPageName},
    };
    for (const StringTag& s : kStrings)
        if (const char* text = stringTag(tif, s.tag)) (m->*s.set)(text);
    uint16_t page = 0, pages = 0;
    if (TIFFGetField(tif, TIFFTAG_PAGENUMBER, &page, &pages) == 1) {
        m->pageNumber = page;
        m->pageCount = pages;
    }
    float position = 0.0f;
    if (TIFFGetField(tif, TIFFTAG_XPOSITION, &position) == 1) m->xPosition = position;
    if (TIFFGetField(tif, TIFFTAG_YPOSITION, &position) == 1) m->yPosition = position;
}

// Facts of the main directory; numbers only, since libtiff frees the texts
// when the directory changes.
struct Document {
    int version = 0;
    int layerCount = 0;
    int currentLayer = 0;
    int firstDirectory = 0;
    std::vector<uint64_t> subIFDs;
};

bool readDocument(TIFF* tif, uint32_t canvasHeight, Document* doc) {
    const char* software = stringTag(tif, TIFFTAG_SOFTWARE);
    if (!software) return false;
    if (strcmp(software, ymLayeredTiffIO::YM_TIFF_SOFTWARE_TAG) == 0)
        doc->version = 1;
    else if (strcmp(software, ymLayeredTiffIO::YM_TIFF_SOFTWARE_TAG_V11) == 0)
        doc->version = 2;
    else
        return false;
    const uint32_t rows = u32Tag(tif, TIFFTAG_ROWSPERSTRIP, 0);
    const uint32_t wanted = doc->version == 1 || canvasHeight < 256 ? canvasHeight : 256;
    if (rows != wanted) return false;
    const char* text = layerText(tif, TIFFTAG_HOSTCOMPUTER);
    if (!text) return false;
    doc->layerCount = intField(text, 0);
    doc->currentLayer = intField(text, 1);
    doc->firstDirectory = doc->version == 2 ? intField(text, 3) : 0;
    if (doc->layerCount < 1) return false;
    uint16_t count = 0;
    uint64_t* offsets = nullptr;
    if (TIFFGetField(tif, TIFFTAG_SUBIFD, &count, &offsets) != 1 || count == 0 || !offsets) return false;
    doc->subIFDs.assign(offsets, offsets + count);
    return doc->firstDirectory >= 0 && static_cast<size_t>(doc->firstDirectory) < doc->subIFDs.size();
}

// Facts of a layer directory, read before anything is allocated for it.
struct LayerInfo {
    float opacity = 1.0f;
    uint8_t fill[4] = {0, 0, 0, 0};
    bool visible = true;
    bool hasAuxImage = false;
    int x = 0, y = 0;
    uint32_t width = 0, height = 0;
};

void readLayerText(const char* text, LayerInfo* info) {
    if (!text) return;
    double opacity = atof(field(text, 0).c_str());
    // A fraction from 0 to 1; anything else is held to that range.
    if (!(opacity >= 0.0)) opacity = opacity < 0.0 ? 0.0 : 1.0;
    info->opacity = static_cast<float>(std::fmin(opacity, 1.0));
    const uint32_t fill = static_cast<uint32_t>(strtoul(field(text, 1).c_str(), nullptr, 16));
    bytes::put_u32le(info->fill, fill);
    info->visible = intField(text, 2) != 0;
    info->hasAuxImage = intField(text, 4) != 0;
}

// Whether `decoded` bytes can come out of `stored` bytes of the file.
bool plausible(uint64_t decoded, uint64_t stored, uint64_t fileSize) {
    if (stored > fileSize) stored = fileSize;
    return decode_bound::fits(decode_bound::Codec::TiffClassic, decode_bound::storedBytes(decoded),
                              decode_bound::storedBytes(stored), 0);
}

// The pixels of every layer and auxiliary image of one import together: no
// more than the whole file can decode to, so that directories whose strips
// share one stretch of data, or many layers each within its own bound, still
// cannot make a small file cost more than its bytes can hold. The strips
// read are held to the file too: each strip of a directory of its own takes
// at least 4 bytes of the file (its offset and byte count), but many layers
// may name one directory of thousands of strips, and each strip read costs
// its time whatever its size (2000 layers naming one directory of 16384
// one-row strips took 3.8 s from 470 KB).
class DecodeBudget {
  public:
    explicit DecodeBudget(uint64_t fileSize)
        : m_left(decode_bound::mostDecoded(decode_bound::Codec::TiffClassic,
                                           decode_bound::storedBytes(fileSize), kWorkingBudget)),
          m_stripsLeft(
              decode_bound::saturatingAdd(decode_bound::storedBytes(fileSize / 4), kStripAllowance)) {}
    // Takes an image of w x h RGBA pixels from the budget; false when it
    // does not fit.
    bool take(uint32_t w, uint32_t h) {
        const size_t bytes = decode_bound::saturatingMul(static_cast<size_t>(w) * h, 4);
        if (bytes > m_left) return false;
        m_left -= bytes;
        return true;
    }
    // Takes the strips (or tiles) an image is read from; false when they do
    // not fit.
    bool takeStrips(uint32_t strips) {
        if (strips > m_stripsLeft) return false;
        m_stripsLeft -= strips;
        return true;
    }

  private:
    static constexpr size_t kStripAllowance = 65536;
    size_t m_left;
    size_t m_stripsLeft;
};

bool selectDirectory(TIFF* tif, const Document& doc, size_t* next) {
    if (*next >= doc.subIFDs.size()) return false;
    return TIFFSetSubDirectory(tif, doc.subIFDs[(*next)++]) == 1;
}

// Reads the strips of the current layer directory into a new canvas.
ym::TempReference<ilImage> readLayerPixels(const TiffFile& file, const LayerInfo& info, uint32_t rowsPerStrip,
                                           DecodeBudget& budget) {
    TIFF* tif = file.get();
    const uint32_t w = info.width, h = info.height;
    const uint32_t strips = (rowsPerStrip + h - 1) / rowsPerStrip;
    const uint64_t stripBytes = static_cast<uint64_t>(w) * rowsPerStrip * 4;
    if (TIFFNumberOfStrips(tif) < strips ||
        !plausible(stripBytes, TIFFGetStrileByteCount(tif, 0), file.size()) || !budget.takeStrips(strips))
        return ym::TempReference<ilImage>();
    ym::TempReference<ilSmartImage> canvas(new ilSmartImage(ilPixel(ilUChar, 4, info.fill)));
    ym::TempReference<ilSPMemoryImg> strip(new ilSPMemoryImg(
        ilSize{static_cast<int>(w), static_cast<int>(rowsPerStrip), 1, 4}, ilUChar, ilInterleaved, true));
    if (!strip->getDataPtr()) return ym::TempReference<ilImage>();
    int y = info.y;
    uint32_t rowsLeft = h;
    for (uint32_t s = 0; s < strips; ++s) {
        const uint32_t rows = s + 1 < strips ? rowsPerStrip : rowsLeft;
        const tmsize_t want = static_cast<tmsize_t>(static_cast<uint64_t>(w) * rows * 4);
        // A strip that holds fewer bytes than its rows fails the layer.
        if (TIFFReadEncodedStrip(tif, s, strip->getDataPtr(), static_cast<tmsize_t>(stripBytes)) < want)
            return ym::TempReference<ilImage>();
        swapRedBlue(strip->getDataPtr(), static_cast<size_t>(w) * rows);
        canvas->copyTile3D(info.x, y, 0, static_cast<int>(w), static_cast<int>(rows), 1, strip.get(), 0, 0, 0,
                           nullptr, 1);
        y += static_cast<int>(rows);
        rowsLeft -= rows;
    }
    return ym::TempReference<ilImage>(canvas.get());
    // Both images are counted and the last reference frees them: the analyzer
    // loses the counts across the out-of-line image constructors.
} // NOLINT(clang-analyzer-cplusplus.NewDeleteLeaks): counted, freed by the last reference

// Reads the auxiliary image of the layer just added from the current
// directory and hands it to the manager. The image is RGBA whatever the
// directory stores, so its four bytes a pixel are what must come out of the
// directory's data: a 1-bit picture in a few kilobytes could otherwise
// declare a canvas-sized image.
bool readAuxImage(const TiffFile& file, DecodeBudget& budget) {
    TIFF* tif = file.get();
    const uint32_t w = u32Tag(tif, TIFFTAG_IMAGEWIDTH, 0), h = u32Tag(tif, TIFFTAG_IMAGELENGTH, 0);
    if (w < 1 || h < 1 || w > kMaxLayerSide || h > kMaxLayerSide) return false;
    uint64_t stored = 0;
    const uint32_t striles = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (uint32_t i = 0; i < striles && stored < file.size(); ++i)
        stored += TIFFGetStrileByteCount(tif, i);
    if (!plausible(static_cast<uint64_t>(w) * h * 4, stored, file.size()) || !budget.take(w, h) ||
        !budget.takeStrips(striles))
        return false;
    ym::TempReference<ilSPMemoryImg> image(new ilSPMemoryImg(
        ilSize{static_cast<int>(w), static_cast<int>(h), 1, 4}, ilUChar, ilInterleaved, true));
    if (!image->getDataPtr()) return false;
    // Bytes R, G, B, A, bottom row first: the image library's own layout.
    if (TIFFReadRGBAImage(tif, w, h, reinterpret_cast<uint32_t*>(image->getDataPtr()), 0) == 0) return false;
    PaintCore.ReplaceLayerAuxImage(ym::TempReference<ilImage>(image.get()), defaultPntHandle);
    return true;
}

// Reads layer directory after directory into the stack; false at the first
// failure.
bool readLayers(const TiffFile& file, const Document& doc, int layerStack, uint32_t rowsPerStrip,
                bool& loaded) {
    TIFF* tif = file.get();
    DecodeBudget budget(file.size());
    size_t next = static_cast<size_t>(doc.firstDirectory);
    for (int k = 0; k < doc.layerCount; ++k) {
        if (!selectDirectory(tif, doc, &next)) return false;
        LayerInfo info;
        readLayerText(layerText(tif, TIFFTAG_MODEL), &info);
        info.x = offsetFrom(floatTag(tif, TIFFTAG_XPOSITION, 0.0f));
        info.y = offsetFrom(floatTag(tif, TIFFTAG_YPOSITION, 0.0f));
        const char* name = stringTag(tif, TIFFTAG_PAGENAME);
        info.width = u32Tag(tif, TIFFTAG_IMAGEWIDTH, 0);
        info.height = u32Tag(tif, TIFFTAG_IMAGELENGTH, 0);
        rowsPerStrip = u32Tag(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        uint16_t bits = 0, samples = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        if (info.width < 1 || info.height < 1 || info.width > kMaxLayerSide || info.height > kMaxLayerSide ||
            rowsPerStrip == 0 || bits != 8 || samples != 4 || !budget.take(info.width, info.height))
            return false;
        // A strip of more rows than the layer holds is one strip of them all.
        ym::TempReference<ilImage> canvas =
            readLayerPixels(file, info, rowsPerStrip > info.height ? info.height : rowsPerStrip, budget);
        if (!canvas) return false;
        loaded = true;
        PaintCore.AddLayer(canvas.get(), nullptr, 0, 1, true, false, layerStack, 0, 0, defaultPntHandle, true,
                           true, false);
        canvas = ym::TempReference<ilImage>();
        if (!info.visible) PaintCore.SetLayerVisible(false, defaultPntHandle, false);
        if (info.opacity < 1.0f) PaintCore.SetLayerOpacity(info.opacity, defaultPntHandle);
        PaintCore.SetLayerContainerName(name, defaultPntHandle);
        if (info.hasAuxImage && !(selectDirectory(tif, doc, &next) && readAuxImage(file, budget)))
            return false;
    }
    return true;
}

} // namespace

ymLayeredTiffIO::ymLayeredTiffIO() {
    init();
}

void ymLayeredTiffIO::init() {
    installTagExtender();
}

static bool readDimensions(const ymOS::Filename& name, int& width, int& height) {
    width = height = 0;
    TiffFile file(name.asUTF8());
    TIFF* tif = file.get();
    if (!tif) return false;
    const char* software = stringTag(tif, TIFFTAG_SOFTWARE);
    const bool layered = software && (strcmp(software, ymLayeredTiffIO::YM_TIFF_SOFTWARE_TAG) == 0 ||
                                      strcmp(software, ymLayeredTiffIO::YM_TIFF_SOFTWARE_TAG_V11) == 0);
    uint32_t w = 0, h = 0;
    if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) == 1 && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) == 1 &&
        w <= INT32_MAX && h <= INT32_MAX) {
        width = static_cast<int>(w);
        height = static_cast<int>(h);
    }
    return layered;
}

static void importDocument(const ymOS::Filename& name, int layerStack, bool& loaded,
                           ymFileMetadata* metadata) {
    TiffFile file(name.asUTF8());
    TIFF* tif = file.get();
    if (!tif) return;
    loaded = false;
    const uint32_t width = u32Tag(tif, TIFFTAG_IMAGEWIDTH, 0), height = u32Tag(tif, TIFFTAG_IMAGELENGTH, 0);
    if (width < 1 || height < 1 || width > kMaxCanvasSide || height > kMaxCanvasSide) return;
    if (metadata) readMetadata(tif, metadata);
    Document doc;
    if (!readDocument(tif, height, &doc) || layerStack == -1) return;
    // Layers for a stack that does not exist would be added nowhere.
    if (!PaintCore.LayerStackFromHandle(layerStack)) return;
    if (!readLayers(file, doc, layerStack, u32Tag(tif, TIFFTAG_ROWSPERSTRIP, 0), loaded)) {
        loaded = false;
        return;
    }
    file.close();
    PaintCore.SetCurrentLayer(PaintCore.GetLayerContainerHandleFromOldIndex(doc.currentLayer, layerStack),
                              true, true);
    PaintCore.ForceUpdate();
}

bool ymLayeredTiffIO::getTiffDimensions(const ymOS::Filename& name, int& width, int& height) {
    bool layered = false;
    if (!completedAtExportedEdge([&] { layered = readDimensions(name, width, height); })) width = height = 0;
    return layered;
}

void ymLayeredTiffIO::openTiffImg(const ymOS::Filename& name, int layerStack, bool& loaded,
                                  ymFileMetadata* metadata) {
    installTagExtender();
    // Memory running out part way fails the import like any other failure.
    if (!completedAtExportedEdge([&] { importDocument(name, layerStack, loaded, metadata); })) loaded = false;
}

void ymLayeredTiffIO::openTiffImg(const ymOS::Filename& name, ymFileMetadata* metadata) {
    bool loaded = false;
    openTiffImg(name, -1, loaded, metadata);
}
