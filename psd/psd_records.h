// The records of the PSD library: a document's header, colour mode data and
// image resources (PSDFileInfo), one layer record (PSDLayerMeta) and the small
// records they hold, with the library's error codes and blend modes. Values in
// memory are in host byte order unless a field says otherwise; a four-character
// signature or key is the u32 whose most significant byte is its first
// character ("8BPS" is 0x38425053).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kivo {
namespace libPSD {

// A four-character code as the u32 the records hold.
constexpr uint32_t psdKey(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8 | static_cast<uint8_t>(text[3]);
}

constexpr uint32_t kSignaturePSD = psdKey("8BPS");
constexpr uint32_t kSignature8BIM = psdKey("8BIM");
// Some writers sign tagged blocks "8B64"; in a version-1 document their lengths
// are still four bytes.
constexpr uint32_t kSignature8B64 = psdKey("8B64");
constexpr uint32_t kBlendNormalKey = psdKey("norm");

// The codes left in PSDFile::error.
enum PSDError : uint32_t {
    PSD_ERROR_NONE = 0,
    PSD_ERROR_OUT_OF_MEMORY = 2,
    PSD_ERROR_CANNOT_OPEN = 3,
    PSD_ERROR_NOT_PSD = 5,          // signature not "8BPS" or version not 1
    PSD_ERROR_NO_FILE = 8,          // answered for a null document, never stored
    PSD_ERROR_LAYER_INDEX = 9,      // writer
    PSD_ERROR_NO_SIGNATURE = 10,    // writer: header signature not set
    PSD_ERROR_NO_LAYER_RECORD = 12, // writer
    PSD_ERROR_CHANNEL_INDEX = 13,   // writer
    // Damage found while reading.
    PSD_ERROR_BAD_HEADER = 14,          // a header field outside what a document can hold
    PSD_ERROR_DAMAGED = 15,             // a length, count or offset past the end of its section or the file
    PSD_ERROR_UNKNOWN_COMPRESSION = 16, // a compression word other than 0 to 3
    PSD_ERROR_BAD_CHANNEL_DATA = 17,    // compressed data that does not decode to the whole plane
    // Writer.
    PSD_ERROR_WRITE_FAILED = 18, // a write, seek or close of the document failed; nothing more is written
    PSD_ERROR_CANNOT_WRITE = 19, // asked for something that would not make a sound document; nothing written
};

// The value PSDLayerMeta::getBlendMode gives for each blend key.
enum PSDBlendMode : uint32_t {
    PSD_BLEND_NORMAL = 0,        // "norm"
    PSD_BLEND_MULTIPLY = 1,      // "mul "
    PSD_BLEND_DARKEN = 2,        // "dark"
    PSD_BLEND_DIFFERENCE = 3,    // "diff"
    PSD_BLEND_EXCLUSION = 4,     // "smud"
    PSD_BLEND_HARD_LIGHT = 5,    // "hLit"
    PSD_BLEND_COLOUR_DODGE = 6,  // "div "
    PSD_BLEND_LIGHTEN = 7,       // "lite"
    PSD_BLEND_SCREEN = 8,        // "scrn"
    PSD_BLEND_COLOUR_BURN = 9,   // "idiv"
    PSD_BLEND_OVERLAY = 10,      // "over"
    PSD_BLEND_HUE = 11,          // "hue "
    PSD_BLEND_SATURATION = 12,   // "sat "
    PSD_BLEND_LUMINOSITY = 13,   // "lum "
    PSD_BLEND_COLOUR = 14,       // "colr"
    PSD_BLEND_DISSOLVE = 15,     // "diss"
    PSD_BLEND_SOFT_LIGHT = 16,   // "sLit"
    PSD_BLEND_LINEAR_DODGE = 17, // "lddg"
    PSD_BLEND_VIVID_LIGHT = 18,  // "vLit"
    PSD_BLEND_LINEAR_BURN = 19,  // "lbrn"
    PSD_BLEND_LINEAR_LIGHT = 20, // "lLit"
    PSD_BLEND_PIN_LIGHT = 21,    // "pLit"
    PSD_BLEND_HARD_MIX = 22,     // "hMix"
    PSD_BLEND_OTHER = 23,        // any other key
};

// The word in front of channel data and merged image data.
enum PSDCompression : uint16_t {
    PSD_COMPRESSION_RAW = 0,
    PSD_COMPRESSION_PACKBITS = 1,      // big-endian u16 byte count per row, then the packed rows
    PSD_COMPRESSION_ZIP = 2,           // one zlib stream
    PSD_COMPRESSION_ZIP_PREDICTED = 3, // one zlib stream of row-wise differences
};

// Edges in pixels; bottom and right exclusive.
struct PSDRect {
    int32_t top = 0;
    int32_t left = 0;
    int32_t bottom = 0;
    int32_t right = 0;

