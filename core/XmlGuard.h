#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>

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

// The bytes of a regular file of at most maxBytes, or nothing (missing, a folder, a FIFO, a device,
// larger, unreadable). The file is opened without blocking, so a FIFO never stalls the caller.
std::optional<juce::MemoryBlock> readRegularFile (const juce::File& file, juce::int64 maxBytes);

// The root element of a regular UTF-8 file of at most maxBytes whose text is safe, or null.
std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file, juce::int64 maxBytes);
} // namespace xmlguard
