/*
 * Builds the output page's three sections from rows of parameters and lays them out as three
 * columns over a two-level grid. The tone mode shows in three places: the attached toggle, and
 * SHELF and FILTER buttons on either side of it. updateToneControls keeps those buttons and the
 * HIGH and LOW knob formats in step with the toggle. Neutral HIGH and LOW values are written only
 * after a user gesture on the mode, which the gesture listener records and toneModeClicked
 * consumes. The reverb type box writes straight to the processor's reverbImpulseIndex.
 */
#include "OutputPage.h"

#include "../../core/SharedTables.h"
#include "../../processor/PluginProcessor.h"
#include "PageLayoutHelpers.h"

using pagelayout::scaled;
using pagelayout::setFontIfDifferent;

namespace
{
// Knob indices, matching the order in which the rows below add the knobs.
enum OutputKnobIndex
{
    toneKnob,
    mixKnob,
    highKnob,
    lowKnob,
    thresholdKnob
};

const juce::String toneModeHelp{"TONE MODE :  Select the style of tone controls."};
} // namespace

OutputPage::OutputPage (AmbrelAudioProcessor& processorToUse, const ParameterReferences& p)
    : processor (processorToUse)
    , background (pagelayout::panelColourA, pagelayout::panelColourB, false)
    , clipModeCombo (p.outClipMode, {})
    , modeToggle (p.outToneMode, true)
    , toneMode (p.outToneMode)
{
    addAndMakeVisible (background);

    for (auto& divider : dividers)
        pagelayout::setUpDivider (*this, divider);

    struct Row
    {
        const char* title;
        juce::RangedAudioParameter& parameter;
        const char* helpText;
    };

    // Rows follow OutputKnobIndex order; the layout later places LOW left of HIGH.
    const Row rows[]{
        {"TONE", p.outVerbTone, "TONE :  Controls the brightness of the reverb."},
        {"MIX", p.outVerbMix, "MIX :  Controls the dry/wet mix of the reverb."},
        {"HIGH", p.outToneHigh,
         "HIGH :  When in SHELF mode, this controls the gain of the high shelf; when in FILTER mode, this controls "
         "the cutoff of the lowpass filter."},
        {"LOW", p.outToneLow,
         "LOW :  When in SHELF mode, this controls the gain of the low shelf; when in FILTER mode, this controls the "
         "cutoff of the highpass filter."},
        {"THRESHOLD", p.outClipHeadroom,
         "THRESHOLD :  Defines the point at which the clipping will occur. Note that the HQ Clipping modes might "
         "exceed this level."},
    };

    for (const auto& row : rows)
    {
        auto* knob = knobs.add (new MainKnob (row.parameter, {}, false));
        knob->name = row.title;
        knob->nameLabel.setText (row.title, juce::dontSendNotification);
        knob->knob.setTooltip (row.helpText);
    }

    knobs[toneKnob]->knob.centredArc = true;
    knobs[toneKnob]->repaint();

    for (auto* knob : knobs)
    {
        knob->setTextSize (16.0f);
        addAndMakeVisible (knob);
    }

    // Buttons are added reverb, tone, clipping, which are the section numbers titleRow uses.
    for (auto* parameter : {&p.outVerbOnOff, &p.outToneOnOff, &p.outClipOnOff})
    {
        auto* button = powerButtons.add (new AttachedPowerButton (*parameter));
        button->button.setTooltip ("EFFECT ON/OFF :  Toggle the effect on or off");
        addAndMakeVisible (button);
    }

    clipModeCombo.comboBox.setTooltip ("CLIPPING MODE :  Select the style of clipping.");
    clipModeCombo.comboBox.setColour (juce::ComboBox::outlineColourId, juce::Colour (lightOutlineColour));
    clipModeCombo.label.setText ("MODE", juce::dontSendNotification);
    addAndMakeVisible (clipModeCombo);

    modeLabel.setJustificationType (juce::Justification::centred);
    modeToggle.button.setButtonText ({});
    modeToggle.label.setText ({}, juce::dontSendNotification);
    modeToggle.label.setJustificationType (juce::Justification::centredBottom);
    modeToggle.labelBeside = false;
    modeToggle.setShowLabel (false);
    filterButton.setButtonText ("FILTER");
    shelfButton.setButtonText ("SHELF");
    modeToggle.button.setTooltip (toneModeHelp);
    filterButton.setTooltip (toneModeHelp);
    shelfButton.setTooltip (toneModeHelp);

    addAndMakeVisible (modeLabel);
    addAndMakeVisible (modeToggle);
    addAndMakeVisible (filterButton);
    addAndMakeVisible (shelfButton);

    // The listener is removed in the destructor, before toneModeGestures is destroyed.
    toneMode.addListener (&toneModeGestures);
    // Any state change, including one the attachment applies from the host, refreshes the tone
    // controls; the shownFilterMode test skips repeats.
    modeToggle.button.onStateChange = [this]
    {
        const auto m = modeToggle.button.getToggleState();

        if (m != shownFilterMode)
            updateToneControls (m, juce::dontSendNotification);
    };
    modeToggle.button.onClick = [this] { toneModeClicked(); };
    // Brings the controls in line with the toggle's initial state.
    updateToneControls (modeToggle.button.getToggleState(), juce::dontSendNotification);

    // The side buttons first set HIGH and LOW to the chosen mode's neutral values, then flip the
    // toggle with synchronous notification so its handlers run before the click returns.
    const auto choose = [this] (bool filterMode)
    {
        setNeutralToneValues (filterMode);
        modeToggle.button.setToggleState (filterMode, juce::sendNotificationSync);
    };
    filterButton.onClick = [choose] { choose (true); };
    shelfButton.onClick = [choose] { choose (false); };

    for (auto* title : {&reverbLabel, &toneLabel, &clippingLabel})
    {
        title->setJustificationType (juce::Justification::centredLeft);
        addAndMakeVisible (title);
    }

    reverbTypeCombo.comboBox.setTooltip ("REVERB TYPE :  Select the output reverb impulse response.");
    // Item IDs start at 1, so ID = index + 1, and ID 0 means no selection.
    reverbTypeCombo.comboBox.addItemList (reverbNames, 1);
    reverbTypeCombo.comboBox.setColour (juce::ComboBox::outlineColourId, juce::Colour (lightOutlineColour));
    resetReverbIndex();
    reverbTypeCombo.comboBox.onChange = [this]
    {
        auto& box = reverbTypeCombo.comboBox;
        const auto i = box.getSelectedItemIndex();

        // A negative or out-of-list index restores the processor's stored choice instead of being
        // stored.
        if (i < 0 || i >= reverbNames.size())
        {
            resetReverbIndex();
            return;
        }

        processor.reverbImpulseIndex.store (i);
        box.setText (box.getText().toUpperCase(), juce::dontSendNotification);
    };
    addAndMakeVisible (reverbTypeCombo);
}

