#include "ROVUConvolution.h"

#include "SideBySide.h"

#include <memory>

namespace
{
bool isPairOf (const ThreadedConvolver* convolver, const ThreadedConvolver* left) noexcept
{
    return left != nullptr && (convolver == left || convolver == left->partner);
}

void askToStop (ThreadedConvolver& convolver)
{
    convolver.signalThreadShouldExit();
    convolver.notify();
}
} // namespace

ROVUConvolver::~ROVUConvolver()
{
    fallbackPair.store (nullptr);

    // All threads wind down together, then each is deleted, last first.
    for (auto* convolver : convolvers)
        askToStop (*convolver);

    convolvers.clear (true);
}

void ROVUConvolver::prepare (const juce::dsp::ProcessSpec& setup)
{
    const int maxBlock = (int)setup.maximumBlockSize;
    const int head = maxBlock <= 1 ? 1 : juce::nextPowerOfTwo (maxBlock);
    headBlockSize.store (head);
    // The far part's products stream its spectra from memory on every tail block, the near parts' stay in
    // cache: a tail block of 16384 halves the far part's passes against one of 8192, and the near parts
    // between it and the head cost less than that saves at every host block.
    tailBlockSize.store (juce::jmax (2 * head, 16384));

    // Two channels at least, so a stereo block always has room whatever the declared layout.
    const int channels = juce::jmax (2, (int)setup.numChannels);
    const int samples = juce::jmax (1, maxBlock);

    if (mixBuffer.getNumChannels() != channels || mixBuffer.getNumSamples() != samples)
        mixBuffer.setSize (channels, samples);

    if (convolverOutput.getNumChannels() != channels || convolverOutput.getNumSamples() != samples)
        convolverOutput.setSize (channels, samples);

    prepared.store (true);

    if (silenceBuffer.getNumChannels() != channels || silenceBuffer.getNumSamples() != samples)
    {
        silenceBuffer.setSize (channels, samples);
        silenceBuffer.clear();
    }
}

void ROVUConvolver::loadImpulseResponse (juce::AudioBuffer<float>& impulse)
{
    if (!prepared.load() || impulse.getNumSamples() < 1 || impulse.getNumChannels() < 1)
        return;

    const int head = headBlockSize.load();
    const int tail = tailBlockSize.load();
    const int length = impulse.getNumSamples();

    // Built and transformed outside the lock, the right one on a thread of its own while this thread
    // builds the left one; their own threads start now.
    auto left = std::make_unique<ThreadedConvolver> (head, tail, 0);
    auto right = std::make_unique<ThreadedConvolver> (head, tail, 1);
    const int rightChannel = impulse.getNumChannels() > 1 ? 1 : 0;
    runSideBySide ([&] { right->loadImpulseResponse (impulse, rightChannel, length); },
                   [&] { left->loadImpulseResponse (impulse, 0, length); });
    left->partner = right.get();

    {
        const juce::ScopedLock lock (convolvers.getLock());
        const int size = convolvers.size();
        fallbackPair.store (size >= 2 ? convolvers.getUnchecked (size - 2) : nullptr);
    }

    const juce::ScopedLock lock (convolvers.getLock());

    // Retire faded convolvers from the front; stop at the first one still in use.
    const auto* published = fallbackPair.load();
    int numRetired = 0;

    while (numRetired < convolvers.size())
    {
        auto* convolver = convolvers.getUnchecked (numRetired);

        if (convolver->state.load() != ConvolverState::done || isPairOf (convolver, published))
            break;

        ++numRetired;
    }

    if (numRetired > 0)
    {
        for (int i = 0; i < numRetired; ++i)
            askToStop (*convolvers.getUnchecked (i));

        // The audio thread may have read an older published pair just before this load.
        waitUntilFallbackIsFree();
        convolvers.removeRange (0, numRetired, true);
    }

    for (auto* convolver : convolvers)
    {
        int expected = ConvolverState::active;
        convolver->state.compare_exchange_strong (expected, ConvolverState::fading);
    }

    auto* newLeft = left.get();
    convolvers.add (left.release());
    convolvers.add (right.release());

    // The new pair is heard whenever a later load holds the lock, until that load publishes anew.
    fallbackPair.store (newLeft);
    loadedLength.store (length, std::memory_order_release);
    loadCount.fetch_add (1, std::memory_order_acq_rel);
}

