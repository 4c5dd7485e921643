#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cfloat>
#include <cmath>

// Restarts a ramp only for a target that really differs from the current one
// (relative tolerance FLT_EPSILON, or closer than FLT_MIN); non-finite targets are ignored.
template <typename SmoothedType>
void setSmoothedTarget (SmoothedType& smoothed, float newTarget) noexcept
{
    if (! std::isfinite (newTarget))
        return;

    const float current = smoothed.getTargetValue();
    const float difference = std::abs (newTarget - current);

    if (difference < FLT_MIN || difference <= FLT_EPSILON * std::max (std::abs (newTarget), std::abs (current)))
        return;

    smoothed.setTargetValue (newTarget);
}
