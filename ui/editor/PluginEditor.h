#pragma once

#include "../../core/PluginProcessor.h"
#include "../components/SharedLookAndFeel.h"
#include "../components/ToggleableTooltipWindow.h"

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

    // The process's look-and-feel (framework default, resolves typefaces) and this editor's own, whose scale
    // follows this editor's size.
    juce::SharedResourcePointer<SharedLookAndFeel> sharedLookAndFeel;
    MainLnF lookAndFeel;
    ToggleableTooltipWindow tooltipWindow;

private:
    AmbrelAudioProcessor& audioProcessor;
    const AmbrelAudioProcessor::ParameterReferences& parameterReferences;
    juce::GenericAudioProcessorEditor genericEditor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmbrelAudioProcessorEditor)
};
