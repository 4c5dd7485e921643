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

// Ends a running ramp at its target.
template <typename SmoothedType>
void snapRamp (SmoothedType& smoothed) noexcept
{
    smoothed.setCurrentAndTargetValue (smoothed.getTargetValue());
}
} // namespace audiomath
