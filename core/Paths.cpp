/*
 * Resolves the plug-in's fixed file locations from XDG environment variables, the home folder,
 * system share folders and the documents folder, each followed by the same two nested folder
 * names. Factory content is looked for under three data roots in order. Settings live under the
 * config root, and user presets under documents.
 */
#include "Paths.h"

namespace
{
const char* const companyFolder = "Kallowen";
const char* const productFolder = "Sorv";

// An XDG variable counts only when it holds an absolute path.
juce::File xdgFolder (const char* variable, const char* fallbackBelowHome)
{
    // An unset, empty or relative value such as XDG_CONFIG_HOME=config falls back to the folder
    // under home.
    const auto value = juce::SystemStats::getEnvironmentVariable (variable, {});

    if (juce::File::isAbsolutePath (value))
        return juce::File (value);

    return juce::File ("~").getChildFile (fallbackBelowHome);
}
} // namespace

namespace paths
{
juce::File factoryRoot()
{
    const juce::File candidates[] = {
        xdgFolder ("XDG_DATA_HOME", ".local/share").getChildFile (companyFolder).getChildFile (productFolder),
        juce::File ("/usr/local/share").getChildFile (companyFolder).getChildFile (productFolder),
        juce::File ("/usr/share").getChildFile (companyFolder).getChildFile (productFolder),
    };

    for (const auto& candidate : candidates)
        if (candidate.isDirectory())
            return candidate;

    // When no candidate exists the per-user location is still returned, so callers must check that
    // it exists before reading from it.
    return candidates[0];
}

juce::File factoryPresetFolder() { return factoryRoot().getChildFile ("Presets"); }

juce::File factoryImpulseFolder() { return factoryRoot().getChildFile ("Impulse Responses"); }

juce::File defaultPresetFile()
{
    return factoryPresetFolder().getChildFile ("Creative Textures").getChildFile ("Lush Synth Hall.kwfx");
}

juce::File settingsFolder()
{
    return xdgFolder ("XDG_CONFIG_HOME", ".config").getChildFile (companyFolder).getChildFile (productFolder);
}

juce::File settingsFile() { return settingsFolder().getChildFile ("Sorv.settings"); }

juce::File impulseMetadataFile() { return settingsFolder().getChildFile ("metadata.xml"); }

juce::File userDocumentsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile (companyFolder)
        .getChildFile (productFolder);
}

juce::File userPresetFolder() { return userDocumentsFolder().getChildFile ("Presets"); }
} // namespace paths
