/*
 * Replaces pthread_mutex_lock with a version that bumps a per-thread counter while a
 * ScopedLockCounter is open on that thread, then forwards to the C library's implementation. Each
 * scope records the counter at its start and reports the difference.
 */
#include "LockCounter.h"

#include <pthread.h>

namespace
{
thread_local bool countingLocks = false;
thread_local std::size_t locks = 0;
} // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
bool ScopedLockCounter::available() noexcept { return false; }
#else
// The C library's own entry point, under its other exported name.
extern "C" int sorvLibcMutexLock (pthread_mutex_t*);
__asm__(".symver sorvLibcMutexLock, __pthread_mutex_lock@GLIBC_2.2.5");

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    if (countingLocks)
        ++locks;

    return sorvLibcMutexLock (mutex);
}

bool ScopedLockCounter::available() noexcept { return true; }
#endif

// The enclosing scope's flag is saved, so nested scopes restore it when they end.
ScopedLockCounter::ScopedLockCounter() noexcept : wasCounting (countingLocks), startCount (locks)
{
    countingLocks = true;
}

ScopedLockCounter::~ScopedLockCounter() noexcept { countingLocks = wasCounting; }

std::size_t ScopedLockCounter::count() const noexcept { return locks - startCount; }
