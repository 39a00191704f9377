#include "ymPhotoshopFileExporter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bytes.h"
#include "layered/CurrentStackGuard.h"
#include "layered/PsdExportChannels.h"
#include "paint/PaintManager.h"
#include "psd/psd_layout.h"
#include "psd/psd_write_bytes.h"
#include "replace_file.h"

namespace psd = kivo::libPSD;
using psdexport::FileSink;

namespace {

// Every layer record has the channels -1 (transparency), 0, 1 and 2, in
// that order.
constexpr uint16_t kLayerChannels = 4;
// Where a record's channel table ends and its blend fields start.
constexpr size_t kChannelsEnd = psd::kRecordStart + kLayerChannels * psd::kChannelEntry;
// Blending ranges: grey, then each of the four channels, a source and a
// destination range each, all of them full.
constexpr uint32_t kBlendRangesSize = 40;
const uint8_t kBlendingRanges[8] = {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF};
// A record up to its name.
constexpr size_t kRecordFixed = kChannelsEnd + psd::kRecordMiddle + kBlendRangesSize;
// Flags: a hidden layer (bit 1); the background, transparency protected
// (bit 0) with bits 3 and 5 set, as a new PSDLayerMeta has them.
constexpr uint8_t kHiddenFlags = 0x02;
constexpr uint8_t kBackgroundFlags = 0x29;

// The background's name, and its protection block: everything locked.
const char kBackgroundName[] = "Background (Orvik) ";
constexpr size_t kBackgroundNameLength = sizeof kBackgroundName - 1;
constexpr uint32_t kKeyProtection = psd::psdKey("lspf");
constexpr uint32_t kProtectionSize = 4;
constexpr uint32_t kAllLocked = 0x80000000u;
constexpr size_t kBackgroundTail = 1 + kBackgroundNameLength + psd::kBlockHeader + kProtectionSize;

// Both resolutions are in pixels per inch, both sides shown in inches.
constexpr uint16_t kPixelsPerInch = 1;
constexpr uint16_t kInches = 1;

// The layer and mask section's length counts the layer info's length field
// and the empty global layer mask info's after it; the layer info length
// counts the layer count field.
constexpr uint64_t kSectionFields = 8;
constexpr uint64_t kLayerCountField = 2;

// Blend keys of the paint layer blend modes the format shares; any other
// mode is written as normal.
const char* blendKey(LayerBlendMode mode) {
    struct Entry {
        LayerBlendMode mode;
        const char* key;
    };
    static const Entry kKeys[] = {
        {LayerBlendMultiply, "mul "},    {LayerBlendScreen, "scrn"}, {LayerBlendOverlay, "over"},
        {LayerBlendLinearDodge, "lddg"}, {LayerBlendNormal, "norm"},
    };
    for (const Entry& e : kKeys)
        if (e.mode == mode) return e.key;
    return "norm";
}

// Opacity byte of a layer: the fraction is held to 0..1 first, so that a
// value out of range neither wraps nor reaches an undefined conversion.
uint8_t opacityByte(float opacity) {
    double o = static_cast<double>(opacity);
    if (!(o > 0.0)) o = 0.0;
    if (o > 1.0) o = 1.0;
    return static_cast<uint8_t>(static_cast<int>(o * 255.0));
}

// Pixels per inch from the metadata: 100 unless both are positive.
void resolutionFrom(const ymFileMetadata* m, uint32_t* x, uint32_t* y) {
    *x = *y = 100;
    if (!m) return;
    double rx = m->xResolution, ry = m->yResolution;
    if (m->resolutionUnit == 3) {
        rx *= 2.54;
        ry *= 2.54;
    } else if (m->resolutionUnit != 2) {
        return;
    }
    if (!(rx > 0.0) || !(ry > 0.0)) return;
    // The integer part of the 16.16 field must hold them.
    const double limit = psd::kMaxWholeResolution;
    *x = static_cast<uint32_t>(std::min(rx, limit));
    *y = static_cast<uint32_t>(std::min(ry, limit));
}

// The name bytes of layer `index`: its own name cut to 255 bytes, or
// "Layer NNN" for a layer without one.
std::string layerName(const char* name, uint32_t index) {
    if (name && *name) return std::string(name, strnlen(name, 255));
    char text[32];
    snprintf(text, sizeof text, "Layer %03u", index + 1);
    return text;
}

// An unnamed image resource, appended; answers the bytes it takes.
uint32_t putResource(FileSink& out, uint16_t id, const uint8_t* data, uint32_t size) {
    psd::ByteBuffer r;
    psd::appendResource(r, psd::kSignature8BIM, id, "", data, size);
    out.append(r.b.data(), r.b.size());
    return static_cast<uint32_t>(r.b.size());
}

// Closes the document's stream on the paths out of a save that give it up;
// a save that wrote the document whole closes it itself and looks at the
// result.
struct StreamCloser {
    void operator()(FILE* f) const { fclose(f); }
};
using Stream = std::unique_ptr<FILE, StreamCloser>;

// Runs an action when the scope ends, however it ends.
template <class Action> class AtScopeExit {
  public:
    explicit AtScopeExit(Action action) : m_action(action) {}
    ~AtScopeExit() { m_action(); }
    AtScopeExit(const AtScopeExit&) = delete;
    AtScopeExit& operator=(const AtScopeExit&) = delete;

  private:
    Action m_action;
};

} // namespace

