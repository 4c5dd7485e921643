/*
 * Wraps the platform's counting semaphore (a dispatch semaphore on Apple systems, a POSIX unnamed
 * one elsewhere), both starting at a count of zero, so each wait blocks until a matching post.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <cerrno>

#if defined(__APPLE__)
#include <dispatch/dispatch.h>
#else
#include <semaphore.h>
#endif

// A counting semaphore whose post neither locks nor allocates.
class WakeSemaphore
{
public:
#if defined(__APPLE__)
    WakeSemaphore() : semaphore (dispatch_semaphore_create (0)) {}
    ~WakeSemaphore() { dispatch_release (semaphore); }
    void post() noexcept { dispatch_semaphore_signal (semaphore); }
    void wait() noexcept { dispatch_semaphore_wait (semaphore, DISPATCH_TIME_FOREVER); }
#else
    // The middle 0 keeps the semaphore private to this process's threads.
    WakeSemaphore() { sem_init (&semaphore, 0, 0); }
    ~WakeSemaphore() { sem_destroy (&semaphore); }
    void post() noexcept { sem_post (&semaphore); }
    void wait() noexcept
    {
        // A signal can cut sem_wait short with EINTR; the loop then waits again, and it returns on
        // any other error.
        while (sem_wait (&semaphore) != 0)
            if (errno != EINTR)
                break;
    }
#endif

private:
#if defined(__APPLE__)
    dispatch_semaphore_t semaphore;
#else
    sem_t semaphore;
#endif
    JUCE_DECLARE_NON_COPYABLE (WakeSemaphore)
};
