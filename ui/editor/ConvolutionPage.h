#pragma once

#include "../../core/ConvolutionSettings.h"
#include "../../core/ParameterReferences.h"
#include "../components/AttachedControls.h"
#include "../components/CaseBlindComboBox.h"
#include "../components/ControlBackground.h"
#include "../components/Knobs.h"

class AmbrelAudioProcessor;

// The convolution section's page, where the impulse response is shaped. Its ten knobs, the tempo sync switch
// and the pre-delay controls write the processor's convolutionSettings and section amounts directly (value
// first, then reprocessImpulse or convFXDirty); only MIX is a host parameter.
class ConvolutionPage : public juce::Component
{
public:
    struct KnobInfo
    {
        juce::String name;
        double minimum, maximum, interval;
        int decimalPlaces;
        double defaultValue;
        juce::String helpText;
        juce::String unit;
    };

    ConvolutionPage (AmbrelAudioProcessor& processor, const ParameterReferences& parameterRefs,
                     ConvolutionSettings& settings);
    ~ConvolutionPage() override = default;

    void paint (juce::Graphics&) override {}
    void resized() override;

    // Copies the processor's settings into the knobs and the pre-delay slider; writes and raises nothing.
    void updateKnobValues();
    // Shows the stored tempo sync: the switch, Size snapping, the stored note value and which pre-delay
    // control is visible.
    void updateTempoSyncDisplay();

    float scale = 1.0f;
    juce::uint64 numKnobs = 10;
    KnobInfo knobInfo[10];
    ControlBackground background;
    juce::DrawableRectangle dividers[2];
    juce::OwnedArray<BasicKnob> knobs;
    MainKnob mixKnob;
    BasicSwitch syncSwitch{"TEMPO SYNC"};
    CaseBlindComboBox preDelayCombo{"Pre-Delay"};
    juce::Slider preDelaySlider;
    juce::Label preDelayLabel{"PRE-DELAY", "PRE-DEL: "};
    ConvolutionSettings& convolutionSettings;
    AmbrelAudioProcessor& processor;

private:
    void showTempoSync (bool synced);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConvolutionPage)
};
