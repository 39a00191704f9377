// The write side of an open: the output override, the writer chosen by format
// code, and the size handed to the writer's header step.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fb_drivers.h"
#include "pix32_pvt.h"

namespace {

struct OverrideKeyword {
    const char* keyword;
    int format;
};

// Compared exactly, in this order; the first match replaces the format asked for.
const OverrideKeyword kOverrides[] = {
    {"pix", 1},   {"RLA", 9},    {"TIFF", 4}, {"SGI", 2},  {"RGB", 2},   {"FIDO", 10},
    {"HARRY", 11}, {"YUV", 11},  {"EXR", 14}, {"HDR", 15}, {"JPEG", 17}, {"JPG", 17},
};

struct ExtensionFormat {
    const char* extension;
    int format;
};

// ".tif" and ".sgi" are offered for writing (FBgetImageWriteExtensions) and
// have writers, so they select them as ".tiff" does. ".exr" and ".hdr" name
// formats without a writer: the conversion refuses those codes.
const ExtensionFormat kExtensions[] = {
    {"PIX", 1},  {"RLA", 9},  {"TIFF", 4}, {"TIF", 4},   {"SGI", 2},
    {"BMP", 13}, {"EXR", 14}, {"HDR", 15}, {"JPEG", 17}, {"JPG", 17},
};

// Set while the conversion opens its output (FBpixAlphaScope).
bool pixKeepsAlpha = false;

int overriddenFormat(int format) {
    const char* value = getenv("ORVIK_OUTPUT_OVERRIDE");
    if (!value) return format;
    for (const OverrideKeyword& o : kOverrides)
        if (strcmp(value, o.keyword) == 0) return o.format;
    return format;
}

// The write dispatch: the writer of each format code, and the check of the
// requests it refuses (none for JPEG, whose open checks the size itself
// before it makes the file). Every code without a writer of its own is
// written as pix.
struct Writer {
    int format;
    int (*open)(FBprivate* p, int width, int height);
    FBwriteAccept accept;
};

template <int bits> bool acceptTIFF(FBprivate* p, int mode, int width, int height, int channels) {
    return FBacceptWriteTIFF(p, bits, mode, width, height, channels);
}

const Writer kWriters[] = {
    {FBformat::SGI, [](FBprivate* p, int, int) { return FBopenWriteSGI(p); }, FBacceptWriteSGI},
    {FBformat::TIFF8, [](FBprivate* p, int, int) { return FBopenWriteTIFF(p, 8); }, acceptTIFF<8>},
    {FBformat::TIFF16, [](FBprivate* p, int, int) { return FBopenWriteTIFF(p, 16); }, acceptTIFF<16>},
    {FBformat::RLA, [](FBprivate* p, int, int) { return FBopenWriteRLA(p); }, FBacceptWriteRLA},
    {FBformat::BMP32, FBopenWriteBMP32, FBacceptWriteBMP},
    {FBformat::BMP24, FBopenWriteBMP24, FBacceptWriteBMP},
    {FBformat::JPEG, FBopenWriteJPEG, nullptr},
    {FBformat::TIFF32, [](FBprivate* p, int, int) { return FBopenWriteTIFF(p, 32); }, acceptTIFF<32>},
};
const Writer kPixWriter = {FBformat::PIX, [](FBprivate* p, int, int) { return FBopenWritePIX(p); },
                           FBacceptWritePIX};

// The conversion (FBpixAlphaScope) has a four-channel picture asked for as
// pix written as 32-bit pix, which keeps alpha; its header step refuses what
// the pix writer's refuses.
const Writer kPix32Writer = {FBformat::PIX, [](FBprivate* p, int, int) { return FBopenWritePIX32(p); },
                             FBacceptWritePIX};

const Writer& writerFor(int format, int channels) {
    for (const Writer& w : kWriters)
        if (w.format == format) return w;
    return pixKeepsAlpha && channels == 4 ? kPix32Writer : kPixWriter;
}

} // namespace

int FBopenForWrite(FB* fb, FBprivate* p, int format, int width, int height, int channels) {
    const Writer& writer = writerFor(overriddenFormat(format), channels);
    // What the header step would refuse is refused before the file is made;
    // the values are taken as FBsetSize stores them.
    if (writer.accept && !writer.accept(p, fb->mode, static_cast<int16_t>(width),
                                        static_cast<int16_t>(height), static_cast<int16_t>(channels)))
        return 0;
    if (!writer.open(p, width, height)) return 0;
    int ready = FBsetSize(fb, width, height, channels);
    // The writer opened its file but refused the size: let it release what it
    // holds, since the handle is about to go away.
    if (!ready && p->close) p->close(p);
    return ready;
}

FBpixAlphaScope::FBpixAlphaScope() : m_was(pixKeepsAlpha) {
    pixKeepsAlpha = true;
}

FBpixAlphaScope::~FBpixAlphaScope() {
    pixKeepsAlpha = m_was;
}

int FBsetSize(FB* fb, int width, int height, int channels) {
    FBprivate* p = FBlookup(fb);
    if (!p || !p->header) return 0;
    fb->width = static_cast<int16_t>(width);
    fb->height = static_cast<int16_t>(height);
    fb->channels = static_cast<int16_t>(channels);
    return p->header(p);
}

int FBformatFromExtension(const char* name) {
    if (!name) return 0;
    const char* dot = strrchr(name, '.');
    if (!dot || !dot[1]) return 0;
    std::string ext(dot + 1);
    for (char& c : ext) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    for (const ExtensionFormat& e : kExtensions)
        if (ext == e.extension) return e.format;
    return 0;
}
