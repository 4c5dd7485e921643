/*
 * Checks the plugin's look-and-feel classes by asking for their colours, typefaces and fonts, and
 * by painting into cleared ARGB images whose pixels are compared with expected colours. The cases
 * cover sliders, buttons, the resizer, table header columns, panels and tooltips. Sharing through
 * SharedResourcePointer is tested as well, along with how editors of different sizes scale their
 * fonts, and when the keyboard focus outline appears. Most tests use the MainLnF held by the
 * fixture.
 */
#include "EditorTestAccess.h"
#include "ImpulseFolderFixture.h"
#include "KeyboardTestHelpers.h"
#include "UiTestSupport.h"

#include "core/SharedTables.h"
#include "processor/PluginProcessor.h"
#include "ui/components/ControlBackground.h"
#include "ui/components/FocusRing.h"
#include "ui/components/ToggleableTooltipWindow.h"
#include "ui/editor/PluginEditor.h"

using namespace UiTest;

namespace
{
class LookAndFeelTest : public UiFixture
{
protected:
    // Returns the fixture's shared MainLnF. Tests that change scale make their own MainLnF
    // instead, so the shared one keeps its settings.
    MainLnF& lnf() { return sharedLookAndFeel->mainLnF; }
};

// A slider of the given style painted by the shared look-and-feel's rotary or linear drawing.
juce::Image paintSlider (juce::LookAndFeel& lookAndFeel, juce::Slider::SliderStyle style, int w, int h, double value,
                         int margin = 0)
{
    juce::Slider slider (style, juce::Slider::NoTextBox);
    slider.setRange (0.0, 1.0);
    slider.setValue (value, juce::dontSendNotification);
    slider.setLookAndFeel (&lookAndFeel);
    slider.setBounds (0, 0, w, h);

    // The image is larger than the slider by margin on every side and starts fully transparent, so
    // any drawing past the slider's bounds lands in the margin, where it can be counted.
    juce::Image image (juce::Image::ARGB, w + 2 * margin, h + 2 * margin, true);
    {
        juce::Graphics g (image);
        g.setOrigin ({margin, margin});
        const auto rotary = slider.getRotaryParameters();
        // This proportion is passed only to the rotary drawing; the linear drawing gets a pixel
        // position from getPositionOfValue instead.
        const auto position = (float)slider.valueToProportionOfLength (value);

        // Only LinearHorizontal goes to drawLinearSlider, with track ends 0 and w. Every other
        // style, including LinearVertical and Rotary, goes to drawRotarySlider.
        if (style == juce::Slider::LinearHorizontal)
            lookAndFeel.drawLinearSlider (g, 0, 0, w, h, slider.getPositionOfValue (value), 0.0f, (float)w, style,
                                          slider);
        else
            lookAndFeel.drawRotarySlider (g, 0, 0, w, h, position, rotary.startAngleRadians, rotary.endAngleRadians,
                                          slider);
    }
    slider.setLookAndFeel (nullptr);
    return image;
}
} // namespace

