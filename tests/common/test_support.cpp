/*
 * Gives the tests scratch files, shell commands, scoped changes to process-wide state, captured
 * library reports and picture fixtures. The scoped classes change something in the constructor and
 * put it back in the destructor, so objects of one class must end in the reverse order of their
 * creation. Shell work goes through run and runOutput, with shq quoting the words put into a
 * command line. Pictures pass between files and Picture in readPNM and writePNM, and between
 * Picture and the library's bottom-up RGBA frames in the two conversion functions. Set-up and
 * file-writing failures are recorded as gtest failures without throwing, so the calling test
 * carries on after them.
 */
#include "test_support.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fb.h"

namespace fbtest {

// An empty TMPDIR counts as unset. If no directory can be made, m_dir falls back to /tmp itself,
// so path() still gives usable names, and the destructor has to recognise that value.
TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/fbtest.XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy of the
    // template.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) {
        ADD_FAILURE() << "mkdtemp failed: " << strerror(errno);
        m_dir = "/tmp";
        return;
    }
    m_dir = buf.data();
}

TempDir::~TempDir() {
    // After a failed constructor m_dir is the shared /tmp, which must never be handed to rm -rf.
    if (m_dir.size() > 5 && m_dir != "/tmp") run("rm -rf " + shq(m_dir));
}

// A file that cannot be opened gives an empty vector, the same as an empty file; callers that care
// must check with fileExists.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The bytes are written over what the file held and the file is cut to their
// length: a file truncated to nothing and written again is flushed to disk at
// its close by ext4 (its guard for files replaced that way), which made the
// damage sweeps, writing thousands of copies, wait on the disk.
void writeFile(const std::string& path, const std::vector<uint8_t>& data) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    bool done = fd >= 0;
    for (size_t at = 0; done && at < data.size();) {
        const ssize_t n = pwrite(fd, data.data() + at, data.size() - at, static_cast<off_t>(at));
        // pwrite may take only part of the data, so the loop goes on from the new offset. A return
        // of zero counts as failure, as otherwise the loop would never advance.
        done = n > 0;
        at += n > 0 ? static_cast<size_t>(n) : 0;
    }
    // Cutting comes last: when 4 bytes replace 10, the 6 old ones past the end go here.
    done = done && ftruncate(fd, static_cast<off_t>(data.size())) == 0;
    if (fd >= 0) close(fd);
    if (!done) ADD_FAILURE() << "cannot write " << path << ": " << strerror(errno);
}

void writeFile(const std::string& path, const std::string& data) {
    writeFile(path, std::vector<uint8_t>(data.begin(), data.end()));
}

