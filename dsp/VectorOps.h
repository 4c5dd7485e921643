#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The handful of vector operations the audio and display code uses.
namespace vec
{
inline void clear (float* dest, int n) noexcept { juce::FloatVectorOperations::clear (dest, n); }

inline void copy (float* dest, const float* src, int n) noexcept { juce::FloatVectorOperations::copy (dest, src, n); }

// dest[i] = src[i] * scalar
inline void multiply (float* dest, const float* src, float scalar, int n) noexcept
{
    juce::FloatVectorOperations::multiply (dest, src, scalar, n);
}

// dest[i] *= scalar
inline void multiply (float* dest, float scalar, int n) noexcept
{
    juce::FloatVectorOperations::multiply (dest, scalar, n);
}

// dest[i] += src[i] * scalar
inline void multiplyAdd (float* dest, const float* src, float scalar, int n) noexcept
{
    juce::FloatVectorOperations::addWithMultiply (dest, src, scalar, n);
}

// dest[i] = a[i] * b[i]
inline void multiply (float* dest, const float* a, const float* b, int n) noexcept
{
    juce::FloatVectorOperations::multiply (dest, a, b, n);
}

inline float maxAbs (const float* src, int n) noexcept
{
    if (n <= 0)
        return 0.0f;

    const auto range = juce::FloatVectorOperations::findMinAndMax (src, n);
    return std::max (std::abs (range.getStart()), std::abs (range.getEnd()));
}
} // namespace vec
