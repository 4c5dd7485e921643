#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A text-only button: its text lit in the highlight colour when its toggle state is on (off when inverted),
// grey otherwise, brighter while the mouse is over it. No background, no border.
class BasicTextButton : public juce::TextButton
{
public:
    BasicTextButton() = default;
    ~BasicTextButton() override = default;

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::Font font;
    bool inverted = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BasicTextButton)
};
