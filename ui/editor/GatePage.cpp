/*
 * Builds the gate tab from shared dynamics-page helpers and lays out three zones: a left column
 * with the detector source above a key row, a middle grid of threshold, ratio, attack and release,
 * and the level display. The key row holds RATE and WIDTH for the tempo sources and HP and LP
 * otherwise. Both pairs share the same bounds, and applyKeyVisibility shows only one pair, at
 * construction and on every detector change.
 */
#include "GatePage.h"

#include "DynamicsPageParts.h"
#include "PageLayoutHelpers.h"

using pagelayout::scaled;

GatePage::GatePage (const ParameterReferences& p)
    : background (pagelayout::pageColourA, pagelayout::pageColourB, true)
    , detectorCombo (p.gateSideChain, "DETECTOR SOURCE")
{
    // The rows come in KnobIndex order, which the indexed knobs below rely on.
    dynamicspage::build (
        *this, background, divider, knobs,
        {
            {p.gateThreshold, "THRESHOLD",
             "THRESHOLD :  Sets the point the input level must pass in order to open the gate."},
            {p.gateRatio, "RATIO",
             "RATIO :  Ratio of the input level to output level. In other words: this sets the intensity of the "
             "gate."},
            {p.gateAttack, "ATTACK",
             "ATTACK :  Sets the time it takes for the gate to react to the input signal increasing in level."},
            {p.gateRelease, "RELEASE",
             "RELEASE :  Sets the time it takes for the gate to react to the input signal decreasing in level."},
            {p.gateSideChainRate, "RATE", "RATE :  Sets the rate of the LFO."},
            {p.gateSideChainWidth, "WIDTH", "WIDTH :  Sets the width of the LFO."},
            {p.gateSideChainHP, "HP",
             "HP :  Sets the cutoff frequency of the high-pass filter on the detection signal (sidechain)."},
            {p.gateSideChainLP, "LP",
             "LP :  Sets the cutoff frequency of the low-pass filter on the detection signal (sidechain)."},
        },
        detectorCombo,
        "DETECTOR SOURCE :  Selects which signal the level detection part of the effect should listen to. This is "
        "also known as the KEY or SIDECHAIN. The TEMPO options will select an internal LFO as the source.");

    applyKeyVisibility();

    auto& box = detectorCombo.comboBox;
    // Each change swaps the key pair and shows the selected text in capitals without raising
    // another change.
    box.onChange = [this, &box]
    {
        applyKeyVisibility();
        box.setText (box.getText().toUpperCase(), juce::dontSendNotification);
    };

    dynamicspage::addDisplay (*this, gateDisplayBackground, gateDisplay);
}

// The handler captures this, so it is dropped before the members go.
GatePage::~GatePage() { detectorCombo.comboBox.onChange = nullptr; }

void GatePage::applyKeyVisibility()
{
    const auto item = detectorCombo.comboBox.getSelectedItemIndex();
    // Items 2 and 3 are the tempo options that use the internal LFO.
    const bool tempo = item == 2 || item == 3;

    knobs[rate]->setVisible (tempo);
    knobs[width]->setVisible (tempo);
    knobs[highPass]->setVisible (!tempo);
    knobs[lowPass]->setVisible (!tempo);
}

void GatePage::resized()
{
    const auto s = scale;
    const auto f = dynamicspage::layOutFrame (*this, s, background, gateDisplayBackground, gateDisplay, detectorCombo);
    const auto m = f.m;

    // Left column: the detector combo over the key row.
    const auto L = f.W1 / 4;
    const auto g = scaled (12.0f, s);
    detectorCombo.setBounds (m + g, m + f.hT / 4, juce::jmax (0, L - 2 * g), f.hT - f.hT / 4);

    const auto cw = juce::jmax (0, L - 2 * g);
    // The key row starts 15 scaled units above the bottom of the top row, so it overlaps the
    // combo's lower edge.
    const auto keyY = m + f.hT - scaled (15.0f, s);
    knobs[rate]->setBounds (m + g, keyY, cw / 2, f.hB);
    knobs[width]->setBounds (m + g + cw / 2, keyY, cw - cw / 2, f.hB);
    // HP and LP take the RATE and WIDTH bounds; only one pair is visible at a time.
    knobs[highPass]->setBounds (knobs[rate]->getBounds());
    knobs[lowPass]->setBounds (knobs[width]->getBounds());

    // Middle: divider, then a grid of two knob columns.
    const auto Wm = f.W1 - f.W1 / 3 - L;
    // The middle width is what is left after the left quarter and the right third of W1: W1 = 600
    // gives L = 150 and Wm = 250. The divider sits d in from the left column and is at most 1.5
    // wide.
    const auto d = juce::jmin (Wm, scaled (20.0f, s));
    pagelayout::placeDivider (divider, {(float)(m + L + d), (float)m, juce::jmin ((float)(Wm - d), 1.5f), (float)f.H1});

    const auto g2 = scaled (12.0f, s);
    const auto x0 = m + L + d + g2;
    const auto Wk = juce::jmax (0, Wm - d - 2 * g2);
    const auto c = Wk / 2;
    // c2 never exceeds c, so with an odd Wk both columns are c wide and the spare pixel stays
    // empty.
    const auto c2 = juce::jmin (Wk - c, c);
    knobs[threshold]->setBounds (x0, m, c, f.hT);
    knobs[ratio]->setBounds (x0, m + f.hT, c, f.hB);
    knobs[attack]->setBounds (x0 + c, m, c2, f.hT);
    knobs[release]->setBounds (x0 + c, m + f.hT, c2, f.hB);
}
