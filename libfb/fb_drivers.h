// The format drivers: their open functions, the slot sets their opens
// install, the few operations the core calls directly, and the driver table
// (fb_drivers.cpp), the one list of formats, in probe order, from which
// detection, the write dispatch, the output override, the extension names
// and lists, the conversion's writers and readers, the fuzz harness and the
// benchmarks take what they know of a format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fb_internal.h"

// Read-opens: 1 opened, 0 failed (message stored), -1 not this format (only
// the readers chosen by suffix before the BMP test may answer it).
int FBopenReadTIFF(FBprivate* p);
int FBopenReadSGI(FBprivate* p);
int FBopenReadRLA(FBprivate* p);
int FBopenReadGIF(FBprivate* p);
int FBopenReadTGA(FBprivate* p);
int FBopenReadBMP(FBprivate* p);
int FBopenReadJPEG(FBprivate* p);
int FBopenReadEXR(FBprivate* p);
int FBopenReadHDR(FBprivate* p);
int FBopenReadPNG(FBprivate* p);
int FBopenReadPIX(FBprivate* p, const int16_t* header);
int FBopenReadPIX32(FBprivate* p, const int16_t* header);

// The requests each writer's header step refuses, as FBwriteAccept checks
// them; the write dispatch runs them before the write-open creates a file.
bool FBacceptWritePIX(FBprivate* p, int mode, int width, int height, int channels);
bool FBacceptWriteSGI(FBprivate* p, int mode, int width, int height, int channels);
bool FBacceptWriteTIFF(FBprivate* p, int bits, int mode, int width, int height, int channels);
bool FBacceptWriteRLA(FBprivate* p, int mode, int width, int height, int channels);
bool FBacceptWriteBMP(FBprivate* p, int mode, int width, int height, int channels);

// Write-opens: 1 opened, 0 failed (message stored).
int FBopenWritePIX(FBprivate* p);
int FBopenWriteSGI(FBprivate* p);
int FBopenWriteTIFF(FBprivate* p, int bits);
int FBopenWriteRLA(FBprivate* p);
int FBopenWriteBMP32(FBprivate* p, int width, int height);
int FBopenWriteBMP24(FBprivate* p, int width, int height);
int FBopenWriteJPEG(FBprivate* p, int width, int height);

// What each driver's opens install (FBinstallSlots), by direction: the read
// slots, the write slots, and both where a handle has both.
extern const FBslots FBreadSlotsPIX, FBwriteSlotsPIX;
extern const FBslots FBreadSlotsPIX32, FBwriteSlotsPIX32;
extern const FBslots FBreadSlotsSGI, FBwriteSlotsSGI;
extern const FBslots FBreadSlotsRLA, FBwriteSlotsRLA;
// FBreadSlotsTIFF32 adds the image read of float files.
extern const FBslots FBreadSlotsTIFF, FBreadSlotsTIFF32;
extern const FBslots FBwriteSlotsTIFF8, FBwriteSlotsTIFF16, FBwriteSlotsTIFF32;
extern const FBslots FBslotsBMP32, FBslotsBMP24;
extern const FBslots FBreadSlotsJPEG, FBwriteSlotsJPEG;
extern const FBslots FBreadSlotsGIF;
extern const FBslots FBreadSlotsTGA;
extern const FBslots FBreadSlotsPNG;
extern const FBslots FBreadSlotsEXR;
extern const FBslots FBreadSlotsHDR;

// Readers whose frame read counts rows the file did not supply whole, and
// answers the whole frame as its callers expect: the GIF reader fills the
// rows its image data does not reach with black, the SGI reader keeps a row
// whose second, third or fourth channel failed. The conversion asks them, so
// that it refuses such a frame.
// Rows the GIF image data reached in full (counted in the data's order).
long FBwholeRowsGIF(const FBprivate* p);
// Rows the SGI reader delivered with one of their channels missing.
long FBincompleteRowsSGI(const FBprivate* p);

// Puts `name` in the name field of the header of an RLA file being written
// (the conversion writes under a temporary name and renames the file once it
// is complete). False, with a message, when the header cannot be rewritten.
bool FBsetHeaderNameRLA(FBprivate* p, const char* name);

// ---- The driver table ----------------------------------------------------------

