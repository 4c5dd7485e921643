// The fixed output stage: built-in reverb with its tone filter, the two-band tone stage, the
// reverb loader hand-over, and the clipper after the output gain.

#include "../dsp/AudioMath.h"
#include "../dsp/Smoothing.h"
#include "../dsp/VectorOps.h"
#include "PluginProcessor.h"

#include <cmath>

namespace
{
// Cut-filter corners of the tone stage for knob positions in [0, 1].
double lowCutFrequency (float low) noexcept { return 8.1758 * std::pow (2.0, (91.7263 * low + 3.4868) / 12.0); }

double highCutFrequency (float high) noexcept { return 8.1758 * std::pow (2.0, (55.0196 * high + 83.2131) / 12.0); }

// A shelf gain around 0 dB from a knob position in [0, 1]: -12 dB to +12 dB, minus the unity that
// the dry path already carries.
float shelfGain (float position) noexcept { return audiomath::decibelsToGain (24.0f * position - 12.0f) - 1.0f; }

template <typename Filter>
void setCutoffIfChanged (Filter& filter, float hz, double sampleRate) noexcept
{
    const float cutoff = audiomath::clampCutoff (hz, sampleRate);

    if (filter.getCutoffFrequency() != cutoff)
        filter.setCutoffFrequency (cutoff);
}
} // namespace

void AmbrelAudioProcessor::updateOutputParameters()
{
    outputDirty.exchange (false);

    const auto& p = parameterReferences;
    outputFxOn = p.outFXOnOff.get();

    // Switching the whole stage off switches its three parts off, each along its own fade.
    outputClipper.setParameters (!(outputFxOn && p.outClipOnOff.get()), p.outClipHeadroom.get(),
                                 p.outClipMode.getIndex());

    reverbTone.setTone (p.outVerbTone.get() * 0.01f);

    reverbOn = outputFxOn && p.outVerbOnOff.get();
    reverbMix = reverbOn ? audiomath::finiteOr (p.outVerbMix.get(), 0.0f) * 0.01f : 0.0f;

    // An idle reverb's mixer stands at dry, so coming on fades in, and so does its input.
    if (!reverbActive)
    {
        restMixerAtDry (reverbMixer);
        reverbInputFade.startFromRest (reverbOn);
    }

    reverbInputFade.follow (reverbOn);

    reverbMixer.setWetMixProportion (juce::jlimit (0.0f, 1.0f, reverbMix));

    // Switched on, it runs even at mix 0: a mix raised later brings in a tail that is already there.
    if (reverbOn)
        reverbActive = true;
    else if (reverbActive)
        reverbFadeRemaining = mixerFadeSamples (preparedSampleRate);

    const bool wasHeard = toneOnWeight.getCurrentValue() > 0.0f || toneOnWeight.isSmoothing();
    const bool wasFilterMode = toneFilterWeight.getTargetValue() > 0.5f;
    toneOn = outputFxOn && p.outToneOnOff.get();
    toneFilterMode = p.outToneMode.get();

    // A stage coming back from silence starts from rest; a mode switch fades the other pair of filters
    // in from rest over the one heard so far.
    if (toneOn && !wasHeard)
        for (auto* filter : {&toneHighPass, &toneLowPass, &toneShelfHighPass, &toneShelfLowPass})
            filter->reset();

    if (toneFilterMode != wasFilterMode && !toneFilterWeight.isSmoothing())
    {
        if (toneFilterMode)
            restCutFiltersAtShelfCorners();

        auto& entering = toneFilterMode ? toneHighPass : toneShelfHighPass;
        (toneFilterMode ? toneLowPass : toneShelfLowPass).reset();
        entering.reset();
    }

    setSmoothedTarget (toneOnWeight, toneOn ? 1.0f : 0.0f);
    setSmoothedTarget (toneFilterWeight, toneFilterMode ? 1.0f : 0.0f);

    // Unheard, the mode changes at once.
    if (!toneOn && !wasHeard)
        toneFilterWeight.setCurrentAndTargetValue (toneFilterWeight.getTargetValue());

    const float high = p.outToneHigh.get() * 0.01f;
    const float low = p.outToneLow.get() * 0.01f;
    setSmoothedTarget (toneHighGainSmoothed, shelfGain (high));
    setSmoothedTarget (toneLowGainSmoothed, shelfGain (low));

    // From the shelf corners the cutoffs glide to the cut frequencies.
    if (toneFilterMode)
    {
        setSmoothedTarget (lowCutSmoothed, (float)lowCutFrequency (low));
        setSmoothedTarget (highCutSmoothed,
                           (float)juce::jmin (0.49 * (double)preparedSampleRate, highCutFrequency (high)));
    }
    else if (!toneFilterWeight.isSmoothing())
    {
        restCutFiltersAtShelfCorners();
    }
}

