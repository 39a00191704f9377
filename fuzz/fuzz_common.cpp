#include "fuzz_common.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "transfer.h"

bool fuzzChooseFormat() {
    const char* env = getenv("FB_FUZZ_FORMAT");
    if (env && *env) return fuzzSelectFormat(env);
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return true;
    exe[n] = 0;
    const char* base = strrchr(exe, '/');
    base = base ? base + 1 : exe;
    const char* underscore = strrchr(base, '_');
    if (underscore) fuzzSelectFormat(underscore + 1);
    return true;
}

std::string fuzzWriteTemp(const uint8_t* data, size_t size, const char* suffix) {
    const char* dir = getenv("TMPDIR");
    std::string templ = std::string(dir && *dir ? dir : "/tmp") + "/fbfuzzXXXXXX" + suffix;
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back(0);
    int fd = mkstemps(name.data(), static_cast<int>(strlen(suffix)));
    if (fd < 0) return std::string();
    const transfer::Moved moved = transfer::writeAll(fd, data, size);
    const bool whole = !moved.failed && moved.bytes == size;
    close(fd);
    // A file cut short is not the input: the run would be one of another.
    if (!whole) {
        unlink(name.data());
        return std::string();
    }
    return name.data();
}

bool fuzzReadFrames(FB* fb) {
    constexpr long kMaxFramePixels = 1 << 22;
    const long pixels = static_cast<long>(fb->width) * fb->height;
    if (fb->width <= 0 || fb->height <= 0 || pixels > kMaxFramePixels) return false;
    // calloc: pages a reader never touches cost nothing, which keeps small
    // inputs declaring large pictures fast.
    std::unique_ptr<uint8_t, decltype(&free)> frame(
        static_cast<uint8_t*>(calloc(static_cast<size_t>(pixels), 8)), free);
    if (frame) {
        FBread(fb, frame.get());
        FBread(fb, frame.get());
    }
    return true;
}

void fuzzReadRows(FB* fb) {
    if (fb->width <= 0) return;
    std::vector<uint8_t> row(static_cast<size_t>(fb->width) * 8);
    // A failed read ends the loop: readers may redo costly work on every
    // read after a failure (BMP converts again, TGA decodes from the start),
    // which made slow inputs of the harness's own making.
    for (int y = 0; y <= fb->height; ++y)
        if (FBread(fb, row.data()) <= 0) break;
}
