// Accessors, setters and deep copies of the PSD records.
#include "psd_records.h"

#include <cstring>

#include "bytes.h"

namespace kivo {
namespace libPSD {

namespace {

// The blend keys in PSDBlendMode order.
constexpr uint32_t kBlendKeys[] = {
    psdKey("norm"), psdKey("mul "), psdKey("dark"), psdKey("diff"), psdKey("smud"), psdKey("hLit"),
    psdKey("div "), psdKey("lite"), psdKey("scrn"), psdKey("idiv"), psdKey("over"), psdKey("hue "),
    psdKey("sat "), psdKey("lum "), psdKey("colr"), psdKey("diss"), psdKey("sLit"), psdKey("lddg"),
    psdKey("vLit"), psdKey("lbrn"), psdKey("lLit"), psdKey("pLit"), psdKey("hMix"),
};
static_assert(sizeof kBlendKeys / sizeof kBlendKeys[0] == PSD_BLEND_OTHER, "one key per blend mode");

// The u32 whose bytes in memory are v in big-endian order, as the writer
// copies resolution and layer-state records into resources byte for byte.
uint32_t inFileOrder32(uint32_t v) {
    uint8_t b[4];
    bytes::put_u32be(b, v);
    uint32_t r;
    memcpy(&r, b, sizeof r);
    return r;
}
uint16_t inFileOrder16(uint16_t v) {
    uint8_t b[2];
    bytes::put_u16be(b, v);
    uint16_t r;
    memcpy(&r, b, sizeof r);
    return r;
}

// x * 65536 truncated toward zero, computed in float and kept to its low 32
// bits; values no 64-bit integer holds (and NaN) give 0.
uint32_t fixed16(float x) {
    const float scaled = x * 65536.0f;
    if (!(scaled > -9.2e18f && scaled < 9.2e18f)) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(scaled)));
}

char* copyText(const char* text) {
    if (!text) return nullptr;
    const size_t n = strlen(text) + 1;
    char* copy = new char[n];
    memcpy(copy, text, n);
    return copy;
}

} // namespace

PSDRect& PSDRect::set(int32_t newLeft, int32_t newTop, int32_t newRight, int32_t newBottom) {
    left = newLeft;
    top = newTop;
    right = newRight;
    bottom = newBottom;
    return *this;
}

// ---- PSDFileInfo ---------------------------------------------------------

PSDFileInfo& PSDFileInfo::operator=(const PSDFileInfo& source) {
    if (this == &source) return *this;
    if (source.resolution) {
        if (!resolution) resolution.reset(new PSDResolutionInfo);
        *resolution = *source.resolution;
    }
    if (source.layerState) {
        if (!layerState) layerState.reset(new uint16_t);
        *layerState = *source.layerState;
    }
    if (!source.colourModeData.empty()) {
        colourModeData = source.colourModeData;
        colourModeLength = source.colourModeLength;
    }
    for (const auto& r : source.resources)
        resources.push_back(std::unique_ptr<PSDImageResource>(new PSDImageResource(*r)));
    header = source.header;
    resourcesLength = source.resourcesLength;
    layerCount = source.layerCount;
    return *this;
}

float PSDFileInfo::getHorizontalResolution() const {
    return resolution ? static_cast<float>(resolution->hRes) * (1.0f / 65536.0f) : 0.0f;
}

float PSDFileInfo::getVerticalResolution() const {
    return resolution ? static_cast<float>(resolution->vRes) * (1.0f / 65536.0f) : 0.0f;
}

uint16_t PSDFileInfo::getResolutionUnit() const {
    return resolution ? resolution->vResUnit : 0;
}

void PSDFileInfo::setHorizontalResolution(float x) {
    if (!resolution) resolution.reset(new PSDResolutionInfo);
    resolution->hRes = inFileOrder32(fixed16(x));
}

void PSDFileInfo::setVerticalResolution(float x) {
    if (!resolution) resolution.reset(new PSDResolutionInfo);
    resolution->vRes = inFileOrder32(fixed16(x));
}

void PSDFileInfo::setResolutionUnit(uint16_t unit) {
    if (!resolution) resolution.reset(new PSDResolutionInfo);
    resolution->hResUnit = resolution->vResUnit = inFileOrder16(unit);
    resolution->widthUnit = resolution->heightUnit = inFileOrder16(1);
}

void PSDFileInfo::setLayerState(uint16_t value) {
    if (!layerState) layerState.reset(new uint16_t);
    *layerState = inFileOrder16(value);
}

bool PSDFileInfo::setColourModeData(const uint8_t* data, uint32_t length) {
    if (length == 0 || !data) return false;
    colourModeData = std::vector<uint8_t>(data, data + length);
    colourModeLength = length;
    return true;
}

void PSDFileInfo::setHeader(uint32_t width, uint32_t height, uint16_t depth, uint16_t channels) {
    header.signature = kSignaturePSD;
    header.version = 1;
    header.mode = 3;
    header.width = width;
    header.height = height;
    header.depth = depth;
    header.channels = channels;
}

void PSDFileInfo::freeVersionInfo() {
    std::vector<uint8_t>().swap(versionInfo.writerName);
    std::vector<uint8_t>().swap(versionInfo.readerName);
}

// ---- PSDLayerMeta --------------------------------------------------------

PSDLayerMeta::PSDLayerMeta(const PSDLayerMeta& source)
    : PSDLayerFields(source), name(copyText(source.name)) {}

PSDLayerMeta& PSDLayerMeta::operator=(const PSDLayerMeta& source) {
    if (this == &source) return *this;
    char* copy = copyText(source.name);
    PSDLayerFields::operator=(source);
    delete[] name;
    name = copy;
    return *this;
}

PSDLayerMeta::~PSDLayerMeta() {
    delete[] name;
}

PSDBlendMode PSDLayerMeta::getBlendMode() const {
    for (uint32_t i = 0; i < PSD_BLEND_OTHER; ++i)
        if (kBlendKeys[i] == blendKey) return static_cast<PSDBlendMode>(i);
    return PSD_BLEND_OTHER;
}

void PSDLayerMeta::setName(const char* text) {
    char* copy = copyText(text);
    delete[] name;
    name = copy;
}

void PSDLayerMeta::setOpacity(float x) {
    if (x > 1.0f) {
        opacity = 255;
        return;
    }
    if (!(x > 0.0f)) x = 0.0f; // also NaN
    opacity = static_cast<uint8_t>(x * 255.0f);
}

float PSDLayerMeta::getOpacity() const {
    return static_cast<float>(opacity) / 255.0f;
}

void PSDLayerMeta::setTransparencyProtected(bool on) {
    flags = static_cast<uint8_t>(on ? flags | 0x01 : flags & ~0x01);
}

void PSDLayerMeta::setVisible(bool visible) {
    flags = static_cast<uint8_t>(visible ? flags & ~0x02 : flags | 0x02);
}

bool PSDLayerMeta::isVisible() const {
    return (flags & 0x02) == 0;
}

} // namespace libPSD
} // namespace kivo
