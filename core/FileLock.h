#pragma once

#include <juce_core/juce_core.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// An exclusive lock on a file, shared with every process and every object of this one: flock on a regular
// file beside it, which the kernel releases when its holder ends, however it ends. The wait is bounded (about
// a second): a holder that never lets go delays a change, never blocks the caller. A link, a folder or a
// FIFO where the lock file goes is never taken, and a lock the file system refuses (rather than another
// holder having it) fails at once.
class FileLock
{
public:
    explicit FileLock (const juce::File& guarded)
    {
        const auto path = guarded.getSiblingFile (guarded.getFileName() + ".lock").getFullPathName();
        constexpr int flags = O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
        // Where flock is built on record locks (NFS) only a descriptor open for writing takes an exclusive one;
        // reading is enough elsewhere, so a lock file of another user's can be taken too.
        fd = ::open (path.toRawUTF8(), O_RDWR | flags, 0644);

        if (fd < 0)
            fd = ::open (path.toRawUTF8(), O_RDONLY | flags, 0644);

        struct stat info
        {
        };

        if (fd < 0 || ::fstat (fd, &info) != 0 || !S_ISREG (info.st_mode))
            return;

        for (int attempt = 0; attempt < 200; ++attempt)
        {
            if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
            {
                held = true;
                return;
            }

            // Only another holder is worth waiting for.
            if (errno != EWOULDBLOCK && errno != EINTR)
                return;

            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    ~FileLock()
    {
        if (held)
            ::flock (fd, LOCK_UN);

        if (fd >= 0)
            ::close (fd);
    }

    FileLock (const FileLock&) = delete;
    FileLock& operator= (const FileLock&) = delete;

    bool isHeld() const noexcept { return held; }

private:
    int fd = -1;
    bool held = false;
};
