#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The framework's tooltip window with one switch that suppresses every tip.
class ToggleableTooltipWindow : public juce::TooltipWindow
{
public:
    explicit ToggleableTooltipWindow (juce::Component* parent = nullptr, int delayMs = 700)
        : juce::TooltipWindow (parent, delayMs)
    {
    }

    ~ToggleableTooltipWindow() override = default;

    juce::String getTipFor (juce::Component& component) override
    {
        return tooltipsHidden ? juce::String() : juce::TooltipWindow::getTipFor (component);
    }

    bool tooltipsHidden = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToggleableTooltipWindow)
};
