// Work run in a forked child process: for limits (setrlimit) and state that
// must not reach the test process, and for the tests of the small files that
// once made a reader allocate or touch gigabytes, under a memory ceiling and
// with what the work cost measured.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace fbtest {

// True in builds with AddressSanitizer, which reserves terabytes of address
// space for its shadow memory and so cannot run under an address-space limit.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

struct ChildRun {
    bool finished = false; // the child did the work and reported (no crash, exception, signal or time-out)
    long answer = 0;       // what the work answered
    size_t peakBytes = 0;  // how far the child's resident peak rose while the work ran
    std::string text;      // what the work left in `text` (an error text, say)
};

constexpr size_t kMiB = size_t{1} << 20;
// The ceiling of work that runs under none.
constexpr size_t kNoCeiling = 0;

// Runs `work` in a forked child, which ends after 60 seconds at the latest.
// In plain builds the child's address space is limited to what it already
// uses plus `ceiling` (unless kNoCeiling), so that a bomb fails there instead
// of taking the machine's memory; AddressSanitizer cannot run under such a
// limit, so in the sanitizer build only the measured peak (VmHWM, reset
// before the work) holds the work to the ceiling. Nothing of the test
// framework runs in the child: the work reports through its answer and text.
// A `cpuSeconds` other than 0 also limits the child's processor time
// (RLIMIT_CPU): work that takes milliseconds when it is bounded and many
// seconds when it is not fails under a ceiling of a few seconds, with no
// clock in the test. The sanitizer build, several times slower, gets four
// times the ceiling.
ChildRun runUnderCeiling(size_t ceiling, const std::function<long(std::string* text)>& work,
                         unsigned cpuSeconds = 0);

// Called by the work in the child: measures the peak from here on, leaving
// out what the work has set up so far (a caller's buffer, say).
void restartPeak();

// The ceiling of the small files that once cost gigabytes: the address space
// a reading may add in a plain build, and the resident memory it may touch in
// either build.
constexpr size_t kBombCeiling = 512 * kMiB;
constexpr size_t kBombMostTouched = 64 * kMiB;

// Runs a reading of such a file under kBombCeiling, raised by `callersBytes`
// that the work maps for itself (it then calls restartPeak), and adds a
// failure when the child did not finish or touched kBombMostTouched or more.
ChildRun runBomb(const std::function<long(std::string* text)>& work, size_t callersBytes = 0);

// Whether the children of runUnderCeiling run under an address-space limit.
constexpr bool ceilingLimitsAddressSpace() {
    return !kAddressSanitizer;
}

} // namespace fbtest
