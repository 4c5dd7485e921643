#include "ThreadedConvolver.h"

#if JUCE_LINUX
#include <pthread.h>
#include <sched.h>
#endif

ThreadedConvolver::ThreadedConvolver (int headBlockSizeToUse, int tailBlockSizeToUse, int channelToServe)
    : juce::Thread ("ConvolverBackgroundThread")
    , channel (channelToServe)
    , headBlockSize (headBlockSizeToUse)
    , tailBlockSize (tailBlockSizeToUse)
{
    startThread (juce::Thread::Priority::highest);
    tailDone.signal();
}

ThreadedConvolver::~ThreadedConvolver()
{
    signalThreadShouldExit();
    notify();
    stopThread (1000);
}

void ThreadedConvolver::loadImpulseResponse (juce::AudioBuffer<float>& source, int sourceChannel, int length)
{
    length = juce::jlimit (0, source.getNumSamples(), length);

    // init copies what it keeps of the samples; a cleared source or a missing channel leaves it silent.
    const bool silent = source.hasBeenCleared() || !juce::isPositiveAndBelow (sourceChannel, source.getNumChannels());
    const float* samples = silent ? nullptr : source.getReadPointer (sourceChannel);

    // The right channel reaches its tail block boundaries half a block after the left one, so that
    // one call never hands both background steps over.
    const size_t tailOffset = (size_t)(channel % 2) * (size_t)tailBlockSize / 2;
    init ((size_t)headBlockSize, (size_t)tailBlockSize, samples, silent ? 0 : (size_t)length, tailOffset);
    state.store (ConvolverState::active);
}

void ThreadedConvolver::startBackgroundProcessing()
{
    tailDone.reset();
    notify();
}

void ThreadedConvolver::waitForBackgroundProcessing()
{
    // Without a running thread the outstanding step is done here, so the wait can always end.
    if (!isThreadRunning())
    {
        if (!tailDone.wait (0))
        {
            doBackgroundProcessing();
            tailDone.signal();
        }
        return;
    }

    if (!tailDone.wait (0))
    {
        backgroundWaits.fetch_add (1, std::memory_order_relaxed);
        tailDone.wait (-1);
    }
}

void ThreadedConvolver::run()
{
    const juce::ScopedNoDenormals noDenormals;

#if JUCE_LINUX
    // A step has a whole tail block of time: woken by the audio thread, this thread must not take
    // that thread's processor from it at once, as a normal thread woken up may.
    const sched_param batch{};
    pthread_setschedparam (pthread_self(), SCHED_BATCH, &batch);
#endif

    while (!threadShouldExit())
    {
        wait (-1);

        if (threadShouldExit())
            return;

        doBackgroundProcessing();
        tailDone.signal();
    }
}
