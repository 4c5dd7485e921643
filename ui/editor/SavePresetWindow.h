#pragma once

#include "../../core/PluginProcessor.h"
#include "PresetControls.h"

// Stand-in save window until the real one lands.
class SavePresetWindow : public juce::Component
{
public:
    SavePresetWindow() { addAndMakeVisible (saveButton); }

    void connect (AmbrelAudioProcessor& processor, PresetControls& bar)
    {
        bar.onSave = [this, &processor] { open (processor); };
        saveButton.onClick = [this, &processor, &bar] { save (processor, bar); };
    }

    void open (AmbrelAudioProcessor&) { setVisible (true); }

    bool save (AmbrelAudioProcessor&, PresetControls&)
    {
        setVisible (false);
        return false;
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black.withAlpha (0.5f)); }
    void resized() override { saveButton.setBounds (getLocalBounds().withSizeKeepingCentre (100, 20)); }

    juce::TextButton saveButton{"SAVE"};
};
