#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <vector>

// First-order antiderivative anti-aliasing of a memoryless curve: each output is the mean of the
// curve over the straight line from the previous input to the current one. Steps smaller than
// epsilon use the curve at their midpoint instead. Curves must be bounded by +-1.
template <typename Curve>
class AntiderivativeClipper
{
public:
    void prepare (const juce::dsp::ProcessSpec& processSpec)
    {
        numChannels = (int)processSpec.numChannels;
        lastInput.assign ((size_t)numChannels, 0.0f);
        lastAntiderivative.assign ((size_t)numChannels, 0.0f);
    }

    void reset() noexcept
    {
        std::fill (lastInput.begin(), lastInput.end(), 0.0f);
        std::fill (lastAntiderivative.begin(), lastAntiderivative.end(), 0.0f);
    }

    // In place, sample by sample across the channels; numSamples <= 0 means the whole block.
    // Channels beyond the prepared count are silenced.
    void process (juce::dsp::AudioBlock<float>& block, int numSamples) noexcept
    {
        const auto available = (int)block.getNumSamples();
        const int n = numSamples <= 0 ? available : juce::jmin (numSamples, available);
        const auto channels = (int)block.getNumChannels();

        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
            {
                float& sample = block.getChannelPointer ((size_t)c)[i];
                sample = c < numChannels ? processSample (c, sample) : 0.0f;
            }
    }

    float processSample (int channel, float x) noexcept
    {
        const float previous = lastInput[(size_t)channel];
        const float antiderivative = Curve::antiderivative (x);
        const float difference = x - previous;
        const float y = std::abs (difference) > epsilon
                            ? (antiderivative - lastAntiderivative[(size_t)channel]) / difference
                            : Curve::value (0.5f * (previous + x));

        lastAntiderivative[(size_t)channel] = antiderivative;
        lastInput[(size_t)channel] = x;

        // Both curves stay within +-1, and so does their mean; the quotient's rounding error
        // (up to about 4e-5 with a 12 dB drive) must not lift the output above the ceiling.
        return juce::jlimit (-1.0f, 1.0f, y);
    }

    float epsilon = 0.009f;
    std::vector<float> lastInput, lastAntiderivative;
    int numChannels = 0;
};

struct HardClipCurve
{
    static float value (float x) noexcept { return x < -1.0f ? -1.0f : juce::jmin (1.0f, x); }

    static float antiderivative (float x) noexcept
    {
        return std::abs (x) <= 1.0f ? 0.5f * x * x : (x < 0.0f ? -x : x) - 0.5f;
    }
};

struct TanhCurve
{
    static float value (float x) noexcept { return std::tanh (x); }

    static float antiderivative (float x) noexcept
    {
        const float magnitude = std::abs (x);
        return magnitude < 20.0f ? std::log (std::cosh (magnitude)) : magnitude - 0.693147f;
    }
};

using ADAAclipper = AntiderivativeClipper<HardClipCurve>;
using ADAAtanh = AntiderivativeClipper<TanhCurve>;

// The output clipper: a drive by the inverse ceiling, one of three curves (saturation, cubic soft
// clip, hard clip), optionally at four times the rate, then the ceiling gain.
class HighQualityClipper
{
public:
    enum Curve
    {
        none = -1,
        saturation = 0,
        softClip = 1,
        hardClip = 2
    };

    HighQualityClipper();

    // Preparation thread: rebuilds the oversampler for the block size and clears every state.
    void prepare (const juce::dsp::ProcessSpec& processSpec);

    // Oversampler, gains (snapped to their targets) and curve states back to rest.
    void reset() noexcept;

    // Render thread. modeIndex counts "Saturation", "Soft Clip", "Hard Clip", then their HQ twins.
    // A change of curve resets; a change between a mode and its HQ twin does not.
    void setParameters (bool bypassed, float headroomDecibels, int modeIndex) noexcept;

    // In place over the first numSamples samples of the buffer's first two channels.
    void process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    bool isBypassed() const noexcept { return clipperBypassed; }
    bool isOversampling() const noexcept { return oversamplingOn; }
    int getCurve() const noexcept { return clipCurve; }
    float getCeiling() const noexcept { return ceilingGain; }

    static float softClipSample (float x) noexcept;

private:
    void applyCurve (juce::dsp::AudioBlock<float>& block, int numSamples) noexcept;

    double sampleRate = 48000.0;
    double oversampledRate = 192000.0;
    bool oversamplingOn = false;
    int numChannels = 2;
    int oversamplingFactor = 4;
    juce::dsp::Oversampling<float> oversampling{2};
    bool oversamplerReady = false;
    int clipCurve = hardClip;
    ADAAclipper hardClipper;
    ADAAtanh tanhClipper;
    bool clipperBypassed = false;
    float ceilingGain = 1.0f;
    float driveGain = 1.0f;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> postGainSmoothed{1.0f};
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> preGainSmoothed{1.0f};
};
