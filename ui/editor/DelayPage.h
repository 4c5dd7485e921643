#pragma once

#include "../../core/ParameterReferences.h"
#include "../components/AttachedControls.h"
#include "../components/AttachedSliders.h"
#include "../components/BasicTextButton.h"
#include "../components/ControlBackground.h"
#include "../components/Knobs.h"

// The pitch-shifting delay's page: ten knobs, the tempo sync switch (which of the two TIME knobs shows),
// the ANA/DIGI style selector, the pitch feedback button and the SPREAD slider. Every control is bound to
// a delay parameter; the page writes no processor field.
class DelayPage : public juce::Component
{
public:
    explicit DelayPage (const ParameterReferences& parameterRefs);
    ~DelayPage() override = default;

    void paint (juce::Graphics&) override {}
    void resized() override;

    float scale = 1.0f;
    ControlBackground background;
    AttachedToggle modeToggle;
    AttachedToggle syncToggle;
    AttachedSliderBi spreadSlider;
    juce::Label widthLabel{"Width Label", "SPREAD"};
    juce::OwnedArray<MainKnob> knobs;
    AttachedTextButton pitchFeedbackButton;
    BasicTextButton digitalButton;
    BasicTextButton analogueButton;
    juce::Label modeLabel{"CharacterLbl", "MODE"};
    juce::DrawableRectangle dividers[3];

private:
    void showTimeKnob (bool synced);
    void showStyle();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DelayPage)
};
