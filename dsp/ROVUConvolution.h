#pragma once

#include "ThreadedConvolver.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cstdint>
#include <mutex>

// Stereo zero-latency convolution engine. A worker thread loads impulse responses at any time;
// the audio thread never waits for it: each load builds a new pair of convolvers outside the lock,
// feeds it the recent input the audio thread keeps in a ring, and appends it under the lock. The
// audio thread only tries the lock; it feeds the new pair what arrived since, in bounded steps, and
// then crossfades from what it played (one pair, or the mixture of a crossfade still running) to the
// new one. The loading thread deletes faded pairs on its next load. While a load holds the lock, the
// audio thread plays on the pairs it heard, every fade where it stands.
// A load of the impulse already loaded keeps the convolvers that play it.
class ROVUConvolver
{
public:
    ROVUConvolver() = default;
    ~ROVUConvolver();

    // Preparation thread, before audio runs. Sets the block sizes of convolvers built from now on; the
    // ones held forget their input.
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

    // Samples over which a new pair takes over from the one playing.
    int getCrossfadeLength() const noexcept { return crossfadeLength.load(); }

    // Hand it to process() to run the engine on silence: process() zeroes the samples it uses
    // first, whatever the previous call left in it.
    juce::AudioBuffer<float> silenceBuffer;

protected:
    // In loading order, each pair as left then right. Its lock is the engine's only lock.
    juce::OwnedArray<ThreadedConvolver, juce::CriticalSection> convolvers;

private:
    void processChunk (juce::AudioBuffer<float>& buffer, int startSample, int numSamples, int numChannels,
                       int64_t chunkStart);
    void processFallback (juce::AudioBuffer<float>& buffer, int startSample, int numSamples, int numChannels,
                          int64_t chunkStart);
    void waitUntilFallbackIsFree() const;

    void recordHistory (const juce::AudioBuffer<float>& buffer, int numSamples, int numChannels) noexcept;
    void catchUp (ThreadedConvolver& left, int64_t until, int64_t limit, int numChannels) noexcept;
    float gainOf (const ThreadedConvolver& left) const noexcept;
    void playPairs (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples, int numChannels) noexcept;
    bool isPlaying (const ThreadedConvolver& convolver) const noexcept;
    bool isLoaded (const juce::AudioBuffer<float>& impulse, int head, int tail) const;
    void feedRecentInput (ThreadedConvolver& left, ThreadedConvolver& right, int head);

    std::atomic<int> headBlockSize{1};
    std::atomic<int> tailBlockSize{16384};
    std::atomic<bool> prepared{false};
    std::atomic<int> loadedLength{0};
    std::atomic<unsigned> loadCount{0};

    juce::AudioBuffer<float> mixBuffer;
    juce::AudioBuffer<float> convolverOutput;

    // Recent input of both channels, a ring of a power of two samples written by the audio thread
    // before each call's work; historyWritten counts the samples written since preparation. The
    // loading thread reads the ring while it is written: each sample is stored and loaded atomically,
    // and historyWriting, raised before a call's samples are stored, tells a reader what it may have
    // seen overwritten.
    juce::AudioBuffer<float> history;
    float* historyData[2] = {};
    int historyMask = 0;
    int maxHistory = 0;
    std::atomic<int64_t> historyWritten{0};
    std::atomic<int64_t> historyWriting{0};
    std::atomic<int> crossfadeLength{1440};

    // The thread process() was last called on, and its real-time priority, which the convolvers'
    // background threads stay below.
    juce::Thread::ThreadID audioThread = nullptr;
    std::atomic<int> audioPriority{0};

    // Loading thread: one load at a time, and the impulse of the newest pair with its block sizes.
    std::mutex loadMutex;
    juce::AudioBuffer<float> loadedImpulse;
    int loadedHead = 0, loadedTail = 0;

    // The left convolver of the pair played when the lock is taken (its partner is the right one).
    // Changed under the lock only: by a load when nothing plays, else by the audio thread when it
    // takes a new pair over. A convolver is deleted only while the audio thread is outside its
    // fallback section and the convolver is not the published pair.
    std::atomic<ThreadedConvolver*> fallbackPair{nullptr};
    std::atomic<bool> audioInFallback{false};

    // Audio thread, changed under the lock: the pair taken over last, and the pairs heard (left ones),
    // which a block on the fallback path plays on. A load reads them under the lock and never deletes one.
    static constexpr int maxPlaying = 8;
    ThreadedConvolver* currentTarget = nullptr;
    ThreadedConvolver* playing[maxPlaying]{};
    int numPlaying = 0;
    juce::AudioBuffer<float> fadeGains;

    JUCE_DECLARE_NON_COPYABLE (ROVUConvolver)
};
