// File conversion, the extension lists, the gamma data and the render-texture
// wrappers.
//
// A conversion has three parts. The read side opens the input and reads its
// whole frame, refusing a frame the file did not supply in full. The pixel
// adaptation then makes each row what the chosen writer stores: a
// one-channel value, which the frame keeps in byte A, goes to R, G and B as
// well; A becomes 255 where the writer keeps alpha and the source had none;
// 16-bit and LogLuv writers get their samples widened or turned into floats.
// The write side writes beside the output under a temporary name and renames
// the file into place once it is complete, so that a failed conversion leaves
// nothing behind and an existing output stays as it was.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>

#include "base/ymBase.h"
#include "bytes.h"
#include "fb_drivers.h"
#include "fmt_tiff.h"
#include "path/PathLibrary.h"
#include "render/PerObjTexture.h"
#include "replace_file.h"

extern "C" {
FB_API float Rr_gamma_value = 1.0f;
FB_API int Rr_gamma_correction_on = 0;
}

namespace {

const char* FBreadExtensions[] = {"rla", "tiff", "tif", "sgi", "hdr",  "bmp",
                                  "jpg", "jpeg", "gif", "tga", nullptr};
const char* FBwriteExtensions[] = {"rla", "tiff", "tif", "sgi", "hdr", "bmp", "jpg", "jpeg", nullptr};

// ---- Writers -------------------------------------------------------------------

// The format codes that have a writer, and what each keeps of a frame.
struct Writer {
    const char* name;
    int format;
    bool alwaysAlpha; // stores byte A as alpha whatever the picture's channels
};

// pix, SGI and TIFF store a one-channel picture from byte A and keep alpha
// only for four channels (pix then as 32-bit pix); the others take colour
// from R, G and B alone.
const Writer kWriters[] = {
    {"pix", FBformat::PIX, false},       {"sgi", FBformat::SGI, false},   {"tiff", FBformat::TIFF8, false},
    {"tiff16", FBformat::TIFF16, false}, {"rla", FBformat::RLA, true},    {"bmp32", FBformat::BMP32, true},
    {"bmp", FBformat::BMP24, false},     {"jpeg", FBformat::JPEG, false}, {"logluv", FBformat::TIFF32, false},
};

const Writer* writerOf(int format) {
    for (const Writer& w : kWriters)
        if (w.format == format) return &w;
    return nullptr;
}

// ---- Messages ------------------------------------------------------------------

void refuseV(const char* format, va_list args) {
    char text[1024];
    vsnprintf(text, sizeof text, format, args);
    FBerror(text);
}

// Stores the message and fails.
bool refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool refuse(const char* format, ...) {
    va_list args;
    va_start(args, format);
    refuseV(format, args);
    va_end(args);
    return false;
}

// Fails with the message unless the failed step left a reason of its own
// (every step starts with an empty error text).
bool failed(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool failed(const char* format, ...) {
    if (*FBgetError()) return false;
    va_list args;
    va_start(args, format);
    refuseV(format, args);
    va_end(args);
    return false;
}

// What the last step said, without the line ends some drivers' texts carry.
std::string lastReason() {
    std::string why = FBgetError();
    while (!why.empty() && (why.back() == '\n' || why.back() == ' '))
        why.pop_back();
    return why;
}

// ---- Frames --------------------------------------------------------------------

typedef std::unique_ptr<uint8_t, decltype(&free)> Buffer;

// A zeroed buffer, so a read that stops early leaves black, never old
// memory. calloc rather than a vector: a header may declare a picture far
// larger than its file, and untouched pages then cost nothing. NULL (with a
// message) when the memory is not there.
Buffer zeroedBuffer(size_t bytes) {
    Buffer buffer(static_cast<uint8_t*>(calloc(bytes, 1)), free);
    if (!buffer) FBerrorf("convertImageFile: can't allocate %zu bytes", bytes);
    return buffer;
}

// The picture of the input, bottom row first, four bytes a pixel.
struct Frame {
    int width = 0, height = 0, channels = 0;
    float resolution = 0.0f;
    int resolutionUnit = 0;
    Buffer pixels{nullptr, free};
    size_t rowBytes() const { return 4 * static_cast<size_t>(width); }
    uint8_t* row(int y) const { return pixels.get() + static_cast<size_t>(y) * rowBytes(); }
};

struct CloseHandle {
    void operator()(FB* fb) const { FBclose(fb); }
};
typedef std::unique_ptr<FB, CloseHandle> Handle;

// ---- Read side -----------------------------------------------------------------

// FBopen says nothing when the file is not there; the system does.
bool openInput(const char* in, Handle* input) {
    input->reset(FBopen(in, FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 90.0f));
    if (*input) return true;
    if (*FBgetError()) return false;
    int err = 0;
    if (!FBcheckFileCallback) {
        char* expanded = ExpandPathname(in);
        struct stat st;
        if (stat(expanded, &st) != 0) err = errno;
        free(expanded);
    }
    if (err) return refuse("convertImageFile: can't open \"%s\": %s", in, strerror(err));
    return refuse("convertImageFile: can't open \"%s\"", in);
}

// Rows of the frame just read that the file supplied whole. Most readers
// stop at the first row they cannot supply and answer the pixels moved; the
// GIF and SGI readers count rows their data did not fill, so they are asked.
long wholeRows(FBprivate* p, int delivered, const Frame& frame) {
    long rows = delivered > 0 ? delivered / frame.width : 0;
    if (rows > frame.height) rows = frame.height;
    if (p->gif) {
        const long reached = FBwholeRowsGIF(p);
        if (reached < rows) rows = reached;
    }
    rows -= FBincompleteRowsSGI(p);
    return rows < 0 ? 0 : rows;
}

bool readFrame(const char* in, FB* input, Frame* frame) {
    FBprivate* p = FBlookup(input);
    frame->width = input->width;
    frame->height = input->height;
    frame->channels = input->channels;
    frame->resolution = input->resolution;
    frame->resolutionUnit = input->resolutionUnit;
    // HDR and OpenEXR fill image objects only; writing an unfilled frame
    // would produce a picture that was never read.
    if (!p->read) return refuse("convertImageFile: \"%s\" cannot be read as a frame", in);
    size_t bytes;
    if (!FBcheckSize(p, "convertImageFile", frame->width, frame->height) ||
        !bytes::mul_size(static_cast<size_t>(frame->width), static_cast<size_t>(frame->height), 4, &bytes))
        return false;
    frame->pixels = zeroedBuffer(bytes);
    if (!frame->pixels) return false;
    FBerror("");
    const int delivered = FBread(input, frame->pixels.get());
    const long rows = wholeRows(p, delivered, *frame);
    if (rows == frame->height) return true;
    const std::string why = lastReason();
    return refuse("convertImageFile: can't read all of \"%s\": %ld of %d rows arrived%s%s", in, rows,
                  frame->height, why.empty() ? "" : ": ", why.c_str());
}

// ---- Pixel adaptation ----------------------------------------------------------

struct RowAdaptation {
    bool spreadGrey; // a one-channel value (byte A) also goes to R, G and B
    bool opaque;     // A = 255: the writer keeps alpha and the source had none
};

RowAdaptation adaptationFor(const Frame& frame, const Writer* writer) {
    // Spreading costs the writers that take byte A nothing, and serves them
    // all when ORVIK_OUTPUT_OVERRIDE has chosen another writer than asked.
    return {frame.channels == 1, frame.channels < 4 && writer && writer->alwaysAlpha};
}

void adaptRow(uint8_t* row, size_t width, RowAdaptation a) {
    uint8_t* const end = row + 4 * width;
    if (a.spreadGrey)
        for (uint8_t* px = row; px < end; px += 4)
            px[0] = px[1] = px[2] = px[3];
    if (a.opaque)
        for (uint8_t* alpha = row + 3; alpha < end; alpha += 4)
            *alpha = 255;
}

// The 16-bit TIFF writer takes 8-byte pixels: the high bytes of R, G, B, A,
// then their low bytes. Repeating each 8-bit value in both bytes scales it to
// the full 16-bit range exactly (v * 257).
void widenTo16(const uint8_t* row, size_t width, uint8_t* wide) {
    for (size_t i = 0; i < width; ++i) {
        memcpy(&wide[8 * i], &row[4 * i], 4);
        memcpy(&wide[8 * i + 4], &row[4 * i], 4);
    }
}

// The LogLuv writer takes float RGBA, 1.0 for 255: the inverse of what its
// reader gives back.
void toFloats(const uint8_t* row, size_t width, float* out) {
    for (size_t i = 0; i < 4 * width; ++i)
        out[i] = static_cast<float>(row[i]) / 255.0f;
}

// ---- Write side ----------------------------------------------------------------

// Where the output is written. A local file, new or replaced, is written
// under a temporary name in its own directory and renamed into place when it
// is complete. The names a rename cannot serve are written as they are:
// "stdout", devices and pipes (which existed before; nothing of them is
// removed), and remote names staged through the application's callbacks,
// whose copy back is skipped when the conversion fails.
class OutputFile {
  public:
    bool prepare(const char* out);
    // The name to open: the temporary one, or the output's own.
    const char* openName() const { return m_file.temporary() ? m_file.temporaryName().c_str() : m_out; }
    bool temporary() const { return m_file.temporary(); }
    // The name the output's handle would have had written directly.
    const char* handleName() const { return m_expanded.c_str(); }
    // Messages of the writers name the output, not the temporary file.
    void nameInMessage() const;
    bool commit();

  private:
    const char* m_out = nullptr;
    std::string m_expanded; // the name as FBopen expands it
    filereplace::Replacement m_file;
};

bool OutputFile::prepare(const char* out) {
    m_out = out;
    char* expanded = ExpandPathname(out);
    m_expanded = expanded;
    free(expanded);
    if (m_expanded == "stdout") return true;
    if (FBcheckFileCallback && FBcopyFileCallback && !isLocalFile(m_expanded.c_str())) return true;
    const int refused = m_file.prepare(m_expanded, ".convert");
    if (refused == EEXIST)
        return refuse("convertImageFile: can't write \"%s\": no free temporary name beside it", out);
    if (refused) return refuse("convertImageFile: can't write \"%s\": %s", out, strerror(refused));
    if (!m_file.temporary()) return true;
    // FBopen expands the name it is given once more; a directory whose
    // expanded name still holds "$" or "~" forms is written directly.
    const std::string& name = m_file.temporaryName();
    char* again = ExpandPathname(name.c_str());
    const bool same = name == again;
    free(again);
    if (!same) m_file.writeDirectly();
    return true;
}

void OutputFile::nameInMessage() const {
    if (!m_file.temporary()) return;
    const std::string& temp = m_file.temporaryName();
    std::string text = FBgetError();
    for (size_t at = text.find(temp); at != std::string::npos; at = text.find(temp, at + m_expanded.size()))
        text.replace(at, temp.size(), m_expanded);
    FBerror(text.c_str());
}

bool OutputFile::commit() {
    const int refused = m_file.commit();
    if (refused) return refuse("convertImageFile: can't write \"%s\": %s", m_out, strerror(refused));
    return true;
}

// The adapted frame through the output's writer. True when every pixel was
// written.
bool writePixels(FB* output, const Frame& frame) {
    const size_t width = static_cast<size_t>(frame.width);
    const long pixels = static_cast<long>(frame.width) * frame.height;
    if (output->format == FBformat::TIFF32) {
        // Rows one at a time, top row first, as the writer's image write takes them.
        FBprivate* p = FBlookup(output);
        std::unique_ptr<float[]> row(new (std::nothrow) float[4 * width]);
        if (!row) return refuse("convertImageFile: can't allocate a row of %zu floats", 4 * width);
        for (int y = frame.height - 1; y >= 0; --y) {
            toFloats(frame.row(y), width, row.get());
            if (FBwriteLineTIFFfloat(p, row.get()) != frame.width) return false;
        }
        return true;
    }
    if (output->format == FBformat::TIFF16) {
        // The 16-bit TIFF writer counts its 8-byte pixels twice (saturated at
        // INT32_MAX beyond the range of its int answer).
        Buffer wide = zeroedBuffer(2 * width * static_cast<size_t>(frame.height) * 4);
        if (!wide) return false;
        for (int y = 0; y < frame.height; ++y)
            widenTo16(frame.row(y), width, wide.get() + 2 * static_cast<size_t>(y) * frame.rowBytes());
        return FBwrite(output, wide.get()) == FBcountResult(2 * static_cast<uint64_t>(pixels));
    }
    // The JPEG writer answers 1 for a complete frame, the others the pixels.
    return FBwrite(output, frame.pixels.get()) == (output->format == FBformat::JPEG ? 1 : pixels);
}

bool writeOutput(const char* out, int format, Frame& frame, float quality, OutputFile& file) {
    // The LogLuv writer stores three channels; a grey picture goes as colour.
    const int channels = format == FBformat::TIFF32 && frame.channels < 3 ? 3 : frame.channels;
    FBerror("");
    Handle output;
    {
        FBpixAlphaScope keepAlpha;
        output.reset(FBopen(file.openName(), FBmode::WriteFrame, format, frame.width, frame.height, channels,
                            frame.resolution, frame.resolutionUnit, quality));
    }
    if (!output) {
        file.nameInMessage();
        return failed("convertImageFile: can't open \"%s\" for writing", out);
    }
    // ORVIK_OUTPUT_OVERRIDE may have chosen another writer than asked.
    const RowAdaptation adaptation = adaptationFor(frame, writerOf(output->format));
    for (int y = 0; y < frame.height; ++y)
        adaptRow(frame.row(y), static_cast<size_t>(frame.width), adaptation);

    FBprivate* p = FBlookup(output.get());
    bool ok = true;
    if (file.temporary() && output->format == FBformat::RLA) ok = FBsetHeaderNameRLA(p, file.handleName());
    ok = ok && writePixels(output.get(), frame);
    // A staged output whose write failed is not copied to its remote name.
    if (!ok) p->copyBack = 0;
    ok = FBclose(output.release()) != 0 && ok;
    if (!ok) {
        file.nameInMessage();
        return failed("convertImageFile: writing \"%s\" failed", out);
    }
    return file.commit();
}

// The format the output is written in; 0 (with the reason) when there is none.
int outputFormat(const char* out, int format) {
    if (format == 0) {
        format = FBformatFromExtension(out);
        if (format == 0) {
            refuse("convertImageFile: the name \"%s\" gives no output format", out);
            return 0;
        }
    }
    if (writerOf(format)) return format;
    std::string list;
    for (const Writer& w : kWriters) {
        char entry[32];
        snprintf(entry, sizeof entry, "%s%d %s", list.empty() ? "" : ", ", w.format, w.name);
        list += entry;
    }
    refuse("convertImageFile: format %d has no writer (output \"%s\"; writers: %s)", format, out,
           list.c_str());
    return 0;
}

bool convert(const char* in, const char* out, int format, float quality) {
    if (FBcheckFileCallback && !FBcheckFileCallback(in))
        return refuse("convertImageFile: can't open \"%s\": %s", in, strerror(ENOENT));
    format = outputFormat(out, format);
    if (!format) return false;
    Handle input;
    if (!openInput(in, &input)) return false;
    OutputFile file;
    if (!file.prepare(out)) return false;
    Frame frame;
    if (!readFrame(in, input.get(), &frame)) return false;
    input.reset();
    return writeOutput(out, format, frame, quality, file);
}

} // namespace

extern "C" FB_API const char** FBgetImageReadExtensions(void) {
    return FBreadExtensions;
}

extern "C" FB_API const char** FBgetImageWriteExtensions(void) {
    return FBwriteExtensions;
}

extern "C" FB_API bool convertImageFile(const char* in, const char* out, int format, float quality) {
    // A conversion that succeeds leaves the error text as it found it; one
    // that fails says why.
    std::string before;
    try {
        before = FBgetError();
        FBerror("");
        if (!in || !out) return refuse("convertImageFile: no %s file name", in ? "output" : "input");
        if (!convert(in, out, format, quality)) return failed("convertImageFile: can't convert \"%s\"", in);
    } catch (const std::exception&) {
        return refuse("convertImageFile: out of memory converting \"%s\"", in ? in : "");
    }
    FBerror(before.c_str());
    return true;
}

extern "C" FB_API ymRen::PerObjTexture* Yr_copy_per_obj_texture(const ymRen::PerObjTexture* texture) {
    return texture ? texture->clone() : nullptr;
}

extern "C" FB_API void Yr_free_per_obj_texture(ymRen::PerObjTexture* texture) {
    delete texture;
}
