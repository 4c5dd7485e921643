#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The panel behind a group of controls: the embedded panel picture scaled to cover the component, and an
// optional thin outline at half opacity.
class ControlBackground : public juce::Component
{
public:
    ControlBackground (const juce::Colour& colourA, const juce::Colour& colourB, bool radial);
    ~ControlBackground() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::Rectangle<float> area;
    juce::Colour colourA, colourB; // kept for the owners; nothing drawn depends on them
    juce::Colour outlineColour;
    bool radial;
    bool drawOutline = true;
    float cornerRadius = 6.0f; // 0 or less: square outline
    std::unique_ptr<juce::Drawable> panelDrawable;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ControlBackground)
};