OutputPage::~OutputPage() { toneMode.removeListener (&toneModeGestures); }

void OutputPage::resetReverbIndex()
{
    auto& box = reverbTypeCombo.comboBox;
    const auto index = processor.reverbImpulseIndex.load();

    // For example, stored index 2 selects ID 3; anything out of range clears the box.
    if (index >= 0 && index < reverbNames.size())
        box.setSelectedId (index + 1, juce::dontSendNotification);
    else
        box.setSelectedId (0, juce::dontSendNotification);

    box.setText (box.getText().toUpperCase(), juce::dontSendNotification);
}

void OutputPage::updateToneControls (bool filterMode, juce::NotificationType)
{
    shownFilterMode = filterMode;
    filterButton.setToggleState (filterMode, juce::dontSendNotification);
    shelfButton.setToggleState (!filterMode, juce::dontSendNotification);

    for (auto index : {highKnob, lowKnob})
    {
        auto& knob = *knobs[index];
        // Shelf mode draws the HIGH and LOW arcs from the centre.
        knob.knob.centredArc = !filterMode;
        knob.knob.repaint();
        knob.useValueTextMode = true;
        // Filter mode gives HIGH format 3 and LOW format 4; shelf mode uses format 0.
        knob.valueTextMode = filterMode ? (index == highKnob ? 3 : 4) : 0;
        knob.setValueText();
    }
}

