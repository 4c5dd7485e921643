/*
 * A combo box for choosing an end band's filter shape, whose paint draws one stroked icon instead
 * of any text. The constructor adds three fixed items and loads three matching icon paths from
 * embedded SVG data, choosing the low or high set by mode. paint picks the icon by the selected
 * item's index, so the order of the items and the order of the icons must agree. The look-and-feel
 * hook hides the label child so that only the icon shows.
 */
#include "LowHighModeSlector.h"

#include "../../core/SharedTables.h"
#include "SharedLookAndFeel.h"

#include <BinaryData.h>

LowHighModeSlector::LowHighModeSlector (SelectorMode selectorMode)
    : CaseBlindComboBox (juce::String()), mode (selectorMode)
{
    addItem ("Shelf", 1);
    addItem ("Filter 6dB", 2);
    addItem ("Filter 12dB", 3);
    setSelectedId (1, juce::sendNotificationAsync);
    // Called here as well, so the label is hidden from the start and not only after a later
    // look-and-feel change.
    LowHighModeSlector::lookAndFeelChanged();

    if (mode == SelectorMode::low)
    {
        icons[0] = getPathFromData (BinaryData::lowShelfIcon_svg, BinaryData::lowShelfIcon_svgSize);
        icons[1] = getPathFromData (BinaryData::lowCutGentleIcon_svg, BinaryData::lowCutGentleIcon_svgSize);
        icons[2] = getPathFromData (BinaryData::lowCutSteepIcon_svg, BinaryData::lowCutSteepIcon_svgSize);
    }
    else
    {
        icons[0] = getPathFromData (BinaryData::highShelfIcon_svg, BinaryData::highShelfIcon_svgSize);
        icons[1] = getPathFromData (BinaryData::highCutGentleIcon_svg, BinaryData::highCutGentleIcon_svgSize);
        icons[2] = getPathFromData (BinaryData::highCutSteepIcon_svg, BinaryData::highCutSteepIcon_svgSize);
    }
}

// The box shows its icon, never its text: the label the look and feel gives it stays hidden.
void LowHighModeSlector::lookAndFeelChanged()
{
    CaseBlindComboBox::lookAndFeelChanged();

    for (auto* child : getChildren())
        if (dynamic_cast<juce::Label*> (child) != nullptr)
            child->setVisible (false);
}

juce::Path LowHighModeSlector::getPathFromData (const void* data, int size)
{
    const auto document = juce::XmlDocument::parse (juce::String::createStringFromData (data, size));

    // Only direct children of the root are searched, and the first path element wins; a path
    // nested inside a group is not found, and the result is then an empty path.
    if (document != nullptr)
        for (auto* child : document->getChildIterator())
            if (child->getTagName().equalsIgnoreCase ("path"))
                return juce::Drawable::parseSVGPath (child->getStringAttribute ("d"));

    jassertfalse; // every embedded icon has a path element
    return {};
}

void LowHighModeSlector::paint (juce::Graphics& g)
{
    // The area is inset by 2 px on every side; jmax keeps a box narrower than 4 px at zero width,
    // e.g. width 3 gives 3 − 4 = −1, clamped to 0.
    const juce::Rectangle<float> area (2.0f, 2.0f, (float)juce::jmax (0, getWidth() - 4),
                                       (float)juce::jmax (0, getHeight() - 4));
    const auto colour = isMouseOver() ? LookAndFeelDrawing::hoverColour (mainHighlightColour) : mainHighlightColour;
    // No selection gives index −1, which is clamped to 0, so the first icon shows.
    const auto index = juce::jlimit (0, 2, getSelectedItemIndex());

    auto icon = icons[index];
    const auto bounds = icon.getBounds();

    // Skipped for an empty area or an empty path, where scaling to fit would divide by a zero
    // size; the icon is then stroked as stored.
    if (area.getWidth() > 0.0f && area.getHeight() > 0.0f && bounds.getWidth() > 0.0f && bounds.getHeight() > 0.0f)
        icon.applyTransform (icon.getTransformToScaleToFit (area, true, juce::Justification::centred));

    g.setColour (colour);
    g.strokePath (icon, juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}
