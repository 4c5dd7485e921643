// The convolution section: pre-delay, level follower, diffusion, movement, main convolver, gain,
// resonance damper, two-band mid/side width and the section's dry/wet.

#include "../dsp/AudioMath.h"
#include "../dsp/Smoothing.h"
#include "../dsp/VectorOps.h"
#include "PluginProcessor.h"

#include <cmath>

namespace
{
using audiomath::finiteOr;

// Mid and side gains of one band for a width offset w in [-1, 1] (0 = unchanged).
void computeWidthGains (float w, float (&gains)[2]) noexcept
{
    if (w < 0.0f)
    {
        gains[0] = 1.0f;
        gains[1] = (w + 1.0f) * (w + 1.0f);
    }
    else
    {
        gains[0] = 1.0f - w * w;
        gains[1] = 1.0f + 0.5f * w * w;
    }
}

void snapSmoothed (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& smoothed, double sampleRate)
{
    smoothed.reset (parameterGlideSamples (sampleRate));
    audiomath::snapRamp (smoothed);
}
} // namespace

void AmbrelAudioProcessor::updateConvFXParameters()
{
    convFXDirty.exchange (false);

    const auto& settings = convolutionSettings;

    preDelaySynced = settings.bpmSync.load();
    const int rateIndex = juce::jlimit (0, (int)preDelayFactor.size() - 1, settings.preDelay.load());
    preDelayBeats = preDelayFactor[(size_t)rateIndex];

    if (!preDelaySynced)
        applyFreePreDelay();

    movementModule.amount = finiteOr (convLushAmount.load(), 0.0f);
    movementModule.update();

    diffuser.setAmount (convDiffusionAmt.load());

    resoKiller.amount = juce::jlimit (0.0f, 2.0f, finiteOr (resoDampAmount.load(), 0.0f));

    const float gainDb = convGain.load();
    setSmoothedTarget (convGainSmoothed, 2.0f * audiomath::decibelsToGain (gainDb));

    highWidthTarget = juce::jlimit (-1.0f, 1.0f, finiteOr (convStereoWidth.load(), 1.0f) - 1.0f);
    lowWidthTarget = juce::jlimit (-1.0f, 1.0f, finiteOr (convStereoWidthLow.load(), 1.0f) - 1.0f);

    const bool on = parameterReferences.convOnOff.get();
    const float mix = finiteOr (parameterReferences.convMix.get(), 0.0f) * 0.01f;

    if (on && convSwitchedOff)
    {
        // Coming back on: no tail of the earlier signal may be heard.
        clearSectionMemory();
        convSwitchedOff = false;
        convEffectiveMix = mix;
    }
    else if (!on && !convSwitchedOff)
    {
        convSwitchedOff = true;
        convEffectiveMix = 0.0f;
    }
    else
    {
        convEffectiveMix = on ? mix : 0.0f;
    }

    // An idle section's mixer stands at dry, whatever its ramp last held, so coming on fades in; its
    // input comes in along the same fade.
    if (!convActive)
    {
        restMixerAtDry (convolutionMixer);
        convInputFade.startFromRest (convEffectiveMix > 0.0f);
    }

    convInputFade.follow (convEffectiveMix > 0.0f);

    convolutionMixer.setWetMixProportion (juce::jlimit (0.0f, 1.0f, convEffectiveMix));

    if (convEffectiveMix > 0.0f)
        convActive = true;
    else if (convActive)
        convFadeRemaining = mixerFadeSamples (preparedSampleRate);
}

void AmbrelAudioProcessor::clearSectionMemory() noexcept
{
    // The main convolver is not cleared: it runs on silence while the section is not heard.
    movementModule.reset();
    resoKiller.resetFilters();
    diffuser.reset();
    preDelayLine.reset();
    widthSplitFilter.reset();
}

void AmbrelAudioProcessor::applyFreePreDelay() noexcept
{
    const double ms = (double)finiteOr (convolutionSettings.preDelayFree.load(), 0.0f);
    const double d = ms * (double)preparedSampleRate / 1000.0;
    preDelayLine.setDelay ((float)juce::jlimit (0.0, (double)preDelayLine.getMaximumDelayInSamples(), d));
}

void AmbrelAudioProcessor::prepareConvolutionSection (const juce::dsp::ProcessSpec& processSpec)
{
    const double fs = processSpec.sampleRate;

    convolutionMixer.prepare (processSpec);
    convolutionMixer.setMixingRule (juce::dsp::DryWetMixingRule::sin3dB);

    diffuser.prepare (processSpec);

    widthSplitFilter.setType (juce::dsp::FirstOrderTPTFilterType::lowpass);
    widthSplitFilter.setCutoffFrequency (1000.0f);
    widthSplitFilter.prepare (processSpec);

    snapSmoothed (highWidthSmoothed, fs);
    snapSmoothed (lowWidthSmoothed, fs);
    // A preparation in the middle of a ramp must not leave the gains at a value the smoothers left.
    computeWidthGains (highWidthSmoothed.getCurrentValue(), highWidthGains);
    computeWidthGains (lowWidthSmoothed.getCurrentValue(), lowWidthGains);

    inputLevelFollower.prepare ({fs, processSpec.maximumBlockSize, 1});
    inputLevelFollower.setAttackTime (30.0f);
    inputLevelFollower.setReleaseTime (500.0f);

    movementModule.prepare (processSpec);

    // A new pre-delay crossfades from the old read point over the switch fade.
    preDelayLine.prepare ((int)processSpec.numChannels, (int)processSpec.maximumBlockSize,
                          (int)std::floor (switchFadeSeconds * fs));

    // A free pre-delay is a time: at a new rate it needs a new length in samples.
    if (!preDelaySynced)
        applyFreePreDelay();
}

