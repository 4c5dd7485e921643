#pragma once

#include <vector>

// A delay line with linear interpolation whose delay holds over each block. A block is written into
// the ring first and read back in runs that never wrap, so the work vectorises. Delay d gives
// x[t - D] + f (x[t - D - 1] - x[t - D]) with D = floor (d), f = d - D: with delay 0 a sample comes
// straight back out.
class BlockDelayLine
{
public:
    explicit BlockDelayLine (int maximumDelayInSamples);

    // Allocates the rings for blocks of up to maximumBlockSize samples (longer ones are split).
    void prepare (int numChannels, int maximumBlockSize);

    // Clears the contents.
    void reset() noexcept;

    // Clamped to [0, getMaximumDelayInSamples()]; a NaN counts as 0.
    void setDelay (float newDelay) noexcept;
    float getDelay() const noexcept { return delay; }
    int getMaximumDelayInSamples() const noexcept { return maximumDelay; }

    // Replaces data[0 .. n) of one channel by the delayed signal. A channel that was not prepared
    // is left as it is.
    void process (int channel, float* data, int n) noexcept;

private:
    struct Channel
    {
        std::vector<float> ring;
        int writePos = 0;
    };

    std::vector<Channel> channels;
    int maximumDelay = 0;
    int maximumRun = 1;
    int size = 1;
    float delay = 0.0f;
    int delayWhole = 0;
    float delayFraction = 0.0f;
};
