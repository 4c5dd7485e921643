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

// True when the framework's parser reads the text as one element without an error, a loop or an
// entity of its own, no element of it lies deeper than maxDepth, and every tag or attribute name is
// ASCII letters, digits and "_-:." beginning with a letter, '_' or ':'. Text after the root element is not looked at.
bool isSafeText (std::string_view text) noexcept;

// The parser spends a sorted insert into a global pool on every distinct name; no document of ours
// holds more than a few dozen.
inline constexpr size_t maxNames = 256;

// A safe text with what no document of ours holds left out, so that parsing stays cheap: every root
// attribute not named in rootAttributes, and each child of the root that brings a name (of an
// element or attribute at any depth) after maxNames distinct ones. Nothing when the text is not safe.
std::optional<std::string> keepBoundedNames (std::string_view text, std::vector<std::string_view> rootAttributes);

// The bytes of a regular file of at most maxBytes, or nothing (missing, a folder, a FIFO, a device,
// larger, unreadable). The file is opened without blocking, so a FIFO never stalls the caller.
std::optional<juce::MemoryBlock> readRegularFile (const juce::File& file, juce::int64 maxBytes);

// The root element of a regular UTF-8 file of at most maxBytes whose text is safe, or null; it keeps
// no root attribute and no more than maxNames distinct names (see keepBoundedNames).
std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file, juce::int64 maxBytes);
} // namespace xmlguard
