/*
 * Gives the editor its drawing: MainLnF sets the colour scheme, loads three embedded Roboto
 * typefaces and paints buttons, combo boxes, sliders, tooltips, table headers and the corner
 * resizer, with sizes given at 1x and multiplied by its scale member. AltLnF draws sliders as a
 * flat cap with a line inside it instead. The free functions in LookAndFeelDrawing (thumb, knob
 * ring, icon indent) are shared by these drawers. SharedLookAndFeel owns a MainLnF and makes it
 * the process-wide default for as long as it lives, so it must be created before, and destroyed
 * after, the components that rely on that default.
 */
#include "SharedLookAndFeel.h"
#include "UiHelpers.h"
#include "WindowPixels.h"

#include "../../core/SharedTables.h"

#include <BinaryData.h>

namespace LookAndFeelDrawing
{
// Draws an outlined ring of diameter d with a stroke of d/13 (at least 1 px), then a filled disc
// inset by a gap of 3d/13 on each side; for d = 13 that is a 1 px ring, a 3 px gap and a 7 px
// disc, and for very small d the inner disc shrinks to nothing instead of going negative.
void drawThumb (juce::Graphics& g, juce::Point<float> centre, float d)
{
    g.setColour (juce::Colour (faintLightGrey));
    g.drawEllipse (centre.x - d / 2.0f, centre.y - d / 2.0f, d, d, juce::jmax (1.0f, d / 13.0f));
    const auto gap = 3.0f * d / 13.0f;
    const auto inner = juce::jmax (d - 2.0f * gap, 0.0f);
    g.setColour (juce::Colour (lightGrey));
    g.fillEllipse (centre.x - inner / 2.0f, centre.y - inner / 2.0f, inner, inner);
}

// Draws a full faint ring, then the value arc as a pie segment from fromAngle to toAngle, then a
// dot at each end of the arc: the start dot in the arc colour and the end dot, which marks the
// current value, in white.
void drawKnobRing (juce::Graphics& g, juce::Rectangle<float> area, juce::Point<float> pivot, float t, float fromAngle,
                   float toAngle, juce::Colour arcColour)
{
    const auto radius = area.getWidth() / 2.0f;

    g.setColour (knobRingColour);
    g.drawEllipse (area.reduced (t / 2.0f), 0.75f * t);

    // A zero radius would divide by zero in the pie segment's inner proportion, so the arc is
    // skipped and only the ring and dots are drawn.
    if (radius > 0.0f)
    {
        juce::Path arc;
        // The inner proportion (radius - t) / radius leaves a band t px thick at the rim; with
        // radius 40 and t 3 it is 0.925.
        arc.addPieSegment (area, fromAngle, toAngle, (radius - t) / radius);
        g.setColour (arcColour);
        g.fillPath (arc);
    }

    // Each dot is built above the origin at distance radius, then rotated by the angle and moved
    // to the pivot, so angle 0 puts it straight above the centre.
    const auto dotAt = [&] (float angle)
    {
        juce::Path dot;
        dot.addEllipse (-t / 2.0f, -radius, t, t);
        g.fillPath (dot, juce::AffineTransform::rotation (angle).translated (pivot));
    };

    g.setColour (arcColour);
    dotAt (fromAngle);
    g.setColour (juce::Colours::white);
    dotAt (toAngle);
}

// Aims for a 3 px edge indent at 1x but never takes so much that the icon would drop below
// smallestIcon on the button's shorter side, and never goes below 0; at scale 2 the wish is 6 px,
// but if the side leaves only 4 px spare beyond the smallest icon, the indent is 2.
void fitIconButton (juce::DrawableButton& button, float scale)
{
    const auto side = juce::jmin (button.getWidth(), button.getHeight());
    const auto indent = juce::jlimit (0, juce::jmax (0, (side - smallestIcon) / 2), juce::roundToInt (3.0f * scale));

    // Setting the indent only when it differs lets this run on every resize without touching a
    // button whose indent is already right.
    if (button.getEdgeIndent() != indent)
        button.setEdgeIndent (indent);
}
} // namespace LookAndFeelDrawing

