/*
 * Compresses a stereo pair in place. process runs the detector input (the key, or both channels)
 * through a high-pass and then a low-pass, and takes the largest magnitude of that signal and of
 * its two all-pass copies. detectLevel follows the natural log of that peak over the threshold
 * with attack and release, and turns it into a gain. Each setter stores its value and calls
 * update, which turns the settings into glide targets, coefficients and cutoffs. reset clears the
 * detector and snaps the glides.
 */
#include "ThraskCompressor.h"

#include "AudioMath.h"
#include "Smoothing.h"

#include <cfloat>
#include <cmath>

namespace
{
// First-order all-pass with coefficient a and state s; returns |output|.
inline float allpassMagnitude (float x, float a, float& s) noexcept
{
    // Output is y = s - a * x, and the state then becomes x + a * y, so each copy keeps its own
    // memory in s.
    const float y = s - a * x;
    s = x + a * y;
    return std::abs (y);
}
} // namespace

ThraskCompressor::ThraskCompressor()
{
    lowPassFilter.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    highPassFilter.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    // Ready for two channels at the default rate, so process works before prepare is called.
    lowPassFilter.prepare ({sampleRate, 512, 2});
    highPassFilter.prepare ({sampleRate, 512, 2});
    update();
    reset();
}

void ThraskCompressor::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    detectorSelector = 2;
    sampleRate = processSpec.sampleRate;
    sampleRateReciprocal = (float)(1.0 / sampleRate);
    stereoDetector = processSpec.numChannels > 1;

    // Always two channels: the path without a key uses filter channels 0 and 1, even for a mono
    // spec.
    const juce::dsp::ProcessSpec stereoSpec{sampleRate, processSpec.maximumBlockSize, 2};
    lowPassFilter.prepare (stereoSpec);
    highPassFilter.prepare (stereoSpec);

    update();
    reset();
}

void ThraskCompressor::update() noexcept
{
    thresholdLinear = audiomath::decibelsToGain (thresholdDb, -96.0f);
    makeupLinear = audiomath::decibelsToGain (makeupDb, -96.0f);

    setSmoothedTarget (threshold, thresholdLinear);
    // Ratio 2 gives slope 0.5 and ratio 4 gives 0.75; ratio 1 gives 0, which leaves the gain at 1.
    setSmoothedTarget (slope, 1.0f - 1.0f / ratio);
    setSmoothedTarget (mixAmount, mix);
    setSmoothedTarget (makeup, makeupLinear);

    // At most 1: the level never overshoots its input, even at very low rates.
    attackCoefficient = (float)juce::jmin (1.0, 1000.0 / ((double)attackMs * sampleRate));
    // At 48 kHz, 100 ms gives 1000 / 4800000, about 0.00021 per sample.
    releaseCoefficient = (float)juce::jmin (1.0, 1000.0 / ((double)releaseMs * sampleRate));

    if (quickRelease)
        releaseCoefficient = juce::jmax (releaseCoefficient, attackCoefficient);

    highPassFilter.setCutoffFrequency (audiomath::clampCutoff (highPassFrequency, sampleRate));
    lowPassFilter.setCutoffFrequency (audiomath::clampCutoff (lowPassFrequency, sampleRate));
}

void ThraskCompressor::reset() noexcept
{
    detectorInUse = detectorSelector;
    // The coefficient is 1 - 2*pi*f/rate: at 48 kHz, 42 Hz gives about 0.9945 and 280 Hz about
    // 0.9633.
    allpassCoefficients[0] = (float)(1.0 - juce::MathConstants<double>::twoPi * 42.0 / sampleRate);
    allpassCoefficients[1] = (float)(1.0 - juce::MathConstants<double>::twoPi * 280.0 / sampleRate);
    std::fill (std::begin (allpassStates), std::end (allpassStates), 0.0f);
    levelState = 0.0f;

    const int steps = parameterGlideSamples (sampleRate);

    // reset with a length also snaps each glide to its target, which ends any glide in progress.
    for (auto* smoothed : {&slope, &threshold, &mixAmount, &makeup})
        smoothed->reset (steps);
}

void ThraskCompressor::setThreshold (float decibels) noexcept
{
    thresholdDb = audiomath::finiteOr (decibels, thresholdDb);
    update();
}

void ThraskCompressor::setRatio (float newRatio) noexcept
{
    ratio = juce::jmax (1.0f, audiomath::finiteOr (newRatio, ratio));
    update();
}