TEST_F (LookAndFeelTest, ColourTableReadsBackThroughFindColour)
{
    struct Case
    {
        int id;
        juce::uint32 argb;
    };

    const Case cases[]{
        {juce::ComboBox::backgroundColourId, 0xa30d0d0d},
        {juce::ComboBox::outlineColourId, 0xa30d0d0d},
        {juce::ComboBox::textColourId, 0xffa4a4a4},
        {juce::ComboBox::arrowColourId, 0xffa4a4a4},
        {juce::PopupMenu::backgroundColourId, 0xe6000000},
        {juce::PopupMenu::highlightedBackgroundColourId, 0x80555555},
        {juce::Label::textColourId, 0xffa4a4a4},
        {juce::TooltipWindow::textColourId, 0xffa4a4a4},
        {juce::TextButton::buttonColourId, 0xf00e0d0d},
        {juce::TextButton::textColourOffId, 0xffa4a4a4},
        {juce::DrawableButton::backgroundColourId, 0x000e0d0d},
        {juce::DrawableButton::backgroundOnColourId, 0x00a4a4a4},
        {juce::TextEditor::backgroundColourId, 0xf00e0d0d},
        {juce::TextEditor::textColourId, 0xffa4a4a4},
        {juce::Slider::thumbColourId, 0xff96bbef},
        {juce::ListBox::backgroundColourId, 0xa30d0d0d},
        {juce::ListBox::outlineColourId, 0xa30d0d0d},
        {juce::ListBox::textColourId, 0xffa4a4a4},
        {juce::TableHeaderComponent::backgroundColourId, 0xffa4a4a4},
        {juce::TableHeaderComponent::textColourId, 0xa30d0d0d},
        {juce::TableHeaderComponent::outlineColourId, 0xa30d0d0d},
        {juce::TableHeaderComponent::highlightColourId, 0x54507cb9},
        {juce::ScrollBar::thumbColourId, 0xff7a90ae},
        {juce::BubbleComponent::backgroundColourId, 0xa30d0d0d},
    };

    // Components without a look-and-feel of their own find the shared default.
    juce::Label label;
    // The Label has no look-and-feel set, so this colour comes from the desktop default, which the
    // shared look-and-feel has replaced.
    EXPECT_EQ (label.findColour (juce::Label::textColourId).getARGB(), 0xffa4a4a4u);

    for (const auto& c : cases)
    {
        // On a failure the colour id is printed in hex.
        EXPECT_EQ (lnf().findColour (c.id).getARGB(), c.argb) << std::hex << c.id;
    }

    // An id outside the table keeps the framework's value.
    juce::LookAndFeel_V4 framework;
    // Ids missing from the table fall through to LookAndFeel_V4.
    EXPECT_EQ (lnf().findColour (juce::Slider::trackColourId), framework.findColour (juce::Slider::trackColourId));

    AltLnF alt;
    EXPECT_EQ (alt.findColour (juce::BubbleComponent::backgroundColourId).getARGB(), 0xa30d0d0du);
    // The knob ring colour is the midpoint of the two colours, brightened by 0.1.
    EXPECT_EQ (knobRingColour,
               juce::Colour (0xff282828).interpolatedWith (juce::Colour (0xff1c2039), 0.5f).brighter (0.1f));
}

TEST_F (LookAndFeelTest, TypefaceRuleOverTheThreeFaces)
{
    struct Case
    {
        const char* name;
        const char* style;
        // This pointer to member names which of the look-and-feel's three faces the font should
        // resolve to.
        juce::Typeface::Ptr MainLnF::*expected;
    };

    // As the cases show, only the exact lower-case family "tall" gives the tall face, whatever the
    // style. Otherwise the face is bold when the style holds the word "bold" in any case ("Semi
    // Bold", "bold"), but not when it is part of a longer word ("Boldface").
    const Case cases[]{
        {"tall", "Bold", &MainLnF::tallTypeface},
        {"tall", "Regular", &MainLnF::tallTypeface},
        {"Tall", "Regular", &MainLnF::regularTypeface},
        {"Tall", "Bold", &MainLnF::boldTypeface},
        {"<Sans-Serif>", "Semi Bold", &MainLnF::boldTypeface},
        {"<Sans-Serif>", "bold", &MainLnF::boldTypeface},
        {"<Sans-Serif>", "Boldface", &MainLnF::regularTypeface},
        {"<Sans-Serif>", "Regular", &MainLnF::regularTypeface},
        {"Some Other Family", "Italic", &MainLnF::regularTypeface},
    };

    for (const auto& c : cases)
    {
        const juce::Font font (c.name, c.style, 14.0f);
        EXPECT_EQ (lnf().getTypefaceForFont (font), lnf().*(c.expected)) << c.name << " / " << c.style;
    }

    // Fonts resolve through the shared default: the faces are the embedded Roboto ones.
    EXPECT_EQ (lnf().regularTypeface->getName(), "Roboto");
    // Fonts made with no look-and-feel at hand still resolve through the desktop default to the
    // shared faces.
    EXPECT_EQ (juce::Font (15.0f).getTypefacePtr(), lnf().regularTypeface);
    EXPECT_EQ (juce::Font (15.0f, juce::Font::bold).getTypefacePtr(), lnf().boldTypeface);
    EXPECT_EQ (juce::Font ("tall", 15.0f, juce::Font::bold).getTypefacePtr(), lnf().tallTypeface);
}

TEST_F (LookAndFeelTest, FontSizesFollowTheScale)
{
    MainLnF own;
    juce::TextButton button;

    struct Case
    {
        float scale;
        int height;
        float expected;
    };

    // Worked sizes: at scale 1, a 20 px button gives 15 and a 30 px button gives 17; at scale 2, a
    // 30 px button gives 22.5.
    for (const auto& c : {Case{1.0f, 20, 15.0f}, Case{1.0f, 30, 17.0f}, Case{2.0f, 30, 22.5f}})
    {
        own.scale = c.scale;
        EXPECT_FLOAT_EQ (own.getTextButtonFont (button, c.height).getHeight(), c.expected);
    }

    juce::ComboBox box;
    own.scale = 0.5f;
    // Popup menu and combo box fonts are 15 times the scale, so 7.5 at 0.5.
    EXPECT_FLOAT_EQ (own.getPopupMenuFont().getHeight(), 7.5f);
    EXPECT_FLOAT_EQ (own.getComboBoxFont (box).getHeight(), 7.5f);
    EXPECT_FALSE (own.getComboBoxFont (box).isBold());
}

