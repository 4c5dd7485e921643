/*
 * Builds one panel of the effect-chain strip and the small gain-reduction meter it can carry. The
 * constructor picks the children by style: a module link gets power and solo buttons, a bottom mix
 * slider and a hidden meter; the mix link gets only a rotary slider; the output link gets power
 * and solo buttons plus a reverb switch and its label. Power-button state changes call
 * updateColours, which recolours the text and thumb and shows the matching icon copy. setSelected
 * hides the bottom controls of a selected panel, and paint picks the panel's gradient from the
 * selection and power state. resized scales every position from a 96-unit design width and
 * rebuilds the gradients.
 */
#include "EffectChainLink.h"

#include "SharedLookAndFeel.h"
#include "UiHelpers.h"

#include "core/SharedTables.h"

#include <BinaryData.h>

namespace
{
// Text and thumb colour of a link whose power switch is off.
const juce::Colour offColour{0xff6f6f71};
// Border of every panel that is not selected; a selected panel uses the highlight colour.
const juce::Colour idleOutlineColour{0xff484e5f};

// The on picture is the one drawn while the button's toggle state is on; the pressed and disabled
// slots are passed as null.
void setButtonImages (juce::DrawableButton& button, const char* normal, int normalSize, const char* over, int overSize,
                      const char* on, int onSize)
{
    const auto normalImage = uihelpers::drawableFrom (normal, normalSize);
    const auto overImage = uihelpers::drawableFrom (over, overSize);
    const auto onImage = uihelpers::drawableFrom (on, onSize);
    button.setImages (normalImage.get(), overImage.get(), nullptr, nullptr, onImage.get());
}

// The power icon set shared by module and output links.
void setPowerImages (juce::DrawableButton& button)
{
    setButtonImages (button, BinaryData::powerIconOff_svg, BinaryData::powerIconOff_svgSize,
                     BinaryData::powerIconOver_svg, BinaryData::powerIconOver_svgSize, BinaryData::powerIconOn_svg,
                     BinaryData::powerIconOn_svgSize);
}
} // namespace

//==============================================================================
SmallMeter::SmallMeter() { setBufferedToImage (true); }

float SmallMeter::barHeight (float innerHeight) const noexcept
{
    // Example: minDb -60 and maxDb 0 give a range of 60.
    const auto range = maxDb - minDb;

    // The negated test also rejects a NaN range, and an infinite or NaN level draws no bar instead
    // of a full or empty one.
    if (!(range > 0.0f) || !std::isfinite (levelDb))
        return 0.0f;

    // Levels below the range fill the bar instead of shortening it again.
    const auto n = juce::jlimit (0.0f, 1.0f, (levelDb - minDb) / range);
    // With -60..0: a level of -30 gives n = 0.5 and a bar of 75% of the inner height; -6 gives n =
    // 0.9 and 19%; 0 gives none. The jmax keeps a negative inner height from giving a negative
    // bar.
    return juce::jmax (0.0f, innerHeight) * (1.0f - n * n);
}

void SmallMeter::paint (juce::Graphics& g)
{
    const auto w = (float)getWidth(), h = (float)getHeight();

    g.fillAll (juce::Colour (0x1fd9d9d9));
    g.setColour (juce::Colour (0xff0f0f10));
    g.drawRect (juce::Rectangle<float> (0.0f, 0.0f, w, h), 1.0f);

    // The bar starts one pixel in from the top and sides, so the 1-pixel border stays visible
    // around it.
    const auto bar = barHeight (juce::jmax (h - 2.0f, 0.0f));

    // Nothing is drawn when there is no reduction, for example a level at maxDb.
    if (!juce::approximatelyEqual (bar, 0.0f))
    {
        g.setColour (mainHighlightColour);
        g.fillRect (juce::Rectangle<float> (1.0f, 1.0f, juce::jmax (w - 2.0f, 0.0f), bar));
    }
}

