#include "FFTDisplay.h"

#include "../../core/SharedTables.h"

namespace
{
// Full colour down to `fullUntil` of the height (when given), fading to nothing at the bottom.
juce::ColourGradient fadeDown (juce::Colour top, float height, float fullUntil)
{
    juce::ColourGradient gradient (top, 0.0f, 0.0f, top.withAlpha ((juce::uint8)0), 0.0f, height, false);

    if (fullUntil > 0.0f)
        gradient.addColour (fullUntil, top);

    return gradient;
}
} // namespace

FFTDisplay::FFTDisplay()
    : preColour (mainHighlightColour.interpolatedWith (juce::Colours::grey, 0.5f)), postColour (secondHighlightColour)
{
}

void FFTDisplay::resized()
{
    if (backdrop.isValid() && backdrop.getBounds() != getLocalBounds())
        setBackdrop ({});

    const auto h = (float)getHeight();
    preFillGradient = fadeDown (preColour.withAlpha ((juce::uint8)0x80), h, 0.0f);
    preStrokeGradient = fadeDown (preColour, h, 0.9f);
    postFillGradient = fadeDown (postColour.withAlpha ((juce::uint8)0x80), h, 0.0f);
    postStrokeGradient = fadeDown (postColour, h, 0.9f);
}

void FFTDisplay::setBackdrop (const juce::Image& image)
{
    backdrop = image;
    setOpaque (backdrop.isValid() && backdrop.getBounds() == getLocalBounds());
    repaint();
}

void FFTDisplay::paint (juce::Graphics& g)
{
    if (backdrop.isValid())
        g.drawImageAt (backdrop, 0, 0);

    const auto draw = [&g, this] (const juce::Path& path, const juce::ColourGradient& stroke, float strokeOpacity,
                                  const juce::ColourGradient& fill, float fillOpacity)
    {
        // Before the first layout there are no gradients to draw with.
        if (path.isEmpty() || stroke.getNumColours() < 2 || fill.getNumColours() < 2)
            return;

        g.setGradientFill (stroke);
        g.setOpacity (strokeOpacity);
        g.strokePath (path, strokeType);
        g.setGradientFill (fill);
        g.setOpacity (fillOpacity);
        g.fillPath (path);
    };

    draw (spectrumPathA, preStrokeGradient, 0.33f, preFillGradient, 0.5f);
    draw (spectrumPathB, postStrokeGradient, 0.75f, postFillGradient, 1.0f);
}

//==============================================================================
GradientBackground::GradientBackground() : outlineColour (mainHighlightColour) {}

void GradientBackground::resized()
{
    const auto w = (float)getWidth(), h = (float)getHeight();
    area = {0.0f, 0.0f, w, h};
    gradient = juce::ColourGradient (topColour, w * 0.5f, -h * 0.5f, bottomColour, w * 0.5f, h + 5.0f, radial);
}

void GradientBackground::paint (juce::Graphics& g)
{
    if (area.isEmpty() || gradient.getNumColours() < 2)
        return;

    g.setGradientFill (gradient);

    if (cornerRadius > 0.0f)
        g.fillRoundedRectangle (area, cornerRadius);
    else
        g.fillRect (area);

    if (!drawOutline)
        return;

    g.setColour (outlineColour);

    if (cornerRadius > 0.0f)
        g.drawRoundedRectangle (area.reduced (0.5f), cornerRadius, 1.0f);
    else
        g.drawRect (area, 1.0f);
}
