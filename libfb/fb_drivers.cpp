// The driver table: every format, in the order detection tries them, with
// how detection and the write dispatch reach its driver and what the
// driver's opens install. It is constant data, built at compile time; nothing
// registers itself at start-up.
#include "fb_drivers.h"

#include <cstring>
#include <iterator>

#include "bytes.h"
#include "fmt_codecs.h"
#include "pix32_pvt.h"

namespace {

// ---- Detection tests ------------------------------------------------------------

bool isTiffSignature(const FBprobe& probe) {
    const uint8_t* b = probe.bytes;
    return (b[0] == 'M' && b[1] == 'M') || (b[0] == 'I' && b[1] == 'I');
}

// The SGI magic 474, stored big-endian or byte-swapped.
bool isSgiSignature(const FBprobe& probe) {
    const uint8_t* b = probe.bytes;
    return (b[0] == 0x01 && b[1] == 0xDA) || (b[0] == 0xDA && b[1] == 0x01);
}

// "BM" and two zero reserved words in the 14-byte file header, all of which
// the file must have.
bool isBmpHeader(const FBprobe& probe) {
    const uint8_t* b = probe.bytes;
    return probe.size >= 14 && b[0] == 'B' && b[1] == 'M' && bytes::get_u16le(b + 6) == 0 &&
           bytes::get_u16le(b + 8) == 0;
}

// A pix header: width and height of at least 1, then the bits a pixel.
bool isPixHeader(const FBprobe& probe, int bits) {
    const int16_t* w = probe.words;
    return w[0] >= 1 && w[1] >= 1 && w[4] == bits;
}
bool isPix8or24Header(const FBprobe& probe) {
    return isPixHeader(probe, 8) || isPixHeader(probe, 24);
}
bool isPix32Header(const FBprobe& probe) {
    return isPixHeader(probe, 32);
}

// ---- Open adapters --------------------------------------------------------------

// The BMP reader maps the file by name. Standard input and a caller's
// descriptor have no name of their own: opening "stdin" or
// "filedescriptor" would read some other file.
int openBmpByName(FBprivate* p) {
    if (!p->ownsFd) {
        FBerrorf("FBopen: BMP data can only be read from a named file, not from \"%s\".", p->fb->name);
        return 0;
    }
    FBreleaseFd(p);
    return FBopenReadBMP(p);
}

int openPIX(FBprivate* p, int, int) {
    return FBopenWritePIX(p);
}
int openPIX32(FBprivate* p, int, int) {
    return FBopenWritePIX32(p);
}
int openSGI(FBprivate* p, int, int) {
    return FBopenWriteSGI(p);
}
int openRLA(FBprivate* p, int, int) {
    return FBopenWriteRLA(p);
}
template <int bits> int openTIFF(FBprivate* p, int, int) {
    return FBopenWriteTIFF(p, bits);
}
template <int bits> bool acceptTIFF(FBprivate* p, int mode, int width, int height, int channels) {
    return FBacceptWriteTIFF(p, bits, mode, width, height, channels);
}

// ---- The table ----------------------------------------------------------------

using S = FBstage;
using R = FBreach;

constexpr FBdriver kDrivers[] = {
    // Detected by signature, by name and by header, in this order.
    FBdriver("tiff", FBformat::TIFF8)
        .suffixes(".tiff", ".tif")
        .keyword("TIFF")
        .namingOutput()
        .offeredAt(2)
        .reads(S::Signature, FBopenReadTIFF, &FBreadSlotsTIFF, &FBreadSlotsTIFF32)
        .testedBy(isTiffSignature)
        .streamingRows()
        .writes(R::ByCode, openTIFF<8>, acceptTIFF<8>, &FBwriteSlotsTIFF8)
        .writingRows(),
    FBdriver("sgi", FBformat::SGI)
        .suffixes(".sgi")
        .keyword("SGI", "RGB")
        .namingOutput()
        .offeredAt(3)
        .reads(S::Signature, FBopenReadSGI, &FBreadSlotsSGI)
        .testedBy(isSgiSignature)
        .streamingRows()
        .writes(R::ByCode, openSGI, FBacceptWriteSGI, &FBwriteSlotsSGI)
        .writingRows(),
    FBdriver("rla", FBformat::RLA)
        .suffixes(".rla")
        .keyword("RLA")
        .namingOutput()
        .offeredAt(1)
        .reads(S::EarlySuffix, FBopenReadRLA, &FBreadSlotsRLA)
        .streamingRows()
        .writes(R::ByCode, openRLA, FBacceptWriteRLA, &FBwriteSlotsRLA)
        .keepingAlpha()
        .writingRows(),
    FBdriver("gif", FBformat::GIF)
        .suffixes(".gif")
        .offeredAt(7)
        .reads(S::EarlySuffix, FBopenReadGIF, &FBreadSlotsGIF)
        .streamingRows(),
    // Sets no code. Its row mode decodes the whole frame into a cache first.
    FBdriver("tga", 0).suffixes(".tga").offeredAt(8).reads(S::EarlySuffix, FBopenReadTGA, &FBreadSlotsTGA),
    // Every BMP file reads as BMP32; ".bmp" names the 24-bit writer.
    FBdriver("bmp", FBformat::BMP24)
        .suffixes(".bmp")
        .namingOutput()
        .offeredAt(5)
        .reads(S::FileHeader, openBmpByName, &FBslotsBMP32)
        .testedBy(isBmpHeader)
        .streamingRows()
        .writes(R::ByCode, FBopenWriteBMP24, FBacceptWriteBMP, &FBslotsBMP24),
    // The JPEG writer checks the size itself before it makes the file.
    FBdriver("jpeg", FBformat::JPEG)
        .suffixes(".jpg", ".jpeg")
        .keyword("JPEG", "JPG")
        .namingOutput()
        .offeredAt(6)
        .reads(S::LateSuffix, FBopenReadJPEG, &FBreadSlotsJPEG)
        .streamingRows()
        .writes(R::ByCode, FBopenWriteJPEG, nullptr, &FBwriteSlotsJPEG)
        .writingRows(),
    // The OpenEXR and HDR codes name formats without a writer: written as pix.
    FBdriver("exr", FBformat::EXR)
        .suffixes(".exr")
        .keyword("EXR")
        .namingOutput()
        .reads(S::LateSuffix, FBopenReadEXR, &FBreadSlotsEXR),
    FBdriver("hdr", FBformat::HDR)
        .suffixes(".hdr")
        .keyword("HDR")
        .namingOutput()
        .offeredAt(4)
        .reads(S::LateSuffix, FBopenReadHDR, &FBreadSlotsHDR),
    // Its row mode decodes at the open, so a broken file fails there.
    FBdriver("png", FBformat::PNG).suffixes(".png").reads(S::LateSuffix, FBopenReadPNG, &FBreadSlotsPNG),
    FBdriver("pix", FBformat::PIX)
        .suffixes(".pix")
        .keyword("pix")
        .namingOutput()
        .reads(S::Header, FBopenReadPIX, &FBreadSlotsPIX)
        .testedBy(isPix8or24Header)
        .streamingRows()
        .writes(R::Otherwise, openPIX, FBacceptWritePIX, &FBwriteSlotsPIX)
        .writingRows(),
    // Read and written as FBformat::PIX.
    FBdriver("pix32", FBformat::PIX)
        .reads(S::Header, FBopenReadPIX32, &FBreadSlotsPIX32)
        .testedBy(isPix32Header)
        .streamingRows()
        .writes(R::KeepAlpha, openPIX32, FBacceptWritePIX, &FBwriteSlotsPIX32)
        .writingRows(),

    // Written only; the TIFF reader reads their files.
    FBdriver("tiff16", FBformat::TIFF16)
        .writes(R::ByCode, openTIFF<16>, acceptTIFF<16>, &FBwriteSlotsTIFF16)
        .writingRows(),
    FBdriver("logluv", FBformat::TIFF32)
        .writes(R::ByCode, openTIFF<32>, acceptTIFF<32>, &FBwriteSlotsTIFF32)
        .writingRows(),
    FBdriver("bmp32", FBformat::BMP32)
        .writes(R::ByCode, FBopenWriteBMP32, FBacceptWriteBMP, &FBslotsBMP32)
        .keepingAlpha(),

    // The codecs no open path reaches. The keywords choose their codes,
    // which are written as pix.
    FBdriver("tim", FBformat::TIM).ownOpens(&FBreadSlotsTIM, &FBwriteSlotsTIM, FBacceptWriteTIM),
    FBdriver("fido", FBformat::FIDO)
        .keyword("FIDO")
        .ownOpens(&FBreadSlotsFIDO, &FBwriteSlotsFIDO, FBacceptWriteFIDO),
    FBdriver("harry", FBformat::HARRY)
        .keyword("HARRY", "YUV")
        .ownOpens(&FBreadSlotsHARRY, &FBwriteSlotsHARRY),
};

// ---- What the table promises ------------------------------------------------------

// The rows detection reaches come first, their stages in detection's order.
constexpr bool inProbeOrder() {
    FBstage last = FBstage::Signature;
    bool undetected = false;
    for (const FBdriver& d : kDrivers) {
        if (d.stage == FBstage::None) {
            undetected = true;
            continue;
        }
        if (undetected || d.stage < last) return false;
        last = d.stage;
    }
    return true;
}
static_assert(inProbeOrder(), "the driver table lists its rows in probe order");

// Every code written has one writer of its own (a writer that keeps alpha
// stands in for one), at most one writer keeps alpha for it, and one row
// writes the codes without a writer of their own.
constexpr int writersOf(int code, FBreach reach) {
    int n = 0;
    for (const FBdriver& d : kDrivers)
        if (d.reach == reach && (code < 0 || d.code == code)) ++n;
    return n;
}
constexpr bool writersAreUnique() {
    for (const FBdriver& d : kDrivers)
        if (d.reach != FBreach::None &&
            (writersOf(d.code, FBreach::ByCode) + writersOf(d.code, FBreach::Otherwise) != 1 ||
             writersOf(d.code, FBreach::KeepAlpha) > 1))
            return false;
    return writersOf(-1, FBreach::Otherwise) == 1;
}
static_assert(writersAreUnique(), "one writer a code, and one for every code without its own");

// The extension lists: the suffixes of the rows offered, in their places, and
// for writing only those that name an output format.
constexpr size_t kMostOffered = 2 * (sizeof kDrivers / sizeof kDrivers[0]);
struct Offered {
    const char* names[kMostOffered + 1] = {};
};
constexpr Offered offered(bool forWriting) {
    Offered list;
    size_t n = 0;
    for (int place = 1; place <= UINT8_MAX; ++place)
        for (const FBdriver& d : kDrivers)
            if (d.offered == place && (d.namesOutput || !forWriting))
                for (const char* s : d.suffix)
                    if (s) list.names[n++] = s + 1;
    return list;
}
// Built at compile time; copied into arrays that are not const, since the
// exported functions hand them out so, as they always have.
constexpr Offered kReadOffered = offered(false);
constexpr Offered kWriteOffered = offered(true);
Offered readOffered = kReadOffered;
Offered writeOffered = kWriteOffered;

const FBdriver* writerOtherwise() {
    for (const FBdriver& d : kDrivers)
        if (d.reach == FBreach::Otherwise) return &d;
    return nullptr; // not reached: the table has one (writersAreUnique)
}

} // namespace

