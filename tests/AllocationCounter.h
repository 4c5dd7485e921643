#pragma once

#include <cstddef>

// Counts allocations made by the current thread while a scope is open: the global operator new and
// the C allocation functions (malloc, calloc, realloc, posix_memalign and the other aligned forms),
// so allocations inside C libraries count too. The test binary replaces the global operator new and
// delete (AllocationCounter.cpp); memory comes from malloc, so the sanitizers still see every
// allocation. Under a sanitizer the C functions are counted through its allocator hooks, otherwise
// through wrappers around the C library's own functions.
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter() noexcept;
    ~ScopedAllocationCounter() noexcept;

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

    // Allocations made by this thread since the scope opened.
    std::size_t count() const noexcept;
    // The largest of them in bytes (0 without any).
    std::size_t largestSize() const noexcept;

private:
    bool wasCounting;
    std::size_t startCount, outerLargest;
};