ymPhotoshopFileExporter::ymPhotoshopFileExporter()
    : width(0), height(0), xResolution(100), yResolution(100), layerCount(0), backgroundColour{0, 0, 0, 0},
      withBackground(true), file(nullptr), layerStack(0), layerImage(nullptr), channelPlane(nullptr),
      xOffset(0), yOffset(0), channelSizes(nullptr), failed(false) {}

// The last save's name is the one part of a copy that needs memory of its
// own (the metadata copies its strings with malloc and leaves unset one it
// cannot copy). No save reads it back, so a copy that cannot have it keeps
// an empty name instead of letting std::bad_alloc out of the call.
ymPhotoshopFileExporter::ymPhotoshopFileExporter(const ymPhotoshopFileExporter& o)
    : ymPhotoshopFileExporter() {
    *this = o;
}

ymPhotoshopFileExporter& ymPhotoshopFileExporter::operator=(const ymPhotoshopFileExporter& o) {
    if (this == &o) return *this;
    width = o.width;
    height = o.height;
    xResolution = o.xResolution;
    yResolution = o.yResolution;
    layerCount = o.layerCount;
    memcpy(backgroundColour, o.backgroundColour, sizeof backgroundColour);
    withBackground = o.withBackground;
    file = o.file;
    try {
        fileName = o.fileName;
    } catch (const std::bad_alloc&) {
        fileName = ymOS::Filename();
    }
    layerStack = o.layerStack;
    metadata = o.metadata;
    layerImage = o.layerImage;
    channelPlane = o.channelPlane;
    xOffset = o.xOffset;
    yOffset = o.yOffset;
    channelSizes = o.channelSizes;
    failed = o.failed;
    return *this;
}

ymPhotoshopFileExporter::~ymPhotoshopFileExporter() = default;

// ---- Document --------------------------------------------------------------------

