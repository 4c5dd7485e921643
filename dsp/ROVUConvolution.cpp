#include "ROVUConvolution.h"

#include "SideBySide.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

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

float risingGain (float level) noexcept
{
    return 0.5f - 0.5f * std::cos (juce::MathConstants<float>::pi * juce::jlimit (0.0f, 1.0f, level));
}

void setPairState (ThreadedConvolver& left, int state) noexcept
{
    left.state.exchange (state);
    if (left.partner != nullptr)
        left.partner->state.exchange (state);
}

// The crossfade from one pair to the next, and the input a new pair hears before it plays: the
// ring keeps a little more, so the audio thread can write while a load copies.
constexpr double crossfadeSeconds = 0.03;
constexpr double historySeconds = 10.0;

// Ring samples, shared by the audio thread (the only writer) and a loading thread. A release store
// and an acquire load order each sample after the store that announced its call, and the reader's
// later check after the samples it read; both are plain moves on x86.
void storeSample (float* slot, float value) noexcept { __atomic_store (slot, &value, __ATOMIC_RELEASE); }

float loadSample (const float* slot) noexcept
{
    float value;
    __atomic_load (slot, &value, __ATOMIC_ACQUIRE);
    return value;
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

    if (fadeGains.getNumSamples() != samples)
        fadeGains.setSize (1, samples);

    const double rate = setup.sampleRate > 0.0 ? setup.sampleRate : 48000.0;
    crossfadeLength.store (juce::jmax (1, (int)std::lround (crossfadeSeconds * rate)));

    {
        // A load in flight reads the ring: it ends first.
        const std::lock_guard<std::mutex> serial (loadMutex);
        const int capacity = juce::nextPowerOfTwo (juce::jmax (1024, (int)(historySeconds * rate)));

        if (history.getNumSamples() != capacity)
            history.setSize (2, capacity);

        history.clear();
        historyData[0] = history.getWritePointer (0);
        historyData[1] = history.getWritePointer (1);
        historyMask = capacity - 1;
        // A quarter of the ring is left for the audio thread to write while a load copies the rest.
        maxHistory = capacity - capacity / 4;
        historyWritten.store (0);
        historyWriting.store (0);

        // Nothing of the input before the preparation is heard after it.
        const juce::ScopedLock lock (convolvers.getLock());
        for (auto* convolver : convolvers)
        {
            convolver->reset();
            convolver->fedUpTo = 0;
        }
    }

    prepared.store (true);

    if (silenceBuffer.getNumChannels() != channels || silenceBuffer.getNumSamples() != samples)
    {
        silenceBuffer.setSize (channels, samples);
        silenceBuffer.clear();
    }
}

bool ROVUConvolver::isLoaded (const juce::AudioBuffer<float>& impulse, int head, int tail) const
{
    if (head != loadedHead || tail != loadedTail || impulse.getNumChannels() != loadedImpulse.getNumChannels() ||
        impulse.getNumSamples() != loadedImpulse.getNumSamples())
        return false;

    if (impulse.hasBeenCleared() || loadedImpulse.hasBeenCleared())
        return impulse.hasBeenCleared() && loadedImpulse.hasBeenCleared();

    const auto bytes = (size_t)impulse.getNumSamples() * sizeof (float);

    for (int ch = 0; ch < impulse.getNumChannels(); ++ch)
        if (std::memcmp (impulse.getReadPointer (ch), loadedImpulse.getReadPointer (ch), bytes) != 0)
            return false;

    return true;
}