void AmbrelAudioProcessor::snapConvolutionRamps (int steps)
{
    convGainSmoothed.reset (steps);
    audiomath::snapRamp (convGainSmoothed);
    convInputFade.prepare (preparedSampleRate);
    convolverPresence.reset (mixerFadeSamples (preparedSampleRate));
    convolverPresence.setCurrentAndTargetValue (impulseFileFound ? 1.0f : 0.0f);
    sectionSounded = false;
}

void AmbrelAudioProcessor::processConvolutionSection (int numSamples, int numProcessedChannels, bool heard) noexcept
{
    const int n = juce::jlimit (0, workBuffer.getNumSamples(), numSamples);

    if (!convActive || !heard)
    {
        // Unheard, it comes back along its own fade.
        sectionSounded = false;
        runMainConvolverOnSilence (n);
        convInputLevel.store (convRunningLevel);
        return;
    }

    // The mixers see only the host's samples: their ramps advance by what is heard.
    const auto block = juce::dsp::AudioBlock<float> (workBuffer).getSubBlock (0, (size_t)n);

    // Dry capture for the section's own dry/wet.
    if (n > 0)
        convolutionMixer.pushDrySamples (block);

    convInputFade.apply (blockSignals.memoryInputWeights, workBuffer.getArrayOfWritePointers(), 2, n);

    followTempoPreDelay();
    preDelayAndFollowLevel (n, numProcessedChannels);

    if (n >= 1)
    {
        // Diffusion and movement, each with its own dry/wet; the main convolver only with an impulse file.
        diffuser.process (workBuffer, n);
        movementModule.process (workBuffer, n);
        runMainConvolver (n);
        applySectionGain (n);
        resoKiller.process (workBuffer, n);
    }
    else
    {
        // A block of 0 samples advances no state; the modules' mixers still see the silent buffer.
        diffuser.process (workBuffer, 0);
        movementModule.process (workBuffer, 0);
    }

    applyStereoWidth (n);

    if (n > 0)
        convolutionMixer.mixWetSamples (block);

    sectionSounded = sectionSounded || n > 0;

    // A switched-off or zero mix goes inactive once the mixer's ramp toward dry has run out.
    convFadeRemaining = juce::jmax (0, convFadeRemaining - n);
    convActive = convEffectiveMix > 0.0f || convFadeRemaining > 0;
    convInputLevel.store (convRunningLevel);
}

// The tempo pre-delay follows the host tempo every block; an unusable tempo keeps the last delay.
void AmbrelAudioProcessor::followTempoPreDelay() noexcept
{
    if (!preDelaySynced)
        return;

    const float bpm = hostBpm.load();

    if (audiomath::isUsableTempo (bpm))
    {
        const double d =
            preDelayBeats > -1.0f ? (double)preDelayBeats * ((double)preparedSampleRate * 60.0 / (double)bpm) : 0.0;
        preDelayLine.setDelay ((float)juce::jlimit (0.0, (double)preDelayLine.getMaximumDelayInSamples(), d));
    }
}

// Delays the processed channels and follows the delayed mono level for the input meter.
void AmbrelAudioProcessor::preDelayAndFollowLevel (int n, int numProcessedChannels) noexcept
{
    if (n >= 1)
    {
        const int workChannels = workBuffer.getNumChannels();
        const int k = juce::jlimit (1, juce::jmin (2, workChannels), numProcessedChannels);

        preDelayLine.process (workBuffer.getArrayOfWritePointers(), k, n);

        // The level is only drawn: unread, the follower rests, and starts from rest when read again.
        if (!editorReadsMeters())
        {
            levelFollowerResting = true;
            return;
        }

        if (levelFollowerResting)
        {
            inputLevelFollower.reset();
            levelFollowerResting = false;
        }

        const float* left = workBuffer.getReadPointer (0);
        const float* right = workChannels > 1 ? workBuffer.getReadPointer (1) : left;
        float level = convRunningLevel;

        for (int i = 0; i < n; ++i)
        {
            const float y = inputLevelFollower.processSample (0, 0.5f * (left[i] + right[i]));
            level = std::max (level, y);
        }

        convRunningLevel = level;
    }

    inputLevelFollower.snapToZero();
}

