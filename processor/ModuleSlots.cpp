#include "../core/PluginProcessor.h"

// Chain slots and preparation steps of modules that are not part of the build yet: audio passes
// through them unchanged. Each module's own source replaces its entries here.

bool AmbrelAudioProcessor::startReverbLoader (int) { return false; }

void AmbrelAudioProcessor::processOutputStage (int) {}

void AmbrelAudioProcessor::processClipper (int) {}

void AmbrelAudioProcessor::prepareOutputClipper (const juce::dsp::ProcessSpec&) {}

void AmbrelAudioProcessor::prepareOutputTone (const juce::dsp::ProcessSpec&) {}

void AmbrelAudioProcessor::prepareReverbConvolver (const juce::dsp::ProcessSpec&) {}

void AmbrelAudioProcessor::prepareReverbTone (const juce::dsp::ProcessSpec&) {}

void AmbrelAudioProcessor::snapReverbToneRamp (int) {}

void AmbrelAudioProcessor::snapOutputToneRamps (int) {}
