#include "XmlGuard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace xmlguard
{
namespace
{
// Skips past the first occurrence of end at or after i; the text's length when there is none.
size_t skipPast (std::string_view text, size_t i, std::string_view end) noexcept
{
    const auto found = text.find (end, i);
    return found == std::string_view::npos ? text.size() : found + end.size();
}

bool containsIgnoringCase (std::string_view text, std::string_view word) noexcept
{
    const auto lower = [] (char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; };

    for (size_t i = text.find ('<'); i != std::string_view::npos && i + word.size() <= text.size();
         i = text.find ('<', i + 1))
    {
        size_t k = 0;

        while (k < word.size() && lower (text[i + k]) == lower (word[k]))
            ++k;

        if (k == word.size())
            return true;
    }

    return false;
}

// True when no element lies deeper than limit. Quoted attribute values, comments, processing
// instructions and character data are skipped.
bool nestsWithin (std::string_view text, int limit) noexcept
{
    int depth = 0;

    for (size_t i = text.find ('<'); i < text.size(); i = text.find ('<', i))
    {
        const auto rest = text.substr (i);

        if (rest.rfind ("<!--", 0) == 0)
            i = skipPast (text, i, "-->");
        else if (rest.rfind ("<![CDATA[", 0) == 0)
            i = skipPast (text, i, "]]>");
        else if (rest.rfind ("<?", 0) == 0)
            i = skipPast (text, i, "?>");
        else if (rest.rfind ("</", 0) == 0)
        {
            --depth;
            i = skipPast (text, i, ">");
        }
        else
        {
            char quote = 0;
            char previous = 0;

            for (++i; i < text.size(); ++i)
            {
                const char c = text[i];

                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                {
                    quote = c;
                }
                else if (c == '>')
                {
                    break;
                }

                previous = c;
            }

            ++i;

            if (previous != '/' && ++depth > limit)
                return false;
        }
    }

    return true;
}

struct FileHandle
{
    int fd = -1;
    ~FileHandle()
    {
        if (fd >= 0)
            ::close (fd);
    }
};
} // namespace

bool isSafeText (std::string_view text) noexcept
{
    return !containsIgnoringCase (text, "<!DOCTYPE") && !containsIgnoringCase (text, "<!ENTITY") &&
           nestsWithin (text, maxDepth);
}

std::optional<juce::MemoryBlock> readRegularFile (const juce::File& file, juce::int64 maxBytes)
{
    if (file == juce::File())
        return {};

    FileHandle handle{::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    struct stat info
    {
    };

    if (handle.fd < 0 || ::fstat (handle.fd, &info) != 0 || !S_ISREG (info.st_mode) || info.st_size > maxBytes)
        return {};

    juce::MemoryBlock bytes ((size_t)info.st_size);
    size_t done = 0;

    while (done < bytes.getSize())
    {
        const auto got = ::read (handle.fd, static_cast<char*> (bytes.getData()) + done, bytes.getSize() - done);

        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
            break;

        done += (size_t)got;
    }

    // A file that shrank while it was read gives what it held.
    bytes.setSize (done);
    return bytes;
}

std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file, juce::int64 maxBytes)
{
    const auto bytes = readRegularFile (file, maxBytes);

    if (!bytes)
        return {};

    auto* text = static_cast<const char*> (bytes->getData());
    auto length = bytes->getSize();

    if (length >= 3 && juce::CharPointer_UTF8::isByteOrderMark (text))
        text += 3, length -= 3;

    if (length == 0 || length > (size_t)std::numeric_limits<int>::max() ||
        !juce::CharPointer_UTF8::isValidString (text, (int)length) || !isSafeText ({text, length}))
        return {};

    return juce::parseXML (juce::String::fromUTF8 (text, (int)length));
}
} // namespace xmlguard
