// One harness for the layered-document readers: the layered TIFF import
// ("layered_tiff") and the layered PSD import ("layered_psd"). The format
// comes from FB_FUZZ_FORMAT, "--format=NAME" (replay) or the program's name.
// Each input is written to a temporary file and imported into a fresh layer
// stack, which is deleted afterwards so that inputs do not pile up.
#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>

#include "fuzz_common.h"
#include "paint/PaintManager.h"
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
    std::string path = fuzzWriteTemp(data, size, g_format->suffix);
    if (path.empty()) return 0;
    switch (g_format->kind) {
    case Kind::Tiff:
        importTiff(path);
        break;
    case Kind::Psd:
        importPsd(path);
        break;
    }
    unlink(path.c_str());
    return 0;
}
