/*
 * Builds the convolution tab and ties its controls to the processor. Knobs that reshape the
 * impulse response write to ConvolutionSettings when a drag ends and raise reprocessImpulse. The
 * effect amounts write to the processor's atomics on every change and raise convFXDirty. Tempo
 * sync swaps the free pre-delay slider for a combo of rates. updateKnobValues and
 * updateTempoSyncDisplay copy stored values back without notifications, so reloading the page
 * sends nothing back to the processor. resized lays out three columns: sync, Size and pre-delay on
 * the left; four pairs of knobs in the middle; Gain over MIX on the right.
 */
#include "ConvolutionPage.h"

#include "../../core/SharedTables.h"
#include "../../processor/PluginProcessor.h"
#include "PageLayoutHelpers.h"

#include <cmath>

using pagelayout::scaled;
using pagelayout::setFontIfDifferent;

namespace
{
// This order matches the entries of knobInfo and the order the knobs are created in; every index
// into knobs uses these names.
enum KnobIndex
{
    sizeKnob,
    pitchKnob,
    resonanceKnob,
    lushKnob,
    diffusionKnob,
    fadeInKnob,
    fadeOutKnob,
    highWidthKnob,
    lowWidthKnob,
    gainKnob
};

// The slider and the combo share this help text, because only one of them is shown at a time.
const juce::String preDelayHelp{"PRE-DELAY :  Sets the amount of delay before the convolution signal."};
} // namespace

