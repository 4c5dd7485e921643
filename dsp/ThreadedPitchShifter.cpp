#include "ThreadedPitchShifter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

#if !defined(_WIN32)
#include <pthread.h>
#include <sched.h>
#endif

void SideThread::begin (std::thread& like)
{
    stop();
    stopping.store (false);
    thread = std::thread (
        [this]
        {
            juce::ScopedNoDenormals noDenormals;

            for (;;)
            {
                go.wait();

                if (stopping.load())
                    return;

                pendingJob (pendingContext);
                done.post();
            }
        });

#if !defined(_WIN32)
    int policy = 0;
    sched_param param{};

    if (like.joinable() && pthread_getschedparam (like.native_handle(), &policy, &param) == 0)
        pthread_setschedparam (thread.native_handle(), policy, &param);
#else
    juce::ignoreUnused (like);
#endif
}

void SideThread::stop() noexcept
{
    if (!thread.joinable())
        return;

    stopping.store (true);
    go.post();
    thread.join();
}

void SideThread::start (void (*job) (void*), void* context) noexcept
{
    if (!thread.joinable())
    {
        job (context);
        return;
    }

    pendingJob = job;
    pendingContext = context;
    started = true;
    go.post();
}

void SideThread::finish() noexcept
{
    if (started)
    {
        started = false;
        done.wait();
    }
}

namespace
{
// The worker's head start, in seconds: a little more than a block of 512 at 48 kHz, and than the worst
// burst of stretcher steps (every lane stepping at once). The shortest delay time hides it with the
// stretchers' own latency.
constexpr double workerLead = 0.0107;
// In real time the audio thread looks this far beyond the lead, so that it fades out before a sample the
// worker has not delivered (and back in once it has).
constexpr double lateFadeSeconds = 0.0015;
constexpr double resumeFadeSeconds = 0.025;
// The rings hold at least this much: the worker may fall this far behind before input is dropped.
constexpr double ringSeconds = 0.1;
// Samples between the worker's reports of progress.
constexpr int reportEvery = 32;
} // namespace

ThreadedPitchShifter::ThreadedPitchShifter() = default;

ThreadedPitchShifter::~ThreadedPitchShifter() { stopWorker(); }

void ThreadedPitchShifter::prepare (double newSampleRate, bool stretchAtHalfRate, int maxBlockSamples)
{
    stopWorker();
    shifter.prepare (newSampleRate, stretchAtHalfRate);
    shifter.setSemitones (semitones);
    shifter.setUseLongStretch (useLongStretch);
    queuedSemitones = (int)semitones;
    queuedLong = useLongStretch;
    settingsQueued = true;

    // A whole number of the stretchers' samples.
    const int factor = stretchAtHalfRate ? 2 : 1;
    lead = factor * (int)std::lround (workerLead * shifter.getStretcherRate());
    // A call's later samples would otherwise need input that arrives in the same call: the worker could not
    // have them in time, and in real time they would come out late (faded out).
    lead = std::max (lead, factor * ((std::max (0, maxBlockSamples) + factor - 1) / factor));
    fadeLength = factor * std::max (1, (int)std::lround (lateFadeSeconds * shifter.getStretcherRate()));
    extraLatency = lead + fadeLength;
    // The stretchers render a sudden onset as a sharp attack: input resuming after a gap fades in over longer.
    resumeFadeLength = std::max (1, (int)std::lround (resumeFadeSeconds * newSampleRate));
    // The stretchers' work between preparation steps: about one hop (as the shifter's blocks expect).
    chunk = factor * std::max (64, (int)std::lround (0.006 * shifter.getStretcherRate()));

    std::int64_t size = 1;

    while (size < 2 * (std::int64_t)extraLatency + 2 * reportEvery || (double)size < ringSeconds * newSampleRate)
        size *= 2;

    mask = size - 1;

    for (auto* ring : {&inputs, &outputs})
        for (auto& channel : *ring)
            channel.assign ((size_t)size, 0.0f);

    unshiftedGains.assign ((size_t)size, 1.0f);
    idle = semitones == 0.0f;
    unshiftedGain = silentGain = idle ? 1.0f : 0.0f;
    zeroFrom = 0;

    inputTags.assign ((size_t)size, -1);

    queued = silentUntil = lastHandedOver = lastCommandsHandedOver = commandsQueued = consumedSeen = 0;
    queuedAtBlockStart = 0;
    taken = commandsTaken = 0;
    sinceEndBlock = 0;
    restartPending = dropping = lost = false;
    outputFade = fadeLength;
    inputFade = resumeFadeLength;
    output.fill (0.0f);

    for (auto* counter : {&samplesIn, &commandsIn, &samplesDone, &commandsDone})
        counter->store (0);

    for (auto* counter : {&underruns, &lateSamples, &lateEpisodes})
        counter->store (0);

    waiting.store (false);
    changing.store (shifter.isChanging());
    prepared = true;
    startWorker();
}

