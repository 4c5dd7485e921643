#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Checks every XML text passes before the framework's parser sees it: that parser expands
// document-type entities without limit and recurses once per nesting level.
namespace xmlguard
{
// Documents nested deeper are not parsed.
inline constexpr int maxDepth = 32;

// The parser spends a sorted insert into a global pool on every distinct name; no document of ours
// holds more than a few dozen.
inline constexpr size_t maxNames = 256;

// True when the text is strict UTF-8 and the framework's parser reads it as one element without an
// error, a loop, a document type or an entity of its own, no element of it lies deeper than maxDepth,
// the elements below the root bring no more than maxNames distinct names, and every tag or attribute
// name is ASCII letters, digits and "_-:." beginning with a letter, '_' or ':'. Text after the root
// element is not parsed. (The parser decodes over-long forms, surrogates and code points past U+10FFFF,
// so in text that is not strict UTF-8 it would see markup where the check sees none.)
bool isSafeText (std::string_view text) noexcept;

// Whether character data between elements (text, CDATA sections, comments among them) is kept.
enum class CharacterData
{
    kept,
    leftOut
};

// A safe text with what no document of ours holds left out, so that parsing stays cheap: every root
// attribute not named in rootAttributes, each child of the root that brings a name (of an element or
// attribute at any depth) after maxNames distinct ones, and, when asked, the character data inside the root
// (the parser makes an element of each run of it). Nothing when the text is not safe.
std::optional<std::string> keepBoundedNames (std::string_view text, std::vector<std::string_view> rootAttributes,
                                             CharacterData characterData = CharacterData::kept);

// The bytes of a regular file of at most maxBytes, or nothing (missing, a folder, a FIFO, a device,
// larger, unreadable). The file is opened without blocking, so a FIFO never stalls the caller.
std::optional<juce::MemoryBlock> readRegularFile (const juce::File& file, juce::int64 maxBytes);

// The text of a document's bytes up to the first zero byte, after a leading UTF-8 byte-order mark, as the
// framework's string; nothing when it is empty or not strict UTF-8.
std::optional<juce::String> documentText (const void* bytes, size_t size);

// The root element of a regular UTF-8 file of at most maxBytes whose text is safe, or null; it keeps
// no root attribute, no character data and no more than maxNames distinct names (see keepBoundedNames).
std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file, juce::int64 maxBytes);

// Makes every attribute value and text below element strict UTF-8, each byte out of place becoming U+FFFD,
// so what is written reads back: the framework's writer turns such bytes into character references of
// surrogates or of code points past U+10FFFF, which no reader takes.
void makeTextValid (juce::XmlElement& element);
} // namespace xmlguard
