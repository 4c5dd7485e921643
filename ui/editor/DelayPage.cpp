/*
 * Lays out and wires the delay page. The constructor builds ten MainKnobs from a fixed table, sets
 * up the sync switch, the SPREAD slider, the pitch feedback button and the ANA/DIGI style
 * selector, and hooks their callbacks. The sync switch decides which of the two TIME knobs is
 * visible. The mode switch and the two style buttons are kept in step through showStyle. resized
 * splits the inner area into six columns and three horizontal bands, so it relies on the knob
 * order fixed in the table.
 */
#include "DelayPage.h"

#include "PageLayoutHelpers.h"

using pagelayout::scaled;
using pagelayout::setFontIfDifferent;

namespace
{
// One row of the knob table: the knob's caption, the parameter it binds to, its text size and its
// tooltip.
struct DelayKnobRow
{
    const char* title;
    juce::RangedAudioParameter& parameter;
    float textSize;
    const char* helpText;
};

// The one help string is shared by the mode switch and both style buttons, so all three show the
// same tooltip.
const juce::String delayModeHelp{"MODE :  Choose between two delay styles: ANALOGUE or DIGITAL."};
} // namespace

DelayPage::DelayPage (const ParameterReferences& p)
    : background (pagelayout::panelColourA, pagelayout::panelColourB, false)
    , modeToggle (p.dlyMode, true)
    , syncToggle (p.dlySync, false)
    , spreadSlider (p.dlyTimeWidth)
    , pitchFeedbackButton (p.dlyPitchFbk, ">> FBK")
{
    addAndMakeVisible (background);

    for (auto& divider : dividers)
        pagelayout::setUpDivider (*this, divider);

    // The table's order sets the knob indices used everywhere else. Index 0 is free TIME and 1 is
    // tempo TIME, 6 is PITCH and 9 is MIX.
    const DelayKnobRow rows[]{
        {"TIME", p.dlyTime, 17.0f, "TIME :  Sets the time between each echo."},
        {"TIME", p.dlyTempoTime, 17.0f, "TIME :  Sets the time between each echo."},
        {"QUALITY", p.dlyQuality, 15.0f,
         "QUALITY :  Sets the delay audio quality (the exact behaviour will depend on the selected model)."},
        {"FEEDBACK", p.dlyFeedback, 15.0f,
         "FEEDBACK :  Sets the amount of effect output that is routed back into the effect input. Effectively this "
         "controls the number of echoes."},
        {"MOD RATE", p.dlyModRate, 15.0f, "MOD RATE :  Controls the rate of the internal modulation."},
        {"MOD AMT", p.dlyModAmount, 15.0f, "MOD AMOUNT :  Controls the intensity of the internal modulation."},
        {"PITCH", p.dlyPitch, 15.0f, "PITCH :  Sets the transposition of the delayed signal."},
        {"LOW CUT", p.dlyLowCut, 15.0f,
         "LOW CUT:  Controls the cutoff frequency of a high-pass filter, to remove low frequencies."},
        {"HIGH CUT", p.dlyHighCut, 15.0f,
         "HIGH CUT :  Controls the cutoff frequency of a low-pass filter, to remove high frequencies."},
        {"MIX", p.dlyMix, 17.0f, "MIX :  Blends between the input signal and the effect signal."},
    };

    for (const auto& row : rows)
    {
        auto* knob = knobs.add (new MainKnob (row.parameter, row.title, false));
        knob->knob.setTooltip (row.helpText);
    }

    // PITCH is the only knob drawn with a centred arc.
    knobs[6]->knob.centredArc = true;
    knobs[6]->repaint();

    // This loop reads rows[i] by the knob index, so the table and the knob array must stay the
    // same length and order.
    for (int i = 0; i < knobs.size(); ++i)
    {
        knobs[i]->setTextSize (rows[i].textSize);

        // Both TIME knobs start hidden; showTimeKnob below makes exactly one of them visible.
        if (i == 0 || i == 1)
            addChildComponent (knobs[i]);
        else
            addAndMakeVisible (knobs[i]);
    }

    spreadSlider.slider.setTooltip ("SPREAD :  Controls the difference between the delay time of the left and right "
                                    "channels. Can be used to add subtle spread, or ping-pong echoes.");
    widthLabel.setJustificationType (juce::Justification::centredTop);
    addAndMakeVisible (widthLabel);

    syncToggle.button.setTooltip ("SYNC :  When active, the delay time will sync to the host tempo.");
    syncToggle.button.setButtonText ({});
    syncToggle.label.setText ("SYNC", juce::dontSendNotification);
    syncToggle.label.setJustificationType (juce::Justification::centredBottom);
    syncToggle.labelBeside = false;
    syncToggle.setShowLabel (true);
    // Toggling sync swaps the visible TIME knob right away; the parameter binding itself is left
    // to the attached toggle.
    syncToggle.button.onStateChange = [this] { showTimeKnob (syncToggle.button.getToggleState()); };

    addAndMakeVisible (spreadSlider);
    addAndMakeVisible (syncToggle);
    // The first choice of TIME knob comes from the stored sync parameter, not from the button, so
    // the page opens matching the saved state.
    showTimeKnob (p.dlySync.get());

    pitchFeedbackButton.button.setTooltip (
        "PITCH FEEDBACK :  When active the pitch-shifter will come after the feedback, so each echo will change in "
        "pitch, rising or falling depending on the PITCH setting.");
    addAndMakeVisible (pitchFeedbackButton);

    modeToggle.button.setTooltip (delayModeHelp);
    digitalButton.setTooltip (delayModeHelp);
    analogueButton.setTooltip (delayModeHelp);
    analogueButton.inverted = true;
    modeLabel.setJustificationType (juce::Justification::centredBottom);
    modeToggle.button.setButtonText ({});
    modeToggle.label.setText ({}, juce::dontSendNotification);
    modeToggle.label.setJustificationType (juce::Justification::centredBottom);
    modeToggle.labelBeside = false;
    modeToggle.setShowLabel (false);

    digitalButton.setButtonText ("DIGI");
    analogueButton.setButtonText ("ANA");

    addAndMakeVisible (modeLabel);
    addAndMakeVisible (modeToggle);
    addAndMakeVisible (digitalButton);
    addAndMakeVisible (analogueButton);

    // A style button click sets the mode switch with a synchronous notification, which lets the
    // attached parameter follow. It then refreshes both buttons.
    const auto choose = [this] (bool digital)
    {
        modeToggle.button.setToggleState (digital, juce::sendNotificationSync);
        showStyle();
    };
    digitalButton.onClick = [choose] { choose (true); };
    analogueButton.onClick = [choose] { choose (false); };
    // Changes to the mode switch from elsewhere, such as the host, also reach the buttons.
    modeToggle.button.onStateChange = [this] { showStyle(); };

    showStyle();
}