void ThreadedPitchShifter::startWorker()
{
    stopping.store (false);
    worker = std::thread ([this] { run(); });

#if !defined(_WIN32)
    // Real-time scheduling where the process may use it (a host's audio thread has it, and waits for this
    // one when it falls behind); below the usual audio priorities. Without the right it stays as it is.
    sched_param param{};
    param.sched_priority = std::max (sched_get_priority_min (SCHED_FIFO), sched_get_priority_max (SCHED_FIFO) / 3);
    pthread_setschedparam (worker.native_handle(), SCHED_FIFO, &param);
#endif

    side.begin (worker);
}

void ThreadedPitchShifter::stopWorker() noexcept
{
    if (!worker.joinable())
        return;

    stopping.store (true);
    wake.post();
    worker.join();
    side.stop();
}

void ThreadedPitchShifter::run() noexcept
{
    juce::ScopedNoDenormals noDenormals;

    for (;;)
    {
        wake.wait();

        for (;;)
        {
            waitWhileStalled();

            if (stopping.load())
                return;

            if (!workOnce() && !prepareWhileIdle())
                break;
        }
    }
}

void ThreadedPitchShifter::waitWhileStalled() const noexcept
{
    while (stalled.load() && !stopping.load())
        std::this_thread::sleep_for (std::chrono::microseconds (200));
}

void ThreadedPitchShifter::stallWorkerForTesting (bool shouldStall) noexcept
{
    stalled.store (shouldStall);

    if (!shouldStall)
        wake.post();
}

bool ThreadedPitchShifter::workOnce() noexcept
{
    // Samples first: a command is queued before the sample it applies to.
    const auto available = samplesIn.load (std::memory_order_acquire);
    const auto commandsAvailable = commandsIn.load (std::memory_order_acquire);

    // Nothing new: the shifter is left alone (a thread that waited for the worker may be using it).
    if (taken >= available && commandsTaken >= commandsAvailable)
        return false;

    for (int sinceReport = 0;;)
    {
        while (commandsTaken < commandsAvailable && commands[(size_t)(commandsTaken % commandCapacity)].at <= taken)
            apply (commands[(size_t)(commandsTaken++ % commandCapacity)]);

        if (taken >= available)
            break;

        const auto slot = (size_t)(taken & mask);

        if (inputTags[slot] != taken)
        {
            // Dropped in real time while this thread was far behind: its output would be long past.
            lost = true;

            for (size_t c = 0; c < (size_t)numChannels; ++c)
                outputs[c][(size_t)((taken + extraLatency) & mask)] = 0.0f;

            unshiftedGains[(size_t)((taken + extraLatency) & mask)] = shifter.getUnshiftedGain();

            ++taken;
            ++sinceReport;
            continue;
        }

        // A run of samples up to the next command, the next preparing step, or a gap.
        auto end = std::min ({available, taken + (std::int64_t)maxRun, taken + (std::int64_t) (chunk - sinceEndBlock)});

        if (commandsTaken < commandsAvailable)
            end = std::min (end, commands[(size_t)(commandsTaken % commandCapacity)].at);

        const int length = (int)(end - taken);
        int n = 0;

        for (; n < length && inputTags[(size_t)((taken + n) & mask)] == taken + n; ++n)
            for (size_t c = 0; c < (size_t)numChannels; ++c)
                runInput[c][(size_t)n] = inputs[c][(size_t)((taken + n) & mask)];

        // Input after a gap starts the stretchers afresh (it fades in there): nothing before the gap follows.
        if (lost)
        {
            lost = false;
            shifter.clearBuffers();
            shifter.restart();
        }

        shifter.processStereoBlock (runInput[0].data(), runInput[1].data(), runOutput[0].data(), runOutput[1].data(), n,
                                    &side, runGain.data());

        for (int i = 0; i < n; ++i)
        {
            const auto outSlot = (size_t)((taken + i + extraLatency) & mask);

            for (size_t c = 0; c < (size_t)numChannels; ++c)
                outputs[c][outSlot] = runOutput[c][(size_t)i];

            unshiftedGains[outSlot] = runGain[(size_t)i];
        }

        taken += n;
        sinceReport += n;

        if ((sinceEndBlock += n) >= chunk)
        {
            sinceEndBlock = 0;
            // In real time, preparing waits while the output is due soon: half the lead or more is queued.
            const bool behind = workerRealTime.load (std::memory_order_relaxed) &&
                                samplesIn.load (std::memory_order_relaxed) - taken > lead / 2;
            shifter.endBlock (chunk, !behind);
            shifter.snapToZero();
        }

        if (sinceReport >= reportEvery && taken < available)
        {
            sinceReport = 0;
            publish();
        }
    }

    publish();
    return true;
}

