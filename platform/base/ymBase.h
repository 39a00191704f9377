// The base services the image libraries lean on: reports, program name,
// local-file test, temporary file names, tagged allocation and intrusive
// reference counting.
#pragma once

#include <cstddef>
#include <string>

// ---- Reports ---------------------------------------------------------------
// Reports go to standard error unless a hook is installed; tests install one to
// capture them.
enum class ReportKind { Error, Status, MessageBox };
typedef void (*ReportHook)(ReportKind kind, const char* text);

// Installs a hook (NULL restores standard error) and answers the previous one.
ReportHook rptSetHook(ReportHook hook);

void rptError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void rptStatus(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A message box without a window system: the hook receives "<caption>: <text>"
// as a ReportKind::MessageBox report; standard error gets the same line. It
// never waits for anyone.
void rptMessageBox(const char* caption, const char* text);

// Name of the running program (the basename of /proc/self/exe, or "program").
const char* APP_getProgramName();

// ---- Files -----------------------------------------------------------------
// False for a name with a URL-style scheme ("name://...") and for a path on a
// network file system; true otherwise, also for files that do not exist yet.
bool isLocalFile(const char* path);

// Makes a new, empty file in the temporary directory, readable and writable by
// the owner only, and answers its name as a heap string to be released with
// free(); NULL when no file could be made. The file is created exclusively, so
// nobody else can have planted it. `prefix` may be NULL.
char* ymOS_CreateTemporaryFileName(const char* prefix);

// ---- Memory ----------------------------------------------------------------
// malloc/free that carry the calling source position; `flags` is passed
// through by callers and has no effect here.
void* MA_malloc(size_t size, int line, const char* file, int flags);
void MA_free(void* pointer, int line, const char* file);

// ---- Reference counting ----------------------------------------------------
namespace ym {

class ReferenceCount {
  public:
    ReferenceCount() = default;
    ReferenceCount(const ReferenceCount&) : m_count(0) {}
    ReferenceCount& operator=(const ReferenceCount&) { return *this; }
    virtual ~ReferenceCount() = default;

    void ref() const { ++m_count; }
    // Lowers the count and deletes the object when it reaches zero.
    void unref() const {
        if (--m_count <= 0) delete this;
    }
    int refCount() const { return m_count; }

  private:
    mutable int m_count = 0;
};

// A counted pointer: copying adds a reference, destruction releases one.
template <class T> class Ref {
  public:
    Ref() = default;
    Ref(T* p) : m_p(p) {
        if (m_p) m_p->ref();
    }
    Ref(const Ref& o) : Ref(o.m_p) {}
    Ref(Ref&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    Ref& operator=(Ref o) noexcept {
        T* t = m_p;
        m_p = o.m_p;
        o.m_p = t;
        return *this;
    }
    ~Ref() {
        if (m_p) m_p->unref();
    }
    // The analyzer loses the count across calls it cannot see and then takes
    // a live object for one the last release freed.
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDelete): counted, alive while referenced
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }

  private:
    T* m_p = nullptr;
};

} // namespace ym
