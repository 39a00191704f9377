// Saves a paint-layer stack and its composite as a layered 8-bit RGB PSD
// document: one full-canvas layer record per layer of the stack (after an
// optional locked white background layer), PackBits channel data and the
// composite as the merged image.
#ifndef YM_PHOTOSHOP_FILE_EXPORTER_H
#define YM_PHOTOSHOP_FILE_EXPORTER_H

#include <cstdint>
#include <cstdio>

#include "base/ymOS.h"
#include "fb_export.h"
#include "imagecore/ilImage.h"
#include "ymFileMetadata.h"

class FB_API ymPhotoshopFileExporter {
  public:
    // An exporter holds no document between saves and may save any number
    // of times; copies are independent.
    ymPhotoshopFileExporter();
    ymPhotoshopFileExporter(const ymPhotoshopFileExporter& other);
    ymPhotoshopFileExporter& operator=(const ymPhotoshopFileExporter& other);
    virtual ~ymPhotoshopFileExporter();

    // Writes every layer of `layerStack` (a stack of PaintCore, bottom layer
    // first; each layer's image premultiplied RGBA, placed at its offset and
    // cut to the canvas) and `composite` as the merged image to `name`. The
    // composite gives the canvas size and must be 4-channel premultiplied
    // RGBA, bottom row first; the caller keeps it. With `withBackground` a
    // locked white layer goes below the others. The resolution comes from
    // `metadata` when given (per inch or per centimetre), else 100 pixels per
    // inch. True when the whole document was written; false for an empty
    // stack, a composite without pixels or of other channels, a side beyond
    // 30000, a file that cannot be made, memory that cannot be had, or any
    // failed write or close. The document is written beside `name` and
    // renamed into place once whole, so a failed save leaves no file behind
    // and a file that was there as it was (a device or pipe, or a file in a
    // folder that takes no new file, is written directly). No exception
    // leaves the call. The manager's current stack is the same afterwards
    // as before.
    //
    // One save at a time: the exporter and the paint-layer manager are not
    // locked.
    bool savePSDImg(ilSPMemoryImg& composite, const ymOS::Filename& name, int layerStack,
                    ymFileMetadata* metadata, bool withBackground);

  private:
    // The steps of one save, each appending its section of the file; callers
    // use savePSDImg only.

    // Where a layer record's channel list lies and the lengths it gets once
    // the channel data is written (big-endian, channels -1, 0, 1, 2).
    struct ChannelSizeEntry {
        uint32_t recordOffset;
        uint32_t channelCount;
        uint32_t lengths[4];
    };

    void WriteFileHeader();
    void WriteColourMode();
    void WriteImageResources();
    uint32_t WriteResolutionInfo();
    uint32_t WriteLayerState();
    void WriteLayerInformation();
    uint32_t WriteBackgroundRecord();
    uint32_t WriteLayerRecord(uint32_t index);
    uint32_t WriteBackgroundData();
    uint32_t WriteLayerData(uint32_t index);
    void WriteImageData(ilSPMemoryImg& composite);
    void BackPatchChannelSizes();
    uint8_t* PopulateCurLayerImage(uint32_t oneBasedIndex);
    uint8_t* PopulateChannel(uint32_t layerOldIndex, uint32_t channel);
    uint32_t WriteLayerChannels(ChannelSizeEntry& entry, const uint8_t* pixels, const uint8_t* constant);
    void WriteRecordCommon(ChannelSizeEntry& entry, const char blendKey[4], uint8_t opacity, uint8_t flags,
                           uint32_t extraLength);
    void drawLayer(ilImage* image, int64_t x, int64_t y);

    uint32_t width;
    uint32_t height;
    uint32_t xResolution;
    uint32_t yResolution;
    uint32_t layerCount;
    uint8_t backgroundColour[4];
    bool withBackground;
    FILE* file;
    ymOS::Filename fileName;
    int layerStack;
    ymFileMetadata metadata;
    ilSPMemoryImg* layerImage;
    uint8_t* channelPlane;
    int32_t xOffset;
    int32_t yOffset;
    ChannelSizeEntry* channelSizes;
    bool failed; // a write, seek or allocation of the current save failed
};

#endif
