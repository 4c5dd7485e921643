#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <vector>

// A Digital delay at full feedback, so that every repeat goes through the loop's saturation: a loud noise
// burst, then a full-scale 200 Hz tone. Rendered offline (the pitch worker waited for), so two renders of the
// same code are identical. Returns the left output.
template <typename Delay>
std::vector<float> renderSaturatingDelay (float semitones)
{
    const double rate = 48000.0;
    const int block = 512;
    Delay delay;
    delay.setDelayTime (60.0f);
    delay.setTimeWidth (0.0f);
    delay.setDigitalMode (true);
    delay.setQuality (1.0f);
    delay.setFeedback (1.1f);
    delay.setCuts (20.0f, 18000.0f);
    delay.setModulation (1.0f, 0.0f);
    delay.setPitch (semitones, true);
    delay.setMix (1.0f);
    delay.setRealTime (false);
    delay.prepare ({rate, (juce::uint32)block, 2});

    juce::Random random (11);
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, block);

    for (int start = 0; start < (int)(1.5 * rate); start += block)
    {
        for (int i = 0; i < block; ++i)
        {
            const double t = (start + i) / rate;
            const float x = t < 0.3 ? 1.6f * (random.nextFloat() - 0.5f)
                                    : (float)std::sin (2.0 * juce::MathConstants<double>::pi * 200.0 * t);
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }

        delay.process (buffer, block);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
    }

    return out;
}
