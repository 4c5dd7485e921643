#pragma once

#include <juce_core/juce_core.h>

// Names and paths from files, states and presets are clipped before a label or cell gets them: no
// label shows more, and the framework's text layout fails on texts of millions of characters.
namespace display_text
{
// Longest name given to a one-line label or cell (a file name has at most 255 bytes).
constexpr int maxNameCharacters = 256;
// Longest path given to a message.
constexpr int maxPathCharacters = 512;

// The text, or its first maxCharacters - 1 characters and an ellipsis.
inline juce::String clipName (const juce::String& text, int maxCharacters = maxNameCharacters)
{
    if (text.length() <= maxCharacters)
        return text;

    return text.substring (0, maxCharacters - 1) + juce::String::charToString ((juce::juce_wchar)0x2026);
}

// The path, or an ellipsis and its last maxCharacters - 1 characters (which end in the file name).
inline juce::String clipPath (const juce::String& path, int maxCharacters = maxPathCharacters)
{
    const int length = path.length();

    if (length <= maxCharacters)
        return path;

    return juce::String::charToString ((juce::juce_wchar)0x2026) + path.substring (length - (maxCharacters - 1));
}
} // namespace display_text
