// The handle table, the error text, the application callbacks and the small
// helpers every driver uses.
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/ymBase.h"
#include "fb_internal.h"
#include "fb_limits.h"
#include "transfer.h"

// Holds process-wide state, one handle table, one error text and two callbacks, and the helpers
// that turn a failed step into a stored message plus a failure return. Message helpers end in
// FBerror, so the latest failure replaces the one before. For output, FBopenOutput or
// FBcreateOutputFile fills in the descriptor and its ownsFd and createdOutput flags; FBreleaseFd
// and FBremoveCreatedOutput later act on those flags.
FBprivate* FBhandles[FB_MAX_HANDLES];
FBcheckFileFn FBcheckFileCallback = nullptr;
FBcopyFileFn FBcopyFileCallback = nullptr;

namespace {
char FBerrorText[256];
} // namespace

extern "C" FB_API void FBerror(const char* text) {
    // strncpy fills the rest of the first 255 bytes with zeros; byte 255 stays 0.
    strncpy(FBerrorText, text ? text : "", sizeof FBerrorText - 1);
    FBerrorText[sizeof FBerrorText - 1] = 0;
}

// The pointer leads to the shared buffer, so the next FBerror changes what it shows; the caller
// must not free it.
extern "C" FB_API const char* FBgetError(void) {
    return FBerrorText;
}

// Formatting goes to a local buffer first, so an argument may itself be the text from FBgetError.
void FBerrorV(const char* format, va_list args) {
    char text[1024];
    vsnprintf(text, sizeof text, format, args);
    FBerror(text);
}

void FBerrorf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FBerrorV(format, args);
    va_end(args);
}

extern "C" FB_API void FBSetCheckFileCallback(FBcheckFileFn check) {
    FBcheckFileCallback = check;
}

extern "C" FB_API void FBSetCopyFileCallback(FBcopyFileFn copy) {
    FBcopyFileCallback = copy;
}

// A null handle returns quietly and leaves the error text alone; only an empty table slot sets a
// message.
FBprivate* FBlookup(FB* fb) {
    if (!fb) return nullptr;
    FBprivate* p = FBhandles[fb->index];
    if (!p) FBerror("FBlookup: Invalid FB structure.");
    return p;
}

void* FBcalloc(size_t size, const char* tag) {
    // Asking for at least one byte means a null result can only be a failed allocation.
    void* memory = calloc(size ? size : 1, 1);
    if (!memory) {
        rptError("%s (FATAL): %s: Can't allocate %d bytes\n", APP_getProgramName(), tag,
                 static_cast<int>(size));
        exit(1);
    }
    return memory;
}

void FBadviseWholeWrite(void* start, size_t bytes) {
#if defined(MADV_HUGEPAGE)
    // Filling a fresh buffer of a hundred megabytes costs more in page faults
    // than in the writes themselves: a 2 MB page takes one fault where 4 KB
    // pages take 512. Only the 2 MB pages wholly inside the buffer are
    // advised, so no other memory is concerned.
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    if (bytes < 4 * kHuge) return;
    const uintptr_t at = reinterpret_cast<uintptr_t>(start);
    // The start rounds up and the end rounds down: 10 MB starting at 3 MB gives 4 MB to 12 MB.
    const uintptr_t from = (at + kHuge - 1) & ~(kHuge - 1), to = (at + bytes) & ~(kHuge - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)start;
    (void)bytes;
#endif
}

char* FBstrdup(const char* s) {
    return s ? strdup(s) : nullptr;
}

// Needs p->fb and its mode set beforehand. Any mode but the line ones gets the frame functions.
void FBinstallSlots(FBprivate* p, const FBslots& slots) {
    const int mode = p->fb->mode;
    p->read = mode == FBmode::ReadLine ? slots.readLine : slots.readFrame;
    p->readImage = slots.readImage;
    p->writeImage = slots.writeImage;
    p->pixelType = slots.pixelType;
    p->bitsPerChannel = slots.bitsPerChannel;
    p->write = mode == FBmode::WriteLine ? slots.writeLine : slots.writeFrame;
    p->header = slots.header;
    p->close = slots.close;
}