// knobInfo has one entry per KnobIndex value, in that order.
ConvolutionPage::ConvolutionPage (AmbrelAudioProcessor& processorToUse,
                                  const ParameterReferences& p,
                                  ConvolutionSettings& settings)
    : knobInfo{
          {"Size", 50, 200, 0, 2, 100, "SIZE :  Sets the size (length) of the impulse response.", "%"},
          {"Pitch", -12, 12, 0.1, 1, 0,
           "PITCH :  Transposes the impulse response, moving the resonant frequencies up or down.", {}},
          {"Resonance", 0, 200, 0, 1, 0,
           "RESONANCE DAMPING :  Removes resonant peaks from the impulse response. These peaks are automatically "
           "detected when the impulse response is loaded.",
           "dB"},
          {"Lush", 0, 100, 0, 1, 0, "LUSH :  Adds modulation and movement to the sound.", "%"},
          {"Diffusion", 0, 100, 0, 1, 0,
           "DIFFUSION :  Adds complex and dense early reflections that help to smear the impulse response.", "%"},
          {"Fade In", 0, 100, 0, 1, 0, "FADE IN :  Applies a fade-in to the impulse response.", "%"},
          {"Fade Out", 0, 100, 0, 1, 0, "FADE OUT :  Applies a fade-out to the impulse response.", "%"},
          {"High Width", 0, 200, 0, 1, 100,
           "STEREO WIDTH HIGH :  Controls the width of the stereo image in the high frequencies.", "%"},
          {"Low Width", 0, 200, 0, 1, 100,
           "STEREO WIDTH LOW :  Controls the width of the stereo image in the low frequencies.", "%"},
          {"Gain", -12, 12, 0, 1, 0,
           "GAIN :  Controls the output level of the convolution effect before the MIX parameter.", "dB"},
      },
      background (pagelayout::panelColourA, pagelayout::panelColourB, false), mixKnob (p.convMix, {}, false),
      convolutionSettings (settings), processor (processorToUse)
{
    // The switch shows its own label, right-aligned beside the button, instead of text on the
    // button.
    syncSwitch.button.setButtonText ({});
    syncSwitch.label.setText ("TEMPO SYNC", juce::dontSendNotification);
    syncSwitch.label.setJustificationType (juce::Justification::centredRight);
    syncSwitch.label.setBorderSize ({0, 0, 0, 7});
    syncSwitch.labelBeside = true;
    syncSwitch.setShowLabel (true);
    // This is only a starting size; resized sets the real bounds.
    syncSwitch.setSize (50, 50);

    addAndMakeVisible (background);

    for (auto& divider : dividers)
        pagelayout::setUpDivider (*this, divider);

    // The knobs are created in knobInfo order, so knobs[i] is the knob for KnobIndex i; the first
    // one, Size, gets the larger 17-point text.
    for (juce::uint64 i = 0; i < numKnobs; ++i)
    {
        const auto& info = knobInfo[i];
        auto* knob = knobs.add (new BasicKnob (info.name, info.decimalPlaces, info.unit));
        knob->knob.setRange (info.minimum, info.maximum, info.interval);
        knob->knob.setTooltip (info.helpText);
        knob->knob.setDoubleClickReturnValue (true, info.defaultValue);
        knob->setTextSize (i == 0 ? 17.0f : 15.0f);
        addAndMakeVisible (knob);
    }

    // Resonance shows its value in the knob's value-text mode 4; setValueText draws it once before
    // the first change.
    knobs[resonanceKnob]->useValueTextMode = true;
    knobs[resonanceKnob]->valueTextMode = 4;
    knobs[resonanceKnob]->setValueText();

    // 100 % at mid travel.
    knobs[sizeKnob]->knob.setSkewFactor (std::log (0.5) / std::log ((100.0 - 50.0) / (200.0 - 50.0)), false);
    knobs[sizeKnob]->knob.snapEnabled = true;

    // Pitch and gain range around zero, so their arcs are drawn from the centre.
    for (auto index : {pitchKnob, gainKnob})
    {
        knobs[index]->knob.centredArc = true;
        knobs[index]->repaint();
    }

    preDelaySlider.setSliderStyle (juce::Slider::RotaryHorizontalDrag);
    preDelaySlider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    preDelaySlider.setRange (0.0, 250.0, 0.1);
    // Item IDs start at 1, so each ID is the rate index plus 1; onChange stores the zero-based
    // index.
    preDelayCombo.addItemList (preDelayRateLabel, 1);
    preDelayCombo.onChange = [this]
    {
        const auto index = preDelayCombo.getSelectedItemIndex();

        // An index of -1 means nothing is selected, and then nothing is stored.
        if (index < 0)
            return;

        convolutionSettings.preDelay.store (index);
        processor.convFXDirty.store (true);
    };

    preDelayLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (preDelayLabel);
    addAndMakeVisible (syncSwitch);
    // Both start hidden; showTempoSync shows exactly one of them.
    addChildComponent (preDelaySlider);
    addChildComponent (preDelayCombo);

    mixKnob.setTextSize (15.0f);
    mixKnob.name = "MIX";
    mixKnob.nameLabel.setText ("MIX", juce::dontSendNotification);
    addAndMakeVisible (mixKnob);

    syncSwitch.button.setTooltip ("SYNC :  Toggles tempo sync on or off. When active SORV will match the length of "
                                  "the impulse response to the host tempo.");
    preDelaySlider.setTooltip (preDelayHelp);
    preDelayCombo.setTooltip (preDelayHelp);
    mixKnob.knob.setTooltip ("MIX :  Blends between the dry and the processed signal.");

    // The stored values are loaded before the callbacks below are attached, and without
    // notifications, so setting up the page writes nothing back.
    updateKnobValues();
    updateTempoSyncDisplay();

    // Each move of the free pre-delay slider goes straight into the settings and marks the effect
    // chain dirty.
    preDelaySlider.onValueChange = [this]
    {
        convolutionSettings.preDelayFree.store ((float)preDelaySlider.getValue());
        processor.convFXDirty.store (true);
    };

    auto& s = convolutionSettings;
    auto& reprocess = processor.reprocessImpulse;
    auto& fxDirty = processor.convFXDirty;

    // Impulse shaping commits when a drag (or a double-click reset or a wheel step) ends.
    const auto onDragEnd = [this] (int index, std::function<void (float)> store, std::atomic<bool>& flag)
    {
        auto& knob = knobs[index]->knob;
        // The knob and the flag are captured by reference, the store function by value.
        knob.onDragEnd = [&knob, store, &flag]
        {
            store ((float)knob.getValue());
            flag.store (true);
        };
    };
    // Size is stored as a fraction: 150 % becomes 1.5.
    onDragEnd (
        sizeKnob, [&s] (float v) { s.size.store ((double)v / 100.0); }, reprocess);
    onDragEnd (
        pitchKnob, [&s] (float v) { s.pitch.store ((double)v); }, reprocess);
    // Fades are stored between 0 and 1: 25 % becomes 0.25.
    onDragEnd (
        fadeInKnob, [&s] (float v) { s.fadeIn.store (v / 100.0f); }, reprocess);
    onDragEnd (
        fadeOutKnob, [&s] (float v) { s.fadeOut.store (v / 100.0f); }, reprocess);

    // Section amounts follow every value change.
    const auto onChange = [this] (int index, std::atomic<float>& field, float divisor, std::atomic<bool>& flag)
    {
        auto* assembly = knobs[index];
        // Each change stores the value divided by divisor, raises the flag and redraws the value
        // text: resonance at 50 stores 0.5, and gain at -3 stores -3, since its divisor is 1.
        assembly->knob.onValueChange = [assembly, &field, divisor, &flag]
        {
            field.store ((float)assembly->knob.getValue() / divisor);
            flag.store (true);
            assembly->setValueText();
        };
    };
    auto& pr = processor;
    onChange (resonanceKnob, pr.resoDampAmount, 100.0f, fxDirty);
    onChange (lushKnob, pr.convLushAmount, 100.0f, fxDirty);
    onChange (diffusionKnob, pr.convDiffusionAmt, 100.0f, fxDirty);
    onChange (highWidthKnob, pr.convStereoWidth, 100.0f, fxDirty);
    onChange (lowWidthKnob, pr.convStereoWidthLow, 100.0f, fxDirty);
    onChange (gainKnob, pr.convGain, 1.0f, fxDirty);

    // Toggling sync marks both the impulse and the effect chain for reprocessing, then swaps which
    // pre-delay control is shown.
    syncSwitch.button.onClick = [this]
    {
        const auto synced = syncSwitch.button.getToggleState();
        convolutionSettings.bpmSync.store (synced);
        processor.reprocessImpulse.store (true);
        processor.convFXDirty.store (true);
        showTempoSync (synced);
    };
}

