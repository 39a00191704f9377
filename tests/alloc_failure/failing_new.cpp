#include "failing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> g_countdown{0};
std::atomic<bool> g_failed{false};

} // namespace

namespace failingnew {

void failAt(long n) {
    g_failed = false;
    g_countdown = n;
}

bool failed() {
    return g_failed;
}

} // namespace failingnew

// The array, nothrow and sized forms of the standard library call these.
void* operator new(size_t size) {
    if (g_countdown > 0 && --g_countdown == 0) {
        g_failed = true;
        throw std::bad_alloc();
    }
    if (void* p = malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
    free(p);
}

void operator delete(void* p, size_t) noexcept {
    free(p);
}
