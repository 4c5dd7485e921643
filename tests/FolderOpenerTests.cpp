/*
 * Checks FolderOpener against a stub xdg-open that records the arguments it receives. A path is
 * passed as one argument with no shell interpretation, the finished child is collected by the
 * message loop, and nothing starts for a missing folder, a plain file, an empty File or a PATH
 * without xdg-open.
 */
#include "StubXdgOpen.h"
#include "core/FolderOpener.h"

#include <gtest/gtest.h>

TEST (FolderOpener, PassesTheFolderAsOneVerbatimArgumentAndReapsTheProcess)
{
    const sorvtest::StubXdgOpen xdgOpen;
    const statetest::TempFolder temp;
    // Quotes, $(...), backticks and & in the name would create a file named pwned if a shell
    // parsed it.
    const auto folder = temp / "it's a \"folder\" $(touch pwned) `id` & more";
    ASSERT_TRUE (folder.createDirectory());

    ASSERT_TRUE (FolderOpener::openFolder (folder));
    EXPECT_EQ (xdgOpen.waitForArguments(), folder.getFullPathName() + "\n");
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pwned").exists());
    EXPECT_FALSE (temp.folder.getChildFile ("pwned").exists());

    // The ended process is collected by the message loop.
    for (int i = 0; i < 100 && FolderOpener::pendingProcesses() > 0; ++i)
        dispatchMessages (20);

    EXPECT_EQ (FolderOpener::pendingProcesses(), 0);
}

TEST (FolderOpener, StartsNothingForAMissingFolderAFileOrWithoutXdgOpen)
{
    {
        const sorvtest::StubXdgOpen xdgOpen;
        const statetest::TempFolder temp;
        const auto file = temp / "plain.txt";
        file.replaceWithText ("x");

        for (const auto& target : {temp / "missing", file, juce::File()})
            EXPECT_FALSE (FolderOpener::openFolder (target)) << target.getFullPathName();

        dispatchMessages (100);
        EXPECT_FALSE (xdgOpen.record.exists());
    }

    const statetest::TempFolder emptyBin;
    const auto oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    // PATH is pointed at an empty folder so no xdg-open can be found, then restored.
    setenv ("PATH", emptyBin.folder.getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ (FolderOpener::findXdgOpen(), juce::File());
    EXPECT_FALSE (FolderOpener::openFolder (emptyBin.folder));
    setenv ("PATH", oldPath.toRawUTF8(), 1);
}
