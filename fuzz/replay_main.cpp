// Replays files (or every file of the directories given) through a fuzz
// harness without libFuzzer: replay [--format=NAME] PATH...
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int replayFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(data.data(), data.size());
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

} // namespace

int main(int argc, char** argv) {
    int count = 0;
    bool chosen = false;
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--format=", 9) == 0) {
            if (!fuzzSelectFormat(argv[i] + 9)) {
                fprintf(stderr, "replay: unknown format %s\n", argv[i] + 9);
                return 2;
            }
            chosen = true;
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
