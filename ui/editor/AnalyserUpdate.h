#pragma once

#include "../../core/PluginProcessor.h"
#include "../components/FFTDisplay.h"

// Stand-in until the analyser update lands: hands the frames back.
inline bool updateAnalyser (AmbrelAudioProcessor& processor, FFTDisplay&)
{
    if (! processor.analyserFrameReady.load (std::memory_order_acquire))
        return false;

    processor.analyserFrameReady.store (false, std::memory_order_release);
    return true;
}
