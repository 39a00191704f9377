// Replays files (or every file of the directories given) through a fuzz
// harness without libFuzzer, under libFuzzer's limits of the campaign:
//   replay [--format=NAME] [-timeout=S] [-rss_limit_mb=M] [-malloc_limit_mb=M] PATH...
// An input that runs longer than the timeout, a process whose resident peak
// passes the RSS limit after an input, or (in the sanitizer build, through
// the allocator's hooks) a single allocation above the malloc limit fails
// the replay, naming the input.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fuzz_common.h"

#if defined(__SANITIZE_ADDRESS__)
#define FB_REPLAY_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FB_REPLAY_HOOKS 1
#endif
#endif
#ifdef FB_REPLAY_HOOKS
// From the sanitizer runtime's allocator interface (GCC installs no header
// for it): hooks called on every allocation and release.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
extern "C" void __sanitizer_print_stack_trace();
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The limits of the documented campaign (fuzz/README.md).
unsigned g_timeout = 10;
size_t g_rssLimitMb = 2048;
size_t g_mallocLimitMb = 256;
char g_current[4096]; // the input being replayed, for the reports

void fail(const char* what) {
    // Only async-signal-safe calls: this also runs from the alarm.
    const char* parts[] = {"replay: ", g_current, ": ", what, "\n"};
    for (const char* part : parts)
        if (write(2, part, strlen(part)) < 0) break;
    _exit(1);
}

void onAlarm(int) {
    fail("ran longer than the timeout");
}

#ifdef FB_REPLAY_HOOKS
void onMalloc(const volatile void*, size_t size) {
    if (g_mallocLimitMb && size > (g_mallocLimitMb << 20)) {
        __sanitizer_print_stack_trace();
        fail("an allocation passed the malloc limit");
    }
}
void onFree(const volatile void*) {}
#endif

int replayFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    snprintf(g_current, sizeof g_current, "%s", path.c_str());
    alarm(g_timeout);
    LLVMFuzzerTestOneInput(data.data(), data.size());
    alarm(0);
    rusage ru;
    if (g_rssLimitMb && getrusage(RUSAGE_SELF, &ru) == 0 &&
        static_cast<size_t>(ru.ru_maxrss) > (g_rssLimitMb << 10))
        fail("the resident peak passed the RSS limit");
    return 1;
}

int replay(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        fprintf(stderr, "replay: %s: no such file\n", path.c_str());
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) return replayFile(path);
    int count = 0;
    DIR* dir = opendir(path.c_str());
    if (!dir) return -1;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.') names.push_back(path + "/" + e->d_name);
    closedir(dir);
    for (const std::string& n : names) {
        int r = replay(n);
        if (r < 0) return r;
        count += r;
    }
    return count;
}

// A libFuzzer-style "-name=value" option (one or two leading dashes).
bool option(const char* arg, const char* name, size_t* value) {
    while (*arg == '-')
        ++arg;
    const size_t n = strlen(name);
    if (strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
    *value = strtoul(arg + n + 1, nullptr, 10);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    signal(SIGALRM, onAlarm);
#ifdef FB_REPLAY_HOOKS
    __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
#endif
    int count = 0;
    bool chosen = false;
    for (int i = 1; i < argc; ++i) {
        size_t value = 0;
        if (strncmp(argv[i], "--format=", 9) == 0) {
            if (!fuzzSelectFormat(argv[i] + 9)) {
                fprintf(stderr, "replay: unknown format %s\n", argv[i] + 9);
                return 2;
            }
            chosen = true;
            continue;
        }
        if (option(argv[i], "timeout", &value)) {
            g_timeout = static_cast<unsigned>(value);
            continue;
        }
        if (option(argv[i], "rss_limit_mb", &value)) {
            g_rssLimitMb = value;
            continue;
        }
        if (option(argv[i], "malloc_limit_mb", &value)) {
            g_mallocLimitMb = value;
            continue;
        }
        if (!chosen) chosen = fuzzChooseFormat();
        int r = replay(argv[i]);
        if (r < 0) return 1;
        count += r;
    }
    printf("replayed %d inputs\n", count);
    return 0;
}
