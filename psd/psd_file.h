// An open Photoshop document: its stream, the last error, the section
// positions found while reading and the layer records. Every operation takes
// the document as its first argument and accepts null, answering null, false or
// PSD_ERROR_NO_FILE; failures are a false result plus a PSDError left in the
// document.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "psd_records.h"

namespace kivo {
namespace libPSD {

class PSDFile {
  public:
    uint32_t error = PSD_ERROR_NONE; // last PSDError
    FILE* stream = nullptr;          // null when opening failed
    PSDFileInfo info;
    uint32_t imageResourcesLength = 0;
    uint32_t layerAndMaskLength = 0;
    uint32_t layerInfoLength = 0;                      // layer info length, or the length of the "Lr16" block
    std::vector<std::unique_ptr<PSDLayerMeta>> layers; // file order, bottom layer first
    uint32_t channelDataStart = 0; // position of the first layer's channel data; 0 while no records were read
    uint32_t globalMaskEnd = 0;    // position after the global layer mask info; 0 while not read
    uint32_t globalMaskLength = 0;
    std::vector<uint8_t> globalMaskData; // globalMaskLength + 1 bytes
    uint32_t globalBlockCount = 0;
    std::vector<PSDTaggedBlock> globalBlocks;
    uint32_t mergedImageStart = 0; // position of the image data section; 0 while not located
    // Writer state.
    uint32_t layerAndMaskRunning = 0;
    uint32_t layerAndMaskLengthPos = 0;
    uint32_t layerInfoRunning = 0;
    uint32_t layerInfoLengthPos = 0;

    PSDFile() = default;
    PSDFile(const PSDFile&) = delete;
    PSDFile& operator=(const PSDFile&) = delete;
    ~PSDFile();

    // Opens a document by its UTF-8 path. For reading, everything in front of
    // the layer channel data is read. Answers the document also when opening
    // failed (error 3, 5, 14, 15 or 2; the header is then all zero); null only
    // when no document object could be made. Close it with close() in every case.
    static PSDFile* open(const char* utf8Path, bool forWrite);
    static void close(PSDFile* file);

    static PSDFileInfo* getInfo(PSDFile* file);
    static PSDLayerMeta* getLayer(PSDFile* file, uint32_t index);
    static uint32_t getError(PSDFile* file);
    // What the last failure was about, with the values involved; empty when
    // nothing failed.
    static const char* getErrorText(PSDFile* file);

    // Decodes channel number `channel` (the index into the record's channels)
    // of layer record `layer` into dst, which holds `samples` samples (two
    // bytes each in 16-bit documents). Every byte of those samples is left
    // decoded or zero, also after a failure, and nothing is written past them.
    static bool readLayerChannel(PSDFile* file, uint32_t layer, uint32_t channel, void* dst,
                                 uint64_t samples);
    // Decodes the red, green and blue planes of the merged image of an 8-bit
    // document into dst (3 * width * height bytes); `bytes` is the number of
    // image data bytes after the compression word (at most what the file
    // holds is read). Planes the document does not have stay zero.
    static bool readMergedImage(PSDFile* file, uint32_t width, uint32_t height, uint8_t* dst, uint64_t bytes);

    // Records a failure: the code, and the detail text getErrorText answers.
    void fail(uint32_t code, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // Reads n bytes at a file position; false when they are not all there.
    bool readAt(uint64_t position, void* dst, size_t n);
    uint64_t fileSize() const { return m_fileSize; }
    // A buffer of at least n bytes kept for the next decode; null when there
    // is no memory for it.
    uint8_t* scratch(size_t n);

  private:
    bool openForReading(const char* path);
    bool readHeader();
    bool readColourModeData(PSDReader& in);
    bool readImageResources(PSDReader& in);
    void readImageResource(PSDReader& resources);
    bool readLayerAndMaskInfo(PSDReader& in);
    bool readLayerRecords(PSDReader& layerInfo);
    bool seekPastLayerChannelData(PSDReader& layerInfo);
    void placeGlobalLayerMask(PSDReader& section);
    static bool globalMaskFits(PSDReader at);
    bool readGlobalLayerMask(PSDReader& section);
    bool readGlobalTaggedBlocks(PSDReader& section);
    // Reads a channel's compression word and data into the scratch buffer.
    bool locateChannel(uint32_t layer, uint32_t channel, const PSDLayerMeta** record, uint8_t word[2],
                       const uint8_t** data);
    // Drops everything read after a failure that leaves the layers unusable.
    void abandon();

    uint64_t m_fileSize = 0;
    uint64_t m_streamPos = UINT64_MAX; // where the stream stands; UINT64_MAX when unknown
    std::vector<uint64_t> m_layerDataStart;
    uint64_t m_channelDataEnd = 0; // where the channel data of the layer info ends
    std::string m_errorText;
    std::unique_ptr<uint8_t[]> m_scratch; // compressed data of the plane being decoded
    size_t m_scratchSize = 0;
};

} // namespace libPSD
} // namespace kivo
