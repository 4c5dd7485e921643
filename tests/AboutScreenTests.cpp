/*
 * Tests the about screen's layout, its hiding by click and by Escape, and the embedded resources
 * that it and the editor draw. Each layout case sets the screen's size, then compares the panel,
 * text lines, credits and logo with bounds worked out from the height over 720. The interaction
 * tests put the screen on the desktop, click or press keys, and read whether it is still visible.
 * The resource tests parse and render the embedded SVG icons, and compare freshly generated
 * background images with the embedded ones. The two helpers in the anonymous namespace render an
 * SVG and count mostly opaque pixels.
 */
#include "ImpulseFolderFixture.h"
#include "KeyboardTestHelpers.h"
#include "StateTestHelpers.h"
#include "UiTestSupport.h"
#include "ui/editor/AboutScreen.h"

#include <BinaryData.h>

#include <cstdlib>
#include <set>

namespace
{
using AboutScreenTest = UiTest::UiFixture;

// Renders the SVG at its own coordinates on a transparent ARGB image of the given size. If the
// data does not parse, the image stays blank, so a pixel count over it fails the test rather than
// crashing it.
juce::Image drawSvg (const char* data, int size, int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    auto drawable = juce::Drawable::createFromImageData (data, (size_t)size);

    if (drawable != nullptr)
    {
        juce::Graphics g (image);
        drawable->draw (g, 1.0f);
    }

    return image;
}

// Counts pixels that are more than half opaque (alpha above 0x80), so faint antialiased edges do
// not count.
int opaquePixels (const juce::Image& image)
{
    int count = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > 0x80)
                ++count;

    return count;
}
} // namespace

TEST_F (AboutScreenTest, PanelAndLinesFollowTheHeight)
{
    AboutScreen screen;
    EXPECT_EQ (screen.lineLabels[1]->getText(), "Version: " JucePlugin_VersionString);
    EXPECT_EQ (screen.lineLabels[0]->getName(), "0");

    for (const auto* library : {"JUCE", "Rubber Band", "FFTW"})
        EXPECT_TRUE (screen.creditsText.contains (library)) << library;

    // Each case gives a screen size, the panel expected there and the expected line height. The
    // panel is as wide as the screen is high, 405/720 of that tall, and centred: for 497 x 368, x
    // = (497 - 368) / 2 = 64.5, height = 368 * 405 / 720 = 207 and y = (368 - 207) / 2 = 80.5.
    const struct
    {
        int width, height;
        juce::Rectangle<float> panel;
        int lineHeight;
    } cases[] = {
        {497, 368, {64.5f, 80.5f, 368.0f, 207.0f}, 12},
        {994, 735, {(994.0f - 735.0f) / 2.0f, (735.0f - 735.0f * 405.0f / 720.0f) / 2.0f, 735.0f, 413.4375f}, 23},
        {1988, 1470, {(1988.0f - 1470.0f) / 2.0f, (1470.0f - 826.875f) / 2.0f, 1470.0f, 826.875f}, 47},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.height);
        screen.setBounds (0, 0, c.width, c.height);
        // The screen scales by its height over 720, so 368 gives about 0.511 and 735 about 1.021.
        const auto s = (float)c.height / 720.0f;
        EXPECT_FLOAT_EQ (screen.scale, s);

        const auto background = screen.aboutBackground.getBoundsInParent().toFloat();
        EXPECT_NEAR (background.getX(), c.panel.getX(), 1.0f);
        EXPECT_NEAR (background.getY(), c.panel.getY(), 1.0f);
        EXPECT_NEAR (background.getRight(), c.panel.getRight(), 1.0f);
        EXPECT_NEAR (background.getBottom(), c.panel.getBottom(), 1.0f);

        // The text area is the panel rounded to whole pixels and inset by 10 on each side. The
        // lines start 125 scaled pixels below its top and follow one another at the case's line
        // height, each as wide as the text area.
        const auto text = c.panel.toNearestInt().reduced (10);
        const int top = text.getY() + juce::roundToInt (125.0f * s);

        for (int i = 0; i < screen.lineLabels.size(); ++i)
        {
            EXPECT_EQ (screen.lineLabels[i]->getBounds(),
                       juce::Rectangle<int> (text.getX(), top + i * c.lineHeight, text.getWidth(), c.lineHeight));
            EXPECT_FLOAT_EQ (screen.lineLabels[i]->getFont().getHeight(), 16.0f * s);
        }

        EXPECT_EQ (
            screen.creditsLabel.getBounds(),
            juce::Rectangle<int> (text.getX(), text.getBottom() - 4 * c.lineHeight, text.getWidth(), 4 * c.lineHeight));
        // The credits fill the bottom four line heights of the text area, with a font height of 14
        // times the scale against 16 for the lines.
        EXPECT_FLOAT_EQ (screen.creditsLabel.getFont().getHeight(), 14.0f * s);

        // The logo is fitted into its box above the lines, with its proportions.
        ASSERT_NE (screen.logo, nullptr);
        const auto logo = screen.logo->getBoundsInParent().toFloat();
        // The box is 397 by 70 scaled units, centred on the panel and moved up by 135 scaled
        // units.
        const auto box = juce::Rectangle<float> (397.0f * s, 70.0f * s)
                             .withCentre (c.panel.getCentre())
                             .translated (0.0f, -135.0f * s);
        // The allowance of 3 scaled units and the 1-pixel centre tolerance absorb the rounding of
        // the logo component's integer bounds.
        EXPECT_TRUE (box.expanded (3.0f * s).contains (logo)) << logo.toString() << " in " << box.toString();
        EXPECT_NEAR (logo.getCentreX(), box.getCentreX(), 1.0f);
        EXPECT_NEAR (logo.getCentreY(), box.getCentreY(), 1.0f);
        // The component keeps a margin of a pixel round the drawing, scaled with it.
        EXPECT_TRUE (std::abs (logo.getWidth() - box.getWidth()) < 5.0f * s ||
                     std::abs (logo.getHeight() - box.getHeight()) < 5.0f * s);
    }
}

