// Handles for the codecs that FBopen never selects, and the small pieces their
// opens and closes share.
#include "fmt_codecs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns a null FB* so that a failing step can release the handle and leave in one statement.
FB* dropHandle(FB* fb) {
    FBdropHandle(fb);
    return nullptr;
}

bool openForReading(FBprivate* p) {
    // Neither a descriptor already in the handle nor stdin gets ownsFd set here; only a file
    // opened below does, so the close leaves the others open.
    if (p->fd >= 0) return true;
    if (strcmp(p->fb->name, "stdin") == 0) {
        p->fd = 0;
        return true;
    }
    p->fd = open(p->fb->name, O_RDONLY | O_CLOEXEC);
    if (p->fd < 0) {
        FBerrorf("FBopen: Can't open frame \"%s\" for reading. %s", p->fb->name, strerror(errno));
        return false;
    }
    p->ownsFd = 1;
    return true;
}

} // namespace

FB* FBopenWithDriver(const char* name, int mode, int fd, const FBdriverOpen& open, int width, int height,
                     int channels, FBwriteAccept accept) {
    char* copy = FBstrdup(name ? name : "filedescriptor");
    if (!copy) return nullptr;
    FB* fb = FBtakeHandle("FBopen", copy, mode, fd);
    if (!fb) {
        // Without a handle the copy is still this function's to free.
        free(copy);
        return nullptr;
    }
    FBprivate* p = FBhandles[fb->index];
    // Modes 2 and 3 write; 0 and 1 read.
    const bool writing = mode & 2;
    if (!writing && !openForReading(p)) return dropHandle(fb);
    // Asked before the driver's open, which may create the file, so a refused size creates
    // nothing.
    if (writing && accept &&
        !accept(p, fb->mode, static_cast<int16_t>(width), static_cast<int16_t>(height),
                static_cast<int16_t>(channels)))
        return dropHandle(fb);
    // Compared with 1 because FBopenReadTIM can answer -1, which a plain truth test would take for
    // success.
    if (open(p) != 1) return dropHandle(fb);
    if (writing && p->header && !FBsetSize(fb, width, height, channels)) {
        // The header step failed after the driver opened its file.
        if (p->close) p->close(p);
        return dropHandle(fb);
    }
    return fb;
}

bool FBregularFileSize(int fd, uint64_t* size) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool FBfinishCodecFile(FBprivate* p) {
    // Buffered bytes need the descriptor, so the flush precedes its release.
    if (FBflush(p) < 0) {
        FBreleaseFd(p); // the flush's message says what was lost
        return false;
    }
    // Cleared so that the message below cannot report an earlier call's error.
    errno = 0;
    if (FBreleaseFd(p)) return true;
    FBerrorf("FB: close of \"%s\" failed: %s", p->fb->name, strerror(errno));
    return false;
}
