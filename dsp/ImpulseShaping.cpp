/*
 * Turns a stretched impulse into a two-channel segment. The segment is cut by its start and end
 * fractions, optionally played backwards, faded, trimmed of trailing quiet and scaled so the
 * louder channel's root-sum-square is targetLevel. shapeImpulse runs the per-channel cut and the
 * energy sums through runSideBySide, with each lambda writing only its own channel and array slot.
 * The public helpers repeat these steps on a whole buffer.
 */
#include "ImpulseShaping.h"

#include "AudioMath.h"
#include "SideBySide.h"
#include "VectorOps.h"

#include <algorithm>
#include <cmath>

namespace impulse_shaping
{
namespace
{
float fractionOrDefault (float value, float fallback) noexcept
{
    // NaN or infinity gives the fallback; other values are clamped, so 1.3 becomes 1.
    return std::isfinite (value) ? juce::jlimit (0.0f, 1.0f, value) : fallback;
}

int roundToSample (double value) noexcept { return (int)std::lround (value); }

// Samples below the trim threshold at the end of one channel.
int quietSamplesAtEnd (const float* data, int length) noexcept
{
    int count = 0;

    // A channel that is quiet throughout returns its whole length.
    while (count < length && std::abs (data[length - 1 - count]) < trimThreshold)
        ++count;

    return count;
}

// Scales the louder channel's energy to the target level; a near-silent segment is left as it is.
void applyGainForEnergy (juce::AudioBuffer<float>& segment, double energy)
{
    if (energy < 1.0e-8)
        return;

    // The gain is targetLevel / sqrt(energy): an energy of 4 gives 0.0625, which brings the
    // root-sum-square to 0.125.
    segment.applyGain ((float)(targetLevel / std::sqrt (energy)));
}

double energyOf (const float* data, int length) noexcept
{
    double sum = 0.0;

    for (int i = 0; i < length; ++i)
        sum += (double)data[i] * (double)data[i];

    return sum;
}

void applyFades (float* data, int length, float fadeIn, float fadeOut) noexcept
{
    // Each fade covers its fraction of half the segment, so the two never overlap: fadeIn 0.5 on
    // 1000 samples ramps the first 250. The fade-in runs from 0 up to (fi - 1) / fi, and the
    // fade-out from 1 down to 1 / fo.
    const int fi = roundToSample (fractionOrDefault (fadeIn, 0.0f) * 0.5 * length);
    const int fo = roundToSample (fractionOrDefault (fadeOut, 0.0f) * 0.5 * length);

    for (int k = 0; k < fi; ++k)
        data[k] *= (float)k / (float)fi;

    auto* tail = data + (length - fo);

    for (int k = 0; k < fo; ++k)
        tail[k] *= 1.0f - (float)k / (float)fo;
}
} // namespace

ShapedImpulse shapeImpulse (const juce::AudioBuffer<float>& stretched, const ImpulseSegment& segment)
{
    ShapedImpulse result;

    const int sourceChannels = stretched.getNumChannels();
    const int length = sourceChannels > 0 ? stretched.getNumSamples() : 0;

    // Fractions outside 0..1 (a damaged state) are held inside the stretched impulse.
    const float startFraction = fractionOrDefault (segment.start, 0.0f);
    const float endFraction = fractionOrDefault (segment.end, 1.0f);
    // Start 0.1 and end 0.4 on 1000 samples give s = 100 and e = 400; when reversed, samples
    // 600..899 are read and then flipped. The jmax below keeps the length from going negative when
    // end precedes start.
    const int s = roundToSample ((double)startFraction * length);
    const int e = juce::jmax (s, roundToSample ((double)endFraction * length));
    const int segmentLength = e - s;
    const int readPosition = segment.reverse ? length - e : s;

    result.segmentLength = segmentLength;
    result.buffer.setSize (2, segmentLength);
    auto& out = result.buffer;

    if (segmentLength == 0)
        return result;

    // The channels are cut, faded and measured side by side; trim and gain take both.
    // Pointers are taken here: the two sides never touch the buffer's own state.
    int quiet[2]{};
    double energy[2]{};
    float* const channels[2]{out.getWritePointer (0), out.getWritePointer (1)};

    const auto cut = [&] (int ch)
    {
        auto* dest = channels[ch];

        // A cleared source is written as zeros without being read; a mono source fills both
        // channels through the jmin on the channel index.
        if (stretched.hasBeenCleared())
            vec::clear (dest, segmentLength);
        else
            vec::copy (dest, stretched.getReadPointer (juce::jmin (ch, sourceChannels - 1), readPosition),
                       segmentLength);

        if (segment.reverse)
            std::reverse (dest, dest + segmentLength);

        for (int i = 0; i < segmentLength; ++i)
            dest[i] = audiomath::zeroIfNonFinite (dest[i]);

        applyFades (dest, segmentLength, segment.fadeIn, segment.fadeOut);
        quiet[ch] = quietSamplesAtEnd (dest, segmentLength);
    };

    runSideBySide ([&] { cut (1); }, [&] { cut (0); });

    // Trimmed by the smaller quiet count so that no loud sample of either channel is lost, keeping
    // at least one sample: quiet tails of 300 and 120 on 1000 samples leave 880.
    const int trimmedLength = juce::jmax (1, segmentLength - juce::jmin (quiet[0], quiet[1]));

    runSideBySide ([&] { energy[1] = energyOf (channels[1], trimmedLength); },
                   [&] { energy[0] = energyOf (channels[0], trimmedLength); });

    if (trimmedLength < segmentLength)
        out.setSize (2, trimmedLength, true, false, true);

    // Both channels take the gain set by the louder one, so their balance is kept.
    applyGainForEnergy (out, juce::jmax (energy[0], energy[1]));
    return result;
}

void applyFades (juce::AudioBuffer<float>& segment, float fadeIn, float fadeOut)
{
    for (int ch = 0; ch < segment.getNumChannels(); ++ch)
        applyFades (segment.getWritePointer (ch), segment.getNumSamples(), fadeIn, fadeOut);
}

void trimTrailingSilence (juce::AudioBuffer<float>& segment)
{
    const int length = segment.getNumSamples();

    if (length == 0 || segment.getNumChannels() == 0)
        return;

    int quiet = length;

    for (int ch = 0; ch < segment.getNumChannels(); ++ch)
        quiet = juce::jmin (quiet, quietSamplesAtEnd (segment.getReadPointer (ch), length));

    const int newLength = juce::jmax (1, length - quiet);

    if (newLength < length)
        segment.setSize (segment.getNumChannels(), newLength, true, false, true);
}

void normaliseEnergy (juce::AudioBuffer<float>& segment)
{
    double energy = 0.0;

    // Works on any number of channels; the loudest one sets the gain.
    for (int ch = 0; ch < segment.getNumChannels(); ++ch)
        energy = juce::jmax (energy, energyOf (segment.getReadPointer (ch), segment.getNumSamples()));

    applyGainForEnergy (segment, energy);
}
} // namespace impulse_shaping
