// Stand-ins for the few Win32 kernel and user calls the BMP driver makes:
// files opened by name, a read-only view of a whole file, local memory, the
// focus window, formatted text and message boxes. Names, arguments and
// results follow the Win32 calls, so the driver reads as it would there; only
// what the driver relies on is supported, and everything else fails cleanly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace win32 {

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef void* HANDLE;
typedef void* HLOCAL;
struct Window;
typedef Window* HWND;

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;

// CreateFileA access, sharing and disposition.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

// File mappings: only read-only mappings and views exist here.
constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD FILE_MAP_READ = 0x04;

constexpr UINT LMEM_FIXED = 0x00;
constexpr UINT LMEM_ZEROINIT = 0x40;
constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

constexpr UINT MB_OK = 0x0;
constexpr int IDOK = 1;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// Opens or creates a file. Reading opens only regular files (a directory or a
// device fails, so nothing can block on open); sharing flags are accepted and
// not enforced. INVALID_HANDLE_VALUE on failure.
HANDLE CreateFileA(const char* name, DWORD access, DWORD share, void* security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);

// The file's current size in bytes.
BOOL GetFileSizeEx(HANDLE file, int64_t* size);

// A read-only mapping of `sizeHigh:sizeLow` bytes of the file (0:0 for the
// whole file). Fails (NULL) for an empty file, for a size beyond the file's
// end and for any protection but PAGE_READONLY. The mapping keeps its own
// reference to the file, so the file handle may be closed before it.
HANDLE CreateFileMappingA(HANDLE file, void* security, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                          const char* name);

// A view of `bytes` bytes (0: to the mapping's end) from the offset. The view
// is a private snapshot of the file read at this call: bytes the file no
// longer holds read as 0, and no later change of the file can fault a reader.
// NULL on failure. Release with UnmapViewOfFile.
void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, size_t bytes);
BOOL UnmapViewOfFile(const void* view);

// Closes a file or a mapping. FALSE for a handle that is not open, or when
// the system reports an error closing the file (a written file may have lost
// data then).
BOOL CloseHandle(HANDLE handle);

// The position of a read on a handle opened for synchronous use: the read
// starts at Offset:OffsetHigh and leaves the handle's own position alone.
struct OVERLAPPED {
    uintptr_t Internal;
    uintptr_t InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};

// Reads up to `bytes` bytes (retrying after partial reads) from the handle's
// position, or from the offset `overlapped` gives; `read` gets the bytes
// read, fewer only at the end of the file. FALSE on any error, for example
// on a handle opened for writing only.
BOOL ReadFile(HANDLE file, void* data, DWORD bytes, DWORD* read, OVERLAPPED* overlapped);

// Writes all `bytes` bytes (retrying after partial writes); `written` gets the
// bytes the file took. `overlapped` must be NULL. FALSE on any error, for
// example on a handle opened for reading only.
BOOL WriteFile(HANDLE file, const void* data, DWORD bytes, DWORD* written, void* overlapped);

// Heap memory, zeroed with LMEM_ZEROINIT. LocalFree answers NULL on success.
HLOCAL LocalAlloc(UINT flags, size_t bytes);
HLOCAL LocalFree(HLOCAL memory);

// There are no windows: the focus window is always NULL.
HWND GetFocus();

// Shows `text` under `caption` through the reporting hook (rptMessageBox);
// never blocks. Answers IDOK.
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);

// printf-style formatting into `out`, which holds at least 1025 bytes; like
// its namesake it stores at most 1024 characters. Answers the characters
// stored.
int wsprintfA(char* out, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace win32
