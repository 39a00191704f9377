// <regex> for the tests. gcc 12 with -fsanitize=address warns, falsely, that
// libstdc++'s regex compiler moves an uninitialised std::function
// (-Wmaybe-uninitialized in std::__detail::_NFA): a compiler false positive,
// silenced for <regex> alone.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
