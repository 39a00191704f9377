// A bounded reader over one length-prefixed section of a document: it decodes
// big-endian fields and never moves past the section's end, so a damaged or
// unexpected item inside a section cannot shift what follows it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bytes.h"
#include "psd_file.h"

namespace kivo {
namespace libPSD {

class PSDReader {
  public:
    PSDReader(PSDFile* file, uint64_t begin, uint64_t end) : m_file(file), m_pos(begin), m_end(end) {}

    uint64_t pos() const { return m_pos; }
    uint64_t end() const { return m_end; }
    uint64_t left() const { return m_end - m_pos; }

    // Each read is false, consuming nothing, when the section holds fewer bytes
    // than asked for or the file cannot deliver them.
    bool bytes(void* dst, size_t n) {
        if (n > left() || !m_file->readAt(m_pos, dst, n)) return false;
        m_pos += n;
        return true;
    }
    bool u8(uint8_t* v) { return bytes(v, 1); }
    bool u16(uint16_t* v) {
        uint8_t b[2];
        if (!bytes(b, 2)) return false;
        *v = bytes::get_u16be(b);
        return true;
    }
    bool u32(uint32_t* v) {
        uint8_t b[4];
        if (!bytes(b, 4)) return false;
        *v = bytes::get_u32be(b);
        return true;
    }
    bool skip(uint64_t n) {
        if (n > left()) return false;
        m_pos += n;
        return true;
    }
    // Moves up to n bytes on, stopping at the end: for pad bytes a writer may
    // have left out at the very end of a section.
    void skipPadding(uint64_t n) { m_pos += n < left() ? n : left(); }
    void toEnd() { m_pos = m_end; }

    // Splits the next `length` bytes off as a section of their own and moves
    // this reader past them; false when they run past this section's end.
    bool section(uint64_t length, PSDReader* out) {
        if (length > left()) return false;
        *out = PSDReader(m_file, m_pos, m_pos + length);
        m_pos += length;
        return true;
    }

    // Reads a u32 length and splits that many bytes after it off as a section.
    bool lengthPrefixed(uint32_t* length, PSDReader* out) { return u32(length) && section(*length, out); }

    // Reads a tagged block's signature; when the next four bytes are not one
    // (or not there), steps back and answers false.
    bool blockSignature(uint32_t* signature) {
        uint32_t v = 0;
        if (!u32(&v)) return false;
        if (v != kSignature8BIM && v != kSignature8B64) {
            m_pos -= 4;
            return false;
        }
        *signature = v;
        return true;
    }

  private:
    PSDFile* m_file;
    uint64_t m_pos;
    uint64_t m_end;
};

} // namespace libPSD
} // namespace kivo
