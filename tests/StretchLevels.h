#pragma once

// Levels of a stretched reverb as a listener hears them, for comparing two renders of one impulse.

#include "dsp/PlannerSafeFft.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace stretch_levels
{
constexpr double offlineRate = 48000.0;

// Two different noises under one exponential decay: a reverb-like impulse.
inline juce::AudioBuffer<float> decayingNoise (double seconds, int seed = 7)
{
    const int length = (int)std::lround (seconds * offlineRate);
    juce::AudioBuffer<float> buffer (2, length);
    juce::Random random (seed);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * std::exp (-3.0f * (float)i / (float)length));

    return buffer;
}

inline double decibels (double energy) { return 10.0 * std::log10 (energy + 1.0e-30); }

// What a listener hears of a stretched reverb: its level over time and its spectral balance.
struct Levels
{
    std::vector<double> inTime;          // dB per channel and quarter second
    std::vector<double> inBands;         // dB per channel and third-octave band, 100 Hz to 16 kHz, whole render
    std::vector<double> bandUncertainty; // dB: a noise band of B Hz measured over T s varies by 4.34 / sqrt (B T)
};

inline Levels measure (const juce::AudioBuffer<float>& buffer, int length)
{
    Levels levels;
    const int cell = (int)(0.25 * offlineRate);
    constexpr int order = 12, size = 1 << order;
    PlannerSafeFft fft (order);
    std::vector<float> frame (2 * size);

    for (int ch = 0; ch < 2; ++ch)
    {
        const float* x = buffer.getReadPointer (ch);

        for (int start = 0; start + cell <= length; start += cell)
        {
            double energy = 0.0;
            for (int i = start; i < start + cell; ++i)
                energy += (double)x[i] * x[i];
            levels.inTime.push_back (decibels (energy));
        }

        std::vector<double> power (size / 2 + 1, 0.0);

        for (int start = 0; start + size <= length; start += size / 2)
        {
            for (int i = 0; i < size; ++i)
                frame[(size_t)i] =
                    x[start + i] * (0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float)i / size));

            fft.performFrequencyOnlyForwardTransform (frame.data(), true);

            for (int k = 0; k <= size / 2; ++k)
                power[(size_t)k] += (double)frame[(size_t)k] * frame[(size_t)k];
        }

        for (double low = 100.0; low < 16000.0; low *= std::pow (2.0, 1.0 / 3.0))
        {
            const int from = (int)(low * size / offlineRate),
                      to = std::max (from + 1, (int)(low * std::pow (2.0, 1.0 / 3.0) * size / offlineRate));
            double energy = 0.0;
            for (int k = from; k < to; ++k)
                energy += power[(size_t)k];
            levels.inBands.push_back (decibels (energy));
            levels.bandUncertainty.push_back (4.34 /
                                              std::sqrt ((to - from) * offlineRate / size * length / offlineRate));
        }
    }

    return levels;
}

// Largest level difference over the cells within 40 dB of the loudest, less what chance allows there:
// three standard deviations of the difference of two noise bands measured alike.
inline double largestDifference (const std::vector<double>& reference, const std::vector<double>& other,
                                 const std::vector<double>& uncertainty = {})
{
    const double loudest = *std::max_element (reference.begin(), reference.end());
    double largest = 0.0;

    for (size_t i = 0; i < reference.size(); ++i)
    {
        const double chance = uncertainty.empty() ? 0.0 : 3.0 * std::sqrt (2.0) * uncertainty[i];

        if (reference[i] > loudest - 40.0)
            largest = std::max (largest, std::abs (reference[i] - other[i]) - chance);
    }

    return std::max (0.0, largest);
}

} // namespace stretch_levels