void ROVUConvolver::loadImpulseResponse (juce::AudioBuffer<float>& impulse)
{
    const std::lock_guard<std::mutex> serial (loadMutex);

    if (!prepared.load() || impulse.getNumSamples() < 1 || impulse.getNumChannels() < 1)
        return;

    const int head = headBlockSize.load();
    const int tail = tailBlockSize.load();
    const int length = impulse.getNumSamples();

    // The same response again: the pair playing it stays, and nothing is heard of the load.
    if (isLoaded (impulse, head, tail))
    {
        loadedLength.store (length, std::memory_order_release);
        loadCount.fetch_add (1, std::memory_order_acq_rel);
        return;
    }

    // Built and transformed outside the lock, the right one on a thread of its own while this thread
    // builds the left one; their own threads start now.
    auto left = std::make_unique<ThreadedConvolver> (head, tail, 0, &audioPriority);
    auto right = std::make_unique<ThreadedConvolver> (head, tail, 1, &audioPriority);
    const int rightChannel = impulse.getNumChannels() > 1 ? 1 : 0;
    runSideBySide ([&] { right->loadImpulseResponse (impulse, rightChannel, length); },
                   [&] { left->loadImpulseResponse (impulse, 0, length); });
    left->partner = right.get();

    feedRecentInput (*left, *right, head);
    loadedImpulse.makeCopyOf (impulse);
    loadedHead = head;
    loadedTail = tail;

    std::vector<ThreadedConvolver*> retired;

    {
        const juce::ScopedLock lock (convolvers.getLock());
        const auto* published = fallbackPair.load();
        bool heard = false;

        for (auto* convolver : convolvers)
        {
            const int state = convolver->state.load();
            heard = heard || state == ConvolverState::active || state == ConvolverState::fading;

            // A pair still catching up has not been heard: the newer one takes its place.
            int expected = ConvolverState::entering;
            convolver->state.compare_exchange_strong (expected, ConvolverState::done);
        }

        // Retire faded convolvers from the front; stop at the first one still in use.
        while ((int)retired.size() < convolvers.size())
        {
            auto* convolver = convolvers.getUnchecked ((int)retired.size());

            if (convolver->state.load() != ConvolverState::done || isPairOf (convolver, published) ||
                isPlaying (*convolver))
                break;

            retired.push_back (convolver);
        }

        convolvers.removeRange (0, (int)retired.size(), false);

        // With nothing playing the new pair is heard at once; otherwise the audio thread catches it
        // up and crossfades into it.
        const auto state = heard ? ConvolverState::entering : ConvolverState::active;
        left->state.store (state);
        right->state.store (state);
        left->level = heard ? 0.0f : 1.0f;
        left->share = 0.0f;

        auto* newLeft = left.get();
        convolvers.add (left.release());
        convolvers.add (right.release());

        if (!heard)
            fallbackPair.store (newLeft);

        loadedLength.store (length, std::memory_order_release);
        loadCount.fetch_add (1, std::memory_order_acq_rel);
    }

    for (auto* convolver : retired)
        askToStop (*convolver);

    // The audio thread may have read an older published pair just before this load.
    waitUntilFallbackIsFree();

    for (auto* convolver : retired)
        delete convolver;
}

void ROVUConvolver::feedRecentInput (ThreadedConvolver& left, ThreadedConvolver& right, int head)
{
    const int64_t capacity = historyMask + 1;
    const int64_t step = juce::jmax (1, head);
    // What the impulse can still hear, in whole head blocks, so the pair's blocks line up with the
    // host's calls as a pair started at a call would.
    const int64_t wanted =
        juce::jmin ((int64_t)maxHistory / step,
                    ((int64_t)std::max (left.getImpulseLength(), right.getImpulseLength()) + step - 1) / step) *
        step;

    const auto startFor = [&] (int64_t written) { return written >= wanted ? written - wanted : written % step; };

    int64_t fed = startFor (historyWritten.load (std::memory_order_acquire));
    juce::AudioBuffer<float> input;

    // Each round feeds what arrived during the one before; a few rounds leave the audio thread a
    // few blocks to feed.
    for (int round = 0; round < 8; ++round)
    {
        const int64_t written = historyWritten.load (std::memory_order_acquire);
        const int64_t count = written - fed;

        if (count <= 0 || (round > 0 && count <= 2 * step))
            break;

        if (count > maxHistory)
        {
            // This thread fell behind the ring: start again from the recent input.
            left.reset();
            right.reset();
            fed = startFor (written);
            continue;
        }

        input.setSize (2, (int)count, false, false, true);
        // Taken here: the buffer's accessors mark it, and the two threads below would both do so.
        float* const copies[2] = {input.getWritePointer (0), input.getWritePointer (1)};

        for (int ch = 0; ch < 2; ++ch)
        {
            const float* ring = historyData[ch];

            for (int64_t k = 0; k < count; ++k)
                copies[ch][k] = loadSample (ring + ((fed + k) & historyMask));
        }

        // A sample seen overwritten makes the store that announced its call visible here.
        if (historyWriting.load (std::memory_order_relaxed) - fed > capacity)
            continue; // written over while copied: the next round finds it behind and starts again

        runSideBySide ([&] { right.process (copies[1], copies[1], (size_t)count); },
                       [&] { left.process (copies[0], copies[0], (size_t)count); });
        fed = written;
    }

    left.fedUpTo = fed;
    left.backgroundWaits.store (0);
    right.backgroundWaits.store (0);
}

bool ROVUConvolver::isPlaying (const ThreadedConvolver& convolver) const noexcept
{
    for (int p = 0; p < numPlaying; ++p)
        if (isPairOf (&convolver, playing[p]))
            return true;

    return false;
}

