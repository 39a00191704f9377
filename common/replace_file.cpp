#include "replace_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace filereplace {

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

Replacement::~Replacement() {
    if (!m_temp.empty() && !m_done) unlink(m_temp.c_str());
}

int Replacement::plan(const std::string& target) {
    m_target = target;
    m_planned = false;
    struct stat st;
    if (lstat(m_target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // The file a link points to is replaced; the link stays. A link to
        // nothing is written through, as by a direct write.
        char* real = realpath(m_target.c_str(), nullptr);
        if (!real) return 0;
        m_target = real;
        free(real);
    }
    if (stat(m_target.c_str(), &st) != 0) {
        if (errno != ENOENT) return errno;
        m_planned = true;
        m_keepMode = false;
        return 0;
    }
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return 0;
    // A rename would replace a file its owner keeps from being written.
    if (access(m_target.c_str(), W_OK) != 0) return errno;
    m_planned = true;
    m_keepMode = true;
    m_mode = st.st_mode & 0777;
    return 0;
}

int Replacement::create(const char* prefix) {
    if (!m_planned || !m_temp.empty()) return 0;
    const std::string dir = directoryOf(m_target);
    static unsigned serial = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char base[96];
        snprintf(base, sizeof base, "%s-%ld-%u.part", prefix, static_cast<long>(getpid()), serial++);
        std::string name = dir + base;
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return errno;
        if (m_keepMode) fchmod(fd, static_cast<mode_t>(m_mode));
        close(fd);
        m_temp = std::move(name); // takes no memory: nothing can leave the file unnamed here
        return 0;
    }
    return EEXIST;
}

int Replacement::prepare(const std::string& target, const char* prefix) {
    const int refused = plan(target);
    return refused ? refused : create(prefix);
}

void Replacement::writeDirectly() {
    if (!m_temp.empty()) unlink(m_temp.c_str());
    m_temp.clear();
    m_planned = false;
}

int Replacement::commit() {
    if (m_temp.empty()) return 0;
    if (rename(m_temp.c_str(), m_target.c_str()) != 0) return errno;
    m_done = true;
    return 0;
}

} // namespace filereplace
