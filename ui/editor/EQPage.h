#pragma once

#include "../../core/PluginProcessor.h"
#include "../components/AttachedControls.h"
#include "../components/ControlBackground.h"
#include "../components/CurveEditor.h"
#include "../components/Knobs.h"

// Stand-in page until the equaliser page lands: the members the editor uses.
class EQPage : public juce::Component
{
public:
    EQPage (const AmbrelAudioProcessor::ParameterReferences& references, CurveEditor& curveEditorToUse,
            ResoKiller& resoKillerToUse)
        : curveEditor (curveEditorToUse), resoKiller (resoKillerToUse)
    {
        addAndMakeVisible (background);
        juce::RangedAudioParameter* bandParameters[] = {
            &references.eqLowFreq,     &references.eqLowQ,     &references.eqLowGain,
            &references.eqLowMidFreq,  &references.eqLowMidQ,  &references.eqLowMidGain,
            &references.eqMidFreq,     &references.eqMidQ,     &references.eqMidGain,
            &references.eqHighMidFreq, &references.eqHighMidQ, &references.eqHighMidGain,
            &references.eqHighFreq,    &references.eqHighQ,    &references.eqHighGain};
        const char* names[] = {"FREQ", "Q", "GAIN"};

        for (int i = 0; i < 15; ++i)
            addAndMakeVisible (knobs.add (new MainKnob (*bandParameters[i], names[i % 3], true)));

        juce::RangedAudioParameter* switches[] = {&references.eqLowOnOff, &references.eqLowMidOnOff,
                                                  &references.eqMidOnOff, &references.eqHighMidOnOff,
                                                  &references.eqHighOnOff};
        for (auto* parameter : switches)
            addAndMakeVisible (powerButtons.add (new AttachedPowerButton (*parameter)));
    }

    void updateEditor (int) {}

    void resized() override
    {
        background.setBounds (getLocalBounds());
        auto area = getLocalBounds().reduced (15);
        const int w = area.getWidth() / 5;

        for (int b = 0; b < 5; ++b)
        {
            auto column = area.removeFromLeft (w);
            powerButtons[b]->setBounds (column.removeFromTop (20).withSizeKeepingCentre (20, 20));
            for (int j = 0; j < 3; ++j)
                knobs[3 * b + j]->setBounds (column.removeFromTop (column.getHeight() / (3 - j)));
        }
    }

    ControlBackground background{juce::Colour (0x80868686), juce::Colour (0x80484747), true};
    float scale = 1.0f;
    juce::OwnedArray<MainKnob> knobs;
    juce::OwnedArray<AttachedPowerButton> powerButtons;
    CurveEditor& curveEditor;
    ResoKiller& resoKiller;
};
