/*
 * Paints the button as text alone, coloured by toggle state and hover; the pressed state is never
 * drawn.
 */
#include "BasicTextButton.h"

#include "../../core/SharedTables.h"
#include "SharedLookAndFeel.h"

void BasicTextButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool)
{
    // Inverted flips which toggle state lights the text.
    const auto lit = getToggleState() != inverted;
    auto colour = lit ? mainHighlightColour : juce::Colour (0xff6f6f71);

    if (shouldDrawButtonAsHighlighted)
        colour = LookAndFeelDrawing::hoverColour (colour);

    g.setColour (colour);
    g.setFont (font);
    g.drawFittedText (getButtonText(), getLocalBounds(), juce::Justification::centred, 1);
}