    PSDRect& set(int32_t newLeft, int32_t newTop, int32_t newRight, int32_t newBottom);
};

// Image resource 1005, fields in file order. Filled by the reader it holds
// host-order values; filled by the setters of PSDFileInfo it holds file-order
// (big-endian) values, ready to be copied into a resource as they are.
struct PSDResolutionInfo {
    uint32_t hRes = 0; // 16.16 fixed point, pixels per unit
    uint16_t hResUnit = 0;
    uint16_t widthUnit = 0;
    uint32_t vRes = 0;
    uint16_t vResUnit = 0;
    uint16_t heightUnit = 0;
};

// One image resource block.
struct PSDImageResource {
    uint32_t signature = 0; // "8BIM"
    uint16_t id = 0;
    std::string name;          // the block's Pascal string name; empty when it has none
    uint32_t size = 0;         // data size rounded up to even
    std::vector<uint8_t> data; // `size` bytes; empty for 1005, 1024 and 1057, decoded into PSDFileInfo
};

// One channel entry of a layer record.
struct PSDChannelInfo {
    int16_t id;         // 0, 1, 2 red, green, blue; -1 transparency; others other channels
    uint32_t length;    // bytes of channel data in the file, the 2-byte compression word included
    uint32_t compress;  // writer: non-zero asks for PackBits
    uint32_t lengthPos; // writer: file position of the record's length field of this channel

    PSDChannelInfo() : id(0), length(0), compress(0), lengthPos(0) {}
};

// One additional-information block.
struct PSDTaggedBlock {
    uint32_t signature = 0;
    uint32_t key = 0;
    uint32_t length = 0;
    std::vector<uint8_t> data; // empty when the block's content was decoded or is empty
};

struct PSDHeader {
    uint32_t signature = 0;
    uint16_t version = 0;
    uint8_t reserved[6] = {};
    uint16_t channels = 0;
    uint32_t height = 0;
    uint32_t width = 0;
    uint16_t depth = 0; // bits per channel
    uint16_t mode = 0;  // colour mode; 3 is RGB
};

// Image resource 1057.
struct PSDVersionInfo {
    uint32_t version = 0;
    uint8_t hasRealMergedData = 0;
    uint32_t writerNameLength = 0;   // UTF-16 code units
    std::vector<uint8_t> writerName; // the UTF-16BE bytes as stored, then a zero byte
    uint32_t readerNameLength = 0;
    std::vector<uint8_t> readerName;
    uint32_t fileVersion = 0;
};

// A document's header record: header, colour mode data and image resources.
class PSDFileInfo {
  public:
    std::unique_ptr<PSDResolutionInfo> resolution; // resource 1005; null when the document has none
    uint32_t resourcesLength = 0;                  // image resources length as a writer writes it
    std::vector<uint8_t> colourModeData;           // empty when the section is empty
    uint32_t colourModeLength = 0;
    std::unique_ptr<uint16_t> layerState; // resource 1024; null when absent
    PSDHeader header;
    PSDVersionInfo versionInfo;
    uint32_t layerCount = 0;                                  // number of layer records
    std::vector<std::unique_ptr<PSDImageResource>> resources; // every resource block in file order

    PSDFileInfo() = default;
    PSDFileInfo(const PSDFileInfo&) = delete;
    // Deep copy that appends the source's resources to this record's and
    // leaves versionInfo as it is.
    PSDFileInfo& operator=(const PSDFileInfo& source);