void ConvolutionPage::showTempoSync (bool synced)
{
    // Size snaps only under tempo sync.
    knobs[sizeKnob]->knob.snapEnabled = synced;
    preDelaySlider.setVisible (!synced);
    preDelayCombo.setVisible (synced);
}

void ConvolutionPage::updateTempoSyncDisplay()
{
    const auto synced = convolutionSettings.bpmSync.load();
    syncSwitch.button.setToggleState (synced, juce::dontSendNotification);
    const auto index = convolutionSettings.preDelay.load();
    // A stored index outside the rate list selects ID 0, which clears the combo; a valid index of
    // 2 selects ID 3.
    preDelayCombo.setSelectedId (index >= 0 && index < preDelayRateLabel.size() ? index + 1 : 0,
                                 juce::dontSendNotification);
    showTempoSync (synced);
}

void ConvolutionPage::updateKnobValues()
{
    // Without knobs there is nothing to set; the calls below expect all ten knobs to exist.
    if (knobs.isEmpty())
        return;

    const auto set = [this] (int index, double value)
    {
        knobs[index]->knob.setValue (value, juce::dontSendNotification);
        knobs[index]->setValueText();
    };
    const auto& s = convolutionSettings;
    // Stored fractions are turned back into the knobs' percent ranges: a size of 1.5 shows 150.
    set (sizeKnob, (float)(s.size.load() * 100.0));
    set (pitchKnob, (float)s.pitch.load());
    set (fadeInKnob, s.fadeIn.load() * 100.0f);
    set (fadeOutKnob, s.fadeOut.load() * 100.0f);
    set (resonanceKnob, processor.resoDampAmount.load() * 100.0f);
    set (lushKnob, processor.convLushAmount.load() * 100.0f);
    set (diffusionKnob, processor.convDiffusionAmt.load() * 100.0f);
    set (highWidthKnob, processor.convStereoWidth.load() * 100.0f);
    set (lowWidthKnob, processor.convStereoWidthLow.load() * 100.0f);
    set (gainKnob, processor.convGain.load());
    preDelaySlider.setValue (s.preDelayFree.load(), juce::dontSendNotification);
}

