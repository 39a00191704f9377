// The declared-size check of the FB drivers: the codec table of
// common/decode_bound.h with the driver's own refusal text.
#pragma once

#include <cstddef>

#include "decode_bound.h"

// The fixed working budget a driver allows beyond what its data can decode
// to: room for the few pixels of a tiny picture and for a library's tables.
constexpr size_t FB_WORKING_BUDGET = size_t{16} << 20;

// True when `declared` units can decode from `stored` bytes of `codec` data
// within `budget` more. Otherwise stores the message made from `format` and
// the arguments (the driver's own text, naming what it wants to name) and
// answers false.
bool FBcheckDeclaredSize(decode_bound::Codec codec, size_t declared, size_t stored, size_t budget,
                         const char* format, ...) __attribute__((format(printf, 5, 6)));

// The bytes a reader has decoded from rows it finds through a table of file
// offsets (RLA scanline offsets, SGI row tables). Nothing in such a file stops
// every entry from naming the same short row, which would let a table of a few
// bytes a row make the reader deliver (and FBloadImage allocate) pictures of
// gigabytes; so the rows decoded together are held to what the whole file can
// decode to, plus the working budget. The file may still be growing (both
// readers follow a file another process writes), so its size is looked at
// again whenever the total would pass the bound. All zero is the start: the
// readers' states are zeroed records.
struct FBdecodeBudget {
    size_t decoded; // bytes taken so far
    size_t limit;   // what the file could decode to when last looked at

    // Adds `bytes` decoded from `codec` data of the file on `fd`; false,
    // adding nothing, when the total would pass what the file can decode to.
    bool take(decode_bound::Codec codec, int fd, size_t bytes);
};