// What detection looks at: the file's first bytes (10, the probe; 14 for the
// FileHeader stage) and the probe as the five big-endian words of a pix
// header.
struct FBprobe {
    uint8_t bytes[14];
    size_t size; // bytes that hold the file's: 10, or 14 once the file header was read
    int16_t words[5];
};

// How detection reaches a reader. The stages come in this order; the table
// lists its rows in the order detection tries them.
enum class FBstage : uint8_t {
    None,        // not detected: no open path reads it
    Signature,   // the probe's first bytes (`test`)
    EarlySuffix, // the name's suffix, before the BMP test; the reader may decline (-1): detection goes on
    FileHeader,  // the file's first 14 bytes, read again from its start (`test`); a pipe skips it
    LateSuffix,  // the name's suffix; the reader's answer ends detection
    Header,      // the probe as a header (`test`)
};

// How the write dispatch reaches a writer.
enum class FBreach : uint8_t {
    None,      // no open path writes it
    ByCode,    // the writer of its code
    Otherwise, // the writer of its code and of every code without a writer of its own
    KeepAlpha, // takes the place of its code's writer for a four-channel picture, when the opener keeps
               // alpha (FBopenKeepingAlpha)
};

// A read-open in either form: most take the handle; the pix readers also
// take the probe's words.
struct FBreadOpen {
    int (*plain)(FBprivate*) = nullptr;
    int (*withWords)(FBprivate*, const int16_t*) = nullptr;

    constexpr FBreadOpen() = default;
    constexpr FBreadOpen(int (*open)(FBprivate*)) : plain(open) {}
    constexpr FBreadOpen(int (*open)(FBprivate*, const int16_t*)) : withWords(open) {}
    explicit constexpr operator bool() const { return plain || withWords; }
    int operator()(FBprivate* p, const int16_t* words) const {
        return plain ? plain(p) : withWords(p, words);
    }
};

// A write-open as the dispatch calls it, with the size asked for (the BMP and
// JPEG writers take it; the table adapts the others).
typedef int (*FBwriteOpen)(FBprivate* p, int width, int height);

// One format: its code and name, the names that lead to it, how detection
// reaches its reader and what that installs, how the write dispatch reaches
// its writer and what that installs, and what the conversion needs to know.
// Rows are built with the steps below, e.g.
//     FBdriver("rla", FBformat::RLA).suffixes(".rla").keyword("RLA").namingOutput().offeredAt(1)
//         .reads(FBstage::EarlySuffix, FBopenReadRLA, &FBreadSlotsRLA).streamingRows()
//         .writes(FBreach::ByCode, openRLA, FBacceptWriteRLA, &FBwriteSlotsRLA).keepingAlpha().writingRows()
// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): grouped by use; one constant row a format
struct FBdriver {
    const char* name; // as the conversion's messages, the fuzz harness and the benchmarks name it
    int code;         // FBformat: what its writer writes, and what its reader reports (the BMP reader
                      // reports BMP32, the TIFF reader the depth of the file)
    // Name suffixes, dot included: detection's for the suffix stages; with
    // `namesOutput`, FBformatFromExtension gives `code` for them; with
    // `offered`, they are in the extension lists.
    const char* suffix[2] = {};
    const char* keywords[2] = {}; // ORVIK_OUTPUT_OVERRIDE values that choose `code`, compared exactly
    bool namesOutput = false;
    // Place in FBgetImageReadExtensions (1 first; 0 not offered). The
    // FBgetImageWriteExtensions list is the same without the suffixes that
    // name no output format.
    uint8_t offered = 0;

    FBstage stage = FBstage::None;
    bool (*test)(const FBprobe&) = nullptr; // Signature, FileHeader and Header stages
    FBreadOpen readOpen;
    // What the read-open installs: its set, and for some files a second (the
    // TIFF reader's for float files). Set also for the codecs no open path
    // reaches, whose own opens install them.
    const FBslots* readSlots[2] = {};
    // Its row mode delivers, row for row, the pixels of its frame read,
    // failing where that fails, from an open that does not depend on the
    // mode: a conversion may stream from it.
    bool streamsRows = false;

    FBreach reach = FBreach::None;
    FBwriteOpen writeOpen = nullptr;
    FBwriteAccept accept = nullptr; // the requests its header step refuses, checked before the file is made
    const FBslots* writeSlots = nullptr;
    bool alwaysAlpha = false; // stores byte A as alpha whatever the picture's channels
    // Its row mode takes rows top first and writes the bytes of its frame
    // mode (not the BMP writers: under their bottom-up header the first row
    // written is the bottom row).
    bool writesRows = false;

