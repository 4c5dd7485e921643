#pragma once

#include "RubberBandPitchShifter.h"
#include "WakeSemaphore.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

// A thread that runs one job at a time for another, woken and waited for without locks.
class SideThread final : public SideJobThread
{
public:
    SideThread() = default;
    ~SideThread() override { stop(); }

    // Starts the thread (with the scheduling of the given one, where it may) or stops it. Not real-time safe.
    void begin (std::thread& like);
    void stop() noexcept;

    void start (void (*job) (void*), void* context) noexcept override;
    void finish() noexcept override;

private:
    void (*pendingJob) (void*) = nullptr;
    void* pendingContext = nullptr;
    bool started = false;
    std::atomic<bool> stopping{false};
    WakeSemaphore go, done;
    std::thread thread;
    JUCE_DECLARE_NON_COPYABLE (SideThread)
};

// The delay's pitch shifter with all of its stretching on a worker thread. The audio thread queues each
// input sample and takes the output the worker made from the input extraLatency samples earlier, so a
// stretcher step never runs inside an audio call. Settings and restarts travel in order with the samples,
// tagged with the sample they apply from. Offline (the default) the output never depends on timing: when the
// worker has not delivered a sample yet, the audio thread waits for it. In real time the audio thread never
// waits: it looks a short fade ahead, and where the worker is late the output fades to silence and back in
// once the worker has caught up (the worker's stream itself stays continuous).
// Beside the shifted output it gives the gain at which the caller adds its own input delayed by the latency
// (the pitch 0 as a lane of its own). Once that gain has reached 1 at the pitch 0 the shifter is idle: the
// caller need not feed it, and the worker sleeps.
class ThreadedPitchShifter
{
public:
    ThreadedPitchShifter();
    ~ThreadedPitchShifter();

    // Builds the stretchers and (re)starts the worker. Not real-time safe. maxBlockSamples is the largest
    // number of samples one audio call passes: the worker's lead covers it.
    void prepare (double newSampleRate, bool stretchAtHalfRate = false, int maxBlockSamples = 0);

    // Settings, applied from the next sample queued (audio thread, between samples).
    void setSemitones (float newSemitones) noexcept;
    void setUseLongStretch (bool shouldUseLong) noexcept;
    bool isUsingLongStretch() const noexcept { return useLongStretch; }

    // Real time: the audio thread never waits for the worker (late output fades out and back in). Offline:
    // it waits, so the output is the same whatever the timing. Audio thread, between samples.
    void setRealTime (bool shouldRunInRealTime) noexcept
    {
        realTime = shouldRunInRealTime;
        workerRealTime.store (shouldRunInRealTime, std::memory_order_relaxed);
    }
    bool isRealTime() const noexcept { return realTime; }

    // Drops everything the shifter holds: what follows starts from silence.
    void restart() noexcept;
    // Makes the current setting ready at once, then restarts. Not for the audio thread.
    void settle() noexcept;

    // Whether the pitch is not 0.
    bool isShifting() const noexcept { return semitones != 0.0f; }
    // At the pitch 0 with nothing shifted left to play: the caller may stop feeding the shifter (audio thread).
    bool isIdle() const noexcept { return idle; }

    // One sample of each channel in; the shifted samples are then in the output.
    void processStereoSamples (float left, float right) noexcept;
    float getOutput (int channel) const noexcept { return output[(size_t)channel]; }
    // The gain of the caller's input delayed by the latency, to add to the output of the same sample.
    float getUnshiftedGain() const noexcept { return unshiftedGain; }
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

    // Real time only, from any thread without waiting: output samples faded or silenced because the worker
    // was late, and how often the output began to fade for it.
    std::size_t getLateSampleCount() const noexcept { return lateSamples.load (std::memory_order_relaxed); }
    std::size_t getLateEpisodeCount() const noexcept { return lateEpisodes.load (std::memory_order_relaxed); }

    // For tests: while stalled the worker takes nothing (as if the system did not run it).
    void stallWorkerForTesting (bool shouldStall) noexcept;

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
    bool prepareWhileIdle() noexcept;
    void waitWhileStalled() const noexcept;
    void writeInput (std::int64_t index, float left, float right) noexcept;
    float outputGain (std::int64_t index) noexcept;
    static float fadeShape (int step, int length) noexcept;
    void apply (const Command& command) noexcept;
    void publish() noexcept;
    void queueSettings() noexcept;
    void handOver() noexcept;
    bool queue (const Command& command) noexcept;
    template <typename Done>
    void waitUntil (Done&& done) const noexcept;
    void waitForWorker() const noexcept;

    RubberBandPitchShifter shifter;
    // Runs the incoming lane beside the playing one while two crossfade.
    SideThread side;
    static constexpr int maxRun = 512;
    std::array<std::array<float, maxRun>, numChannels> runInput{}, runOutput{};
    std::array<float, maxRun> runGain{};
    float semitones = 0.0f;
    bool useLongStretch = false;
    // extraLatency is the worker's lead plus the fade the audio thread looks ahead by in real time.
    int extraLatency = 0, lead = 0, fadeLength = 1, resumeFadeLength = 1, chunk = 1;
    bool prepared = false, realTime = false;

    // Rings of input and output samples, indexed by the input sample's number (output: plus extraLatency).
    // Each input slot is tagged with the number of the sample it holds: in real time a sample that would
    // overwrite one the worker has not taken yet is dropped instead.
    std::array<std::vector<float>, numChannels> inputs, outputs;
    std::vector<float> unshiftedGains;
    std::vector<std::int64_t> inputTags;
    std::int64_t mask = 0;
    static constexpr int commandCapacity = 256;
    std::array<Command, commandCapacity> commands{};

    // Audio thread's side.
    std::int64_t queued = 0, silentUntil = 0, lastHandedOver = 0, lastCommandsHandedOver = 0, commandsQueued = 0;
    std::int64_t consumedSeen = 0, queuedAtBlockStart = 0;
    int queuedSemitones = 0;
    bool queuedLong = false, settingsQueued = false, restartPending = false, dropping = false;
    // Steps of the output's and the input's fades (fadeLength: full level).
    int outputFade = 1, inputFade = 1;
    std::array<float, numChannels> output{};
    // The unshifted gain played, the one for samples silenced after a restart or a resumption, and the first
    // sample whose gain tells that the pitch 0 has been reached.
    float unshiftedGain = 1.0f, silentGain = 1.0f;
    std::int64_t zeroFrom = 0;
    bool idle = true;

    // Worker's side.
    std::int64_t taken = 0, commandsTaken = 0;
    int sinceEndBlock = 0;
    bool lost = false;

    // Shared.
    std::atomic<std::int64_t> samplesIn{0}, commandsIn{0}, samplesDone{0}, commandsDone{0};
    std::atomic<std::size_t> underruns{0}, lateSamples{0}, lateEpisodes{0};
    std::atomic<bool> changing{false}, stopping{false}, stalled{false};
    // In real time the worker prepares lanes while it has nothing queued (busy), unless another thread holds
    // the shifter (hold); and it leaves preparing to later while it is behind.
    std::atomic<bool> workerRealTime{false}, idleBusy{false}, idleHold{false};
    mutable std::atomic<bool> waiting{false};
    mutable WakeSemaphore wake, progress;
    std::thread worker;
};
