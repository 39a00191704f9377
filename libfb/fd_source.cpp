/*
 * Refills a descriptor buffer by sliding unread bytes to the front and reading on, and measures
 * what a regular file has left.
 */
#include "fd_source.h"

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "fb_internal.h"

bool FBfdSource::fill(size_t want) {
    if (want > m_buffer.size()) return false;
    // This move overwrites bytes that pointers from an earlier take() refer to.
    if (m_pos > 0) {
        memmove(m_buffer.data(), m_buffer.data() + m_pos, m_end - m_pos);
        m_end -= m_pos;
        m_pos = 0;
    }
    while (m_end < want && !m_ended) {
        ssize_t got = FBreadFully(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end);
        // A short read or error is final: the descriptor is not read again.
        if (got <= 0 || static_cast<size_t>(got) < m_buffer.size() - m_end) m_ended = true;
        if (got > 0) m_end += static_cast<size_t>(got);
    }
    return m_end >= want;
}

bool FBbytesLeft(int fd, uint64_t* left) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Bytes an FBfdSource has already buffered lie before this position, so they are not counted.
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0) return false;
    *left = st.st_size > at ? static_cast<uint64_t>(st.st_size - at) : 0;
    return true;
}