void ROVUConvolver::waitUntilFallbackIsFree() const
{
    while (audioInFallback.load())
        juce::Thread::yield();
}

void ROVUConvolver::recordHistory (const juce::AudioBuffer<float>& buffer, int numSamples, int numChannels) noexcept
{
    const int capacity = historyMask + 1;
    const int64_t start = historyWritten.load (std::memory_order_relaxed);
    const int n = juce::jmin (numSamples, capacity);
    const int skip = numSamples - n;
    const int64_t at = start + skip;

    historyWriting.store (start + numSamples, std::memory_order_relaxed);

    for (int ch = 0; ch < 2; ++ch)
    {
        const float* source = buffer.getReadPointer (juce::jmin (ch, numChannels - 1), skip);
        float* ring = historyData[ch];

        for (int k = 0; k < n; ++k)
            storeSample (ring + ((at + k) & historyMask), source[k]);
    }

    historyWritten.store (start + numSamples, std::memory_order_release);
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

    // Read again only when another thread calls: a system call.
    if (const auto self = juce::Thread::getCurrentThreadId(); self != audioThread)
    {
        audioThread = self;
        audioPriority.store (ThreadedConvolver::realtimePriorityOfThisThread(), std::memory_order_relaxed);
    }

    if (&buffer == &silenceBuffer)
        for (int ch = 0; ch < numChannels; ++ch)
            silenceBuffer.clear (ch, 0, total);

    const int64_t callStart = historyWritten.load (std::memory_order_relaxed);
    recordHistory (buffer, total, numChannels);

    // A block longer than prepared is taken in prepared-size pieces.
    for (int start = 0; start < total; start += capacity)
        processChunk (buffer, start, juce::jmin (capacity, total - start), numChannels, callStart + start);
}

void ROVUConvolver::catchUp (ThreadedConvolver& left, int64_t until, int64_t limit, int numChannels) noexcept
{
    // Input older than the ring holds is gone: the pair goes on from what is left.
    int64_t from = juce::jmax (left.fedUpTo, until - (int64_t)maxHistory);
    const int64_t end = juce::jmin (until, from + limit);
    const int capacity = historyMask + 1;
    const int scratch = convolverOutput.getNumSamples();

    while (from < end)
    {
        const int at = (int)(from & historyMask);
        const int piece = (int)juce::jmin (end - from, (int64_t)juce::jmin (scratch, capacity - at));

        for (int ch = 0; ch < numChannels; ++ch)
            if (auto* convolver = ch == 0 ? &left : left.partner)
                convolver->process (historyData[ch] + at, convolverOutput.getWritePointer (ch), (size_t)piece);

        from += piece;
    }

    left.fedUpTo = juce::jmax (left.fedUpTo, end);
}

float ROVUConvolver::gainOf (const ThreadedConvolver& left) const noexcept
{
    // The pair taken over last rises along raised-cosine gains; those it took over from share the rest.
    const float rising = risingGain (currentTarget != nullptr ? currentTarget->level : 1.0f);
    return &left == currentTarget || currentTarget == nullptr ? risingGain (left.level) : left.share * (1.0f - rising);
}

void ROVUConvolver::playPairs (const juce::AudioBuffer<float>& buffer, int startSample, int n, int numChannels) noexcept
{
    const float start = currentTarget != nullptr ? currentTarget->level : 1.0f;
    const float step = 1.0f / (float)crossfadeLength.load();
    const bool steady = start >= 1.0f && numPlaying == 1 && playing[0] == currentTarget;
    float* rising = fadeGains.getWritePointer (0);

    if (!steady)
        for (int k = 0; k < n; ++k)
            rising[k] = risingGain (start + (float)(k + 1) * step);

    for (int p = 0; p < numPlaying; ++p)
    {
        auto& left = *playing[p];
        const bool isTarget = &left == currentTarget;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* convolver = ch == 0 ? &left : left.partner;

            if (convolver == nullptr)
                continue;

            float* out = convolverOutput.getWritePointer (ch);
            convolver->process (buffer.getReadPointer (ch, startSample), out, (size_t)n);

            if (!steady)
            {
                // A pair coming in and the mixture going out sum to 1 at every sample.
                if (isTarget)
                    juce::FloatVectorOperations::multiply (out, rising, n);
                else
                    for (int k = 0; k < n; ++k)
                        out[k] *= left.share * (1.0f - rising[k]);
            }

            mixBuffer.addFrom (ch, 0, out, n);
        }

        left.fedUpTo += n;
    }

    if (currentTarget != nullptr)
        currentTarget->level = juce::jlimit (0.0f, 1.0f, start + (float)n * step);
}

