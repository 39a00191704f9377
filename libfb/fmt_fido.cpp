// FIDO: Cineon 4.5 film scans. A 2048-byte header, a user-data area, then one
// 32-bit word per pixel holding three 10-bit printing-density codes, top line
// first. Files are written little-endian and read in either byte order (told
// apart by the magic number); codes and the library's 8-bit linear values are
// converted through two tables built for reference black 95, reference white
// 685 and 0.002 density per code.
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "bytes.h"
#include "fmt_codecs.h"
#include "fb_limits.h"
#include "fmt_stream.h"

namespace {

constexpr int kHeaderSize = 2048;
constexpr uint32_t kUserDataLength = 30208;
constexpr uint32_t kMagic = 0x802A5FD7;
constexpr uint32_t kUndefined = 0xFFFFFFFF;
constexpr uint32_t kUndefinedFloat = 0x7F800000;
constexpr int kPackingWritten = 5;

// Header fields, by offset.
enum HeaderField : int {
    kMagicAt = 0,
    kPixelOffsetAt = 4,
    kGenericLengthAt = 8,
    kIndustryLengthAt = 12,
    kUserDataLengthAt = 16,
    kFileSizeAt = 20,
    kVersionAt = 24,
    kFileNameAt = 32,
    kDateAt = 132,
    kTimeAt = 144,
    kChannelCountAt = 193,
    kChannelRecordsAt = 196,
    kPrimariesAt = 420, // white point, red, green, blue: eight floats
    kPackingAt = 681,
    kSourceNameAt = 720,
    kSourceDateAt = 820,
    kSourceTimeAt = 832,
    kInputDeviceAt = 844,
    kXPitchAt = 972,
    kYPitchAt = 976,
    kGammaAt = 980,
    kFilmBytesAt = 1024, // manufacturer, type, perforation offset, unused
    kPrefixAt = 1028,
    kCountAt = 1032,
    kFramePositionAt = 1068,
    kFrameRateAt = 1072,
};
constexpr int kNameLength = 100;
constexpr int kDateLength = 12;

// A channel record: 28 bytes, eight of them.
constexpr int kChannelRecordSize = 28;
constexpr int kChannelRecords = 8;
enum ChannelField : int {
    kDesignatorAt = 1,
    kBitsAt = 2,
    kPixelsPerLineAt = 4,
    kLinesAt = 8,
    kMinDataAt = 12,
    kMinQuantityAt = 16,
    kMaxDataAt = 20,
    kMaxQuantityAt = 24,
};

// The header's 32-bit number fields, which a file of the other byte order
// stores reversed. Text and single bytes are never reversed.
constexpr int kNumberWordCount = 6 + kChannelRecords * 6 + 8 + 11;
constexpr std::array<uint16_t, kNumberWordCount> numberWords() {
    std::array<uint16_t, kNumberWordCount> words{};
    int n = 0;
    for (int at = 0; at <= 20; at += 4)
        words[n++] = static_cast<uint16_t>(at);
    for (int c = 0; c < kChannelRecords; ++c)
        for (int at = 4; at <= 24; at += 4)
            words[n++] = static_cast<uint16_t>(kChannelRecordsAt + kChannelRecordSize * c + at);
    for (int at = kPrimariesAt; at <= 448; at += 4)
        words[n++] = static_cast<uint16_t>(at);
    for (int at : {684, 688, 712, 716, 972, 976, 980, 1028, 1032, 1068, 1072})
        words[n++] = static_cast<uint16_t>(at);
    return words;
}
constexpr std::array<uint16_t, kNumberWordCount> kNumberWords = numberWords();

struct FidoState {
    int32_t readLine;  // next line to read, from 1
    int32_t writeLine; // next line to write, from 1 (for messages)
    int redShift, greenShift, blueShift;
    uint32_t redMask, greenMask, blueMask;
    bool swapNumbers;            // the file stores its numbers in the other byte order
    uint8_t* row;                // one line of pixel words as stored
    uint8_t header[kHeaderSize]; // always in the little-endian layout
};

FidoState* stateOf(FBprivate* p) {
    return static_cast<FidoState*>(p->driver);
}

void freeState(FBprivate* p) {
    FidoState* s = stateOf(p);
    if (!s) return;
    free(s->row);
    free(s);
    p->driver = nullptr;
}

// ---- Conversion tables ------------------------------------------------------

constexpr double kBlack = 95, kWhite = 685, kDisplayGamma = 1.7;
constexpr int kSoftClip = 1;

struct Tables {
    uint8_t logToLin[1024];
    int linToLog[256];
};

// Printing density of code x relative to white, as a linear light value.
double densityToLinear(double x, double white, double displayGamma) {
    return pow(pow(10.0, (x - white) * 0.002 / 0.6), displayGamma / 1.7);
}

void makeLogToLin(uint8_t* table, double black, double white, double displayGamma, int softClip) {
    const double blackOffset = densityToLinear(black, white, displayGamma);
    const double gain = 255.0 / (1.0 - blackOffset);
    const double offset = gain - 255.0;
    const double breakPoint = white - softClip;
    const double kneeOffset = densityToLinear(breakPoint, white, displayGamma) * gain - offset;
    const double kneeGain = (255.0 - kneeOffset) / pow(5.0 * softClip, softClip / 100.0);
    for (int i = 0; i < 1024; ++i) {
        double v;
        if (i < black)
            v = 0;
        else if (i > breakPoint)
            v = pow(i - breakPoint, softClip / 100.0) * kneeGain + kneeOffset;
        else
            v = densityToLinear(i, white, displayGamma) * gain - offset;
        const int t = static_cast<int>(v);
        table[i] = static_cast<uint8_t>(t > 255 ? 255 : t < 0 ? 0 : t);
    }
}

void makeLinToLog(int* table, double black, double white, double displayGamma) {
    const double blackOffset = densityToLinear(black, white, displayGamma);
    const double gain = 255.0 / (1.0 - blackOffset);
    const double offset = gain - 255.0;
    for (int v = 0; v < 256; ++v)
        table[v] =
            static_cast<int>(log10(pow((v + offset) / gain, 1.7 / displayGamma)) / (0.002 / 0.6) + white);
}

// Both tables depend on nothing but the constants above, so one build serves
// every handle of the process.
const Tables& tables() {
    static const Tables built = [] {
        Tables t;
        makeLogToLin(t.logToLin, kBlack, kWhite, kDisplayGamma, kSoftClip);
        makeLinToLog(t.linToLog, kBlack, kWhite, kDisplayGamma);
        return t;
    }();
    return built;
}

// ---- Header -----------------------------------------------------------------

uint32_t field32(const FidoState* s, int at) {
    return bytes::get_u32le(s->header + at);
}

int channelField(int channel, int at) {
    return kChannelRecordsAt + kChannelRecordSize * channel + at;
}

// Reverses the number words of a header stored in the other byte order, so
// that every field reads the same whatever order the file has.
void normaliseHeader(FidoState* s) {
    if (!s->swapNumbers) return;
    for (uint16_t at : kNumberWords) {
        uint8_t* w = s->header + at;
        bytes::put_u32le(w, bytes::get_u32be(w));
    }
}

// Shifts and masks of the two packings a reader meets: 5, the codes at the
// top of the word; 6, at the bottom.
bool setPacking(FidoState* s, int packing) {
    if (packing != 5 && packing != 6) {
        FBerrorf("Don't understand packing value of %d.\n", packing);
        return false;
    }
    const int low = packing == 5 ? 2 : 0;
    s->blueShift = low;
    s->greenShift = low + 10;
    s->redShift = low + 20;
    s->blueMask = 0x3FFu << s->blueShift;
    s->greenMask = 0x3FFu << s->greenShift;
    s->redMask = 0x3FFu << s->redShift;
    return true;
}

// Everything the reader takes from a header just read: the byte order, the
// pixel data's place, its packing and the picture's size, each checked
// against the file before anything is positioned or allocated for it.
bool acceptHeader(FBprivate* p, FidoState* s) {
    const char* name = p->fb->name;
    const uint32_t asRead = bytes::get_u32le(s->header + kMagicAt);
    if (asRead != kMagic && bytes::get_u32be(s->header + kMagicAt) != kMagic) {
        FBerrorf("input file %s not Fido format (0x%lx)\n", name, static_cast<unsigned long>(asRead));
        return false;
    }
    s->swapNumbers = asRead != kMagic;
    normaliseHeader(s);

    const uint32_t pixelOffset = field32(s, kPixelOffsetAt);
    if (pixelOffset < kHeaderSize) {
        FBerrorf("FBopen: (%s) FIDO pixel data inside the header (offset=%lu, limit=%d)", name,
                 static_cast<unsigned long>(pixelOffset), kHeaderSize);
        return false;
    }
    if (!setPacking(s, s->header[kPackingAt])) return false;
    const uint32_t width = field32(s, channelField(0, kPixelsPerLineAt));
    const uint32_t height = field32(s, channelField(0, kLinesAt));
    if (!FBcheckSize(p, "FBopen", static_cast<long>(width), static_cast<long>(height))) return false;

    // A header that declares far more pixel data than the file holds past its
    // pixel offset is not a cut-off picture but a header over nothing; it is
    // refused before anyone allocates a frame for it.
    uint64_t fileSize;
    if (!FBregularFileSize(p->fd, &fileSize)) return true;
    using decode_bound::Codec;
    const size_t declared = 4 * static_cast<size_t>(width) * height;
    const size_t held = decode_bound::storedBytes(fileSize > pixelOffset ? fileSize - pixelOffset : 0);
    return FBcheckDeclaredSize(
        Codec::StoredCutShort, declared, held, 0,
        "FBopen: (%s) FIDO pixel data far beyond the file's size (bytes=%zu, limit=%zu).", name, declared,
        decode_bound::mostDecoded(Codec::StoredCutShort, held, 0));
}

void putFloat(uint8_t* at, float value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    bytes::put_u32le(at, bits);
}

// A text field: at most size - 1 characters, the rest zero bytes.
void putText(uint8_t* at, int size, const char* text) {
    const size_t n = strnlen(text, static_cast<size_t>(size - 1));
    memcpy(at, text, n);
    memset(at + n, 0, static_cast<size_t>(size) - n);
}

void putChannelRecord(uint8_t* h, int c, uint32_t width, uint32_t height) {
    uint8_t* r = h + channelField(c, 0);
    r[kDesignatorAt] = static_cast<uint8_t>(c + 1);
    r[kBitsAt] = 10;
    bytes::put_u32le(r + kPixelsPerLineAt, width);
    bytes::put_u32le(r + kLinesAt, height);
    putFloat(r + kMinDataAt, 0.0f);
    putFloat(r + kMinQuantityAt, 0.0f);
    putFloat(r + kMaxDataAt, 1023.0f);
    putFloat(r + kMaxQuantityAt, 2.046f);
}

// A new header of a file the writer makes: three 10-bit channels in packing
// 5, the creation time of now, everything unknown marked undefined.
void initHeader(FidoState* s, const char* name, uint32_t width, uint32_t height, uint32_t userDataLength) {
    uint8_t* h = s->header;
    memset(h, 0, kHeaderSize);
    bytes::put_u32le(h + kMagicAt, kMagic);
    bytes::put_u32le(h + kPixelOffsetAt, kHeaderSize + userDataLength);
    bytes::put_u32le(h + kGenericLengthAt, 1024);
    bytes::put_u32le(h + kIndustryLengthAt, 1024);
    bytes::put_u32le(h + kUserDataLengthAt, userDataLength);
    bytes::put_u32le(h + kFileSizeAt, kHeaderSize + userDataLength + 4 * width * height);
    putText(h + kVersionAt, 8, "V4.5");

    char date[kDateLength] = {0}, clock[kDateLength] = {0};
    const time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local)) {
        strftime(date, sizeof date, "%Y:%m:%d", &local);
        strftime(clock, sizeof clock, "%H:%M:%S+10", &local);
    }
    for (int at : {kFileNameAt, kSourceNameAt})
        putText(h + at, kNameLength, name);
    for (int at : {kDateAt, kSourceDateAt})
        putText(h + at, kDateLength, date);
    for (int at : {kTimeAt, kSourceTimeAt})
        putText(h + at, kDateLength, clock);

    h[kChannelCountAt] = 3;
    h[kChannelCountAt + 1] = h[kChannelCountAt + 2] = 0xFF;
    for (int c = 0; c < 3; ++c)
        putChannelRecord(h, c, width, height);
    for (int at = kPrimariesAt; at <= 448; at += 4)
        bytes::put_u32le(h + at, kUndefinedFloat);
    h[kPackingAt] = kPackingWritten;
    putText(h + kInputDeviceAt, 64, "Orvik");
    putFloat(h + kXPitchAt, 166.67f);
    putFloat(h + kYPitchAt, 166.67f);
    bytes::put_u32le(h + kGammaAt, kUndefinedFloat);

    memset(h + kFilmBytesAt, 0xFF, 4);
    for (int at : {kPrefixAt, kCountAt, kFramePositionAt})
        bytes::put_u32le(h + at, kUndefined);
    bytes::put_u32le(h + kFrameRateAt, kUndefinedFloat);
}

