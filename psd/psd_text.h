// Unicode layer names: UTF-16BE code units as a document stores them, turned
// into the UTF-8 text that layer records hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kivo {
namespace libPSD {

// Converts `count` big-endian UTF-16 code units, up to the first zero unit,
// into UTF-8. False, with *out unchanged, when a surrogate is unpaired: such a
// name has no UTF-8 form.
bool utf16beToUtf8(const uint8_t* units, size_t count, std::string* out);

} // namespace libPSD
} // namespace kivo
