// Moving a whole buffer through a descriptor: read(2), write(2) and their
// positioned forms may move fewer bytes than asked, and a signal may cut a
// call short (EINTR) before it moved anything. Every caller that wants all
// of its bytes goes through one loop, which each caller then answers in its
// own terms (a byte count, -1, or whether all arrived).
#pragma once

#include <cerrno>
#include <cstddef>
#include <sys/types.h>
#include <unistd.h>

namespace transfer {

// What a full transfer came to. `bytes` < the size asked for without
// `failed` means the data ended (a read met the end of the file, a write was
// taken for 0 bytes). After a failure errno holds the failed call's error.
struct Moved {
    size_t bytes;
    bool failed;
};

// Repeats `step(done)`, which moves bytes from offset `done` of the buffer on
// and answers what read(2) or write(2) would, until `n` bytes moved, the data
// ends, or a call fails with another error than EINTR.
template <class Step> Moved all(size_t n, Step step) {
    size_t done = 0;
    while (done < n) {
        const ssize_t r = step(done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return {done, true};
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return {done, false};
}

inline Moved readAll(int fd, void* data, size_t n) {
    auto* to = static_cast<char*>(data);
    return all(n, [&](size_t done) { return ::read(fd, to + done, n - done); });
}

inline Moved writeAll(int fd, const void* data, size_t n) {
    const auto* from = static_cast<const char*>(data);
    return all(n, [&](size_t done) { return ::write(fd, from + done, n - done); });
}

// At file position `at`, leaving the descriptor's own position untouched.
inline Moved preadAll(int fd, void* data, size_t n, off_t at) {
    auto* to = static_cast<char*>(data);
    return all(n,
               [&](size_t done) { return ::pread(fd, to + done, n - done, at + static_cast<off_t>(done)); });
}

inline Moved pwriteAll(int fd, const void* data, size_t n, off_t at) {
    const auto* from = static_cast<const char*>(data);
    return all(
        n, [&](size_t done) { return ::pwrite(fd, from + done, n - done, at + static_cast<off_t>(done)); });
}

} // namespace transfer