//==============================================================================
EffectChainLink::EffectChainLink (const juce::String& name, chainLinkStyle styleToUse) : style (styleToUse)
{
    setName (name);
    // The link itself takes no clicks, so presses on its body reach its parent, which selects and
    // drags links; its buttons and slider still get theirs.
    setInterceptsMouseClicks (false, true);

    // The label ignores clicks as well, so pressing the name acts like pressing the body.
    nameLabel.setInterceptsMouseClicks (false, false);
    nameLabel.setBorderSize ({});
    nameLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (nameLabel);

    mixSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    powerButton.setClickingTogglesState (true);
    reverbButton.setClickingTogglesState (true);
    // Solo does not flip itself; its lit look follows a toggle state set by code.
    soloButton.setClickingTogglesState (false);

    soloButton.setTooltip ("SOLO :  Previews the processing of this module in isolation. You can "
                           "only solo one module "
                           "at a time. This parameter is not saved or recalled with presets.");
    setButtonImages (soloButton, BinaryData::soloIconOff_svg, BinaryData::soloIconOff_svgSize,
                     BinaryData::soloIconOver_svg, BinaryData::soloIconOver_svgSize, BinaryData::soloIconOn_svg,
                     BinaryData::soloIconOn_svgSize);

    switch (style)
    {
    case moduleLink:
        nameLabel.setColour (juce::Label::textColourId, mainHighlightColour);
        setPowerImages (powerButton);
        // Keeps the colours and the visible icon in step with the power button.
        powerButton.onStateChange = [this] { updateColours(); };
        powerButton.setTooltip ("EFFECT ON/OFF :  Toggles the effect on or off.");
        addAndMakeVisible (powerButton);
        addAndMakeVisible (soloButton);
        mixSlider.setSliderStyle (juce::Slider::RotaryHorizontalDrag);
        addAndMakeVisible (mixSlider);
        // The meter is added hidden; nothing in this class shows it.
        addChildComponent (smallMeter);
        // Applies the colours of the button's starting toggle state; no attachment exists yet.
        updateColours();
        break;

    // The mix link has no power button, so updateColours is never called for it and effectOn keeps
    // its starting value.
    case mixLink:
        mixSlider.setTooltip ("MIX :  Blends between the dry plugin input signal "
                              "and the effect chain signal up "
                              "until this point in the chain.");
        mixSlider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        addAndMakeVisible (mixSlider);
        break;

    case outputLink:
        nameLabel.setColour (juce::Label::textColourId, mainHighlightColour);
        reverbButton.setTooltip ("REVERB ON/OFF :  Toggles the output reverb on or off.");
        setButtonImages (reverbButton, BinaryData::toggleSwitchOff_svg, BinaryData::toggleSwitchOff_svgSize,
                         BinaryData::toggleSwitchOffOver_svg, BinaryData::toggleSwitchOffOver_svgSize,
                         BinaryData::toggleSwitchOn_svg, BinaryData::toggleSwitchOn_svgSize);
        addAndMakeVisible (reverbButton);
        reverbLabel.setInterceptsMouseClicks (false, false);
        addAndMakeVisible (reverbLabel);
        powerButton.setTooltip ("EFFECT ON/OFF :  Toggles the output effects on or off.");
        setPowerImages (powerButton);
        powerButton.onStateChange = [this] { updateColours(); };
        addAndMakeVisible (soloButton);
        addAndMakeVisible (powerButton);
        break;
    }
}

EffectChainLink::~EffectChainLink()
{
    // The attachments go before the controls they listen to.
    mixAttachment.reset();
    powerAttachment.reset();
    reverbAttachment.reset();
}

void EffectChainLink::setName (const juce::String& newName)
{
    // The label always shows the upper-case form; dontSendNotification keeps its listeners quiet.
    linkName = newName.toUpperCase();
    nameLabel.setText (linkName, juce::dontSendNotification);
}

