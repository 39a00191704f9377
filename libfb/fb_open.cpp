// FBopen and FBopenfd: taking a handle, staging non-local files, and the read
// side of an open with its format detection.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/ymBase.h"
#include "fb_drivers.h"
#include "path/PathLibrary.h"

extern char** environ;

namespace {

constexpr int kProbeSize = 10;
const char kZcat[] = "zcat";
// The most output of "zcat" a close reads and discards.
constexpr size_t kMostDrained = size_t{1} << 20;

bool isStdin(const char* name) {
    return strcmp(name, "stdin") == 0;
}

int firstFreeHandle() {
    for (int i = 0; i < FB_MAX_HANDLES; ++i)
        if (!FBhandles[i]) return i;
    return -1;
}

void removeTempFile(FBprivate* p) {
    if (!p->tempName) return;
    unlink(p->tempName);
    free(p->tempName);
    p->tempName = nullptr;
}

// Starts "zcat" with the given descriptors as its standard input and output,
// without a shell, so no character of a file name is ever interpreted.
pid_t spawnZcat(int in, int out) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    // "zcat" ends quietly on SIGPIPE when the handle closes its pipe early,
    // even where the application ignores the signal.
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {const_cast<char*>(kZcat), nullptr};
    pid_t pid;
    int rc = posix_spawnp(&pid, kZcat, &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

int expandFailed(FBprivate* p, int err) {
    FBerrorf("FBopen: popen(\"%s\") failed while uncompressing \"%s\" <%s>", kZcat, p->fb->name,
             strerror(err));
    return 0;
}

// Expansion of a named file: "zcat" reads the file and the handle reads its
// output through a pipe.
int expandThroughPipe(FB* fb, FBprivate* p) {
    int source = -1;
    if (lseek(p->fd, 0, SEEK_SET) == 0) {
        source = p->fd;
    } else {
        source = open(fb->name, O_RDONLY | O_CLOEXEC);
        if (source < 0) return expandFailed(p, errno);
        FBreleaseFd(p);
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        int err = errno;
        if (source != p->fd) close(source);
        return expandFailed(p, err);
    }
    pid_t pid = spawnZcat(source, fds[1]);
    int err = errno;
    close(fds[1]);
    if (source != p->fd) close(source);
    FBreleaseFd(p);
    if (pid < 0) {
        close(fds[0]);
        return expandFailed(p, err);
    }
    p->pipe = fdopen(fds[0], "rb");
    if (!p->pipe) {
        close(fds[0]);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return expandFailed(p, ENOMEM);
    }
    p->pipePid = pid;
    p->fd = fileno(p->pipe);
    p->ownsFd = 0;
    return FBopenForRead(fb, p);
}

// Feeds the probe and the rest of the descriptor to "zcat", whose output goes
// to the temporary file. SIGPIPE is held back while writing so that a "zcat"
// that quits early is a failed expansion, not the end of the process.
bool feedZcat(FBprivate* p, const uint8_t* probe) {
    int out = open(p->tempName, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out < 0) return false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        close(out);
        return false;
    }
    pid_t pid = spawnZcat(fds[0], out);
    close(fds[0]);
    close(out);
    if (pid < 0) {
        close(fds[1]);
        return false;
    }

    sigset_t pipeSet, oldSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);

