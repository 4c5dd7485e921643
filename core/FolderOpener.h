#pragma once

#include <juce_core/juce_core.h>

// Shows a folder in the desktop's file manager. The folder's path goes to xdg-open as one argument
// (no shell), and the started process is reaped later on the message thread, never waited for.
class FolderOpener
{
public:
    // Starts xdg-open for an existing folder. Does nothing for anything else, or when xdg-open is not
    // on the PATH; returns whether a process was started.
    static bool openFolder (const juce::File& folder);

    // The xdg-open found on the PATH, or an invalid file.
    static juce::File findXdgOpen();

    // Processes started and not yet reaped.
    static int pendingProcesses();
};