using namespace LookAndFeelDrawing;

namespace
{
// Matches "Bold" only as a whole word and in any case, so "Bold Italic" and "bold" pick the bold
// face while a style such as "Semibold" does not.
bool styleHasWordBold (const juce::String& style)
{
    juce::StringArray words;
    words.addTokens (style, " \t", {});

    for (const auto& word : words)
        if (word.equalsIgnoreCase ("Bold"))
            return true;

    return false;
}

// 13 px at 1x, following the scale, never below a visible 8 px, never beyond the slider.
float thumbDiameter (float height, float scale) { return juce::jmin (height, juce::jmax (8.0f, 13.0f * scale)); }

// Scales the colour's alpha by factor and rounds it, capping at 255 for factors above 1; alpha 200
// with factor 0.5 gives 100.
int nearestColourAlpha (juce::Colour c, float factor)
{
    return juce::jmin (255, juce::roundToInt (factor * (float)c.getAlpha()));
}
} // namespace

// Colours are set once here for every component kind the editor uses; any colour not listed comes
// from the base look-and-feel.
MainLnF::MainLnF()
{
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xa30d0d0d));
    setColour (juce::ComboBox::outlineColourId, juce::Colour (0xa30d0d0d));
    setColour (juce::ComboBox::textColourId, juce::Colour (0xffa4a4a4));
    setColour (juce::ComboBox::arrowColourId, juce::Colour (0xffa4a4a4));
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xe6000000));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0x80555555));
    setColour (juce::Label::textColourId, juce::Colour (0xffa4a4a4));
    setColour (juce::TooltipWindow::textColourId, juce::Colour (0xffa4a4a4));
    setColour (juce::TextButton::buttonColourId, juce::Colour (0xf00e0d0d));
    setColour (juce::TextButton::textColourOffId, juce::Colour (0xffa4a4a4));
    setColour (juce::DrawableButton::backgroundColourId, juce::Colour (0x000e0d0d));
    setColour (juce::DrawableButton::backgroundOnColourId, juce::Colour (0x00a4a4a4));
    setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xf00e0d0d));
    setColour (juce::TextEditor::textColourId, juce::Colour (0xffa4a4a4));
    setColour (juce::Slider::thumbColourId, mainHighlightColour);
    setColour (juce::ListBox::backgroundColourId, juce::Colour (0xa30d0d0d));
    setColour (juce::ListBox::outlineColourId, juce::Colour (0xa30d0d0d));
    setColour (juce::ListBox::textColourId, juce::Colour (0xffa4a4a4));
    setColour (juce::TableHeaderComponent::backgroundColourId, juce::Colour (0xffa4a4a4));
    setColour (juce::TableHeaderComponent::textColourId, juce::Colour (0xa30d0d0d));
    setColour (juce::TableHeaderComponent::outlineColourId, juce::Colour (0xa30d0d0d));
    setColour (juce::TableHeaderComponent::highlightColourId, secondHighlightColour.withAlpha ((juce::uint8)0x54));
    setColour (juce::ScrollBar::thumbColourId,
               juce::Colour (0xffa4a4a4).interpolatedWith (secondHighlightColour, 0.5f));
    setColour (juce::BubbleComponent::backgroundColourId, juce::Colour (0xa30d0d0d));

    // The typefaces are built from font data embedded in the binary, so the look does not depend
    // on fonts installed on the system.
    regularTypeface = juce::Typeface::createSystemTypefaceFor (BinaryData::RobotoRegular_ttf,
                                                               (size_t)BinaryData::RobotoRegular_ttfSize);
    boldTypeface = juce::Typeface::createSystemTypefaceFor (BinaryData::RobotoMedium_ttf,
                                                            (size_t)BinaryData::RobotoMedium_ttfSize);
    tallTypeface = juce::Typeface::createSystemTypefaceFor (BinaryData::RobotoCondensedRegular_ttf,
                                                            (size_t)BinaryData::RobotoCondensedRegular_ttfSize);
    setDefaultSansSerifTypeface (regularTypeface);
}