TEST_F (AboutScreenTest, AClickHidesItExceptOnTheCredits)
{
    AboutScreen screen;
    screen.setBounds (0, 0, 994, 735);
    // The screen gets its own desktop window, which the later clicks and the snapshot target.
    screen.addToDesktop (0);

    const auto credits = screen.creditsLabel.getBounds().getCentre();
    const auto logo = screen.logo->getBoundsInParent().getCentre();

    // Clicks land on a corner, on the veil below the panel, on the logo, on the version line and
    // on the credits; only the credits click keeps the screen visible.
    for (const auto& point : {juce::Point<int> (5, 5), juce::Point<int> (200, 600), logo,
                              screen.lineLabels[1]->getBounds().getCentre(), credits})
    {
        SCOPED_TRACE (point.toString());
        // Each point starts from a shown screen, so a hide caused by the previous click does not
        // carry over.
        screen.setVisible (true);
        dispatchMessages();
        clickThroughWindow (screen, point);
        dispatchMessages();
        EXPECT_EQ (screen.isVisible(), point == credits);
    }

    // The veil darkens what lies below; the panel shows the picture and the logo.
    screen.setVisible (true);
    const auto image = UiTest::snapshot (screen);
    // A corner pixel lies on the veil, which the test expects to be translucent at alpha 0xd9; a
    // point inside the panel must be fully opaque.
    EXPECT_EQ (image.getPixelAt (3, 3).getAlpha(), 0xd9);
    EXPECT_EQ (image.getPixelAt (500, 300).getAlpha(), 0xff);
    screen.removeFromDesktop();
}

