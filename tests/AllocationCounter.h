#pragma once

#include <cstddef>

// Counts calls of the global operator new made by the current thread while a scope is open.
// The test binary replaces the global operator new and delete (AllocationCounter.cpp); memory comes
// from malloc, so the sanitizers still see every allocation.
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter() noexcept;
    ~ScopedAllocationCounter() noexcept;

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

    // Allocations made by this thread since the scope opened.
    std::size_t count() const noexcept;

private:
    bool wasCounting;
    std::size_t startCount;
};