TEST_F (LookAndFeelTest, ComboTextIsUpperCasedAtLayout)
{
    juce::ComboBox box;
    box.addItemList (gateSideChainModeNames, 1);
    box.setSelectedItemIndex (3, juce::dontSendNotification);
    // Item 3 of the side-chain names is shown as written until the box lays out its label.
    EXPECT_EQ (box.getText(), "Tempo (off-beat)"); // as the box sets it, until the next layout

    box.setBounds (0, 0, 200, 28);
    // Setting bounds triggers the layout that upper-cases the text.
    EXPECT_EQ (box.getText(), "TEMPO (OFF-BEAT)");

    auto* label = dynamic_cast<juce::Label*> (box.getChildComponent (0));
    ASSERT_NE (label, nullptr);
    // For a 200 by 28 box the label is inset by 1 px at the top, bottom and left, and ends 29 px
    // before the right edge.
    EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (1, 1, 170, 26));
    EXPECT_FLOAT_EQ (label->getFont().getHeight(), 15.0f);
}

TEST_F (LookAndFeelTest, ButtonBackgroundHalvesAlphaWhenDisabled)
{
    juce::TextButton button;
    button.setBounds (0, 0, 40, 20);
    const juce::Colour background (0xff4080c0);

    const auto centreOf = [&] (bool enabled)
    {
        button.setEnabled (enabled);
        juce::Image image (juce::Image::ARGB, 40, 20, true);
        juce::Graphics g (image);
        lnf().drawButtonBackground (g, button, background, false, false);
        return image.getPixelAt (20, 10);
    };

    // When enabled, the centre pixel is the background colour with its saturation scaled by 0.9.
    const auto expected = background.withMultipliedSaturation (0.9f);
    EXPECT_TRUE (sameColour (centreOf (true), expected));

    const auto disabled = centreOf (false);
    // When disabled, the alpha is halved to 128 while the hue stays within a tolerance of 2.
    EXPECT_EQ (disabled.getAlpha(), 128);
    EXPECT_TRUE (sameColour (disabled.withAlpha (1.0f), expected.withAlpha (1.0f), 2));
}

TEST_F (LookAndFeelTest, CentredBarAndThumbOfTheHorizontalSlider)
{
    // At the centre: no orange bar; right of it the bar runs from the centre to the thumb.
    const auto centre = paintSlider (lnf(), juce::Slider::LinearHorizontal, 200, 20, 0.5);
    // At value 0.5 the thumb is at the centre, so rows 9 and 10 hold no orange pixels at all.
    EXPECT_EQ (countPixels (centre, {0, 9, 200, 2}, juce::Colour (LookAndFeelDrawing::bipolarOrange)), 0);

    const auto right = paintSlider (lnf(), juce::Slider::LinearHorizontal, 200, 20, 1.0);
    // At value 1 the bar fills x = 120, right of the centre, while x = 80 still shows the dark
    // track. Value 0 mirrors this.
    EXPECT_TRUE (sameColour (right.getPixelAt (120, 10), juce::Colour (LookAndFeelDrawing::bipolarOrange)));
    EXPECT_TRUE (sameColour (right.getPixelAt (80, 10), juce::Colour (LookAndFeelDrawing::trackDark)));

    const auto left = paintSlider (lnf(), juce::Slider::LinearHorizontal, 200, 20, 0.0);
    EXPECT_TRUE (sameColour (left.getPixelAt (80, 10), juce::Colour (LookAndFeelDrawing::bipolarOrange)));
    EXPECT_TRUE (sameColour (left.getPixelAt (120, 10), juce::Colour (LookAndFeelDrawing::trackDark)));

    // Styles the look-and-feel does not draw stay empty.
    EXPECT_EQ (pixelsOutside (paintSlider (lnf(), juce::Slider::LinearVertical, 20, 200, 0.5), {}), 0);
    EXPECT_EQ (pixelsOutside (paintSlider (lnf(), juce::Slider::Rotary, 80, 80, 0.5), {}), 0);
}

