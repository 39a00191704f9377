// Runs one piece of work in a child process under a memory ceiling and
// measures what it cost: the tests of the small files that once made a
// reader allocate or touch gigabytes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace fbtest {

struct CeilingRun {
    bool finished = false; // the child did the work and reported (no crash, exception, signal or time-out)
    long answer = 0;       // what the work answered
    size_t peakBytes = 0;  // how far the child's resident peak rose while the work ran
    std::string text;      // what the work left in `text` (an error text, say)
};

// Runs `work` in a forked child, which ends after 60 seconds at the latest.
// In plain builds the child's address space is limited to what it already
// uses plus `ceiling`, so that a bomb fails there instead of taking the
// machine's memory; AddressSanitizer reserves terabytes of address space and
// cannot run under such a limit, so in the sanitizer build only the measured
// peak (VmHWM, reset before the work) holds the work to the ceiling.
CeilingRun runUnderCeiling(size_t ceiling, const std::function<long(std::string* text)>& work);

// Whether the children of runUnderCeiling run under an address-space limit.
bool ceilingLimitsAddressSpace();

constexpr size_t kMiB = size_t{1} << 20;

} // namespace fbtest
