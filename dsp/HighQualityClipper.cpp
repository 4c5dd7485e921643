/*
 * Runs the output clipper as two lanes so that a change of setting can crossfade. setParameters
 * either applies a change in place or flips current to the other lane and resets it. process then
 * runs only the current lane, or, while laneFade is smoothing, runs both: the old lane works on a
 * copy in fadeBuffer with copied gain smoothers, so the real ramps advance once per block. Each
 * lane applies the drive ramp, then its curve (optionally between the four-times oversampler's up
 * and down passes), then the ceiling ramp. prepare sets oversamplerReady and sizes fadeBuffer, and
 * the oversampled path and the crossfade depend on both.
 */
#include "HighQualityClipper.h"

#include "AudioMath.h"
#include "Smoothing.h"

namespace
{
// softClipSample computes 1.5 × (u − u³/3) with u = 2|x|/3. At u = 1 this reaches 1.5 × 2/3 = 1
// with zero slope, so the curve joins its flat ceiling smoothly. For example, x = 0.75 gives u =
// 0.5 and 1.5 × (0.5 − 0.0417) ≈ 0.6875.
constexpr float softExponent = 3.0f;
constexpr float cubeFactor = 1.0f / 3.0f;
constexpr float inputScale = 2.0f / 3.0f;
constexpr float outputScale = 1.5f;
// In the oversampled path, the drive before the curve and the level after it multiply to 0.999, so
// a small signal through a curve of slope 1 at zero comes out nearly unchanged.
constexpr float oversampledDrive = 1.11f;
constexpr float oversampledLevel = 0.9f;

// Per-sample ramp while the gain moves, one multiplication per channel otherwise.
void applyGain (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& gain, float* const* channels,
                int numChannels, int n) noexcept
{
    // While the gain ramps, each sample takes its own step, and every channel shares that step so
    // the channels stay matched. A settled gain of exactly 1 skips the work.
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
    // Sizes the curve states for two channels so the object can be used before prepare; the
    // clippers read only the channel count from the spec.
    const juce::dsp::ProcessSpec processSpec{sampleRate, 1, (juce::uint32)numChannels};

    for (auto& lane : lanes)
    {
        lane.hardClipper.prepare (processSpec);
        lane.tanhClipper.prepare (processSpec);
    }

    postGainSmoothed.reset (parameterGlideSamples (sampleRate));
    preGainSmoothed.reset (parameterGlideSamples (sampleRate));
    laneFade.reset ((int)std::floor (switchFadeSeconds * sampleRate));
}

void HighQualityClipper::Lane::reset() noexcept
{
    oversampling.reset();
    hardClipper.reset();
    tanhClipper.reset();
}

void HighQualityClipper::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    sampleRate = processSpec.sampleRate;
    numChannels = 2;
    // The two half-band stages of 2× each give oversamplingFactor 4, so at 48 kHz the curves run
    // at 192 kHz.
    oversampledRate = oversamplingFactor * sampleRate;

    const juce::dsp::ProcessSpec curveSpec{oversampledRate, processSpec.maximumBlockSize, (juce::uint32)numChannels};

    for (auto& lane : lanes)
    {
        // Built anew each time: adding stages to the existing ones would keep the earlier stages.
        auto& oversampling = lane.oversampling;
        oversampling.clearOversamplingStages();
        oversampling.addOversamplingStage (juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, 0.05f, -90.0f,
                                           0.06f, -90.0f);
        oversampling.addOversamplingStage (juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, 0.1f, -80.0f,
                                           0.12f, -80.0f);
        oversampling.initProcessing ((size_t)processSpec.maximumBlockSize);

        lane.hardClipper.prepare (curveSpec);
        lane.tanhClipper.prepare (curveSpec);
    }

    oversamplerReady = true;
    // The buffer holds at least one sample. process crossfades only blocks that fit in it, so a
    // longer block skips the fade.
    fadeBuffer.setSize (numChannels, (int)juce::jmax ((juce::uint32)1, processSpec.maximumBlockSize));
    laneFade.reset ((int)std::floor (switchFadeSeconds * sampleRate));
    reset();
}

void HighQualityClipper::reset() noexcept
{
    const int steps = parameterGlideSamples (sampleRate);
    postGainSmoothed.reset (steps);
    preGainSmoothed.reset (steps);
    audiomath::snapRamp (postGainSmoothed);
    audiomath::snapRamp (preGainSmoothed);

    // Ends any fade still running, at full weight for the current lane.
    laneFade.setCurrentAndTargetValue (1.0f);

    for (auto& lane : lanes)
        lane.reset();
}