bool ThreadedPitchShifter::prepareWhileIdle() noexcept
{
    // Offline the output must not depend on timing: lanes are prepared only between samples there.
    if (!workerRealTime.load (std::memory_order_relaxed))
        return false;

    idleBusy.store (true);
    const bool worked = !idleHold.load() && shifter.prepareStep();
    idleBusy.store (false);

    if (worked)
        changing.store (shifter.isChanging(), std::memory_order_relaxed);

    return worked;
}

void ThreadedPitchShifter::apply (const Command& command) noexcept
{
    if (command.restart)
    {
        shifter.clearBuffers();
        shifter.restart();
        return;
    }

    shifter.setSemitones ((float)command.semitones);
    shifter.setUseLongStretch (command.useLong);
}

void ThreadedPitchShifter::publish() noexcept
{
    underruns.store (shifter.getUnderrunCount(), std::memory_order_relaxed);
    changing.store (shifter.isChanging(), std::memory_order_relaxed);
    commandsDone.store (commandsTaken);
    samplesDone.store (taken);

    // Wakes the audio thread if it waits (it says so before looking at the counts again).
    if (waiting.load() && waiting.exchange (false))
        progress.post();
}

template <typename Done>
void ThreadedPitchShifter::waitUntil (Done&& done) const noexcept
{
    while (!done())
    {
        wake.post();
        waiting.store (true);

        if (done())
        {
            // The worker may have seen the flag already: then its post is on its way and is taken here.
            if (!waiting.exchange (false))
                progress.wait();

            return;
        }

        progress.wait();
    }
}

void ThreadedPitchShifter::waitForWorker() const noexcept
{
    if (!prepared)
        return;

    const auto samples = samplesIn.load(), commandCount = commandsIn.load();
    waitUntil ([&] { return samplesDone.load() >= samples && commandsDone.load() >= commandCount; });
}

bool ThreadedPitchShifter::queue (const Command& command) noexcept
{
    // Full only when the worker is far behind: offline it makes room in order; in real time the command
    // is tried again on the next sample.
    const auto hasRoom = [&] { return commandsQueued - commandsDone.load() < commandCapacity; };

    if (realTime && !hasRoom())
        return false;

    waitUntil (hasRoom);
    commands[(size_t)(commandsQueued % commandCapacity)] = command;
    commandsIn.store (++commandsQueued, std::memory_order_release);
    return true;
}

void ThreadedPitchShifter::queueSettings() noexcept
{
    const int wanted = (int)semitones;
    const bool changed = !settingsQueued || wanted != queuedSemitones || useLongStretch != queuedLong;

    if (!changed && !restartPending)
        return;

    if (changed)
    {
        if (prepared && !queue ({queued, wanted, useLongStretch, false}))
            return;

        // Fed again after idling, the worker's ring holds only what it made before: the caller's unshifted
        // signal plays alone until the new input comes out.
        if (idle && wanted != 0)
        {
            idle = false;
            silentUntil = queued + extraLatency;
            silentGain = 1.0f;
        }

        if (wanted == 0 && queuedSemitones != 0)
            zeroFrom = queued + extraLatency;

        queuedSemitones = wanted;
        queuedLong = useLongStretch;
        settingsQueued = true;
    }

    if (restartPending && queue ({queued, 0, false, true}))
    {
        restartPending = false;
        silentUntil = queued + extraLatency;
        // After a restart at 0 the shifter holds nothing: only the caller's signal plays.
        idle = wanted == 0;
        silentGain = idle ? 1.0f : 0.0f;
    }
}

void ThreadedPitchShifter::setSemitones (float newSemitones) noexcept
{
    semitones = std::isfinite (newSemitones)
                    ? juce::jlimit ((float)RubberBandPitchShifter::lowestSemitone,
                                    (float)RubberBandPitchShifter::highestSemitone, std::round (newSemitones))
                    : 0.0f;

    queueSettings();
}

void ThreadedPitchShifter::setUseLongStretch (bool shouldUseLong) noexcept
{
    useLongStretch = shouldUseLong;
    queueSettings();
}

void ThreadedPitchShifter::restart() noexcept
{
    if (!prepared)
        return;

    restartPending = true;
    queueSettings();
}

