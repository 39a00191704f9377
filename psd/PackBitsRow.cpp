#include "PackBitsRow.h"

#include <cstddef>
#include <cstring>

namespace {

// Where the encoder stands after the last placement.
enum class State {
    Base,       // nothing open
    Literal,    // a literal is open and may grow
    Run,        // a run was written last
    LiteralRun, // a run was written right after an open literal
};

} // namespace

int PackBitsRow(const uint8_t* row, int length, uint8_t* out, int capacity) {
    if (length <= 0) return 0;
    if (!row || !out || capacity < 0) return -1;
    uint8_t* p = out;
    uint8_t* const end = out + capacity;
    uint8_t* literalCount = nullptr; // count byte of the literal opened last
    State state = State::Base;
    int i = 0;
    while (i < length) {
        const uint8_t b = row[i];
        int n = 1;
        while (i + n < length && row[i + n] == b)
            ++n;
        i += n;
        // Place (b, n); every pass of this loop is one placement.
        for (;;) {
            if (end - p < 2) return -1;
            if (n >= 2) {
                state = state == State::Literal ? State::LiteralRun : State::Run;
                if (n > 128) {
                    *p++ = 0x81;
                    *p++ = b;
                    n -= 128;
                    continue;
                }
                *p++ = static_cast<uint8_t>(257 - n);
                *p++ = b;
                break;
            }
            if (state == State::LiteralRun) {
                // A run of two written after a short literal and followed by a
                // single byte is cheaper as part of the literal.
                if (p[-2] == 0xFF && *literalCount < 126) {
                    *literalCount = static_cast<uint8_t>(*literalCount + 2);
                    p[-2] = p[-1];
                    state = *literalCount == 127 ? State::Base : State::Literal;
                } else {
                    state = State::Run;
                }
                continue;
            }
            if (state == State::Literal) {
                ++*literalCount;
                *p++ = b;
                // The single bytes that follow join the literal as they
                // would one by one, as far as the literal and the room allow.
                int take = 127 - *literalCount;
                if (end - p - 1 < take) take = static_cast<int>(end - p - 1);
                int k = 0;
                while (k < take && i + k < length && (i + k + 1 == length || row[i + k + 1] != row[i + k]))
                    ++k;
                if (k > 0) {
                    memcpy(p, row + i, static_cast<size_t>(k));
                    p += k;
                    i += k;
                    *literalCount = static_cast<uint8_t>(*literalCount + k);
                }
                if (*literalCount == 127) state = State::Base;
                break;
            }
            literalCount = p; // Base or Run: open a literal
            *p++ = 0;
            *p++ = b;
            state = State::Literal;
            break;
        }
    }
    ptrdiff_t written = p - out;
    if (written & 1) {
        if (p >= end) return -1;
        *p++ = 0x80;
        ++written;
    }
    return static_cast<int>(written);
}
