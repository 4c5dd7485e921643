#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

// One block of a steady two-channel test signal: a tone of frequency[c] and amplitude[c] in channel c,
// from sample `start` of the whole signal on.
inline void fillToneBlock (juce::AudioBuffer<float>& block, int start, double rate, const double (&frequency)[2],
                           const double (&amplitude)[2])
{
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            const double t = (double)(start + i) / rate;
            block.setSample (c, i,
                             (float)(amplitude[c] *
                                     std::sin (2.0 * juce::MathConstants<double>::pi * frequency[c] * t + (double)c)));
        }
}
