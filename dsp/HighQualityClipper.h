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
// clip, hard clip), optionally at four times the rate, then the ceiling gain. A change of curve, of
// oversampling or of bypass crossfades from the old setting to the new one over 50 ms: the new
// setting runs in the second of two lanes (each with its own oversampler and curve states), started
// from rest, while the old lane plays on until the fade ends.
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

    // Preparation thread: rebuilds the oversamplers for the block size and clears every state.
    void prepare (const juce::dsp::ProcessSpec& processSpec);

    // Oversamplers, gains (snapped to their targets), curve states and any fade back to rest.
    void reset() noexcept;

    // Render thread. modeIndex counts "Saturation", "Soft Clip", "Hard Clip", then their HQ twins.
    // A change of curve, of oversampling or of bypass crossfades.
    void setParameters (bool bypassed, float headroomDecibels, int modeIndex) noexcept;

    // In place over the first numSamples samples of the buffer's first two channels.
    void process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    // Bypassed, with no fade running: process() leaves the buffer alone.
    bool isBypassed() const noexcept { return lanes[current].bypassed && !laneFade.isSmoothing(); }
    bool isOversampling() const noexcept { return lanes[current].oversampled; }
    int getCurve() const noexcept { return lanes[current].curve; }

    static float softClipSample (float x) noexcept;

private:
    using Smoothed = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    struct Lane
    {
        juce::dsp::Oversampling<float> oversampling{2};
        ADAAclipper hardClipper;
        ADAAtanh tanhClipper;
        int curve = hardClip;
        bool oversampled = false;
        bool bypassed = false;

        void reset() noexcept;
    };

    void runLane (Lane& lane, float* const* data, int channels, int n, Smoothed& preGain, Smoothed& postGain) noexcept;
    void applyCurve (Lane& lane, juce::dsp::AudioBlock<float>& block, int numSamples) noexcept;

    double sampleRate = 48000.0;
    double oversampledRate = 192000.0;
    int numChannels = 2;
    int oversamplingFactor = 4;
    bool oversamplerReady = false;
    Lane lanes[2];
    int current = 0;
    Smoothed laneFade{1.0f}; // weight of the current lane against the other
    juce::AudioBuffer<float> fadeBuffer;
    float ceilingGain = 1.0f;
    float driveGain = 1.0f;
    Smoothed postGainSmoothed{1.0f};
    Smoothed preGainSmoothed{1.0f};
};
