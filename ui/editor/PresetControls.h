#pragma once

#include "../../core/PluginProcessor.h"

#include <functional>

// Stand-in preset bar until the real one lands.
class PresetControls : public juce::Component
{
public:
    explicit PresetControls (AmbrelAudioProcessor& processorToUse) : processor (processorToUse)
    {
        addAndMakeVisible (presetNameLabel);
        updateCurrentPreset();
    }

    void updateCurrentPreset()
    {
        const auto snapshot = processor.editorSnapshot();
        currentPresetFile = snapshot.lastPreset;
        currentIsFactory = snapshot.wasLastPresetFactory;
        currentPresetName = currentPresetFile.getFileNameWithoutExtension();
        presetNameLabel.setText (currentPresetName, juce::dontSendNotification);
    }

    void resized() override { presetNameLabel.setBounds (getLocalBounds()); }

    std::function<void()> onSave;
    std::function<void()> onPresetLoaded;
    juce::Label presetNameLabel{"Preset Name", "[Preset Name]"};
    float scale = 1.0f;
    juce::File currentPresetFile;
    juce::String currentPresetName;
    bool currentIsFactory = true;
    AmbrelAudioProcessor& processor;
};
