#include "base/ymBase.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

ReportHook g_hook = nullptr;

void report(ReportKind kind, const char* format, va_list args) {
    char text[4096];
    vsnprintf(text, sizeof text, format, args);
    if (g_hook) {
        g_hook(kind, text);
        return;
    }
    fputs(text, stderr);
    fflush(stderr);
}

// Magic numbers of the network file systems statfs reports on Linux.
bool isNetworkFileSystem(long type) {
    static const long kNetwork[] = {
        0x6969,     // NFS
        0x517B,     // SMB
        0xFF534D42, // CIFS
        0xFE534D42, // SMB2
        0x564C,     // NCP
        0x65735546, // FUSE (sshfs and friends)
        0x01021997, // 9P
        0x73757245, // Coda
        0x5346414F, // AFS
        0x6B414653, // kAFS
        0x47504653, // GPFS
        0x0BD00BD0, // Lustre
        0x00C36400, // Ceph
    };
    for (long n : kNetwork)
        if (type == n) return true;
    return false;
}

} // namespace

ReportHook rptSetHook(ReportHook hook) {
    ReportHook old = g_hook;
    g_hook = hook;
    return old;
}

void rptError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    report(ReportKind::Error, format, args);
    va_end(args);
}

void rptStatus(const char* format, ...) {
    va_list args;
    va_start(args, format);
    report(ReportKind::Status, format, args);
    va_end(args);
}

void rptMessageBox(const char* caption, const char* text) {
    std::string line = std::string(caption ? caption : "") + ": " + (text ? text : "");
    if (g_hook) {
        g_hook(ReportKind::MessageBox, line.c_str());
        return;
    }
    if (line.empty() || line.back() != '\n') line += '\n';
    fputs(line.c_str(), stderr);
    fflush(stderr);
}

const char* APP_getProgramName() {
    static std::string name = [] {
        char path[4096];
        ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        if (n <= 0) return std::string("program");
        path[n] = 0;
        const char* slash = strrchr(path, '/');
        return std::string(slash ? slash + 1 : path);
    }();
    return name.c_str();
}

bool isLocalFile(const char* path) {
    if (!path || !*path) return true;
    // "scheme://..." with a scheme of letters, digits, '+', '-' or '.'.
    const char* p = path;
    while (*p && (isalnum(static_cast<unsigned char>(*p)) || *p == '+' || *p == '-' || *p == '.'))
        ++p;
    if (p != path && p[0] == ':' && p[1] == '/' && p[2] == '/') return false;

    // Ask the file system that holds the file, or the nearest existing
    // directory above it when the file does not exist yet.
    std::string probe = path;
    struct statfs fs;
    while (statfs(probe.c_str(), &fs) != 0) {
        if (probe == "/" || probe == ".") return true;
        size_t slash = probe.find_last_of('/');
        probe = slash == std::string::npos ? "." : slash == 0 ? "/" : probe.substr(0, slash);
    }
    return !isNetworkFileSystem(static_cast<long>(fs.f_type));
}

char* ymOS_CreateTemporaryFileName(const char* prefix) {
    const char* dir = getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    std::string templ = std::string(dir) + "/" + (prefix && *prefix ? prefix : "ym") + "XXXXXX";
    char* name = strdup(templ.c_str());
    if (!name) return nullptr;
    // mkostemp creates the file with O_EXCL and mode 0600; the descriptor is
    // closed at once, and close-on-exec meanwhile.
    int fd = mkostemp(name, O_CLOEXEC);
    if (fd < 0) {
        free(name);
        return nullptr;
    }
    close(fd);
    return name;
}

void* MA_malloc(size_t size, int /*line*/, const char* /*file*/, int /*flags*/) {
    return malloc(size ? size : 1);
}

void MA_free(void* pointer, int /*line*/, const char* /*file*/) {
    free(pointer);
}
