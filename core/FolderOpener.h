#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <thread>

// Stand-in until the folder opener lands: hands an existing folder to xdg-open as one argument.
class FolderOpener
{
public:
    static bool openFolder (const juce::File& folder)
    {
        if (! folder.isDirectory())
            return false;

        auto process = std::make_shared<juce::ChildProcess>();

        if (! process->start (juce::StringArray{"xdg-open", folder.getFullPathName()}, 0))
            return false;

        std::thread ([process] { process->waitForProcessToFinish (60000); }).detach();
        return true;
    }
};
