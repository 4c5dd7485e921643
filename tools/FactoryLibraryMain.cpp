/*
 * Resolves the folder argument against the working directory, creates it, has
 * factorylibrary::generate fill it, then prints the counts or the error. Exit code 2 means bad
 * arguments, 1 means the folder or the library could not be made, and 0 means success.
 */
#include "FactoryLibrary.h"

#include <juce_events/juce_events.h>

#include <iostream>

// Usage: SorvFactoryLibrary <folder>
// Writes "Impulse Responses" and "Presets" into the folder (created when missing).
int main (int argc, char** argv)
{
    if (argc != 2 || juce::String (argv[1]).isEmpty())
    {
        std::cerr << "usage: " << (argc > 0 ? argv[0] : "SorvFactoryLibrary") << " <output folder>\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    // A relative argument lands under the working directory, while an absolute one is used as
    // given.
    const auto root = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));

    if (!root.createDirectory())
    {
        std::cerr << "cannot create " << root.getFullPathName() << "\n";
        return 1;
    }

    const auto summary = factorylibrary::generate (root);

    // On failure nothing is printed to stdout.
    if (!summary.ok)
    {
        std::cerr << "factory library: " << summary.error << "\n";
        return 1;
    }

    std::cout << "Wrote " << summary.impulseCount << " impulse responses and " << summary.presetCount
              << " presets into " << root.getFullPathName() << "\n";
    return 0;
}
