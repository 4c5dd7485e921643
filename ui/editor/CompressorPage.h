#pragma once

#include "../../core/PluginProcessor.h"
#include "../components/ControlBackground.h"
#include "../components/HistoryDisplays.h"
#include "../components/Knobs.h"

// Stand-in page until the compressor page lands.
class CompressorPage : public juce::Component
{
public:
    explicit CompressorPage (const AmbrelAudioProcessor::ParameterReferences& references)
    {
        addAndMakeVisible (background);
        addAndMakeVisible (knobs.add (new MainKnob (references.compThreshold, "THRESHOLD", false)));
        addAndMakeVisible (compDisplay);
    }

    void resized() override
    {
        background.setBounds (getLocalBounds());
        auto area = getLocalBounds().reduced (15);
        knobs[0]->setBounds (area.removeFromLeft (100));
        compDisplay.setBounds (area);
    }

    ControlBackground background{juce::Colour (0x80868686), juce::Colour (0x80484747), true};
    float scale = 1.0f;
    juce::OwnedArray<MainKnob> knobs;
    CompDisplay compDisplay;
};
