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