// ---- Slots ------------------------------------------------------------------

int bitsPerChannelFIDO(FBprivate* p) {
    const FidoState* s = stateOf(p);
    return s ? s->header[channelField(0, kBitsAt)] : 0;
}

int readLineFIDO(FBprivate* p, void* row) {
    auto* out = static_cast<uint8_t*>(row);
    FB* fb = p->fb;
    FidoState* s = stateOf(p);
    if (s->readLine > fb->height) {
        FBerrorf("FB: attempt to read past EOF on FIDO file '%s'.\n", fb->name);
        return -1;
    }
    const int width = fb->width;
    if (FBbufferedRead(p, s->row, 4 * width) < 4 * width) {
        FBerrorf("missing data in FIDO file (line %d)", s->readLine);
        return -1;
    }
    const uint8_t* lut = tables().logToLin;
    const uint8_t* in = s->row;
    for (int x = 0; x < width; ++x, in += 4, out += 4) {
        const uint32_t word = s->swapNumbers ? bytes::get_u32be(in) : bytes::get_u32le(in);
        const uint8_t r = lut[(word & s->redMask) >> s->redShift];
        const uint8_t g = lut[(word & s->greenMask) >> s->greenShift];
        const uint8_t b = lut[(word & s->blueMask) >> s->blueShift];
        out[0] = r;
        out[1] = g;
        out[2] = b;
        out[3] = static_cast<uint8_t>((r + g + b) / 3);
    }
    ++s->readLine;
    --fb->row;
    return width;
}

