/*
 * Builds the panel for picking a factory impulse. Both constructors run setUp, which fills the
 * type filter from impulseTypes with ids 1 upward and selects "All" silently. setUp also loads the
 * close icon and adds the children with the background panel first, beneath the rest. Choosing a
 * type filters the table. The close button and Escape both go through close, which runs onClose
 * and then hides the panel, and hiding hands back the keyboard focus the table took when the panel
 * was shown. resized lays everything out from the public scale.
 */
#include "ImpulseFileBrowser.h"

#include "SharedLookAndFeel.h"

#include <BinaryData.h>

#include <cmath>

namespace
{
// The list's order sets the item ids: "All" is id 1, "Textures" id 9.
const juce::StringArray impulseTypes{"All",   "Rooms",   "Halls",    "Plates",  "Springs",
                                     "Large", "Immense", "Rhythmic", "Textures"};

// The browser's own rounding: halves away from zero (its layout table holds 3 for 5 × 0.5), where the
// shared uihelpers::scaled rounds halves to even.
int scaledHalvesAway (int measure, float scale) { return (int)std::lround ((double)measure * (double)scale); }
} // namespace

ImpulseFileBrowser::ImpulseFileBrowser() { setUp(); }

ImpulseFileBrowser::ImpulseFileBrowser (const juce::File& impulseFolder, const juce::File& metadataFile,
                                        PresetTable::Loading loading)
    : table (impulseFolder, metadataFile, loading)
{
    setUp();
}

ImpulseFileBrowser::~ImpulseFileBrowser() = default;

void ImpulseFileBrowser::setUp()
{
    panel.outlineColour = juce::Colours::black.withAlpha ((juce::uint8)0xaa);
    panel.cornerRadius = 3.0f;
    panel.drawOutline = true;

    for (int i = 0; i < impulseTypes.size(); ++i)
        typeFilter.addItem (impulseTypes[i], i + 1);

    // Without a notification, construction triggers no filtering.
    typeFilter.setSelectedId (1, juce::dontSendNotification);
    typeFilter.setTooltip ("CATEGORY FILTER :  Select a Category from this menu to browse, or browse all categories.");
    typeFilter.onChange = [this] { typeChosen(); };

    typeFilterLabel.setJustificationType (juce::Justification::centredRight);

    const auto icon = juce::Drawable::createFromImageData (BinaryData::closeIcon_svg, BinaryData::closeIcon_svgSize);
    closeButton.setImages (icon.get());
    closeButton.setSize (20, 20);
    closeButton.setTooltip ("CLOSE :  Click here to close the impulse response browser.");
    closeButton.onClick = [this] { close(); };

    addAndMakeVisible (panel);
    addAndMakeVisible (closeButton);
    addAndMakeVisible (typeFilterLabel);
    addAndMakeVisible (typeFilter);
    addAndMakeVisible (table);
}

void ImpulseFileBrowser::close()
{
    // onClose may be unset; the browser hides either way.
    if (onClose)
        onClose();

    setVisible (false);
}

bool ImpulseFileBrowser::keyPressed (const juce::KeyPress& key)
{
    // Any other key returns false, so the key can still reach other key handlers.
    if (key != juce::KeyPress::escapeKey)
        return false;

    close();
    return true;
}

void ImpulseFileBrowser::visibilityChanged()
{
    // The table's list takes the keyboard focus on showing; tableFocus gives it back on hiding.
    if (isVisible())
        tableFocus.give (table.listBox);
    else
        tableFocus.giveBack();
}

void ImpulseFileBrowser::typeChosen()
{
    // The table filters by the item's own text, read before it is upper-cased below.
    const auto text = typeFilter.getText();
    table.filterByType (text);

    // No item carries the upper-case text, so choosing the same type again reports again.
    typeFilter.setText (text.toUpperCase(), juce::dontSendNotification);
}

void ImpulseFileBrowser::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    panel.setBounds (0, 0, w, h);

    // At scale 0.5 the header is 18 px (17.5 rounded away from zero) and the margin m is 3; at
    // scale 1 they are 35 and 5.
    const int headerH = juce::jmin (h, scaledHalvesAway (35, scale));
    const int m = scaledHalvesAway (5, scale);
    const int iw = juce::jmax (0, w - 2 * m);

    const int cw = juce::jmin (iw, scaledHalvesAway (20, scale));
    const int top = juce::jmin (headerH, m);
    // The close column sits at the right of the inner width and spans from the top margin to the
    // header's foot. side keeps the button square and against the right edge.
    const juce::Rectangle<int> closeArea (m + iw - cw, top, cw, headerH - top);
    const int side = juce::jmin (closeArea.getWidth(), closeArea.getHeight());
    closeButton.setBounds (closeArea.getRight() - side, closeArea.getY(), side, side);
    LookAndFeelDrawing::fitIconButton (closeButton, scale);

    // The filter row starts a further margin down, clamped to the header, and fills the rest of
    // it: at scale 1, y is 10 and r is 25.
    const int y = top + juce::jmin (headerH - top, m);
    const int r = headerH - y;
    // The label takes 2/13 of the inner width and the filter at most a fifth, both capped so they
    // never reach the close column.
    const int lw = juce::jmin (iw - cw, (2 * iw) / 13);
    typeFilterLabel.setBounds (m, y, lw, r);
    typeFilter.setBounds (m + lw, y, juce::jmin (iw - cw - lw, iw / 5), r);

    const int t = scaledHalvesAway (15, scale);
    // The table is inset by t on every side below the header; jmax keeps its size from going
    // negative in a small window.
    table.setBounds (t, headerH + t, juce::jmax (0, w - 2 * t), juce::jmax (0, h - headerH - 2 * t));
}
