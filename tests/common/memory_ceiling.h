// Runs one piece of work in a child process under a memory ceiling (and a
// processor-time ceiling) and measures what it cost: the tests of the small
// files that once made a reader allocate or touch gigabytes, or take seconds.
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
// A `cpuSeconds` other than 0 also limits the child's processor time
// (RLIMIT_CPU): work that takes milliseconds when it is bounded and many
// seconds when it is not fails under a ceiling of a few seconds, with no
// clock in the test. The sanitizer build, several times slower, gets four
// times the ceiling.
CeilingRun runUnderCeiling(size_t ceiling, const std::function<long(std::string* text)>& work,
                           unsigned cpuSeconds = 0);

// Whether the children of runUnderCeiling run under an address-space limit.
bool ceilingLimitsAddressSpace();

constexpr size_t kMiB = size_t{1} << 20;

} // namespace fbtest
