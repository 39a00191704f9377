// Makes memory run out on purpose: this test program replaces the global
// operator new, which throws std::bad_alloc for large requests while a
// FailLargeAllocations lives, as it would when the process's memory is gone.
#pragma once

#include <cstddef>

namespace lt {

class FailLargeAllocations {
  public:
    // Requests of `bytes` or more fail while this lives.
    explicit FailLargeAllocations(size_t bytes);
    ~FailLargeAllocations();
    FailLargeAllocations(const FailLargeAllocations&) = delete;
    FailLargeAllocations& operator=(const FailLargeAllocations&) = delete;
};

} // namespace lt