// stat follows symbolic links, so a dangling link counts as absent, while a directory counts as
// present.
bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A directory that cannot be opened gives an empty set, just as an empty one does.
std::set<std::string> listDirectory(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// Nothing is special to the shell inside single quotes except the quote itself, so each one closes
// the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'. An empty word becomes
// '' and still counts as an argument.
std::string shq(const std::string& word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

bool haveTool(const std::string& program) {
    // A name with a slash is tested directly, without a shell; only bare names are looked up on
    // PATH.
    if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
    return run("command -v " + shq(program) + " >/dev/null 2>&1") == 0;
}

bool haveCapability(const std::string& name, std::string* why) {
    int status = -1;
    // Standard error is merged into the output so that a message from bash itself also ends up in
    // `why`. That string is filled on success too, so only the return value tells whether the
    // capability is there.
    std::string out = runOutput("bash " + shq(FB_CAPABILITIES_SCRIPT) + " " + shq(name) + " 2>&1", &status);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    *why = out.empty() ? "the capability check " + name + " did not run" : out;
    return status == 0;
}

int run(const std::string& command) {
    int status = system(command.c_str());
    // A shell ended by a signal has no exit status and also gives -1, which keeps it apart from
    // each real status, 0 to 255.
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string runOutput(const std::string& command, int* status) {
    std::string out;
    FILE* f = popen(command.c_str(), "r");
    if (!f) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    // Reads to end of file before pclose, so a command with more output than the pipe holds can
    // finish instead of blocking or dying on a closed pipe.
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    int st = pclose(f);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name) {
    const char* old = getenv(name);
    m_had = old != nullptr;
    // The old value is copied because the pointer from getenv may no longer be valid once setenv
    // or unsetenv has run. m_had keeps a variable that was set but empty distinct from one that
    // was not set.
    if (old) m_old = old;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (m_had)
        setenv(m_name.c_str(), m_old.c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 14695981039346656037ull;
    for (uint8_t b : bytes) {
        // The XOR comes before the multiplication; the other order is FNV-1 and gives different
        // digests. The product wraps modulo 2^64, and empty input returns the starting value.
        h ^= b;
        h *= 1099511628211ull;
    }
    return h;
}

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::string& dir) {
    // Holds the old directory as a descriptor, not a path, so fchdir finds it even if it is
    // renamed meanwhile. If the open fails, chdir is not tried, since there would be no way back.
    m_old = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_old < 0 || chdir(dir.c_str()) != 0)
        ADD_FAILURE() << "cannot make " << dir << " the working directory: " << strerror(errno);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
    if (m_old < 0) return;
    if (fchdir(m_old) != 0)
        ADD_FAILURE() << "the old working directory did not come back: " << strerror(errno);
    close(m_old);
}

ScopedFileSizeLimit::ScopedFileSizeLimit(uint64_t bytes) {
    // The signal is ignored before the limit drops and restored after the limit is raised again,
    // so no write under the limit meets the default action, which ends the process.
    m_oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    m_oldLimit = limit.rlim_cur;
    // Only the soft limit changes. The hard limit stays as it was, which lets an unprivileged
    // process raise the soft one back in the destructor.
    limit.rlim_cur = bytes;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        ADD_FAILURE() << "setrlimit(RLIMIT_FSIZE) failed: " << strerror(errno);
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = m_oldLimit;
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, m_oldHandler);
}

std::vector<int> openDescriptors() {
    std::vector<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return fds;
    // Listing the directory itself opens a descriptor, which shows up among the entries and is
    // closed before the return, so it is left out.
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = atoi(entry->d_name);
        if (fd != own) fds.push_back(fd);
    }
    closedir(dir);
    // inheritableSince runs a binary search on such a list, so the order is a requirement and not
    // just for looks.
    std::sort(fds.begin(), fds.end());
    return fds;
}

bool isCloseOnExec(int fd) {
    const int flags = fcntl(fd, F_GETFD);
    // fcntl answers -1 for a descriptor that is not open, and -1 has every bit set, so the sign
    // must be tested before the flag.
    return flags >= 0 && (flags & FD_CLOEXEC);
}

std::vector<int> inheritableSince(const std::vector<int>& before) {
    std::vector<int> found;
    for (int fd : openDescriptors())
        if (!std::binary_search(before.begin(), before.end(), fd) && !isCloseOnExec(fd)) found.push_back(fd);
    return found;
}

namespace {
// The hook is a plain function with no object passed to it, so the reports and the previous hook
// live at file level. They are shared by all ReportCapture objects: a second one made while the
// first lives would clear its reports and overwrite its saved hook.
std::vector<std::pair<ReportKind, std::string>> g_reports;
ReportHook g_previous = nullptr;
void captureHook(ReportKind kind, const char* text) {
    g_reports.emplace_back(kind, text);
}
} // namespace

ReportCapture::ReportCapture() {
    g_reports.clear();
    g_previous = rptSetHook(captureHook);
}
ReportCapture::~ReportCapture() {
    rptSetHook(g_previous);
}
const std::vector<std::pair<ReportKind, std::string>>& ReportCapture::reports() const {
    return g_reports;
}
std::string ReportCapture::all() const {
    std::string s;
    for (const auto& r : g_reports)
        s += r.second;
    return s;
}
void ReportCapture::clear() {
    g_reports.clear();
}

