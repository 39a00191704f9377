#include "fuzz_common.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

bool fuzzChooseFormat() {
    const char* env = getenv("FB_FUZZ_FORMAT");
    if (env && *env) return fuzzSelectFormat(env);
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return true;
    exe[n] = 0;
    const char* base = strrchr(exe, '/');
    base = base ? base + 1 : exe;
    const char* underscore = strrchr(base, '_');
    if (underscore) fuzzSelectFormat(underscore + 1);
    return true;
}

std::string fuzzWriteTemp(const uint8_t* data, size_t size, const char* suffix) {
    const char* dir = getenv("TMPDIR");
    std::string templ = std::string(dir && *dir ? dir : "/tmp") + "/fbfuzzXXXXXX" + suffix;
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back(0);
    int fd = mkstemps(name.data(), static_cast<int>(strlen(suffix)));
    if (fd < 0) return std::string();
    size_t done = 0;
    while (done < size) {
        ssize_t w = write(fd, data + done, size - done);
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    close(fd);
    return name.data();
}
