// One harness for the layered-document readers: the layered TIFF import
// ("layered_tiff") and the layered PSD import ("layered_psd"), which also
// runs the importer's layer RGBA reader over every layer. The format comes
// from FB_FUZZ_FORMAT, "--format=NAME" (replay) or the program's name. Each
// input is written to a temporary file and imported into a fresh layer
// stack, which is deleted afterwards so that inputs do not pile up.
#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>

#include "fuzz_common.h"
#include "paint/PaintManager.h"
#include "psd/psd.h"
#include "ymFileMetadata.h"
#include "ymLayeredTiffIO.h"
#include "ymPSDFileIO.h"
#include "ymPhotoshopFileImporter.h"

namespace {

enum class Kind { Tiff, Psd };

struct Format {
    const char* name;
    const char* suffix;
    Kind kind;
};
const Format kFormats[] = {
    {"layered_tiff", ".tif", Kind::Tiff},
    {"layered_psd", ".psd", Kind::Psd},
};

const Format* g_format = &kFormats[0];

// The importer's layer RGBA reader is private (nothing in the library calls
// it); an explicit instantiation may name a private member, which hands the
// harness a pointer to it.
using ReadLayerRGBA = void (ymPhotoshopFileImporter::*)(kivo::libPSD::PSDFile*,
                                                        const kivo::libPSD::PSDLayerMeta*, uint32_t,
                                                        ymPhotoshopFileImporter::ImportedLayer**);
ReadLayerRGBA readLayerRGBA();
template <ReadLayerRGBA member> struct RevealReadLayerRGBA {
    friend ReadLayerRGBA readLayerRGBA() { return member; }
};
template struct RevealReadLayerRGBA<&ymPhotoshopFileImporter::readLayerRGBA>;

void readLayersAsRGBA(const std::string& path) {
    using kivo::libPSD::PSDFile;
    PSDFile* f = PSDFile::open(path.c_str(), false);
    const kivo::libPSD::PSDFileInfo* info = PSDFile::getInfo(f);
    ymPhotoshopFileImporter importer;
    for (uint32_t i = 0; info && i < info->layerCount; ++i) {
        const kivo::libPSD::PSDLayerMeta* meta = PSDFile::getLayer(f, i);
        if (!meta) break;
        ymPhotoshopFileImporter::ImportedLayer layer;
        layer.channelCount = meta->channelCount;
        layer.width = meta->width;
        layer.height = meta->height;
        ymPhotoshopFileImporter::ImportedLayer* out = &layer;
        (importer.*readLayerRGBA())(f, meta, i, &out);
    }
    PSDFile::close(f);
}

void importTiff(const std::string& path) {
    ymLayeredTiffIO io;
    const ymOS::Filename name(path.c_str());
    int width = 0, height = 0;
    io.getTiffDimensions(name, width, height);
    const int stack = PaintCore.NewLayerStack();
    bool loaded = false;
    ymFileMetadata metadata;
    io.openTiffImg(name, stack, loaded, &metadata);
    io.openTiffImg(name, &metadata);
    PaintCore.DeleteLayerStack(stack);
}

void importPsd(const std::string& path) {
    int width = 0, height = 0;
    ymPSDFileIO::isPSDFile(path.c_str(), width, height);
    const int stack = PaintCore.NewLayerStack();
    bool loaded = false;
    ymFileMetadata metadata;
    ymPhotoshopFileImporter importer;
    importer.openPSDImage(ymOS::Filename(path.c_str()), stack, loaded, &metadata);
    PaintCore.DeleteLayerStack(stack);
    readLayersAsRGBA(path);
}

} // namespace

bool fuzzSelectFormat(const char* name) {
    for (const Format& f : kFormats) {
        // The program-name form keeps only the text after the last '_'.
        const char* bare = strchr(f.name, '_') + 1;
        if (strcmp(f.name, name) == 0 || strcmp(bare, name) == 0) {
            g_format = &f;
            return true;
        }
    }
    return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool chosen = fuzzChooseFormat();
    (void)chosen;
    fuzzWithTempFile(data, size, g_format->suffix, [](const std::string& path) {
        switch (g_format->kind) {
        case Kind::Tiff:
            importTiff(path);
            break;
        case Kind::Psd:
            importPsd(path);
            break;
        }
    });
    return 0;
}