void ConvolutionPage::resized()
{
    const auto s = scale;
    const auto W = getWidth();
    const auto H = getHeight();
    background.setBounds (0, 0, W, H);

    // m is a 15-pixel margin at design scale; the sides use half of it, while the top and bottom
    // use all of it.
    const auto m = scaled (15.0f, s);
    const auto h = m / 2;
    const auto x0 = h;
    const auto y0 = m;
    const auto W0 = juce::jmax (0, W - 2 * h);
    const auto H0 = juce::jmax (0, H - 2 * m);

    // The left column takes a quarter, the middle 60 % (capped at what remains) and the right the
    // rest: W0 = 1000 gives 250, 600 and 150.
    const auto L = W0 / 4;
    const auto M = juce::jmin (W0 - L, (6 * W0) / 10);
    const auto R = W0 - L - M;

    // Left column: tempo sync, Size, pre-delay.
    const auto d = juce::jmin (2, L);
    // The first divider stands 2 pixels inside the left column's right edge, and the column's
    // contents stop before it.
    pagelayout::placeVerticalLine (dividers[0], (float)(x0 + L - d), (float)y0, (float)H0);
    const auto L1 = L - d;

    // The bottom sixth holds the pre-delay row, inset by gap above and below.
    const auto hP = H0 / 6;
    const auto p = scaled (10.0f, s);
    const auto inner = juce::jmax (0, L1 - 2 * p);
    const auto wP = inner - juce::jmin (p, inner);
    const auto gap = scaled (5.0f, s);
    const auto yP = y0 + H0 - hP + gap;
    const auto rowHeight = juce::jmax (0, hP - 2 * gap);
    const juce::Font labelFont (15.0f * s, juce::Font::bold);
    // The label is as wide as "PRE-DEL: " in the bold font plus 10, but never wider than the row;
    // the combo or the slider takes the rest.
    const auto labelWidth = juce::jmin (wP, labelFont.getStringWidth ("PRE-DEL: ") + 10);
    preDelayLabel.setBounds (x0 + p, yP, labelWidth, rowHeight);
    preDelayCombo.setBounds (x0 + p + labelWidth, yP, wP - labelWidth, rowHeight);
    // The slider and the combo share one spot, since only one of them is visible.
    preDelaySlider.setBounds (preDelayCombo.getBounds());
    setFontIfDifferent (preDelayLabel, uihelpers::fittedFont (preDelayLabel, labelFont));

    if (syncSwitch.scale != s)
        syncSwitch.scale = s;

    // Sync takes an eighth of the height, and the Size knob fills what lies between it and the
    // pre-delay row.
    const auto hS = juce::jmin (H0 / 8, H0 - hP);
    syncSwitch.setBounds (x0, y0, L1, hS);
    // resized is called directly because setBounds calls it only when the size changes, while a
    // new scale alone can also need a new layout.
    syncSwitch.resized();
    knobs[sizeKnob]->setBounds (x0, y0 + hS, L1, H0 - hP - hS);

    // Middle column: four pairs of knobs.
    const auto mx = x0 + L + 5;
    const auto Mc = juce::jmax (0, M - 10);
    const auto c = Mc / 4;
    const auto hT = H0 / 2;
    const auto hB = juce::jmin (H0 - hT, H0 / 2);
    const int pairs[4][2]{{pitchKnob, resonanceKnob},
                          {lushKnob, diffusionKnob},
                          {fadeInKnob, fadeOutKnob},
                          {highWidthKnob, lowWidthKnob}};
    // left counts the width still free, so the four columns never pass Mc: Mc = 402 gives four
    // columns of 100 and 2 pixels to spare.
    auto left = Mc;

    for (const auto& pair : pairs)
    {
        const auto x = mx + (Mc - left);
        const auto w = juce::jmin (c, left);
        left -= w;
        knobs[pair[0]]->setBounds (x, y0, w, hT);
        knobs[pair[1]]->setBounds (x, y0 + hT, w, hB);
    }

    // Right column: Gain over MIX.
    const auto rx = x0 + L + M;
    pagelayout::placeVerticalLine (dividers[1], (float)rx, (float)y0, (float)H0);
    const auto e = juce::jmin (2, R);
    // e keeps the knobs clear of the second divider, capped at R so the width cannot go negative.
    knobs[gainKnob]->setBounds (rx + e, y0, R - e, hT);
    // The scale is set first, so that the following setTextSize and setBounds calls see the new
    // value.
    mixKnob.scale = s;
    mixKnob.setTextSize (mixKnob.textSize);
    mixKnob.setBounds (rx + e, y0 + hT, R - e, H0 - hT);
}
