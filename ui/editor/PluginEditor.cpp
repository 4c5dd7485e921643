#include "PluginEditor.h"

AmbrelAudioProcessorEditor::AmbrelAudioProcessorEditor (AmbrelAudioProcessor& processorToUse,
                                                        const AmbrelAudioProcessor::ParameterReferences& references)
    : juce::AudioProcessorEditor (processorToUse)
    , audioProcessor (processorToUse)
    , parameterReferences (references)
    , genericEditor (processorToUse)
{
    auto& settings = audioProcessor.settingsFile;

    if (settings.isValidFile())
    {
        tipsHidden = settings.getBoolValue ("tipsHidden", false);
        useGL = settings.getBoolValue ("useGL", false);
    }

    setLookAndFeel (&lookAndFeel);
    tooltipWindow.setLookAndFeel (&lookAndFeel);
    tooltipWindow.tooltipsHidden = tipsHidden;

    addAndMakeVisible (genericEditor);
    setResizable (true, true);
    setSize (994, 735);
}

AmbrelAudioProcessorEditor::~AmbrelAudioProcessorEditor()
{
    tooltipWindow.setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

void AmbrelAudioProcessorEditor::paint (juce::Graphics& g) { g.fillAll (juce::Colours::black); }

void AmbrelAudioProcessorEditor::resized()
{
    lookAndFeel.scale = (float)getWidth() / 994.0f;
    genericEditor.setBounds (getLocalBounds());
}
