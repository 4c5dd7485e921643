/*
 * Prepares the processor for a host's sample rate and block size. A non-finite or non-positive
 * rate returns before anything changes. Otherwise the whole preparation runs under
 * preparationLock: it marks the built-in reverb for reload when the rate changes, sizes the
 * scratch buffers to the largest block, and prepares each module with a stereo or mono spec. It
 * then snaps every smoother and fade to its glide length, and only after all of that does it
 * publish preparedToPlay.
 */
#include "../dsp/Smoothing.h"
#include "PluginProcessor.h"

#include <cmath>

void AmbrelAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // A host that reports no usable rate leaves the processor as it was.
    if (!std::isfinite (sampleRate) || sampleRate <= 0.0)
        return;

    // A zero or negative block size from the host still gives one-sample buffers and specs.
    const int maxBlock = juce::jmax (1, maximumExpectedSamplesPerBlock);
    // StateAccess::loadStateImpulse and requestImpulseRender take this same lock, so they wait
    // until the stretcher thread and the buffers here are fully set up.
    const std::lock_guard<std::mutex> preparing (preparationLock);

    // The built-in reverb is decoded at the prepared rate, so a new rate loads it again.
    if ((float)sampleRate != preparedSampleRate)
        loadedReverbIndex = -1;

    preparedSampleRate = (float)sampleRate;
    reverbLoader.begin();
    // For example, 48000 Hz gives 24000 samples.
    halfSecondSamples = (int)std::nearbyint (0.5 * sampleRate);

    prepareStretcherThread();
    convertImpulseToPreparedRate();

    // Each buffer is reallocated only when its shape differs, so preparing again with the same
    // block size keeps the existing memory. Only the dry key and work buffers are cleared
    // afterwards.
    if (dryKeyBuffer.getNumChannels() != 1 || dryKeyBuffer.getNumSamples() != maxBlock)
        dryKeyBuffer.setSize (1, maxBlock);

    if (workBuffer.getNumChannels() != 2 || workBuffer.getNumSamples() != maxBlock)
        workBuffer.setSize (2, maxBlock);

    if (slotInput.getNumChannels() != 2 || slotInput.getNumSamples() != maxBlock)
        slotInput.setSize (2, maxBlock);

    if (twinBuffer.getNumChannels() != 2 || twinBuffer.getNumSamples() != maxBlock)
        twinBuffer.setSize (2, maxBlock);

    if (orderFadeWeights.getNumSamples() != maxBlock)
        orderFadeWeights.setSize (1, maxBlock);

    if (convolverBypass.getNumChannels() != 2 || convolverBypass.getNumSamples() != maxBlock)
        convolverBypass.setSize (2, maxBlock);

    if (memoryInputWeightBuffer.getNumSamples() != maxBlock)
        memoryInputWeightBuffer.setSize (1, maxBlock);

    dryKeyBuffer.clear();
    workBuffer.clear();

    // The gates get the one-channel spec and everything else gets the two-channel spec.
    const juce::dsp::ProcessSpec processSpec{sampleRate, (juce::uint32)maxBlock, 2};
    const juce::dsp::ProcessSpec monoSpec{sampleRate, (juce::uint32)maxBlock, 1};

    gateModule.prepare (monoSpec);
    compressorModule.prepare (processSpec);
    twins.gate.prepare (monoSpec);
    twins.comp.prepare (processSpec);
    twins.eq.prepare (processSpec);
    delayModule.prepare (processSpec);
    mainConvolver.prepare (processSpec);
    prepareConvolutionSection (processSpec);

    // The rule is set first so that preparing snaps the gains to it instead of gliding.
    globalMixer.setMixingRule (juce::dsp::DryWetMixingRule::balanced);
    globalMixer.prepare (processSpec);

    resoKiller.prepare (processSpec);
    eqModule.prepare (processSpec);
    outputClipper.prepare (processSpec);
    prepareOutputTone (processSpec);

    reverbMixer.setMixingRule (juce::dsp::DryWetMixingRule::balanced);
    reverbMixer.prepare (processSpec);

    reverbConvolver.prepare (processSpec);
    reverbTone.prepare (processSpec);

    // The same step count goes to every smoother, so they all glide over the same length.
    const int rampSteps = parameterGlideSamples (sampleRate);
    reverbTone.snapRamp (rampSteps);
    inputGainSmoothed.reset (rampSteps);
    outputGainSmoothed.reset (rampSteps);
    gateMix.reset (rampSteps);
    twins.gateMix.reset (rampSteps);
    snapConvolutionRamps (rampSteps);
    snapOutputToneRamps (rampSteps);
    // The fade length is rounded down to whole samples: a 0.005 s fade at 44100 Hz gives
    // floor(220.5) = 220.
    snapChainFades ((int)std::floor (switchFadeSeconds * sampleRate));

    // This is set only after every module and ramp is ready. The early return above leaves it
    // unchanged.
    preparedToPlay.store (true);
}
