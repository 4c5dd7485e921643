// The fixed output stage: built-in reverb with its tone filter, the two-band tone stage, the
// reverb loader hand-over, and the clipper after the output gain.

#include "../core/PluginProcessor.h"
#include "../core/Smoothing.h"
#include "../dsp/AudioMath.h"
#include "../dsp/VectorOps.h"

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

    outputClipper.setParameters (!p.outClipOnOff.get(), p.outClipHeadroom.get(), p.outClipMode.getIndex());

    reverbTone.setTone (p.outVerbTone.get() * 0.01f);

    reverbMix = p.outVerbOnOff.get() ? audiomath::finiteOr (p.outVerbMix.get(), 0.0f) * 0.01f : 0.0f;
    reverbMixer.setWetMixProportion (juce::jlimit (0.0f, 1.0f, reverbMix));

    if (reverbMix > 0.0f)
        reverbActive = true;

    toneOn = p.outToneOnOff.get();
    toneFilterMode = p.outToneMode.get();

    const float high = p.outToneHigh.get() * 0.01f;
    const float low = p.outToneLow.get() * 0.01f;
    setSmoothedTarget (toneHighGainSmoothed, shelfGain (high));
    setSmoothedTarget (toneLowGainSmoothed, shelfGain (low));

    if (toneFilterMode)
    {
        // From the shelf corners the cutoffs glide to the cut frequencies.
        setSmoothedTarget (lowCutSmoothed, (float)lowCutFrequency (low));
        setSmoothedTarget (highCutSmoothed,
                           (float)juce::jmin (0.49 * (double)preparedSampleRate, highCutFrequency (high)));
    }
    else
    {
        // Back to the shelves at once.
        lowCutSmoothed.setCurrentAndTargetValue (highShelfFrequency);
        highCutSmoothed.setCurrentAndTargetValue (lowShelfFrequency);
        toneHighPass.setCutoffFrequency (audiomath::clampCutoff (highShelfFrequency, preparedSampleRate));
        toneLowPass.setCutoffFrequency (audiomath::clampCutoff (lowShelfFrequency, preparedSampleRate));
    }
}

bool AmbrelAudioProcessor::startReverbLoader (int index)
{
    // The request fields belong to the thread while it runs: a busy loader is asked again later.
    if (reverbLoader.isThreadRunning())
        return false;

    reverbLoader.impulseIndex = index;
    reverbLoader.targetConvolver = &reverbConvolver;
    reverbLoader.threadSampleRate = (double)preparedSampleRate;
    return reverbLoader.startThread (juce::Thread::Priority::normal);
}

void AmbrelAudioProcessor::processOutputStage (int numSamples)
{
    const int n = juce::jlimit (0, workBuffer.getNumSamples(), numSamples);

    if (!(outputFxOn && soloAllows (EffectType::output)))
    {
        processReverb (n, false);
        return;
    }

    processReverb (n, true);

    if (toneOn)
        processToneStage (n, blockSignals.processedChannels);
}

void AmbrelAudioProcessor::processReverb (int n, bool stageRuns)
{
    if (!(stageRuns && reverbActive))
    {
        // Time passes without input: run the convolver on silence until its memory is empty, so
        // that switching the reverb on later plays nothing of earlier audio.
        if (reverbSilenceRemaining > 0 && n > 0)
        {
            auto& silence = reverbConvolver.silenceBuffer;
            const int length = juce::jmin (n, silence.getNumSamples());
            silence.clear (0, length);
            reverbConvolver.process (silence, length);
            reverbSilenceRemaining -= length;
        }

        return;
    }

    juce::dsp::AudioBlock<float> block (workBuffer);
    reverbMixer.pushDrySamples (block);

    reverbTone.process (workBuffer, n);

    if (n > 0)
        reverbConvolver.process (workBuffer, n);

    for (int c = 0; c < workBuffer.getNumChannels(); ++c)
        vec::multiply (workBuffer.getWritePointer (c), 2.0f, workBuffer.getNumSamples());

    reverbMixer.mixWetSamples (block);

    reverbActive = reverbMix > 0.0f;
    reverbSilenceRemaining = reverbLoader.loadedLength.load (std::memory_order_relaxed);

    // A stopped reverb starts again from silence: its filters keep nothing of the audio before.
    if (!reverbActive)
        reverbTone.reset();
}

