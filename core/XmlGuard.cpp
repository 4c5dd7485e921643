#include "XmlGuard.h"

#include "FileNames.h"

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace xmlguard
{
namespace
{
// Walks a text the way the framework's parser reads it (skipping white space, comments and
// processing instructions where it does, reading values only after '=' inside a tag), counting the
// nesting. It stops with false at text that is not strict UTF-8 (whose bytes the parser may decode
// into markup), at anything that parser reports as an error or would loop on, at entities it would
// expand into markup, at anything our documents never hold (a document type, names that are not
// ASCII) and past the limit; what it accepts, the parser reads no deeper.
//
// It also notes what to leave out: each child of the root that brings a name (of an element or
// attribute at any depth) after maxNames distinct names, and, given the root attributes to keep,
// every other root attribute.
class Walker
{
public:
    explicit Walker (std::string_view textToWalk, const std::vector<std::string_view>* rootAttributesToKeep = nullptr,
                     bool leaveOutCharacterData = false)
        : text (textToWalk.substr (0, textToWalk.find ('\0')))
        , rootAttributes (rootAttributesToKeep)
        , dropCharacterData (leaveOutCharacterData)
    {
    }

    // Ranges of the text to leave out, in order.
    std::vector<std::pair<size_t, size_t>> dropped;

    bool nestsWithin (int limit)
    {
        if (!filenames::isValidUtf8 (text))
            return false;

        if (!skipSpace() || peek() != '<' || startsWith ("<!"))
            return false;

        const auto root = readTag (0);

        if (root == Tag::bad)
            return false;

        if (root == Tag::empty)
            return true;

        for (int depth = 1; depth > 0;)
        {
            if (depth > limit)
                return false;

            const auto before = i;

            if (!skipSpace())
                return false;

            if (peek() != '<')
            {
                // The parser reads character data from where the white space began.
                i = before;

                if (!readCharacters())
                    return false;

                noteCharacterData (before);
            }
            else if (peek (1) == '/')
            {
                const auto close = text.find ('>', i);

                if (close == std::string_view::npos)
                    return false;

                i = close + 1;

                if (--depth == 1)
                    endChild();
            }
            else if (startsWith ("<![CDATA["))
            {
                const auto start = i;
                i += 9;

                if (!skipPast ("]]>"))
                    return false;

                noteCharacterData (start);
            }
            else
            {
                if (depth == 1)
                    childStart = i, dropChild = false;

                const auto tag = readTag (depth);

                if (tag == Tag::bad)
                    return false;

                if (tag == Tag::open)
                    ++depth;
                else if (depth == 1)
                    endChild();
            }
        }

        return true;
    }

private:
    enum class Tag
    {
        bad,
        empty,
        open
    };

    std::string_view text;
    size_t i = 0;
    const std::vector<std::string_view>* rootAttributes;
    const bool dropCharacterData;
    std::unordered_set<std::string_view> names;
    size_t childStart = 0;
    bool dropChild = false;

    void endChild()
    {
        // The child's whole range replaces what was left out inside it.
        if (dropChild)
        {
            while (!dropped.empty() && dropped.back().first >= childStart)
                dropped.pop_back();

            dropped.emplace_back (childStart, i);
        }

        dropChild = false;
    }

    void noteCharacterData (size_t start)
    {
        if (dropCharacterData)
            dropped.emplace_back (start, i);
    }

    void noteName (std::string_view name)
    {
        if (names.count (name) != 0)
            return;

        if (names.size() < maxNames)
            names.insert (name);
        else
            dropChild = true;
    }

    void noteAttribute (int level, size_t start, size_t end)
    {
        const auto name = text.substr (start, nameEndFrom (start) - start);

        if (level > 0)
            noteName (name);
        else if (rootAttributes != nullptr &&
                 std::find (rootAttributes->begin(), rootAttributes->end(), name) == rootAttributes->end())
            dropped.emplace_back (start, end);
    }

    char peek (size_t offset = 0) const noexcept { return i + offset < text.size() ? text[i + offset] : '\0'; }

    bool startsWith (std::string_view prefix) const noexcept { return text.compare (i, prefix.size(), prefix) == 0; }

    bool skipPast (std::string_view end) noexcept
    {
        const auto found = text.find (end, i);

        if (found == std::string_view::npos)
            return false;

        i = found + end.size();
        return true;
    }

    static bool isSpace (char c) noexcept { return c == ' ' || (c >= 9 && c <= 13); }

    static bool isNameCharacter (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == ':' || c == '.';
    }

    // The framework asserts on names that begin with a digit, '-' or '.'.
    bool atName() const noexcept
    {
        const auto c = peek();
        return isNameCharacter (c) && !(c >= '0' && c <= '9') && c != '-' && c != '.';
    }

    size_t nameEnd() const noexcept { return nameEndFrom (i); }

    size_t nameEndFrom (size_t start) const noexcept
    {
        auto end = start;

        while (end < text.size() && isNameCharacter (text[end]))
            ++end;

        return end;
    }

    // False when the text runs out, inside an unterminated comment or instruction too.
    bool skipSpace() noexcept
    {
        for (;;)
        {
            while (isSpace (peek()))
                ++i;

            if (i >= text.size())
                return false;

            if (startsWith ("<!--"))
            {
                i += 4;

                if (!skipPast ("-->"))
                    return false;
            }
            else if (startsWith ("<?"))
            {
                i += 2;

                if (!skipPast ("?>"))
                    return false;
            }
            else
            {
                return true;
            }
        }
    }

    // At '<': the tag's name and attributes up to its '>' or '/>'; level 0 is the root.
    Tag readTag (int level)
    {
        ++i;

        if (nameEnd() == i && !skipSpace())
            return Tag::bad;

        if (!atName())
            return Tag::bad;

        noteName (text.substr (i, nameEnd() - i));
        i = nameEnd();

        for (;;)
        {
            if (!skipSpace())
                return Tag::bad;

            if (startsWith ("/>"))
            {
                i += 2;
                return Tag::empty;
            }

            if (peek() == '>')
            {
                ++i;
                return Tag::open;
            }

            if (!atName())
                return Tag::bad;

            const auto attributeStart = i;
            i = nameEnd();

            if (!skipSpace() || peek() != '=')
                return Tag::bad;

            ++i;

            if (!skipSpace() || !readQuoted())
                return Tag::bad;

            noteAttribute (level, attributeStart, i);
        }
    }

    bool readQuoted() noexcept
    {
        const auto quote = peek();

        if (quote != '"' && quote != '\'')
            return false;

        for (++i;;)
        {
            const auto c = peek();

            if (c == quote)
            {
                ++i;
                return true;
            }

            if (c == '\0' || (c == '&' && !readEntity()))
                return false;

            if (c != '&')
                ++i;
        }
    }

    // Character data up to the next markup; comments inside it are skipped. Data that reads nothing
    // (an instruction between elements and text) would make the parser loop for ever.
    bool readCharacters() noexcept
    {
        const auto start = i;

        for (;;)
        {
            const auto c = peek();

            if (c == '<')
            {
                if (!startsWith ("<!--"))
                    return i != start;

                i += 4;

                if (!skipPast ("-->"))
                    return false;
            }
            else if (c == '\0' || (c == '&' && !readEntity()))
            {
                return false;
            }
            else if (c != '&')
            {
                ++i;
            }
        }
    }

    // At '&': the five named entities and character references; any other name the parser would
    // look up in a document type, or parse as markup.
    bool readEntity() noexcept
    {
        ++i;

        for (std::string_view name : {"amp;", "quot;", "apos;", "lt;", "gt;"})
        {
            if (i + name.size() <= text.size() &&
                std::equal (name.begin(), name.end(), text.begin() + (long)i,
                            [] (char a, char b) { return a == (char)std::tolower ((unsigned char)b); }))
            {
                i += name.size();
                return true;
            }
        }

        if (peek() != '#')
            return false;

        ++i;
        const bool hex = peek() == 'x' || peek() == 'X';
        i += hex ? 1 : 0;

        juce::int64 code = 0;
        int digits = 0;

        for (;; ++i, ++digits)
        {
            const auto value = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char)peek());

            if (value < 0 || (!hex && value > 9) || digits >= (hex ? 8 : 12))
                break;

            code = code * (hex ? 16 : 10) + value;
        }

        if (digits == 0 || peek() != ';' || code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;

        ++i;
        return true;
    }
};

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
    try
    {
        Walker walker (text);
        return walker.nestsWithin (maxDepth) && walker.dropped.empty();
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

std::optional<std::string> keepBoundedNames (std::string_view text, std::vector<std::string_view> rootAttributes,
                                             CharacterData characterData)
{
    try
    {
        text = text.substr (0, text.find ('\0'));
        Walker walker (text, &rootAttributes, characterData == CharacterData::leftOut);

        if (!walker.nestsWithin (maxDepth))
            return {};

        std::string kept;
        kept.reserve (text.size());
        size_t from = 0;

        for (const auto& [start, end] : walker.dropped)
            kept.append (text.substr (from, start - from)), from = end;

        kept.append (text.substr (from));
        return kept;
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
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

std::optional<juce::String> documentText (const void* bytes, size_t size)
{
    // The parser reads up to the first zero byte.
    std::string_view text (static_cast<const char*> (bytes), size);
    text = text.substr (0, text.find ('\0'));

    if (text.size() >= 3 && juce::CharPointer_UTF8::isByteOrderMark (text.data()))
        text.remove_prefix (3);

    if (text.empty() || text.size() > (size_t)std::numeric_limits<int>::max() || !filenames::isValidUtf8 (text))
        return {};

    return juce::String::fromUTF8 (text.data(), (int)text.size());
}

std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file, juce::int64 maxBytes)
{
    const auto bytes = readRegularFile (file, maxBytes);
    const auto text = bytes ? documentText (bytes->getData(), bytes->getSize()) : std::nullopt;

    if (!text)
        return {};

    const auto kept = keepBoundedNames (text->toRawUTF8(), {}, CharacterData::leftOut);

    if (!kept)
        return {};

    return juce::parseXML (juce::String::fromUTF8 (kept->data(), (int)kept->size()));
}

void makeTextValid (juce::XmlElement& element)
{
    const auto cleaned = [] (const juce::String& text) -> std::optional<juce::String>
    {
        const std::string_view bytes (text.toRawUTF8());
        return filenames::isValidUtf8 (bytes) ? std::nullopt : std::optional (filenames::fromBytes (bytes));
    };

    std::vector<juce::XmlElement*> pending{&element};

    while (!pending.empty())
    {
        auto* e = pending.back();
        pending.pop_back();

        if (e->isTextElement())
        {
            if (const auto text = cleaned (e->getText()))
                e->setText (*text);

            continue;
        }

        for (int i = 0; i < e->getNumAttributes(); ++i)
            if (const auto value = cleaned (e->getAttributeValue (i)))
                e->setAttribute (e->getAttributeName (i), *value);

        for (auto* child : e->getChildIterator())
            pending.push_back (child);
    }
}
} // namespace xmlguard