// One line: the codes of R, G and B (of A alone for one channel) in the
// fields of packing 5; the two bits below the fields stay zero.
int writeLineFIDO(FBprivate* p, void* row) {
    auto* in = static_cast<uint8_t*>(row);
    FB* fb = p->fb;
    FidoState* s = stateOf(p);
    const int width = fb->width;
    const int* lut = tables().linToLog;
    const bool grey = fb->channels == 1;
    uint8_t* out = s->row;
    for (int x = 0; x < width; ++x, in += 4, out += 4) {
        const uint32_t r = static_cast<uint32_t>(lut[grey ? in[3] : in[0]]);
        const uint32_t g = static_cast<uint32_t>(lut[grey ? in[3] : in[1]]);
        const uint32_t b = static_cast<uint32_t>(lut[grey ? in[3] : in[2]]);
        bytes::put_u32le(out, (r << s->redShift & s->redMask) | (g << s->greenShift & s->greenMask) |
                                  (b << s->blueShift & s->blueMask));
    }
    if (FBbufferedWrite(p, s->row, 4 * width) < 4 * width) {
        FBerrorf("missing data in image file '%s' (line %d)", fb->name, s->writeLine);
        return -1;
    }
    ++s->writeLine;
    --fb->row;
    return width;
}

int headerFIDO(FBprivate* p) {
    FB* fb = p->fb;
    FidoState* s = stateOf(p);
    if (!FBacceptWriteFIDO(p, fb->mode, fb->width, fb->height, fb->channels)) return 0;
    fb->format = FBformat::FIDO;
    fb->row = static_cast<int16_t>(fb->height - 1);
    s->writeLine = 1;
    s->swapNumbers = false;
    initHeader(s, fb->name, static_cast<uint32_t>(fb->width), static_cast<uint32_t>(fb->height),
               kUserDataLength);
    s->row = static_cast<uint8_t*>(FBcalloc(4 * static_cast<size_t>(fb->width), "FBopen"));
    setPacking(s, kPackingWritten);
    if (FBbufferedWrite(p, s->header, kHeaderSize) < kHeaderSize) {
        FBerrorf("header write failed for '%s'\n", fb->name);
        return 0;
    }
    static const uint8_t zeros[4096] = {0};
    for (uint32_t left = kUserDataLength; left > 0;) {
        const int step = static_cast<int>(left < sizeof zeros ? left : sizeof zeros);
        if (FBbufferedWrite(p, zeros, step) < step) {
            FBerrorf("extending file %s for %lu byte variable data space failed\n", fb->name,
                     static_cast<unsigned long>(kUserDataLength));
            return 0;
        }
        left -= static_cast<uint32_t>(step);
    }
    return 1;
}

