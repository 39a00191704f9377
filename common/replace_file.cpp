#include "replace_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace filereplace {

Replacement::~Replacement() {
    if (!m_temp.empty() && !m_done) unlink(m_temp.c_str());
}

int Replacement::prepare(const std::string& target, const char* prefix) {
    m_target = target;
    struct stat st;
    if (lstat(m_target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // The file a link points to is replaced; the link stays. A link to
        // nothing is written through, as by a direct write.
        char* real = realpath(m_target.c_str(), nullptr);
        if (!real) return 0;
        m_target = real;
        free(real);
    }
    if (stat(m_target.c_str(), &st) != 0) return errno == ENOENT ? createTemporary(prefix, false, 0) : errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return 0;
    // A rename would replace a file its owner keeps from being written.
    if (access(m_target.c_str(), W_OK) != 0) return errno;
    return createTemporary(prefix, true, st.st_mode & 0777);
}

// Creates the temporary file beside the target, with the permissions the
// writer would give a new file, or those of the file it replaces.
int Replacement::createTemporary(const char* prefix, bool keepMode, unsigned mode) {
    const size_t slash = m_target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : m_target.substr(0, slash + 1);
    static unsigned serial = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char base[96];
        snprintf(base, sizeof base, "%s-%ld-%u.part", prefix, static_cast<long>(getpid()), serial++);
        std::string name = dir + base;
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return errno;
        if (keepMode) fchmod(fd, static_cast<mode_t>(mode));
        close(fd);
        m_temp = std::move(name); // takes no memory: nothing can leave the file unnamed here
        return 0;
    }
    return EEXIST;
}

void Replacement::writeDirectly() {
    if (!m_temp.empty()) unlink(m_temp.c_str());
    m_temp.clear();
}

int Replacement::commit() {
    if (m_temp.empty()) return 0;
    if (rename(m_temp.c_str(), m_target.c_str()) != 0) return errno;
    m_done = true;
    return 0;
}

} // namespace filereplace