TEST_F (LookAndFeelTest, BarSliderUsesItsOwnThumbColour)
{
    juce::Slider slider (juce::Slider::RotaryHorizontalDrag, juce::Slider::NoTextBox);
    slider.setRange (0.0, 1.0);
    slider.setBounds (0, 0, 100, 13);

    const auto barColourAt = [&] (float x)
    {
        juce::Image image (juce::Image::ARGB, 100, 13, true);
        juce::Graphics g (image);
        // The slider is 100 by 13, as a bar, and is drawn at position 1 with angles 0 to 1. The
        // sample is taken at x on the middle row, y = 6.
        lnf().drawRotarySlider (g, 0, 0, 100, 13, 1.0f, 0.0f, 1.0f, slider);
        return image.getPixelAt ((int)x, 6);
    };

    EXPECT_TRUE (sameColour (barColourAt (40), mainHighlightColour));
    slider.setColour (juce::Slider::thumbColourId, juce::Colours::red);
    // A thumb colour set on the slider itself overrides the look-and-feel's highlight colour.
    EXPECT_TRUE (sameColour (barColourAt (40), juce::Colours::red));
}

TEST_F (LookAndFeelTest, VerticalDragKnobOfTheLookAndFeel)
{
    // Disc at the centre, white pointer at the value angle, arc up to it; nothing outside the bounds.
    const int margin = 4;
    const auto image = paintSlider (lnf(), juce::Slider::RotaryVerticalDrag, 83, 83, 1.0, margin);
    // The 4 px margin must stay empty, so nothing is drawn outside the 83 px square. The centre
    // pixel at 41 is the dark disc.
    EXPECT_EQ (pixelsOutside (image, {margin, margin, 83, 83}), 0);
    EXPECT_TRUE (sameColour (image.getPixelAt (margin + 41, margin + 41), juce::Colour (LookAndFeelDrawing::discDark)));

    // Value 1 ends at 2.8π (about five o'clock): the pointer sits there at radius R − t/2.
    const float r = 41.0f - 3.0f, bigR = (2.0f * r - 4.0f) / 2.0f, t = 3.0f;
    const auto angle = 2.8f * juce::MathConstants<float>::pi;
    // Converts an angle measured clockwise from straight up, plus a radius, into a pixel of the
    // image. The centre is at 41.5, and the 0.5 is subtracted before rounding to a pixel index.
    const auto at = [&] (float a, float radius)
    {
        return image.getPixelAt (margin + juce::roundToInt (41.5f + radius * std::sin (a) - 0.5f),
                                 margin + juce::roundToInt (41.5f - radius * std::cos (a) - 0.5f));
    };
    EXPECT_TRUE (sameColour (at (angle, bigR - t / 2.0f), juce::Colours::white, 40));
    // An angle of 2π points straight up, inside the arc up to value 1, so that pixel has the
    // highlight colour.
    EXPECT_TRUE (sameColour (at (2.0f * juce::MathConstants<float>::pi, bigR - t / 2.0f), mainHighlightColour, 40));
}

TEST_F (LookAndFeelTest, FaderCapOfTheAlternativeLook)
{
    AltLnF alt;
    const auto bottom = paintSlider (alt, juce::Slider::RotaryVerticalDrag, 20, 100, 0.0);
    const auto top = paintSlider (alt, juce::Slider::RotaryVerticalDrag, 20, 100, 1.0);

    // Cap line 3 px in from the outline, 2 px high, at py + 3.
    EXPECT_TRUE (sameColour (bottom.getPixelAt (10, 92 + 3), juce::Colour (LookAndFeelDrawing::lightGrey)));
    EXPECT_TRUE (sameColour (top.getPixelAt (10, 3), juce::Colour (LookAndFeelDrawing::lightGrey)));
    // The alternative look draws no track, so the middle of the fader stays transparent.
    EXPECT_EQ (top.getPixelAt (10, 50).getAlpha(), 0); // no track

    const auto horizontal = paintSlider (alt, juce::Slider::RotaryHorizontalDrag, 100, 20, 0.0);
    // The horizontal fader at value 0 has its cap line at x = 3.
    EXPECT_TRUE (sameColour (horizontal.getPixelAt (3, 10), juce::Colour (LookAndFeelDrawing::lightGrey)));
}

TEST_F (LookAndFeelTest, CornerResizerStaysWithinOnePixel)
{
    juce::Image image (juce::Image::ARGB, 40, 40, true);
    {
        juce::Graphics g (image);
        g.setOrigin ({10, 10});
        lnf().drawCornerResizer (g, 16, 16, false, false);
    }
    // The 16 px grip is drawn at offset 10. Painted pixels may reach 9..27, one pixel past each
    // side, to allow for stroke ends.
    EXPECT_EQ (pixelsOutside (image, {9, 9, 19, 19}), 0); // stroke ends: one pixel at most
    EXPECT_GT (countPixels (image, {10, 10, 17, 17}, juce::Colour (LookAndFeelDrawing::textGrey), 60), 0);
}