bool ymPhotoshopFileExporter::savePSDImg(ilSPMemoryImg& composite, const ymOS::Filename& name, int stack,
                                         ymFileMetadata* meta, bool background) {
    // Memory that cannot be had refuses the save wherever it is asked for
    // (the work image, the tables, the layer list, the image library's
    // tiles), as the checked allocations below do: no exception leaves the
    // call. What the save made is released on the way out.
    try {
        CurrentStackGuard guard(stack);
        xOffset = yOffset = 0;
        file = nullptr;
        failed = false;
        // The fields that point into this save's stream and work memory
        // never outlive it.
        const AtScopeExit forget([this] {
            file = nullptr;
            layerImage = nullptr;
            channelSizes = nullptr;
            channelPlane = nullptr;
        });

        ym::TempReference<LayerStack> layers = PaintCore.LayerStackFromHandle(stack);
        const int count = layers ? layers->GetLayerFolder(0)->GetLayerContainerSize() : 0;
        layers = ym::TempReference<LayerStack>();
        // The layer count field holds the background too.
        if (count <= 0 || count > static_cast<int>(psd::kMaxLayers) - 1) return false;
        layerCount = static_cast<uint32_t>(count);

        fileName = name;
        width = static_cast<uint32_t>(std::max(composite.getWidth(), 0));
        height = static_cast<uint32_t>(std::max(composite.getHeight(), 0));
        // The composite becomes the merged image, so without its pixels there
        // is no complete document to write.
        if (!composite.getDataPtr() || composite.getChannels() != 4 || width == 0 || height == 0 ||
            width > psd::kMaxSide || height > psd::kMaxSide)
            return false;

        if (meta) metadata = *meta;
        resolutionFrom(meta ? &metadata : nullptr, &xResolution, &yResolution);
        layerStack = stack;
        withBackground = background;
        memset(backgroundColour, 255, sizeof backgroundColour);

        // The document goes to a temporary file beside its name, which it
        // replaces only once it is complete: a failed save leaves nothing
        // behind, and a document that was there stays as it was. A name no
        // rename can serve (a device, a pipe), or one whose folder takes no
        // new file, is written directly, as it always was.
        filereplace::Replacement replacement;
        const bool beside = replacement.prepare(name.asUTF8(), ".psd-export") == 0 && replacement.temporary();
        // "e": close-on-exec.
        Stream stream(fopen(beside ? replacement.temporaryName().c_str() : name.asUTF8(), "w+be"));
        if (!stream) {
            printf("Error opening PSD filename: %s\n", name.asUTF8());
            return false;
        }
        file = stream.get();

        ym::TempReference<ilSPMemoryImg> work(new ilSPMemoryImg(
            ilSize{static_cast<int>(width), static_cast<int>(height), 1, 4}, ilUChar, ilInterleaved, true));
        std::vector<ChannelSizeEntry> sizes(layerCount + 1, ChannelSizeEntry{0, 0, {0, 0, 0, 0}});
        std::unique_ptr<uint8_t, void (*)(void*)> plane(
            static_cast<uint8_t*>(malloc(static_cast<size_t>(width) * height)), free);
        if (!work->getDataPtr() || !plane) {
            printf("Error allocating memory 1\n");
            return false;
        }
        layerImage = work.get();
        channelSizes = sizes.data();
        channelPlane = plane.get();

        WriteFileHeader();
        WriteColourMode();
        WriteImageResources();
        WriteLayerInformation();
        WriteImageData(composite);
        BackPatchChannelSizes();

        if (fflush(file) != 0 || ferror(file)) failed = true;
        file = nullptr;
        if (fclose(stream.release()) != 0) failed = true;
        return !failed && replacement.commit() == 0;
    } catch (const std::exception&) {
        printf("Error allocating memory 1\n");
        return false;
    }
}

void ymPhotoshopFileExporter::WriteFileHeader() {
    psd::PSDHeader h;
    h.signature = psd::kSignaturePSD;
    h.version = 1;
    h.channels = 3;
    h.height = height;
    h.width = width;
    h.depth = 8;
    h.mode = 3; // RGB
    uint8_t b[psd::kHeaderSize];
    psd::encodeHeader(h, b);
    FileSink(file, failed).append(b, sizeof b);
}

void ymPhotoshopFileExporter::WriteColourMode() {
    FileSink(file, failed).appendU32(0);
}

void ymPhotoshopFileExporter::WriteImageResources() {
    FileSink out(file, failed);
    const uint64_t lengthPos = out.position();
    out.appendU32(0);
    uint32_t length = WriteResolutionInfo();
    length += WriteLayerState();
    out.patchU32(lengthPos, length);
}

uint32_t ymPhotoshopFileExporter::WriteResolutionInfo() {
    uint8_t r[psd::kResolutionSize];
    bytes::put_u32be(r + psd::kResHRes, xResolution << 16);
    bytes::put_u16be(r + psd::kResHResUnit, kPixelsPerInch);
    bytes::put_u16be(r + psd::kResWidthUnit, kInches);
    bytes::put_u32be(r + psd::kResVRes, yResolution << 16);
    bytes::put_u16be(r + psd::kResVResUnit, kPixelsPerInch);
    bytes::put_u16be(r + psd::kResHeightUnit, kInches);
    FileSink out(file, failed);
    return putResource(out, psd::kResolutionResource, r, sizeof r);
}

