// One harness for every FB reader: every format of the driver table that
// reads, by its name there. The format comes from the FB_FUZZ_FORMAT
// environment variable, from "--format=NAME" (replay), or from the program's
// name (fuzz_image_NAME). The input is written to a temporary file carrying
// the format's suffix, then opened, read as a frame, read row by row, closed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <memory>
#include <vector>

#include "fb.h"
#include "fuzz_common.h"
#include "imagetype/ymImage.h"
#include "libfb/fb_drivers.h"
#include "libfb/fmt_codecs.h"

namespace {

// The input as the harness holds it: the codecs that FBopen never selects
// are opened through their own opens, which may want its first bytes or size.
struct Input {
    const uint8_t* data;
    size_t size;
};
typedef FB* (*Opener)(const std::string& path, int mode, const Input& input);

FB* openByDetection(const std::string& path, int mode, const Input&) {
    return FBopen(path.c_str(), mode, -1, 0, 0, 0, 0.0f, 0, 90.0f);
}

FB* openFido(const std::string& path, int mode, const Input&) {
    return FBopenWithDriver(path.c_str(), mode, -1, FBopenReadFIDO);
}

// A HARRY file records no height: take as many whole lines as the input has,
// up to the tallest frame, and at least one.
FB* openHarry(const std::string& path, int mode, const Input& input) {
    const size_t lines = input.size / 1440;
    const auto height = static_cast<uint16_t>(lines < 1 ? 1 : lines > 576 ? 576 : lines);
    return FBopenWithDriver(path.c_str(), mode, -1,
                            [height](FBprivate* p) { return FBopenReadHARRY(p, height); });
}

FB* openTim(const std::string& path, int mode, const Input& input) {
    uint8_t first[8] = {0};
    if (input.size) memcpy(first, input.data, input.size < sizeof first ? input.size : sizeof first);
    return FBopenWithDriver(path.c_str(), mode, -1,
                            [&first](FBprivate* p) { return FBopenReadTIM(p, first); });
}

// The readers of the codecs that detection never selects, by their names in
// the driver table.
struct OwnOpen {
    const char* name;
    Opener open;
};
const OwnOpen kOwnOpens[] = {{"fido", openFido}, {"harry", openHarry}, {"tim", openTim}};

struct Format {
    std::string name;
    std::string suffix; // the format's first suffix, or one made of its name
    Opener open;
};

// Every format of the driver table with a reader: detection opens those it
// reaches, the codecs' own opens the others.
std::vector<Format> readableFormats() {
    std::vector<Format> formats;
    for (const FBdriver& d : FBdrivers()) {
        if (!d.readSlots[0]) continue;
        Opener open = d.stage != FBstage::None ? openByDetection : nullptr;
        for (const OwnOpen& o : kOwnOpens)
            if (strcmp(o.name, d.name) == 0) open = o.open;
        if (open) formats.push_back({d.name, d.suffix[0] ? d.suffix[0] : std::string(".") + d.name, open});
    }
    return formats;
}

const std::vector<Format>& formats() {
    static const std::vector<Format> all = readableFormats();
    return all;
}

const Format* formatNamed(const char* name) {
    for (const Format& f : formats())
        if (f.name == name) return &f;
    return nullptr;
}

// The format chosen; pix until one is.
const Format* g_format = nullptr;

const Format& chosen() {
    return g_format ? *g_format : *formatNamed("pix");
}

void readAll(const std::string& path, const Input& input) {
    bool small = false;
    FB* fb = chosen().open(path, FBmode::ReadFrame, input);
    if (fb) {
        small = fuzzReadFrames(fb);
        FBclose(fb);
    }
    fb = chosen().open(path, FBmode::ReadLine, input);
    if (fb) {
        fuzzReadRows(fb);
        FBclose(fb);
    }
    // Float readers fill image objects; the loader reads a whole frame (of
    // the formats FBopen detects).
    if (small && chosen().open == openByDetection) {
        ymImage::Image* image = FBloadImage(path.c_str());
        delete image;
    }
}

} // namespace

bool fuzzSelectFormat(const char* name) {
    const Format* f = formatNamed(name);
    if (f) g_format = f;
    return f != nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool picked = fuzzChooseFormat();
    (void)picked;
    fuzzWithTempFile(data, size, chosen().suffix.c_str(), [&](const std::string& path) {
        readAll(path, Input{data, size});
    });
    return 0;
}
