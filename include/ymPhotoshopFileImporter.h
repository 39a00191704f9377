// Imports the layers of an 8-bit RGB or greyscale Photoshop document into a
// paint-layer stack: names, opacity, visibility, blend modes and placement,
// with colour premultiplied by alpha.
#ifndef YM_PHOTOSHOP_FILE_IMPORTER_H
#define YM_PHOTOSHOP_FILE_IMPORTER_H

#include <cstdint>
#include <list>

#include "base/ymOS.h"
#include "fb_export.h"
#include "imagecore/ilImage.h"
#include "ymFileMetadata.h"

namespace kivo {
namespace libPSD {
class PSDFile;
class PSDLayerMeta;
} // namespace libPSD
} // namespace kivo

class FB_API ymPhotoshopFileImporter {
  public:
    // One layer of the document while it is imported (the import's own
    // record; callers never get one).
    struct ImportedLayer {
        ImportedLayer();
        ~ImportedLayer();
        ImportedLayer(const ImportedLayer&) = delete;
        ImportedLayer& operator=(const ImportedLayer&) = delete;

        uint32_t channelCount;
        const char* name; // the record's, valid while the document is open
        uint32_t blendMode;
        int32_t top, left, bottom, right;
        float opacity;
        uint32_t index; // position of the record in the document
        uint32_t width, height;
        uint8_t* planes[4]; // owned; blue, green, red, transparency
    };

    // An importer holds no document between calls and may import any number
    // of times; copies are independent.
    ymPhotoshopFileImporter();
    ymPhotoshopFileImporter(const ymPhotoshopFileImporter& other);
    ymPhotoshopFileImporter& operator=(const ymPhotoshopFileImporter& other);
    virtual ~ymPhotoshopFileImporter();

    // Adds every layer of the document to `layerStack` (made by
    // PaintCore.NewLayerStack), bottom layer first: each an unbounded canvas
    // in canvas coordinates (rows from the bottom, offset 0, 0) holding the
    // layer's premultiplied RGBA, with its name, opacity, visibility and
    // blend mode; the bottom layer becomes the stack's current one. Answers
    // {width, height, 1, 4} of the canvas, or {0, 0, 1, 4} when the file is
    // no 8-bit RGB or greyscale PSD. `loaded` is set false, then true once a
    // layer was added; `metadata` (may be null) is cleared and gets the
    // resolution per inch. The manager's current stack is the same afterwards
    // as before.
    ilSize openPSDImage(const ymOS::Filename& file, int layerStack, bool& loaded, ymFileMetadata* metadata);
    // The canvas size of an importable document; otherwise width and height
    // are left as they are.
    void getPSDImageSize(const ymOS::Filename& file, int& width, int& height);

  private:
    // The steps of one import; callers use openPSDImage only.
    bool canBeIgnored(ImportedLayer* layer, const kivo::libPSD::PSDLayerMeta* meta);
    bool canBeBlended(ImportedLayer* layer);
    void readLayerRGBA(kivo::libPSD::PSDFile* file, const kivo::libPSD::PSDLayerMeta* meta, uint32_t index,
                       ImportedLayer** layer);
    void readPlanes(kivo::libPSD::PSDFile* file, ImportedLayer* layer);
    void importLayer(kivo::libPSD::PSDFile* file, ImportedLayer* layer, int layerStack, bool& loaded);

    std::list<ImportedLayer*> layers; // the records of the import in progress; empty between calls
    uint32_t layerCount;
    uint32_t width;
    uint32_t height;
};

#endif