MainLnF::~MainLnF() = default;

// Every component painted through this look-and-feel renders its image through
// WindowPixelsRenderer rather than the framework's default context.
std::unique_ptr<juce::LowLevelGraphicsContext> MainLnF::createGraphicsContext (const juce::Image& imageToRenderOn,
                                                                               juce::Point<int> origin,
                                                                               const juce::RectangleList<int>& clip)
{
    return std::make_unique<WindowPixelsRenderer> (imageToRenderOn, origin, clip);
}

void MainLnF::preparePopupMenuWindow (juce::Component& menuWindow)
{
    // The base class prepares the menu window first, so onMenuWindow, when set, sees the window
    // already configured and can adjust it further.
    juce::LookAndFeel_V4::preparePopupMenuWindow (menuWindow);

    if (onMenuWindow)
        onMenuWindow (menuWindow);
}

// A font whose typeface name is "tall" gets the condensed face, any style containing the word Bold
// gets the medium face, and every other font, italic included, gets the regular face.
juce::Typeface::Ptr MainLnF::getTypefaceForFont (const juce::Font& font)
{
    if (font.getTypefaceName() == "tall")
        return tallTypeface;

    if (styleHasWordBold (font.getTypefaceStyle()))
        return boldTypeface;

    return regularTypeface;
}

void MainLnF::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                    bool highlighted, bool down)
{
    // Saturation rises to 1.3 when the button or one of its children has keyboard focus and drops
    // to 0.9 otherwise, so focus shows without a separate outline.
    auto colour = backgroundColour.withMultipliedSaturation (button.hasKeyboardFocus (true) ? 1.3f : 0.9f);

    if (!button.isEnabled())
        colour = colour.withAlpha ((juce::uint8)nearestColourAlpha (colour, 0.5f));

    // Pressing shifts the colour further from itself (0.2) than hovering does (0.05), and a
    // disabled button's alpha is halved before that.
    if (down || highlighted)
        colour = colour.contrasting (down ? 0.2f : 0.05f);

    // Inset by half a pixel so the 1 px outline falls on pixel centres; widths are clamped at 0 so
    // a zero-sized button yields an empty rectangle.
    const auto area = juce::Rectangle<float> (0.5f, 0.5f, juce::jmax (0.0f, (float)button.getWidth() - 1.0f),
                                              juce::jmax (0.0f, (float)button.getHeight() - 1.0f));
    g.setColour (colour);
    g.fillRoundedRectangle (area, 2.0f);
    g.setColour (button.findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (area, 2.0f, 1.0f);
}

juce::Font MainLnF::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // Font height is 75% of the button's height but no more than 17 px at 1x; a 20 px button at
    // scale 1 gets 15 px, a 30 px button gets 17 px.
    return juce::Font (juce::jmin (0.75f * (float)buttonHeight, 17.0f * scale));
}

