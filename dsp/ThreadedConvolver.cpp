#include "ThreadedConvolver.h"

#if JUCE_LINUX
#include <pthread.h>
#include <sched.h>
#endif

ThreadedConvolver::ThreadedConvolver (int headBlockSizeToUse, int tailBlockSizeToUse, int channelToServe,
                                      const std::atomic<int>* audioPriorityToFollow)
    : juce::Thread ("ConvolverBackgroundThread")
    , channel (channelToServe)
    , headBlockSize (headBlockSizeToUse)
    , tailBlockSize (tailBlockSizeToUse)
    , audioPriority (audioPriorityToFollow)
{
    addListener (this);
    startThread (juce::Thread::Priority::highest);
}

ThreadedConvolver::~ThreadedConvolver()
{
    stopThread (1000);
    removeListener (this);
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
    stepPending.store (true);
    wake.post();
}

void ThreadedConvolver::waitForBackgroundProcessing()
{
    if (!stepPending.load())
        return;

    // Without a running thread the outstanding step is done here, so the wait can always end.
    if (!isThreadRunning())
    {
        doBackgroundProcessing();
        stepPending.store (false);
        return;
    }

    backgroundWaits.fetch_add (1, std::memory_order_relaxed);
    audioWaiting.store (true);

    // Finished meanwhile: unless the thread has taken the flag (and posts), nothing is owed.
    if (!stepPending.load() && audioWaiting.exchange (false))
        return;

    stepDone.wait();
}

int ThreadedConvolver::realtimePriorityOfThisThread() noexcept
{
#if JUCE_LINUX
    const int policy = sched_getscheduler (0);
    sched_param param{};

    if ((policy == SCHED_FIFO || policy == SCHED_RR) && sched_getparam (0, &param) == 0)
        return param.sched_priority;
#endif

    return 0;
}

void ThreadedConvolver::followAudioPriority() noexcept
{
#if JUCE_LINUX
    // A step has a whole tail block of time, but beside busy processes a thread of normal priority may
    // wait longer than that for a processor. Real-time below the thread that waits for it where that
    // thread is real-time and the system grants it (never above, so it never takes that thread's
    // processor); normal scheduling otherwise.
    const int audio = audioPriority != nullptr ? audioPriority->load (std::memory_order_relaxed) : 0;

    // Each step asks: the system is asked again only when the audio thread's priority changed.
    if (audio == audioPriorityFollowed)
        return;

    audioPriorityFollowed = audio;
    const int wanted =
        audio > 1
            ? juce::jlimit (sched_get_priority_min (SCHED_FIFO), audio - 1,
                            juce::jmax (sched_get_priority_min (SCHED_FIFO), sched_get_priority_max (SCHED_FIFO) / 3))
            : 0;

    if (wanted == appliedPriority)
        return;

    appliedPriority = wanted;
    sched_param param{};
    param.sched_priority = wanted;

    if (wanted > 0 && pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) == 0)
        return;

    param.sched_priority = 0;
    pthread_setschedparam (pthread_self(), SCHED_OTHER, &param);
#endif
}

void ThreadedConvolver::run()
{
    const juce::ScopedNoDenormals noDenormals;
    followAudioPriority();

    while (!threadShouldExit())
    {
        wake.wait();

        if (threadShouldExit())
            return;

        if (!stepPending.load())
            continue;

        followAudioPriority();
        doBackgroundProcessing();
        stepPending.store (false);

        if (audioWaiting.exchange (false))
            stepDone.post();
    }
}