void ThraskCompressor::setAttack (float milliseconds) noexcept
{
    // Times are kept above 1 us, so the coefficients stay finite.
    attackMs = juce::jmax (0.001f, audiomath::finiteOr (milliseconds, attackMs));
    update();
}

void ThraskCompressor::setRelease (float milliseconds) noexcept
{
    releaseMs = juce::jmax (0.001f, audiomath::finiteOr (milliseconds, releaseMs));
    update();
}

void ThraskCompressor::setMakeup (float decibels) noexcept
{
    makeupDb = audiomath::finiteOr (decibels, makeupDb);
    update();
}

void ThraskCompressor::setMix (float proportion) noexcept
{
    mix = juce::jlimit (0.0f, 1.0f, audiomath::finiteOr (proportion, mix));
    update();
}

void ThraskCompressor::setHighPassFrequency (float hz) noexcept
{
    highPassFrequency = audiomath::finiteOr (hz, highPassFrequency);
    update();
}

void ThraskCompressor::setLowPassFrequency (float hz) noexcept
{
    lowPassFrequency = audiomath::finiteOr (hz, lowPassFrequency);
    update();
}

void ThraskCompressor::setQuickRelease (bool shouldBeQuick) noexcept
{
    if (shouldBeQuick == quickRelease)
        return;

    quickRelease = shouldBeQuick;
    update();
}

void ThraskCompressor::setUseKeySignal (bool shouldUseKey) noexcept { useKeySignal = shouldUseKey; }

float ThraskCompressor::detectLevel (float peak) noexcept
{
    // The tiny offset keeps the log finite on silence, and FLT_MIN keeps the divisor above zero. A
    // peak twice the threshold gives v = ln 2, about 0.693.
    const float v = std::log ((peak + 0.000001f) / juce::jmax (threshold.getCurrentValue(), FLT_MIN));
    // One-pole follower: the attack coefficient applies while v is above the level, the release
    // coefficient otherwise.
    levelState += (v > levelState ? attackCoefficient : releaseCoefficient) * (v - levelState);
    // Settled at v = ln 2 with slope 0.5, the gain is exp(-0.347), about 0.707, so 6 dB over the
    // threshold comes out 3 dB over.
    return levelState > 0.0f ? std::exp (-slope.getCurrentValue() * levelState) : 1.0f;
}

float ThraskCompressor::process (float* left, float* right, const float* key, int numSamples) noexcept
{
    float minGain = 1.0f;
    const float a42 = allpassCoefficients[0], a280 = allpassCoefficients[1];
    auto& s = allpassStates;

    for (int i = 0; i < numSamples; ++i)
    {
        float peak;

        if (useKeySignal)
        {
            float k = key != nullptr ? key[i] : 0.0f;
            k = highPassFilter.processSample (0, k);
            k = lowPassFilter.processSample (0, k);
            // Steps the glides once per sample; detectLevel reads their current values.
            slope.getNextValue();
            threshold.getNextValue();
            // Only filter channel 0 and the left all-pass states serve the key.
            peak = juce::jmax (std::abs (k), allpassMagnitude (k, a42, s[0]), allpassMagnitude (k, a280, s[2]));
        }
        else
        {
            const float l = lowPassFilter.processSample (0, highPassFilter.processSample (0, left[i]));
            const float r = lowPassFilter.processSample (1, highPassFilter.processSample (1, right[i]));
            slope.getNextValue();
            threshold.getNextValue();
            peak = juce::jmax (juce::jmax (std::abs (l), std::abs (r)),
                               juce::jmax (allpassMagnitude (l, a42, s[0]), allpassMagnitude (r, a42, s[1])),
                               juce::jmax (allpassMagnitude (l, a280, s[2]), allpassMagnitude (r, a280, s[3])));
        }

        const float g = detectLevel (peak);
        // The smallest detector gain, taken before mix and makeup.
        minGain = juce::jmin (minGain, g);

        const float m = mixAmount.getNextValue();
        // Mix 0 gives 1 (dry) and mix 1 gives g * makeup; at mix 0.5, g 0.5 and makeup 1, f is
        // 0.75.
        const float f = 1.0f + m * (g * makeup.getNextValue() - 1.0f);
        left[i] *= f;
        right[i] *= f;
    }

    lowPassFilter.snapToZero();
    highPassFilter.snapToZero();
    return minGain;
}
