// File conversion, the extension lists, the gamma data and the render-texture
// wrappers.
//
// A conversion has three parts. The read side opens the input and reads its
// picture, refusing one the file did not supply in full. The pixel
// adaptation then makes each row what the chosen writer stores: a
// one-channel value, which the frame keeps in byte A, goes to R, G and B as
// well; A becomes 255 where the writer keeps alpha and the source had none;
// 16-bit and LogLuv writers get their samples widened or turned into floats.
// The write side writes beside the output under a temporary name and renames
// the file into place once it is complete, so that a failed conversion leaves
// nothing behind and an existing output stays as it was.
//
// The picture moves in one of two ways. Where the reader and the writer both
// have a row mode that gives what their frame modes give, it goes row by row,
// top row first, and the conversion holds one row: the row path. Otherwise
// the whole frame is read, the input closed, and the frame written: the frame
// path. Both give the same bytes, answers and messages; the row path takes the
// frame path's messages over, counting a short read as the frame read counts
// it and letting a read failure speak before a writer's, as it does when the
// read is over before the output is opened.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/ymBase.h"
#include "bytes.h"
#include "fb_drivers.h"
#include "fmt_jpeg.h"
#include "fmt_tiff.h"
#include "frame_rows.h"
#include "path/PathLibrary.h"
#include "render/PerObjTexture.h"
#include "replace_file.h"

extern "C" {
FB_API float Rr_gamma_value = 1.0f;
FB_API int Rr_gamma_correction_on = 0;
}