void DelayPage::showTimeKnob (bool synced)
{
    knobs[0]->setVisible (!synced);
    knobs[1]->setVisible (synced);
}

// Both buttons take the switch's state without notifying, so no click handler runs again; the
// analogue button carries the inverted flag set in the constructor.
void DelayPage::showStyle()
{
    const auto digital = modeToggle.button.getToggleState();
    digitalButton.setToggleState (digital, juce::dontSendNotification);
    analogueButton.setToggleState (digital, juce::dontSendNotification);
}

void DelayPage::resized()
{
    const auto s = scale;
    const auto W = getWidth();
    const auto H = getHeight();
    background.setBounds (0, 0, W, H);

    const auto m = scaled (15.0f, s);
    const auto W1 = juce::jmax (0, W - 2 * m);
    const auto H1 = juce::jmax (0, H - 2 * m);

    int columnX[6], columnW[6];
    auto left = W1;

    // The first five columns take W1/6 each and the sixth takes what is left. For W1 = 605, five
    // columns get 100 and the last gets 105.
    for (int c = 0; c < 6; ++c)
    {
        columnX[c] = m + (W1 - left);
        columnW[c] = c < 5 ? juce::jmin (left, W1 / 6) : left;
        left -= columnW[c];
    }

    // The top and bottom bands each take 45% of the inner height and the gap between them takes
    // the rest. For H1 = 200: hT = 90, hB = 90, hG = 20, with the gap starting at m + 90.
    const auto hT = (45 * H1) / 100;
    const auto hB = juce::jmin (H1 - hT, (45 * H1) / 100);
    const auto yB = m + H1 - hB;
    const auto hG = H1 - hT - hB;
    const auto yG = m + hT;

    // Column 1: the time knob over the spread slider and its label.
    const auto c1 = columnW[0];
    const auto w1 = juce::jmax (0, c1 - 2 * m);
    const auto H2 = juce::jmax (0, H1 - 2 * m);
    // The spread slider and its label get at most a sixth of the inner height. The slider fills
    // the upper half of that strip and the label fills the lower half.
    const auto hS = juce::jmin (H2, H1 / 6);
    const auto yS = 2 * m + H2 - hS;
    spreadSlider.setBounds (2 * m, yS, w1, hS / 2);
    widthLabel.setBounds (2 * m, yS + hS / 2, w1, hS - hS / 2);
    setFontIfDifferent (widthLabel, juce::Font (15.0f * s, juce::Font::bold));
    // Both TIME knobs get the same bounds because only one of them is shown at a time.
    knobs[0]->setBounds (m, 2 * m, c1, H2 - hS);
    knobs[1]->setBounds (m, 2 * m, c1, H2 - hS);

    const auto placeDivider = [&] (juce::DrawableRectangle& divider, int column)
    {
        // The vertical line is centred on the column's middle, shifted left by 0.75, inside the
        // gap between the bands.
        pagelayout::placeVerticalLine (divider, (float)columnX[column] + (float)columnW[column] * 0.5f - 0.75f,
                                       (float)yG, (float)hG);
    };

    // Column 2: sync switch, style selector, quality.
    const auto x2 = columnX[1];
    const auto c2 = columnW[1];

    if (syncToggle.scale != s)
        syncToggle.scale = s;

    syncToggle.setBounds (x2, m, c2, hT / 2);
    // Below the sync switch, the remaining half of the top band is split between the MODE label
    // and the style row.
    const auto hL = (hT - hT / 2) / 2;
    modeLabel.setBounds (x2, m + hT / 2, c2, hL);
    setFontIfDifferent (modeLabel, juce::Font (15.0f * s, juce::Font::bold));

    const auto yR = m + hT / 2 + hL;
    const auto hR = hT - hT / 2 - hL;
    const auto g = scaled (20.0f, s);
    const auto xR = x2 + g;
    const auto bw = juce::jmax (0, c2 - 2 * g);
    const juce::Font styleFont (15.0f * s);
    analogueButton.font = styleFont;
    digitalButton.font = styleFont;
    // The row is inset by g on both sides. ANA takes the left third, DIGI the right third and the
    // switch the middle. For bw = 100: ANA is 33 wide, the switch 34 wide at xR + 33, and DIGI 33
    // wide at xR + 67.
    analogueButton.setBounds (xR, yR, bw / 3, hR);
    digitalButton.setBounds (xR + bw - bw / 3, yR, bw / 3, hR);
    // The style switch follows the page scale like the sync switch.
    modeToggle.scale = s;
    modeToggle.setBounds (xR + bw / 3, yR, bw - 2 * (bw / 3), hR);
    // setBounds only calls resized when the size changes, so this call makes the switch re-lay
    // itself out for a new scale at an unchanged size.
    modeToggle.resized();
    knobs[2]->setBounds (x2, yB, c2, hB);
    placeDivider (dividers[0], 1);

    // Columns 3 to 5: a knob above and below, the feedback button or a divider between.
    const auto pair = [&] (int column, int top, int bottom)
    {
        knobs[top]->setBounds (columnX[column], m, columnW[column], hT);
        knobs[bottom]->setBounds (columnX[column], yB, columnW[column], hB);
    };
    // The third column holds PITCH on top, FEEDBACK below and the pitch feedback button in the
    // gap.
    pair (2, 6, 3);
    pitchFeedbackButton.font = juce::Font (15.0f * s);
    pitchFeedbackButton.button.font = pitchFeedbackButton.font;
    pitchFeedbackButton.setBounds (columnX[2], yG, columnW[2], hG);
    // This is called explicitly for the same reason as the mode switch: the font may change while
    // the bounds stay the same.
    pitchFeedbackButton.resized();
    pair (3, 4, 5);
    placeDivider (dividers[1], 3);
    // The fifth column puts HIGH CUT above LOW CUT.
    pair (4, 8, 7);
    placeDivider (dividers[2], 4);

    // MIX fills the whole height of the last column.
    knobs[9]->setBounds (columnX[5], m, columnW[5], H1);
}
