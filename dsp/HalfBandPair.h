#pragma once

#include <array>
#include <vector>

// Per-sample 2:1 decimation and 1:2 interpolation through half-band polyphase IIR filters (two
// allpass chains each), for two channels: lets a process that runs on every other sample sit in a
// per-sample loop. The same filter design as the framework's oversampler stages.
class HalfBandPair
{
public:
    static constexpr int numChannels = 2;

    HalfBandPair();

    void reset() noexcept;
    // Flushes states that have decayed to denormal size.
    void snapToZero() noexcept;

    // Two consecutive samples in (the earlier first), one sample at half the rate out.
    float down (int channel, float earlier, float later) noexcept;
    // One sample at half the rate in, two consecutive samples out.
    void up (int channel, float input, float& earlier, float& later) noexcept;

    // Delay of a low tone through down() then up(), in samples at the full rate.
    double getLatency() const noexcept { return latency; }

private:
    struct Chain
    {
        std::vector<float> coefficients;
        int directStages = 0;
        std::array<std::vector<float>, numChannels> state;
    };

    static Chain design (float transitionWidth, float stopbandDb);

    Chain downChain, upChain;
    std::array<float, numChannels> delayedDown{};
    double latency = 0.0;
};
