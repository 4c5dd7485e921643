#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The two live spectra of the equaliser page, before and after the equaliser, as filled outlines
// that fade out toward the bottom. The owner rebuilds the paths.
class FFTDisplay : public juce::Component
{
public:
    FFTDisplay();

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::Path spectrumPathA; // before the equaliser
    juce::Path spectrumPathB; // after the equaliser
    juce::Colour preColour;
    juce::Colour postColour;
    juce::PathStrokeType strokeType{1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::butt};
    juce::ColourGradient preStrokeGradient, preFillGradient;
    juce::ColourGradient postStrokeGradient, postFillGradient;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FFTDisplay)
};

// A panel with a two-colour gradient and an optional rounded outline.
class GradientBackground : public juce::Component
{
public:
    GradientBackground();

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::Rectangle<float> area;
    juce::Colour topColour;
    juce::Colour bottomColour;
    juce::Colour outlineColour;
    bool radial = true;
    bool drawOutline = true;
    float cornerRadius = 3.0f;
    juce::ColourGradient gradient;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GradientBackground)
};
