// Operating-system pieces of the base library: unique ids and file names.
#pragma once

#include <cstdint>

#include "base/ymString.h"

namespace ymOS {

// A 128-bit id held as four 32-bit words. The default id is nil (all zero).
class Uuid {
  public:
    Uuid() = default;
    Uuid(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) : m_words{w0, w1, w2, w3} {}
    explicit Uuid(const uint32_t words[4]) : m_words{words[0], words[1], words[2], words[3]} {}

    // A new id, different from every other one this process has made and
    // from nil.
    static Uuid generate();

    uint32_t word(int i) const { return m_words[i]; }
    bool isNil() const { return !(m_words[0] | m_words[1] | m_words[2] | m_words[3]); }
    bool operator==(const Uuid& o) const {
        return m_words[0] == o.m_words[0] && m_words[1] == o.m_words[1] && m_words[2] == o.m_words[2] &&
               m_words[3] == o.m_words[3];
    }
    bool operator!=(const Uuid& o) const { return !(*this == o); }

  private:
    uint32_t m_words[4] = {0, 0, 0, 0};
};

// A file name: its text, and the parts of its last path component.
class Filename {
  public:
    Filename() = default;
    explicit Filename(const ymString::IString& name) : m_name(name) {}
    explicit Filename(const char* utf8) : m_name(utf8, 0) {}

    const ymString::IString& getString() const { return m_name; }
    const char* asUTF8() const { return m_name.asUTF8(); }
    bool isEmpty() const { return m_name.isEmpty(); }
    // The text after the last '.' of the last path component, without the
    // dot; empty when that component has no dot.
    ymString::CString baseSuffix() const;

  private:
    ymString::IString m_name;
};

} // namespace ymOS
