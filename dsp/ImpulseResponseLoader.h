#pragma once

#include "ROVUConvolution.h"
#include "WakeSemaphore.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <limits>

// Worker ("Reverb Loader") that decodes one of the seven built-in reverb impulses, converts it to
// the processor's rate, normalises its energy and hands it to a convolver. The thread is started in
// advance and waits; the audio thread asks for a load without locking or allocating.
class ImpulseResponseLoader : public juce::Thread
{
public:
    static constexpr int numImpulses = 7;

    ImpulseResponseLoader();
    // Waits for a running load to finish before the members go.
    ~ImpulseResponseLoader() override;

    // Start and stop the waiting thread. Not real-time safe. stop() waits for a running load and
    // returns true when a request was dropped unserved.
    void begin();
    bool stop();

    // Real-time safe. False (ask again later) while a load is pending or the thread is not running.
    bool requestLoad (int index, double sampleRate, ROVUConvolver* target) noexcept;

    // A load asked for and not yet handed over.
    bool isLoading() const noexcept { return loading.load (std::memory_order_acquire); }

    void run() override;

    // The request; the thread's own while a load is pending.
    int impulseIndex = 0;
    double threadSampleRate = 48000.0;
    ROVUConvolver* targetConvolver = nullptr;

    // The decoded, converted and normalised impulse; the thread's own while loading.
    juce::AudioBuffer<float> decodedImpulse;

    // Length in samples of the impulse last handed to the convolver (0 before the first).
    std::atomic<int> loadedLength{0};

    // The embedded WAV images, by index, in the order of the reverb names.
    const void* impulseData[numImpulses]{};
    size_t impulseDataSize[numImpulses]{};

private:
    void load();

    std::atomic<bool> loading{false};
    WakeSemaphore wake;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImpulseResponseLoader)
};
