#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

// Small numeric helpers shared by the processor and the modules.
namespace audiomath
{
inline float finiteOr (float value, float fallback) noexcept { return std::isfinite (value) ? value : fallback; }

inline float zeroIfNonFinite (float value) noexcept { return finiteOr (value, 0.0f); }

// 10^(dB/20), exactly 0 at or below the floor (and for non-finite input).
inline float decibelsToGain (float decibels, float floorDecibels = -100.0f) noexcept
{
    if (!std::isfinite (decibels) || decibels <= floorDecibels)
        return 0.0f;

    return std::pow (10.0f, decibels / 20.0f);
}

// A host tempo is used only when finite and positive.
inline bool isUsableTempo (double bpm) noexcept { return std::isfinite (bpm) && bpm > 0.0; }

// Filter cutoffs stay below 0.49 fs (and above lowest), whatever the request.
inline float clampCutoff (float hz, double sampleRate, float lowest = 1.0f) noexcept
{
    const auto highest = (float)(0.49 * sampleRate);
    return std::isfinite (hz) ? juce::jlimit (lowest, juce::jmax (lowest, highest), hz) : lowest;
}

// tanh within 4e-7 of the exact value everywhere: a rational fit (odd over even polynomial) up to 7.9,
// exactly +-1 from 9 on (where float tanh is 1 anyway), 0 for NaN. Several times cheaper than std::tanh.
inline float fastTanh (float x) noexcept
{
    const float magnitude = std::abs (x);

    if (!(magnitude < 9.0f))
        return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f);

    if (magnitude < 4.0e-4f)
        return x;

    const float y = juce::jlimit (-7.90531110763549805f, 7.90531110763549805f, x);
    const float y2 = y * y;
    float p = -2.76076847742355e-16f;
    p = p * y2 + 2.00018790482477e-13f;
    p = p * y2 - 8.60467152213735e-11f;
    p = p * y2 + 5.12229709037114e-08f;
    p = p * y2 + 1.48572235717979e-05f;
    p = p * y2 + 6.37261928875436e-04f;
    p = p * y2 + 4.89352455891786e-03f;
    float q = 1.19825839466702e-06f;
    q = q * y2 + 1.18534705686654e-04f;
    q = q * y2 + 2.26843463243900e-03f;
    q = q * y2 + 4.89352518554385e-03f;
    return y * p / q;
}

// Ends a running ramp at its target.
template <typename SmoothedType>
void snapRamp (SmoothedType& smoothed) noexcept
{
    smoothed.setCurrentAndTargetValue (smoothed.getTargetValue());
}
} // namespace audiomath
