#pragma once

#include "ROVUConvolution.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <limits>

// One-shot worker ("Reverb Loader") that decodes one of the seven built-in reverb impulses,
// converts it to the processor's rate, normalises its energy and hands it to a convolver.
// The audio thread sets the request fields only while the thread is idle, then starts it.
class ImpulseResponseLoader : public juce::Thread
{
public:
    static constexpr int numImpulses = 7;

    ImpulseResponseLoader();
    // Waits for a running load to finish before the members go.
    ~ImpulseResponseLoader() override;

    void run() override;

    // Request, written before each start.
    int impulseIndex = 0;
    double threadSampleRate = 48000.0;
    ROVUConvolver* targetConvolver = nullptr;

    // The decoded, converted and normalised impulse; the thread's own until it ends.
    juce::AudioBuffer<float> decodedImpulse;

    // Length in samples of the impulse last handed to the convolver (0 before the first).
    std::atomic<int> loadedLength{0};

    // The embedded WAV images, by index, in the order of the reverb names.
    const void* impulseData[numImpulses]{};
    size_t impulseDataSize[numImpulses]{};

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImpulseResponseLoader)
};
