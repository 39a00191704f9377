// The string types of the base library: IString holds text of any script
// (kept as UTF-8 here), CString narrow text compared the way file suffixes are.
#pragma once

#include <string>

namespace ymString {

class IString {
  public:
    IString() = default;
    // `encoding` names the encoding of `text`; 0 is UTF-8, the only one the
    // platform uses. A null text gives the empty string.
    IString(const char* text, int encoding);
    explicit IString(const std::string& utf8) : m_utf8(utf8) {}

    const char* asUTF8() const { return m_utf8.c_str(); }
    const std::string& utf8() const { return m_utf8; }
    bool isEmpty() const { return m_utf8.empty(); }
    bool operator==(const IString& o) const { return m_utf8 == o.m_utf8; }
    bool operator!=(const IString& o) const { return m_utf8 != o.m_utf8; }

  private:
    std::string m_utf8;
};

class CString {
  public:
    CString() = default;
    CString(const char* text) : m_text(text ? text : "") {}
    explicit CString(const std::string& text) : m_text(text) {}

    const char* c_str() const { return m_text.c_str(); }
    const std::string& str() const { return m_text; }
    // 0 when both texts are equal ignoring the case of ASCII letters, else the
    // sign of the first difference (as strcasecmp).
    int compareNoCase(const char* other) const;

  private:
    std::string m_text;
};

} // namespace ymString
