#include "../dsp/AudioMath.h"
#include "../dsp/ImpulseLoading.h"
#include "PluginProcessor.h"
#include "StretcherThread.h"

#include <cmath>

// Audio thread, in blocks that find the render counter at 0. The request is taken before the
// settings are copied and raised again when the thread cannot start, so it is never lost. The
// thread is started by its starter, which the audio thread only wakes.
void AmbrelAudioProcessor::startPendingImpulseRender()
{
    auto* thread = stretcherThread.get();

    if (thread == nullptr || !reprocessImpulse.load())
        return;

    const auto& settings = convolutionSettings;
    const double pitchScale = std::pow (2.0, settings.pitch.load() / 12.0);
    double timeRatio = settings.size.load();

    if (settings.bpmSync.load())
    {
        const float bpm = hostBpm.load();

        if (audiomath::isUsableTempo (bpm))
            timeRatio *= (double)((1.0f / bpm) * settings.sourceBpm.load());
    }

    if (thread->renderInFlight())
    {
        // A render of another stretch is out of date: it stops, and this request starts the next one.
        // One that only cuts anew finishes, since its pass is what the request needs.
        if (pitchScale != thread->pitchScale || timeRatio != thread->timeRatio || thread->impulseChanged.load())
            thread->cancelRequested.store (true);

        return;
    }

    if (!reprocessImpulse.exchange (false))
        return;

    if (pitchScale != thread->pitchScale)
    {
        thread->stretchChanged = true;
        thread->pitchScale = pitchScale;
    }

    resoKiller.pitchRatio.store ((float)pitchScale);
    resoKiller.resonancesChanged.store (true);

    if (timeRatio != thread->timeRatio)
    {
        thread->stretchChanged = true;
        thread->timeRatio = timeRatio;
    }

    thread->reverse = settings.reverse.load();
    thread->start = settings.start.load();
    thread->end = settings.end.load();
    thread->fadeIn = settings.fadeIn.load();
    thread->fadeOut = settings.fadeOut.load();

    // Taken here, so that while the thread runs the flag tells of an impulse newer than its render.
    if (thread->impulseChanged.exchange (false))
        thread->stretchChanged = true;

    thread->cancelRequested.store (false);
    thread->requestStart (reprocessImpulse);
}

// Preparation thread, after preparedSampleRate is set and while no audio runs.
void AmbrelAudioProcessor::prepareStretcherThread()
{
    const float rate = preparedSampleRate;

    if (stretcherThread != nullptr)
        stretcherThread->waitForStart();

    if (stretcherThread == nullptr || stretcherThread->threadSampleRate != rate)
    {
        stretcherThread.reset();
        stretcherThread = std::make_unique<StretcherThread> (impulseBuffer, impulseBufferLock, &mainConvolver, rate,
                                                             &renderedSegmentSeconds);
    }
    else if (stretcherThread->isThreadRunning())
    {
        // A render in flight would hand over into an engine that is being prepared: it is stopped
        // and rendered again.
        stretcherThread->signalThreadShouldExit();

        if (!stretcherThread->waitForThreadToExit (2000))
            stretcherThread->waitForThreadToExit (-1);

        reprocessImpulse.store (true);
    }
}

// Preparation thread, after prepareStretcherThread: the raw impulse follows the rate, read again
// from its file, else converted in memory.
void AmbrelAudioProcessor::convertImpulseToPreparedRate()
{
    const float rate = preparedSampleRate;

    if (impulseSampleRate == rate)
        return;

    auto file = juce::File::isAbsolutePath (impulseFilePath) ? juce::File (impulseFilePath) : juce::File();
    bool hasImpulse = impulseFileFound.load() && file != juce::File() && swapInImpulseFile (file, rate) >= 0;

    if (!hasImpulse)
    {
        juce::AudioBuffer<float> source;

        {
            // The editor copies the buffer under the lock meanwhile; resampling marks its source as written.
            const std::lock_guard<std::mutex> lock (impulseBufferLock);

            if (!impulseBuffer.hasBeenCleared() && impulseBuffer.getNumSamples() > 0)
                source.makeCopyOf (impulseBuffer);
        }

        if (source.getNumSamples() > 0)
        {
            auto converted = impulse_loading::resample (source, (double)impulseSampleRate, (double)rate);
            impulse_loading::normalisePeak (converted);
            swapInImpulse (converted, rate);
            hasImpulse = true;
        }
        else
        {
            const std::lock_guard<std::mutex> lock (impulseBufferLock);
            impulseSampleRate = rate;
        }
    }

    if (hasImpulse)
    {
        stretcherThread->impulseChanged.store (true);
        reprocessImpulse.store (true);
    }
}