void HighQualityClipper::setParameters (bool bypassed, float headroomDecibels, int modeIndex) noexcept
{
    ceilingGain = audiomath::decibelsToGain (headroomDecibels);
    // A ceiling of 0 (never offered) mutes instead of driving by infinity.
    driveGain = ceilingGain > 0.0f ? 1.0f / ceilingGain : 0.0f;
    setSmoothedTarget (postGainSmoothed, ceilingGain);
    setSmoothedTarget (preGainSmoothed, driveGain);

    // Indices 3 to 5 are the oversampled twins of 0 to 2. A negative remainder (index −1 or −2)
    // selects none, which applyCurve passes through unchanged.
    const bool oversampled = modeIndex >= 3;
    const int curve = modeIndex % 3 < 0 ? none : modeIndex % 3;
    auto& lane = lanes[current];

    // The gains are retargeted above on every call; only a change of lane settings goes further.
    if (lane.bypassed == bypassed && lane.curve == curve && lane.oversampled == oversampled)
        return;

    // Between two bypassed settings nothing is heard to change.
    if (lane.bypassed && bypassed)
    {
        lane.curve = curve;
        lane.oversampled = oversampled;
        return;
    }

    // The new setting starts from rest in the other lane; the old one plays on under the fade.
    current = 1 - current;
    auto& next = lanes[current];
    next.curve = curve;
    next.oversampled = oversampled;
    next.bypassed = bypassed;
    next.reset();
    startSwitchFade (laneFade);
}

float HighQualityClipper::softClipSample (float x) noexcept
{
    const float u = inputScale * std::abs (x);
    const float sign = x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f);

    if (u < 1.0f)
        return sign * outputScale * (u - std::pow (u, softExponent) * cubeFactor);

    return sign * outputScale * inputScale;
}

void HighQualityClipper::applyCurve (Lane& lane, juce::dsp::AudioBlock<float>& block, int n) noexcept
{
    switch (lane.curve)
    {
    case saturation:
        lane.tanhClipper.process (block, n);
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
        lane.hardClipper.process (block, n);
        break;

    default:
        break;
    }
}

void HighQualityClipper::runLane (Lane& lane, float* const* data, int channels, int n, Smoothed& preGain,
                                  Smoothed& postGain) noexcept
{
    // A bypassed lane still advances both ramps by n, so they stay in step with time when the lane
    // is heard again.
    if (lane.bypassed)
    {
        preGain.skip (n);
        postGain.skip (n);
        return;
    }

    applyGain (preGain, data, channels, n);

    juce::dsp::AudioBlock<float> block (data, (size_t)channels, (size_t)n);

    // The oversampler was built for numChannels channels. A mono buffer, or a call before prepare,
    // therefore runs the curve at the base rate.
    if (lane.oversampled && oversamplerReady && channels == numChannels)
    {
        auto up = lane.oversampling.processSamplesUp (block);
        up.multiplyBy (oversampledDrive);
        applyCurve (lane, up, (int)up.getNumSamples());
        up.multiplyBy (oversampledLevel);
        lane.oversampling.processSamplesDown (block);
    }
    else
    {
        applyCurve (lane, block, n);
    }

    applyGain (postGain, data, channels, n);
}

void HighQualityClipper::process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const int n = juce::jlimit (0, buffer.getNumSamples(), numSamples);
    const int channels = juce::jmin (numChannels, buffer.getNumChannels());

    if (n == 0 || channels == 0 || isBypassed())
        return;

    auto* const* data = buffer.getArrayOfWritePointers();

    // With no fade running, or with a block longer than fadeBuffer (including before prepare, when
    // the buffer is empty), the fade jumps ahead by n and only the current lane is heard.
    if (!laneFade.isSmoothing() || n > fadeBuffer.getNumSamples())
    {
        laneFade.skip (n);
        runLane (lanes[current], data, channels, n, preGainSmoothed, postGainSmoothed);
        return;
    }

    // The old lane renders a copy of the input with the gains' ramps as they stand, then the new
    // lane's output fades in over it.
    for (int c = 0; c < channels; ++c)
        fadeBuffer.copyFrom (c, 0, buffer, c, 0, n);

    auto* const* old = fadeBuffer.getArrayOfWritePointers();
    // Copies the smoothers so the old lane's pass does not advance the real ones a second time.
    auto preGain = preGainSmoothed;
    auto postGain = postGainSmoothed;
    runLane (lanes[1 - current], old, channels, n, preGain, postGain);
    runLane (lanes[current], data, channels, n, preGainSmoothed, postGainSmoothed);
    crossfadeInto (laneFade, old, data, channels, n);
}
