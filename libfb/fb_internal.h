// Records and helpers shared by the FB core and its format drivers.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>

#include "fb.h"

struct sgi_image;
struct GifState;
struct TiffState;
struct TgaState;
struct BmpState;

struct FBprivate;

// The eight per-handle operations a driver installs. The core calls them with
// the handle's private record first.
typedef int (*FBreadFn)(FBprivate* p, void* pixels);
typedef int (*FBreadImageFn)(FBprivate* p, ymImage::Image* image);
typedef int (*FBwriteImageFn)(FBprivate* p, const ymImage::Image* image);
typedef ymImage::PixelTypeId (*FBpixelTypeFn)(FBprivate* p);
typedef int (*FBbitsPerChannelFn)(FBprivate* p);
typedef int (*FBwriteFn)(FBprivate* p, void* pixels);
typedef int (*FBheaderFn)(FBprivate* p);
typedef int (*FBcloseFn)(FBprivate* p);

// What a driver installs in the eight slots, for every mode at once. The read
// and write slots each come as a row operation, installed in row mode (5 for
// reading, 6 for writing), and a frame operation, installed in every other
// mode. A driver's open installs its set with FBinstallSlots, which fills all
// eight slots, an operation the set lacks as NULL; the driver table
// (fb_drivers.h) names each driver's sets. Built with the with... steps:
//     FBslots().withRead(readFramePIX, readLinePIX).withClose(closePIX)
struct FBslots {
    FBreadFn readFrame = nullptr;
    FBreadFn readLine = nullptr;
    FBreadImageFn readImage = nullptr;
    FBwriteImageFn writeImage = nullptr;
    FBpixelTypeFn pixelType = nullptr;
    FBbitsPerChannelFn bitsPerChannel = nullptr;
    FBwriteFn writeFrame = nullptr;
    FBwriteFn writeLine = nullptr;
    FBheaderFn header = nullptr;
    FBcloseFn close = nullptr;

  private:
    // Declared before the steps that use it: clang (14) cannot evaluate a
    // member template at compile time that the class declares after its use.
    template <typename Fn> constexpr FBslots with(Fn FBslots::*slot, Fn fn) const {
        FBslots s = *this;
        s.*slot = fn;
        return s;
    }

  public:
    constexpr FBslots withRead(FBreadFn frame, FBreadFn line) const {
        return with(&FBslots::readFrame, frame).with(&FBslots::readLine, line);
    }
    constexpr FBslots withReadImage(FBreadImageFn fn) const { return with(&FBslots::readImage, fn); }
    constexpr FBslots withWriteImage(FBwriteImageFn fn) const { return with(&FBslots::writeImage, fn); }
    constexpr FBslots withPixelType(FBpixelTypeFn fn) const { return with(&FBslots::pixelType, fn); }
    constexpr FBslots withBitsPerChannel(FBbitsPerChannelFn fn) const {
        return with(&FBslots::bitsPerChannel, fn);
    }
    constexpr FBslots withWrite(FBwriteFn frame, FBwriteFn line) const {
        return with(&FBslots::writeFrame, frame).with(&FBslots::writeLine, line);
    }
    constexpr FBslots withHeader(FBheaderFn fn) const { return with(&FBslots::header, fn); }
    constexpr FBslots withClose(FBcloseFn fn) const { return with(&FBslots::close, fn); }
};

// Size of the handle's I/O buffer, and the most a read refill asks for: the
// 64 bytes left over always leave room to push a partial packet back.
constexpr int FB_BUFFER_SIZE = 10240;
constexpr int FB_REFILL_SIZE = 10176;

struct FBprivate {
    int32_t fd;      // -1 when none
    uint16_t ownsFd; // 1 when the library opened fd and the driver's close closes it
    FB* fb;
    sgi_image* sgi;
    GifState* gif;
    TiffState* tiff;
    uint8_t eof; // sticky end-of-data flag of the stream readers
    uint8_t* bufferBase;
    uint8_t* bufferCursor;
    uint8_t* bufferEnd;

