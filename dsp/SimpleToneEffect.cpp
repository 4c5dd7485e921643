/*
 * Shapes up to two channels in place with a high-pass followed by a low-pass. setTone clamps the
 * tone and sets a glide target. While the glide runs, process steps it each sample and recomputes
 * both cutoffs; otherwise it filters channel by channel on fixed cutoffs. prepare sets the rate
 * and the filters' channel count.
 */
#include "SimpleToneEffect.h"

#include "AudioMath.h"
#include "Smoothing.h"

SimpleToneEffect::SimpleToneEffect()
{
    highPass.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    lowPass.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    highPass.setResonance (1.0f / juce::MathConstants<float>::sqrt2);
    lowPass.setResonance (1.0f / juce::MathConstants<float>::sqrt2);
    // Glide length at the default 48 kHz is 4800 samples; prepare keeps it, and only snapRamp sets
    // another.
    smoothedTone.reset (parameterGlideSamples (sampleRate));
}

void SimpleToneEffect::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    sampleRate = processSpec.sampleRate;
    numChannels = (int)processSpec.numChannels;
    highPass.prepare (processSpec);
    lowPass.prepare (processSpec);
    // Cutoffs of the target tone at the new rate, set before the filter states are cleared.
    updateCutoffs (toneTarget);
    highPass.reset();
    lowPass.reset();
}

void SimpleToneEffect::setTone (float newTone) noexcept
{
    toneTarget = juce::jlimit (-1.0f, 1.0f, audiomath::finiteOr (newTone, 0.0f));
    setSmoothedTarget (smoothedTone, toneTarget);
}

void SimpleToneEffect::snapRamp (int steps) noexcept
{
    smoothedTone.reset (steps);
    audiomath::snapRamp (smoothedTone);
}

void SimpleToneEffect::reset() noexcept
{
    highPass.reset();
    lowPass.reset();
}

void SimpleToneEffect::updateCutoffs (float tone) noexcept
{
    // One side always stays open: tone 0.5 gives a high-pass at 20 + 980 * 0.25 = 265 Hz with the
    // low-pass at 20 kHz, and tone -0.5 gives a low-pass at 1000 + 19000 * 0.25 = 5750 Hz.
    highPassCutoff = tone > 0.0f ? 20.0f + 980.0f * tone * tone : 20.0f;
    lowPassCutoff = tone > 0.0f ? 20000.0f : 1000.0f + 19000.0f * (tone + 1.0f) * (tone + 1.0f);
    highPass.setCutoffFrequency (audiomath::clampCutoff (highPassCutoff, sampleRate));
    lowPass.setCutoffFrequency (audiomath::clampCutoff (lowPassCutoff, sampleRate));
}

void SimpleToneEffect::process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const int n = juce::jlimit (0, buffer.getNumSamples(), numSamples);
    // No more channels than prepare announced, and never past the second.
    const int channels = juce::jmin (numChannels, buffer.getNumChannels(), 2);
    float* const* data = buffer.getArrayOfWritePointers();

    if (smoothedTone.isSmoothing())
    {
        // Gliding: both channels run sample by sample on the same cutoffs.
        for (int i = 0; i < n; ++i)
        {
            // The glide may end within the block; from there the last cutoffs stay.
            if (smoothedTone.isSmoothing())
                updateCutoffs (smoothedTone.getNextValue());

            for (int c = 0; c < channels; ++c)
                data[c][i] = lowPass.processSample (c, highPass.processSample (c, data[c][i]));
        }
    }
    else
    {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                data[c][i] = lowPass.processSample (c, highPass.processSample (c, data[c][i]));
    }

    // Sets vanishingly small filter states to zero after each block.
    highPass.snapToZero();
    lowPass.snapToZero();
}