uint32_t ymPhotoshopFileExporter::WriteLayerState() {
    // The target layer: the one above the background, or the bottom one.
    uint8_t r[psd::kLayerStateSize];
    bytes::put_u16be(r, withBackground ? 1 : 0);
    FileSink out(file, failed);
    return putResource(out, psd::kLayerStateResource, r, sizeof r);
}

void ymPhotoshopFileExporter::WriteLayerInformation() {
    FileSink out(file, failed);
    const uint64_t sectionPos = out.position();
    out.appendU32(0);
    const uint64_t layerInfoPos = out.position();
    out.appendU32(0);
    out.appendU16(static_cast<uint16_t>(layerCount + (withBackground ? 1 : 0)));
    uint64_t total = kLayerCountField;
    if (withBackground) total += WriteBackgroundRecord();
    for (uint32_t i = 0; i < layerCount; ++i)
        total += WriteLayerRecord(i);
    if (withBackground) total += WriteBackgroundData();
    for (uint32_t i = 0; i < layerCount; ++i)
        total += WriteLayerData(i);
    out.appendU32(0); // global layer mask
    if (total + kSectionFields > psd::kMaxPosition) failed = true;
    out.patchU32(sectionPos, static_cast<uint32_t>(total + kSectionFields));
    out.patchU32(layerInfoPos, static_cast<uint32_t>(total));
}

void ymPhotoshopFileExporter::WriteRecordCommon(ChannelSizeEntry& entry, const char key[4], uint8_t opacity,
                                                uint8_t flags, uint32_t extraLength) {
    // Every layer covers the canvas: top and left stay 0.
    uint8_t r[kRecordFixed] = {};
    bytes::put_u32be(r + psd::kRecBottom, height);
    bytes::put_u32be(r + psd::kRecRight, width);
    bytes::put_u16be(r + psd::kRecChannelCount, kLayerChannels);
    const uint32_t placeholder = width * height + 2;
    for (int c = 0; c < kLayerChannels; ++c) {
        uint8_t* e = r + psd::kRecordStart + psd::kChannelEntry * static_cast<size_t>(c);
        bytes::put_u16be(e + psd::kEntryId, static_cast<uint16_t>(c - 1));
        bytes::put_u32be(e + psd::kEntryLength, placeholder);
        entry.lengths[c] = placeholder;
    }
    uint8_t* blend = r + kChannelsEnd;
    bytes::put_u32be(blend + psd::kRecBlendSignature, psd::kSignature8BIM);
    memcpy(blend + psd::kRecBlendKey, key, 4);
    blend[psd::kRecOpacity] = opacity;
    blend[psd::kRecFlags] = flags;
    bytes::put_u32be(blend + psd::kRecExtraLength, extraLength);
    bytes::put_u32be(blend + psd::kRecBlendRangesLength, kBlendRangesSize);
    for (size_t i = 0; i < kBlendRangesSize; i += sizeof kBlendingRanges)
        memcpy(blend + psd::kRecordMiddle + i, kBlendingRanges, sizeof kBlendingRanges);
    FileSink out(file, failed);
    entry.recordOffset = static_cast<uint32_t>(out.position() + psd::kRecordStart);
    entry.channelCount = kLayerChannels;
    out.append(r, sizeof r);
}

uint32_t ymPhotoshopFileExporter::WriteBackgroundRecord() {
    const uint32_t extraLength =
        static_cast<uint32_t>(psd::kExtraLengths + kBlendRangesSize + kBackgroundTail);
    WriteRecordCommon(channelSizes[0], "norm", 255, kBackgroundFlags, extraLength);
    uint8_t tail[kBackgroundTail] = {kBackgroundNameLength};
    memcpy(tail + 1, kBackgroundName, kBackgroundNameLength);
    uint8_t* block = tail + 1 + kBackgroundNameLength;
    bytes::put_u32be(block + psd::kBlockSignature, psd::kSignature8BIM);
    bytes::put_u32be(block + psd::kBlockKey, kKeyProtection);
    bytes::put_u32be(block + psd::kBlockLength, kProtectionSize);
    bytes::put_u32be(block + psd::kBlockHeader, kAllLocked);
    FileSink(file, failed).append(tail, sizeof tail);
    return static_cast<uint32_t>(kRecordFixed + sizeof tail);
}