void OutputPage::setNeutralToneValues (bool filterMode)
{
    // Filter mode sets HIGH to 100 and LOW to 0, shelf mode sets both to 50; synchronous
    // notification passes them through the attachments at once.
    knobs[highKnob]->knob.setValue (filterMode ? 100.0 : 50.0, juce::sendNotificationSync);
    knobs[lowKnob]->knob.setValue (filterMode ? 0.0 : 50.0, juce::sendNotificationSync);
}

void OutputPage::toneModeClicked()
{
    // A parameter change applied by the attachment (automation, preset, host state) also arrives here; only a
    // change that an editor control made as a gesture sets the neutral values.
    if (toneModeGestures.userChange.exchange (false))
        setNeutralToneValues (modeToggle.button.getToggleState());
}

void OutputPage::resized()
{
    const auto s = scale;
    const auto W = getWidth();
    const auto H = getHeight();
    background.setBounds (0, 0, W, H);

    const auto m = scaled (15.0f, s);
    const auto w0 = juce::jmax (0, W - 2 * m);
    const auto h0 = juce::jmax (0, H - 2 * m);

    // Columns take 3/8, 3/8 and 1/4 of w0, each clipped to what remains: w0 = 770 gives c1 = 288,
    // c2 = 288 and c3 = 192, so x2 = m + 288 and x3 = m + 576.
    const auto c1 = (3 * w0) / 8;
    const auto c2 = juce::jmin (w0 - c1, (3 * w0) / 8);
    const auto c3 = juce::jmin (w0 - c1 - c2, w0 / 4);
    const auto x1 = m;
    const auto x2 = m + c1;
    const auto x3 = m + c1 + c2;

    // Each divider takes up to 2 pixels from the right of the column before it, and c1u and c2u
    // leave those pixels out.
    const auto d1 = juce::jmin (2, c1);
    const auto d2 = juce::jmin (2, c2);
    pagelayout::placeVerticalLine (dividers[0], (float)(x2 - d1), (float)m, (float)h0);
    pagelayout::placeVerticalLine (dividers[1], (float)(x3 - d2), (float)m, (float)h0);
    const auto c1u = c1 - d1;
    const auto c2u = c2 - d2;
    const auto c3u = c3;

    // The lower half holds the knobs. In the upper half the combos sit at the bottom, at most 3/8
    // of h0 tall, and the title row takes up to scaled (30) at the top: h0 = 400 gives hK = 200,
    // hC = 150 and yC = m + 50.
    const auto hK = h0 / 2;
    const auto yK = m + h0 - hK;
    const auto hU = h0 - hK;
    const auto hC = juce::jmin (hU, (3 * h0) / 8);
    const auto yC = m + hU - hC;
    const auto hB = juce::jmin (hU - hC, scaled (30.0f, s));

    // Knob areas keep 6 pixels clear on each side of a column.
    const auto k1 = juce::jmax (0, c1u - 12);
    const auto k2 = juce::jmax (0, c2u - 12);
    const auto k3 = juce::jmax (0, c3u - 12);

    knobs[toneKnob]->setBounds (x1 + 6, yK, k1 / 2, hK);
    knobs[mixKnob]->setBounds (x1 + 6 + k1 / 2, yK, k1 - k1 / 2, hK);
    knobs[lowKnob]->setBounds (x2 + 6, yK, k2 / 2, hK);
    knobs[highKnob]->setBounds (x2 + 6 + k2 / 2, yK, k2 - k2 / 2, hK);
    knobs[thresholdKnob]->setBounds (x3 + 6, yK, k3, hK);

    const juce::Font titleFont (19.0f * s, juce::Font::bold);
    const auto titleRow = [&] (int section, int x, int width, juce::Label& title)
    {
        // The power button is at most scaled (30) wide; the title takes the rest of the section
        // width.
        const auto bw = juce::jmin (width, scaled (30.0f, s));
        auto& power = *powerButtons[section];
        power.scale = s;
        power.setBounds (x + 6, m, bw, hB);
        power.resized();
        title.setBounds (x + 6 + bw, m, width - bw, hB);
        setFontIfDifferent (title, titleFont);
    };
    titleRow (0, x1, k1, reverbLabel);
    titleRow (1, x2, k2, toneLabel);
    titleRow (2, x3, k3, clippingLabel);

    reverbTypeCombo.scale = s;
    reverbTypeCombo.setBounds (x1 + 14, yC, juce::jmax (0, c1u - 28), hC);
    reverbTypeCombo.resized();

    // Tone section: MODE title, the switch as large a square as fits, SHELF left of it and FILTER right.
    const auto ax = x2 + 14;
    const auto aw = juce::jmax (0, c2u - 28);
    const juce::Font labelFont (16.0f * s, juce::Font::bold);
    const auto hL = juce::jmin (hC, (int)(labelFont.getHeight() + 2.0f));
    modeLabel.setBounds (ax, yC, aw, hL);
    setFontIfDifferent (modeLabel, labelFont);

    if (modeToggle.scale != s)
        modeToggle.scale = s;

    const auto ah = hC - hL;
    const auto tw = modeToggle.getWidth();
    const auto th = modeToggle.getHeight();

    // Skipped while the toggle or the area has no size, because the toggle's current shape sets
    // the aspect ratio.
    if (tw > 0 && th > 0 && aw > 0 && ah > 0)
    {
        int width, height;

        // When the area is relatively taller than the toggle, the width is filled and the height
        // scaled: a 40×20 toggle in a 100×80 area becomes 100×50, placed 15 pixels down.
        if ((float)ah / (float)aw >= (float)th / (float)tw)
        {
            width = aw;
            height = juce::jmin (ah, juce::roundToInt ((float)aw * (float)th / (float)tw));
        }
        else
        {
            height = ah;
            width = juce::jmin (aw, juce::roundToInt ((float)ah * (float)tw / (float)th));
        }

        if (width > 0 && height > 0)
            modeToggle.setBounds (ax + (aw - width) / 2, yC + hL + (ah - height) / 2, width, height);
    }

    modeToggle.resized();

    const juce::Font buttonFont (16.0f * s);
    const auto buttonHeight = (int)(buttonFont.getHeight() + 8.0f);
    // Each side button is its text width plus 8 wide and one font line plus 8 tall.
    filterButton.setSize (buttonFont.getStringWidth ("FILTER") + 8, buttonHeight);
    shelfButton.setSize (buttonFont.getStringWidth ("SHELF") + 8, buttonHeight);
    const auto cy = yC + hL + ah / 2;
    // FILTER's left edge meets the toggle's right edge and SHELF's right edge meets its left; both
    // are centred on the toggle's area.
    filterButton.setCentrePosition (modeToggle.getRight() + filterButton.getWidth() / 2, cy);
    shelfButton.setCentrePosition (modeToggle.getX() - shelfButton.getWidth() / 2, cy);
    filterButton.font = buttonFont;
    shelfButton.font = buttonFont;
    // Moves the MODE label to scaled (32) above that centre, overriding the y set earlier.
    modeLabel.setCentrePosition (ax + aw / 2, cy - scaled (32.0f, s));

    clipModeCombo.scale = s;
    // The clip combo uses the full c3, since the last column has no divider.
    clipModeCombo.setBounds (x3 + 14, yC, juce::jmax (0, c3 - 28), hC);
    clipModeCombo.resized();
}