TEST_F (LookAndFeelTest, TableHeaderHighlightsAndSortArrow)
{
    juce::TableHeaderComponent header;

    const auto paintColumn = [&] (bool over, bool down, int flags)
    {
        juce::Image image (juce::Image::ARGB, 100, 20, true);
        juce::Graphics g (image);
        lnf().drawTableHeaderColumn (g, header, {}, 1, 100, 20, over, down, flags);
        return image;
    };

    // A pressed column uses the header highlight colour from the table. A hovered column uses the
    // same colour with alpha 0x34, and an idle column stays transparent.
    EXPECT_TRUE (sameColour (paintColumn (false, true, 0).getPixelAt (2, 2), juce::Colour (0x54507cb9), 4));
    EXPECT_TRUE (sameColour (paintColumn (true, false, 0).getPixelAt (2, 2), juce::Colour (0x34507cb9), 4));
    EXPECT_EQ (paintColumn (false, false, 0).getPixelAt (2, 2).getAlpha(), 0);

    const auto sorted = paintColumn (false, false, juce::TableHeaderComponent::sortedForwards);
    // A forward sort draws its arrow in the rightmost 14 px band, x from 86.
    EXPECT_GT (countPixels (sorted, {86, 0, 10, 20}, juce::Colour (0x99000000), 30), 0);
}

TEST_F (LookAndFeelTest, PanelOutlineAtHalfOpacityAndSquareAtRadiusZero)
{
    ControlBackground panel (juce::Colour (0x80868686), juce::Colour (0x80484747), true);
    panel.setBounds (0, 0, 200, 80);
    // Without the picture only the outline is painted.
    panel.panelDrawable.reset(); // the outline alone
    panel.outlineColour = juce::Colour (0x10ff0000);

    const auto paintPanel = [&]
    {
        juce::Image image (juce::Image::ARGB, 200, 80, true);
        juce::Graphics g (image);
        panel.paint (g);
        return image;
    };

    // The rounded outline straddles the edge of the area: half of it on each of two pixel rows.
    auto image = paintPanel();
    // The outline's alpha is about 128 in total, shared over rows 0 and 1, even though the outline
    // colour's own alpha is 0x10. Its red channel stays near 255.
    EXPECT_NEAR (image.getPixelAt (100, 0).getAlpha() + image.getPixelAt (100, 1).getAlpha(), 128, 4);
    EXPECT_NEAR (image.getPixelAt (100, 1).getRed(), 255, 8);
    // Pixel (1,1) stays clear because of the rounded corner.
    EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 0); // rounded corner

    panel.cornerRadius = 0.0f;
    image = paintPanel();
    // At radius 0 the corner pixel (1,1) takes the full outline, while (0,0) outside it stays
    // clear.
    EXPECT_TRUE (sameColour (image.getPixelAt (1, 1), juce::Colour (0x80ff0000), 2));
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
}

TEST_F (LookAndFeelTest, PanelPictureCoversTheArea)
{
    ControlBackground panel (juce::Colour (0x80868686), juce::Colour (0x80484747), true);
    ASSERT_NE (panel.panelDrawable, nullptr);
    // The picture's own bounds are 799 by 239.
    EXPECT_EQ (panel.panelDrawable->getDrawableBounds(), juce::Rectangle<float> (0.0f, 0.0f, 799.0f, 239.0f));

    panel.setBounds (0, 0, 300, 300); // taller than the picture's proportions
    panel.drawOutline = false;
    juce::Image image (juce::Image::ARGB, 300, 300, true);
    {
        juce::Graphics g (image);
        panel.paint (g);
    }

    // The area is far taller than the picture's 799:239 ratio, yet the corners and centre are all
    // opaque, so the picture is scaled to cover the area.
    for (const auto& point : {juce::Point<int> (2, 2), {150, 150}, {297, 297}, {2, 297}})
        EXPECT_EQ (image.getPixelAt (point.x, point.y).getAlpha(), 255) << point.toString();
}