void EffectChainLink::setImages (const juce::Drawable* on, const juce::Drawable* off)
{
    jassert (on != nullptr && off != nullptr);

    // Debug builds stop at the assertion; release builds ignore the call and keep any earlier
    // icons.
    if (on == nullptr || off == nullptr)
        return;

    // The link keeps its own copies, so the caller keeps ownership of the drawings passed in.
    onImage = on->createCopy();
    offImage = off->createCopy();

    for (auto* image : {onImage.get(), offImage.get()})
    {
        image->setInterceptsMouseClicks (false, false);
        // Both copies start hidden and ignore the mouse; updateColours makes one visible and
        // resized fits them to the icon area.
        addChildComponent (image);
    }

    updateColours();
    resized();
}

void EffectChainLink::updateColours()
{
    effectOn = powerButton.getToggleState();
    const auto c = effectOn ? mainHighlightColour : offColour;

    mixSlider.setColour (juce::Slider::thumbColourId, c);
    nameLabel.setColour (juce::Label::textColourId, c);

    // Until setImages has run there are no icons to switch.
    if (onImage != nullptr && offImage != nullptr)
    {
        onImage->setVisible (effectOn);
        offImage->setVisible (!effectOn);
    }

    repaint();
}

void EffectChainLink::setSelected (bool shouldBeSelected)
{
    // Repeating the current value costs no repaint.
    if (selected == shouldBeSelected)
        return;

    selected = shouldBeSelected;

    // A selected output link hides its reverb switch and label, a selected module link its mix
    // slider; the mix link only changes its outline in paint.
    if (style == outputLink)
    {
        reverbButton.setVisible (!selected);
        reverbLabel.setVisible (!selected);
    }
    else if (style == moduleLink)
    {
        mixSlider.setVisible (!selected);
    }

    repaint();
}

