#include "HighQualityClipper.h"

#include "../core/Smoothing.h"
#include "AudioMath.h"

namespace
{
constexpr float softExponent = 3.0f;
constexpr float cubeFactor = 1.0f / 3.0f;
constexpr float inputScale = 2.0f / 3.0f;
constexpr float outputScale = 1.5f;
constexpr float oversampledDrive = 1.11f;
constexpr float oversampledLevel = 0.9f;

// Per-sample ramp while the gain moves, one multiplication per channel otherwise.
void applyGain (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& gain, float* const* channels,
                int numChannels, int n) noexcept
{
    if (gain.isSmoothing())
    {
        for (int i = 0; i < n; ++i)
        {
            const float g = gain.getNextValue();

            for (int c = 0; c < numChannels; ++c)
                channels[c][i] *= g;
        }

        return;
    }

    const float g = gain.getTargetValue();

    if (g != 1.0f)
        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::multiply (channels[c], g, n);
}
} // namespace

HighQualityClipper::HighQualityClipper()
{
    const juce::dsp::ProcessSpec processSpec{sampleRate, 1, (juce::uint32)numChannels};
    hardClipper.prepare (processSpec);
    tanhClipper.prepare (processSpec);
    postGainSmoothed.reset ((int)std::floor (0.1 * sampleRate));
    preGainSmoothed.reset ((int)std::floor (0.1 * sampleRate));
}

void HighQualityClipper::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    sampleRate = processSpec.sampleRate;
    numChannels = 2;
    oversampledRate = oversamplingFactor * sampleRate;

    // Built anew each time: adding stages to the existing ones would keep the earlier stages.
    oversampling.clearOversamplingStages();
    oversampling.addOversamplingStage (juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, 0.05f, -90.0f, 0.06f,
                                       -90.0f);
    oversampling.addOversamplingStage (juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, 0.1f, -80.0f, 0.12f,
                                       -80.0f);
    oversampling.initProcessing ((size_t)processSpec.maximumBlockSize);
    oversamplerReady = true;

    const juce::dsp::ProcessSpec curveSpec{oversampledRate, processSpec.maximumBlockSize, (juce::uint32)numChannels};
    hardClipper.prepare (curveSpec);
    tanhClipper.prepare (curveSpec);
    reset();
}

void HighQualityClipper::reset() noexcept
{
    oversampling.reset();

    const int steps = (int)std::floor (0.1 * sampleRate);
    postGainSmoothed.reset (steps);
    preGainSmoothed.reset (steps);
    audiomath::snapRamp (postGainSmoothed);
    audiomath::snapRamp (preGainSmoothed);

    hardClipper.reset();
    tanhClipper.reset();
}

void HighQualityClipper::setParameters (bool bypassed, float headroomDecibels, int modeIndex) noexcept
{
    clipperBypassed = bypassed;

    ceilingGain = audiomath::decibelsToGain (headroomDecibels);
    // A ceiling of 0 (never offered) mutes instead of driving by infinity.
    driveGain = ceilingGain > 0.0f ? 1.0f / ceilingGain : 0.0f;
    setSmoothedTarget (postGainSmoothed, ceilingGain);
    setSmoothedTarget (preGainSmoothed, driveGain);

    oversamplingOn = modeIndex >= 3;
    const int curve = modeIndex % 3 < 0 ? none : modeIndex % 3;

    if (curve != clipCurve)
        reset();

    clipCurve = curve;
}

float HighQualityClipper::softClipSample (float x) noexcept
{
    const float u = inputScale * std::abs (x);
    const float sign = x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f);

    if (u < 1.0f)
        return sign * outputScale * (u - std::pow (u, softExponent) * cubeFactor);

    return sign * outputScale * inputScale;
}

void HighQualityClipper::applyCurve (juce::dsp::AudioBlock<float>& block, int n) noexcept
{
    switch (clipCurve)
    {
    case saturation:
        tanhClipper.process (block, n);
        break;

    case softClip:
        for (size_t c = 0; c < block.getNumChannels(); ++c)
        {
            auto* data = block.getChannelPointer (c);

            for (int i = 0; i < n; ++i)
                data[i] = softClipSample (data[i]);
        }
        break;

    case hardClip:
        hardClipper.process (block, n);
        break;

    default:
        break;
    }
}

void HighQualityClipper::process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const int n = juce::jlimit (0, buffer.getNumSamples(), numSamples);
    const int channels = juce::jmin (numChannels, buffer.getNumChannels());

    if (n == 0 || channels == 0)
        return;

    auto* const* data = buffer.getArrayOfWritePointers();
    applyGain (preGainSmoothed, data, channels, n);

    juce::dsp::AudioBlock<float> block (data, (size_t)channels, (size_t)n);

    if (oversamplingOn && oversamplerReady && channels == numChannels)
    {
        auto up = oversampling.processSamplesUp (block);
        up.multiplyBy (oversampledDrive);
        applyCurve (up, (int)up.getNumSamples());
        up.multiplyBy (oversampledLevel);
        oversampling.processSamplesDown (block);
    }
    else
    {
        applyCurve (block, n);
    }

    applyGain (postGainSmoothed, data, channels, n);
}