TEST_F (LookAndFeelTest, TooltipPlacementFlipsAndIsCutToTheArea)
{
    const juce::Rectangle<int> area (0, 0, 1280, 1024);
    const auto layout = lnf().layoutTooltipText ("MIX :  Blends", juce::Colours::black);
    // The tip's size is the text layout plus 24 px across and 16 px down.
    const auto w = (int)(layout.getWidth() + 24.0f);
    const auto h = (int)(layout.getHeight() + 16.0f);

    struct Case
    {
        juce::Point<int> mouse;
        juce::Point<int> topLeft;
    };

    // The side is chosen per axis against the area's centre: at or before the centre the tip goes
    // right of and below the mouse, offset (24, 6); past it, it goes left by w + 12 and above by h
    // + 6. For example, (1270, 10) is right of centre but above it, so it gives x = 1270 − (w +
    // 12) and y = 16.
    const Case cases[]{
        {{640, 512}, {664, 518}},                      // exactly at the centre: right and below
        {{641, 513}, {641 - (w + 12), 513 - (h + 6)}}, // past it: left and above
        {{100, 900}, {124, 900 - (h + 6)}},
        {{1270, 10}, {1270 - (w + 12), 16}}, // near the right edge
    };

    for (const auto& c : cases)
        EXPECT_EQ (lnf().getTooltipBounds ("MIX :  Blends", c.mouse, area),
                   juce::Rectangle<int> (c.topLeft.x, c.topLeft.y, w, h))
            << c.mouse.toString();

    // A tip larger than the area is cut to it and placed at its top-left corner.
    const juce::Rectangle<int> small (50, 60, 40, 20);
    // The tip is larger than the 40 by 20 area, so the result is the area itself.
    EXPECT_EQ (lnf().getTooltipBounds ("MIX :  Blends", {55, 65}, small), small);
}

TEST_F (LookAndFeelTest, TooltipTextWrapsIntoBalancedLines)
{
    const juce::String tip ("DIFFUSION :  Smears the early reflections of the impulse so that the tail "
                            "builds up more densely and sounds smoother.");
    MainLnF own;
    const auto atOne = own.layoutTooltipText (tip, juce::Colours::white);
    own.scale = 2.0f;
    const auto atTwo = own.layoutTooltipText (tip, juce::Colours::white);

    // At scale 1 the text wraps within 300 px into at least two lines. At scale 2 it takes more
    // lines.
    EXPECT_LE (atOne.getWidth(), 300.0f);
    EXPECT_GE (atOne.getNumLines(), 2);
    EXPECT_GT (atTwo.getNumLines(), atOne.getNumLines());

    // Balanced: the last line is not a short remainder.
    const auto& lines = atOne;
    const auto lastWidth = lines.getLine (lines.getNumLines() - 1).getLineBoundsX().getLength();
    // The last line must be longer than half the first line, so the lines are balanced rather than
    // leaving a short remainder.
    EXPECT_GT (lastWidth, 0.5f * lines.getLine (0).getLineBoundsX().getLength());
}

TEST_F (LookAndFeelTest, TooltipPainting)
{
    juce::Image image (juce::Image::ARGB, 120, 40, true);
    {
        juce::Graphics g (image);
        lnf().drawTooltip (g, "TIP", 120, 40);
    }
    // The body colour reaches the left edge at (0, 20). Row 1 is that colour with the translucent
    // white line laid over it.
    EXPECT_TRUE (sameColour (image.getPixelAt (60, 3), juce::Colour (0xff141416)));
    EXPECT_TRUE (sameColour (image.getPixelAt (0, 20), juce::Colour (0xff141416)));
    EXPECT_TRUE (
        sameColour (image.getPixelAt (60, 1), juce::Colour (0xff141416).overlaidWith (juce::Colour (0x21ffffff))));
    // The text colour appears inside the box that starts at x = 8.
    EXPECT_GT (countPixels (image, {8, 10, 30, 20}, juce::Colour (0xffa4a4a4), 30), 0); // text from x = 8
}

TEST_F (LookAndFeelTest, HiddenTooltipsShowNothing)
{
    ToggleableTooltipWindow window;
    juce::TextButton button;
    button.setTooltip ("MIX :  Blends between the dry and the processed signal.");

    // Shown: the framework's tip (empty while this process is not in the foreground, as under Xvfb).
    EXPECT_EQ (window.getTipFor (button), window.juce::TooltipWindow::getTipFor (button));
    window.tooltipsHidden = true;
    // Hiding tooltips only empties the window's tip; the button keeps its tooltip text.
    EXPECT_TRUE (window.getTipFor (button).isEmpty());
    EXPECT_FALSE (button.getTooltip().isEmpty());
    window.tooltipsHidden = false;
    EXPECT_EQ (window.getTipFor (button), window.juce::TooltipWindow::getTipFor (button));
}

