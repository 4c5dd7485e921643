#pragma once

#include <juce_core/juce_core.h>

// Every folder and file location the plug-in uses on this platform.
namespace paths
{
// First existing of $XDG_DATA_HOME (or ~/.local/share), /usr/local/share, /usr/share, each + Kallowen/Sorv;
// the first when none exists.
juce::File factoryRoot();
juce::File factoryPresetFolder();
juce::File factoryImpulseFolder();
juce::File defaultPresetFile();

// $XDG_CONFIG_HOME (or ~/.config) + Kallowen/Sorv.
juce::File settingsFolder();
juce::File settingsFile();
juce::File impulseMetadataFile();

// <documents>/Kallowen/Sorv and its Presets folder.
juce::File userDocumentsFolder();
juce::File userPresetFolder();
} // namespace paths
