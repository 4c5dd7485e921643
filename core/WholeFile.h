#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// Documents written whole or not at all.
namespace wholefile
{
// A document is written to a hidden file beside its target, named "." + the target's name + ".tmp" + eight
// hex digits: this many bytes longer than the target's name.
inline constexpr size_t temporaryNameExtraBytes = 13;

// Replaces target with the bytes: they go to a new file beside it, each write checked, flushed to the disk
// and its size checked, which is then renamed over target. The name target is replaced, never followed: a
// link there becomes the file. On any failure (a full disk, a size limit, a read-only folder, a folder in
// target's place) target stays as it was and the new file is removed.
bool replace (const juce::File& target, const void* data, size_t size);

// The element in the given text format (the framework's default one unless told), through replace.
bool writeXml (const juce::XmlElement& element, const juce::File& target,
               const juce::XmlElement::TextFormat& format = {});

// Creates an empty regular file where nothing is yet, never through a link, with any missing parent folders.
// False when anything (a file, a folder, a link pointing nowhere) holds the name, or it can't be created.
bool createNew (const juce::File& file);

// For a leftover of the framework's own writer ("name_temp" and up to eight hex digits before the extension):
// the name of the file it was written for; nothing for any other name.
std::optional<juce::String> frameworkTemporaryTarget (const juce::String& fileName);
} // namespace wholefile
