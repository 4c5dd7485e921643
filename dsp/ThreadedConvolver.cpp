#include "ThreadedConvolver.h"

ThreadedConvolver::ThreadedConvolver (int headBlockSizeToUse, int tailBlockSizeToUse, int channelToServe)
    : juce::Thread ("ConvolverBackgroundThread"),
      channel (channelToServe),
      headBlockSize (headBlockSizeToUse),
      tailBlockSize (tailBlockSizeToUse)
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

    if (impulseCopy.getNumChannels() != 1 || impulseCopy.getNumSamples() != length)
        impulseCopy.setSize (1, length);

    if (source.hasBeenCleared() || ! juce::isPositiveAndBelow (sourceChannel, source.getNumChannels()))
        impulseCopy.clear();
    else
        impulseCopy.copyFrom (0, 0, source, sourceChannel, 0, length);

    init ((size_t) headBlockSize, (size_t) tailBlockSize, impulseCopy.getReadPointer (0), (size_t) length);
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
    if (! isThreadRunning())
    {
        if (! tailDone.wait (0))
        {
            doBackgroundProcessing();
            tailDone.signal();
        }
        return;
    }

    tailDone.wait (-1);
}

void ThreadedConvolver::run()
{
    const juce::ScopedNoDenormals noDenormals;

    while (! threadShouldExit())
    {
        wait (-1);

        if (threadShouldExit())
            return;

        doBackgroundProcessing();
        tailDone.signal();
    }
}
