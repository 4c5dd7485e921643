#include "ImpulseShaping.h"

#include "AudioMath.h"
#include "VectorOps.h"

#include <algorithm>
#include <cmath>

namespace impulse_shaping
{
namespace
{
float fractionOrDefault (float value, float fallback) noexcept
{
    return std::isfinite (value) ? juce::jlimit (0.0f, 1.0f, value) : fallback;
}

int roundToSample (double value) noexcept { return (int)std::lround (value); }
} // namespace

ShapedImpulse shapeImpulse (const juce::AudioBuffer<float>& stretched, const ImpulseSegment& segment)
{
    ShapedImpulse result;

    const int sourceChannels = stretched.getNumChannels();
    const int length = sourceChannels > 0 ? stretched.getNumSamples() : 0;

    // Fractions outside 0..1 (a damaged state) are held inside the stretched impulse.
    const float startFraction = fractionOrDefault (segment.start, 0.0f);
    const float endFraction = fractionOrDefault (segment.end, 1.0f);
    const int s = roundToSample ((double)startFraction * length);
    const int e = juce::jmax (s, roundToSample ((double)endFraction * length));
    const int segmentLength = e - s;
    const int readPosition = segment.reverse ? length - e : s;

    result.segmentLength = segmentLength;
    result.buffer.setSize (2, segmentLength);
    auto& out = result.buffer;

    if (segmentLength == 0)
        return result;

    for (int ch = 0; ch < 2; ++ch)
    {
        auto* dest = out.getWritePointer (ch);

        if (stretched.hasBeenCleared())
            vec::clear (dest, segmentLength);
        else
            vec::copy (dest, stretched.getReadPointer (juce::jmin (ch, sourceChannels - 1), readPosition),
                       segmentLength);

        if (segment.reverse)
            std::reverse (dest, dest + segmentLength);

        for (int i = 0; i < segmentLength; ++i)
            dest[i] = audiomath::zeroIfNonFinite (dest[i]);
    }

    applyFades (out, segment.fadeIn, segment.fadeOut);
    trimTrailingSilence (out);
    normaliseEnergy (out);
    return result;
}

void applyFades (juce::AudioBuffer<float>& segment, float fadeIn, float fadeOut)
{
    const int length = segment.getNumSamples();
    const int fi = roundToSample (fractionOrDefault (fadeIn, 0.0f) * 0.5 * length);
    const int fo = roundToSample (fractionOrDefault (fadeOut, 0.0f) * 0.5 * length);

    for (int ch = 0; ch < segment.getNumChannels(); ++ch)
    {
        auto* data = segment.getWritePointer (ch);

        for (int k = 0; k < fi; ++k)
            data[k] *= (float)k / (float)fi;

        auto* tail = data + (length - fo);

        for (int k = 0; k < fo; ++k)
            tail[k] *= 1.0f - (float)k / (float)fo;
    }
}

void trimTrailingSilence (juce::AudioBuffer<float>& segment)
{
    const int length = segment.getNumSamples();

    if (length == 0 || segment.getNumChannels() == 0)
        return;

    int quiet = length;

    for (int ch = 0; ch < segment.getNumChannels(); ++ch)
    {
        const auto* data = segment.getReadPointer (ch);
        int count = 0;

        while (count < length && std::abs (data[length - 1 - count]) < trimThreshold)
            ++count;

        quiet = juce::jmin (quiet, count);
    }

    const int newLength = juce::jmax (1, length - quiet);

    if (newLength < length)
        segment.setSize (segment.getNumChannels(), newLength, true, false, true);
}

void normaliseEnergy (juce::AudioBuffer<float>& segment)
{
    const int length = segment.getNumSamples();
    double energy = 0.0;

    for (int ch = 0; ch < segment.getNumChannels(); ++ch)
    {
        const auto* data = segment.getReadPointer (ch);
        double sum = 0.0;

        for (int i = 0; i < length; ++i)
            sum += (double)data[i] * (double)data[i];

        energy = juce::jmax (energy, sum);
    }

    if (energy < 1.0e-8)
        return;

    segment.applyGain ((float)(targetLevel / std::sqrt (energy)));
}
} // namespace impulse_shaping
