// fbconvert: converts an image file into another format with convertImageFile.
//
//   fbconvert [-v] IN OUT [FORMAT] [QUALITY]
//   fbconvert -h | --help
//   fbconvert --formats
//
// Without FORMAT the output format follows the suffix of OUT. Exit status 0
// after a conversion, 1 when it failed (nothing is left behind), 2 for a
// request it cannot serve (arguments, a format or name without a writer).
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "fb.h"

namespace {

// Turns a command line into one call of convertImageFile. main takes the options off the front,
// picks a row of the writer table by FORMAT or by the suffix of OUT, checks QUALITY, and converts.
// Two constant tables feed the lookups as well as the help, the format list and the lists in error
// messages, so a new row shows up in all of them. The lookups answer a pointer into the static
// table, null for no match. Requests are refused through usageError before the conversion starts,
// so neither file has been opened by then.
constexpr float kDefaultQuality = 90.0f;

// The formats written, by name and code, with the suffixes that choose them.
struct Writable {
    const char* name;
    int code;
    const char* what;
    // Slots not filled in are null, and the loops over them skip nulls. A row with none, such as
    // tiff16, can be chosen by name or code but not by the name of OUT.
    const char* suffixes[4];
};

// Lookups take the first match, so a suffix or code listed in two rows would go to the earlier
// one. The suffix bmp stands in the 24-bit row, so 32 bits must be asked for.
const Writable kWritable[] = {
    {"pix", FBformat::PIX, "pix (32-bit pix for pictures with alpha)", {"pix"}},
    {"sgi", FBformat::SGI, "SGI, run-length coded", {"sgi", "rgb", "bw"}},
    {"tiff", FBformat::TIFF8, "TIFF, 8 bits a sample, LZW", {"tiff", "tif"}},
    {"tiff16", FBformat::TIFF16, "TIFF, 16 bits a sample, LZW", {}},
    {"logluv", FBformat::TIFF32, "TIFF, float colour in SGI LogLuv coding", {}},
    {"rla", FBformat::RLA, "RLA with matte", {"rla"}},
    {"bmp", FBformat::BMP24, "BMP, 24 bits a pixel", {"bmp"}},
    {"bmp32", FBformat::BMP32, "BMP, 32 bits a pixel (keeps alpha)", {}},
    {"jpeg", FBformat::JPEG, "JPEG at QUALITY", {"jpg", "jpeg"}},
};

// The formats read, by the name a file is taken for; the ones recognised by
// name only need their suffix.
struct Readable {
    // Must be spelled as in the writer table where both have the format: printFormats pairs the
    // rows by this text, and a mismatch would list one format twice, as read and as write.
    const char* name;
    int code; // FB::format of a file of this kind
    // An empty text keeps the row out of the help's list, where the tiff row speaks for tiff16 and
    // logluv; --formats still prints it.
    const char* what;
};

const Readable kReadable[] = {
    {"pix", FBformat::PIX, "pix, 8, 24 and 32 bits"},
    {"sgi", FBformat::SGI, "SGI, 8 and 16 bits, colormap images"},
    {"tiff", FBformat::TIFF8, "TIFF, 8-bit and palette (tiff16, logluv: 16-bit and LogLuv files)"},
    {"tiff16", FBformat::TIFF16, ""},
    {"logluv", FBformat::TIFF32, ""},
    {"rla", FBformat::RLA, "RLA (.rla)"},
    {"bmp", FBformat::BMP32, "BMP, every depth but 16 bits"},
    {"jpeg", FBformat::JPEG, "JPEG (.jpg, .jpeg)"},
    {"gif", FBformat::GIF, "GIF, the first image (.gif)"},
    {"tga", 0, "TGA, 24 and 32 bits (.tga)"},
    {"png", FBformat::PNG, "PNG but grey with alpha (.png)"},
};

const Writable* writableByName(const char* name) {
    for (const Writable& w : kWritable)
        if (strcasecmp(name, w.name) == 0) return &w;
    return nullptr;
}

const Writable* writableByCode(int code) {
    for (const Writable& w : kWritable)
        if (w.code == code) return &w;
    return nullptr;
}

// The writer that the suffix of `name` chooses (case does not matter).
const Writable* writableBySuffix(const char* name) {
    const char* dot = strrchr(name, '.');
    // A slash after the last dot means the dot belongs to a folder: "out.d/picture" has no suffix,
    // while "out.d/picture.tif" gives "tif".
    if (!dot || strchr(dot, '/')) return nullptr;
    for (const Writable& w : kWritable)
        for (const char* suffix : w.suffixes)
            if (suffix && strcasecmp(dot + 1, suffix) == 0) return &w;
    return nullptr;
}

// Answers the first row with this code, so a code shared by several rows would go by the earliest
// name.
const char* readName(int code) {
    for (const Readable& r : kReadable)
        if (r.code == code) return r.name;
    return "unknown";
}

std::string writableList() {
    std::string list;
    for (const Writable& w : kWritable)
        list += std::string(list.empty() ? "" : ", ") + w.name;
    return list;
}

std::string suffixList() {
    std::string list;
    for (const Writable& w : kWritable)
        for (const char* suffix : w.suffixes)
            if (suffix) list += std::string(list.empty() ? "." : " .") + suffix;
    return list;
}

void printHelp(const char* program) {
    printf("usage: %s [-v] IN OUT [FORMAT] [QUALITY]\n", program);
    printf("       %s -h | --help\n", program);
    printf("       %s --formats\n\n", program);
    printf("Converts the image file IN into OUT. Without FORMAT the suffix of OUT\n"
           "chooses the format; with it, OUT may have any name.\n\n");
    printf("FORMAT, a name or its code:\n");
    for (const Writable& w : kWritable) {
        std::string suffixes;
        for (const char* suffix : w.suffixes)
            if (suffix) suffixes += std::string(" .") + suffix;
        // Each suffix was added with a space before it, so the tiff row ends in "; suffixes .tiff
        // .tif" and a row without suffixes ends after its description.
        printf("  %-7s %2d  %s%s%s\n", w.name, w.code, w.what, suffixes.empty() ? "" : "; suffixes",
               suffixes.c_str());
    }
    printf("\nQUALITY: the JPEG quality, 0 to 100 (default %g).\n\n", static_cast<double>(kDefaultQuality));
    printf("Reads:\n");
    for (const Readable& r : kReadable)
        if (*r.what) printf("  %-7s %s\n", r.name, r.what);
    printf("Files recognised by their suffix must have it; the others are recognised\n"
           "by their contents. HDR and OpenEXR files read only into image objects, and\n"
           "PSD documents only through the layered import: none of them converts.\n\n");
    printf("Options:\n"
           "  -v         print the size, the formats and the time taken\n"
           "  --formats  list every format, one a line, with read and write\n"
           "  -h, --help this text\n\n");
    printf("Environment: ORVIK_OUTPUT_OVERRIDE (pix, RLA, TIFF, SGI, RGB, JPEG, JPG, ...)\n"
           "replaces the output format of every conversion; ORVIK_UNCOMPRESSED_TIFF\n"
           "writes 8- and 16-bit TIFF without compression.\n\n");
    printf("Exit status: 0 converted; 1 the conversion failed, and nothing is left\n"
           "behind; 2 a request that cannot be served (arguments, a format or a\n"
           "name without a writer).\n");
}

void printFormats() {
    for (const Readable& r : kReadable)
        printf("%s %s\n", r.name, writableByName(r.name) ? "read write" : "read");
    // The second pass adds what the first could not show, the formats without a reading row: bmp32
    // comes out as "write".
    for (const Writable& w : kWritable) {
        bool readable = false;
        for (const Readable& r : kReadable)
            readable = readable || strcmp(r.name, w.name) == 0;
        if (!readable) printf("%s write\n", w.name);
    }
}

// Answers the exit status, so that main can report and leave in one return statement.
int usageError(const char* program, const std::string& text) {
    fprintf(stderr, "%s: %s\n", program, text.c_str());
    fprintf(stderr, "usage: %s [-v] IN OUT [FORMAT] [QUALITY]  (%s --help tells more)\n", program, program);
    return 2;
}

// A whole decimal number.
bool parseInt(const char* text, int* value) {
    char* end;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise refuse a good number.
    errno = 0;
    const long v = strtol(text, &end, 10);
    // Refuses text without digits and text with anything after them: "8bit" is no number, and main
    // then looks it up as a name. The range makes the cast to int exact. On refusal the caller's
    // value stays unset.
    if (errno || end == text || *end || v < -1000000 || v > 1000000) return false;
    *value = static_cast<int>(v);
    return true;
}

bool parseQuality(const char* text, float* value) {
    char* end;
    errno = 0;
    const float v = strtof(text, &end);
    // Written as a negation so that "nan", which strtof accepts, is refused: both comparisons are
    // false for it. "85.5" passes, "85%" fails at the leftover sign.
    if (errno || end == text || *end || !(v >= 0.0f && v <= 100.0f)) return false;
    *value = v;
    return true;
}

// The library's texts may end in a line end of their own.
std::string trimmed(const char* text) {
    std::string s = text;
    // The test for empty must come first, since back() on an empty string is undefined.
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

void printVerbose(const char* in, const char* out, const Writable& writer, float quality, double ms) {
    std::string source = "";
    // An input of this name is not opened a second time. It is printed without size and format, as
    // is one that cannot be opened again; neither changes the exit status.
    if (strcmp(in, "stdin") != 0) {
        // The input once more, for its size and format (the header alone).
        if (FB* fb = FBopen(in, FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 90.0f)) {
            char text[160];
            snprintf(text, sizeof text, " (%dx%d, %d channel%s, %s)", fb->width, fb->height, fb->channels,
                     fb->channels == 1 ? "" : "s", readName(fb->format));
            source = text;
            FBclose(fb);
        }
    }
    char target[64];
    if (writer.code == FBformat::JPEG)
        snprintf(target, sizeof target, "%s, quality %g", writer.name, static_cast<double>(quality));
    else
        snprintf(target, sizeof target, "%s", writer.name);
    // Standard error: OUT may be standard output.
    fprintf(stderr, "%s%s -> %s (%s) in %.1f ms\n", in, source.c_str(), out, target, ms);
}

} // namespace

int main(int argc, char** argv) {
    const char* program = argv[0];
    bool verbose = false;
    int first = 1;
    // A lone "-" is not an option and ends the loop as an operand. Options count only before IN; a
    // later "-v" is taken as an operand.
    for (; first < argc && argv[first][0] == '-' && argv[first][1]; ++first) {
        const char* option = argv[first];
        if (strcmp(option, "--") == 0) {
            // The break skips the loop's own increment, so "--" is stepped over here. With "-v --
            // -a.pix b.sgi", first ends at 3 and count is 2, which lets a name begin with a dash.
            ++first;
            break;
        }
        if (strcmp(option, "-h") == 0 || strcmp(option, "--help") == 0) {
            printHelp(program);
            return 0;
        }
        if (strcmp(option, "--formats") == 0) {
            printFormats();
            return 0;
        }
        if (strcmp(option, "-v") != 0) return usageError(program, std::string("unknown option ") + option);
        verbose = true;
    }
    const int count = argc - first;
    if (count < 2 || count > 4)
        return usageError(program, "IN and OUT are needed, FORMAT and QUALITY may follow");
    const char* in = argv[first];
    const char* out = argv[first + 1];

    const Writable* writer = nullptr;
    if (count > 2) {
        const char* format = argv[first + 2];
        int code;
        if (parseInt(format, &code)) {
            // Code 0 leaves the choice to the suffix, so QUALITY can be given without naming a
            // format: "in.png out.jpg 0 80" writes JPEG at 80. If the suffix chooses nothing, the
            // check after this block reports the name instead of the code.
            writer = code == 0 ? writableBySuffix(out) : writableByCode(code);
            if (!writer && code != 0)
                return usageError(program, "format " + std::string(format) +
                                               " has no writer; writable formats: " + writableList());
        } else {
            writer = writableByName(format);
            if (!writer)
                return usageError(program, "unknown format \"" + std::string(format) +
                                               "\"; writable formats: " + writableList());
        }
    } else {
        writer = writableBySuffix(out);
    }
    if (!writer)
        return usageError(program, "no writer for the name \"" + std::string(out) + "\"; give FORMAT (" +
                                       writableList() + ") or a suffix (" + suffixList() + ")");
    float quality = kDefaultQuality;
    // Checked whatever the writer, so a bad QUALITY refuses a conversion to pix too.
    if (count > 3 && !parseQuality(argv[first + 3], &quality))
        return usageError(program, "QUALITY must be a number from 0 to 100, not \"" +
                                       std::string(argv[first + 3]) + "\"");

    // A steady clock, so that setting the system time during the conversion cannot distort the
    // result.
    const auto start = std::chrono::steady_clock::now();
    if (!convertImageFile(in, out, writer->code, quality)) {
        fprintf(stderr, "%s: cannot convert \"%s\" to \"%s\": %s\n", program, in, out,
                trimmed(FBgetError()).c_str());
        return 1;
    }
    if (verbose) {
        // Taken before printVerbose runs, so opening the input again for its size is not counted.
        const std::chrono::duration<double, std::milli> taken = std::chrono::steady_clock::now() - start;
        printVerbose(in, out, *writer, quality, taken.count());
    }
    return 0;
}
