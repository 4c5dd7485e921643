#pragma once

#include "../../core/PluginProcessor.h"
#include "../components/AttachedControls.h"
#include "../components/ControlBackground.h"
#include "../components/Knobs.h"

// Stand-in page until the convolution page lands.
class ConvolutionPage : public juce::Component
{
public:
    ConvolutionPage (AmbrelAudioProcessor& processorToUse, const AmbrelAudioProcessor::ParameterReferences& references,
                     AmbrelAudioProcessor::ConvolutionSettings& settings)
        : mixKnob (references.convMix, "MIX", false), syncSwitch ("TEMPO SYNC"), convolutionSettings (settings),
          processor (processorToUse)
    {
        addAndMakeVisible (background);
        addAndMakeVisible (knobs.add (new BasicKnob ("SIZE", 0, "%")));
        addAndMakeVisible (mixKnob);
        addAndMakeVisible (syncSwitch);
        addChildComponent (preDelayCombo);
        addAndMakeVisible (preDelaySlider);
    }

    void updateKnobValues() {}

    void resized() override
    {
        background.setBounds (getLocalBounds());
        auto area = getLocalBounds().reduced (15);
        knobs[0]->setBounds (area.removeFromLeft (100));
        mixKnob.setBounds (area.removeFromLeft (100));
        syncSwitch.setBounds (area.removeFromLeft (100).withSizeKeepingCentre (50, 50));
        preDelayCombo.setBounds (area.removeFromTop (30));
        preDelaySlider.setBounds (preDelayCombo.getBounds());
    }

    ControlBackground background{juce::Colour (0x80868686), juce::Colour (0x80484747), true};
    float scale = 1.0f;
    juce::OwnedArray<BasicKnob> knobs;
    MainKnob mixKnob;
    BasicSwitch syncSwitch;
    juce::ComboBox preDelayCombo{"Pre-Delay"};
    juce::Slider preDelaySlider;
    AmbrelAudioProcessor::ConvolutionSettings& convolutionSettings;
    AmbrelAudioProcessor& processor;
};
