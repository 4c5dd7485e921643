/*
 * Builds the about overlay: a dark veil over the whole editor, a background picture, the logo, the
 * version lines and the credits. All of it is laid out from one scale, the component's height
 * against a 720-pixel design height. A click or Escape hides it, and showing or hiding it moves
 * the keyboard focus to it and back.
 */
#include "AboutScreen.h"

#include <BinaryData.h>

namespace
{
// What this build links.
const char* const credits = "Built with the JUCE framework\n"
                            "Impulse stretching and delay pitch-shifting by the Rubber Band Library\n"
                            "Convolution FFTs computed with FFTW\n"
                            "Audio file decoding with the FLAC and Ogg Vorbis libraries\n"
                            "Roboto typefaces under the Apache License 2.0";
} // namespace

// The CMake project's version, which the framework passes to the shared code.
const char* AboutScreen::versionText() { return JucePlugin_VersionString; }

// Four lines: a blank one, the version, then two empty ones; each becomes a label below.
AboutScreen::AboutScreen() : textLines{" ", juce::String ("Version: ") + versionText(), "", ""}, creditsText (credits)
{
    // The background is a drawable, so resized scales it into the panel with a transform rather
    // than giving it bounds.
    aboutBackground.setImage (juce::ImageCache::getFromMemory (BinaryData::aboutBackgroundImage_png,
                                                               BinaryData::aboutBackgroundImage_pngSize));
    addAndMakeVisible (aboutBackground);
    setWantsKeyboardFocus (true);

    // createFromImageData gives null when the data cannot be parsed, so every later use of logo
    // checks it first.
    logo = juce::Drawable::createFromImageData (BinaryData::productLogo_svg, BinaryData::productLogo_svgSize);

    if (logo != nullptr)
        addAndMakeVisible (*logo);

    for (int i = 0; i < textLines.size(); ++i)
    {
        // Each label is named by its index and owned by lineLabels; it lets clicks through, so a
        // click on it reaches mouseDown and hides the screen.
        auto* label = lineLabels.add (std::make_unique<juce::Label> (juce::String (i), textLines[i]));
        label->setJustificationType (juce::Justification::centred);
        label->setInterceptsMouseClicks (false, false);
        label->setColour (juce::Label::textColourId, textColour);
        addAndMakeVisible (*label);
    }

    creditsLabel.setText (creditsText, juce::dontSendNotification);
    creditsLabel.setJustificationType (juce::Justification::bottomLeft);
    addAndMakeVisible (creditsLabel);
}

AboutScreen::~AboutScreen() = default;

void AboutScreen::mouseDown (const juce::MouseEvent&) { setVisible (false); }

bool AboutScreen::keyPressed (const juce::KeyPress& key)
{
    // Tab finds nothing to move to under the veil.
    if (key.isKeyCode (juce::KeyPress::tabKey))
        return true;

    // Any other key is left unhandled, so it can still reach other components.
    if (key != juce::KeyPress::escapeKey)
        return false;

    setVisible (false);
    return true;
}

// Focus follows visibility, so Escape reaches keyPressed while the screen is up.
void AboutScreen::visibilityChanged()
{
    if (isVisible())
        focus.give (*this);
    else
        focus.giveBack();
}

// An alpha of 0xd9 out of 0xff is about 85 % opacity, so the editor still shows faintly through
// the veil.
void AboutScreen::paint (juce::Graphics& g) { g.fillAll (juce::Colours::black.withAlpha ((juce::uint8)0xd9)); }

void AboutScreen::resized()
{
    const auto w = (float)getWidth(), h = (float)getHeight();
    // Everything scales with the height: at 360 pixels high, s is 0.5 and the panel is 360 by
    // 202.5.
    scale = h / designHeight;
    const auto s = scale;

    // The panel is 720 by 405 design pixels (16:9), centred in the component.
    const juce::Rectangle<float> panel ((w - 720.0f * s) / 2.0f, (h - 405.0f * s) / 2.0f, 720.0f * s, 405.0f * s);
    aboutBackground.setTransformToFit (panel, juce::RectanglePlacement::stretchToFit);

    if (logo != nullptr)
    {
        // The logo box, 397 by 70 at design size, sits 135 design pixels above the panel's centre;
        // centred placement keeps the logo's proportions inside it.
        const auto logoBox = juce::Rectangle<float> (397.0f * s, 70.0f * s)
                                 .withCentre (panel.getCentre())
                                 .translated (0.0f, -135.0f * s);
        logo->setTransformToFit (logoBox, juce::RectanglePlacement::centred);
    }

    // The text area is the panel rounded to whole pixels and inset by 10; its top 125 design
    // pixels are left for the logo, clamped to the area's height.
    auto text = juce::Rectangle<int> (juce::roundToInt (panel.getX()), juce::roundToInt (panel.getY()),
                                      juce::roundToInt (panel.getWidth()), juce::roundToInt (panel.getHeight()))
                    .reduced (10);
    text.removeFromTop (juce::jmin (text.getHeight(), juce::roundToInt (125.0f * s)));

    const int lineHeight = juce::roundToInt (23.0f * s);

    for (auto* label : lineLabels)
    {
        label->setFont (juce::Font (16.0f * s));
        // Each line takes up to one line height from the top, or whatever is left, so no label
        // gets a negative height.
        label->setBounds (text.removeFromTop (juce::jmin (lineHeight, text.getHeight())));
    }

    creditsLabel.setFont (juce::Font (14.0f * s));
    // The credits take up to four line heights from the bottom edge, which suits their bottom-left
    // justification.
    creditsLabel.setBounds (text.removeFromBottom (juce::jmin (4 * lineHeight, text.getHeight())));
}
