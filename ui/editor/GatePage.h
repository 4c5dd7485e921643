#pragma once

#include "../../core/PluginProcessor.h"
#include "../components/ControlBackground.h"
#include "../components/HistoryDisplays.h"
#include "../components/Knobs.h"

// Stand-in page until the gate page lands.
class GatePage : public juce::Component
{
public:
    explicit GatePage (const AmbrelAudioProcessor::ParameterReferences& references)
    {
        addAndMakeVisible (background);
        addAndMakeVisible (knobs.add (new MainKnob (references.gateThreshold, "THRESHOLD", false)));
        addAndMakeVisible (gateDisplay);
    }

    void resized() override
    {
        background.setBounds (getLocalBounds());
        auto area = getLocalBounds().reduced (15);
        knobs[0]->setBounds (area.removeFromLeft (100));
        gateDisplay.setBounds (area);
    }

    ControlBackground background{juce::Colour (0x80868686), juce::Colour (0x80484747), true};
    float scale = 1.0f;
    juce::OwnedArray<MainKnob> knobs;
    GateDisplay gateDisplay;
};