void AmbrelAudioProcessor::processToneStage (int numSamples, int numProcessedChannels) noexcept
{
    const int n = juce::jlimit (0, workBuffer.getNumSamples(), numSamples);
    const int k = juce::jlimit (1, juce::jmin (2, workBuffer.getNumChannels()), numProcessedChannels);
    const double fs = (double)preparedSampleRate;

    for (int c = 0; c < k; ++c)
    {
        float* data = workBuffer.getWritePointer (c);

        if (!toneFilterMode)
        {
            for (int i = 0; i < n; ++i)
            {
                // Channel 0 moves the gains; the other channel uses them as channel 0 left them.
                if (c == 0)
                {
                    toneLowGain = toneLowGainSmoothed.getNextValue();
                    toneHighGain = toneHighGainSmoothed.getNextValue();
                }

                const float x = data[i];
                const float highs = toneHighPass.processSample (c, x);
                const float lows = toneLowPass.processSample (c, x);
                data[i] = x + toneHighGain * highs + toneLowGain * lows;
            }
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                if (c == 0)
                {
                    setCutoffIfChanged (toneHighPass, lowCutSmoothed.getNextValue(), fs);
                    setCutoffIfChanged (toneLowPass, highCutSmoothed.getNextValue(), fs);
                }

                data[i] = toneLowPass.processSample (c, toneHighPass.processSample (c, data[i]));
            }
        }
    }

    toneHighPass.snapToZero();
    toneLowPass.snapToZero();
}

void AmbrelAudioProcessor::processClipper (int numSamples)
{
    if (outputFxOn && !outputClipper.isBypassed())
        outputClipper.process (workBuffer, numSamples);
}

void AmbrelAudioProcessor::prepareOutputClipper (const juce::dsp::ProcessSpec& processSpec)
{
    outputClipper.prepare (processSpec);
}

void AmbrelAudioProcessor::prepareOutputTone (const juce::dsp::ProcessSpec& processSpec)
{
    toneHighPass.setType (juce::dsp::FirstOrderTPTFilterType::highpass);
    toneLowPass.setType (juce::dsp::FirstOrderTPTFilterType::lowpass);
    toneHighPass.prepare (processSpec);
    toneLowPass.prepare (processSpec);

    // In shelf mode these hold the shelf corners; in cut mode the cutoffs reached so far.
    toneHighPass.setCutoffFrequency (audiomath::clampCutoff (lowCutSmoothed.getCurrentValue(), processSpec.sampleRate));
    toneLowPass.setCutoffFrequency (audiomath::clampCutoff (highCutSmoothed.getCurrentValue(), processSpec.sampleRate));
    toneHighPass.reset();
    toneLowPass.reset();
}

void AmbrelAudioProcessor::prepareReverbConvolver (const juce::dsp::ProcessSpec& processSpec)
{
    reverbConvolver.prepare (processSpec);
}

void AmbrelAudioProcessor::prepareReverbTone (const juce::dsp::ProcessSpec& processSpec)
{
    reverbTone.prepare (processSpec);
}

void AmbrelAudioProcessor::snapReverbToneRamp (int steps) { reverbTone.snapRamp (steps); }

void AmbrelAudioProcessor::snapOutputToneRamps (int steps)
{
    for (auto* smoothed : {&toneHighGainSmoothed, &toneLowGainSmoothed, &lowCutSmoothed, &highCutSmoothed})
    {
        smoothed->reset (steps);
        audiomath::snapRamp (*smoothed);
    }
}
