/*
 * Decodes big-endian UTF-16 and encodes it as UTF-8, one code point at a time. utf16beToUtf8 joins
 * a surrogate pair into a single code point and hands it to appendUtf8, which picks one to four
 * bytes by its size. The text grows in a local string that replaces the caller's only at the end,
 * so a failure leaves no partial name.
 */
#include "psd_text.h"

#include "bytes.h"

namespace kivo {
namespace libPSD {

namespace {

void appendUtf8(uint32_t cp, std::string* s) {
    if (cp < 0x80) {
        s->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        s->push_back(static_cast<char>(0xC0 | cp >> 6));
        s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        s->push_back(static_cast<char>(0xE0 | cp >> 12));
        s->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        s->push_back(static_cast<char>(0xF0 | cp >> 18));
        s->push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
        s->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        s->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool isHighSurrogate(uint32_t u) {
    return u >= 0xD800 && u < 0xDC00;
}
bool isLowSurrogate(uint32_t u) {
    return u >= 0xDC00 && u < 0xE000;
}

} // namespace

bool utf16beToUtf8(const uint8_t* units, size_t count, std::string* out) {
    std::string text;
    text.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        uint32_t u = bytes::get_u16be(units + 2 * i);
        if (u == 0) break; // writers often count a terminating zero unit
        if (isLowSurrogate(u)) return false;
        if (isHighSurrogate(u)) {
            if (i + 1 >= count) return false;
            const uint32_t low = bytes::get_u16be(units + 2 * (i + 1));
            if (!isLowSurrogate(low)) return false;
            // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600, stored as F0 9F 98 80.
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        }
        appendUtf8(u, &text);
    }
    *out = std::move(text);
    return true;
}

} // namespace libPSD
} // namespace kivo