  private:
    // Declared before the steps that use it, as FBslots::with is.
    template <typename T> constexpr FBdriver with(T FBdriver::*field, T value) const {
        FBdriver d = *this;
        d.*field = value;
        return d;
    }

  public:
    constexpr FBdriver(const char* formatName, int formatCode) : name(formatName), code(formatCode) {}
    constexpr FBdriver suffixes(const char* a, const char* b = nullptr) const {
        FBdriver d = *this;
        d.suffix[0] = a;
        d.suffix[1] = b;
        return d;
    }
    constexpr FBdriver keyword(const char* a, const char* b = nullptr) const {
        FBdriver d = *this;
        d.keywords[0] = a;
        d.keywords[1] = b;
        return d;
    }
    constexpr FBdriver namingOutput() const { return with(&FBdriver::namesOutput, true); }
    constexpr FBdriver offeredAt(uint8_t place) const { return with(&FBdriver::offered, place); }
    constexpr FBdriver reads(FBstage how, FBreadOpen open, const FBslots* slots,
                             const FBslots* forSomeFiles = nullptr) const {
        FBdriver d = with(&FBdriver::stage, how).with(&FBdriver::readOpen, open);
        d.readSlots[0] = slots;
        d.readSlots[1] = forSomeFiles;
        return d;
    }
    constexpr FBdriver testedBy(bool (*probeTest)(const FBprobe&)) const {
        return with(&FBdriver::test, probeTest);
    }
    constexpr FBdriver streamingRows() const { return with(&FBdriver::streamsRows, true); }
    constexpr FBdriver writes(FBreach how, FBwriteOpen open, FBwriteAccept check,
                              const FBslots* slots) const {
        return with(&FBdriver::reach, how)
            .with(&FBdriver::writeOpen, open)
            .with(&FBdriver::accept, check)
            .with(&FBdriver::writeSlots, slots);
    }
    constexpr FBdriver keepingAlpha() const { return with(&FBdriver::alwaysAlpha, true); }
    constexpr FBdriver writingRows() const { return with(&FBdriver::writesRows, true); }
    // Reached by no open path: its own opens (fmt_codecs.h, called through
    // FBopenWithDriver) install these sets.
    constexpr FBdriver ownOpens(const FBslots* readWith, const FBslots* writeWith,
                                FBwriteAccept check = nullptr) const {
        FBdriver d = with(&FBdriver::writeSlots, writeWith).with(&FBdriver::accept, check);
        d.readSlots[0] = readWith;
        return d;
    }

    // Whether detection would give it the file of this name and probe (a
    // reader chosen by an early suffix may still decline once it opens it).
    bool claims(const char* fileName, const FBprobe& probe) const;
};

// The rows, in probe order, then the rows detection does not reach.
struct FBdriverList {
    const FBdriver* first;
    const FBdriver* last;
    const FBdriver* begin() const { return first; }
    const FBdriver* end() const { return last; }
};
FBdriverList FBdrivers();

// The row of that name; NULL when none has it.
const FBdriver* FBdriverNamed(const char* name);
// The writer the dispatch gives a code: its own, or the one that writes
// every code without one, which for a four-channel picture whose opener
// keeps alpha gives way to the one that keeps it.
const FBdriver& FBwriterFor(int code, int channels, bool keepAlpha);
// The row whose own writer the code has; NULL for a code without one.
const FBdriver* FBwriterOfCode(int code);
// The code ORVIK_OUTPUT_OVERRIDE's value chooses; `code` for any other value.
int FBoverrideFormat(const char* keyword, int code);
// The row detection would give a file of this name and probe, told without
// opening it; NULL when no format claims it.
const FBdriver* FBlikelyReader(const char* name, const FBprobe& probe);
// Whether the handle's row read is that of a reader whose rows a conversion
// may stream (FBdriver::streamsRows).
bool FBreadsStreamedRows(const FBprivate* p);
// The suffixes, without their dots, that FBgetImageReadExtensions offers
// (`forWriting` false) or FBgetImageWriteExtensions (true), NULL-terminated.
const char** FBofferedExtensions(bool forWriting);
// The probe of the file's first `size` bytes (10 or more).
FBprobe FBmakeProbe(const uint8_t* bytes, size_t size);
