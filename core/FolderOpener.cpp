/*
 * Opens a folder in the desktop's file manager by starting xdg-open, found on the PATH, as a child
 * process with the folder's path as its only argument. A process-wide reaper singleton takes
 * ownership of each started process. While any remain, a 250 ms timer on the message thread drops
 * those that have ended, and the timer stops once none are left. openFolder must run on the
 * message thread, where that timer fires; pendingProcesses reports the reaper's count without
 * creating it.
 */
#include "FolderOpener.h"

#include <juce_events/juce_events.h>

#include <unistd.h>

namespace
{
// Keeps the started processes until they end. Lives until the framework shuts down.
class ProcessReaper final : private juce::Timer, public juce::DeletedAtShutdown
{
public:
    // Clearing the singleton pointer lets a later getInstance build a new reaper instead of
    // returning this deleted one.
    ~ProcessReaper() override
    {
        stopTimer();
        clearSingletonInstance();
    }

    void add (std::unique_ptr<juce::ChildProcess> process)
    {
        processes.add (std::move (process));
        reap();
    }

    int size() const { return processes.size(); }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (ProcessReaper)

private:
    // Walks from the last index down so that removing an element never skips the one after it.
    void reap()
    {
        // isRunning() collects the exit status of a process that has ended.
        for (int i = processes.size(); --i >= 0;)
            if (!processes.getUnchecked (i)->isRunning())
                processes.remove (i);

        if (processes.isEmpty())
            stopTimer();
        else if (!isTimerRunning())
            startTimer (250);
    }

    void timerCallback() override { reap(); }

    juce::OwnedArray<juce::ChildProcess> processes;
};

JUCE_IMPLEMENT_SINGLETON (ProcessReaper)
} // namespace

juce::File FolderOpener::findXdgOpen()
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", {});

    // Empty and relative PATH entries are skipped, so a PATH of ":bin:/usr/bin" only tries
    // /usr/bin/xdg-open.
    for (const auto& folder : juce::StringArray::fromTokens (path, ":", {}))
    {
        if (!juce::File::isAbsolutePath (folder))
            continue;

        const auto candidate = juce::File (folder).getChildFile ("xdg-open");

        if (candidate.existsAsFile() && access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate;
    }

    return {};
}

bool FolderOpener::openFolder (const juce::File& folder)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (folder == juce::File() || !folder.isDirectory())
        return false;

    const auto program = findXdgOpen();

    if (program == juce::File())
        return false;

    auto process = std::make_unique<juce::ChildProcess>();

    // Stream flags of 0 leave the child's output unread; when start fails the process object is
    // freed here and nothing reaches the reaper.
    if (!process->start (juce::StringArray{program.getFullPathName(), folder.getFullPathName()}, 0))
        return false;

    ProcessReaper::getInstance()->add (std::move (process));
    return true;
}

int FolderOpener::pendingProcesses()
{
    // Without creating the reaper, the count is 0 before the first folder is opened and after
    // shutdown.
    auto* reaper = ProcessReaper::getInstanceWithoutCreating();
    return reaper != nullptr ? reaper->size() : 0;
}
