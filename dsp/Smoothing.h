#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cfloat>
#include <cmath>

// Restarts a ramp only for a target that really differs from the current one
// (relative tolerance FLT_EPSILON, or closer than FLT_MIN); non-finite targets are ignored.
template <typename SmoothedType>
void setSmoothedTarget (SmoothedType& smoothed, float newTarget) noexcept
{
    if (!std::isfinite (newTarget))
        return;

    const float current = smoothed.getTargetValue();
    const float difference = std::abs (newTarget - current);

    if (difference < FLT_MIN || difference <= FLT_EPSILON * std::max (std::abs (newTarget), std::abs (current)))
        return;

    smoothed.setTargetValue (newTarget);
}

// Length of the crossfade that hides a switch (a module on or off, a mode, a curve).
constexpr double switchFadeSeconds = 0.05;

// Length of the linear glide a continuous setting takes to a new value.
constexpr double parameterGlideSeconds = 0.1;

// Samples of that glide at a rate (whole samples, rounded down).
inline int parameterGlideSamples (double sampleRate) noexcept
{
    return (int)std::floor (parameterGlideSeconds * sampleRate);
}

// Starts a 0-to-1 crossfade weight from 0, with the ramp length the weight was reset to.
template <typename SmoothedType>
void startSwitchFade (SmoothedType& weight) noexcept
{
    weight.setCurrentAndTargetValue (0.0f);
    weight.setTargetValue (1.0f);
}

// Blends the channels of `from` into those of `into` along a weight ramp, both channels on the same
// weight: into = from + w * (into - from).
template <typename SmoothedType>
void crossfadeInto (SmoothedType& weight, const float* const* from, float* const* into, int numChannels,
                    int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float w = weight.getNextValue();

        for (int c = 0; c < numChannels; ++c)
            into[c][i] = from[c][i] + w * (into[c][i] - from[c][i]);
    }
}

// Multiplies the channels by a fade's next values, times weights (one per sample) when given; nothing
// to do while the fade stands at 1 without weights.
template <typename SmoothedType>
void weighInput (SmoothedType& fade, const float* weights, float* const* channels, int numChannels,
                 int numSamples) noexcept
{
    if (weights == nullptr && !fade.isSmoothing() && fade.getCurrentValue() == 1.0f)
        return;

    for (int i = 0; i < numSamples; ++i)
    {
        const float g = fade.getNextValue() * (weights != nullptr ? weights[i] : 1.0f);

        for (int c = 0; c < numChannels; ++c)
            channels[c][i] *= g;
    }
}

// Samples a juce::dsp::DryWetMixer takes to reach a new mix (its fixed 50 ms ramp), plus one.
inline int mixerFadeSamples (double sampleRate) noexcept { return (int)std::ceil (0.05 * sampleRate) + 1; }

// The input of a module with memory (delay lines, convolvers), taken in along its mixer's ramp: from
// silence when the module starts from rest, out as it is mixed to 0, so that nothing it holds begins
// or ends at once. Times the chain's own weights (a stop of the chain, a solo) where given.
class InputFade
{
public:
    void prepare (double sampleRate) noexcept
    {
        fade.reset (mixerFadeSamples (sampleRate));
        fade.setCurrentAndTargetValue (fade.getTargetValue());
    }

    // Toward full input while the module is heard, toward none while it is mixed out.
    void follow (bool takesInput) noexcept { setSmoothedTarget (fade, takesInput ? 1.0f : 0.0f); }

    void startFromRest (bool takesInput) noexcept
    {
        fade.setCurrentAndTargetValue (0.0f);
        follow (takesInput);
    }

    void standAt (bool takesInput) noexcept { fade.setCurrentAndTargetValue (takesInput ? 1.0f : 0.0f); }

    void apply (const float* weights, float* const* channels, int numChannels, int numSamples) noexcept
    {
        weighInput (fade, weights, channels, numChannels, numSamples);
    }

private:
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> fade{1.0f};
};

// Stands a juce::dsp::DryWetMixer at fully dry at once, so that a mix set next glides up from dry.
template <typename Mixer>
void restMixerAtDry (Mixer& mixer)
{
    mixer.setWetMixProportion (0.0f);
    mixer.reset();
}
