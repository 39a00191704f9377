// Harness for convertImageFile: any reader into any writer, by the row path
// where the two allow it and by the frame path. The first byte picks the
// writer and the path, the second the input's suffix (detection goes by
// content and name); the rest is the input file. The output goes to a
// directory of its own: a failed conversion must leave it empty and say why,
// a successful one must leave exactly the output, which must open again with
// the input's size.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "fb.h"
#include "fuzz_common.h"
#include "libfb/fb_internal.h"

namespace {

struct Writer {
    int format;
    const char* name; // the output's name, which the writer does not need
};
const Writer kWriters[] = {
    {FB_FORMAT_PIX, "out.pix"},    {FB_FORMAT_SGI, "out.sgi"},  {FB_FORMAT_TIFF8, "out.tif"},
    {FB_FORMAT_TIFF16, "out.tif"}, {FB_FORMAT_RLA, "out.rla"},  {FB_FORMAT_BMP32, "out.bmp"},
    {FB_FORMAT_BMP24, "out.bmp"},  {FB_FORMAT_JPEG, "out.jpg"}, {FB_FORMAT_TIFF32, "out.tif"},
};
constexpr size_t kWriterCount = sizeof kWriters / sizeof kWriters[0];

// The suffixes that steer detection: the readers chosen by name and the ones
// recognised by content (".pix" names none).
const char* const kSuffixes[] = {".pix", ".tif", ".sgi", ".rla", ".bmp", ".jpg",
                                 ".png", ".gif", ".tga", ".hdr", ".exr"};
constexpr size_t kSuffixCount = sizeof kSuffixes / sizeof kSuffixes[0];

// As in the other harnesses, a picture above 2^22 pixels is not converted:
// the frame path holds the whole picture, so a header declaring 32767 x 32767
// would test the harness's memory limit, not the readers.
constexpr long kMaxPixels = 1 << 22;

void finding(const char* what, const char* detail) {
    fprintf(stderr, "fuzz_convert: %s%s%s\n", what, *detail ? ": " : "", detail);
    abort();
}

// The output directory, made once, emptied after every input and removed at
// the end.
char g_outputDirectory[4096];

void removeOutputDirectory() {
    rmdir(g_outputDirectory);
}

const char* outputDirectory() {
    if (!*g_outputDirectory) {
        const char* base = getenv("TMPDIR");
        snprintf(g_outputDirectory, sizeof g_outputDirectory, "%s/fbconvertXXXXXX",
                 base && *base ? base : "/tmp");
        if (!mkdtemp(g_outputDirectory)) finding("can't make the output directory", strerror(errno));
        atexit(removeOutputDirectory);
    }
    return g_outputDirectory;
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// The input's size as a frame open gives it; false when it is too large to
// convert here. An input that does not open is converted all the same: the
// conversion must fail cleanly.
bool sizeOf(const std::string& path, int* width, int* height) {
    *width = *height = 0;
    FB* fb = FBopen(path.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 90.0f);
    if (!fb) return true;
    *width = fb->width;
    *height = fb->height;
    FBclose(fb);
    return static_cast<long>(*width) * *height <= kMaxPixels;
}

// The written file opens again and has the input's size.
void expectReadable(const std::string& out, int width, int height) {
    FB* fb = FBopen(out.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 90.0f);
    if (!fb) finding("a converted file does not open", FBgetError());
    const bool same = fb->width == width && fb->height == height;
    FBclose(fb);
    if (!same) finding("a converted file has another size", out.c_str());
}

void convertOnce(const std::string& in, const Writer& writer, FBconvertPath path) {
    int width, height;
    if (!sizeOf(in, &width, &height)) return;
    const std::string dir = outputDirectory();
    const std::string out = dir + "/" + writer.name;
    FBerror("");
    const bool ok = FBconvertImageFile(in.c_str(), out.c_str(), writer.format, 90.0f, path, nullptr);
    const std::string why = FBgetError();
    const std::vector<std::string> left = entries(dir);
    if (ok && left.size() == 1 && left[0] == writer.name) expectReadable(out, width, height);
    for (const std::string& name : left)
        unlink((dir + "/" + name).c_str());
    if (!ok) {
        if (!left.empty()) finding("a failed conversion left a file behind", left[0].c_str());
        if (why.empty()) finding("a failed conversion said nothing", "");
    } else if (left.size() != 1 || left[0] != writer.name) {
        finding("a conversion left other than its output", left.empty() ? "nothing" : left[0].c_str());
    }
}

} // namespace

bool fuzzSelectFormat(const char* name) {
    return strcmp(name, "convert") == 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool chosen = fuzzChooseFormat();
    (void)chosen;
    if (size < 2) return 0;
    const Writer& writer = kWriters[(data[0] & 0x7F) % kWriterCount];
    const FBconvertPath path = data[0] & 0x80 ? FBconvertPath::Frame : FBconvertPath::Rows;
    const char* suffix = kSuffixes[data[1] % kSuffixCount];
    fuzzWithTempFile(data + 2, size - 2, suffix,
                     [&](const std::string& in) { convertOnce(in, writer, path); });
    return 0;
}
