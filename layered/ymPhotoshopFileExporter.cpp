#include "ymPhotoshopFileExporter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bytes.h"
#include "layered/PsdExportChannels.h"
#include "layered/CurrentStackGuard.h"
#include "paint/PaintManager.h"

namespace {

// The largest side a PSD document may have.
constexpr uint32_t kMaxPsdSide = 30000;
// Resolutions are stored as 16.16 fixed point: the integer part must fit.
constexpr double kMaxResolution = 65535.0;

const uint8_t kBlendingRanges[8] = {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF};
const char kBackgroundName[] = "Background (Orvik) ";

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
    *x = static_cast<uint32_t>(std::min(rx, kMaxResolution));
    *y = static_cast<uint32_t>(std::min(ry, kMaxResolution));
}

// The name bytes of layer `index`: its own name cut to 255 bytes, or
// "Layer NNN" for a layer without one.
std::string layerName(const char* name, uint32_t index) {
    if (name && *name) return std::string(name, strnlen(name, 255));
    char text[32];
    snprintf(text, sizeof text, "Layer %03u", index + 1);
    return text;
}

// File access that remembers the first failure in `failed` and does
// nothing once it is set.
void put(FILE* file, bool& failed, const void* data, size_t size) {
    if (!failed && size && fwrite(data, 1, size, file) != size) failed = true;
}

void putU16(FILE* file, bool& failed, uint16_t v) {
    uint8_t b[2];
    bytes::put_u16be(b, v);
    put(file, failed, b, 2);
}

void putU32(FILE* file, bool& failed, uint32_t v) {
    uint8_t b[4];
    bytes::put_u32be(b, v);
    put(file, failed, b, 4);
}

// The position; lengths and offsets of the format are 32 bits wide.
int64_t tell(FILE* file, bool& failed) {
    int64_t p = ftello(file);
    if (p < 0 || p > static_cast<int64_t>(UINT32_MAX)) failed = true;
    return p < 0 ? 0 : p;
}

void seek(FILE* file, bool& failed, int64_t position) {
    if (!failed && fseeko(file, position, SEEK_SET) != 0) failed = true;
}

void patchU32(FILE* file, bool& failed, int64_t position, uint32_t v) {
    const int64_t back = tell(file, failed);
    seek(file, failed, position);
    putU32(file, failed, v);
    seek(file, failed, back);
}

} // namespace

ymPhotoshopFileExporter::ymPhotoshopFileExporter()
    : width(0), height(0), xResolution(100), yResolution(100), layerCount(0), backgroundColour{0, 0, 0, 0},
      withBackground(true), file(nullptr), layerStack(0), layerImage(nullptr), channelPlane(nullptr),
      xOffset(0), yOffset(0), channelSizes(nullptr), failed(false) {}

ymPhotoshopFileExporter::ymPhotoshopFileExporter(const ymPhotoshopFileExporter& o) = default;
ymPhotoshopFileExporter& ymPhotoshopFileExporter::operator=(const ymPhotoshopFileExporter& o) = default;
ymPhotoshopFileExporter::~ymPhotoshopFileExporter() = default;

// ---- Document --------------------------------------------------------------------