TEST (SharedLookAndFeel, SharedByPointersAndReleasedToTheFrameworkDefault)
{
    auto& desktop = juce::Desktop::getInstance();
    auto* before = &desktop.getDefaultLookAndFeel();

    {
        juce::SharedResourcePointer<SharedLookAndFeel> first;
        juce::SharedResourcePointer<SharedLookAndFeel> second;
        EXPECT_EQ (&first->mainLnF, &second->mainLnF);
        // Both pointers share one instance. While it exists, its MainLnF is the desktop default.
        EXPECT_EQ (&desktop.getDefaultLookAndFeel(), &first->mainLnF);
        EXPECT_FLOAT_EQ (first->mainLnF.scale, 1.0f);
        first->mainLnF.scale = 1.7f;
        // A scale change through one pointer is seen through the other.
        EXPECT_FLOAT_EQ (second->mainLnF.scale, 1.7f);
    }

    // Once the last pointer is gone, the previous default comes back, and it is no MainLnF.
    EXPECT_EQ (&desktop.getDefaultLookAndFeel(), before);
    EXPECT_EQ (dynamic_cast<MainLnF*> (&desktop.getDefaultLookAndFeel()), nullptr);

    juce::SharedResourcePointer<SharedLookAndFeel> next;
    // A new instance starts again at scale 1, and default fonts resolve to its faces.
    EXPECT_FLOAT_EQ (next->mainLnF.scale, 1.0f);
    EXPECT_EQ (juce::Font (15.0f).getTypefacePtr(), next->mainLnF.regularTypeface);
}

TEST (SharedLookAndFeel, EditorsKeepTheirOwnFontSizes)
{
    ignoreX11Errors();
    AmbrelAudioProcessor processorA, processorB;
    std::unique_ptr<juce::AudioProcessorEditor> small (processorA.createEditor());
    std::unique_ptr<juce::AudioProcessorEditor> large (processorB.createEditor());
    small->setSize (497, 368);
    // 497 is half of 994 and 1988 is twice 994. The popup fonts expected below, 7.5 and 30, are 15
    // at scales 0.5 and 2.
    large->setSize (1988, 1470);

    auto* a = dynamic_cast<AmbrelAudioProcessorEditor*> (small.get());
    auto* b = dynamic_cast<AmbrelAudioProcessorEditor*> (large.get());
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    // Both editors hold the same shared MainLnF, yet each reports the font size of its own scale.
    EXPECT_EQ (&SorvEditorTestAccess::sharedLookAndFeel (*a)->mainLnF,
               &SorvEditorTestAccess::sharedLookAndFeel (*b)->mainLnF);

    EXPECT_FLOAT_EQ (a->getLookAndFeel().getPopupMenuFont().getHeight(), 7.5f);
    EXPECT_FLOAT_EQ (b->getLookAndFeel().getPopupMenuFont().getHeight(), 30.0f);

    const auto tipLines = [] (juce::Component& c)
    {
        auto* own = dynamic_cast<MainLnF*> (&c.getLookAndFeel());
        // Returns −1 when the component's look-and-feel is not a MainLnF, so such a component can
        // never count as having more lines.
        return own == nullptr ? -1
                              : own->layoutTooltipText (juce::String::repeatedString ("word ", 40), {}).getNumLines();
    };
    EXPECT_GT (tipLines (SorvEditorTestAccess::tooltipWindow (*b)),
               tipLines (SorvEditorTestAccess::tooltipWindow (*a)));

    // Components inside an editor draw with its scale.
    juce::ComboBox box;
    b->addAndMakeVisible (box);
    // A combo box added to the large editor takes that editor's look-and-feel and its 30 px font.
    EXPECT_FLOAT_EQ (box.getLookAndFeel().getComboBoxFont (box).getHeight(), 30.0f);
    b->removeChildComponent (&box);
}

