// Harness for reads from a caller's descriptor: the input is handed to
// FBopenfd as a regular file and, when it fits in one, as a pipe, each opened
// for a frame and for rows. Detection on a descriptor goes by content alone
// (no name), and pipes reach the streaming readers and the refusals of the
// readers that must seek. The descriptor stays the caller's: one that the
// library closed is a finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "fb.h"
#include "fuzz_common.h"
#include "transfer.h"

namespace {

// The caller's descriptor must still be open after FBclose.
void expectStillOpen(int fd) {
    if (fcntl(fd, F_GETFD) == -1) abort();
}

void readThrough(int fd, int mode) {
    FB* fb = FBopenfd(fd, mode, -1, 0, 0, 0);
    if (fb) {
        if (mode == FBmode::ReadFrame)
            fuzzReadFrames(fb);
        else
            fuzzReadRows(fb);
        FBclose(fb);
    }
    expectStillOpen(fd);
}

void readFromFile(const std::string& path, int mode) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    readThrough(fd, mode);
    close(fd);
}

// A pipe that already holds the whole input and whose write end is closed.
void readFromPipe(const uint8_t* data, size_t size, int mode) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    const int room = fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    bool whole = room > 0 && size <= static_cast<size_t>(room);
    if (whole) {
        const transfer::Moved moved = transfer::writeAll(fds[1], data, size);
        whole = !moved.failed && moved.bytes == size;
    }
    close(fds[1]);
    if (whole) readThrough(fds[0], mode);
    close(fds[0]);
}

} // namespace

bool fuzzSelectFormat(const char* name) {
    return strcmp(name, "fd") == 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool chosen = fuzzChooseFormat();
    (void)chosen;
    fuzzWithTempFile(data, size, "", [&](const std::string& path) {
        for (int mode : {FBmode::ReadFrame, FBmode::ReadLine}) {
            readFromFile(path, mode);
            readFromPipe(data, size, mode);
        }
    });
    return 0;
}
