#pragma once

#include "../../core/PluginProcessor.h"
#include "../components/ControlBackground.h"
#include "../components/Knobs.h"

// Stand-in page until the output page lands.
class OutputPage : public juce::Component
{
public:
    OutputPage (AmbrelAudioProcessor& processorToUse, const AmbrelAudioProcessor::ParameterReferences& references)
        : processor (processorToUse)
    {
        addAndMakeVisible (background);
        addAndMakeVisible (knobs.add (new MainKnob (references.outClipHeadroom, "HEADROOM", false)));
    }

    void resetReverbIndex() {}

    void resized() override
    {
        background.setBounds (getLocalBounds());
        knobs[0]->setBounds (getLocalBounds().reduced (15).removeFromLeft (100));
    }

    AmbrelAudioProcessor& processor;
    ControlBackground background{juce::Colour (0x80868686), juce::Colour (0x80484747), true};
    float scale = 1.0f;
    juce::OwnedArray<MainKnob> knobs;
};
