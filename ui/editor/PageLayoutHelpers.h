#pragma once

#include "../components/UiHelpers.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Small layout helpers shared by the effect pages.
namespace pagelayout
{
inline const juce::Colour dividerColour{0x32c4c4c4};
inline const juce::Colour panelColourA{0x80868686};
inline const juce::Colour panelColourB{0x80484747};
inline const juce::Colour pageColourA = panelColourA;
inline const juce::Colour pageColourB = panelColourB;

using uihelpers::scaled;
using uihelpers::setFontIfDifferent;

inline void setUpDivider (juce::Component& owner, juce::DrawableRectangle& divider)
{
    divider.setFill (dividerColour);
    divider.setStrokeThickness (0.0f);
    owner.addAndMakeVisible (divider);
}

// A vertical line 1.5 pixels wide from (x, top) down to top + height.
inline void placeVerticalLine (juce::DrawableRectangle& divider, float x, float top, float height)
{
    divider.setRectangle (juce::Parallelogram<float> ({x, top}, {x + 1.5f, top}, {x, top + height}));
}

// Rebuilds the divider's shape only when it moved.
inline void placeDivider (juce::DrawableRectangle& divider, juce::Rectangle<float> area)
{
    const juce::Parallelogram<float> shape (area);

    if (divider.getRectangle() != shape)
        divider.setRectangle (shape);
}
} // namespace pagelayout