namespace {

// Reads the next whitespace-separated token of a PNM header, skipping comments.
bool headerToken(const std::vector<uint8_t>& d, size_t* pos, std::string* tok) {
    tok->clear();
    while (*pos < d.size()) {
        char c = static_cast<char>(d[*pos]);
        if (c == '#') {
            while (*pos < d.size() && d[*pos] != '\n')
                ++*pos;
        } else if (isspace(static_cast<unsigned char>(c))) {
            ++*pos;
        } else {
            break;
        }
    }
    while (*pos < d.size() && !isspace(d[*pos]))
        tok->push_back(static_cast<char>(d[(*pos)++]));
    return !tok->empty();
}

} // namespace

bool readPNM(const std::string& path, Picture* out) {
    std::vector<uint8_t> d = readFile(path);
    if (d.size() < 3 || d[0] != 'P') return false;
    size_t pos = 2;
    std::string tok;
    Picture p;
    if (d[1] == '7') {
        // Keys may come in any order and unknown ones are skipped with their value. If WIDTH,
        // HEIGHT or DEPTH is absent, its field stays 0 and the size check below rejects the file;
        // an absent MAXVAL leaves 255.
        while (headerToken(d, &pos, &tok) && tok != "ENDHDR") {
            std::string value;
            if (tok == "TUPLTYPE") {
                headerToken(d, &pos, &value);
                continue;
            }
            if (!headerToken(d, &pos, &value)) return false;
            if (tok == "WIDTH") p.width = atoi(value.c_str());
            if (tok == "HEIGHT") p.height = atoi(value.c_str());
            if (tok == "DEPTH") p.channels = atoi(value.c_str());
            if (tok == "MAXVAL") p.maxval = atoi(value.c_str());
        }
        ++pos;
    } else if (d[1] == '5' || d[1] == '6') {
        p.channels = d[1] == '5' ? 1 : 3;
        if (!headerToken(d, &pos, &tok)) return false;
        p.width = atoi(tok.c_str());
        if (!headerToken(d, &pos, &tok)) return false;
        p.height = atoi(tok.c_str());
        if (!headerToken(d, &pos, &tok)) return false;
        p.maxval = atoi(tok.c_str());
        ++pos;
    } else {
        return false;
    }
    const size_t count = static_cast<size_t>(p.width) * p.height * p.channels;
    const size_t bps = p.maxval > 255 ? 2 : 1;
    // Checked before any sample is read; extra bytes after the samples are accepted. A 2 x 3 grey
    // picture with maxval 65535 has 6 samples and needs 12 bytes from pos on.
    if (p.width < 1 || p.height < 1 || p.channels < 1 || d.size() < pos + count * bps) return false;
    p.samples.resize(count);
    for (size_t i = 0; i < count; ++i)
        p.samples[i] =
            bps == 2 ? static_cast<uint16_t>(d[pos + 2 * i] << 8 | d[pos + 2 * i + 1]) : d[pos + i];
    *out = std::move(p);
    return true;
}

void writePNM(const std::string& path, const Picture& p) {
    std::ostringstream head;
    if (p.channels == 1 || p.channels == 3) {
        head << (p.channels == 1 ? "P5\n" : "P6\n") << p.width << " " << p.height << "\n" << p.maxval << "\n";
    } else {
        head << "P7\nWIDTH " << p.width << "\nHEIGHT " << p.height << "\nDEPTH " << p.channels << "\nMAXVAL "
             << p.maxval << "\nTUPLTYPE " << (p.channels == 2 ? "GRAYSCALE_ALPHA" : "RGB_ALPHA")
             << "\nENDHDR\n";
    }
    std::string h = head.str();
    std::vector<uint8_t> d(h.begin(), h.end());
    for (uint16_t s : p.samples) {
        // Samples above 8 bits go out high byte first, as readPNM reads them: 0x1234 is written as
        // 12 34.
        if (p.maxval > 255) d.push_back(static_cast<uint8_t>(s >> 8));
        d.push_back(static_cast<uint8_t>(s));
    }
    writeFile(path, d);
}

