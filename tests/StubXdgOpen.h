#pragma once

#include "ImpulseFolderFixture.h"
#include "StateTestHelpers.h"

#include <cstdlib>

namespace sorvtest
{
// A folder with a stub xdg-open that records its arguments, put first on the PATH while the object lives.
struct StubXdgOpen
{
    StubXdgOpen()
    {
        const auto path = record.getFullPathName();
        stub.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + path + ".part'\nmv '" +
                                  path + ".part' '" + path + "'\n",
                              false, false, "\n");
        stub.setExecutePermission (true);
        setenv ("PATH", (bin.folder.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
    }

    ~StubXdgOpen() { setenv ("PATH", oldPath.toRawUTF8(), 1); }

    // The recorded arguments, one per line; empty when the stub did not run within a few seconds.
    juce::String waitForArguments() const
    {
        for (int i = 0; i < 250 && !record.existsAsFile(); ++i)
            dispatchMessages (20);

        return record.loadFileAsString();
    }

    statetest::TempFolder bin;
    juce::File record = bin / "arguments";
    juce::File stub = bin / "xdg-open";
    juce::String oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
};
} // namespace sorvtest