// The control the keyboard reaches (Tab) shows an outline on every side, 2 px thick up to 1x and growing with the
// scale above, clear of the control itself; a click gives a control the focus without one.
TEST_F (LookAndFeelTest, KeyboardFocusShowsAnOutlineAtEveryScale)
{
    const auto isRing = [] (juce::Colour c)
    {
        // A pixel counts as outline when each colour channel is within 8 of the ring colour and it
        // is nearly opaque.
        return std::abs (c.getRed() - FocusRing::colour.getRed()) < 8 &&
               std::abs (c.getGreen() - FocusRing::colour.getGreen()) < 8 &&
               std::abs (c.getBlue() - FocusRing::colour.getBlue()) < 8 && c.getAlpha() > 0xf0;
    };

    for (const float scale : {0.5f, 1.0f, 2.0f})
    {
        SCOPED_TRACE (scale);
        // Maps a rectangle in the 994 px base layout to this scale, rounding to whole pixels.
        const auto scaled = [scale] (int x, int y, int w, int h)
        {
            return juce::Rectangle<int> (x, y, w, h)
                .toFloat()
                .transformedBy (juce::AffineTransform::scale (scale))
                .toNearestInt();
        };

        juce::Component window;
        juce::TextButton first ("First"), second ("Second");
        // 994 is the same base width that the window's layout uses.
        FocusRing ring (994.0f);
        window.setBounds (scaled (0, 0, 994, 200));
        first.setBounds (scaled (100, 80, 120, 30));
        second.setBounds (scaled (400, 80, 120, 30));
        window.addAndMakeVisible (first);
        window.addAndMakeVisible (second);
        window.addChildComponent (ring);
        // A window without the keyboard focus would not receive the Tab press below, so the test
        // stops here if focus never arrives.
        ASSERT_TRUE (keytest::showFocused (window));

        first.grabKeyboardFocus();
        // Tab moves the focus from first to second, and the ring must then outline second.
        keytest::press (window, juce::KeyPress (juce::KeyPress::tabKey));
        ASSERT_TRUE (second.hasKeyboardFocus (false));
        ASSERT_EQ (ring.outlinedControl(), &second);
        ASSERT_TRUE (ring.isVisible());

        const auto image = snapshot (window);
        const auto box = second.getBounds();
        const int expected = (int)ring.lineThickness();
        // At scales 0.5 and 1 the line is 2 px thick; at scale 2 it is 4 px.
        EXPECT_EQ (expected, scale > 1.0f ? 4 : 2);

        // Ring pixels on a line across each side, from the control's edge outwards.
        const struct
        {
            const char* side;
            juce::Point<int> edge, outwards;
        } sides[]{{"left", {box.getX(), box.getCentreY()}, {-1, 0}},
                  {"right", {box.getRight() - 1, box.getCentreY()}, {1, 0}},
                  {"top", {box.getCentreX(), box.getY()}, {0, -1}},
                  {"bottom", {box.getCentreX(), box.getBottom() - 1}, {0, 1}}};

        for (const auto& side : sides)
        {
            int ringPixels = 0;

            for (int step = 0; step < 12; ++step)
            {
                const auto p = side.edge + side.outwards * step;
                ringPixels += isRing (image.getPixelAt (p.x, p.y)) ? 1 : 0;
            }

            EXPECT_EQ (ringPixels, expected) << side.side;
            EXPECT_FALSE (isRing (image.getPixelAt (side.edge.x, side.edge.y))) << side.side << ": over the control";
        }

        // A label's text beside the control stays uncovered ("<" beside "PRESET:").
        juce::Label label ({}, "PRESET:");
        label.setBorderSize ({});
        label.setFont (juce::Font (12.0f * scale));
        label.setBounds (box.getRight(), box.getY(), scaled (0, 0, 100, 0).getWidth(), box.getHeight());
        window.addAndMakeVisible (label);
        // The ring is refreshed after the label is added, so it can take the new neighbour into
        // account.
        ring.refresh();
        const auto withLabel = snapshot (window);
        // The text's box has the string's width and the font's height, placed centred-left in the
        // label's bounds, as the label draws it.
        const auto text =
            juce::Justification (juce::Justification::centredLeft)
                .appliedToRectangle (
                    juce::Rectangle<int> ((int)std::ceil (label.getFont().getStringWidthFloat (label.getText())),
                                          (int)std::ceil (label.getFont().getHeight())),
                    label.getBounds());
        int covered = 0;

        for (int y = text.getY(); y < text.getBottom(); ++y)
            for (int x = text.getX(); x < text.getRight(); ++x)
                covered += isRing (withLabel.getPixelAt (x, y)) ? 1 : 0;

        EXPECT_EQ (covered, 0) << "the outline covers the label's text";

        // A click moves the focus but must not show the outline.
        clickThroughWindow (window, first.getBounds().getCentre());
        keytest::pump();
        ASSERT_TRUE (first.hasKeyboardFocus (false));
        EXPECT_FALSE (ring.isVisible()) << "an outline after a click";

        // Nor when the focus moves without the keyboard (a window that closed hands it on), until a navigation key.
        second.grabKeyboardFocus();
        keytest::pump();
        EXPECT_FALSE (ring.isVisible()) << "an outline without the keyboard";
        keytest::press (window, juce::KeyPress (juce::KeyPress::rightKey));
        EXPECT_TRUE (ring.isVisible()) << "no outline after an arrow key";
        // Each scale's window leaves the desktop before the next one is made.
        window.removeFromDesktop();
    }
}
