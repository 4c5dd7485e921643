#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

// Small layout helpers shared by the effect pages.
namespace pagelayout
{
// v × scale in single precision, rounded to the nearest integer (halves to even).
inline int scaled (float v, float scale) { return (int)std::nearbyint (v * scale); }

inline void setFontIfDifferent (juce::Label& label, const juce::Font& font)
{
    if (label.getFont() != font)
        label.setFont (font);
}

// Thin vertical separator line between columns.
inline void setUpDivider (juce::Component& page, juce::DrawableRectangle& divider)
{
    divider.setFill (juce::Colour (0x32c4c4c4));
    divider.setStrokeThickness (0.0f);
    page.addAndMakeVisible (divider);
}

// Rebuilds the divider's shape only when it moved.
inline void placeDivider (juce::DrawableRectangle& divider, juce::Rectangle<float> area)
{
    const juce::Parallelogram<float> shape (area);

    if (divider.getRectangle() != shape)
        divider.setRectangle (shape);
}

inline const juce::Colour pageColourA{0x80868686};
inline const juce::Colour pageColourB{0x80484747};
} // namespace pagelayout
