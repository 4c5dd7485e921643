#pragma once

#include <cstddef>

// Counts blocking mutex acquisitions (pthread_mutex_lock, so std::mutex and juce::CriticalSection) made by
// the current thread while a scope is open; try-locks are not counted. Only builds without a sanitizer
// can count: the sanitizers intercept the same function (available() is then false and count() 0).
class ScopedLockCounter
{
public:
    ScopedLockCounter() noexcept;
    ~ScopedLockCounter() noexcept;

    ScopedLockCounter (const ScopedLockCounter&) = delete;
    ScopedLockCounter& operator= (const ScopedLockCounter&) = delete;

    std::size_t count() const noexcept;

    static bool available() noexcept;

private:
    bool wasCounting;
    std::size_t startCount;
};
