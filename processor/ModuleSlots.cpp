#include "../core/PluginProcessor.h"

// Chain slots and preparation steps of modules that are not part of the build yet: audio passes
// through them unchanged. Each module's own source replaces its entries here.

void AmbrelAudioProcessor::updateGateKeyRate() {}

void AmbrelAudioProcessor::updateDelayTempo() {}

void AmbrelAudioProcessor::resetGateMeters() noexcept {}

void AmbrelAudioProcessor::resetCompressorMeters() noexcept {}

void AmbrelAudioProcessor::processEqSlot (int numSamples)
{
    // Without the equaliser the analyser sees the same signal before and after it.
    const auto* left = workBuffer.getReadPointer (0);
    const auto* right = workBuffer.getReadPointer (1);
    pushAnalyserSamples (left, right, left, right, numSamples);
}

void AmbrelAudioProcessor::processGateSlot (int) {}

void AmbrelAudioProcessor::processDelaySlot (int) {}

void AmbrelAudioProcessor::processCompressorSlot (int) {}

void AmbrelAudioProcessor::prepareGate (const juce::dsp::ProcessSpec&) {}

void AmbrelAudioProcessor::prepareCompressor (const juce::dsp::ProcessSpec&) {}

void AmbrelAudioProcessor::prepareDelay (const juce::dsp::ProcessSpec&) {}

void AmbrelAudioProcessor::prepareEq (const juce::dsp::ProcessSpec&) {}

void AmbrelAudioProcessor::snapGateRamp (int) {}