void ThreadedPitchShifter::settle() noexcept
{
    if (!prepared)
        return;

    queueSettings();
    waitForWorker();
    // The worker is idle until more is queued, once it is out of any preparing it does meanwhile: the
    // shifter is this thread's until then.
    idleHold.store (true);

    while (idleBusy.load())
        std::this_thread::yield();

    shifter.settle();
    idleHold.store (false);
    changing.store (shifter.isChanging());
    silentUntil = queued + extraLatency;
    idle = semitones == 0.0f;
    silentGain = idle ? 1.0f : 0.0f;
}

void ThreadedPitchShifter::processStereoSamples (float left, float right) noexcept
{
    if (!prepared)
    {
        output.fill (0.0f);
        return;
    }

    queueSettings();
    const auto index = queued;
    writeInput (index, left, right);
    samplesIn.store (++queued, std::memory_order_release);

    // The worker is woken once half its lead has gathered: it then has the other half to catch up.
    if (queued - lastHandedOver >= std::max (1, lead / 2))
        handOver();

    const float gain = outputGain (index);
    const auto outSlot = (size_t)(index & mask);
    const bool silent = index < silentUntil || gain == 0.0f;

    for (size_t c = 0; c < (size_t)numChannels; ++c)
        output[c] = silent ? 0.0f : gain * outputs[c][outSlot];

    // A sample the worker has not delivered keeps the last gain.
    if (index < silentUntil)
        unshiftedGain = silentGain;
    else if (gain > 0.0f)
        unshiftedGain = unshiftedGains[outSlot];

    // At 0 the shifter gives the unshifted signal alone from the end of its fade on, for good.
    if (queuedSemitones == 0 && !silent && index >= zeroFrom && unshiftedGain == 1.0f)
        idle = true;
}

void ThreadedPitchShifter::writeInput (std::int64_t index, float left, float right) noexcept
{
    const auto slot = (size_t)(index & mask);

    if (realTime)
    {
        // The slot still holds a sample the worker has not taken: this one is dropped, and the input fades
        // back in after the gap. (Offline the audio thread never gets that far ahead.)
        const auto size = mask + 1;

        if (index - consumedSeen >= size &&
            index - (consumedSeen = samplesDone.load (std::memory_order_acquire)) >= size)
        {
            dropping = true;
            return;
        }

        if (dropping)
        {
            dropping = false;
            inputFade = 0;
        }

        if (inputFade < resumeFadeLength)
        {
            const float g = fadeShape (++inputFade, resumeFadeLength);
            left *= g;
            right *= g;
        }
    }

    inputs[0][slot] = left;
    inputs[1][slot] = right;
    inputTags[slot] = index;
}

float ThreadedPitchShifter::outputGain (std::int64_t index) noexcept
{
    // The output for a sample comes from the input extraLatency samples earlier. Offline it is waited for.
    // In real time the worker's progress is checked fadeLength samples ahead: the gain rises while it is
    // there and falls while it is not, so that the output is silent before a sample still missing.
    const auto needed = index - extraLatency + 1 + (realTime ? fadeLength : 0);

    if (consumedSeen < needed)
    {
        consumedSeen = samplesDone.load (std::memory_order_acquire);

        if (consumedSeen < needed && !realTime)
        {
            waitUntil ([&] { return samplesDone.load() >= needed; });
            consumedSeen = samplesDone.load (std::memory_order_acquire);
        }
    }

    if (consumedSeen >= needed)
    {
        if (outputFade == fadeLength)
            return 1.0f;

        ++outputFade;
    }
    else
    {
        if (outputFade == fadeLength)
            lateEpisodes.store (lateEpisodes.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);

        outputFade = std::max (0, outputFade - 1);
    }

    lateSamples.store (lateSamples.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return fadeShape (outputFade, fadeLength);
}

float ThreadedPitchShifter::fadeShape (int step, int length) noexcept
{
    return 0.5f - 0.5f * std::cos (juce::MathConstants<float>::pi * (float)step / (float)length);
}

void ThreadedPitchShifter::handOver() noexcept
{
    lastHandedOver = queued;
    lastCommandsHandedOver = commandsQueued;
    wake.post();
}

void ThreadedPitchShifter::endBlock() noexcept
{
    if (!prepared)
        return;

    queueSettings();
    const auto blockSamples = queued - queuedAtBlockStart;
    queuedAtBlockStart = queued;

    // The rest of what was queued goes over now if the next block of this size may need it, and new settings
    // go over at once; otherwise it waits for the next half lead (waking costs about as much as a small block).
    if ((queued > lastHandedOver && queued - lastHandedOver + blockSamples + lead / 2 > lead) ||
        commandsQueued != lastCommandsHandedOver)
        handOver();
}

std::size_t ThreadedPitchShifter::getUnderrunCount() const noexcept
{
    waitForWorker();
    return underruns.load();
}

bool ThreadedPitchShifter::isChanging() const noexcept
{
    waitForWorker();
    return changing.load();
}