uint32_t ymPhotoshopFileExporter::WriteLayerRecord(uint32_t index) {
    std::vector<PntHandle> handles =
        PaintCore.GetLayerContainerHandleArray(PaintCore.GetCurrentLayerStack(), 0, true);
    const PntHandle handle = index < handles.size() ? handles[index] : PntHandle();
    const std::string name = layerName(PaintCore.GetLayerContainerName(handle), index);
    // The length byte counts the name; zero bytes after it fill length byte
    // and name to a multiple of 4.
    const uint32_t padded = (1 + static_cast<uint32_t>(name.size()) + 3) & ~3u;
    WriteRecordCommon(channelSizes[index + 1], blendKey(PaintCore.GetLayerBlend(handle)),
                      opacityByte(PaintCore.GetLayerOpacity(handle)),
                      PaintCore.isLayerVisible(handle) ? 0 : kHiddenFlags,
                      psd::kExtraLengths + kBlendRangesSize + padded);
    uint8_t tail[256] = {static_cast<uint8_t>(name.size())};
    // The length byte leads the name; the zeros after it are padding, not a terminator.
    memcpy(tail + 1, name.data(), name.size()); // NOLINT(bugprone-not-null-terminated-result): counted
    FileSink(file, failed).append(tail, padded);
    return static_cast<uint32_t>(kRecordFixed + padded);
}

// ---- Pixels ------------------------------------------------------------------------

void ymPhotoshopFileExporter::drawLayer(ilImage* image, int64_t x, int64_t y) {
    ym::TempReference<ilSmartImage> view(new ilSmartImage(image, 0, 0, 0, -1));
    const ilTile b = view->getBounds();
    // Clip the box to the canvas here, in 64 bits, so that no far offset
    // reaches the image library.
    int64_t dx = static_cast<int64_t>(xOffset) + b.x + x, dy = static_cast<int64_t>(yOffset) + b.y + y;
    int64_t sx = b.x, sy = b.y, nx = b.nx, ny = b.ny;
    if (dx < 0) sx -= dx, nx += dx, dx = 0;
    if (dy < 0) sy -= dy, ny += dy, dy = 0;
    nx = std::min<int64_t>(nx, static_cast<int64_t>(width) - dx);
    ny = std::min<int64_t>(ny, static_cast<int64_t>(height) - dy);
    if (nx <= 0 || ny <= 0 || sx > INT32_MAX || sy > INT32_MAX) return;
    layerImage->copyTile3D(static_cast<int>(dx), static_cast<int>(dy), 0, static_cast<int>(nx),
                           static_cast<int>(ny), 1, view.get(), static_cast<int>(sx), static_cast<int>(sy), 0,
                           nullptr, 1);
}

uint8_t* ymPhotoshopFileExporter::PopulateCurLayerImage(uint32_t oneBasedIndex) {
    uint8_t* pixels = layerImage->getDataPtr();
    memset(pixels, 0, static_cast<size_t>(width) * height * 4);
    std::vector<PntHandle> handles =
        PaintCore.GetLayerContainerHandleArray(PaintCore.GetCurrentLayerStack(), 0, true);
    if (oneBasedIndex == 0 || oneBasedIndex > handles.size()) return pixels;
    int x = 0, y = 0;
    ym::TempReference<ilImage> image = PaintCore.GetRawLayerImage(x, y, handles[oneBasedIndex - 1], false);
    if (image && image->getChannels() == 4) drawLayer(image.get(), x, y);
    psdexport::unpremultiply(pixels, static_cast<size_t>(width) * height);
    return pixels;
}