TEST_F (AboutScreenTest, EscapeHidesIt)
{
    AboutScreen screen;
    screen.setBounds (0, 0, 994, 735);
    screen.addToDesktop (0);
    screen.setVisible (true);
    // keyPressed returns false for a key it does not use, so the key stays free for other
    // handlers, and the screen stays shown.
    EXPECT_FALSE (screen.keyPressed (juce::KeyPress ('a')));
    EXPECT_TRUE (screen.isVisible());
    // Escape is reported as consumed, and it hides the screen.
    EXPECT_TRUE (screen.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (screen.isVisible());
    screen.removeFromDesktop();
}

// Shown from the main menu while the editor's window cannot take the keyboard (the menu's window still holds it;
// here the window is hidden): Escape hides it once the window has the keyboard back, though the window would hand
// the keyboard to its menu button.
TEST_F (AboutScreenTest, EscapeHidesItWhenShownFromTheMenu)
{
    juce::Component editor;
    juce::TextButton menuButton ("Menu");
    AboutScreen screen;
    editor.setBounds (0, 0, 994, 735);
    menuButton.setBounds (10, 10, 80, 24);
    menuButton.setExplicitFocusOrder (1);
    screen.setBounds (editor.getLocalBounds());
    editor.addAndMakeVisible (menuButton);
    editor.addChildComponent (screen);
    ASSERT_TRUE (keytest::showFocused (editor));
    // The menu button holds the keyboard before the editor is hidden, as it would while the menu
    // is open.
    menuButton.grabKeyboardFocus();
    ASSERT_TRUE (menuButton.hasKeyboardFocus (false));

    editor.setVisible (false);
    screen.setVisible (true);

    // Once the window has the keyboard back, Escape is pressed through the editor rather than sent
    // to the screen directly.
    ASSERT_TRUE (keytest::showRefocused (editor));
    EXPECT_TRUE (keytest::press (editor, juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (screen.isVisible());
    editor.removeFromDesktop();
}

TEST (EditorResources, SvgIconsDrawAtTheirStatedSize)
{
    const struct
    {
        const char* data;
        int size;
        int width, height;
        int minimumOpaque;
    } cases[] = {
        {BinaryData::closeIcon_svg, BinaryData::closeIcon_svgSize, 10, 10, 10},
        {BinaryData::productLogo_svg, BinaryData::productLogo_svgSize, 426, 75, 3000},
    };

    for (const auto& c : cases)
    {
        // The root's width and height attributes must state the size that the icon is later
        // rendered at.
        const auto xml = juce::parseXML (juce::String::fromUTF8 (c.data, c.size));
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getIntAttribute ("width"), c.width);
        EXPECT_EQ (xml->getIntAttribute ("height"), c.height);

        // Shapes and paths only: text would depend on the fonts of the machine.
        std::function<void (const juce::XmlElement&)> checkTags = [&] (const juce::XmlElement& element)
        {
            // The check recurses through std::function because a lambda cannot name itself. It
            // flags text, filter and image elements anywhere in the tree.
            EXPECT_FALSE (element.hasTagName ("text") || element.hasTagName ("filter") || element.hasTagName ("image"))
                << element.getTagName();

            for (auto* child : element.getChildIterator())
                checkTags (*child);
        };
        checkTags (*xml);

        const auto image = drawSvg (c.data, c.size, c.width, c.height);
        // A drawing that parses but is empty would render nothing, so each icon must reach its
        // minimum count of mostly opaque pixels.
        EXPECT_GE (opaquePixels (image), c.minimumOpaque);
    }

    // The logo's gradient shows as many colours.
    const auto logo = drawSvg (BinaryData::productLogo_svg, BinaryData::productLogo_svgSize, 426, 75);
    // Only fully opaque pixels are collected, so antialiased edges cannot supply the distinct
    // colours; more than 40 are required.
    std::set<juce::uint32> colours;

    for (int x = 0; x < logo.getWidth(); ++x)
        for (int y = 0; y < logo.getHeight(); ++y)
            if (logo.getPixelAt (x, y).getAlpha() == 0xff)
                colours.insert (logo.getPixelAt (x, y).getARGB());

    EXPECT_GT (colours.size(), 40u);
}

TEST (EditorResources, GeneratedBackgroundsAreEmbeddedAndReproducible)
{
    // Two separate temporary folders keep the second run from reusing the files of the first.
    const statetest::TempFolder first, second;

    for (const auto* folder : {&first, &second})
    {
        // The generator's path and the folder are each wrapped in double quotes so that a path
        // with spaces stays one argument. A nonzero exit status stops the test at once.
        const auto command =
            juce::String ("\"") + SORV_BACKGROUND_IMAGE_GENERATOR + "\" \"" + folder->folder.getFullPathName() + "\"";
        ASSERT_EQ (std::system (command.toRawUTF8()), 0);
    }

    const struct
    {
        const char* name;
        const char* data;
        int size;
        int width, height;
    } cases[] = {
        {"savePresetBackgroundImage.png", BinaryData::savePresetBackgroundImage_png,
         BinaryData::savePresetBackgroundImage_pngSize, 300, 202},
        {"aboutBackgroundImage.png", BinaryData::aboutBackgroundImage_png, BinaryData::aboutBackgroundImage_pngSize,
         1280, 720},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryBlock once, again;
        ASSERT_TRUE ((first / c.name).loadFileAsData (once));
        ASSERT_TRUE ((second / c.name).loadFileAsData (again));
        // Both runs must match byte for byte, and the embedded copy must match them, so the
        // embedded images are exactly what the generator writes.
        EXPECT_EQ (once, again);
        EXPECT_EQ (once, juce::MemoryBlock (c.data, (size_t)c.size));

        const auto image = juce::ImageFileFormat::loadFrom (c.data, (size_t)c.size);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
        // More than nine tenths of the pixels must be mostly opaque: 300 x 202 = 60600 pixels need
        // more than 54540.
        EXPECT_GT (opaquePixels (image), c.width * c.height * 9 / 10);
    }
}