void MainLnF::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    auto font = getTextButtonFont (button, button.getHeight());
    g.setColour (
        button
            .findColour (button.getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId)
            .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));
    const auto text = button.getButtonText();

    // A single character is treated as an icon: centred across the whole button with no indents
    // and at least twice smallestIcon tall.
    if (text.length() == 1)
    {
        // Arrow-like glyphs stand about half the font's height.
        g.setFont (font.withHeight (juce::jmax (font.getHeight(), 2.0f * (float)smallestIcon)));
        g.drawText (text, button.getLocalBounds(), juce::Justification::centred, false);
        return;
    }

    g.setFont (font);
    // With width 80, height 24 and scale 1 on a free-standing button: yIndent is min(4, 7) = 4,
    // cornerSize 12, font 17 so fontHeight 10, edge 2, each side indent min(10, 2 + 6) = 8,
    // leaving 64 px for at most two lines.
    const int yIndent = juce::jmin (juce::roundToInt (4.0f * scale), button.proportionOfHeight (0.3f));
    const int cornerSize = juce::jmin (button.getHeight(), button.getWidth()) / 2;
    const int fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    const int edge = juce::roundToInt (2.0f * scale);
    // A side joined to a neighbouring button takes only a quarter of the corner size, since that
    // side has no rounded corner to keep the text away from.
    const int leftIndent = juce::jmin (fontHeight, edge + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin (fontHeight, edge + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const int textWidth = button.getWidth() - leftIndent - rightIndent;

    // A button too narrow for its indents draws no text at all rather than a negative-width box.
    if (textWidth > 0)
        g.drawFittedText (text, leftIndent, yIndent, textWidth, button.getHeight() - yIndent * 2,
                          juce::Justification::centred, 2);
}

juce::Font MainLnF::getPopupMenuFont() { return juce::Font (15.0f * scale); }

juce::Font MainLnF::getComboBoxFont (juce::ComboBox&) { return juce::Font (15.0f * scale); }

// The chevron zone is 30 px at 1x, clamped so it never exceeds the box width minus 2; drawComboBox
// and positionComboBoxText both use it, so the label ends exactly where the chevron's zone begins.
int MainLnF::comboArrowZoneWidth (const juce::ComboBox& box) const
{
    return juce::jlimit (0, juce::jmax (0, box.getWidth() - 2), uihelpers::scaled (30.0f, scale));
}

void MainLnF::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const auto bounds = juce::Rectangle<int> (width, height).toFloat();
    // The corner radius is 3 px at 1x but at most half the shorter side, so a very small box still
    // gets a valid rounded rectangle.
    const auto corner = juce::jmin (3.0f * scale, 0.5f * juce::jmin (bounds.getWidth(), bounds.getHeight()));
    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (bounds, corner);
    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (bounds.reduced (0.5f), corner, 1.0f);

    // A chevron 14 x 5 px at 1x in a zone of 20 px that ends 10 px before the right edge.
    const auto zone = comboArrowZoneWidth (box);
    const auto arrowW = juce::jmax ((float)smallestIcon, 14.0f * scale);
    const auto arrowH = juce::jmax (3.0f, 5.0f * scale);
    // The chevron centre sits half its width, or 10 px at 1x if that is more, inside the zone; at
    // width 100 and scale 1 the zone starts at 70 and the centre is at 80 unless the chevron is
    // wider than 20 px.
    const auto cx = (float)(width - zone) + juce::jmax (0.5f * arrowW, 10.0f * scale);
    const auto cy = (float)(height / 2);
    juce::Path arrow;
    // The two ends lie 0.4 of the chevron's height above the centre and the tip 0.6 below, giving
    // a downward-pointing chevron.
    arrow.startNewSubPath (cx - 0.5f * arrowW, cy - 0.4f * arrowH);
    arrow.lineTo (cx, cy + 0.6f * arrowH);
    arrow.lineTo (cx + 0.5f * arrowW, cy - 0.4f * arrowH);
    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withAlpha (box.isEnabled() ? 0.9f : 0.2f));
    g.strokePath (arrow, juce::PathStrokeType (juce::jmax (1.0f, 2.0f * scale)));
}

void MainLnF::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The text is uppercased each time the label is positioned, without notifying the label's
    // listeners, so the shown item is always in capitals whatever the item's own text.
    label.setText (label.getText().toUpperCase(), juce::dontSendNotification);
    label.setBounds (1, 1, juce::jmax (0, box.getWidth() - comboArrowZoneWidth (box)),
                     juce::jmax (0, box.getHeight() - 2));

    // The label's margins (1 and 5 px at 1x) follow the scale too, or they take the text's room at half size.
    const juce::BorderSize<int> margins (uihelpers::scaled (1.0f, scale), uihelpers::scaled (5.0f, scale),
                                         uihelpers::scaled (1.0f, scale), uihelpers::scaled (5.0f, scale));

    // Only changes the border when it differs, so repeated layout passes leave an already-correct
    // label untouched.
    if (label.getBorderSize() != margins)
        label.setBorderSize (margins);

    uihelpers::setFontIfDifferent (label, getComboBoxFont (box));
}

