#include "ymPhotoshopFileImporter.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "decode_bound.h"
#include "layered/CurrentStackGuard.h"
#include "layered/ExportedEdge.h"
#include "paint/PaintManager.h"
#include "psd/psd.h"
#include "psd/psd_layout.h"
#include "ymPSDFileIO.h"

using kivo::libPSD::PSDFile;
using kivo::libPSD::PSDFileInfo;
using kivo::libPSD::PSDLayerMeta;

namespace {

constexpr uint32_t kStripRows = 128;
// Sides of a layer rectangle beyond any document's: the PSD reader's own limit.
constexpr uint32_t kMaxLayerSide = static_cast<uint32_t>(kivo::libPSD::kMaxLayerSide);

enum Slot { kBlue = 0, kGreen = 1, kRed = 2, kAlpha = 3 };

// The slot of a channel id; -1 for ids that are no colour or transparency.
int slotOf(int16_t id) {
    switch (id) {
    case -1:
        return kAlpha;
    case 0:
        return kRed;
    case 1:
        return kGreen;
    case 2:
        return kBlue;
    default:
        return -1;
    }
}

LayerBlendMode layerBlend(uint32_t psdMode) {
    struct Entry {
        uint32_t psd;
        LayerBlendMode layer;
    };
    static const Entry kModes[] = {
        {kivo::libPSD::PSD_BLEND_MULTIPLY, LayerBlendMultiply},
        {kivo::libPSD::PSD_BLEND_SCREEN, LayerBlendScreen},
        {kivo::libPSD::PSD_BLEND_OVERLAY, LayerBlendOverlay},
        {kivo::libPSD::PSD_BLEND_LINEAR_DODGE, LayerBlendLinearDodge},
    };
    for (const Entry& e : kModes)
        if (e.psd == psdMode) return e.layer;
    return LayerBlendNormal;
}

// 8-bit RGB and greyscale documents are imported; any other colour mode
// would need a conversion the import does not make.
bool importable(const PSDFileInfo* info) {
    return info && info->header.depth == 8 && (info->header.mode == 3 || info->header.mode == 1);
}

struct FileCloser {
    void operator()(PSDFile* f) const { PSDFile::close(f); }
};
typedef std::unique_ptr<PSDFile, FileCloser> OpenFile;

OpenFile openDocument(const ymOS::Filename& name) {
    return OpenFile(PSDFile::open(name.asUTF8(), false));
}

// Whether a plane of the layer's size may be allocated for a channel whose
// data in the file is `length` bytes long: zip, the densest of the channel
// compressions, must be able to give it. Every channel's data is its own
// stretch of the file, so the planes and canvases of a whole import stay
// within what the file's bytes can decode to.
bool planeFits(const ymPhotoshopFileImporter::ImportedLayer* l, uint32_t length) {
    if (l->width == 0 || l->height == 0 || l->width > kMaxLayerSide || l->height > kMaxLayerSide)
        return false;
    const size_t pixels = static_cast<size_t>(l->width) * l->height;
    return decode_bound::fits(decode_bound::Codec::Deflate, pixels, length, 0);
}

// Draws the layer's planes into the canvas in strips of 128 rows, the
// layer's bottom row at canvas row y.
void drawStrips(ilSmartImage* canvas, const ymPhotoshopFileImporter::ImportedLayer* l, int64_t y) {
    const uint8_t* r = l->planes[kRed];
    const uint8_t* g = l->planes[kGreen];
    const uint8_t* b = l->planes[kBlue];
    const uint8_t* a = l->planes[kAlpha];
    // The missing-colour rule fills absent colour planes from present ones.
    if (!r || !g || !b) {
        if (b)
            g = r = b;
        else if (g)
            b = r = g;
        else if (r)
            b = g = r;
    }
    if (!r || !g || !b) return; // no colour plane: the layer stays empty
    if (y < INT32_MIN || y + l->height > INT32_MAX || static_cast<int64_t>(l->left) + l->width > INT32_MAX)
        return;
    const uint32_t w = l->width;
    ym::TempReference<ilSPMemoryImg> strip(new ilSPMemoryImg(
        ilSize{static_cast<int>(w), static_cast<int>(kStripRows), 1, 4}, ilUChar, ilInterleaved, true));
    if (!strip->getDataPtr()) return;
    uint32_t* pixels = reinterpret_cast<uint32_t*>(strip->getDataPtr());
    for (uint32_t done = 0; done < l->height;) {
        const uint32_t rows = l->height - done < kStripRows ? l->height - done : kStripRows;
        const size_t offset = static_cast<size_t>(done) * w;
        kivo::libPSD::composeRGBA8(static_cast<int>(w * rows), r + offset, g + offset, b + offset,
                                   a ? a + offset : nullptr, pixels, true);
        canvas->copyTile3D(l->left, static_cast<int>(y + done), 0, static_cast<int>(w),
                           static_cast<int>(rows), 1, strip.get(), 0, 0, 0, nullptr, 1);
        done += rows;
    }
}

} // namespace

