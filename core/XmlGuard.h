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

// True when the text holds no document type or entity declaration and no element lies deeper
// than maxDepth.
bool isSafeText (std::string_view text) noexcept;

// The bytes of a regular file of at most maxBytes, or nothing (missing, a folder, a FIFO, a device,
// larger, unreadable). The file is opened without blocking, so a FIFO never stalls the caller.
std::optional<juce::MemoryBlock> readRegularFile (const juce::File& file, juce::int64 maxBytes);

// The root element of a regular UTF-8 file of at most maxBytes whose text is safe, or null.
std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file, juce::int64 maxBytes);
} // namespace xmlguard
