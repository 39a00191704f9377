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
    // Closes the stream and destroys the document. False for a null document
    // and for a document open for writing that has no stream, lost a write, or
    // whose stream could not be flushed and closed: its file is then not what
    // was written.
    static bool close(PSDFile* file);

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

    // ---- Writing, on a document opened with forWrite true ----
    // The order: writeFileStart; addLayer for index 0, 1, ... until
    // info.layerCount records are written; writeLayerChannel for every layer
    // in index order and every channel in entry order; writeMergedImage;
    // close. Every length is back-patched as soon as what it counts is
    // written. A call out of this order, or one that would not make a sound
    // document, fails with PSD_ERROR_CANNOT_WRITE (or the index errors 9, 12,
    // 13) and writes nothing; a write, seek or flush that fails is
    // PSD_ERROR_WRITE_FAILED, after which nothing more is written.

    // Header, colour mode data, image resources (call
    // PSDFileInfo::prepareImageResources on info first) and the start of the
    // layer and mask information. The header must be an RGB one of 8 bits and
    // three channels (PSDFileInfo::setHeader), 1 to 30000 pixels a side.
    static bool writeFileStart(PSDFile* file, const PSDFileInfo& info);
    // setLayer, then writeLayerRecord.
    bool addLayer(uint32_t index, PSDLayerMeta* record);
    // Holds a copy of the record at index (replacing one not yet written, or
    // appending when index is the number of records held).
    bool setLayer(PSDLayerMeta* record, uint32_t index);
    // Writes the record held at index from `record`, once; records are
    // written in index order. The record's width and height must be those of
    // its rectangle, its channel entries channelCount, and it may have no mask
    // data and no blending ranges. `written` is set on it and on the copy.
    bool writeLayerRecord(PSDLayerMeta* record, uint32_t index);
    // Appends the channel data of entry `channel` of record `layer` from a
    // plane of the record's width x height bytes: PackBits when the entry asks
    // for it and every row fits, raw otherwise.
    static bool writeLayerChannel(PSDFile* file, uint32_t layer, uint32_t channel, const uint8_t* plane);
    // The image data section from three consecutive planes (red, green, blue)
    // of the header's width x height bytes: compression 0 raw, 1 to 3
    // PackBits (raw when a row does not fit).
    static bool writeMergedImage(PSDFile* file, int32_t width, uint32_t height, int32_t compression,
                                 const uint8_t* planes);

    // The pieces, written at the stream's position. The channel writers
    // answer the bytes written or -1; writePackBitsChannel leaves nothing
    // behind when it answers -1 (the stream is back at its start).
    int32_t writeRawChannel(const uint8_t* plane, int32_t width, int32_t rows, bool withWord);
    int32_t writePackBitsChannel(const uint8_t* plane, uint32_t width, int32_t rows, bool withWord,
                                 bool useGivenTable, uint32_t tablePos);
    // A Pascal string of at most 255 characters, with spaces appended until
    // length byte and text take a multiple of four bytes, then zeros until
    // the bytes written are a multiple of pad. Answers the bytes written, or
    // 0 when the write failed.
    uint32_t writePascalString(const char* text, uint16_t pad);
    // Big-endian values; true when every byte was written.
    bool writeInt16(int16_t v);
    bool writeUInt16(uint16_t v);
    bool writeUInt8(uint8_t v);
    bool writeInt8(int8_t v);
    bool writeInt32(int32_t v);
    bool writeUInt32(uint32_t v);

    // Records a failure: the code, and the detail text getErrorText answers.
    // Answers false, for the failing step to return.
    bool fail(uint32_t code, const char* format, ...) __attribute__((format(printf, 3, 4)));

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

    // The stream as the channel coders write to it (psd_write_channels.cpp).
    class Sink;

    // Writer steps and stream access (psd_write.cpp, psd_write_channels.cpp).
    bool checkFileStart(const PSDFileInfo& source);
    bool writeHeader();
    bool writeColourModeData();
    bool writeImageResources();
    bool beginLayerAndMaskInfo();
    bool checkRecord(const PSDLayerMeta& record, uint32_t index);
    bool checkRecordToWrite(const PSDLayerMeta& record, uint32_t index);
    bool writeRecordFields(const PSDLayerMeta& record, PSDLayerMeta& held);
    bool checkChannelOrder(uint32_t layer, uint32_t channel, const uint8_t* plane);
    int32_t writeChannelData(const PSDLayerMeta& record, const PSDChannelInfo& entry, const uint8_t* plane);
    bool addChannelLength(const PSDChannelInfo& entry, int32_t n);
    bool advanceChannelCursor();
    bool finishLayerAndMaskInfo();
    bool checkMergedImage(int32_t width, uint32_t height, int32_t compression, const uint8_t* planes);
    bool writeMergedPlanes(uint32_t width, uint32_t height, bool packBits, const uint8_t* planes);
    bool writable();
    bool put(const void* data, size_t n);
    bool seekTo(uint64_t position);
    bool patchAt(uint64_t position, const void* data, size_t n);
    bool patchU32(uint64_t position, uint32_t v);
    bool rewindTo(uint64_t position);
    bool failWrite(const char* what, int err);

    // Writer state besides the public running lengths.
    struct WriteState {
        bool open = false;   // opened for writing
        bool failed = false; // a write, seek or flush failed
        bool started = false;
        uint64_t pos = 0; // where the stream stands
        uint64_t end = 0; // the end of what was written
        uint32_t recordsWritten = 0;
        uint32_t nextLayer = 0; // the channel to be written next
        uint32_t nextChannel = 0;
        bool layerAndMaskDone = false;
        bool mergedDone = false;
    };
    WriteState m_write;

    uint64_t m_fileSize = 0;
    uint64_t m_streamPos = UINT64_MAX; // where the stream stands; UINT64_MAX when unknown
    // Where each channel's data starts, by layer, so that a channel is found
    // without adding up the lengths of the channels before it.
    std::vector<std::vector<uint64_t>> m_channelDataStart;
    uint64_t m_channelDataEnd = 0; // where the channel data of the layer info ends
    std::string m_errorText;
    std::unique_ptr<uint8_t[]> m_scratch; // compressed data of the plane being decoded
    size_t m_scratchSize = 0;
};

} // namespace libPSD
} // namespace kivo