int closeFIDO(FBprivate* p) {
    const bool finished = FBfinishCodecFile(p);
    freeState(p);
    return finished;
}

FidoState* newState(FBprivate* p) {
    auto* s = static_cast<FidoState*>(FBcalloc(sizeof(FidoState), "FBopen"));
    p->driver = s;
    return s;
}

int openFailed(FBprivate* p) {
    freeState(p);
    return 0;
}

} // namespace

constexpr FBslots FBreadSlotsFIDO = FBslots()
                                        .withRead(FBframeSlot<readLineFIDO>, readLineFIDO)
                                        .withBitsPerChannel(bitsPerChannelFIDO)
                                        .withClose(closeFIDO);
// The header step makes the row buffer the row writer works in; it always
// runs before the first write (FBopenWithDriver).
constexpr FBslots FBwriteSlotsFIDO = FBslots()
                                         .withWrite(FBframeSlot<writeLineFIDO>, writeLineFIDO)
                                         .withHeader(headerFIDO)
                                         .withBitsPerChannel(bitsPerChannelFIDO)
                                         .withClose(closeFIDO);

int FBopenReadFIDO(FBprivate* p) {
    FB* fb = p->fb;
    if (!FBrewindHandle(p, "FBopen: (%s) Can't read FIDO format from a pipe.",
                        "FBopen: (%s) File seek failed: %s."))
        return 0;
    FBallocReadBuffer(p);
    FidoState* s = newState(p);
    s->readLine = 1;
    if (FBbufferedRead(p, s->header, kHeaderSize) < kHeaderSize) {
        FBerrorf("error reading header for FIDO file '%s'\n", fb->name);
        return openFailed(p);
    }
    if (!acceptHeader(p, s)) return openFailed(p);
    const off_t pixelOffset = static_cast<off_t>(field32(s, kPixelOffsetAt));
    if (lseek(p->fd, pixelOffset, SEEK_SET) != pixelOffset) {
        FBerrorf("FBopen: (%s) File seek failed: %s.", fb->name, strerror(errno));
        return openFailed(p);
    }
    p->bufferCursor = p->bufferEnd = p->bufferBase;

    FBinstallSlots(p, FBreadSlotsFIDO);
    fb->channels = s->header[kChannelCountAt];
    fb->width = static_cast<int16_t>(field32(s, channelField(0, kPixelsPerLineAt)));
    fb->height = static_cast<int16_t>(field32(s, channelField(0, kLinesAt)));
    fb->row = static_cast<int16_t>(fb->height - 1);
    fb->format = FBformat::FIDO;
    s->row = static_cast<uint8_t*>(FBcalloc(4 * static_cast<size_t>(fb->width), "FBopen"));
    return 1;
}

bool FBacceptWriteFIDO(FBprivate* p, int, int width, int height, int channels) {
    // The row buffer and the header's size fields come from these values.
    if (!FBcheckSize(p, "FBopen", width, height)) return false;
    if (channels < 1) {
        FBerrorf("FBopen: can't write %d channels to FIDO file \"%s\"", channels, p->fb->name);
        return false;
    }
    return true;
}

int FBopenWriteFIDO(FBprivate* p) {
    if (!FBopenOutput(p, nullptr, "FB: Can't open file \"%s\" for writing. %s")) return 0;
    FBallocWriteBuffer(p);
    newState(p);
    FBinstallSlots(p, FBwriteSlotsFIDO);
    tables();
    return 1;
}

int FBlogToLinFIDO(int code) {
    if (code < 0) return 0;
    if (code >= 1024) return 255;
    return tables().logToLin[code];
}

int FBlinToLogFIDO(int value) {
    if (value < 0) return 0;
    if (value > 255) return 685;
    return tables().linToLog[value];
}
