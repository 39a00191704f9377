#include "child_process.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fbtest {

namespace {

// A value in kB from /proc/self/status ("VmHWM", "VmSize", ...); 0 when absent.
size_t statusKiB(const char* field) {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    size_t value = 0;
    const size_t n = strlen(field);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, field, n) == 0 && line[n] == ':') value = strtoul(line + n + 1, nullptr, 10);
    fclose(f);
    return value;
}

// Sets the resident peak back to the resident size now.
void resetPeak() {
    FILE* f = fopen("/proc/self/clear_refs", "w");
    if (!f) return;
    fputs("5", f);
    fclose(f);
}

// The child's resident size when the measure began.
size_t g_before = 0;

struct Report {
    long answer;
    uint64_t peakBytes;
    char text[512];
};

bool writeAll(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n) {
        ssize_t w = write(fd, p, n);
        if (w <= 0) return false;
        p += w, n -= static_cast<size_t>(w);
    }
    return true;
}

[[noreturn]] void child(int fd, size_t ceiling, unsigned cpuSeconds,
                        const std::function<long(std::string*)>& work) {
    alarm(60);
    if (cpuSeconds) {
        // SIGXCPU at the soft limit ends the child, which then reports nothing.
        // The sanitizer build does the same work several times slower.
        const rlim_t seconds = static_cast<rlim_t>(cpuSeconds) * (ceilingLimitsAddressSpace() ? 1 : 4);
        const rlimit l{seconds, seconds + 1};
        if (setrlimit(RLIMIT_CPU, &l) != 0) _exit(3);
    }
    if (ceiling != kNoCeiling && ceilingLimitsAddressSpace()) {
        const rlim_t limit = static_cast<rlim_t>(statusKiB("VmSize")) * 1024 + ceiling;
        const rlimit l{limit, limit};
        if (setrlimit(RLIMIT_AS, &l) != 0) _exit(3);
    }
    restartPeak();
    std::string text;
    Report r{};
    // The child must never return into the test program: an exception the
    // work lets through ends it as a failure.
    try {
        r.answer = work(&text);
    } catch (...) {
        _exit(5);
    }
    const size_t peak = statusKiB("VmHWM");
    r.peakBytes = (peak > g_before ? peak - g_before : 0) * uint64_t{1024};
    snprintf(r.text, sizeof r.text, "%s", text.c_str());
    _exit(writeAll(fd, &r, sizeof r) ? 0 : 4);
}

} // namespace

void restartPeak() {
    resetPeak();
    g_before = statusKiB("VmRSS");
}

ChildRun runUnderCeiling(size_t ceiling, const std::function<long(std::string* text)>& work,
                         unsigned cpuSeconds) {
    ChildRun run;
    int fds[2];
    if (pipe(fds) != 0) return run;
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return run;
    }
    if (pid == 0) {
        close(fds[0]);
        child(fds[1], ceiling, cpuSeconds, work);
    }
    close(fds[1]);
    Report r{};
    size_t got = 0;
    while (got < sizeof r) {
        ssize_t n = read(fds[0], reinterpret_cast<char*>(&r) + got, sizeof r - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.finished = got == sizeof r && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (run.finished) {
        run.answer = r.answer;
        run.peakBytes = static_cast<size_t>(r.peakBytes);
        run.text = r.text;
    }
    return run;
}

ChildRun runBomb(const std::function<long(std::string* text)>& work, size_t callersBytes) {
    const ChildRun run = runUnderCeiling(kBombCeiling + callersBytes, work);
    EXPECT_TRUE(run.finished) << "the reading crashed, threw, hung or ran out of memory";
    if (run.finished) {
        EXPECT_LT(run.peakBytes, kBombMostTouched) << "resident memory touched";
    }
    return run;
}

} // namespace fbtest
