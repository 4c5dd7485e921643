/*
 * Computes one shared gain per sample for a downward expander from one of two kinds of key. The
 * audio key (louder input channel, dry signal or external) is band-limited by a low-pass then a
 * high-pass filter and run through the RMS follower and then the attack/release follower. The
 * tempo key is a square wave from a phase that advances per sample or is locked to the host.
 * Setters store a value and call update(), which retargets the threshold and ratio glides and
 * recomputes coefficients; nextGain() steps those glides only while they are moving.
 */
#include "NoiseGatePlus.h"

#include "AudioMath.h"
#include "Smoothing.h"

#include <cmath>

namespace juce::dsp
{
void NoiseGatePlus::Follower::prepare (double rate) noexcept
{
    sampleRate = rate;
    // Stored so that each coefficient is exp(exponentFactor / ms), which is exp(-2 pi / time in
    // samples); 100 ms at 48 kHz gives exp(-2 pi / 4800), about 0.99869.
    exponentFactor = (float)(-MathConstants<double>::twoPi * 1000.0 / rate);
    state = 0.0f;
    setTimes (attackMs, releaseMs);
}

void NoiseGatePlus::Follower::setTimes (float attack, float release) noexcept
{
    // Times under 0.001 ms give a coefficient of 0, so the state jumps straight to the input.
    const auto coefficient = [this] (float ms) { return ms < 0.001f ? 0.0f : std::exp (exponentFactor / ms); };
    attackMs = attack;
    releaseMs = release;
    attackCoefficient = coefficient (attack);
    releaseCoefficient = coefficient (release);
}

float NoiseGatePlus::Follower::process (float x) noexcept
{
    const float v = rms ? x * x : std::abs (x);
    const float c = v > state ? attackCoefficient : releaseCoefficient;
    // One-pole step: the attack coefficient applies while the input is above the state, the
    // release coefficient otherwise.
    state = v + c * (state - v);
    return rms ? std::sqrt (state) : state;
}

NoiseGatePlus::NoiseGatePlus()
{
    // Zero attack makes the RMS stage rise at once, and its 50 ms release smooths the squared
    // signal before the user's ballistics.
    rmsFollower.rms = true;
    rmsFollower.attackMs = 0.0f;
    rmsFollower.releaseMs = 50.0f;
    envelopeFollower.prepare (sampleRate);
    rmsFollower.prepare (sampleRate);

    lowPassFilter.setType (StateVariableTPTFilterType::lowpass);
    highPassFilter.setType (StateVariableTPTFilterType::highpass);

    for (auto* filter : {&lowPassFilter, &highPassFilter})
    {
        filter->setResonance (1.0f / MathConstants<float>::sqrt2);
        // The filters are prepared at the default rate with a 512-sample block, so nextGain works
        // even before prepare() is called.
        filter->prepare ({sampleRate, 512, 1});
    }

    update();
}

void NoiseGatePlus::prepare (const ProcessSpec& processSpec)
{
    sampleRate = processSpec.sampleRate;
    envelopeFollower.prepare (sampleRate);
    rmsFollower.prepare (sampleRate);

    // Both key filters hold one channel because the key is a single signal.
    const ProcessSpec monoSpec{sampleRate, processSpec.maximumBlockSize, 1};
    lowPassFilter.prepare (monoSpec);
    highPassFilter.prepare (monoSpec);

    update();
    resetDetector();
}

void NoiseGatePlus::update() noexcept
{
    setSmoothedTarget (thresholdSmoothed, audiomath::decibelsToGain (thresholdDb, -200.0f));
    setSmoothedTarget (ratioSmoothed, ratio);

    // With no glide running, one step of glide() brings the values in use to the new targets at
    // once.
    if (!thresholdSmoothed.isSmoothing() && !ratioSmoothed.isSmoothing())
        glide();

    envelopeFollower.setTimes (attackMs, releaseMs);
    lowPassFilter.setCutoffFrequency (audiomath::clampCutoff (lowPassFrequency, sampleRate));
    highPassFilter.setCutoffFrequency (audiomath::clampCutoff (highPassFrequency, sampleRate));
    // Cycles per sample: 10 Hz at 48 kHz advances the phase by 1/4800 each sample.
    keyPhaseIncrement = (float)(keyRateHz / sampleRate);
}

void NoiseGatePlus::setThreshold (float decibels) noexcept
{
    thresholdDb = audiomath::finiteOr (decibels, thresholdDb);
    update();
}

void NoiseGatePlus::setRatio (float newRatio) noexcept
{
    // The ratio is kept at 1 or above, so the expansion exponent ratio - 1 never goes negative.
    ratio = jmax (1.0f, audiomath::finiteOr (newRatio, ratio));
    update();
}

void NoiseGatePlus::setAttack (float milliseconds) noexcept
{
    attackMs = jmax (0.0f, audiomath::finiteOr (milliseconds, attackMs));
    update();
}

void NoiseGatePlus::setRelease (float milliseconds) noexcept
{
    releaseMs = jmax (0.0f, audiomath::finiteOr (milliseconds, releaseMs));
    update();
}

void NoiseGatePlus::setLowPassFrequency (float hz) noexcept
{
    lowPassFrequency = audiomath::finiteOr (hz, lowPassFrequency);
    update();
}

void NoiseGatePlus::setHighPassFrequency (float hz) noexcept
{
    highPassFrequency = audiomath::finiteOr (hz, highPassFrequency);
    update();
}

void NoiseGatePlus::setKeyRate (float hz) noexcept
{
    keyRateHz = jmax (0.0f, audiomath::finiteOr (hz, keyRateHz));
    update();
}

void NoiseGatePlus::setKeyWidth (float fraction) noexcept
{
    keyWidth = audiomath::finiteOr (fraction, keyWidth);
    update();
}

void NoiseGatePlus::setOffBeat (bool shouldBeOffBeat) noexcept
{
    offBeat = shouldBeOffBeat;
    update();
}

void NoiseGatePlus::resetDetector() noexcept
{
    envelopeFollower.state = 0.0f;
    rmsFollower.state = 0.0f;
    lowPassFilter.reset();
    highPassFilter.reset();
    keyPhase = 0.0f;

    // The reset resets the glide length to its step count and ends both glides at their targets.
    const int steps = parameterGlideSamples (sampleRate);
    thresholdSmoothed.reset (steps);
    ratioSmoothed.reset (steps);
    glide();
}

void NoiseGatePlus::glide() noexcept
{
    thresholdGain = thresholdSmoothed.getNextValue();
    thresholdInverse = thresholdGain > 0.0f ? 1.0f / thresholdGain : 0.0f;
    ratioInUse = ratioSmoothed.getNextValue();
    // The tempo key uses a tenth of the audio key's exponent: a ratio of 10 gives 0.9.
    tempoExponent = (ratioInUse - 1.0f) * 0.1f;
}

void NoiseGatePlus::syncKeyPhase (double ppqPosition, float rateBeats) noexcept
{
    if (!(rateBeats > 0.0f) || !std::isfinite (ppqPosition))
        return;

    const double beats = ppqPosition / (double)rateBeats;
    // Only the fractional part is kept: ppq 5.5 with 2-beat periods gives 2.75 beats, so the phase
    // is 0.75.
    keyPhase = (float)jmax (0.0, beats - std::floor (beats));
}

float NoiseGatePlus::nextGain (int keyMode, float left, float right, float key) noexcept
{
    if (thresholdSmoothed.isSmoothing() || ratioSmoothed.isSmoothing())
        glide();

    switch (keyMode)
    {
    case internalKey:
    case drySignalKey:
    case externalKey:
    {
        // The internal key takes the input sample with the larger magnitude and keeps its sign.
        float k = keyMode == internalKey ? (std::abs (left) > std::abs (right) ? left : right) : key;
        k = lowPassFilter.processSample (0, k);
        k = highPassFilter.processSample (0, k);
        const float e = envelopeFollower.process (rmsFollower.process (k));
        // Below the threshold the gain is (e / threshold)^(ratio - 1): with ratio 2, a level at
        // half the threshold gives 0.5.
        return e > thresholdGain ? 1.0f : std::pow (e * thresholdInverse, ratioInUse - 1.0f);
    }

    case tempoKey:
    case tempoOffBeatKey:
    {
        float p = jlimit (0.0f, 1.0f, keyPhase);

        if (offBeat)
            p = 1.0f - p;

        // The square is 0.9 for the first keyWidth of each period and 0 otherwise, and only the
        // attack/release follower shapes its edges.
        const float e = envelopeFollower.process (p < keyWidth ? 0.9f : 0.0f);
        const float gain = e > thresholdGain ? 1.0f : std::pow (e * thresholdInverse, tempoExponent);

        keyPhase += keyPhaseIncrement;

        // Subtracting the floor also wraps an increment larger than a whole cycle.
        if (keyPhase >= 1.0f)
            keyPhase -= std::floor (keyPhase);

        return gain;
    }

    default:
        // An unknown mode gives a gain of 0.
        return 0.0f;
    }
}

void NoiseGatePlus::snapToZero() noexcept
{
    lowPassFilter.snapToZero();
    highPassFilter.snapToZero();
}
} // namespace juce::dsp