uint8_t* ymPhotoshopFileExporter::PopulateChannel(uint32_t layerOldIndex, uint32_t channel) {
    memset(channelPlane, 0, static_cast<size_t>(width) * height);
    if (channel > 3) return channelPlane;
    uint8_t* pixels = layerImage->getDataPtr();
    memset(pixels, 0, static_cast<size_t>(width) * height * 4);
    const int stack = PaintCore.GetCurrentLayerStack();
    int x = 0, y = 0;
    ym::TempReference<ilImage> image = PaintCore.GetRawLayerImage(
        x, y, PaintCore.GetLayerContainerHandleFromOldIndex(static_cast<int>(layerOldIndex), stack), false);
    PaintCore.GetCurrentLayerOffset(x, y, defaultPntHandle);
    if (image && image->getChannels() == 4) drawLayer(image.get(), x, y);
    // Channel 0 is alpha, 1 to 3 red, green, blue.
    const int byte = channel == 0 ? 3 : static_cast<int>(channel) - 1;
    if (channel != 0) psdexport::unpremultiply(pixels, static_cast<size_t>(width) * height);
    psdexport::extractPlane(pixels, width, height, byte, channelPlane);
    return channelPlane;
}

uint32_t ymPhotoshopFileExporter::WriteLayerChannels(ChannelSizeEntry& entry, const uint8_t* pixels,
                                                     const uint8_t* constant) {
    uint64_t total = 0;
    for (int c = 0; c < kLayerChannels; ++c) {
        const int byte = c == 0 ? 3 : c - 1; // ids -1 (alpha), 0, 1, 2
        if (constant)
            memset(channelPlane, constant[byte], static_cast<size_t>(width) * height);
        else
            psdexport::extractPlane(pixels, width, height, byte, channelPlane);
        int64_t n =
            failed ? -1 : psdexport::WriteRLEChannel(channelPlane, width, height, file, true, false, 0);
        if (n < 1 && !failed) n = psdexport::WriteRawChannel(channelPlane, width, height, file);
        if (n < 0) {
            failed = true;
            n = 0;
        }
        entry.lengths[c] = static_cast<uint32_t>(n);
        total += static_cast<uint64_t>(n);
    }
    if (total > psd::kMaxPosition) failed = true;
    return static_cast<uint32_t>(total);
}

uint32_t ymPhotoshopFileExporter::WriteBackgroundData() {
    return WriteLayerChannels(channelSizes[0], nullptr, backgroundColour);
}

uint32_t ymPhotoshopFileExporter::WriteLayerData(uint32_t index) {
    const uint8_t* pixels = PopulateCurLayerImage(index + 1);
    return WriteLayerChannels(channelSizes[index + 1], pixels, nullptr);
}

void ymPhotoshopFileExporter::WriteImageData(ilSPMemoryImg& composite) {
    const uint8_t* pixels = composite.getDataPtr();
    if (!pixels) {
        failed = true;
        return;
    }
    // One table of row counts for the three planes, filled in as each is
    // written.
    FileSink out(file, failed);
    out.appendU16(psd::PSD_COMPRESSION_PACKBITS);
    const uint64_t table = out.position();
    const size_t planeTable = 2 * static_cast<size_t>(height);
    std::vector<uint8_t> zeros(psd::kMergedPlanes * planeTable, 0);
    out.append(zeros.data(), zeros.size());
    for (uint32_t c = 0; c < psd::kMergedPlanes && !failed; ++c) {
        psdexport::extractPlane(pixels, width, height, static_cast<int>(c), channelPlane);
        if (psdexport::WriteRLEChannel(channelPlane, width, height, file, false, true,
                                       static_cast<int64_t>(table + planeTable * c)) < 0)
            failed = true;
    }
}

void ymPhotoshopFileExporter::BackPatchChannelSizes() {
    FileSink out(file, failed);
    for (uint32_t i = 0; i <= layerCount; ++i) {
        const ChannelSizeEntry& e = channelSizes[i];
        if (e.channelCount == 0) continue;
        uint8_t entries[kLayerChannels * psd::kChannelEntry];
        const uint32_t n = std::min<uint32_t>(e.channelCount, kLayerChannels);
        for (uint32_t c = 0; c < n; ++c) {
            uint8_t* entry = entries + psd::kChannelEntry * c;
            bytes::put_u16be(entry + psd::kEntryId, static_cast<uint16_t>(static_cast<int>(c) - 1));
            bytes::put_u32be(entry + psd::kEntryLength, e.lengths[c]);
        }
        out.patch(e.recordOffset, entries, psd::kChannelEntry * n);
    }
}
