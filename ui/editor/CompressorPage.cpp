/*
 * Builds the compressor tab from the shared dynamics-page helpers and lays it out over the frame
 * that dynamicspage::layOutFrame returns. The detector combo and the HP and LP knobs go in the
 * left column, then a divider, then a two-row grid of three knob columns.
 */
#include "CompressorPage.h"

#include "DynamicsPageParts.h"
#include "PageLayoutHelpers.h"

using pagelayout::scaled;

CompressorPage::CompressorPage (const ParameterReferences& p)
    : background (pagelayout::pageColourA, pagelayout::pageColourB, true)
    , detectorCombo (p.compSideChain, "DETECTOR SOURCE")
{
    // These entries must stay in the order of KnobIndex, since resized looks each knob up by those
    // indices.
    dynamicspage::build (
        *this, background, divider, knobs,
        {
            {p.compThreshold, "THRESHOLD",
             "THRESHOLD :  Sets the point the input level must pass in order to activate the compression."},
            {p.compRatio, "RATIO",
             "RATIO :  Ratio of the input level to output level. In other words: this sets the amount of "
             "compression."},
            {p.compAttack, "ATTACK",
             "ATTACK :  Sets the time it takes for the compressor to react to the input signal increasing in "
             "level."},
            {p.compRelease, "RELEASE",
             "RELEASE :  Sets the time it takes for the compressor to react to the input signal decreasing in "
             "level."},
            {p.compMakeup, "MAKEUP",
             "MAKEUP :  Since the compressor reduces the overall level of the signal, this control can be used to "
             "compensate and increase the level of the processed signal."},
            {p.compMix, "MIX", "MIX :  Blends between the input signal and the processed signal."},
            {p.compSideChainHP, "HP",
             "HP :  Sets the cutoff frequency of the high-pass filter on the detection signal (sidechain)."},
            {p.compSideChainLP, "LP",
             "LP :  Sets the cutoff frequency of the low-pass filter on the detection signal (sidechain)."},
        },
        detectorCombo,
        "DETECTOR SOURCE :  Selects which signal the level detection part of the effect should listen to. This is "
        "also known as the KEY or SIDECHAIN.");

    dynamicspage::addDisplay (*this, compDisplayBackground, compDisplay);
}

void CompressorPage::resized()
{
    const auto s = scale;
    const auto f = dynamicspage::layOutFrame (*this, s, background, compDisplayBackground, compDisplay, detectorCombo);
    const auto m = f.m;

    // Left column: the detector combo over the filter row.
    const auto L = (2 * f.W1) / 9;
    // The combo starts a quarter of the way down the top row and fills the rest of it.
    detectorCombo.setBounds (m, m + f.hT / 4, L, f.hT - f.hT / 4);

    // The filter row starts 15 scaled pixels above the top row's end, which pulls the HP and LP
    // knobs up under the combo.
    const auto filterY = m + f.hT - scaled (15.0f, s);
    knobs[highPass]->setBounds (m, filterY, L / 2, f.hB);
    // The low-pass knob takes L - L / 2 so an odd L loses no pixel: L = 85 gives 42 and 43.
    knobs[lowPass]->setBounds (m + L / 2, filterY, L - L / 2, f.hB);

    // Middle: divider, then a grid of three knob columns.
    const auto Wm = f.W1 - f.W1 / 3 - L;
    // Wm is what is left of W1 after the left column and its last third; the gap before the
    // divider is 23 scaled pixels, capped at Wm.
    const auto d = juce::jmin (Wm, scaled (23.0f, s));
    // The divider is 1.5 pixels wide, or narrower if less room is left, and runs the frame's full
    // height H1.
    pagelayout::placeDivider (divider, {(float)(m + L + d), (float)m, juce::jmin ((float)(Wm - d), 1.5f), (float)f.H1});

    const auto g = scaled (10.0f, s);
    const auto x0 = m + L + d + g;
    // The knob grid's width is what remains after the divider gap and a 10-pixel gutter on each
    // side, floored at zero.
    const auto Wk = juce::jmax (0, Wm - d - 2 * g);
    const auto c1 = Wk / 3;
    // c2 and c3 are capped both at c1 and at what is left, so the columns never pass Wk: Wk = 200
    // gives 66, 66 and 66.
    const auto c2 = juce::jmin (Wk - c1, c1);
    const auto c3 = juce::jmin (Wk - c1 - c2, c1);
    const int columnX[3]{x0, x0 + c1, x0 + c1 + c2};
    const int columnW[3]{c1, c2, c3};
    // Threshold, attack and makeup fill the top row, and ratio, release and mix the bottom, column
    // by column.
    const KnobIndex top[3]{threshold, attack, makeup};
    const KnobIndex bottom[3]{ratio, release, mix};

    for (int column = 0; column < 3; ++column)
    {
        knobs[top[column]]->setBounds (columnX[column], m, columnW[column], f.hT);
        knobs[bottom[column]]->setBounds (columnX[column], m + f.hT, columnW[column], f.hB);
    }
}
