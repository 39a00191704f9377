// RLA files as the reader (fmt_rla.cpp) and the writer (fmt_rla_write.cpp)
// both see them: the 740-byte big-endian header, the table of scanline
// offsets after it, and the byte run-length coding of each channel record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sys/types.h>
#include <vector>

#include "fb_internal.h"

namespace rla {

constexpr size_t kHeaderSize = 740;
// The offset table starts right after the header; an entry below this
// offset marks a scanline that is not written yet.
constexpr int32_t kTableOffset = static_cast<int32_t>(kHeaderSize);

// Byte offsets of the header fields.
enum HeaderOffset : size_t {
    kWindowLeft = 0,
    kWindowRight = 2,
    kWindowBottom = 4,
    kWindowTop = 6,
    kActiveLeft = 8,
    kActiveRight = 10,
    kActiveBottom = 12,
    kActiveTop = 14,
    kFrame = 16,
    kStorageType = 18,
    kChannelCount = 20,
    kMatteCount = 22,
    kAuxCount = 24,
    kRevision = 26,
    kGamma = 28,
    kRedPrimary = 44,
    kGreenPrimary = 68,
    kBluePrimary = 92,
    kWhitePoint = 116,
    kJobNumber = 140,
    kName = 144,
    kDescription = 272,
    kProgram = 400,
    kMachine = 464,
    kUser = 496,
    kDate = 528,
    kAspect = 548,
    kAspectRatio = 572,
    kChannelName = 580,
    kField = 612,
    kTime = 614,
    kFilter = 626,
    kChannelBits = 658,
    kMatteType = 660,
    kMatteBits = 662,
    kAuxType = 664,
    kAuxBits = 666,
    kAux = 668,
    kReserved = 700,
    kNext = 736,
};

// Sizes of the text fields (zero-terminated strings in zero-filled areas).
enum TextSize : size_t {
    kGammaSize = 16,
    kPrimarySize = 24,
    kNameSize = 128,
    kDescriptionSize = 128,
    kProgramSize = 64,
    kMachineSize = 32,
    kUserSize = 32,
    kDateSize = 20,
    kAspectSize = 24,
    kAspectRatioSize = 8,
    kChannelNameSize = 32,
    kTimeSize = 12,
    kFilterSize = 32,
};

} // namespace rla

// The header with its integer fields in host order. The text fields stay in
// `bytes`, the header as it is stored; field, matte type, auxiliary type and
// bits and next are written as 0 and never read.
struct RlaHeader {
    int16_t windowLeft, windowRight, windowBottom, windowTop;
    int16_t activeLeft, activeRight, activeBottom, activeTop;
    int16_t frame, storageType, channelCount, matteCount, auxCount, revision;
    int32_t jobNumber;
    int16_t channelBits, matteBits;
    uint8_t bytes[rla::kHeaderSize];
};

// Decodes the integer fields of a stored header; keeps its bytes.
void FBdecodeHeaderRLA(const uint8_t* stored, RlaHeader* header);
// The header as stored: its bytes with the integer fields in big-endian order.
void FBencodeHeaderRLA(const RlaHeader& header, uint8_t* stored);
// Stores `text` in a text field, cut so that its terminator fits.
void FBputTextRLA(RlaHeader* header, size_t offset, size_t size, const char* text);

// The driver record of an RLA handle (FBprivate::driver).
struct RlaState {
    RlaHeader header;
    // Byte planes red, green, blue, matte of one scanline, width bytes each.
    std::vector<uint8_t> planes;
    // Reader: the largest record a scanline may have (twice the width).
    // Writer: one scanline's four records, lengths included.
    std::vector<uint8_t> rleBuffer;
    // Scanline offsets in host order, entry 0 for the bottom scanline.
    std::vector<int32_t> offsets;
    int32_t firstScanline = 0;   // the scanline of entry 0
    int32_t currentScanline = 0; // the next to read or write, counting down
    bool tableReady = false;     // writer: the header step put the table on disk
    size_t tableStoredFrom = 0;  // writer: the entries from here up are on disk as they are here

    // Reader: file bytes read ahead from `windowStart`, so that the records
    // of consecutive scanlines come from one read.
    std::vector<uint8_t> window;
    off_t windowStart = 0;
    size_t windowLength = 0;
};

// Byte run-length coding of one record. A control byte c up to 127 stands for
// c + 1 copies of the byte after it; from 128 on, 256 - c literal bytes follow.
//
// Encodes `count` bytes; answers the coded length (at most 2 * count).
size_t FBpackRLA(const uint8_t* plane, uint8_t* coded, size_t count);
// Decodes a record of `length` bytes into at most `room` bytes; answers the
// bytes produced, or -1 when the record ends inside a packet or would
// produce more than `room` bytes.
long FBunpackRLA(const uint8_t* coded, size_t length, uint8_t* plane, size_t room);

// Seeks the handle's descriptor; on failure stores
// "FBseekRLA: (<name>) File seek failed: <reason>." and answers -1.
off_t FBseekRLA(FBprivate* p, off_t offset, int whence);
// Writes entries [from, to) of the offset table at their place, big-endian.
// A failed seek leaves the seek text; a short write stores `writeFailed`
// formatted with the file name and the reason.
bool FBputOffsetsRLA(FBprivate* p, RlaState* s, size_t from, size_t to, const char* writeFailed);

// Close slot of read and write handles: a write handle gets its final table.
int FBcloseRLA(FBprivate* p);
int FBget_BitsPerChannelRLA(FBprivate* p);

// The header's date text for a moment: month, day, hh:mm and year as the C
// library's ctime text gives them, 17 characters ("Jan  2 02:03 1980").
// Empty when the time cannot be represented.
void FBdateTextRLA(time_t when, char* text, size_t size);
