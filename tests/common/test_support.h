// Shared helpers for the test programs.
#pragma once

#include <cstdint>
#include <set>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/ymBase.h"

// gcc 12 at -O3 warns, falsely, that std::vector's insert of a few bytes
// reads or writes past the buffer it has just grown (-Wstringop-overflow,
// -Wstringop-overread, -Warray-bounds inside <bits/stl_algobase.h>). A
// compiler false positive: these silence them around the inserts that draw
// it, and nothing else.
#if defined(__GNUC__) && !defined(__clang__)
#define FB_GCC_FALSE_POSITIVE_INSERT_BEGIN                                                                   \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wstringop-overflow\"")                 \
        _Pragma("GCC diagnostic ignored \"-Wstringop-overread\"")                                            \
            _Pragma("GCC diagnostic ignored \"-Warray-bounds\"")
#define FB_GCC_FALSE_POSITIVE_INSERT_END _Pragma("GCC diagnostic pop")
#else
#define FB_GCC_FALSE_POSITIVE_INSERT_BEGIN
#define FB_GCC_FALSE_POSITIVE_INSERT_END
#endif

namespace fbtest {

// ImageMagick by its full path: another program named convert may come first
// on PATH.
constexpr const char* kConvert = "/usr/bin/convert";
constexpr const char* kIdentify = "/usr/bin/identify";

// A scratch directory, removed with everything in it at destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& dir() const { return m_dir; }
    std::string path(const std::string& name) const { return m_dir + "/" + name; }

  private:
    std::string m_dir;
};

std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& data);
void writeFile(const std::string& path, const std::string& data);
bool fileExists(const std::string& path);
// The 64-bit FNV-1a digest of the bytes, for tests that hold a writer's
// output to what it wrote before.
uint64_t fnv1a(const std::vector<uint8_t>& bytes);
// The names in a directory, "." and ".." left out.
std::set<std::string> listDirectory(const std::string& dir);

// Single-quotes a word for /bin/sh (tests only: the library never uses a shell).
std::string shq(const std::string& word);
// True when the program is an absolute path that exists, or is found on PATH.
bool haveTool(const std::string& program);
// Runs a shell command line; answers its exit status (-1 when it did not run).
int run(const std::string& command);
// Runs a command line and answers its standard output.
std::string runOutput(const std::string& command, int* status = nullptr);

#define FB_REQUIRE_TOOL(program)                                                                             \
    do {                                                                                                     \
        if (!fbtest::haveTool(program))                                                                      \
            GTEST_SKIP() << (program) << " is not installed (scripts/deps.sh installs the test tools)";      \
    } while (0)

// True when the capability of that name in scripts/capabilities.sh (a
// tool, or a tool's coder of one format, that may come in a package of its
// own) is there; otherwise `why` gets the line naming what is missing and
// the package that provides it.
bool haveCapability(const std::string& name, std::string* why);

#define FB_REQUIRE_CAPABILITY(name)                                                                          \
    do {                                                                                                     \
        std::string fbWhy;                                                                                   \
        if (!fbtest::haveCapability(name, &fbWhy)) GTEST_SKIP() << fbWhy;                                    \
    } while (0)

// Sets an environment variable (or unsets it for NULL) and restores the old
// value at destruction.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string m_name, m_old;
    bool m_had;
};

// Makes `dir` the working directory while it lives; the old one comes back at
// destruction, so that a test leaves no working directory behind (a scratch
// directory removed after it, say) for the tests after it in the process.
class ScopedWorkingDirectory {
  public:
    explicit ScopedWorkingDirectory(const std::string& dir);
    ~ScopedWorkingDirectory();
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

  private:
    int m_old = -1;
};

// Limits the size of files the process may write (RLIMIT_FSIZE) while it
// lives, with SIGXFSZ ignored so that a write past the limit fails with EFBIG
// instead of ending the process: the way to make a write or a flush fail on
// a file that the library itself opened. The old limit and signal action come
// back at destruction.
class ScopedFileSizeLimit {
  public:
    explicit ScopedFileSizeLimit(uint64_t bytes);
    ~ScopedFileSizeLimit();
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

  private:
    uint64_t m_oldLimit = 0;
    void (*m_oldHandler)(int) = nullptr;
};

// The descriptors the process holds, in increasing order.
std::vector<int> openDescriptors();
// Whether the descriptor is open and close-on-exec.
bool isCloseOnExec(int fd);
// The descriptors opened since `before` (a list from openDescriptors) that a
// child process would inherit: those without close-on-exec.
std::vector<int> inheritableSince(const std::vector<int>& before);

// Captures everything reported through rptError/rptStatus and the message-box
// hook while it lives.
class ReportCapture {
  public:
    ReportCapture();
    ~ReportCapture();
    ReportCapture(const ReportCapture&) = delete;
    ReportCapture& operator=(const ReportCapture&) = delete;
    const std::vector<std::pair<ReportKind, std::string>>& reports() const;
    std::string all() const; // every text, one after the other
    void clear();
};

// A decoded picture, top row first, samples interleaved, maxval 255 or 65535.
struct Picture {
    int width = 0;
    int height = 0;
    int channels = 0; // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
    int maxval = 255;
    std::vector<uint16_t> samples;
    uint16_t at(int x, int y, int c) const {
        return samples[(static_cast<size_t>(y) * width + x) * channels + c];
    }
};

// Reads binary PNM/PAM (P5, P6, P7) as netpbm and ImageMagick write them.
bool readPNM(const std::string& path, Picture* out);
// Writes a binary PNM (channels 1 or 3) or PAM (2 or 4).
void writePNM(const std::string& path, const Picture& picture);

// An 8-bit RGBA frame in the library's layout (bottom row first) made from a
// picture (top row first); grey goes to R, G, B and alpha to A.
std::vector<uint8_t> frameFromPicture(const Picture& picture);
// The reverse, keeping `channels` channels of each pixel.
Picture pictureFromFrame(const std::vector<uint8_t>& frame, int width, int height, int channels);

// Deterministic test pictures.
Picture gradientPicture(int width, int height, int channels, int maxval = 255, unsigned seed = 1);

// Reads a whole file through the library as one frame; answers false (with the
// error text as the failure message) when it cannot.
::testing::AssertionResult readWholeFrame(const std::string& path, std::vector<uint8_t>* frame, int* width,
                                          int* height, int* channels);

} // namespace fbtest
