#include "StretcherThread.h"

#include "../dsp/ROVUConvolution.h"
#include "../dsp/SideBySide.h"
#include "../dsp/VectorOps.h"
#include "../dsp/WakeSemaphore.h"

#include <cmath>

namespace
{
double limitedRatio (double value, double low, double high)
{
    return std::isfinite (value) && value > 0.0 ? juce::jlimit (low, high, value) : 1.0;
}
} // namespace

// Waits for the audio thread's requests and starts the render thread for it.
class AmbrelAudioProcessor::StretcherThread::Starter : public juce::Thread
{
public:
    explicit Starter (StretcherThread& renderThread) : juce::Thread ("Impulse Render Starter"), target (renderThread)
    {
        startThread (juce::Thread::Priority::normal);
    }

    ~Starter() override
    {
        signalThreadShouldExit();
        wake.post();
        stopThread (-1);
    }

    // Neither locks nor allocates: the audio thread calls it.
    void wakeUp() noexcept { wake.post(); }

    void run() override
    {
        while (!threadShouldExit())
        {
            wake.wait();

            if (threadShouldExit() || !target.startRequested.load())
                continue;

            if (!target.startThread (juce::Thread::Priority::normal) && target.startFailed != nullptr)
                target.startFailed->store (true);

            // Cleared once the thread runs, so that a start in flight is never seen as idle.
            target.startRequested.store (false);
        }
    }

private:
    StretcherThread& target;
    WakeSemaphore wake;
};

AmbrelAudioProcessor::StretcherThread::StretcherThread (juce::AudioBuffer<float>& source, std::mutex& sourceLock,
                                                        ROVUConvolver* target, float sampleRate,
                                                        std::atomic<float>* mirror)
    : juce::Thread ("Offline Stretcher")
    , sourceBuffer (&source)
    , sourceBufferLock (&sourceLock)
    , targetConvolver (target)
    , threadSampleRate (sampleRate)
    , segmentSecondsMirror (mirror)
    , starter (std::make_unique<Starter> (*this))
{
}

AmbrelAudioProcessor::StretcherThread::~StretcherThread()
{
    // The starter goes first, so that no render starts meanwhile. Never killed: asked to exit, then
    // waited for until it has ended.
    starter.reset();
    signalThreadShouldExit();

    if (!waitForThreadToExit (2000))
        waitForThreadToExit (-1);
}

void AmbrelAudioProcessor::StretcherThread::requestStart (std::atomic<bool>& failed) noexcept
{
    startFailed = &failed;
    startRequested.store (true);
    starter->wakeUp();
}

void AmbrelAudioProcessor::StretcherThread::waitForStart() const
{
    while (startRequested.load())
        juce::Thread::sleep (1);
}

void AmbrelAudioProcessor::StretcherThread::waitForRender()
{
    waitForStart();
    waitForThreadToExit (-1);
}

void AmbrelAudioProcessor::StretcherThread::run()
{
    juce::ScopedNoDenormals noDenormals;
    render();
    signalThreadShouldExit();
}

void AmbrelAudioProcessor::StretcherThread::render()
{
    const bool needsPass = stretchedBuffer.getNumSamples() == 0 || stretchChanged || impulseChanged.load();

    if (needsPass)
    {
        impulseChanged.store (false);

        if (!copySource())
            return;

        const bool finished = runStretchPass();
        inputBuffer.setSize (0, 0);

        if (!finished)
        {
            // A pass cut short leaves a partial result: the next render starts over.
            stretchedBuffer.setSize (0, 0);
            return;
        }

        stretchChanged = false;
        ++completedPasses;
    }
    else
    {
        const std::lock_guard<std::mutex> lock (*sourceBufferLock);

        if (sourceBuffer->hasBeenCleared() || sourceBuffer->getNumSamples() == 0)
            return;
    }

    if (stopRequested())
        return;

    // A cut stretch holds the first part of the whole: the flags are placed on the whole.
    const auto onStretch = [this] (float fraction)
    { return std::isfinite (fraction) ? (float)juce::jmin (1.0, (double)fraction / stretchCoverage) : fraction; };
    const ImpulseSegment segment{onStretch (start), onStretch (end), fadeIn, fadeOut, reverse};
    auto shaped = impulse_shaping::shapeImpulse (stretchedBuffer, segment);

    const float seconds = (float)shaped.segmentLength / threadSampleRate;
    segmentSeconds.store (seconds);

    if (segmentSecondsMirror != nullptr)
        segmentSecondsMirror->store (seconds);

    if (stopRequested())
        return;

    // An empty segment leaves the engine with its current response.
    if (targetConvolver != nullptr && shaped.buffer.getNumSamples() > 0)
        targetConvolver->loadImpulseResponse (shaped.buffer);

    ++completedRenders;
}

// The two-channel input of the pass; false when there is nothing to render.
bool AmbrelAudioProcessor::StretcherThread::copySource()
{
    const std::lock_guard<std::mutex> lock (*sourceBufferLock);
    const auto& source = *sourceBuffer;
    const int length = source.getNumSamples();
    const int channels = source.getNumChannels();

    if (source.hasBeenCleared() || length == 0 || channels == 0)
        return false;

    // Only as much input as the longest rendered impulse needs.
    const double ratio = limitedRatio (timeRatio, minTimeRatio, maxTimeRatio);
    const double limit = std::floor ((double)juce::jmax (1, maxRenderedSamples) / ratio);
    const int used = (int)juce::jlimit (1.0, (double)length, limit);
    stretchCoverage = (double)used / (double)length;

    inputBuffer.setSize (2, used, false, false, true);

    // Pointers are taken here: the two copies never touch the buffer's own state.
    float* const dest[2]{inputBuffer.getWritePointer (0), inputBuffer.getWritePointer (1)};
    const auto copy = [&] (int ch)
    { vec::copy (dest[ch], source.getReadPointer (juce::jmin (ch, channels - 1)), used); };
    runSideBySide ([&] { copy (1); }, [&] { copy (0); });

    return true;
}

// Stretches inputBuffer into stretchedBuffer; false when asked to exit before the end.
bool AmbrelAudioProcessor::StretcherThread::runStretchPass()
{
    const int length = inputBuffer.getNumSamples();
    const double ratio = limitedRatio (timeRatio, minTimeRatio, maxTimeRatio);
    const double pitch = limitedRatio (pitchScale, minPitchScale, maxPitchScale);

    if (ratio == 1.0 && pitch == 1.0)
    {
        // Nothing to stretch: the impulse is used as it is.
        std::swap (stretchedBuffer, inputBuffer);
        return true;
    }

    const auto outputLength = juce::jlimit ((juce::int64)1, (juce::int64)std::numeric_limits<int>::max() / 2,
                                            (juce::int64)std::llround ((double)length * ratio));
    // The pass writes every sample: the buffer is not cleared first.
    stretchedBuffer.setSize (2, (int)outputLength, false, false, true);

    offline_stretch::Settings settings;
    settings.sampleRate = std::isfinite (threadSampleRate) ? (double)threadSampleRate : 48000.0;
    settings.timeRatio = ratio;
    settings.pitchScale = pitch;
    settings.options = stretcherOptions;
    settings.split = splitPass;
    settings.pieceSeconds = pieceSeconds;
    settings.maxWorkers = maxWorkers;

    return offline_stretch::stretch (inputBuffer, stretchedBuffer, settings, [this] { return stopRequested(); });
}
