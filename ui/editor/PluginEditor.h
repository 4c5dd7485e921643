#pragma once

#include "../../core/PluginProcessor.h"

// Shows the host parameters with the framework's generic controls.
class AmbrelAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    AmbrelAudioProcessorEditor (AmbrelAudioProcessor& processorToUse,
                                const AmbrelAudioProcessor::ParameterReferences& references);
    ~AmbrelAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    bool tipsHidden = false;
    bool useGL = false;

private:
    AmbrelAudioProcessor& audioProcessor;
    const AmbrelAudioProcessor::ParameterReferences& parameterReferences;
    juce::GenericAudioProcessorEditor genericEditor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmbrelAudioProcessorEditor)
};