    bool ok = FBwriteFully(fds[1], probe, kProbeSize) == kProbeSize;
    static const size_t kChunk = 65536;
    char* chunk = static_cast<char*>(FBcalloc(kChunk, "FBopen"));
    while (ok) {
        ssize_t n = read(p->fd, chunk, kChunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        ok = FBwriteFully(fds[1], chunk, static_cast<size_t>(n)) == n;
    }
    free(chunk);
    close(fds[1]);

    // Consume a SIGPIPE raised by our writes before restoring the mask.
    timespec zero = {0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Expansion of standard input or a caller's descriptor: the data is expanded
// into a temporary file, which the nested open reads by name.
int expandIntoTempFile(FB* fb, FBprivate* p, const uint8_t* probe) {
    p->tempName = ymOS_CreateTemporaryFileName(nullptr);
    if (!p->tempName) {
        FBerrorf("FBopen: can't allocate temp filename for compressed image \"%s\"", fb->name);
        return 0;
    }
    if (!feedZcat(p, probe)) {
        FBerrorf("FBopen: uncompressing \"%s\" with \"%s\" failed", fb->name, kZcat);
        return 0;
    }
    p->fd = -1; // the caller's descriptor (or standard input) stays open
    char* callerName = fb->name;
    fb->name = FBstrdup(p->tempName);
    if (!fb->name) {
        fb->name = callerName;
        FBerrorf("FBopen: couldn't duplicate temp filename \"%s\"!", p->tempName);
        return 0;
    }
    int result = FBopenForRead(fb, p);
    free(fb->name);
    fb->name = callerName;
    return result;
}

// The file's first 14 bytes for the FileHeader stage, read again from its
// start; false on a pipe, which skips the stage. A shorter file leaves the
// probe as it was, which the stage's test refuses.
bool readFileHeader(FBprivate* p, FBprobe* probe) {
    if (lseek(p->fd, 0, SEEK_SET) != 0) return false;
    uint8_t head[14];
    if (FBreadFully(p->fd, head, sizeof head) == static_cast<ssize_t>(sizeof head))
        *probe = FBmakeProbe(head, sizeof head);
    return true;
}

// Runs detection, the driver table's rows in order, on a probe already read;
// answers the reader's result, or -2 when no format claims the file. Every
// reader is entered with the descriptor just past the probe.
int detect(FB* fb, FBprivate* p, FBprobe probe) {
    for (const FBdriver& d : FBdrivers()) {
        if (d.stage == FBstage::FileHeader && !readFileHeader(p, &probe)) continue;
        if (!d.claims(fb->name, probe)) {
            if (d.stage == FBstage::FileHeader) lseek(p->fd, kProbeSize, SEEK_SET);
            continue;
        }
        const int result = d.readOpen(p, probe.words);
        if (result >= 0 || d.stage != FBstage::EarlySuffix) return result;
    }
    return -2;
}

// The failure exit of the read side: releases what the open took.
int readOpenFailed(FBprivate* p) {
    FBreleaseFd(p);
    FBclosePipe(p, false);
    removeTempFile(p);
    return 0;
}

} // namespace

int FBopenForRead(FB* fb, FBprivate* p) {
    if (p->fd < 0) {
        if (isStdin(fb->name)) {
            p->fd = 0;
            p->ownsFd = 0;
        } else {
            p->fd = open(fb->name, O_RDONLY | O_CLOEXEC);
            if (p->fd < 0) {
                FBerrorf("FBopen: Can't open frame \"%s\" for reading. %s", fb->name, strerror(errno));
                return readOpenFailed(p);
            }
            p->ownsFd = 1;
        }
    }

    uint8_t probe[kProbeSize];
    ssize_t got = FBreadFully(p->fd, probe, sizeof probe);
    if (got < 0) {
        FBerrorf("FBopen: can't read image header from \"%s\" <%s>", fb->name, strerror(errno));
        return readOpenFailed(p);
    }
    if (got < kProbeSize) {
        FBerrorf("FBopen: only read %d bytes from \"%s\" - needed %lu", static_cast<int>(got), fb->name,
                 static_cast<unsigned long>(kProbeSize));
        return readOpenFailed(p);
    }

    if (probe[0] == 0x1F && probe[1] == 0x9D && !p->tempName && !p->pipe) {
        int result = p->ownsFd ? expandThroughPipe(fb, p) : expandIntoTempFile(fb, p, probe);
        return result ? result : readOpenFailed(p);
    }

    int result = detect(fb, p, FBmakeProbe(probe, sizeof probe));
    if (result == -2) {
        FBerrorf("FBopen: \"%s\" is not a recognized image format.", fb->name);
        return readOpenFailed(p);
    }
    return result ? result : readOpenFailed(p);
}

namespace {

// Staging of a non-local file through the application's callbacks: the handle
// works on a local temporary copy. Answers false when the open must fail.
bool stageRemoteFile(FB* fb, FBprivate* p) {
    p->fd = -1; // a caller's descriptor is set aside, not closed
    p->tempName = ymOS_CreateTemporaryFileName("FBZ");
    if (!p->tempName) return false;
    const bool writing = fb->mode & 2;
    if (FBcheckFileCallback(fb->name) && !writing && FBcopyFileCallback(fb->name, p->tempName)) return false;
    p->remoteName = FBstrdup(fb->name);
    char* local = FBstrdup(p->tempName);
    if (!p->remoteName || !local) {
        free(local);
        return false;
    }
    free(fb->name);
    fb->name = local;
    if (writing) p->copyBack = 1;
    return true;
}

void freeHandle(FB* fb, FBprivate* p) {
    FBhandles[fb->index] = nullptr;
    free(fb->name);
    free(fb);
    free(p);
}

FB* FBopenHandle(FBprivate* p, int format, int width, int height, int channels, bool keepAlpha) {
    FB* fb = p->fb;
    p->ownsFd = 0;
    p->eof = 0;
    p->sgi = nullptr;
    p->gif = nullptr;
    p->tiff = nullptr;
    p->driver = nullptr;
    p->tga = nullptr;
    p->bmp = nullptr;
    p->tempName = nullptr;
    p->pipe = nullptr;
    p->pipePid = 0;
    p->carry = nullptr;
    p->carryCount = 0;
    p->bufferBase = p->bufferCursor = p->bufferEnd = nullptr;

    bool ok = true;
    if (FBcheckFileCallback && FBcopyFileCallback && !isLocalFile(fb->name)) ok = stageRemoteFile(fb, p);
    // A driver's record or buffer that cannot be allocated fails the open;
    // the exception stops here, where the handle is released.
    try {
        if (ok)
            ok = (fb->mode & 2) ? FBopenForWrite(fb, p, format, width, height, channels, keepAlpha) != 0
                                : FBopenForRead(fb, p) != 0;
    } catch (const std::bad_alloc&) {
        FBerrorf("FBopen: out of memory opening \"%s\"", fb->name);
        ok = false;
    }
    if (ok) return fb;

    FBdropHandle(fb);
    return nullptr;
}

} // namespace

void FBclosePipe(FBprivate* p, bool drain) {
    if (!p->pipe) return;
    if (drain) {
        // What "zcat" has left is read and discarded up to a bound: a few
        // kilobytes of compress data can expand to gigabytes, which would
        // make the close take seconds. Beyond the bound the pipe is closed
        // and "zcat" ends on its next write.
        char discard[4096];
        for (size_t drained = 0; drained < kMostDrained && fread(discard, 1, sizeof discard, p->pipe) > 0;
             drained += sizeof discard) {
        }
    }
    fclose(p->pipe);
    p->pipe = nullptr;
    if (p->pipePid > 0) {
        int status;
        while (waitpid(p->pipePid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    p->pipePid = 0;
}

FB* FBtakeHandle(const char* tag, char* name, int mode, int fd) {
    int index = firstFreeHandle();
    if (index < 0) return nullptr;
    FB* fb = static_cast<FB*>(FBcalloc(sizeof(FB), tag));
    auto* p = static_cast<FBprivate*>(FBcalloc(sizeof(FBprivate), "FBopen"));
    FBhandles[index] = p;
    fb->index = static_cast<uint8_t>(index);
    fb->mode = static_cast<uint8_t>(mode);
    fb->name = name;
    p->fd = fd;
    p->fb = fb;
    p->copyBack = 0;
    p->remoteName = nullptr;
    return fb;
}

void FBdropHandle(FB* fb) {
    // A failed open leaves nothing behind: no descriptor of ours, no buffers,
    // no temporary file, no handle.
    FBprivate* p = FBhandles[fb->index];
    FBreleaseFd(p);
    FBremoveCreatedOutput(p);
    FBclosePipe(p, false);
    free(p->bufferBase);
    free(p->carry);
    removeTempFile(p);
    free(p->remoteName);
    freeHandle(fb, p);
}

namespace {

FB* openNamed(const char* name, int mode, int format, int width, int height, int channels, float resolution,
              int resolutionUnit, float quality, bool keepAlpha) {
    const bool unnamed = !name || !*name;
    char* expanded = ExpandPathname(unnamed ? "stdin" : name);
    if (!unnamed && !(mode & 2) && !isStdin(expanded)) {
        bool exists;
        if (FBcheckFileCallback) {
            exists = FBcheckFileCallback(expanded);
        } else {
            struct stat st;
            exists = stat(expanded, &st) == 0;
        }
        if (!exists) {
            free(expanded);
            return nullptr;
        }
    }
    FB* fb = FBtakeHandle("FBopen", expanded, mode, -1);
    if (!fb) {
        free(expanded);
        return nullptr;
    }
    fb->resolution = resolution;
    fb->resolutionUnit = resolutionUnit;
    fb->quality = quality;
    return FBopenHandle(FBhandles[fb->index], format, width, height, channels, keepAlpha);
}

} // namespace

extern "C" FB_API FB* FBopen(const char* name, int mode, int format, int width, int height, int channels,
                             float resolution, int resolutionUnit, float quality) {
    return openNamed(name, mode, format, width, height, channels, resolution, resolutionUnit, quality, false);
}

FB* FBopenKeepingAlpha(const char* name, int mode, int format, int width, int height, int channels,
                       float resolution, int resolutionUnit, float quality) {
    return openNamed(name, mode, format, width, height, channels, resolution, resolutionUnit, quality, true);
}

extern "C" FB_API FB* FBopenfd(int fd, int mode, int format, int width, int height, int channels) {
    // A negative descriptor is what a failed open() gives; taken further, the
    // handle would open its name, "filedescriptor", in the current folder.
    if (fd < 0) {
        FBerrorf("FBopenfd: invalid file descriptor (fd=%d)", fd);
        return nullptr;
    }
    char* name = ExpandPathname("filedescriptor");
    FB* fb = FBtakeHandle("FBopenfd", name, mode, fd);
    if (!fb) {
        free(name);
        return nullptr;
    }
    if (!(mode & 2)) {
        format = -1;
        width = height = channels = 0;
    }
    return FBopenHandle(FBhandles[fb->index], format, width, height, channels, false);
}