namespace {

// ---- Writers -------------------------------------------------------------------

// The format codes that have a writer of their own, and what each keeps of a
// frame, come from the driver table. pix, SGI and TIFF store a one-channel
// picture from byte A and keep alpha only for four channels (pix then as
// 32-bit pix); the others take colour from R, G and B alone, and the RLA and
// BMP32 writers keep byte A as alpha.
typedef FBdriver Writer;

const Writer* writerOf(int format) {
    return FBwriterOfCode(format);
}

// ---- Messages ------------------------------------------------------------------

// Stores the message and fails.
bool refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool refuse(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FBerrorV(format, args);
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
    FBerrorV(format, args);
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

// The picture of the input, bottom row first, four bytes a pixel (the row
// path holds no pixels here).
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
bool openInput(const char* in, int mode, Handle* input) {
    input->reset(FBopen(in, mode, -1, 0, 0, 0, 0.0f, 0, 90.0f));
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
long wholeRows(FBprivate* p, long delivered, const Frame& frame) {
    long rows = delivered > 0 ? delivered / frame.width : 0;
    if (rows > frame.height) rows = frame.height;
    if (p->gif) {
        const long reached = FBwholeRowsGIF(p);
        if (reached < rows) rows = reached;
    }
    rows -= FBincompleteRowsSGI(p);
    return rows < 0 ? 0 : rows;
}

// The input's size, channels and resolution, checked as a frame of them
// would be before it is allocated. HDR and OpenEXR fill image objects only;
// writing an unfilled frame would produce a picture that was never read.
bool describeInput(const char* in, FB* input, Frame* frame) {
    FBprivate* p = FBlookup(input);
    frame->width = input->width;
    frame->height = input->height;
    frame->channels = input->channels;
    frame->resolution = input->resolution;
    frame->resolutionUnit = input->resolutionUnit;
    if (!p->read) return refuse("convertImageFile: \"%s\" cannot be read as a frame", in);
    size_t bytes;
    return FBcheckSize(p, "convertImageFile", frame->width, frame->height) &&
           bytes::mul_size(static_cast<size_t>(frame->width), static_cast<size_t>(frame->height), 4, &bytes);
}

// Fails a read that brought `rows` of the picture's rows, with the reason the
// read left in the error text.
bool shortRead(const char* in, long rows, const Frame& frame) {
    const std::string why = lastReason();
    return refuse("convertImageFile: can't read all of \"%s\": %ld of %d rows arrived%s%s", in, rows,
                  frame.height, why.empty() ? "" : ": ", why.c_str());
}

bool readFrame(const char* in, FB* input, Frame* frame) {
    if (!describeInput(in, input, frame)) return false;
    frame->pixels = zeroedBuffer(frame->rowBytes() * static_cast<size_t>(frame->height));
    if (!frame->pixels) return false;
    FBerror("");
    const int delivered = FBread(input, frame->pixels.get());
    const long rows = wholeRows(FBlookup(input), delivered, *frame);
    return rows == frame->height || shortRead(in, rows, *frame);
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
    if (a.opaque) {
        // A word a pixel, A its fourth byte: a loop the compiler vectorizes.
        static const uint8_t kOpaque[4] = {0, 0, 0, 255};
        uint32_t opaque;
        memcpy(&opaque, kOpaque, 4);
        for (size_t i = 0; i < width; ++i) {
            uint32_t pixel;
            memcpy(&pixel, row + 4 * i, 4);
            pixel |= opaque;
            memcpy(row + 4 * i, &pixel, 4);
        }
    }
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
    // Decides how `out` is written, touching nothing; a name that cannot be
    // written keeps its reason for prepare.
    void resolve(const char* out);
    // Refuses the output resolve found unwritable, or creates the temporary
    // file.
    bool prepare();
    // Whether prepare will write the output under a temporary name.
    bool throughTemporary() const { return m_file.planned() && !expandsAgain(); }
    // The local file the output replaces or creates; empty when written as it is.
    const std::string& target() const { return m_file.planned() ? m_file.target() : m_none; }
    // The name to open: the temporary one, or the output's own.
    const char* openName() const { return m_file.temporary() ? m_file.temporaryName().c_str() : m_out; }
    bool temporary() const { return m_file.temporary(); }
    // The name the output's handle would have had written directly.
    const char* handleName() const { return m_expanded.c_str(); }
    // Messages of the writers name the output, not the temporary file.
    void nameInMessage() const;
    bool commit();

  private:
    bool expandsAgain() const;

    const char* m_out = nullptr;
    std::string m_expanded; // the name as FBopen expands it
    filereplace::Replacement m_file;
    int m_refusal = 0; // errno of a refused output
    const std::string m_none;
};

void OutputFile::resolve(const char* out) {
    m_out = out;
    char* expanded = ExpandPathname(out);
    m_expanded = expanded;
    free(expanded);
    if (m_expanded == "stdout") return;
    if (FBcheckFileCallback && FBcopyFileCallback && !isLocalFile(m_expanded.c_str())) return;
    m_refusal = m_file.plan(m_expanded);
}

// FBopen expands the name it is given once more: a temporary name in a
// directory whose expanded name still holds "$" or "~" forms would not be
// the file created, so the output is then written directly.
bool expandsAgain(const std::string& name) {
    char* again = ExpandPathname(name.c_str());
    const bool changed = name != again;
    free(again);
    return changed;
}

bool OutputFile::expandsAgain() const {
    return ::expandsAgain(filereplace::directoryOf(m_file.target()) + ".convert-0-0.part");
}

bool OutputFile::prepare() {
    if (m_refusal) return refuse("convertImageFile: can't write \"%s\": %s", m_out, strerror(m_refusal));
    const int refused = m_file.create(".convert");
    if (refused == EEXIST)
        return refuse("convertImageFile: can't write \"%s\": no free temporary name beside it", m_out);
    if (refused) return refuse("convertImageFile: can't write \"%s\": %s", m_out, strerror(refused));
    if (m_file.temporary() && ::expandsAgain(m_file.temporaryName())) m_file.writeDirectly();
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
    const int err = m_file.commit();
    if (err) return refuse("convertImageFile: can't write \"%s\": %s", m_out, strerror(err));
    return true;
}

// Opens the output for the picture of `frame` in `mode`. The LogLuv writer
// stores three channels: a grey picture goes as colour.
FB* openOutput(int format, int mode, const Frame& frame, float quality, const OutputFile& file) {
    const int channels = format == FBformat::TIFF32 && frame.channels < 3 ? 3 : frame.channels;
    return FBopenKeepingAlpha(file.openName(), mode, format, frame.width, frame.height, channels,
                              frame.resolution, frame.resolutionUnit, quality);
}

// The output's file takes its own name, where it records one.
bool nameTheFile(FB* output, const OutputFile& file) {
    return !file.temporary() || output->format != FBformat::RLA ||
           FBsetHeaderNameRLA(FBlookup(output), file.handleName());
}

// Closes the output: true when it was written whole and closed. A staged
// output whose write failed is not copied to its remote name.
bool closeOutput(Handle* output, bool written) {
    if (!written) FBlookup(output->get())->copyBack = 0;
    return FBclose(output->release()) != 0 && written;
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
        const FBframeRows rows = FBframeByRows(output, frame.pixels.get(), [&](const uint8_t* pixels, int) {
            toFloats(pixels, width, row.get());
            return FBwriteLineTIFFfloat(p, row.get());
        });
        return rows.whole == frame.height;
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
    FBerror("");
    Handle output(openOutput(format, FBmode::WriteFrame, frame, quality, file));
    if (!output) {
        file.nameInMessage();
        return failed("convertImageFile: can't open \"%s\" for writing", out);
    }
    // ORVIK_OUTPUT_OVERRIDE may have chosen another writer than asked.
    const RowAdaptation adaptation = adaptationFor(frame, writerOf(output->format));
    for (int y = 0; y < frame.height; ++y)
        adaptRow(frame.row(y), static_cast<size_t>(frame.width), adaptation);
    const bool written = nameTheFile(output.get(), file) && writePixels(output.get(), frame);
    if (!closeOutput(&output, written)) {
        file.nameInMessage();
        return failed("convertImageFile: writing \"%s\" failed", out);
    }
    return file.commit();
}

// ---- Choosing the path -----------------------------------------------------------

// Whether the input was opened by a reader whose rows a conversion may
// stream (the driver table's streamsRows: its row mode delivers, row for
// row, the pixels of its frame read, failing where it fails, from an open
// that does not depend on the mode). Not so the TGA reader, whose row mode
// decodes the whole frame into a cache first (nothing is gained), and the
// PNG reader, whose row mode decodes at the open, so that a broken file
// fails there instead of at the read; nor a compressed file, read through
// its expansion.
bool rowReader(FB* input) {
    const FBprivate* p = FBlookup(input);
    return !p->pipe && !p->tempName && FBreadsStreamedRows(p);
}

// Whether the open will give the file to one of the row readers, told from
// its first bytes and its name as the open's detection tells it (an RLA
// reader that declines the file leaves it to the BMP or pix reader, which
// stream too). Compressed files are expanded through "zcat" and read as a
// frame.
bool opensAsRowReader(const std::string& name) {
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    uint8_t h[14];
    const ssize_t got = FBreadFully(fd, h, sizeof h);
    close(fd);
    if (got < 10 || (h[0] == 0x1F && h[1] == 0x9D)) return false;
    const FBdriver* reader = FBlikelyReader(name.c_str(), FBmakeProbe(h, static_cast<size_t>(got)));
    return reader && reader->streamsRows;
}

// Whether the picture can go row by row from the input's row mode into the
// writer's and give the output of the frame path: both drivers have such a
// row mode, the writer is the one asked for, and the output is written under
// a temporary name, so that a read that fails part way leaves nothing
// behind. An output that is the input itself (the same file, by device and
// inode) is read whole before it is written, as ever.
bool rowsServe(const char* in, int format, const OutputFile& file) {
    const Writer* writer = writerOf(format);
    if (!writer || !writer->writesRows || getenv("ORVIK_OUTPUT_OVERRIDE") || !file.throughTemporary())
        return false;
    char* expanded = ExpandPathname(in);
    const std::string name = expanded;
    free(expanded);
    if (name == "stdin" || (FBcheckFileCallback && FBcopyFileCallback && !isLocalFile(name.c_str())))
        return false;
    struct stat input, output;
    if (stat(name.c_str(), &input) != 0 || !S_ISREG(input.st_mode)) return false;
    if (stat(file.target().c_str(), &output) == 0 && output.st_dev == input.st_dev &&
        output.st_ino == input.st_ino)
        return false;
    return opensAsRowReader(name);
}

// ---- Row path --------------------------------------------------------------------

// Runs `step` with the error text of one side of a streamed conversion in
// place, and keeps what the step leaves there. The read side and the write
// side each see only their own messages, as in the frame path, where the
// whole read ends before the output is opened.
template <typename Step> auto onSide(std::string* side, Step step) {
    const std::string other = FBgetError();
    FBerror(side->c_str());
    const auto result = step();
    *side = FBgetError();
    FBerror(other.c_str());
    return result;
}

// The output of the row path: opened in row mode, each row adapted (and
// widened or made floats) as the frame path adapts the frame.
class RowOutput {
  public:
    explicit RowOutput(const Frame& frame) : m_frame(frame), m_width(static_cast<size_t>(frame.width)) {}

    // False when the output could not be opened.
    bool open(int format, float quality, const OutputFile& file);
    bool opened() const { return m_output != nullptr; }
    // Writes one row, top row first; true when the writer took it whole.
    bool write(uint8_t* row);
    bool close(bool written) { return closeOutput(&m_output, written); }
    bool nameTheFile(const OutputFile& file) { return ::nameTheFile(m_output.get(), file); }

  private:
    const Frame& m_frame;
    const size_t m_width;
    Handle m_output;
    RowAdaptation m_adaptation{};
    std::vector<uint8_t> m_wide;
    std::vector<float> m_floats;
};

bool RowOutput::open(int format, float quality, const OutputFile& file) {
    m_output.reset(openOutput(format, FBmode::WriteLine, m_frame, quality, file));
    if (!m_output) return false;
    m_adaptation = adaptationFor(m_frame, writerOf(m_output->format));
    if (m_output->format == FBformat::TIFF16) m_wide.resize(8 * m_width);
    if (m_output->format == FBformat::TIFF32) m_floats.resize(4 * m_width);
    return true;
}

bool RowOutput::write(uint8_t* row) {
    adaptRow(row, m_width, m_adaptation);
    FB* output = m_output.get();
    switch (output->format) {
    case FBformat::TIFF32:
        toFloats(row, m_width, m_floats.data());
        return FBwriteLineTIFFfloat(FBlookup(output), m_floats.data()) == m_frame.width;
    case FBformat::TIFF16:
        widenTo16(row, m_width, m_wide.data());
        return FBwrite(output, m_wide.data()) == m_frame.width;
    case FBformat::JPEG: // one a row
        return FBwrite(output, row) == 1;
    default:
        return FBwrite(output, row) == m_frame.width;
    }
}

// Moves the picture row by row from the input (open in row mode) to the
// output, with the answer and messages of the frame path: a read that stops
// fails with the rows the frame read would have brought, also when the
// writer failed first (the input is then read on, unwritten, to see); a
// writer's failure says what the writer said.
bool streamRows(const char* in, const char* out, int format, float quality, Handle input, OutputFile& file) {
    Frame frame;
    if (!describeInput(in, input.get(), &frame)) return false;
    std::vector<uint8_t> row(frame.rowBytes());
    std::string readText, writeText; // each side starts with an empty error text
    RowOutput output(frame);
    bool writing = onSide(&writeText, [&] { return output.open(format, quality, file); });
    if (writing) writing = onSide(&writeText, [&] { return output.nameTheFile(file); });
    long rows = 0;
    bool stopped = false;
    for (int y = 0; y < frame.height && !stopped; ++y) {
        // Fresh zeros for every row, as in a frame read: a reader that leaves
        // bytes of a pixel alone leaves 0 there.
        memset(row.data(), 0, row.size());
        stopped = onSide(&readText, [&] { return FBread(input.get(), row.data()); }) != frame.width;
        if (stopped) break;
        ++rows;
        if (writing) writing = onSide(&writeText, [&] { return output.write(row.data()); });
    }
    FBprivate* p = FBlookup(input.get());
    // A JPEG frame read counts only the calls to libjpeg that succeeded.
    if (stopped && input->format == FBformat::JPEG) rows -= rows % FB_JPEG_ROWS_PER_READ;
    rows = wholeRows(p, rows * frame.width, frame);
    if (rows != frame.height) {
        if (output.opened()) output.close(false);
        FBerror(readText.c_str());
        return shortRead(in, rows, frame);
    }
    input.reset();
    FBerror(writeText.c_str());
    if (!output.opened()) {
        file.nameInMessage();
        return failed("convertImageFile: can't open \"%s\" for writing", out);
    }
    if (!output.close(writing)) {
        file.nameInMessage();
        return failed("convertImageFile: writing \"%s\" failed", out);
    }
    return file.commit();
}

// ---- Conversion ------------------------------------------------------------------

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
    for (int code = 0; code <= UINT8_MAX; ++code) {
        const Writer* w = writerOf(code);
        if (!w) continue;
        char entry[32];
        snprintf(entry, sizeof entry, "%s%d %s", list.empty() ? "" : ", ", w->code, w->name);
        list += entry;
    }
    refuse("convertImageFile: format %d has no writer (output \"%s\"; writers: %s)", format, out,
           list.c_str());
    return 0;
}

bool convert(const char* in, const char* out, int format, float quality, FBconvertPath path,
             FBconvertPath* taken) {
    if (FBcheckFileCallback && !FBcheckFileCallback(in))
        return refuse("convertImageFile: can't open \"%s\": %s", in, strerror(ENOENT));
    format = outputFormat(out, format);
    if (!format) return false;
    OutputFile file;
    file.resolve(out);
    const bool rows = path == FBconvertPath::Rows && rowsServe(in, format, file);
    Handle input;
    if (!openInput(in, rows ? FBmode::ReadLine : FBmode::ReadFrame, &input)) return false;
    if (!file.prepare()) return false;
    if (rows) {
        if (rowReader(input.get()) && file.temporary()) {
            *taken = FBconvertPath::Rows;
            return streamRows(in, out, format, quality, std::move(input), file);
        }
        // The file changed since it was looked at: read it as a frame.
        input.reset();
        FBerror("");
        if (!openInput(in, FBmode::ReadFrame, &input)) return false;
    }
    Frame frame;
    if (!readFrame(in, input.get(), &frame)) return false;
    input.reset();
    return writeOutput(out, format, frame, quality, file);
}

} // namespace

bool FBconvertImageFile(const char* in, const char* out, int format, float quality, FBconvertPath path,
                        FBconvertPath* taken) {
    FBconvertPath used = FBconvertPath::Frame;
    // A conversion that succeeds leaves the error text as it found it; one
    // that fails says why.
    std::string before;
    bool ok = false;
    try {
        before = FBgetError();
        FBerror("");
        if (!in || !out) {
            refuse("convertImageFile: no %s file name", in ? "output" : "input");
        } else if (!convert(in, out, format, quality, path, &used)) {
            failed("convertImageFile: can't convert \"%s\"", in);
        } else {
            FBerror(before.c_str());
            ok = true;
        }
    } catch (const std::exception&) {
        refuse("convertImageFile: out of memory converting \"%s\"", in ? in : "");
    }
    if (taken) *taken = used;
    return ok;
}

extern "C" FB_API const char** FBgetImageReadExtensions(void) {
    return FBofferedExtensions(false);
}

extern "C" FB_API const char** FBgetImageWriteExtensions(void) {
    return FBofferedExtensions(true);
}

extern "C" FB_API bool convertImageFile(const char* in, const char* out, int format, float quality) {
    return FBconvertImageFile(in, out, format, quality, FBconvertPath::Rows, nullptr);
}

extern "C" FB_API ymRen::PerObjTexture* Yr_copy_per_obj_texture(const ymRen::PerObjTexture* texture) {
    return texture ? texture->clone() : nullptr;
}

extern "C" FB_API void Yr_free_per_obj_texture(ymRen::PerObjTexture* texture) {
    delete texture;
}
