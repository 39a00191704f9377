/*
 * Provides a small set of Win32 file, memory and message calls on top of POSIX descriptors. File
 * and mapping handles point to heap objects holding a kind tag and a descriptor, and the calls
 * that take one check the tag before using the descriptor. A mapping owns a duplicate descriptor
 * and a view is a heap copy of file bytes, so file, mapping and view are released separately, in
 * any order.
 */
#include "win/Win32File.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "base/ymBase.h"

namespace win32 {

namespace {

// Every handle of ours points at one of these; the kind tells files from
// mappings, so a handle of the wrong kind is refused, not misused.
struct KernelObject {
    enum Kind : uint32_t { File = 0x454C4946, Mapping = 0x50414D46 };
    Kind kind;
    int fd;
    uint64_t size; // mappings only
};

// INVALID_HANDLE_VALUE is not null, so it needs its own test before the tag is read through the
// pointer.
KernelObject* asObject(HANDLE handle, KernelObject::Kind kind) {
    if (!handle || handle == INVALID_HANDLE_VALUE) return nullptr;
    auto* object = static_cast<KernelObject*>(handle);
    return object->kind == kind ? object : nullptr;
}

// Clears *ok when neither read nor write access is asked for or the disposition is unknown; the
// caller must then ignore the flags. Read-only opens add O_NONBLOCK, because opening a FIFO that
// has no writer would otherwise wait.
int openFlags(DWORD access, DWORD disposition, bool* ok) {
    *ok = true;
    // Close-on-exec keeps the descriptor out of programs this process starts.
    int flags = O_CLOEXEC;
    const bool reading = access & GENERIC_READ, writing = access & GENERIC_WRITE;
    if (reading && writing)
        flags |= O_RDWR;
    else if (writing)
        flags |= O_WRONLY;
    else if (reading)
        flags |= O_RDONLY | O_NONBLOCK;
    else
        *ok = false;
    switch (disposition) {
    case CREATE_NEW:
        return flags | O_CREAT | O_EXCL;
    case CREATE_ALWAYS:
        return flags | O_CREAT | O_TRUNC;
    case OPEN_EXISTING:
        return flags;
    case OPEN_ALWAYS:
        return flags | O_CREAT;
    case TRUNCATE_EXISTING:
        return flags | O_TRUNC;
    default:
        *ok = false;
        return flags;
    }
}

// Reads `bytes` bytes at `offset`, retrying after partial reads; the bytes the
// file no longer holds are zero-filled. False on a read error.
bool readAt(int fd, uint8_t* out, size_t bytes, uint64_t offset) {
    size_t done = 0;
    while (done < bytes) {
        // pread leaves the file position alone. That matters because a duplicated descriptor
        // shares its position with the file handle it came from.
        ssize_t r = pread(fd, out + done, bytes - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        // The file has become shorter than expected; the memset below fills the rest.
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    memset(out + done, 0, bytes - done);
    return true;
}

} // namespace

HANDLE CreateFileA(const char* name, DWORD access, DWORD /*share*/, void* /*security*/, DWORD disposition,
                   DWORD /*flags*/, HANDLE /*templateFile*/) {
    bool ok;
    const int flags = openFlags(access, disposition, &ok);
    if (!ok || !name || !*name) return INVALID_HANDLE_VALUE;
    int fd;
    do {
        // The mode counts only when a file is created, and the process umask reduces it.
        fd = open(name, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return INVALID_HANDLE_VALUE;
    struct stat st;
    // The regular-file test covers read-only opens; open() itself refuses a directory when writing
    // is asked for.
    if (fstat(fd, &st) != 0 || ((flags & O_ACCMODE) == O_RDONLY && !S_ISREG(st.st_mode))) {
        close(fd);
        return INVALID_HANDLE_VALUE;
    }
    // Non-blocking mode was needed for the open alone, so it is removed before the handle is
    // handed out.
    if (flags & O_NONBLOCK) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto* object = new (std::nothrow) KernelObject{KernelObject::File, fd, 0};
    if (!object) {
        close(fd);
        return INVALID_HANDLE_VALUE;
    }
    return object;
}

BOOL GetFileSizeEx(HANDLE file, int64_t* size) {
    KernelObject* object = asObject(file, KernelObject::File);
    struct stat st;
    if (!object || !size || fstat(object->fd, &st) != 0) return FALSE;
    *size = st.st_size;
    return TRUE;
}

HANDLE CreateFileMappingA(HANDLE file, void* /*security*/, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                          const char* /*name*/) {
    KernelObject* object = asObject(file, KernelObject::File);
    int64_t fileSize;
    if (!object || protect != PAGE_READONLY || !GetFileSizeEx(file, &fileSize)) return nullptr;
    // The two halves form one 64-bit size: high 1 and low 0 mean 4294967296 bytes.
    uint64_t size = static_cast<uint64_t>(sizeHigh) << 32 | sizeLow;
    if (size == 0) size = static_cast<uint64_t>(fileSize);
    // An empty file still has size 0 here and is refused. A larger size is refused too, since a
    // read-only mapping cannot extend the file.
    if (size == 0 || size > static_cast<uint64_t>(fileSize)) return nullptr;
    int fd = fcntl(object->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    auto* mapping = new (std::nothrow) KernelObject{KernelObject::Mapping, fd, size};
    if (!mapping) close(fd);
    return mapping;
}

void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, size_t bytes) {
    KernelObject* object = asObject(mapping, KernelObject::Mapping);
    if (!object || access != FILE_MAP_READ) return nullptr;
    const uint64_t offset = static_cast<uint64_t>(offsetHigh) << 32 | offsetLow;
    if (offset >= object->size) return nullptr;
    // The check above keeps this subtraction from wrapping. With size 100 and offset 60, 40 bytes
    // are left: a request for 0 becomes 40, and one for 41 fails.
    const uint64_t left = object->size - offset;
    if (bytes == 0) {
        // Matters where size_t is narrower than 64 bits: the cast below would cut the length
        // short.
        if (left > SIZE_MAX) return nullptr;
        bytes = static_cast<size_t>(left);
    }
    if (bytes > left) return nullptr;
    auto* view = static_cast<uint8_t*>(malloc(bytes));
    if (!view) return nullptr;
    if (!readAt(object->fd, view, bytes, offset)) {
        free(view);
        return nullptr;
    }
    return view;
}

// Needs no mapping handle, as the view is plain heap memory with no link back to its mapping.
BOOL UnmapViewOfFile(const void* view) {
    if (!view) return FALSE;
    free(const_cast<void*>(view));
    return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
    KernelObject* object = asObject(handle, KernelObject::File);
    if (!object) object = asObject(handle, KernelObject::Mapping);
    if (!object) return FALSE;
    // The result is kept until the end because the object is freed even when close reports an
    // error.
    const bool closed = close(object->fd) == 0;
    object->kind = KernelObject::Kind(0);
    delete object;
    return closed ? TRUE : FALSE;
}

// The count is stored only on success, so after an error *read stays 0 even if some bytes have
// already reached the buffer.
BOOL ReadFile(HANDLE file, void* data, DWORD bytes, DWORD* read, OVERLAPPED* overlapped) {
    if (read) *read = 0;
    KernelObject* object = asObject(file, KernelObject::File);
    if (!object || (!data && bytes)) return FALSE;
    const uint64_t offset =
        overlapped ? static_cast<uint64_t>(overlapped->OffsetHigh) << 32 | overlapped->Offset : 0;
    DWORD done = 0;
    while (done < bytes) {
        auto* to = static_cast<uint8_t*>(data) + done;
        // The leading :: is needed because the parameter named read hides the system call.
        const ssize_t r = overlapped ? pread(object->fd, to, bytes - done, static_cast<off_t>(offset + done))
                                     : ::read(object->fd, to, bytes - done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return FALSE;
        if (r == 0) break;
        done += static_cast<DWORD>(r);
    }
    if (read) *read = done;
    return TRUE;
}

// Unlike ReadFile, a failed write still stores the number of bytes that were taken before
// returning FALSE.
BOOL WriteFile(HANDLE file, const void* data, DWORD bytes, DWORD* written, void* overlapped) {
    if (written) *written = 0;
    KernelObject* object = asObject(file, KernelObject::File);
    if (!object || overlapped || (!data && bytes)) return FALSE;
    DWORD done = 0;
    while (done < bytes) {
        ssize_t w = write(object->fd, static_cast<const uint8_t*>(data) + done, bytes - done);
        if (w < 0 && errno == EINTR) continue;
        // Stopping on 0 as well keeps a write that makes no progress from looping forever.
        if (w <= 0) break;
        done += static_cast<DWORD>(w);
    }
    if (written) *written = done;
    return done == bytes ? TRUE : FALSE;
}

HLOCAL LocalAlloc(UINT flags, size_t bytes) {
    // malloc(0) may return null, which a caller would take for lack of memory.
    if (bytes == 0) bytes = 1;
    return (flags & LMEM_ZEROINIT) ? calloc(bytes, 1) : malloc(bytes);
}

HLOCAL LocalFree(HLOCAL memory) {
    free(memory);
    return nullptr;
}

HWND GetFocus() {
    return nullptr;
}

int MessageBoxA(HWND /*owner*/, const char* text, const char* caption, UINT /*type*/) {
    rptMessageBox(caption, text);
    return IDOK;
}

int wsprintfA(char* out, const char* format, ...) {
    constexpr size_t kLimit = 1025;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(out, kLimit, format, args);
    va_end(args);
    if (n < 0) {
        out[0] = 0;
        return 0;
    }
    // vsnprintf returns the length the whole text would need, so a 2000-character result is cut
    // and reported as 1024; the last of the 1025 bytes holds the terminator.
    return n < static_cast<int>(kLimit) ? n : static_cast<int>(kLimit) - 1;
}

} // namespace win32