void AmbrelAudioProcessor::applySectionGain (int n) noexcept
{
    const int workChannels = workBuffer.getNumChannels();

    if (convGainSmoothed.isSmoothing())
    {
        float* left = workBuffer.getWritePointer (0);
        float* right = workChannels > 1 ? workBuffer.getWritePointer (1) : left;

        for (int i = 0; i < n; ++i)
        {
            const float g = convGainSmoothed.getNextValue();
            left[i] *= g;

            if (workChannels > 1)
                right[i] *= g;
        }
    }
    else
    {
        const float g = convGainSmoothed.getTargetValue();

        for (int c = 0; c < workChannels; ++c)
            vec::multiply (workBuffer.getWritePointer (c), g, n);
    }
}

// Two-band mid/side width: the bands split at the width filter, each with its own mid and side gains.
void AmbrelAudioProcessor::applyStereoWidth (int n) noexcept
{
    setSmoothedTarget (highWidthSmoothed, highWidthTarget);
    setSmoothedTarget (lowWidthSmoothed, lowWidthTarget);

    if (workBuffer.getNumChannels() == 1)
        return;

    // Both bands at unity give back the input: nothing runs until a width moves again. The split
    // filter then starts from rest; at unity the output does not depend on its state.
    const bool unity =
        highWidthGains[0] == 1.0f && highWidthGains[1] == 1.0f && lowWidthGains[0] == 1.0f && lowWidthGains[1] == 1.0f;

    if (unity && !highWidthSmoothed.isSmoothing() && !lowWidthSmoothed.isSmoothing())
    {
        widthResting = true;
        return;
    }

    if (widthResting)
    {
        widthSplitFilter.reset();
        widthResting = false;
    }

    float* left = workBuffer.getWritePointer (0);
    float* right = workBuffer.getWritePointer (1);

    for (int i = 0; i < n; ++i)
    {
        if (highWidthSmoothed.isSmoothing())
            computeWidthGains (highWidthSmoothed.getNextValue(), highWidthGains);

        if (lowWidthSmoothed.isSmoothing())
            computeWidthGains (lowWidthSmoothed.getNextValue(), lowWidthGains);

        const float a = left[i];
        const float b = right[i];
        const float la = widthSplitFilter.processSample (0, a);
        const float lb = widthSplitFilter.processSample (1, b);
        const float ha = a - la;
        const float hb = b - lb;

        const float midHigh = 0.5f * highWidthGains[0] * (ha + hb);
        const float sideHigh = 0.5f * highWidthGains[1] * (ha - hb);
        const float midLow = 0.5f * lowWidthGains[0] * (la + lb);
        const float sideLow = 0.5f * lowWidthGains[1] * (la - lb);

        left[i] = midLow + sideLow + midHigh + sideHigh;
        right[i] = (midLow - sideLow) + (midHigh - sideHigh);
    }
}

void AmbrelAudioProcessor::runMainConvolver (int numSamples) noexcept
{
    // An impulse file that goes missing (or comes back) while the section sounds crossfades between the
    // convolved and the unconvolved signal; coming back, the convolver takes its input in along the same
    // fade. Before the section has sounded there is nothing to fade from.
    if (sectionSounded)
        setSmoothedTarget (convolverPresence, impulseFileFound ? 1.0f : 0.0f);
    else
        convolverPresence.setCurrentAndTargetValue (impulseFileFound ? 1.0f : 0.0f);

    const int n = juce::jmin (numSamples, convolverBypass.getNumSamples());

    if (n < 1)
        return;

    if (!convolverPresence.isSmoothing())
    {
        if (convolverPresence.getCurrentValue() <= 0.0f)
        {
            runMainConvolverOnSilence (n);
            return;
        }

        mainConvolver.process (workBuffer, n);
        mainConvolverSilenceRemaining = mainConvolver.getSamplesToFlush();
        return;
    }

    float* const* channels = workBuffer.getArrayOfWritePointers();
    const float* const* bypass = convolverBypass.getArrayOfReadPointers();
    const bool comingBack = convolverPresence.getTargetValue() > 0.0f;
    auto presence = convolverPresence;

    for (int c = 0; c < 2; ++c)
        convolverBypass.copyFrom (c, 0, workBuffer, c, 0, n);

    if (comingBack)
        weighInput (presence, nullptr, channels, 2, n);

    mainConvolver.process (workBuffer, n);
    mainConvolverSilenceRemaining = mainConvolver.getSamplesToFlush();
    crossfadeInto (convolverPresence, bypass, channels, 2, n);
}

void AmbrelAudioProcessor::runMainConvolverOnSilence (int numSamples) noexcept
{
    if (numSamples < 1)
        return;

    // Silence only until the tails have decayed and fades ended; after that it would change nothing.
    // A load restarts it, so a pair replaced while away still fades out.
    const auto loads = mainConvolver.getLoadCount();

    if (loads != mainConvolverLoadsSeen)
    {
        mainConvolverLoadsSeen = loads;
        mainConvolverSilenceRemaining = mainConvolver.getSamplesToFlush();
    }

    for (int pass = 0; pass < silenceBlocksPerBlock && mainConvolverSilenceRemaining > 0; ++pass)
    {
        mainConvolver.process (mainConvolver.silenceBuffer, numSamples);
        mainConvolverSilenceRemaining -= numSamples;
    }
}