void AmbrelAudioProcessor::restCutFiltersAtShelfCorners() noexcept
{
    lowCutSmoothed.setCurrentAndTargetValue (highShelfFrequency);
    highCutSmoothed.setCurrentAndTargetValue (lowShelfFrequency);
    toneHighPass.setCutoffFrequency (audiomath::clampCutoff (highShelfFrequency, preparedSampleRate));
    toneLowPass.setCutoffFrequency (audiomath::clampCutoff (lowShelfFrequency, preparedSampleRate));
}

bool AmbrelAudioProcessor::startReverbLoader (int index) noexcept
{
    // A loader still busy with an earlier request is asked again later.
    return reverbLoader.requestLoad (index, (double)preparedSampleRate, &reverbConvolver);
}

void AmbrelAudioProcessor::processOutputStage (int numSamples, bool heard)
{
    const int n = juce::jlimit (0, workBuffer.getNumSamples(), numSamples);

    if (!heard)
    {
        processReverb (n, false);
        return;
    }

    processReverb (n, true);
    processToneStage (n, blockSignals.processedChannels);
}

void AmbrelAudioProcessor::processReverb (int n, bool stageRuns)
{
    if (!(stageRuns && reverbActive))
    {
        // Time passes without input: run the convolver on silence (faster than the host) until its
        // memory is empty, so that switching the reverb on later plays nothing of earlier audio.
        auto& silence = reverbConvolver.silenceBuffer;
        const int length = juce::jmin (n, silence.getNumSamples());

        for (int pass = 0; pass < silenceBlocksPerBlock && reverbSilenceRemaining > 0 && length > 0; ++pass)
        {
            reverbConvolver.process (silence, length);
            reverbSilenceRemaining -= length;
        }

        return;
    }

    const auto block = juce::dsp::AudioBlock<float> (workBuffer).getSubBlock (0, (size_t)n);
    if (n > 0)
        reverbMixer.pushDrySamples (block);

    reverbInputFade.apply (blockSignals.memoryInputWeights, workBuffer.getArrayOfWritePointers(), 2, n);

    reverbTone.process (workBuffer, n);

    if (n > 0)
        reverbConvolver.process (workBuffer, n);

    for (int c = 0; c < workBuffer.getNumChannels(); ++c)
        vec::multiply (workBuffer.getWritePointer (c), 2.0f, n);

    if (n > 0)
        reverbMixer.mixWetSamples (block);

    // Switched off: the tail fades out along the mixer's ramp before the reverb stops.
    reverbFadeRemaining = juce::jmax (0, reverbFadeRemaining - n);
    reverbActive = reverbOn || reverbFadeRemaining > 0;
    reverbSilenceRemaining = reverbLoader.loadedLength.load (std::memory_order_relaxed);

    // A stopped reverb starts again from silence: its filters keep nothing of the audio before.
    if (!reverbActive)
        reverbTone.reset();
}

