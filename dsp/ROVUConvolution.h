#pragma once

#include "ThreadedConvolver.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>

// Stereo zero-latency convolution engine. A worker thread loads impulse responses at any time;
// the audio thread never waits for it: each load builds a new pair of convolvers outside the lock
// and appends it under the lock, the audio thread only tries the lock and fades the previous pair
// out over one block, and the loading thread deletes faded pairs on its next load. While a load
// holds the lock, the audio thread plays the newest pair published before it.
class ROVUConvolver
{
public:
    ROVUConvolver() = default;
    ~ROVUConvolver();

    // Preparation thread, before audio runs. Sets the block sizes of convolvers built from now on.
    void prepare (const juce::dsp::ProcessSpec& setup);

    // Worker thread. Channel 0 and, when present, channel 1 of impulse (a mono impulse feeds both).
    void loadImpulseResponse (juce::AudioBuffer<float>& impulse);

    // Audio thread. Replaces the first one or two channels of buffer over numSamples samples
    // (the whole buffer when numSamples <= 0) by their convolution.
    void process (juce::AudioBuffer<float>& buffer, int numSamples);

    int getHeadBlockSize() const noexcept { return headBlockSize.load(); }
    // Length of the last impulse loaded, and how many loads have been published so far.
    int getLoadedLength() const noexcept { return loadedLength.load (std::memory_order_acquire); }
    unsigned getLoadCount() const noexcept { return loadCount.load (std::memory_order_acquire); }
    // Samples of silence after which the engine holds nothing of earlier input and no fade is pending.
    int getSamplesToFlush() const noexcept { return getLoadedLength() + 3 * getTailBlockSize() + getHeadBlockSize(); }
    int getTailBlockSize() const noexcept { return tailBlockSize.load(); }

    // Takes the lock; for tests and diagnostics off the audio thread.
    int getNumConvolvers() const;
    int getNumConvolversInState (ConvolverState::Value state) const;
    // Waits of the audio thread on a background step, summed over the convolvers held now.
    int getBackgroundWaits() const;

    // Hand it to process() to run the engine on silence: process() zeroes the samples it uses
    // first, whatever the previous call left in it.
    juce::AudioBuffer<float> silenceBuffer;

protected:
    // In loading order, each pair as left then right. Its lock is the engine's only lock.
    juce::OwnedArray<ThreadedConvolver, juce::CriticalSection> convolvers;

private:
    void processChunk (juce::AudioBuffer<float>& buffer, int startSample, int numSamples, int numChannels);
    void processFallback (juce::AudioBuffer<float>& buffer, int startSample, int numSamples, int numChannels);
    void waitUntilFallbackIsFree() const;

    std::atomic<int> headBlockSize{1};
    std::atomic<int> tailBlockSize{16384};
    std::atomic<bool> prepared{false};
    std::atomic<int> loadedLength{0};
    std::atomic<unsigned> loadCount{0};

    juce::AudioBuffer<float> mixBuffer;
    juce::AudioBuffer<float> convolverOutput;

    // The left convolver of the pair played when the lock is taken (its partner is the right one).
    // Only changed under the lock; a convolver is deleted only while the audio thread is outside
    // its fallback section and the convolver is not the published pair.
    std::atomic<ThreadedConvolver*> fallbackPair{nullptr};
    std::atomic<bool> audioInFallback{false};

    JUCE_DECLARE_NON_COPYABLE (ROVUConvolver)
};