void MainLnF::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float, float, float,
                                juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // Only horizontal linear sliders are drawn here; any other linear style draws nothing.
    if (style != juce::Slider::LinearHorizontal)
        return;

    const auto p = slider.getPositionOfValue (slider.getValue());
    const auto cx = (float)x + (float)width / 2.0f;
    const auto cy = (float)y + (float)height / 2.0f;

    const auto track = 7.0f * scale, fill = 3.0f * scale;
    g.setColour (juce::Colour (trackDark));
    g.fillRoundedRectangle ((float)x, cy - track / 2.0f, (float)width, track, 3.0f * scale);

    g.setColour (juce::Colour (bipolarOrange));
    // The orange fill runs from the track's centre to the thumb, so the slider reads as bipolar:
    // with the track from 0 to 200 and the thumb at 60, the fill covers 60 to 100.
    g.fillRect (juce::jmin (p, cx), cy - fill / 2.0f, std::abs (p - cx), fill);

    drawThumb (g, {p, cy}, thumbDiameter ((float)height, scale));
}

void MainLnF::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                                float startAngle, float endAngle, juce::Slider& slider)
{
    const auto style = slider.getSliderStyle();

    // This style is drawn as a horizontal bar: the fill starts 3 px in at 1x and spans position
    // times the rest of the width, and the thumb centre moves from d/2 to width - d/2 so the thumb
    // never leaves the slider.
    if (style == juce::Slider::RotaryHorizontalDrag)
    {
        const auto d = thumbDiameter ((float)height, scale);
        const auto cy = (float)y + (float)height / 2.0f;
        const auto track = 7.0f * scale, fill = 3.0f * scale, end = 3.0f * scale;

        g.setColour (juce::Colour (trackDark));
        g.fillRoundedRectangle ((float)x, cy - track / 2.0f, (float)width, track, 3.0f * scale);

        // A thumb colour set on the slider itself overrides the highlight colour for the fill.
        g.setColour (slider.isColourSpecified (juce::Slider::thumbColourId)
                         ? slider.findColour (juce::Slider::thumbColourId)
                         : mainHighlightColour);
        g.fillRect (end, cy - fill / 2.0f, ((float)width - 2.0f * end) * position, fill);

        drawThumb (g, {d / 2.0f + ((float)width - d) * position, cy}, d);
    }
    else if (style == juce::Slider::RotaryVerticalDrag)
    {
        // Drawn as a disc 3 px smaller in radius than half the shorter side, with the ring inset 2
        // px inside the disc.
        const auto r = (float)(juce::jmin (width / 2, height / 2) - 3);
        const auto cx = (float)x + (float)width / 2.0f;
        const auto cy = (float)y + (float)height / 2.0f;

        g.setColour (juce::Colour (discDark));
        g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);

        // Ring thickness grows with width: a width of 83 gives 3 px, and anything narrow enough to
        // fall under 2 px is held at 2.
        const auto t = juce::jmax (2.0f, 3.0f * (0.25f + 0.75f * (float)width / 83.0f));
        const auto side = juce::jmax (2.0f * r - 4.0f, 0.0f);
        const juce::Rectangle<float> knobArea (cx - r + 2.0f, cy - r + 2.0f, side, side);

        drawKnobRing (g, knobArea, {cx, cy}, t, startAngle, startAngle + position * (endAngle - startAngle),
                      mainHighlightColour);
    }
}

// Wraps by word into balanced lines no wider than 300 px; getTooltipBounds and drawTooltip both
// use it, so the measured size matches what is painted.
juce::TextLayout MainLnF::layoutTooltipText (const juce::String& text, juce::Colour colour) const
{
    juce::AttributedString attributed;
    attributed.setJustification (juce::Justification (33));
    attributed.setWordWrap (juce::AttributedString::byWord);
    attributed.setReadingDirection (juce::AttributedString::natural);
    attributed.setLineSpacing (0.0f);
    attributed.append (text, juce::Font (15.0f * scale), colour);

    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths (attributed, 300.0f);
    return layout;
}

