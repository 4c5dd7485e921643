#pragma once

#include <juce_core/juce_core.h>

// Writes the factory library: impulse responses below "Impulse Responses/<bank>/<type>" and
// presets below "Presets/<category>". The output depends on nothing but this code.
namespace factorylibrary
{
struct Summary
{
    bool ok = false;
    juce::String error;
    int impulseCount = 0;
    int presetCount = 0;
};

Summary generate (const juce::File& root);

// The twelve preset folders, relative to "Presets", in the order the preset menu lists them.
juce::StringArray presetFolders();

// The impulse types, i.e. the type folder names.
juce::StringArray impulseTypes();

inline constexpr double sampleRate = 48000.0;
} // namespace factorylibrary
