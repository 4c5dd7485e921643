#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

// Bipolar tone control: positive tones raise a high-pass towards 1 kHz, negative tones lower a
// low-pass towards 1 kHz; 0 leaves 20 Hz to 20 kHz. The tone glides over 0.1 s.
class SimpleToneEffect
{
public:
    SimpleToneEffect();

    // Preparation thread. Clears the states and sets the cutoffs of the current target.
    void prepare (const juce::dsp::ProcessSpec& processSpec);

    // Tone in [-1, 1] (clamped); a new value starts a glide.
    void setTone (float newTone) noexcept;

    // Ends a running glide at its target, with a ramp of the given length for later glides.
    void snapRamp (int steps) noexcept;

    // Clears the filter states (nothing of earlier audio remains); cutoffs and glide stay.
    void reset() noexcept;

    // In place over the first numSamples samples of the first two channels.
    void process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

private:
    void updateCutoffs (float tone) noexcept;

    double sampleRate = 48000.0;
    int numChannels = 2;
    float toneTarget = 0.0f;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> smoothedTone{0.0f};
    float lowPassCutoff = 20000.0f;
    float highPassCutoff = 20.0f;
    juce::dsp::StateVariableTPTFilter<float> highPass, lowPass;
};