    // Brings resources 1005 and 1024 up to date from `resolution` and
    // `layerState` (appending them when the list has none) and sets
    // `resourcesLength` to the length of the resources as written. Call it
    // after the setters, before PSDFile::writeFileStart.
    void prepareImageResources();

    float getHorizontalResolution() const;
    float getVerticalResolution() const;
    uint16_t getResolutionUnit() const;
    // The setters store big-endian values (see PSDResolutionInfo).
    void setHorizontalResolution(float x);
    void setVerticalResolution(float x);
    void setResolutionUnit(uint16_t unit);
    void setLayerState(uint16_t value);
    bool setColourModeData(const uint8_t* data, uint32_t length);
    void setHeader(uint32_t width, uint32_t height, uint16_t depth, uint16_t channels);
    void freeVersionInfo();
};

class PSDFile;
class PSDReader;

// Every field of a layer record but its name; copied member by member.
struct PSDLayerFields {
    int32_t top = 0;
    int32_t left = 0;
    int32_t bottom = 0;
    int32_t right = 0;
    uint16_t channelCount = 0;
    std::vector<PSDChannelInfo> channels; // one entry per channel, file order
    uint32_t blendSignature = kSignature8BIM;
    uint32_t blendKey = kBlendNormalKey;
    uint8_t clipping = 0;
    uint8_t filler = 0;
    uint32_t extraLength = 0;
    uint32_t maskLength = 0; // 0 none; 20 and 36 are the usual forms
    int32_t maskTop = 0;
    int32_t maskLeft = 0;
    int32_t maskBottom = 0;
    int32_t maskRight = 0;
    uint8_t defaultColour = 0;
    uint8_t maskFlags = 0;
    int32_t realTop = 0;
    int32_t realLeft = 0;
    int32_t realBottom = 0;
    int32_t realRight = 0;
    uint8_t realFlags = 0;
    uint8_t realBackground = 0;
    uint32_t blendRangesLength = 0;
    uint32_t greySource = 65535;
    uint32_t greyDest = 65535;
    std::vector<uint32_t> channelRanges; // source, destination range per further channel
    uint32_t width = 0;                  // right - left
    uint32_t height = 0;                 // bottom - top
    uint32_t pixelCount = 0;             // width * height
    uint32_t blockCount = 0;
    std::vector<PSDTaggedBlock> blocks;
    uint32_t sectionType = 0; // "lsct" block
    uint32_t sectionBlendSignature = 0;
    uint32_t sectionBlendKey = 0;
    uint32_t layerId = 0; // "lyid" block
    uint8_t opacity = 255;
    uint8_t flags = 0x28; // bit 0 transparency protected, bit 1 hidden
    bool written = false; // writer: the record has been written
};

// One layer record.
class PSDLayerMeta : public PSDLayerFields {
  public:
    char* name = nullptr; // owned NUL-terminated layer name (UTF-8 when the record had a Unicode name)

    PSDLayerMeta() = default;
    PSDLayerMeta(const PSDLayerMeta& source);
    PSDLayerMeta& operator=(const PSDLayerMeta& source);
    ~PSDLayerMeta();

    PSDBlendMode getBlendMode() const;
    const char* getName() const { return name; }
    void setName(const char* text);
    void setOpacity(float x);
    float getOpacity() const;
    void setTransparencyProtected(bool on);
    void setVisible(bool visible);
    bool isVisible() const;
    // Writer: creates the channel entries of a new record with `width` and
    // `height` set: ids -1, 0, 1, 2 for 4 channels, 0, 1, 2 for 3, each asking
    // for PackBits when `compress` is not 0. Nothing unless `count` equals
    // `channelCount` and is 3 or 4.
    void initChannels(uint32_t compress, uint16_t count);

    // Reads one record from the layer info and leaves `in` at the record's end
    // by its extra data length. False when the record's fixed part or its
    // extra data runs past the layer info; damage inside the extra data is
    // only recorded in the document's error.
    bool read(PSDFile* file, PSDReader& in);

  private:
    bool readExtraData(PSDFile* file, PSDReader& extra, uint32_t index);
    void readTaggedBlocks(PSDFile* file, PSDReader& extra, uint32_t index);
};

} // namespace libPSD
} // namespace kivo