bool ymPhotoshopFileExporter::savePSDImg(ilSPMemoryImg& composite, const ymOS::Filename& name, int stack,
                                         ymFileMetadata* meta, bool background) {
    CurrentStackGuard guard(stack);
    xOffset = yOffset = 0;
    file = nullptr;
    failed = false;

    ym::TempReference<LayerStack> layers = PaintCore.LayerStackFromHandle(stack);
    const int count = layers ? layers->GetLayerFolder(0)->GetLayerContainerSize() : 0;
    layers = ym::TempReference<LayerStack>();
    // The layer count is a signed 16-bit field, the background included.
    if (count <= 0 || count > 32766) return false;
    layerCount = static_cast<uint32_t>(count);

    fileName = name;
    width = static_cast<uint32_t>(std::max(composite.getWidth(), 0));
    height = static_cast<uint32_t>(std::max(composite.getHeight(), 0));
    // The composite becomes the merged image, so without its pixels there is
    // no complete document to write.
    if (!composite.getDataPtr() || composite.getChannels() != 4 || width == 0 || height == 0 ||
        width > kMaxPsdSide || height > kMaxPsdSide)
        return false;

    if (meta) metadata = *meta;
    resolutionFrom(meta ? &metadata : nullptr, &xResolution, &yResolution);
    layerStack = stack;
    withBackground = background;
    memset(backgroundColour, 255, sizeof backgroundColour);

    file = fopen(name.asUTF8(), "w+be"); // e: close-on-exec
    if (!file) {
        printf("Error opening PSD filename: %s\n", name.asUTF8());
        return false;
    }

    ym::TempReference<ilSPMemoryImg> work(new ilSPMemoryImg(
        ilSize{static_cast<int>(width), static_cast<int>(height), 1, 4}, ilUChar, ilInterleaved, true));
    std::vector<ChannelSizeEntry> sizes(layerCount + 1, ChannelSizeEntry{0, 0, {0, 0, 0, 0}});
    std::unique_ptr<uint8_t, void (*)(void*)> plane(
        static_cast<uint8_t*>(malloc(static_cast<size_t>(width) * height)), free);
    if (!work->getDataPtr() || !plane) {
        printf("Error allocating memory 1\n");
        fclose(file);
        file = nullptr;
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

    layerImage = nullptr;
    channelSizes = nullptr;
    channelPlane = nullptr;
    if (fflush(file) != 0 || ferror(file)) failed = true;
    if (fclose(file) != 0) failed = true;
    file = nullptr;
    return !failed;
}

void ymPhotoshopFileExporter::WriteFileHeader() {
    uint8_t h[26] = {'8', 'B', 'P', 'S'};
    bytes::put_u16be(h + 4, 1);
    bytes::put_u16be(h + 12, 3);
    bytes::put_u32be(h + 14, height);
    bytes::put_u32be(h + 18, width);
    bytes::put_u16be(h + 22, 8);
    bytes::put_u16be(h + 24, 3);
    put(file, failed, h, sizeof h);
}

void ymPhotoshopFileExporter::WriteColourMode() {
    putU32(file, failed, 0);
}

void ymPhotoshopFileExporter::WriteImageResources() {
    const int64_t lengthPos = tell(file, failed);
    putU32(file, failed, 0);
    uint32_t length = WriteResolutionInfo();
    length += WriteLayerState();
    patchU32(file, failed, lengthPos, length);
}

uint32_t ymPhotoshopFileExporter::WriteResolutionInfo() {
    uint8_t r[28] = {'8', 'B', 'I', 'M'};
    bytes::put_u16be(r + 4, 1005);
    bytes::put_u32be(r + 8, 16);
    bytes::put_u32be(r + 12, xResolution << 16);
    bytes::put_u16be(r + 16, 1);
    bytes::put_u16be(r + 18, 1);
    bytes::put_u32be(r + 20, yResolution << 16);
    bytes::put_u16be(r + 24, 1);
    bytes::put_u16be(r + 26, 1);
    put(file, failed, r, sizeof r);
    return sizeof r;
}

uint32_t ymPhotoshopFileExporter::WriteLayerState() {
    uint8_t r[14] = {'8', 'B', 'I', 'M'};
    bytes::put_u16be(r + 4, 1024);
    bytes::put_u32be(r + 8, 2);
    bytes::put_u16be(r + 12, withBackground ? 1 : 0);
    put(file, failed, r, sizeof r);
    return sizeof r;
}

void ymPhotoshopFileExporter::WriteLayerInformation() {
    const int64_t sectionPos = tell(file, failed);
    putU32(file, failed, 0);
    putU32(file, failed, 0);
    putU16(file, failed, static_cast<uint16_t>(layerCount + (withBackground ? 1 : 0)));
    uint64_t total = 2;
    if (withBackground) total += WriteBackgroundRecord();
    for (uint32_t i = 0; i < layerCount; ++i)
        total += WriteLayerRecord(i);
    if (withBackground) total += WriteBackgroundData();
    for (uint32_t i = 0; i < layerCount; ++i)
        total += WriteLayerData(i);
    putU32(file, failed, 0); // global layer mask
    if (total + 8 > UINT32_MAX) failed = true;
    patchU32(file, failed, sectionPos, static_cast<uint32_t>(total + 8));
    patchU32(file, failed, sectionPos + 4, static_cast<uint32_t>(total));
}

void ymPhotoshopFileExporter::WriteRecordCommon(ChannelSizeEntry& entry, const char key[4], uint8_t opacity,
                                                uint8_t flags, uint32_t extraLength) {
    uint8_t r[106] = {};
    bytes::put_u32be(r + 8, height);
    bytes::put_u32be(r + 12, width);
    bytes::put_u16be(r + 16, 4);
    const uint32_t placeholder = width * height + 2;
    for (int c = 0; c < 4; ++c) {
        bytes::put_u16be(r + 18 + 6 * c, static_cast<uint16_t>(c - 1));
        bytes::put_u32be(r + 20 + 6 * c, placeholder);
        entry.lengths[c] = placeholder;
    }
    memcpy(r + 42, "8BIM", 4);
    memcpy(r + 46, key, 4);
    r[50] = opacity;
    r[52] = flags;
    bytes::put_u32be(r + 54, extraLength);
    bytes::put_u32be(r + 62, 40);
    for (int i = 0; i < 5; ++i)
        memcpy(r + 66 + 8 * i, kBlendingRanges, 8);
    entry.recordOffset = static_cast<uint32_t>(tell(file, failed) + 18);
    entry.channelCount = 4;
    put(file, failed, r, sizeof r);
}

uint32_t ymPhotoshopFileExporter::WriteBackgroundRecord() {
    WriteRecordCommon(channelSizes[0], "norm", 255, 0x29, 84);
    uint8_t tail[36] = {19};
    memcpy(tail + 1, kBackgroundName, 19);
    memcpy(tail + 20, "8BIMlspf", 8);
    bytes::put_u32be(tail + 28, 4);
    bytes::put_u32be(tail + 32, 0x80000000u);
    put(file, failed, tail, sizeof tail);
    return 106 + sizeof tail;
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
                      PaintCore.isLayerVisible(handle) ? 0 : 2, 48 + padded);
    uint8_t tail[256] = {static_cast<uint8_t>(name.size())};
    memcpy(tail + 1, name.data(), name.size());
    put(file, failed, tail, padded);
    return 106 + padded;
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
    for (int c = 0; c < 4; ++c) {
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
    if (total > UINT32_MAX) failed = true;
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
    putU16(file, failed, 1);
    const int64_t table = tell(file, failed);
    std::vector<uint8_t> zeros(static_cast<size_t>(height) * 6, 0);
    put(file, failed, zeros.data(), zeros.size());
    for (int c = 0; c < 3 && !failed; ++c) {
        psdexport::extractPlane(pixels, width, height, c, channelPlane);
        if (psdexport::WriteRLEChannel(channelPlane, width, height, file, false, true,
                                       table + 2 * static_cast<int64_t>(height) * c) < 0)
            failed = true;
    }
}

void ymPhotoshopFileExporter::BackPatchChannelSizes() {
    const int64_t back = tell(file, failed);
    for (uint32_t i = 0; i <= layerCount; ++i) {
        const ChannelSizeEntry& e = channelSizes[i];
        if (e.channelCount == 0) continue;
        seek(file, failed, e.recordOffset);
        for (uint32_t c = 0; c < e.channelCount && c < 4; ++c) {
            putU16(file, failed, static_cast<uint16_t>(static_cast<int>(c) - 1));
            putU32(file, failed, e.lengths[c]);
        }
    }
    seek(file, failed, back);
}
