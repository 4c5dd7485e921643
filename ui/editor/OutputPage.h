#pragma once

#include "../../core/ParameterReferences.h"
#include "../components/AttachedControls.h"
#include "../components/BasicTextButton.h"
#include "../components/ControlBackground.h"
#include "../components/Knobs.h"

#include <atomic>

class AmbrelAudioProcessor;

// The output stage's page: REVERB (type, tone, mix), TONE (shelf or filter mode with HIGH and LOW) and
// CLIPPING (mode and threshold), each headed by its power button. The reverb type is not a parameter: the
// page stores it into the processor's reverbImpulseIndex.
class OutputPage : public juce::Component
{
public:
    OutputPage (AmbrelAudioProcessor& processor, const ParameterReferences& parameterRefs);
    ~OutputPage() override;

    void paint (juce::Graphics&) override {}
    void resized() override;

    // Shows the processor's reverbImpulseIndex in the type box without notification.
    void resetReverbIndex();
    // Lights SHELF or FILTER and gives HIGH and LOW the formats of that mode.
    void updateToneControls (bool filterMode, juce::NotificationType notification);

    AmbrelAudioProcessor& processor;
    ControlBackground background;
    float scale = 1.0f;
    juce::uint64 numKnobs = 5;
    juce::uint64 numPowerButtons = 3;
    juce::OwnedArray<MainKnob> knobs;
    juce::OwnedArray<AttachedPowerButton> powerButtons;
    AttachedCombo clipModeCombo;
    juce::Label modeLabel{"MODE", "MODE"};
    AttachedToggle modeToggle;
    bool shownFilterMode = false;
    BasicTextButton shelfButton;
    BasicTextButton filterButton;
    BasicCombo reverbTypeCombo{"TYPE"};
    juce::Label reverbLabel{"REVERB", "REVERB"};
    juce::Label toneLabel{"TONE", "TONE"};
    juce::Label clippingLabel{"CLIPPING", "CLIPPING"};
    juce::DrawableRectangle dividers[2];

private:
    // Notes that a change gesture of the tone mode began, which only a control of an editor starts: the
    // neutral HIGH/LOW values follow only such a user change, never automation, presets or host state.
    struct ToneModeGestureWatch : public juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override {}
        void parameterGestureChanged (int, bool starting) override
        {
            if (starting)
                userChange = true;
        }
        std::atomic<bool> userChange{false};
    };

    void setNeutralToneValues (bool filterMode);
    void toneModeClicked();

    juce::AudioParameterBool& toneMode;
    ToneModeGestureWatch toneModeGestures;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OutputPage)
};