    FBreadFn read;
    FBreadImageFn readImage;
    FBwriteImageFn writeImage;
    FBpixelTypeFn pixelType;
    FBbitsPerChannelFn bitsPerChannel;
    FBwriteFn write;
    FBheaderFn header;
    FBcloseFn close;

    char* tempName;   // a temporary file FBclose removes
    char* remoteName; // the requested name of a staged file
    uint16_t copyBack;
    FILE* pipe;     // read end of the "zcat" expansion
    pid_t pipePid;  // the "zcat" child behind `pipe`
    uint8_t* carry; // pixels of a row a short read left incomplete (pix)
    int32_t carryCount;
    void* driver; // RlaState, FidoState, or the libtiff handle
    TgaState* tga;
    BmpState* bmp;
    void* stream; // stdio stream of the HDR, JPEG and PNG readers, or the OpenEXR file
    // Set when a buffered write or a flush dropped bytes: the file is not what
    // was written, whatever later writes and the driver's close manage, so
    // FBclose answers 0.
    uint8_t writeLost;
    // Set when the write-open created (or truncated) the file FB::name itself:
    // an open that fails after that removes the file, so that a refused
    // request never leaves a cut-short file under the name.
    uint8_t createdOutput;
};

// A count as the int results of the slots carry it. Counts of 8-byte pixels
// and of float samples of the largest pictures (up to 4 x 32767 x 32767) pass
// INT_MAX: they are answered as INT_MAX, never as a wrapped number.
inline int FBcountResult(uint64_t n) {
    return n > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(n);
}

constexpr int FB_MAX_HANDLES = 256;
extern FBprivate* FBhandles[FB_MAX_HANDLES];
extern FBcheckFileFn FBcheckFileCallback;
extern FBcopyFileFn FBcopyFileCallback;

// The handle's private record; NULL for a NULL handle (no message) or, with
// "FBlookup: Invalid FB structure.", for a handle whose entry is empty.
FBprivate* FBlookup(FB* fb);

// Fills the handle's eight slots from `slots` for the handle's mode.
void FBinstallSlots(FBprivate* p, const FBslots& slots);

// Formats a message and stores its first 255 characters in the error text.
void FBerrorf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with the arguments as a va_list.
void FBerrorV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Zeroed heap memory; out of memory is fatal (reported, then exit status 1).
void* FBcalloc(size_t size, const char* tag);
// Asks for huge pages under a large buffer that is about to be written whole
// (an advice: nothing is touched, and a small buffer is left alone).
void FBadviseWholeWrite(void* start, size_t bytes);
char* FBstrdup(const char* s);

// Refuses a picture outside 1..32767 on either side before anything is
// allocated for it: stores "<who>: image size <w>x<h> of \"<name>\" is outside
// 1..32767" and answers false.
bool FBcheckSize(FBprivate* p, const char* who, long width, long height);

// True when `name` is strictly longer than `suffix` and ends in it, ignoring
// the case of letters.
bool FBhasSuffixNoCase(const char* name, const char* suffix);

// Buffered byte I/O over the handle's 10240-byte buffer.
int FBflush(FBprivate* p);
int FBbufferedWrite(FBprivate* p, const void* data, int n);
int FBbufferedRead(FBprivate* p, void* data, int n);
int FBunread(FBprivate* p, const void* bytes, int n);
// Allocates the I/O buffer and sets it up empty for reading or writing.
void FBallocReadBuffer(FBprivate* p);
void FBallocWriteBuffer(FBprivate* p);

// Full read/write of a descriptor, retrying after partial transfers and EINTR.
// Answers the bytes moved, or -1 on an error before anything moved.
ssize_t FBreadFully(int fd, void* data, size_t n);
ssize_t FBwriteFully(int fd, const void* data, size_t n);
// The system's text for why a read came up short: strerror of `err`, or
// "unexpected end of file" when there was no error (errno 0: the file ended),
// where the C library would say "Success".
const char* FBreadFailureText(int err);

