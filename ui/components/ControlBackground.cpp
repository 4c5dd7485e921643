/*
 * Draws the embedded panel picture scaled to cover a one-pixel inset of the component, then an
 * optional outline of that inset at half opacity. The component is cached as an image.
 */
#include "ControlBackground.h"

#include "../../core/SharedTables.h"

#include <BinaryData.h>

ControlBackground::ControlBackground (const juce::Colour& a, const juce::Colour& b, bool isRadial)
    : colourA (a)
    , colourB (b)
    , outlineColour (mainHighlightColour)
    , radial (isRadial)
    , panelDrawable (juce::Drawable::createFromImageData (BinaryData::panelBackground_svg,
                                                          (size_t)BinaryData::panelBackground_svgSize))
{
    setBufferedToImage (true);
}

ControlBackground::~ControlBackground() = default;

void ControlBackground::resized()
{
    // The inset keeps the 1 px outline inside the bounds; jmax stops it going negative on tiny
    // components.
    area = {1.0f, 1.0f, (float)juce::jmax (0, getWidth() - 2), (float)juce::jmax (0, getHeight() - 2)};
}

void ControlBackground::paint (juce::Graphics& g)
{
    if (panelDrawable != nullptr)
    {
        const auto bounds = panelDrawable->getDrawableBounds();

        // A picture with empty bounds is drawn unscaled, which also avoids dividing by zero.
        if (bounds.isEmpty())
        {
            panelDrawable->draw (g, 1.0f);
        }
        else
        {
            // The larger ratio makes the picture cover the area and crop the other axis: a 100x50
            // picture in a 200x200 area scales by 4.
            const auto s = juce::jmax (area.getWidth() / bounds.getWidth(), area.getHeight() / bounds.getHeight());
            panelDrawable->draw (
                g, 1.0f,
                juce::AffineTransform::translation (-bounds.getCentre()).scaled (s).translated (area.getCentre()));
        }
    }

    if (drawOutline)
    {
        g.setColour (outlineColour);
        g.setOpacity (0.5f);

        if (cornerRadius > 0.0f)
            g.drawRoundedRectangle (area, cornerRadius, 1.0f);
        else
            g.drawRect (area, 1.0f);
    }
}