juce::Rectangle<int> MainLnF::getTooltipBounds (const juce::String& tip, juce::Point<int> mousePosition,
                                                juce::Rectangle<int> area)
{
    // The colour does not affect size, so black stands in for measuring only.
    const auto layout = layoutTooltipText (tip, juce::Colours::black);
    auto w = (int)(layout.getWidth() + 24.0f);
    auto h = (int)(layout.getHeight() + 16.0f);

    // The tip opens on the side of the mouse facing the middle of the area; with an area from 0 to
    // 800, the mouse at x 600 and w 124, it goes left to x 464.
    auto x = mousePosition.x > area.getX() + area.getWidth() / 2 ? mousePosition.x - (w + 12) : mousePosition.x + 24;
    auto y = mousePosition.y > area.getY() + area.getHeight() / 2 ? mousePosition.y - (h + 6) : mousePosition.y + 6;

    // The size is first capped to the area and then the position is pulled back inside it, so the
    // tip is never cut off by the area's edges.
    w = juce::jmin (w, area.getWidth());
    h = juce::jmin (h, area.getHeight());
    x = juce::jmax (area.getX(), juce::jmin (x, area.getRight() - w));
    y = juce::jmax (area.getY(), juce::jmin (y, area.getBottom() - h));
    return {x, y, w, h};
}

void MainLnF::drawTooltip (juce::Graphics& g, const juce::String& tip, int width, int height)
{
    g.fillAll (juce::Colour (0xff141416));
    g.setColour (juce::Colour (0x21ffffff));
    // A 1 px border one pixel inside the edge; the widths are clamped at 0 for a tip smaller than
    // 2 px.
    g.drawRect (1, 1, juce::jmax (width - 2, 0), juce::jmax (height - 2, 0), 1);

    layoutTooltipText (tip, findColour (juce::TooltipWindow::textColourId))
        .draw (g, {8.0f, 0.0f, (float)width, (float)height});
}

void MainLnF::drawCornerResizer (juce::Graphics& g, int width, int height, bool, bool)
{
    // Lines are 7.5% of the shorter side thick, 1.5 px for a 20 px resizer.
    const auto thickness = (float)juce::jmin (width, height) * 0.075f;
    const auto w = (float)width;
    const auto h = (float)height;
    g.setColour (juce::Colour (textGrey));

    // The loop draws four diagonals, at 0, 0.3, 0.6 and 0.9 of the size, each from the bottom edge
    // to the right edge.
    for (float i = 0.0f; i < 1.0f; i += 0.3f)
        g.drawLine (w * i, h + 1.0f, w + 1.0f, h * i, thickness);
}

void MainLnF::drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent& header,
                                     const juce::String& columnName, int, int width, int height, bool mouseOver,
                                     bool mouseDown, int columnFlags)
{
    const auto highlight = header.findColour (juce::TableHeaderComponent::highlightColourId);

    // A pressed header column gets the full highlight, a hovered one the highlight at 62.5% of its
    // alpha.
    if (mouseDown)
        g.fillAll (highlight);
    else if (mouseOver)
        g.fillAll (highlight.withAlpha ((juce::uint8)nearestColourAlpha (highlight, 0.625f)));

    juce::Rectangle<int> area (4, 0, juce::jmax (width - 8, 0), juce::jmax (height, 0));

    const auto forwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;

    // A sorted column shows a triangle in a strip at the right at most half the header's height
    // wide, pointing up when sorted forwards and down otherwise; the unit triangle is scaled to
    // fit the strip, keeping its proportions.
    if (forwards || (columnFlags & juce::TableHeaderComponent::sortedBackwards) != 0)
    {
        juce::Path arrow;
        arrow.addTriangle (0.0f, 0.0f, 0.5f, forwards ? -0.8f : 0.8f, 1.0f, 0.0f);
        const auto strip = area.removeFromRight (juce::jmin (height / 2, area.getWidth())).reduced (2).toFloat();
        g.setColour (juce::Colour (0x99000000));
        g.fillPath (arrow, arrow.getTransformToScaleToFit (strip, true));
    }

    g.setColour (header.findColour (juce::TableHeaderComponent::textColourId));
    // Column names use the bold typeface at 57.5% of the header height, on one line within 4 px
    // side margins.
    g.setFont (juce::Font (boldTypeface).withHeight (0.575f * (float)height));
    g.drawFittedText (columnName, area, juce::Justification (33), 1);
}