ymPhotoshopFileImporter::ImportedLayer::ImportedLayer()
    : channelCount(0), name(nullptr), blendMode(0), top(0), left(0), bottom(0), right(0), opacity(1.0f),
      index(0), width(0), height(0), planes{nullptr, nullptr, nullptr, nullptr} {}

ymPhotoshopFileImporter::ImportedLayer::~ImportedLayer() {
    for (uint8_t* p : planes)
        free(p);
}

ymPhotoshopFileImporter::ymPhotoshopFileImporter() : layerCount(0), width(0), height(0) {}
ymPhotoshopFileImporter::ymPhotoshopFileImporter(const ymPhotoshopFileImporter&) = default;
ymPhotoshopFileImporter& ymPhotoshopFileImporter::operator=(const ymPhotoshopFileImporter&) = default;
ymPhotoshopFileImporter::~ymPhotoshopFileImporter() = default;

bool ymPhotoshopFileImporter::canBeIgnored(ImportedLayer*, const PSDLayerMeta* meta) {
    return meta && (meta->flags & 2) != 0;
}

bool ymPhotoshopFileImporter::canBeBlended(ImportedLayer* layer) {
    return layer && layer->blendMode == 0;
}

// A zeroed plane of the layer's size holding channel c of its record, or
// null when the plane cannot be had or its size is beyond the channel data.
static uint8_t* decodeChannel(PSDFile* file, const PSDLayerMeta* meta, uint32_t c,
                              const ymPhotoshopFileImporter::ImportedLayer* l) {
    if (!planeFits(l, meta->channels[c].length)) return nullptr;
    const size_t n = static_cast<size_t>(l->width) * l->height;
    uint8_t* plane = static_cast<uint8_t*>(calloc(n, 1));
    if (plane) PSDFile::readLayerChannel(file, l->index, c, plane, n);
    return plane;
}

void ymPhotoshopFileImporter::readLayerRGBA(PSDFile* file, const PSDLayerMeta* meta, uint32_t index,
                                            ImportedLayer** out) {
    ImportedLayer* l = out ? *out : nullptr;
    // Planes hold one byte a sample: a 16-bit document's channels would
    // overrun them.
    if (!file || !meta || !l || !importable(PSDFile::getInfo(file))) return;
    l->index = index;
    // A plane that cannot be had stays empty, as a failed allocation does.
    completedAtExportedEdge([&] {
        for (uint32_t c = 0; c < meta->channels.size() && c < l->channelCount; ++c) {
            const int16_t id = meta->channels[c].id;
            const int slot = id == -1 ? 3 : (id >= 0 && id <= 2) ? id : -1;
            const bool colourMissing = !l->planes[0] || !l->planes[1] || !l->planes[2];
            if (slot < 0 || l->planes[slot] || (id != -1 && !colourMissing)) continue;
            l->planes[slot] = decodeChannel(file, meta, c, l);
        }
    });
}

// Decodes the colour and transparency channels of the layer, each flipped so
// that its first row is the layer's bottom row. The first channel of an id
// fills its slot.
void ymPhotoshopFileImporter::readPlanes(PSDFile* file, ImportedLayer* l) {
    const PSDLayerMeta* meta = PSDFile::getLayer(file, l->index);
    if (!meta) return;
    for (uint32_t c = 0; c < meta->channels.size() && c < l->channelCount; ++c) {
        const int slot = slotOf(meta->channels[c].id);
        if (slot < 0 || l->planes[slot]) continue;
        uint8_t* plane = decodeChannel(file, meta, c, l);
        if (!plane) continue;
        l->planes[slot] = plane; // the record frees it on every path
        ym::TempReference<ilSPMemoryImg> wrap(
            new ilSPMemoryImg(plane, ilSize{static_cast<int>(l->width), static_cast<int>(l->height), 1, 1},
                              ilUChar, ilInterleaved, true));
        wrap->VerticalFlip();
    }
}

