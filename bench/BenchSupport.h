#pragma once

// Clocks shared by the benchmarks.

#include <sys/resource.h>
#include <time.h>

namespace benchsupport
{
// CPU time of the given clock in seconds.
inline double cpuSeconds (clockid_t clock) noexcept
{
    timespec t{};
    clock_gettime (clock, &t);
    return (double)t.tv_sec + 1.0e-9 * (double)t.tv_nsec;
}

// CPU time of the calling thread, so other load on the machine does not count.
inline double threadCpuSeconds() noexcept { return cpuSeconds (CLOCK_THREAD_CPUTIME_ID); }

// User plus system time of the whole process.
inline double processCpuSeconds() noexcept
{
    rusage usage{};
    getrusage (RUSAGE_SELF, &usage);
    const auto seconds = [] (const timeval& t) { return (double)t.tv_sec + 1.0e-6 * (double)t.tv_usec; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}
} // namespace benchsupport
