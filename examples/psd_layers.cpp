// psd_layers IN.psd OUT.psd
//
// Imports the layers of a Photoshop document into a new paint-layer stack,
// lists them, flattens them into a composite and exports the stack again as
// a layered PSD document with a white background layer; then imports the
// written file to show that every layer came back.
//
// It shows the layered exchange as an application uses it: the stack comes
// from PaintCore, the process's paint-layer manager; layers hold images with
// premultiplied colour and rows counted from the bottom; the exporter takes
// the application's composite (premultiplied RGBA, bottom row first, the
// canvas size) as the document's merged image.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "imagecore/ilImage.h"
#include "paint/PaintManager.h"
#include "ymFileMetadata.h"
#include "ymPSDFileIO.h"
#include "ymPhotoshopFileExporter.h"
#include "ymPhotoshopFileImporter.h"

namespace {

// Imports `name` into a new stack; answers the stack, or -1.
int importDocument(const char* name, ilSize* size, ymFileMetadata* metadata) {
    int width = 0, height = 0;
    if (!ymPSDFileIO::isPSDFile(name, width, height)) {
        fprintf(stderr, "psd_layers: \"%s\" is not an importable PSD document\n", name);
        return -1;
    }
    const int stack = PaintCore.NewLayerStack();
    ymPhotoshopFileImporter importer;
    bool loaded = false;
    *size = importer.openPSDImage(ymOS::Filename(name), stack, loaded, metadata);
    if (!loaded) {
        fprintf(stderr, "psd_layers: no layer of \"%s\" could be imported\n", name);
        PaintCore.DeleteLayerStack(stack);
        return -1;
    }
    return stack;
}

void listLayers(int stack) {
    for (const PntHandle& h : PaintCore.GetLayerContainerHandleArray(stack, 0, true)) {
        const char* name = PaintCore.GetLayerContainerName(h);
        printf("  \"%s\": opacity %.2f, %s, blend %d\n", name ? name : "", PaintCore.GetLayerOpacity(h),
               PaintCore.isLayerVisible(h) ? "visible" : "hidden", PaintCore.GetLayerBlend(h));
    }
}

// Paints the visible layers over white into `canvas` (premultiplied RGBA of
// the canvas size), bottom layer first, each with normal blending whatever
// its mode: a stand-in for the application's own renderer.
bool flatten(int stack, ilSPMemoryImg& canvas) {
    const int width = canvas.getWidth(), height = canvas.getHeight();
    ilSPMemoryImg layer(ilSize{width, height, 1, 4}, ilUChar, ilInterleaved, true);
    uint8_t* out = canvas.getDataPtr();
    const uint8_t* src = layer.getDataPtr();
    if (!out || !src) return false;
    const size_t bytes = 4 * static_cast<size_t>(width) * static_cast<size_t>(height);
    std::fill(out, out + bytes, 255);
    for (const PntHandle& h : PaintCore.GetLayerContainerHandleArray(stack, 0, true)) {
        int x = 0, y = 0;
        ym::TempReference<ilImage> image = PaintCore.GetRawLayerImage(x, y, h, false);
        if (!image || image->getChannels() != 4 || !PaintCore.isLayerVisible(h)) continue;
        // The layer's pixel (u, v) lies at canvas (x + u, y + v), rows
        // counted from the bottom; where it has no pixels it stays clear.
        const uint8_t clear[4] = {0, 0, 0, 0};
        layer.fillTile(0, 0, width, height, clear, nullptr, nullptr);
        layer.copyTile3D(0, 0, 0, width, height, 1, image.get(), -x, -y, 0, nullptr, 0);
        const unsigned opacity = static_cast<unsigned>(std::lround(PaintCore.GetLayerOpacity(h) * 255.0f));
        for (size_t i = 0; i < bytes; i += 4) {
            const unsigned coverage = src[i + 3] * opacity; // 0 .. 255 * 255
            for (int c = 0; c < 4; ++c)
                out[i + c] = static_cast<uint8_t>(
                    (src[i + c] * opacity + out[i + c] * (65025u - coverage) / 255u + 127u) / 255u);
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s IN.psd OUT.psd\n", argv[0]);
        return 2;
    }
    ilSize size;
    ymFileMetadata metadata; // receives the document's resolution
    const int stack = importDocument(argv[1], &size, &metadata);
    if (stack < 0) return 1;
    const size_t imported = PaintCore.GetLayerContainerHandleArray(stack, 0, true).size();
    printf("%s: %d x %d, %zu layers, %.0f pixels per inch\n", argv[1], size.x, size.y, imported,
           metadata.getXResolution());
    listLayers(stack);

    // Nothing keeps a reference to the composite, so it may live here.
    ilSPMemoryImg composite(ilSize{size.x, size.y, 1, 4}, ilUChar, ilInterleaved, true);
    ymPhotoshopFileExporter exporter;
    const bool saved = flatten(stack, composite) &&
                       exporter.savePSDImg(composite, ymOS::Filename(argv[2]), stack, &metadata, true);
    PaintCore.DeleteLayerStack(stack);
    if (!saved) {
        fprintf(stderr, "%s: cannot write \"%s\"\n", argv[0], argv[2]);
        return 1;
    }

    ilSize again;
    const int check = importDocument(argv[2], &again, &metadata);
    if (check < 0) return 1;
    const size_t reread = PaintCore.GetLayerContainerHandleArray(check, 0, true).size();
    printf("%s: %d x %d, %zu layers (the white background and the %zu above)\n", argv[2], again.x, again.y,
           reread, imported);
    listLayers(check);
    PaintCore.DeleteLayerStack(check);
    return reread == imported + 1 && again.x == size.x && again.y == size.y ? 0 : 1;
}
