/*
 * Implements BlockDelayLine with one ring per channel of maximumDelay + 1 + one run; each run is
 * copied into the ring before it is read back at the current read point. The read points, the fade
 * and a delay queued during a fade are shared by all channels. The single-channel process only
 * reads them, while the multi-channel process moves the fade on once per block and starts a queued
 * fade when one ends. So every channel of a block must be processed before the fade moves.
 */
#include "BlockDelayLine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

BlockDelayLine::BlockDelayLine (int maximumDelayInSamples) : maximumDelay (std::max (0, maximumDelayInSamples)) {}

void BlockDelayLine::prepare (int numChannels, int maximumBlockSize, int fadeSamples)
{
    // With a maximum delay of 100 and blocks of 64, the ring holds 165 samples.
    maximumRun = std::max (1, maximumBlockSize);
    // The newest run plus the two samples around the longest delay behind its first sample.
    size = maximumDelay + 1 + maximumRun;
    channels.assign ((size_t)std::max (0, numChannels), Channel{});

    for (auto& channel : channels)
        channel.ring.assign ((size_t)size, 0.0f);

    fadeScratch.assign ((size_t)maximumRun, 0.0f);
    fadeLength = std::max (0, fadeSamples);
    reset();
}

void BlockDelayLine::reset() noexcept
{
    for (auto& channel : channels)
    {
        std::fill (channel.ring.begin(), channel.ring.end(), 0.0f);
        channel.writePos = 0;
    }

    // A delay queued during a fade is taken at once and without a fade, since the rings are now
    // silent.
    if (pendingDelay >= 0.0f)
    {
        delay = pendingDelay;
        current = readPointOf (delay);
        pendingDelay = -1.0f;
    }

    // fadeDone equal to fadeLength means no fade is running.
    fadeDone = fadeLength;
    written = false;
}

BlockDelayLine::ReadPoint BlockDelayLine::readPointOf (float d) noexcept
{
    // floor keeps the fraction in [0, 1): 2.75 gives 2 and 0.75.
    const auto whole = (int)std::floor (d);
    return {whole, d - (float)whole};
}

void BlockDelayLine::setDelay (float newDelay) noexcept
{
    // A NaN fails newDelay > 0 and so becomes 0.
    const float d = newDelay > 0.0f ? std::min (newDelay, (float)maximumDelay) : 0.0f;

    if (fadeDone < fadeLength)
    {
        // Only the newest request is kept; earlier ones made during the fade are dropped.
        pendingDelay = d;
        return;
    }

    // Nothing written since a reset: there is no old signal to fade from.
    if (fadeLength == 0 || !written)
    {
        delay = d;
        current = readPointOf (d);
        return;
    }

    if (d != delay)
        startFade (d);
}

void BlockDelayLine::startFade (float newDelay) noexcept
{
    previous = current;
    delay = newDelay;
    current = readPointOf (newDelay);
    fadeDone = 0;
}

void BlockDelayLine::readBack (const float* ring, int writePos, ReadPoint point, float* y, int count) const noexcept
{
    // a: the sample D back from each written one; b: the one before it.
    int a = writePos - point.whole;
    // writePos is where the block's first sample was written, so a points D samples before it.
    a += a < 0 ? size : 0;
    const float f = point.fraction;

    for (int done = 0; done < count;)
    {
        const int b = a == 0 ? size - 1 : a - 1;
        // Runs in which neither a nor b wraps; a sample at a == 0 takes its b from the ring's end.
        const int run = a == 0 ? 1 : std::min (count - done, size - a);
        const float* __restrict x1 = ring + a;
        const float* __restrict x2 = ring + b;
        float* __restrict out = y + done;

        for (int i = 0; i < run; ++i)
            out[i] = x1[i] + f * (x2[i] - x1[i]);

        done += run;
        a += run;
        a -= a >= size ? size : 0;
    }
}

void BlockDelayLine::process (int channel, float* data, int n) noexcept
{
    if (channel < 0 || channel >= (int)channels.size())
        return;

    auto& state = channels[(size_t)channel];
    float* ring = state.ring.data();
    written = written || n > 0;

    for (int start = 0; start < n;)
    {
        const int count = std::min (n - start, maximumRun);
        float* block = data + start;

        const int first = std::min (count, size - state.writePos);
        std::memcpy (ring + state.writePos, block, (size_t)first * sizeof (float));
        std::memcpy (ring, block + first, (size_t)(count - first) * sizeof (float));

        // fadeDone moves only after all channels, so a block split into runs offsets it by start.
        const int fadeAt = fadeDone + start;
        const bool fading = fadeAt < fadeLength;
        float* old = fadeScratch.data();

        if (fading)
        {
            // The old output is taken before the new read overwrites block; from a zero read point
            // it is the input itself.
            if (previous.isZero())
                std::memcpy (old, block, (size_t)count * sizeof (float));
            else
                readBack (ring, state.writePos, previous, old, count);
        }

        // With no delay the block is its own output.
        if (!current.isZero())
            readBack (ring, state.writePos, current, block, count);

        if (fading)
        {
            const float step = 1.0f / (float)fadeLength;

            for (int i = 0; i < count; ++i)
            {
                // With a fade of 4 that starts at this block, the weights are 0.25, 0.5, 0.75 and
                // 1.
                const float w = std::min (1.0f, (float)(fadeAt + i + 1) * step);
                block[i] = old[i] + w * (block[i] - old[i]);
            }
        }

        state.writePos += count;
        state.writePos -= state.writePos >= size ? size : 0;
        start += count;
    }
}

void BlockDelayLine::process (float* const* data, int numChannels, int n) noexcept
{
    for (int c = 0; c < numChannels; ++c)
        process (c, data[c], n);

    if (fadeDone >= fadeLength)
        return;

    // Moved once per block for all channels, which is why the single-channel process leaves it
    // alone.
    fadeDone = std::min (fadeLength, fadeDone + std::max (0, n));

    if (fadeDone == fadeLength && pendingDelay >= 0.0f)
    {
        const float next = pendingDelay;
        pendingDelay = -1.0f;

        // A queued delay equal to the one just reached starts no fade.
        if (next != delay)
            startFade (next);
    }
}