void EffectChainLink::resized()
{
    // Every size is scaled from the 96-unit design: a 192-pixel-wide link gives s = 2, so r(24) =
    // 48.
    const auto s = (float)getWidth() / designWidth;
    const auto r = [s] (float v) { return juce::roundToInt (v * s); };
    const int W = getWidth(), H = getHeight();

    // The bottom band holds the slider or the labels; the body's panel fills the rest, inset by
    // one pixel.
    const int bh = juce::jmin (H, r (24.0f));
    const int topH = H - bh;
    bodyArea = {1.0f, 1.0f, (float)juce::jmax (W - 2, 0), (float)juce::jmax (topH - 2, 0)};

    // The halving is integer: at s = 1, r(9) is 9 and ix is 4, so iw = W - 8.
    const int ix = r (9.0f) / 2, iy = r (4.0f);
    const int iw = juce::jmax (0, W - 2 * (r (9.0f) / 2)), ih = juce::jmax (0, topH - 2 * r (4.0f));
    const int b = r (18.0f);
    const int pw = juce::jmin (iw, b);

    const auto x = bodyArea.getX(), y = bodyArea.getY(), w = bodyArea.getWidth(), h = bodyArea.getHeight();
    // The idle fill runs diagonally from the body's top left to its bottom right.
    idleGradient = juce::ColourGradient (idleColourA, x, y, idleColourB, x + w, y + h, false);

    // Radial fill centred a little right of the middle; its edge point lies past the right side at
    // the bottom, and the inner colour holds out to half that radius.
    const auto makeRadial = [&] (juce::Colour inner, juce::Colour outer)
    {
        juce::ColourGradient gradient (inner, x + 0.55f * w, y + 0.5f * h, outer, x + 1.1f * w, y + h, true);
        gradient.addColour (0.5, inner);
        return gradient;
    };
    activeGradient = makeRadial (activeColourA, activeColourB);
    // A bypassed, selected link uses colours halfway between the active and idle ones.
    bypassedGradient = makeRadial (activeColourA.interpolatedWith (idleColourA, 0.5f),
                                   activeColourB.interpolatedWith (idleColourB, 0.5f));

    // At s = 1 with W = 96 and H = 120: ix = iy = 4, iw = ih = 88, b = 18, so the icon area is x
    // 28, y 27, 52 wide and 60 high.
    const juce::Rectangle<int> iconArea (ix + b + b / 3, iy + juce::jmin (ih, b) + 5, juce::jmax (0, iw - 2 * b),
                                         juce::jmax (0, ih - juce::jmin (ih, b) - 10));

    if (onImage != nullptr && offImage != nullptr)
        for (auto* image : {onImage.get(), offImage.get()})
            image->setTransformToFit (iconArea.toFloat(), juce::RectanglePlacement::centred);

    switch (style)
    {
    case moduleLink:
    {
        powerButton.setBounds (ix, iy, pw, juce::jmin (ih, b));
        soloButton.setBounds (ix, iy + ih - b, b, b);
        // The name sits b/3 right of the power button and leaves a b-wide gap at the right, where
        // the meter sits.
        nameLabel.setBounds (ix + pw + b / 3, iy, iw - pw - juce::jmin (iw - pw, b), juce::jmin (ih, b));
        uihelpers::setFontIfDifferent (
            nameLabel, uihelpers::fittedFont (nameLabel, juce::Font ((float)r (17.0f), juce::Font::bold)));
        const int m = juce::jmin (bh, r (13.0f));
        // The slider spans the full width along the bottom, at most r(13) high.
        mixSlider.setBounds (0, H - m, W, m);
        const int meterW = juce::jmin (W, r (9.0f));
        // A strip at most r(4) wide on the right edge, r(7) in from the top and bottom of the
        // body.
        smallMeter.setBounds (W - meterW, r (7.0f), juce::jmin (juce::jmax (0, meterW), r (4.0f)),
                              juce::jmax (0, topH - 2 * r (7.0f)));
        break;
    }

    case mixLink:
        // The mix link's name fills the bottom band, with a font scaled but not rounded, unlike
        // the others.
        nameLabel.setBounds (0, topH, W, bh);
        uihelpers::setFontIfDifferent (nameLabel,
                                       uihelpers::fittedFont (nameLabel, juce::Font (15.0f * s, juce::Font::bold)));
        mixSlider.setBounds (ix, iy, iw, ih);
        break;

    case outputLink:
    {
        powerButton.setBounds (ix, iy, pw, juce::jmin (ih, b));
        soloButton.setBounds (ix, iy + ih - b, b, b);
        nameLabel.setBounds (ix + pw, iy, iw - pw, juce::jmin (ih, b));
        uihelpers::setFontIfDifferent (
            nameLabel, uihelpers::fittedFont (nameLabel, juce::Font ((float)r (17.0f), juce::Font::bold)));
        const int v = juce::jmin (W, r (30.0f));
        // The reverb switch takes the right r(30) of the bottom band and its label the rest.
        reverbButton.setBounds (W - v, topH, v, bh);
        reverbLabel.setBounds (0, topH, W - v, bh);
        uihelpers::setFontIfDifferent (
            reverbLabel, uihelpers::fittedFont (reverbLabel, juce::Font ((float)r (15.0f), juce::Font::bold)));
        break;
    }
    }

    // All three buttons are fitted, whichever ones this style shows.
    for (auto* button : {&powerButton, &soloButton, &reverbButton})
        LookAndFeelDrawing::fitIconButton (*button, s);
}

void EffectChainLink::paint (juce::Graphics& g)
{
    // The mix link draws no panel: only a half-transparent grey outline when selected.
    if (style == mixLink)
    {
        if (selected)
        {
            g.setColour (juce::Colours::grey.withAlpha ((juce::uint8)0x80));
            g.drawRoundedRectangle (bodyArea, 6.0f, 1.0f);
        }

        return;
    }

    // Unselected links use the idle fill; selected ones the active fill when on, the bypassed fill
    // when off.
    g.setGradientFill (!selected ? idleGradient : (effectOn ? activeGradient : bypassedGradient));
    g.fillRoundedRectangle (bodyArea.reduced (1.0f),
                            6.0f); // reduced() keeps sizes at or above 0

    g.setColour (selected ? mainHighlightColour : idleOutlineColour);
    g.drawRoundedRectangle (bodyArea, 6.0f, 1.0f);
}
