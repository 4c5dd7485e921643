#pragma once

#include <vector>

// A delay line with linear interpolation whose delay holds over each block. A block is written into
// the ring first and read back in runs that never wrap, so the work vectorises. Delay d gives
// x[t - D] + f (x[t - D - 1] - x[t - D]) with D = floor (d), f = d - D: with delay 0 a sample comes
// straight back out. With a fade length, a new delay crossfades from the old read point to the new
// one over that many samples (at once while nothing was written since a reset); a delay set during
// a fade is taken when it ends.
class BlockDelayLine
{
public:
    explicit BlockDelayLine (int maximumDelayInSamples);

    // Allocates the rings for blocks of up to maximumBlockSize samples (longer ones are split); a
    // fade length of 0 makes every change of delay immediate.
    void prepare (int numChannels, int maximumBlockSize, int fadeSamples = 0);

    // Clears the contents and ends a fade at the newest delay.
    void reset() noexcept;

    // Clamped to [0, getMaximumDelayInSamples()]; a NaN counts as 0. getDelay gives the newest delay set.
    void setDelay (float newDelay) noexcept;
    float getDelay() const noexcept { return pendingDelay >= 0.0f ? pendingDelay : delay; }
    int getMaximumDelayInSamples() const noexcept { return maximumDelay; }

    // Replaces data[0 .. n) of one channel by the delayed signal, without moving a fade on. A channel
    // that was not prepared is left as it is.
    void process (int channel, float* data, int n) noexcept;

    // Processes channels 0 .. numChannels - 1 of one block alike, then moves a fade on by n.
    void process (float* const* data, int numChannels, int n) noexcept;

private:
    struct Channel
    {
        std::vector<float> ring;
        int writePos = 0;
    };

    struct ReadPoint
    {
        int whole = 0;
        float fraction = 0.0f;

        bool isZero() const noexcept { return whole == 0 && fraction == 0.0f; }
    };

    static ReadPoint readPointOf (float d) noexcept;
    void readBack (const float* ring, int writePos, ReadPoint point, float* y, int count) const noexcept;
    void startFade (float newDelay) noexcept;

    std::vector<Channel> channels;
    std::vector<float> fadeScratch; // the old read point's output during a fade
    int maximumDelay = 0;
    int maximumRun = 1;
    int size = 1;
    float delay = 0.0f;
    ReadPoint current, previous;
    int fadeLength = 0;
    int fadeDone = 0;
    float pendingDelay = -1.0f;
    bool written = false; // a sample was written since the last reset
};