void ROVUConvolver::processChunk (juce::AudioBuffer<float>& buffer, int startSample, int n, int numChannels,
                                  int64_t chunkStart)
{
    auto& lock = convolvers.getLock();

    if (!lock.tryEnter())
    {
        processFallback (buffer, startSample, n, numChannels, chunkStart);
        return;
    }

    for (int ch = 0; ch < numChannels; ++ch)
        mixBuffer.clear (ch, 0, n);

    // The newest pair that has caught up with the input is the one heard; the others fade out.
    ThreadedConvolver* target = nullptr;
    const int64_t catchUpStep = 2 * (int64_t)juce::jmax (n, headBlockSize.load());

    for (auto* convolver : convolvers)
    {
        if (convolver->channel != 0)
            continue;

        int state = convolver->state.load();

        if (state == ConvolverState::entering)
        {
            catchUp (*convolver, chunkStart, catchUpStep, numChannels);

            if (convolver->fedUpTo >= chunkStart)
            {
                setPairState (*convolver, ConvolverState::active);
                state = ConvolverState::active;
            }
        }
        else if (state == ConvolverState::active || state == ConvolverState::fading)
        {
            // Behind only by blocks played from the fallback pair.
            catchUp (*convolver, chunkStart, chunkStart - convolver->fedUpTo, numChannels);
        }

        if (state == ConvolverState::active)
            target = convolver;
    }

    // A newer pair taking over: what plays now goes out as one mixture, each pair keeping the share of it
    // it has at this moment.
    if (target != nullptr && target != currentTarget)
    {
        for (auto* convolver : convolvers)
        {
            const int state = convolver->state.load();

            if (convolver->channel == 0 && convolver != target &&
                (state == ConvolverState::active || state == ConvolverState::fading))
            {
                convolver->share = gainOf (*convolver);
                setPairState (*convolver, ConvolverState::fading);
            }
        }

        currentTarget = target;
        fallbackPair.store (target);
    }

    // The pairs heard, which a block on the fallback path plays on as they stand. More fading at once than
    // that holds (loads far faster than the crossfade) leave out the oldest, the quietest.
    int heard = 0;

    for (auto* convolver : convolvers)
    {
        const int state = convolver->state.load();
        heard +=
            convolver->channel == 0 && (state == ConvolverState::active || state == ConvolverState::fading) ? 1 : 0;
    }

    numPlaying = 0;

    for (auto* convolver : convolvers)
    {
        const int state = convolver->state.load();

        if (convolver->channel != 0 || (state != ConvolverState::active && state != ConvolverState::fading))
            continue;

        if (heard-- > maxPlaying && state == ConvolverState::fading)
            setPairState (*convolver, ConvolverState::done);
        else if (numPlaying < maxPlaying)
            playing[numPlaying++] = convolver;
    }

    playPairs (buffer, startSample, n, numChannels);

    // Once the newest pair is fully in, the mixture it took over from is done.
    if (currentTarget != nullptr && currentTarget->level >= 1.0f && numPlaying > 1)
    {
        for (int p = 0; p < numPlaying; ++p)
            if (playing[p] != currentTarget)
                setPairState (*playing[p], ConvolverState::done);

        playing[0] = currentTarget;
        numPlaying = 1;
    }

    for (int ch = 0; ch < numChannels; ++ch)
        buffer.copyFrom (ch, startSample, mixBuffer, ch, 0, n);

    lock.exit();
}

void ROVUConvolver::processFallback (juce::AudioBuffer<float>& buffer, int startSample, int n, int numChannels,
                                     int64_t chunkStart)
{
    audioInFallback.store (true);

    if (numPlaying > 0)
    {
        // The pairs heard play on, every fade going on where it stands; a pair that has faded out is
        // marked done once the lock is taken again.
        for (int ch = 0; ch < numChannels; ++ch)
            mixBuffer.clear (ch, 0, n);

        for (int p = 0; p < numPlaying; ++p)
            catchUp (*playing[p], chunkStart, chunkStart - playing[p]->fedUpTo, numChannels);

        playPairs (buffer, startSample, n, numChannels);

        for (int ch = 0; ch < numChannels; ++ch)
            buffer.copyFrom (ch, startSample, mixBuffer, ch, 0, n);

        audioInFallback.store (false);
        return;
    }

    // Nothing heard yet: the pair a load published when nothing played, at full level, or silence.
    auto* left = fallbackPair.load();

    if (left != nullptr)
        catchUp (*left, chunkStart, chunkStart - left->fedUpTo, numChannels);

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

    if (left != nullptr)
        left->fedUpTo = chunkStart + n;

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
