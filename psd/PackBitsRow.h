// The one PackBits row encoder of the system: the PSD library's writer and the
// layered PSD export both code their rows with it.
#pragma once

#include <cstdint>

// Encodes `length` bytes of `row` into `out`, which has room for `capacity`
// bytes: a count byte c of 0..127 is followed by c + 1 literal bytes, a count
// byte of 129..255 by one byte repeated 257 - c times, and 128 means nothing.
// Answers the number of bytes written, always even (an odd output gets one
// trailing 128), 0 for a length of 0 or less, or -1 when the output, pad byte
// included, would not fit; what was written until then stays in `out`. A
// capacity of 2 * length + 2 always suffices.
int PackBitsRow(const uint8_t* row, int length, uint8_t* out, int capacity);