AltLnF::AltLnF() { setColour (juce::BubbleComponent::backgroundColourId, juce::Colour (0xa30d0d0d)); }

void AltLnF::drawLinearSlider (juce::Graphics& g, int, int, int, int height, float, float, float,
                               juce::Slider::SliderStyle style, juce::Slider& slider)
{
    if (style != juce::Slider::LinearHorizontal)
        return;

    // The position is rounded to a whole pixel so the cap's outline stays sharp instead of
    // blurring across two pixels.
    const auto p = (float)juce::roundToInt (slider.getPositionOfValue (slider.getValue()));
    const auto cap = 8.0f * scale, inset = 3.0f * scale, line = juce::jmax (1.0f, 2.0f * scale);
    g.setColour (juce::Colour (capOutline));
    // The cap is an 8 px wide outlined box (at 1x) over the full height, centred on the value,
    // with a 2 px line (never under 1 px) 3 px inside its top and bottom.
    g.drawRect (juce::Rectangle<float> (p - cap / 2.0f, 0.0f, cap, (float)height), juce::jmax (1.0f, scale));
    g.setColour (juce::Colour (lightGrey));
    g.fillRect (p - line / 2.0f, inset, line, juce::jmax ((float)height - 2.0f * inset, 0.0f));
}

void AltLnF::drawRotarySlider (juce::Graphics& g, int, int, int width, int height, float position, float, float,
                               juce::Slider& slider)
{
    const auto style = slider.getSliderStyle();
    const auto w = (float)width;
    const auto h = (float)height;

    // The cap is 8 px deep with a 2 px line 3 px inside it at 1x; at 2x all of it doubles.
    const auto cap = 8.0f * scale, inset = 3.0f * scale, line = 2.0f * scale, outline = juce::jmax (1.0f, scale);

    if (style == juce::Slider::RotaryVerticalDrag)
    {
        // Position 0 puts the cap at the bottom and 1 at the top; with h 100, cap 8 and position
        // 0.5, the cap's top is at 46.
        const auto py = (h - cap) * (1.0f - position);
        g.setColour (juce::Colour (capOutline));
        g.drawRect (juce::Rectangle<float> (0.0f, py, w, cap), outline);
        g.setColour (juce::Colour (lightGrey));
        g.fillRect (inset, py + inset, juce::jmax (w - 2.0f * inset, 0.0f), line);
    }
    else if (style == juce::Slider::RotaryHorizontalDrag)
    {
        // Position 0 puts the cap at the left and 1 at the right, with the line along the cap's
        // inner left edge.
        const auto px = (w - cap) * position;
        g.setColour (juce::Colour (capOutline));
        g.drawRect (juce::Rectangle<float> (px, 0.0f, cap, h), outline);
        g.setColour (juce::Colour (lightGrey));
        g.fillRect (px + inset, inset, line, juce::jmax (h - 2.0f * inset, 0.0f));
    }
}

// Components without a look-and-feel of their own draw with mainLnF from here on.
SharedLookAndFeel::SharedLookAndFeel() { juce::LookAndFeel::setDefaultLookAndFeel (&mainLnF); }

SharedLookAndFeel::~SharedLookAndFeel()
{
    // The default is reset before mainLnF is destroyed, so no component falls back to a
    // look-and-feel that no longer exists.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    // Fonts resolved through this look-and-feel must not outlive it in the framework's cache.
    juce::Typeface::clearTypefaceCache();
}
