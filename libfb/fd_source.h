// Buffered reading straight from a descriptor, for the readers that decode a
// file from its descriptor rather than through the handle's I/O buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class FBfdSource {
  public:
    explicit FBfdSource(int fd, size_t capacity = 65536) : m_fd(fd), m_buffer(capacity) {}

    // One byte; false at the end of the data or on a read error.
    bool byte(uint8_t* b) {
        if (m_pos == m_end && !fill(1)) return false;
        *b = m_buffer[m_pos++];
        return true;
    }

    // Points at the next n bytes (n at most the capacity) and consumes them;
    // NULL when fewer than n are left, in which case nothing is consumed.
    const uint8_t* take(size_t n) {
        if (m_end - m_pos < n && !fill(n)) return nullptr;
        const uint8_t* at = m_buffer.data() + m_pos;
        m_pos += n;
        return at;
    }

    // Bytes read from the descriptor and not yet consumed.
    size_t buffered() const { return m_end - m_pos; }

  private:
    // Reads until at least `want` bytes are buffered; false when the data
    // ends (or fails) first. Bytes already buffered are kept.
    bool fill(size_t want);

    int m_fd;
    std::vector<uint8_t> m_buffer;
    size_t m_pos = 0;
    size_t m_end = 0;
    bool m_ended = false;
};

// Bytes between the descriptor's position and the end of the file. False for
// a descriptor that is not a regular file (a pipe), whose size is unknown.
bool FBbytesLeft(int fd, uint64_t* left);
