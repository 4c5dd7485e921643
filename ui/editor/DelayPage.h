#pragma once

#include "../../core/PluginProcessor.h"
#include "../components/AttachedControls.h"
#include "../components/ControlBackground.h"
#include "../components/Knobs.h"

// Stand-in page until the delay page lands.
class DelayPage : public juce::Component
{
public:
    explicit DelayPage (const AmbrelAudioProcessor::ParameterReferences& references)
        : pitchFeedbackButton (references.dlyPitchFbk, ">> FBK")
    {
        addAndMakeVisible (background);
        addAndMakeVisible (knobs.add (new MainKnob (references.dlyFeedback, "FEEDBACK", false)));
        addAndMakeVisible (pitchFeedbackButton);
    }

    void resized() override
    {
        background.setBounds (getLocalBounds());
        auto area = getLocalBounds().reduced (15);
        knobs[0]->setBounds (area.removeFromLeft (100));
        pitchFeedbackButton.setBounds (area.removeFromLeft (100).withSizeKeepingCentre (80, 24));
    }

    ControlBackground background{juce::Colour (0x80868686), juce::Colour (0x80484747), true};
    float scale = 1.0f;
    juce::OwnedArray<MainKnob> knobs;
    AttachedTextButton pitchFeedbackButton;
};
