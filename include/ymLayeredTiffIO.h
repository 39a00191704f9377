// Reads the application's layered TIFF document into a paint-layer stack:
// the document's metadata from the main directory, then one SubIFD per
// layer (and one more after a layer that carries an auxiliary image). The
// layer and document facts are texts in the private tag 50784.
#ifndef YM_LAYERED_TIFF_IO_H
#define YM_LAYERED_TIFF_IO_H

#include "base/ymOS.h"
#include "fb_export.h"
#include "ymFileMetadata.h"

class FB_API ymLayeredTiffIO {
  public:
    // Software strings of the two versions of the format, and of the
    // flattened form, which is not a layered document.
    static const char* const YM_TIFF_SOFTWARE_TAG;
    static const char* const YM_TIFF_SOFTWARE_TAG_V11;
    static const char* const YM_TIFF_SOFTWARE_TAG_FLATTENED;

    // Both make the private tag known to libtiff (once per process).
    ymLayeredTiffIO();
    void init();

    // True when the file is a layered document; width and height get its
    // canvas size when it has one (also for other TIFF files), 0 otherwise.
    bool getTiffDimensions(const ymOS::Filename& file, int& width, int& height);
    // Adds every layer of the document to `layerStack` (made by
    // PaintCore.NewLayerStack), bottom layer first, as the paint-layer
    // manager's counted images, and makes the document's current layer the
    // stack's current one; the manager's current stack does not change.
    // `metadata` (may be null) gets the document's facts. `loaded` is true
    // when all layers were read; a failure leaves the layers read before it.
    // A file that cannot be opened leaves `loaded` as it was, so set it false
    // before the call.
    void openTiffImg(const ymOS::Filename& file, int layerStack, bool& loaded, ymFileMetadata* metadata);
    // Fills the metadata alone.
    void openTiffImg(const ymOS::Filename& file, ymFileMetadata* metadata);
};

#endif
