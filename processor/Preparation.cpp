#include "../core/PluginProcessor.h"

#include <cmath>

void AmbrelAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // A host that reports no usable rate leaves the processor as it was.
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return;

    const int maxBlock = juce::jmax (1, maximumExpectedSamplesPerBlock);
    const std::lock_guard<std::mutex> preparing (preparationLock);

    // The built-in reverb is decoded at the prepared rate, so a new rate loads it again.
    if ((float) sampleRate != preparedSampleRate)
        loadedReverbIndex = -1;

    preparedSampleRate = (float) sampleRate;
    halfSecondSamples = (int) std::nearbyint (0.5 * sampleRate);

    prepareStretcherThread();

    if (dryKeyBuffer.getNumChannels() != 1 || dryKeyBuffer.getNumSamples() != maxBlock)
        dryKeyBuffer.setSize (1, maxBlock);

    if (workBuffer.getNumChannels() != 2 || workBuffer.getNumSamples() != maxBlock)
        workBuffer.setSize (2, maxBlock);

    dryKeyBuffer.clear();
    workBuffer.clear();

    const juce::dsp::ProcessSpec processSpec { sampleRate, (juce::uint32) maxBlock, 2 };
    const juce::dsp::ProcessSpec monoSpec { sampleRate, (juce::uint32) maxBlock, 1 };

    prepareGate (monoSpec);
    prepareCompressor (processSpec);
    prepareDelay (processSpec);
    prepareMainConvolver (processSpec);
    prepareConvolutionSection (processSpec);

    // The rule is set first so that preparing snaps the gains to it instead of gliding.
    globalMixer.setMixingRule (juce::dsp::DryWetMixingRule::balanced);
    globalMixer.prepare (processSpec);

    prepareResoKiller (processSpec);
    prepareEq (processSpec);
    prepareOutputClipper (processSpec);
    prepareOutputTone (processSpec);

    reverbMixer.setMixingRule (juce::dsp::DryWetMixingRule::balanced);
    reverbMixer.prepare (processSpec);

    prepareReverbConvolver (processSpec);
    prepareReverbTone (processSpec);

    const int rampSteps = (int) std::floor (0.1 * sampleRate);
    snapReverbToneRamp (rampSteps);
    inputGainSmoothed.reset (rampSteps);
    outputGainSmoothed.reset (rampSteps);
    snapGateRamp (rampSteps);
    snapConvolutionRamps (rampSteps);
    snapOutputToneRamps (rampSteps);

    preparedToPlay.store (true);
}
