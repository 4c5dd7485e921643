#pragma once

#include "RubberBandPitchShifter.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#if defined(__APPLE__)
#include <dispatch/dispatch.h>
#else
#include <semaphore.h>
#endif

// A counting semaphore whose post neither locks nor allocates.
class WakeSemaphore
{
public:
    WakeSemaphore();
    ~WakeSemaphore();
    void post() noexcept;
    void wait() noexcept;

private:
#if defined(__APPLE__)
    dispatch_semaphore_t semaphore;
#else
    sem_t semaphore;
#endif
    JUCE_DECLARE_NON_COPYABLE (WakeSemaphore)
};

// The delay's pitch shifter with all of its stretching on a worker thread. The audio thread queues each
// input sample and takes the output the worker made from the input extraLatency samples earlier, so a
// stretcher step never runs inside an audio call. Settings and restarts travel in order with the samples,
// tagged with the sample they apply from, so the output never depends on timing: when the worker has not
// delivered a sample yet, the audio thread waits for it (in real time only on an overloaded machine).
// With the pitch at 0 the caller bypasses the shifter and the worker sleeps.
class ThreadedPitchShifter
{
public:
    ThreadedPitchShifter();
    ~ThreadedPitchShifter();

    // Builds the stretchers and (re)starts the worker. Not real-time safe.
    void prepare (double newSampleRate, bool stretchAtHalfRate = false);

    // Settings, applied from the next sample queued (audio thread, between samples).
    void setSemitones (float newSemitones) noexcept;
    void setUseLongStretch (bool shouldUseLong) noexcept;
    bool isUsingLongStretch() const noexcept { return useLongStretch; }

    // Drops everything the shifter holds: what follows starts from silence.
    void restart() noexcept;
    // Makes the current setting ready at once, then restarts. Not for the audio thread.
    void settle() noexcept;

    // Whether the output is shifted audio (a nonzero pitch); the caller bypasses the shifter otherwise.
    bool isShifting() const noexcept { return semitones != 0.0f; }

    // One sample of each channel in; the shifted samples are then in the output.
    void processStereoSamples (float left, float right) noexcept;
    float getOutput (int channel) const noexcept { return output[(size_t)channel]; }
    // Called once after each block: hands what was queued to the worker when the next block may need it.
    void endBlock() noexcept;

    // Latency in samples at the rate fed: the stretchers' and the worker's, for the current window
    // and for the long one.
    int getLatency() const noexcept { return shifter.getWindowLatency (useLongStretch) + extraLatency; }
    int getLongLatency() const noexcept { return shifter.getWindowLatency (true) + extraLatency; }

    // These wait until the worker has taken everything queued. Not for the audio thread.
    // Samples that had to be output as silence because a stretcher had nothing ready.
    std::size_t getUnderrunCount() const noexcept;
    // Whether a change is still being prepared or crossfaded.
    bool isChanging() const noexcept;

    static constexpr int numChannels = RubberBandPitchShifter::numChannels;

private:
    struct Command
    {
        std::int64_t at = 0; // the first input sample it applies to
        int semitones = 0;
        bool useLong = false, restart = false;
    };

    void startWorker();
    void stopWorker() noexcept;
    void run() noexcept;
    bool workOnce() noexcept;
    void apply (const Command& command) noexcept;
    void publish() noexcept;
    void queueSettings() noexcept;
    void handOver() noexcept;
    void queue (const Command& command) noexcept;
    template <typename Done>
    void waitUntil (Done&& done) const noexcept;
    void waitForWorker() const noexcept;

    RubberBandPitchShifter shifter;
    float semitones = 0.0f;
    bool useLongStretch = false;
    int extraLatency = 0, chunk = 1;
    bool prepared = false;

    // Rings of input and output samples, indexed by the input sample's number (output: plus extraLatency).
    std::array<std::vector<float>, numChannels> inputs, outputs;
    std::int64_t mask = 0;
    static constexpr int commandCapacity = 256;
    std::array<Command, commandCapacity> commands{};

    // Audio thread's side.
    std::int64_t queued = 0, silentUntil = 0, lastHandedOver = 0, lastCommandsHandedOver = 0, commandsQueued = 0;
    std::int64_t consumedSeen = 0, queuedAtBlockStart = 0;
    int queuedSemitones = 0;
    bool queuedLong = false, settingsQueued = false;
    std::array<float, numChannels> output{};

    // Worker's side.
    std::int64_t taken = 0, commandsTaken = 0;
    int sinceEndBlock = 0;

    // Shared.
    std::atomic<std::int64_t> samplesIn{0}, commandsIn{0}, samplesDone{0}, commandsDone{0};
    std::atomic<std::size_t> underruns{0};
    std::atomic<bool> changing{false}, stopping{false};
    mutable std::atomic<bool> waiting{false};
    mutable WakeSemaphore wake, progress;
    std::thread worker;
};