void ymPhotoshopFileImporter::importLayer(PSDFile* file, ImportedLayer* l, int layerStack, bool& loaded) {
    readPlanes(file, l);
    const uint8_t clear[4] = {0, 0, 0, 0};
    ym::TempReference<ilSmartImage> canvas(new ilSmartImage(ilPixel(ilUChar, 4, clear)));
    // The canvas counts rows from the bottom.
    const int64_t y = static_cast<int64_t>(height) - l->bottom;
    if (l->width && l->height) drawStrips(canvas.get(), l, y);
    loaded = true;
    const PntHandle h = PaintCore.AddLayer(canvas.get(), nullptr, 0, 1, true, true, layerStack, 0, 0,
                                           defaultPntHandle, true, true, false);
    PaintCore.SetLayerOpacity(l->opacity, h);
    const PSDLayerMeta* meta = PSDFile::getLayer(file, l->index);
    PaintCore.SetLayerVisible(!canBeIgnored(l, meta), h, false);
    PaintCore.SetLayerBlend(layerBlend(l->blendMode), h);
    canvas = ym::TempReference<ilSmartImage>();
    PaintCore.SetLayerContainerName(l->name, h);
}

ilSize ymPhotoshopFileImporter::openPSDImage(const ymOS::Filename& name, int layerStack, bool& loaded,
                                             ymFileMetadata* metadata) {
    CurrentStackGuard guard(layerStack);
    loaded = false;
    ilSize size{0, 0, 1, 4};
    // Memory running out part way refuses the document like one that cannot
    // be read; layers added before stay in the stack.
    const bool completed = completedAtExportedEdge([&] {
        OpenFile file = openDocument(name);
        const PSDFileInfo* info = PSDFile::getInfo(file.get());
        if (importable(info)) {
            if (metadata) {
                metadata->clear();
                metadata->xResolution = info->getHorizontalResolution();
                metadata->yResolution = info->getVerticalResolution();
                metadata->resolutionUnit = 2;
            }
            width = info->header.width;
            height = info->header.height;
            layerCount = info->layerCount;
            size.x = static_cast<int>(width > INT32_MAX ? INT32_MAX : width);
            size.y = static_cast<int>(height > INT32_MAX ? INT32_MAX : height);
            // The records live only for this call, whatever path it leaves by.
            struct Records {
                std::list<ImportedLayer*>& list;
                ~Records() {
                    for (ImportedLayer* l : list)
                        delete l;
                    list.clear();
                }
            } records{layers};
            for (uint32_t i = 0; i < layerCount; ++i) {
                const PSDLayerMeta* meta = PSDFile::getLayer(file.get(), i);
                if (!meta) break;
                std::unique_ptr<ImportedLayer> l(new ImportedLayer);
                l->channelCount = meta->channelCount;
                l->name = meta->getName();
                l->opacity = static_cast<float>(meta->opacity / 255.0);
                l->index = i;
                l->top = meta->top;
                l->left = meta->left;
                l->bottom = meta->bottom;
                l->right = meta->right;
                l->blendMode = meta->getBlendMode();
                l->width = meta->width;
                l->height = meta->height;
                layers.push_back(l.get());
                // Released only once pushed, so that a failed push still frees it.
                l.release(); // NOLINT(bugprone-unused-return-value): `layers` owns it
            }
            for (ImportedLayer*& l : layers) {
                importLayer(file.get(), l, layerStack, loaded);
                delete l;
                l = nullptr;
            }
        }
    });
    if (!completed) {
        loaded = false;
        size = ilSize{0, 0, 1, 4};
    }
    PaintCore.SetCurrentLayer(PaintCore.GetLayerContainerHandleFromOldIndex(0, layerStack), true, true);
    PaintCore.ForceUpdate();
    return size;
}

void ymPhotoshopFileImporter::getPSDImageSize(const ymOS::Filename& name, int& w, int& h) {
    completedAtExportedEdge([&] {
        OpenFile file = openDocument(name);
        const PSDFileInfo* info = PSDFile::getInfo(file.get());
        if (!importable(info)) return;
        w = static_cast<int>(info->header.width > INT32_MAX ? INT32_MAX : info->header.width);
        h = static_cast<int>(info->header.height > INT32_MAX ? INT32_MAX : info->header.height);
    });
}

bool ymPSDFileIO::isPSDFile(const char* path, int& width, int& height) {
    const ymOS::Filename name(ymString::IString(path, 0));
    if (name.baseSuffix().compareNoCase("psd") != 0) return false;
    width = height = 0;
    ymPhotoshopFileImporter importer;
    importer.getPSDImageSize(name, width, height);
    return width >= 1 && height >= 1;
}
