#include "WholeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wholefile
{
namespace
{
struct Descriptor
{
    int fd = -1;

    ~Descriptor()
    {
        if (fd >= 0)
            ::close (fd);
    }

    // Closes now; false when the close reports an error (a network file system reports late write errors so).
    bool close()
    {
        const auto result = ::close (fd);
        fd = -1;
        return result == 0;
    }
};

bool writeAll (int fd, const char* data, size_t size)
{
    for (size_t done = 0; done < size;)
    {
        const auto written = ::write (fd, data + done, size - done);

        if (written < 0 && errno == EINTR)
            continue;

        // A short count is followed by the write that fails with the reason.
        if (written <= 0)
            return false;

        done += (size_t)written;
    }

    return true;
}

// A new file of that name beside target, opened for writing, or -1.
int createTemporary (const juce::File& target, juce::File& temporary)
{
    juce::Random random;

    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto suffix = juce::String::toHexString (random.nextInt()).paddedLeft ('0', 8);
        temporary = target.getSiblingFile ("." + target.getFileName() + ".tmp" + suffix);
        const auto fd = ::open (temporary.getFullPathName().toRawUTF8(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);

        if (fd >= 0 || errno != EEXIST)
            return fd;
    }

    return -1;
}

// The rename itself reaches the disk; file systems that can't sync a folder are left as they are.
void syncFolder (const juce::File& folder)
{
    Descriptor handle{::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};

    if (handle.fd >= 0)
        ::fsync (handle.fd);
}
} // namespace

bool replace (const juce::File& target, const void* data, size_t size)
{
    if (target == juce::File())
        return false;

    juce::File temporary;
    Descriptor handle{createTemporary (target, temporary)};

    if (handle.fd < 0)
        return false;

    struct stat written
    {
    };

    const bool whole = writeAll (handle.fd, static_cast<const char*> (data), size) && ::fsync (handle.fd) == 0 &&
                       ::fstat (handle.fd, &written) == 0 && (size_t)written.st_size == size;

    if (!handle.close() || !whole ||
        ::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        ::unlink (temporary.getFullPathName().toRawUTF8());
        return false;
    }

    syncFolder (target.getParentDirectory());
    return true;
}

bool writeXml (const juce::XmlElement& element, const juce::File& target, const juce::XmlElement::TextFormat& format)
{
    juce::MemoryOutputStream text;
    element.writeTo (text, format);
    return replace (target, text.getData(), text.getDataSize());
}

bool createNew (const juce::File& file)
{
    if (file == juce::File() || !file.getParentDirectory().createDirectory().wasOk())
        return false;

    // With O_EXCL a link at the name counts as taken, wherever it points.
    Descriptor handle{
        ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)};
    return handle.fd >= 0 && handle.close();
}

std::optional<juce::String> frameworkTemporaryTarget (const juce::String& fileName)
{
    const auto dot = fileName.lastIndexOfChar ('.');
    const auto stem = dot > 0 ? fileName.substring (0, dot) : fileName;
    const auto marker = stem.lastIndexOf ("_temp");

    if (marker <= 0)
        return {};

    const auto digits = stem.substring (marker + 5);

    if (digits.isEmpty() || digits.length() > 8 || !digits.containsOnly ("0123456789abcdefABCDEF"))
        return {};

    return stem.substring (0, marker) + (dot > 0 ? fileName.substring (dot) : juce::String());
}
} // namespace wholefile