bool FBcheckSize(FBprivate* p, const char* who, long width, long height) {
    if (width >= 1 && width <= 32767 && height >= 1 && height <= 32767) return true;
    FBerrorf("%s: image size %ldx%ld of \"%s\" is outside 1..32767", who, width, height,
             p && p->fb && p->fb->name ? p->fb->name : "");
    return false;
}

// The variable arguments are read only on refusal; a size that fits leaves the error text
// unchanged.
bool FBcheckDeclaredSize(decode_bound::Codec codec, size_t declared, size_t stored, size_t budget,
                         const char* format, ...) {
    if (decode_bound::fits(codec, declared, stored, budget)) return true;
    va_list args;
    va_start(args, format);
    FBerrorV(format, args);
    va_end(args);
    return false;
}

bool FBhasSuffixNoCase(const char* name, const char* suffix) {
    if (!name || !suffix) return false;
    size_t n = strlen(name), s = strlen(suffix);
    // The name must be longer than the suffix, so ".rgb" alone does not match ".rgb". This also
    // keeps n - s from wrapping.
    if (n <= s) return false;
    return strcasecmp(name + n - s, suffix) == 0;
}

// Returns -1 only if it failed before the first byte. A failure after 100 bytes returns 100, so
// callers must compare the count with n.
ssize_t FBreadFully(int fd, void* data, size_t n) {
    const transfer::Moved got = transfer::readAll(fd, data, n);
    return got.failed && got.bytes == 0 ? -1 : static_cast<ssize_t>(got.bytes);
}

const char* FBreadFailureText(int err) {
    return err ? strerror(err) : "unexpected end of file";
}

// All or nothing, unlike FBreadFully: a partial write gives -1.
ssize_t FBwriteFully(int fd, const void* data, size_t n) {
    // A write taken for 0 bytes would be retried for ever: it fails the transfer.
    const transfer::Moved put = transfer::writeAll(fd, data, n);
    return put.failed || put.bytes < n ? -1 : static_cast<ssize_t>(put.bytes);
}

bool FBcreateOutputFile(FBprivate* p, const char* failText, bool readable) {
    p->fd = ::open(p->fb->name, (readable ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (p->fd < 0) {
        FBerrorf(failText, p->fb->name, strerror(errno));
        return false;
    }
    // Set only after the open succeeds, so a failed open leaves no file marked for removal.
    p->ownsFd = 1;
    p->createdOutput = 1;
    return true;
}

bool FBopenOutput(FBprivate* p, const char* stdoutRefusal, const char* failText, bool readable) {
    if (p->fd >= 0) return true;
    if (strcmp(p->fb->name, "stdout") != 0) return FBcreateOutputFile(p, failText, readable);
    if (stdoutRefusal) {
        FBerrorf(stdoutRefusal, p->fb->name);
        return false;
    }
    p->fd = 1;
    // Descriptor 1 belongs to the process, so FBreleaseFd must forget it without closing it.
    p->ownsFd = 0;
    return true;
}

bool FBrewindHandle(FBprivate* p, const char* pipeText, const char* seekText) {
    if (lseek(p->fd, 0, SEEK_SET) == 0) return true;
    // Saved at once, because later calls may change errno.
    const int err = errno;
    if (err == ESPIPE)
        FBerrorf(pipeText, p->fb->name);
    else
        FBerrorf(seekText, p->fb->name, strerror(err));
    FBreleaseFd(p);
    return false;
}

void FBremoveCreatedOutput(FBprivate* p) {
    if (!p->createdOutput || !p->fb || !p->fb->name) return;
    // Cleared first, so a second call does nothing.
    p->createdOutput = 0;
    struct stat st;
    // lstat does not follow a symbolic link, so links and devices such as /dev/null stay in place.
    if (lstat(p->fb->name, &st) == 0 && S_ISREG(st.st_mode)) unlink(p->fb->name);
}

// Resetting both fields makes a repeated call harmless. The close result matters because some
// write errors surface only there.
bool FBreleaseFd(FBprivate* p) {
    bool ok = true;
    if (p->ownsFd && p->fd >= 0) ok = ::close(p->fd) == 0;
    p->ownsFd = 0;
    p->fd = -1;
    return ok;
}

int FBunsupportedFormat(FBprivate* p, const char* format) {
    FBerrorf("FBopen: %s files are not supported by this build (\"%s\").", format,
             p && p->fb && p->fb->name ? p->fb->name : "");
    return 0;
}
