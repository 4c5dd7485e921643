#pragma once

#include "../../core/PluginProcessor.h"
#include "PresetControls.h"

// Stand-in save window until the real one lands.
class SavePresetWindow : public juce::Component
{
public:
    SavePresetWindow() { addAndMakeVisible (saveButton); }

    void open (AmbrelAudioProcessor&) { setVisible (true); }
    void save (PresetControls&, AmbrelAudioProcessor&) { setVisible (false); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black.withAlpha (0.5f)); }
    void resized() override { saveButton.setBounds (getLocalBounds().withSizeKeepingCentre (100, 20)); }

    juce::TextButton saveButton{"SAVE"};
};
