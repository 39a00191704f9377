#include "base/ymOS.h"

#include <strings.h>

namespace ymString {

IString::IString(const char* text, int /*encoding*/) : m_utf8(text ? text : "") {}

int CString::compareNoCase(const char* other) const {
    return strcasecmp(m_text.c_str(), other ? other : "");
}

} // namespace ymString

namespace ymOS {

Uuid Uuid::generate() {
    // Unique within the process, which is all the platform asks of an id; the
    // fixed words keep every generated id away from nil and from the
    // constant handles built of 0x7FFFFFFF words.
    static uint32_t counter = 0;
    ++counter;
    return Uuid(0x59D0C0DEu, counter, 0x1u, 0x2u);
}

ymString::CString Filename::baseSuffix() const {
    const std::string& text = m_name.utf8();
    size_t slash = text.find_last_of('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = text.find_last_of('.');
    if (dot == std::string::npos || dot < start) return ymString::CString();
    return ymString::CString(text.substr(dot + 1));
}

} // namespace ymOS