std::vector<uint8_t> frameFromPicture(const Picture& p) {
    std::vector<uint8_t> frame(static_cast<size_t>(p.width) * p.height * 4);
    // 16-bit samples keep their high byte, so 0xABCD becomes 0xAB. Those with a maxval of 255 or
    // less are copied unscaled.
    const int shift = p.maxval > 255 ? 8 : 0;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            // Turns the rows over: with a height of 3, picture row 0 lands in frame row 2.
            uint8_t* px = &frame[(static_cast<size_t>(p.height - 1 - y) * p.width + x) * 4];
            auto s = [&](int c) { return static_cast<uint8_t>(p.at(x, y, c) >> shift); };
            if (p.channels <= 2) {
                px[0] = px[1] = px[2] = s(0);
                px[3] = p.channels == 2 ? s(1) : 255;
            } else {
                px[0] = s(0);
                px[1] = s(1);
                px[2] = s(2);
                px[3] = p.channels == 4 ? s(3) : 255;
            }
        }
    }
    return frame;
}

Picture pictureFromFrame(const std::vector<uint8_t>& frame, int width, int height, int channels) {
    Picture p;
    p.width = width;
    p.height = height;
    p.channels = channels;
    p.samples.resize(static_cast<size_t>(width) * height * channels);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* px = &frame[(static_cast<size_t>(height - 1 - y) * width + x) * 4];
            uint16_t* s = &p.samples[(static_cast<size_t>(y) * width + x) * channels];
            if (channels == 1) {
                // A single channel is taken from alpha, not from red, so a grey picture sent
                // through frameFromPicture comes back here as all 255. Other counts take the first
                // channels in R, G, B, A order.
                s[0] = px[3];
            } else {
                for (int c = 0; c < channels; ++c)
                    s[c] = px[c];
            }
        }
    }
    return p;
}

Picture gradientPicture(int width, int height, int channels, int maxval, unsigned seed) {
    Picture p;
    p.width = width;
    p.height = height;
    p.channels = channels;
    p.maxval = maxval;
    p.samples.resize(static_cast<size_t>(width) * height * channels);
    unsigned state = seed * 2654435761u + 12345u;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Advances once per pixel whatever the channel count, so the noise in the third
            // channel is the same for 3 and 4 channels.
            state = state * 1103515245u + 12345u;
            for (int c = 0; c < channels; ++c) {
                // Smooth ramps with runs of equal values and a little noise, so
                // both run-length and literal coding paths get exercised.
                unsigned v = (c % 3 == 0)   ? x * (maxval + 1u) / width
                             : (c % 3 == 1) ? y * (maxval + 1u) / height
                                            : ((x / 7 + y / 5) % 2 ? maxval : (state >> 16) % (maxval + 1u));
                // Replaces the ramp that c % 3 == 0 gave the fourth channel. Each fourth pixel
                // along a row is fully opaque, shifted by one from row to row, and the rest vary.
                if (c == 3) v = (x + y) % 4 == 0 ? maxval : (x * 3 + y) % (maxval + 1u);
                p.samples[(static_cast<size_t>(y) * width + x) * channels + c] = static_cast<uint16_t>(v);
            }
        }
    }
    return p;
}

::testing::AssertionResult readWholeFrame(const std::string& path, std::vector<uint8_t>* frame, int* width,
                                          int* height, int* channels) {
    FB* fb = FBopen(path.c_str(), FBmode::ReadFrame, -1, 0, 0, 0, 0.0f, 0, 90.0f);
    if (!fb) return ::testing::AssertionFailure() << "FBopen(" << path << ") failed: " << FBgetError();
    FBgetStats(fb, width, height, channels);
    frame->assign(static_cast<size_t>(*width) * *height * 4, 0);
    int got = FBread(fb, frame->data());
    // Closes before either result is judged, so a short read does not leave the file open. The
    // read is reported first when both fail.
    int closed = FBclose(fb);
    if (got != *width * *height)
        return ::testing::AssertionFailure()
               << "FBread delivered " << got << " of " << *width * *height << " pixels: " << FBgetError();
    if (!closed) return ::testing::AssertionFailure() << "FBclose failed: " << FBgetError();
    return ::testing::AssertionSuccess();
}

} // namespace fbtest
