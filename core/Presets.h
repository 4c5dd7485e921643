#pragma once

#include "WholeFile.h"

#include <juce_core/juce_core.h>

namespace presets
{
inline constexpr const char* fileExtension = ".kwfx";

// Largest preset file that is read at all; real presets are a few kilobytes.
inline constexpr juce::int64 maxPresetFileBytes = 4 * 1024 * 1024;

// Longest file or folder name, in UTF-8 bytes, that file systems take.
inline constexpr size_t maxNameBytes = 255;

// A preset is written to a temporary file beside it, whose name is this much longer, then moved over it.
inline constexpr size_t temporarySuffixBytes = wholefile::temporaryNameExtraBytes;

// True when the category's folder name and the name's file name (with the extension), and the temporary
// file its save writes first, are short enough.
bool namesFit (const juce::String& category, const juce::String& name);

// The user preset file for a category and a name, or an invalid file when either could lead
// outside the user preset folder (separators, a leading '~', control characters, only dots). An empty
// category is the user preset folder itself.
juce::File userPresetFile (const juce::String& category, const juce::String& name);
juce::File userPresetFile (const juce::File& userPresetFolder, const juce::String& category, const juce::String& name);

// True when the folder that holds file, with every link resolved (folders not made yet taken as named), is
// folder or lies in it, folder's own links resolved too.
bool savesInsideFolder (const juce::File& file, const juce::File& folder);
} // namespace presets