void AmbrelAudioProcessor::processToneStage (int numSamples, int numProcessedChannels) noexcept
{
    const bool fading = toneOnWeight.isSmoothing() || toneFilterWeight.isSmoothing();

    if (!fading && !toneOn)
        return;

    const int n = juce::jlimit (0, workBuffer.getNumSamples(), numSamples);
    const int k = juce::jlimit (1, juce::jmin (2, workBuffer.getNumChannels()), numProcessedChannels);
    const double fs = (double)preparedSampleRate;
    float* const* data = workBuffer.getArrayOfWritePointers();

    // The pairs heard: the shelves, the cut filters, or both while the mode fades.
    const bool shelves = toneFilterWeight.isSmoothing() || !toneFilterMode;
    const bool cuts = toneFilterWeight.isSmoothing() || toneFilterMode;

    // Both channels run sample by sample on the same gains, cutoffs and weights.
    for (int i = 0; i < n; ++i)
    {
        if (shelves)
        {
            toneLowGain = toneLowGainSmoothed.getNextValue();
            toneHighGain = toneHighGainSmoothed.getNextValue();
        }

        if (cuts)
        {
            setCutoffIfChanged (toneHighPass, lowCutSmoothed.getNextValue(), fs);
            setCutoffIfChanged (toneLowPass, highCutSmoothed.getNextValue(), fs);
        }

        const float on = toneOnWeight.getNextValue();
        const float filterWeight = toneFilterWeight.getNextValue();

        for (int c = 0; c < k; ++c)
        {
            const float x = data[c][i];
            float y = 0.0f;

            if (shelves)
                y = x + toneHighGain * toneShelfHighPass.processSample (c, x) +
                    toneLowGain * toneShelfLowPass.processSample (c, x);

            if (cuts)
            {
                const float cut = toneLowPass.processSample (c, toneHighPass.processSample (c, x));
                y = shelves ? y + filterWeight * (cut - y) : cut;
            }

            data[c][i] = fading ? x + on * (y - x) : y;
        }
    }

    // Back on the shelves: the cut filters wait at the shelf corners for the next switch.
    if (fading && !toneFilterWeight.isSmoothing() && !toneFilterMode)
        restCutFiltersAtShelfCorners();

    for (auto* filter : {&toneHighPass, &toneLowPass, &toneShelfHighPass, &toneShelfLowPass})
        filter->snapToZero();
}

void AmbrelAudioProcessor::prepareOutputTone (const juce::dsp::ProcessSpec& processSpec)
{
    toneHighPass.setType (juce::dsp::FirstOrderTPTFilterType::highpass);
    toneLowPass.setType (juce::dsp::FirstOrderTPTFilterType::lowpass);
    toneShelfHighPass.setType (juce::dsp::FirstOrderTPTFilterType::highpass);
    toneShelfLowPass.setType (juce::dsp::FirstOrderTPTFilterType::lowpass);

    for (auto* filter : {&toneHighPass, &toneLowPass, &toneShelfHighPass, &toneShelfLowPass})
    {
        filter->prepare (processSpec);
        filter->reset();
    }

    toneShelfHighPass.setCutoffFrequency (audiomath::clampCutoff (highShelfFrequency, processSpec.sampleRate));
    toneShelfLowPass.setCutoffFrequency (audiomath::clampCutoff (lowShelfFrequency, processSpec.sampleRate));

    // In shelf mode these hold the shelf corners; in cut mode the cutoffs reached so far.
    toneHighPass.setCutoffFrequency (audiomath::clampCutoff (lowCutSmoothed.getCurrentValue(), processSpec.sampleRate));
    toneLowPass.setCutoffFrequency (audiomath::clampCutoff (highCutSmoothed.getCurrentValue(), processSpec.sampleRate));
}

void AmbrelAudioProcessor::snapOutputToneRamps (int steps)
{
    for (auto* smoothed : {&toneHighGainSmoothed, &toneLowGainSmoothed, &lowCutSmoothed, &highCutSmoothed})
    {
        smoothed->reset (steps);
        audiomath::snapRamp (*smoothed);
    }

    for (auto* weight : {&toneOnWeight, &toneFilterWeight})
    {
        weight->reset ((int)std::floor (switchFadeSeconds * preparedSampleRate));
        audiomath::snapRamp (*weight);
    }

    reverbInputFade.prepare (preparedSampleRate);

    if (!toneFilterMode)
        restCutFiltersAtShelfCorners();
}
