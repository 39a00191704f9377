/*
 * Serves the program's new and delete from malloc and free, and makes requests from a chosen size
 * upwards fail. FailLargeAllocations sets the limit in a global atomic, allocate() checks it on
 * each request, and the nothrow forms turn its exception into a null pointer.
 */
#include "allocation_failure.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Zero means no limit.
std::atomic<size_t> g_failFrom{0};
} // namespace

namespace lt {
FailLargeAllocations::FailLargeAllocations(size_t bytes) {
    g_failFrom = bytes;
}
FailLargeAllocations::~FailLargeAllocations() {
    // Clears the limit instead of restoring an earlier one, so guards must not be nested.
    g_failFrom = 0;
}
} // namespace lt

// Every form but the aligned ones is replaced, so that what one form
// allocates another form frees (AddressSanitizer brings forms of its own).
namespace {
void* allocate(std::size_t n) {
    const size_t failFrom = g_failFrom.load(std::memory_order_relaxed);
    if (failFrom && n >= failFrom) throw std::bad_alloc();
    // malloc(0) may return null, which would look like exhausted memory, so one byte is requested.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* allocateOrNull(std::size_t n) noexcept {
    try {
        return allocate(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
} // namespace

void* operator new(std::size_t n) {
    return allocate(n);
}
void* operator new[](std::size_t n) {
    return allocate(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return allocateOrNull(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return allocateOrNull(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
