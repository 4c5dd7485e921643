#pragma once

#include "BasicTextButton.h"
#include "CaseBlindComboBox.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

// Small composite controls of the pages. The owner writes scale before it sets the bounds; resized fits
// the inner control (and title) into the bounds at that scale.

// A combo box with the choices of a choice parameter and a title above it; the shown text is in capitals.
class AttachedCombo : public juce::Component
{
public:
    // A framework combo box filled with a choice parameter's items, ids 1, 2, 3 ...
    class ComboWithItems : public CaseBlindComboBox
    {
    public:
        explicit ComboWithItems (juce::RangedAudioParameter& parameter);
        ~ComboWithItems() override = default;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComboWithItems)
    };

    AttachedCombo (juce::RangedAudioParameter& parameter, const juce::String& title);
    ~AttachedCombo() override = default;

    void resized() override;

    juce::RangedAudioParameter* parameter;
    ComboWithItems comboBox;
    juce::Label label;
    juce::ComboBoxParameterAttachment attachment;
    float scale = 1.0f;
    float textSize = 16.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AttachedCombo)
};

// A combo box with a title above it; the owner adds the items and handles changes.
class BasicCombo : public juce::Component
{
public:
    explicit BasicCombo (const juce::String& title);
    ~BasicCombo() override = default;

    void resized() override;

    CaseBlindComboBox comboBox;
    juce::Label label;
    float scale = 1.0f;
    float textSize = 16.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BasicCombo)
};

// A switch image bound to a bool parameter, with a label above or beside it. Two-sided switches look lit
// in both positions (an A/B selector).
class AttachedToggle : public juce::Component
{
public:
    AttachedToggle (juce::RangedAudioParameter& parameter, bool twoSided);
    ~AttachedToggle() override = default;

    void resized() override;
    void setShowLabel (bool shouldShow);

    juce::DrawableButton button;
    juce::Label label;
    bool labelBeside = false;
    bool showLabel = true;
    juce::ButtonParameterAttachment attachment;
    float scale = 1.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AttachedToggle)
};

// The same switch without a parameter; its owner reads and sets the toggle state.
class BasicSwitch : public juce::Component
{
public:
    explicit BasicSwitch (const juce::String& name);
    ~BasicSwitch() override = default;

    void resized() override;
    void setShowLabel (bool shouldShow);

    juce::DrawableButton button;
    juce::Label label;
    bool showLabel = true;
    bool labelBeside = false;
    float scale = 1.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BasicSwitch)
};

// A text button bound to a bool parameter, sized to its text and centred.
class AttachedTextButton : public juce::Component
{
public:
    AttachedTextButton (juce::RangedAudioParameter& parameter, const juce::String& text);
    ~AttachedTextButton() override = default;

    void resized() override;

    BasicTextButton button;
    juce::ButtonParameterAttachment attachment;
    juce::Font font{15.0f};

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AttachedTextButton)
};

// A power symbol bound to a bool parameter.
class AttachedPowerButton : public juce::Component
{
public:
    explicit AttachedPowerButton (juce::RangedAudioParameter& parameter);
    ~AttachedPowerButton() override = default;

    void resized() override;

    juce::DrawableButton button;
    juce::ButtonParameterAttachment attachment;
    float scale = 1.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AttachedPowerButton)
};