FBdriverList FBdrivers() {
    return {std::begin(kDrivers), std::end(kDrivers)};
}

bool FBdriver::claims(const char* fileName, const FBprobe& probe) const {
    switch (stage) {
    case FBstage::Signature:
    case FBstage::FileHeader:
    case FBstage::Header:
        return test(probe);
    case FBstage::EarlySuffix:
    case FBstage::LateSuffix:
        for (const char* s : suffix)
            if (s && FBhasSuffixNoCase(fileName, s)) return true;
        return false;
    case FBstage::None:
        break;
    }
    return false;
}

const FBdriver* FBdriverNamed(const char* name) {
    for (const FBdriver& d : kDrivers)
        if (name && strcmp(d.name, name) == 0) return &d;
    return nullptr;
}

const FBdriver* FBwriterOfCode(int code) {
    for (const FBdriver& d : kDrivers)
        if (d.code == code && (d.reach == FBreach::ByCode || d.reach == FBreach::Otherwise)) return &d;
    return nullptr;
}

const FBdriver& FBwriterFor(int code, int channels, bool keepAlpha) {
    const FBdriver* writer = FBwriterOfCode(code);
    if (!writer) writer = writerOtherwise();
    if (keepAlpha && channels == 4)
        for (const FBdriver& d : kDrivers)
            if (d.reach == FBreach::KeepAlpha && d.code == writer->code) return d;
    return *writer;
}

int FBoverrideFormat(const char* keyword, int code) {
    if (!keyword) return code;
    for (const FBdriver& d : kDrivers)
        for (const char* k : d.keywords)
            if (k && strcmp(keyword, k) == 0) return d.code;
    return code;
}

const FBdriver* FBlikelyReader(const char* name, const FBprobe& probe) {
    for (const FBdriver& d : kDrivers)
        if (d.claims(name, probe)) return &d;
    return nullptr;
}

bool FBreadsStreamedRows(const FBprivate* p) {
    if (!p->read) return false;
    for (const FBdriver& d : kDrivers)
        for (const FBslots* slots : d.readSlots)
            if (d.streamsRows && slots && slots->readLine == p->read) return true;
    return false;
}

const char** FBofferedExtensions(bool forWriting) {
    return forWriting ? writeOffered.names : readOffered.names;
}

FBprobe FBmakeProbe(const uint8_t* first, size_t size) {
    FBprobe probe{};
    probe.size = size < sizeof probe.bytes ? size : sizeof probe.bytes;
    memcpy(probe.bytes, first, probe.size);
    for (int i = 0; i < 5; ++i)
        probe.words[i] = bytes::get_i16be(probe.bytes + 2 * static_cast<size_t>(i));
    return probe;
}
