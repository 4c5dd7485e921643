#pragma once

#include "../../core/PluginProcessor.h"
#include "../components/WaveformDisplay.h"

// Stand-in until the impulse analysis lands: remembers what it saw, draws nothing.
inline bool analyseLoadedImpulse (AmbrelAudioProcessor& processor, WaveformDisplay&, juce::String& lastAnalysedPath,
                                  int& lastAnalysedLength, bool)
{
    const std::lock_guard<std::mutex> lock (processor.impulseBufferLock);
    const auto n = processor.impulseBuffer.getNumSamples();
    const auto path = processor.editorSnapshot().impulseFilePath;

    if (n == lastAnalysedLength && path.equalsIgnoreCase (lastAnalysedPath))
        return false;

    lastAnalysedLength = n;
    lastAnalysedPath = path;
    return true;
}
