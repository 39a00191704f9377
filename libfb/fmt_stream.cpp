/*
 * Lends the handle's descriptor to a stdio stream; opening and closing both consult ownsFd, so it
 * must not change in between.
 */
#include "fmt_stream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

void FBinstallStreamReader(FBprivate* p, const FBslots& slots) {
    FBinstallSlots(p, slots);
    p->bufferBase = p->bufferCursor = p->bufferEnd = nullptr;
    p->carry = nullptr;
    p->carryCount = 0;
}

FILE* FBopenHandleStream(FBprivate* p, const char* mode) {
    const bool owned = p->ownsFd != 0;
    const int fd = owned ? p->fd : fcntl(p->fd, F_DUPFD_CLOEXEC, 0);
    FILE* stream = fd >= 0 ? fdopen(fd, mode) : nullptr;
    if (stream) return stream;
    // Comes before the close below, which may overwrite errno.
    FBerrorf("FBopen: can't open a stream on \"%s\": %s", p->fb->name, strerror(errno));
    // After a failure an owned descriptor stays open in the handle.
    if (!owned && fd >= 0) close(fd);
    return nullptr;
}

bool FBcloseHandleStream(FBprivate* p, FILE* stream) {
    if (!stream) return true;
    // fclose flushes buffered output, so a failed write may first show here.
    const bool ok = fclose(stream) == 0;
    if (p->ownsFd) {
        // The stream held the library's descriptor and has closed it.
        p->fd = -1;
        p->ownsFd = 0;
    }
    return ok;
}
