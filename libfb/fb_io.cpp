// Moving pixels through a handle's slots, the buffered byte I/O of the stream
// drivers, and closing a handle.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include "fb_internal.h"

extern "C" FB_API int FBread(FB* fb, void* pixels) {
    FBprivate* p = FBlookup(fb);
    if (!p || !p->read) return 0;
    return p->read(p, pixels);
}

extern "C" FB_API int FBwrite(FB* fb, void* pixels) {
    FBprivate* p = FBlookup(fb);
    if (!p || !p->write) return 0;
    return p->write(p, pixels);
}

extern "C" FB_API int FBwrite_and_flush(FB* fb, void* pixels) {
    FBprivate* p = FBlookup(fb);
    int written = p && p->write ? p->write(p, pixels) : 0;
    if (written == 0) {
        FBerror("Error in writing");
        return 0;
    }
    if (!p->bufferBase) return written;
    // The pixels are in the file only once the flush took them.
    if (FBflush(p) < 0) {
        FBerror("Error in flushing the output");
        return 0;
    }
    return written;
}

extern "C" FB_API int FBget_BitsPerChannel(FB* fb) {
    FBprivate* p = FBlookup(fb);
    if (!p || !p->bitsPerChannel) return 0;
    return p->bitsPerChannel(p);
}

extern "C" FB_API void FBgetStats(FB* fb, int* width, int* height, int* channels) {
    *width = fb ? fb->width : 0;
    *height = fb ? fb->height : 0;
    *channels = fb ? fb->channels : 0;
}

namespace {

// The copy of a staged write to its remote name, given the driver's verdict on
// the local file: a file the close could not finish is not passed off as
// whole (the driver's message stays), and without the copy callback nothing
// reaches the remote name. Answers the close's result.
int copyBack(FBprivate* p, int closed) {
    if (!closed) return 0;
    if (!FBcopyFileCallback) {
        FBerrorf("FBclose: \"%s\" was not copied to \"%s\": no copy callback is installed", p->tempName,
                 p->remoteName);
        return 0;
    }
    return FBcopyFileCallback(p->tempName, p->remoteName) ? 0 : 1;
}

} // namespace

extern "C" FB_API int FBclose(FB* fb) {
    FBprivate* p = FBlookup(fb);
    if (!p) return 0;

    // Drain what "zcat" still has to say, so that it ends normally.
    FBclosePipe(p, true);

    int result = p->close ? p->close(p) : 1;
    if (p->writeLost) result = 0;

    free(p->bufferBase);
    free(p->carry);

    if (p->tempName) {
        if (p->copyBack) result = copyBack(p, result);
        unlink(p->tempName);
        free(p->tempName);
    }
    free(p->remoteName);

    FBhandles[fb->index] = nullptr;
    free(fb->name);
    free(fb);
    free(p);
    return result;
}

void FBallocReadBuffer(FBprivate* p) {
    p->bufferBase = static_cast<uint8_t*>(FBcalloc(FB_BUFFER_SIZE, "FBopen"));
    p->bufferCursor = p->bufferEnd = p->bufferBase;
}

void FBallocWriteBuffer(FBprivate* p) {
    p->bufferBase = static_cast<uint8_t*>(FBcalloc(FB_BUFFER_SIZE, "FBopen"));
    p->bufferCursor = p->bufferBase;
    p->bufferEnd = p->bufferBase + FB_BUFFER_SIZE;
}

int FBflush(FBprivate* p) {
    if (!p || !p->fb || !(p->fb->mode & 2) || !p->bufferCursor) return 0;
    const ssize_t n = p->bufferCursor - p->bufferBase;
    p->bufferCursor = p->bufferBase;
    if (n <= 0) return 0;
    errno = 0;
    if (FBwriteFully(p->fd, p->bufferBase, static_cast<size_t>(n)) != n) {
        p->writeLost = 1;
        if (errno)
            FBerrorf("FB: write error: %s", strerror(errno));
        else
            FBerror("FB: unknown write error");
        return -1;
    }
    return static_cast<int>(n);
}

int FBbufferedWrite(FBprivate* p, const void* data, int n) {
    const auto* from = static_cast<const uint8_t*>(data);
    int taken = 0;
    while (taken < n) {
        if (p->bufferCursor >= p->bufferEnd) {
            p->bufferCursor = p->bufferBase;
            p->bufferEnd = p->bufferBase + FB_BUFFER_SIZE;
            errno = 0;
            if (FBwriteFully(p->fd, p->bufferBase, FB_BUFFER_SIZE) != FB_BUFFER_SIZE) {
                p->writeLost = 1;
                if (errno)
                    FBerrorf("FB: write error on \"%s\": %s", p->fb->name, strerror(errno));
                else
                    FBerrorf("FB: unknown write error on \"%s\"", p->fb->name);
                return taken;
            }
        }
        int room = static_cast<int>(p->bufferEnd - p->bufferCursor);
        int step = n - taken < room ? n - taken : room;
        memcpy(p->bufferCursor, from + taken, static_cast<size_t>(step));
        p->bufferCursor += step;
        taken += step;
    }
    return n;
}

int FBbufferedRead(FBprivate* p, void* data, int n) {
    if (n < 1) return 0;
    auto* to = static_cast<uint8_t*>(data);
    int copied = 0;
    while (copied < n) {
        if (p->bufferCursor >= p->bufferEnd) {
            p->bufferCursor = p->bufferEnd = p->bufferBase;
            ssize_t got;
            do {
                got = ::read(p->fd, p->bufferBase, FB_REFILL_SIZE);
            } while (got < 0 && errno == EINTR);
            if (got <= 0) break;
            p->bufferEnd += got;
        }
        int avail = static_cast<int>(p->bufferEnd - p->bufferCursor);
        int step = n - copied < avail ? n - copied : avail;
        memcpy(to + copied, p->bufferCursor, static_cast<size_t>(step));
        p->bufferCursor += step;
        copied += step;
    }
    return copied;
}

int FBunread(FBprivate* p, const void* bytes, int n) {
    if (n <= 0 || !p->bufferBase) return 0;
    if (p->bufferCursor - p->bufferBase < n) {
        // Move the unread bytes to the end of the buffer to make room in front.
        const ptrdiff_t unread = p->bufferEnd - p->bufferCursor;
        if (unread + n > FB_BUFFER_SIZE) return 0;
        uint8_t* newCursor = p->bufferBase + FB_BUFFER_SIZE - unread;
        memmove(newCursor, p->bufferCursor, static_cast<size_t>(unread));
        p->bufferCursor = newCursor;
        p->bufferEnd = p->bufferBase + FB_BUFFER_SIZE;
    }
    p->bufferCursor -= n;
    memcpy(p->bufferCursor, bytes, static_cast<size_t>(n));
    return n;
}
