#include "BlockDelayLine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

BlockDelayLine::BlockDelayLine (int maximumDelayInSamples) : maximumDelay (std::max (0, maximumDelayInSamples)) {}

void BlockDelayLine::prepare (int numChannels, int maximumBlockSize)
{
    maximumRun = std::max (1, maximumBlockSize);
    // The newest run plus the two samples around the longest delay behind its first sample.
    size = maximumDelay + 1 + maximumRun;
    channels.assign ((size_t)std::max (0, numChannels), Channel{});

    for (auto& channel : channels)
        channel.ring.assign ((size_t)size, 0.0f);
}

void BlockDelayLine::reset() noexcept
{
    for (auto& channel : channels)
    {
        std::fill (channel.ring.begin(), channel.ring.end(), 0.0f);
        channel.writePos = 0;
    }
}

void BlockDelayLine::setDelay (float newDelay) noexcept
{
    delay = newDelay > 0.0f ? std::min (newDelay, (float)maximumDelay) : 0.0f;
    delayWhole = (int)std::floor (delay);
    delayFraction = delay - (float)delayWhole;
}

void BlockDelayLine::process (int channel, float* data, int n) noexcept
{
    if (channel < 0 || channel >= (int)channels.size())
        return;

    auto& state = channels[(size_t)channel];
    float* ring = state.ring.data();
    const float f = delayFraction;

    for (int start = 0; start < n;)
    {
        const int count = std::min (n - start, maximumRun);
        float* block = data + start;

        const int first = std::min (count, size - state.writePos);
        std::memcpy (ring + state.writePos, block, (size_t)first * sizeof (float));
        std::memcpy (ring, block + first, (size_t)(count - first) * sizeof (float));

        // a: the sample D back from each written one; b: the one before it. With no delay the block is
        // its own output.
        int a = state.writePos - delayWhole;
        a += a < 0 ? size : 0;
        const int toRead = delayWhole == 0 && f == 0.0f ? 0 : count;

        for (int done = 0; done < toRead;)
        {
            int b = a == 0 ? size - 1 : a - 1;
            // Runs in which neither a nor b wraps; a sample at a == 0 takes its b from the ring's end.
            const int run = a == 0 ? 1 : std::min (count - done, size - a);
            const float* __restrict x1 = ring + a;
            const float* __restrict x2 = ring + b;
            float* __restrict y = block + done;

            for (int i = 0; i < run; ++i)
                y[i] = x1[i] + f * (x2[i] - x1[i]);

            done += run;
            a += run;
            a -= a >= size ? size : 0;
        }

        state.writePos += count;
        state.writePos -= state.writePos >= size ? size : 0;
        start += count;
    }
}