// Creates (or truncates) the file FB::name for writing (and reading back, when
// `readable`) as the handle's own descriptor, close-on-exec; answers false
// after storing `failText` (formatted with the name and the system's error
// text) when it cannot.
bool FBcreateOutputFile(FBprivate* p, const char* failText = "FB: Can't open frame \"%s\" for writing. %s",
                        bool readable = false);
// The output of a write-open. A descriptor the handle has (a caller's) is
// used as it is. Otherwise the name "stdout" is standard output, descriptor 1
// and not owned, or, where `stdoutRefusal` is given (a writer that goes back
// in its file, which a pipe cannot do), refused with that text formatted with
// the name; any other name is created by FBcreateOutputFile. False, with the
// message stored, when there is no output.
bool FBopenOutput(FBprivate* p, const char* stdoutRefusal,
                  const char* failText = "FB: Can't open frame \"%s\" for writing. %s",
                  bool readable = false);

// Puts the handle's descriptor back at offset 0 for a reader that starts
// from the file's first byte again. On failure stores `pipeText` (errno
// ESPIPE: a pipe, which cannot go back) or `seekText` (any other errno, with
// its description as the second argument), both formatted with the file
// name, closes an owned descriptor and answers false.
bool FBrewindHandle(FBprivate* p, const char* pipeText, const char* seekText);
// Removes the file a failed write-open created (FBprivate::createdOutput),
// when it is a regular file; a device, a caller's descriptor or standard
// output is never touched.
void FBremoveCreatedOutput(FBprivate* p);

// A check of a write request, with the values FB::mode, FB::width, FB::height
// and FB::channels will hold (16 bits each): false, after storing the
// writer's message, for a request its header step would refuse. The write
// open runs it before the file is created, so that a refused request leaves
// an existing file as it was.
typedef bool (*FBwriteAccept)(FBprivate* p, int mode, int width, int height, int channels);

// Closes the handle's descriptor when the library owns it; fd becomes -1.
// Answers false when that close failed (a writer then reports the loss).
bool FBreleaseFd(FBprivate* p);

// Stored by the opens of drivers that this build does not have.
int FBunsupportedFormat(FBprivate* p, const char* format);

// Takes the first free entry of the handle table for a new handle named
// `name` (a heap string the handle then owns); NULL when all are in use.
FB* FBtakeHandle(const char* tag, char* name, int mode, int fd);
// Closes the read end of the expansion pipe, after reading what is left when
// `drain` is set, and waits for "zcat".
void FBclosePipe(FBprivate* p, bool drain);
// Releases a handle whose open failed: an owned descriptor, an expansion
// pipe, the buffers, a temporary file and both records.
void FBdropHandle(FB* fb);

int FBopenForRead(FB* fb, FBprivate* p);
// The write side of an open; `keepAlpha` as FBopenKeepingAlpha says.
int FBopenForWrite(FB* fb, FBprivate* p, int format, int width, int height, int channels, bool keepAlpha);
int FBsetSize(FB* fb, int width, int height, int channels);
int FBformatFromExtension(const char* name);

// FBopen for a caller that keeps alpha: a write open that the dispatch sends
// to the pix writer takes the 32-bit pix writer instead when four channels
// are asked for (the driver table's KeepAlpha row), since the pix writer
// stores R, G and B only. The conversion opens its output so; FBopen keeps
// the plain dispatch.
FB* FBopenKeepingAlpha(const char* name, int mode, int format, int width, int height, int channels,
                       float resolution, int resolutionUnit, float quality);

// Rewrites the pix header offsets of a handle's file; nothing in the library
// calls it.
int FBsetORVIKoffsets(FB* fb, unsigned short x, unsigned short y);

// The two ways a conversion moves its picture: row by row from the reader's
// row mode into the writer's, where both have one that gives the frame
// path's output, or as one frame read whole before the output is opened.
enum class FBconvertPath { Rows, Frame };

// convertImageFile, with the frame path forced when `path` is Frame, so that
// the tests can hold the row path to it; `taken` (unless NULL) tells which
// path moved the picture.
bool FBconvertImageFile(const char* in, const char* out, int format, float quality, FBconvertPath path,
                        FBconvertPath* taken);
