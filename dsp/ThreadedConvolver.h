#pragma once

#include "WakeSemaphore.h"
#include "convolution/TwoStageConvolver.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

// Where a convolver stands in the engine's hand-over between impulse responses.
struct ConvolverState
{
    enum Value : int
    {
        loading = 0, // constructed, no impulse yet
        done = 1,    // faded out, waiting to be deleted
        active = 2,
        fading = 3,
        entering = 4 // built and fed the recent input, catching up before it is heard
    };
};

// One channel of zero-latency convolution whose long tail is computed on a thread of its own:
// the audio thread hands each complete tail block to the thread and collects the result one tail
// block later.
class ThreadedConvolver : public TwoStageConvolver, public juce::Thread, private juce::Thread::Listener
{
public:
    // audioPriority, when given, is the real-time priority of the thread that drives the convolver (0 for
    // none), as its owner last saw it; it must outlive the convolver.
    ThreadedConvolver (int headBlockSize, int tailBlockSize, int channel,
                       const std::atomic<int>* audioPriority = nullptr);
    ~ThreadedConvolver() override;

    // Prepares the convolver with length samples of one channel of source (copied; source may go
    // afterwards). Call before the object is handed to the audio thread, and only once.
    void loadImpulseResponse (juce::AudioBuffer<float>& source, int sourceChannel, int length);

    void run() override;

    // The real-time priority of the calling thread, 0 where it has none (or the system tells none).
    static int realtimePriorityOfThisThread() noexcept;

    const int channel;
    const int headBlockSize;
    const int tailBlockSize;
    std::atomic<int> state{ConvolverState::loading};
    // Times the audio thread reached a tail block boundary before the background step had finished.
    std::atomic<int> backgroundWaits{0};

    // The other channel's convolver of the same impulse response; set by the owner of the pair.
    ThreadedConvolver* partner = nullptr;

    // Kept by the engine for each pair, on its left convolver: input fed so far, counted in samples
    // of the engine's input, the place in its crossfade in (0 silent, 1 full level), and going out, its
    // share of what played when a newer pair took over.
    int64_t fedUpTo = 0;
    float level = 0.0f;
    float share = 0.0f;

protected:
    void startBackgroundProcessing() override;
    void waitForBackgroundProcessing() override;

private:
    void followAudioPriority() noexcept;
    // A stop asked for (stopThread, the destructor) wakes the thread.
    void exitSignalSent() override { wake.post(); }

    // The step handed to the thread and not finished yet; neither side ever takes a lock over it.
    std::atomic<bool> stepPending{false};
    std::atomic<bool> audioWaiting{false};
    WakeSemaphore wake, stepDone;
    const std::atomic<int>* audioPriority = nullptr;
    int audioPriorityFollowed = -1;
    int appliedPriority = -1;

    JUCE_DECLARE_NON_COPYABLE (ThreadedConvolver)
};