void ROVUConvolver::waitUntilFallbackIsFree() const
{
    while (audioInFallback.load())
        juce::Thread::yield();
}

void ROVUConvolver::process (juce::AudioBuffer<float>& buffer, int numSamples)
{
    if (!prepared.load())
        return;

    const int numChannels = juce::jmin (buffer.getNumChannels(), 2);
    const int total = juce::jmin (numSamples > 0 ? numSamples : buffer.getNumSamples(), buffer.getNumSamples());
    const int capacity = mixBuffer.getNumSamples();

    if (numChannels <= 0 || total <= 0)
        return;

    if (&buffer == &silenceBuffer)
        for (int ch = 0; ch < numChannels; ++ch)
            silenceBuffer.clear (ch, 0, total);

    // A block longer than prepared is taken in prepared-size pieces.
    for (int start = 0; start < total; start += capacity)
        processChunk (buffer, start, juce::jmin (capacity, total - start), numChannels);
}

void ROVUConvolver::processChunk (juce::AudioBuffer<float>& buffer, int startSample, int n, int numChannels)
{
    auto& lock = convolvers.getLock();

    if (!lock.tryEnter())
    {
        processFallback (buffer, startSample, n, numChannels);
        return;
    }

    for (int ch = 0; ch < numChannels; ++ch)
        mixBuffer.clear (ch, 0, n);

    for (auto* convolver : convolvers)
    {
        const int state = convolver->state.load();
        const int ch = convolver->channel;

        if (state != ConvolverState::active && state != ConvolverState::fading)
            continue;

        if (ch < numChannels)
        {
            float* out = convolverOutput.getWritePointer (ch);
            convolver->process (buffer.getReadPointer (ch, startSample), out, (size_t)n);

            if (state == ConvolverState::fading)
            {
                // Gain 1 - k / n at sample k: 1 at the first sample, 1 / n at the last.
                const float step = 1.0f / (float)n;
                for (int k = 0; k < n; ++k)
                    out[k] *= 1.0f - (float)k * step;
            }

            mixBuffer.addFrom (ch, 0, out, n);
        }

        if (state == ConvolverState::fading)
            convolver->state.exchange (ConvolverState::done);
    }

    for (int ch = 0; ch < numChannels; ++ch)
        buffer.copyFrom (ch, startSample, mixBuffer, ch, 0, n);

    lock.exit();
}

void ROVUConvolver::processFallback (juce::AudioBuffer<float>& buffer, int startSample, int n, int numChannels)
{
    audioInFallback.store (true);
    auto* left = fallbackPair.load();

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* convolver = left == nullptr ? nullptr : (ch == 0 ? left : left->partner);

        if (convolver == nullptr)
        {
            buffer.clear (ch, startSample, n);
            continue;
        }

        float* out = convolverOutput.getWritePointer (ch);
        convolver->process (buffer.getReadPointer (ch, startSample), out, (size_t)n);
        buffer.copyFrom (ch, startSample, out, n);
    }

    audioInFallback.store (false);
}

int ROVUConvolver::getNumConvolvers() const
{
    const juce::ScopedLock lock (convolvers.getLock());
    return convolvers.size();
}

int ROVUConvolver::getBackgroundWaits() const
{
    const juce::ScopedLock lock (convolvers.getLock());
    int waits = 0;
    for (const auto* convolver : convolvers)
        waits += convolver->backgroundWaits.load (std::memory_order_relaxed);
    return waits;
}

int ROVUConvolver::getNumConvolversInState (ConvolverState::Value stateToCount) const
{
    const juce::ScopedLock lock (convolvers.getLock());
    int count = 0;

    for (auto* convolver : convolvers)
        if (convolver->state.load() == stateToCount)
            ++count;

    return count;
}
