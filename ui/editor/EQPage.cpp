/*
 * Builds and lays out the five-band EQ page and keeps the curve editor's band records and handles
 * in step with the controls. Knobs are stored three per band (FREQ, Q, GAIN), so knob k belongs to
 * band k / 3. Any knob, power button or end-band mode change calls updateEditor for its band.
 * updateEditor turns the band's values into a curve editor record and a handle position, then asks
 * the editor to update that band. resized puts the AMOUNT slider on the right and splits the rest
 * into five band columns.
 */
#include "EQPage.h"

#include "PageLayoutHelpers.h"

#include <cmath>

using pagelayout::scaled;

namespace
{
const char* const modeHelp =
    "MODE :  Selects the mode of the band. Choose between a shelf or two different filter types.";
const char* const switchHelp = "BAND ON/OFF :  Toggles the band on or off.";
const char* const freqHelp = "FREQ :  Sets the central frequency of the band.";
const char* const qHelp = "Q :  Sets the Quality (Q) factor for the band. Higher values give a narrower bandwidth.";
const char* const gainHelp = "GAIN :  Sets the gain factor for the band (i.e. how much the band should boost or cut "
                             "the given frequency).";
const char* const amountHelp =
    "AMOUNT :  Scales all of the EQ bands to easily reduce the overall intensity of the EQ effect.";
} // namespace

EQPage::EQPage (const ParameterReferences& p, CurveEditor& curveEditorToUse, ResoKiller& resoKillerToUse)
    : background (pagelayout::pageColourA, pagelayout::pageColourB, true)
    , lowModeSelector (LowHighModeSlector::SelectorMode::low)
    , highModeSelector (LowHighModeSlector::SelectorMode::high)
    , amountSlider (p.eqAmount)
    , amountLabel ("amount", "AMOUNT")
    , curveEditor (curveEditorToUse)
    , resoKiller (resoKillerToUse)
    , bandNames ({"LOW", "BAND 1", "BAND 2", "BAND 3", "HIGH"})
{
    addAndMakeVisible (background);

    for (auto& divider : dividers)
        pagelayout::setUpDivider (*this, divider);

    // The power buttons are added in band order, low to high, so powerButtons[b] matches band b.
    for (auto* onOff : {&p.eqLowOnOff, &p.eqLowMidOnOff, &p.eqMidOnOff, &p.eqHighMidOnOff, &p.eqHighOnOff})
        powerButtons.add (new AttachedPowerButton (*onOff));

    juce::RangedAudioParameter* const bandParameters[bandCount][3]{
        {&p.eqLowFreq, &p.eqLowQ, &p.eqLowGain},    {&p.eqLowMidFreq, &p.eqLowMidQ, &p.eqLowMidGain},
        {&p.eqMidFreq, &p.eqMidQ, &p.eqMidGain},    {&p.eqHighMidFreq, &p.eqHighMidQ, &p.eqHighMidGain},
        {&p.eqHighFreq, &p.eqHighQ, &p.eqHighGain},
    };
    const char* const knobNames[3]{"FREQ", "Q", "GAIN"};

    for (const auto& band : bandParameters)
        for (int j = 0; j < 3; ++j)
            knobs.add (new MainKnob (*band[j], knobNames[j], true));

    // Only the lowest and highest bands have a mode selector; updateEditor treats the middle bands
    // as mode 0.
    lowModeAttachment = std::make_unique<juce::ComboBoxParameterAttachment> (p.eqLowMode, lowModeSelector);
    highModeAttachment = std::make_unique<juce::ComboBoxParameterAttachment> (p.eqHighMode, highModeSelector);

    lowModeSelector.onChange = [this] { updateEditor (0); };
    highModeSelector.onChange = [this] { updateEditor (4); };

    for (auto* selector : {&lowModeSelector, &highModeSelector})
    {
        selector->setTooltip (modeHelp);
        addAndMakeVisible (*selector);
    }

    for (const auto& bandName : bandNames)
    {
        auto* label = bandLabels.add (new juce::Label (bandName, bandName));
        label->setJustificationType (juce::Justification::centredLeft);
        label->setBorderSize ({0, 5, 0, 0});
        addAndMakeVisible (label);
    }

    // The two end band labels are centred while the middle ones stay left-aligned with a 5-pixel
    // left border.
    bandLabels[0]->setJustificationType (juce::Justification::centred);
    bandLabels[bandCount - 1]->setJustificationType (juce::Justification::centred);

    for (int b = 0; b < bandCount; ++b)
    {
        auto& power = *powerButtons[b];
        power.button.setTooltip (switchHelp);
        addAndMakeVisible (power);
        // Capturing b by value gives each button its own band index.
        power.button.onStateChange = [this, b] { updateEditor (b); };
    }

    for (int k = 0; k < knobs.size(); ++k)
    {
        auto& knob = *knobs[k];
        knob.knob.onValueChange = [this, k]
        {
            knobs[k]->setValueText();
            updateEditor (k / 3);
        };

        // The index within the band picks the knob's role: FREQ shows a formatted value text, and
        // GAIN is drawn with a centred arc.
        switch (k % 3)
        {
        case 0:
            knob.useValueTextMode = true;
            knob.valueTextMode = 2;
            knob.setValueText();
            knob.knob.setTooltip (freqHelp);
            break;
        case 1:
            knob.knob.setTooltip (qHelp);
            break;
        default:
            knob.knob.centredArc = true;
            knob.knob.repaint();
            knob.knob.setTooltip (gainHelp);
            break;
        }

        addAndMakeVisible (knob);
    }

    amountSlider.slider.setTooltip (amountHelp);
    addAndMakeVisible (amountLabel);
    addAndMakeVisible (amountSlider);
}

EQPage::~EQPage()
{
    // Children going away must not reach back into a half-destroyed page.
    lowModeSelector.onChange = nullptr;
    highModeSelector.onChange = nullptr;

    for (auto* power : powerButtons)
        power->button.onStateChange = nullptr;

    for (auto* knob : knobs)
        knob->knob.onValueChange = nullptr;
}

void EQPage::updateEditor (int band)
{
    if (knobs.isEmpty() || powerButtons.isEmpty() || band < 0 || band >= bandCount)
        return;

    // band is checked above to be 0 to 4, so the indices into knobs and powerButtons stay in
    // range.
    const int mode = band == 4   ? highModeSelector.getSelectedItemIndex()
                     : band == 0 ? lowModeSelector.getSelectedItemIndex()
                                 : 0;
    const auto f = (float)knobs[3 * band]->knob.getValue();
    const auto q = (float)knobs[3 * band + 1]->knob.getValue();
    const auto g = (float)knobs[3 * band + 2]->knob.getValue();
    const bool on = powerButtons[band]->button.getToggleState();

    auto& record = curveEditor.bands[(size_t)band];
    record.frequency = f;
    // A gain in dB becomes a linear factor, for example 6 dB gives 10^0.3 ≈ 2.0. Any value at or
    // below -100 dB becomes 0.
    record.gain = g > -100.0f ? std::pow (10.0f, 0.05f * g) : 0.0f;
    record.q = q;
    record.mode = mode;
    record.enabled = on;

    // Frequency maps log-scaled across the plot width. 20 Hz lands at 0, and 20·2^9.9 ≈ 19.1 kHz
    // lands at plotWidth.
    const auto x = std::log2 (record.frequency / 20.0f) / 9.9f * (float)curveEditor.plotWidth;
    const auto gainDb = record.gain > 0.0f ? 20.0f * std::log10 (record.gain) : -200.0f;
    // The vertical position spans ±24 dB: +24 dB gives y = 0, 0 dB gives 0.5, and -24 dB gives 1.
    // A zero gain gives D = -76, so y ≈ 2.58, below the plot.
    const auto D = gainDb > -100.0f ? gainDb + 24.0f : -76.0f;
    auto y = 1.0f - D / 48.0f;

    if (band == 0 || band == 4)
    {
        // In end-band mode 2 the height follows Q instead of gain, through a cube root. Q = 0.1
        // gives y = 1 and Q = 10 gives y = 0. Mode 1 pins the handle to the middle.
        if (mode == 2)
            y = 1.0f - std::pow ((record.q - 0.1f) / 9.9f, 1.0f / 3.0f);
        else if (mode == 1)
            y = 0.5f;
    }

    auto& handle = curveEditor.handles[(size_t)band];
    // The handle's centre is placed on the computed point, rounded to the nearest pixel.
    handle.setPosition ((int)std::nearbyint (x) - handle.getWidth() / 2,
                        (int)std::nearbyint (y * (float)curveEditor.plotHeight) - handle.getHeight() / 2);

    curveEditor.updateBandParams (band);
}

void EQPage::resized()
{
    const auto s = scale;
    const auto W = getWidth();
    const auto H = getHeight();

    background.setBounds (0, 0, W, H);

    const auto m = scaled (15.0f, s);
    const auto W1 = juce::jmax (0, W - 2 * m);
    const auto H1 = juce::jmax (0, H - 2 * m);
    const juce::Font titleFont (18.0f * s, juce::Font::bold);

    // The AMOUNT column is at most 75 scaled pixels wide on the right. Its slider sits below the
    // label, inset 5 pixels on each side.
    const auto aW = juce::jmin (W1, scaled (75.0f, s));
    const auto aX = scaled (5.0f, s) + m + W1 - aW;
    const auto aH = juce::jmin (H1, scaled (20.0f, s));
    amountLabel.setBounds (aX, m, aW, aH);
    const juce::BorderSize<int> margins (scaled (1.0f, s), scaled (5.0f, s), scaled (1.0f, s), scaled (5.0f, s));

    if (amountLabel.getBorderSize() != margins)
        amountLabel.setBorderSize (margins);

    pagelayout::setFontIfDifferent (amountLabel, uihelpers::fittedFont (amountLabel, titleFont));
    amountSlider.setBounds (aX + 5, m + aH + 5, juce::jmax (0, aW - 10), juce::jmax (0, H1 - aH - 10));

    const auto W2 = W1 - aW;
    const auto bandW = W2 / bandCount;
    const auto r15 = scaled (15.0f, s);
    auto x = m;
    auto remaining = W2;

    // Each band gets W2 / 5, and remaining only trims a column if the space runs out. Any pixels
    // left over from the division stay unused at the right.
    for (int b = 0; b < bandCount; ++b)
    {
        const auto cW = juce::jmin (bandW, remaining);
        remaining -= cW;

        // The divider sits 2 pixels inside the column's right edge; cIn is the width left of it.
        pagelayout::placeDivider (dividers[b], {(float)(x + cW - juce::jmin (2, cW)), (float)m, 1.5f, (float)H1});

        const auto cIn = cW - juce::jmin (2, cW);
        const auto hR = juce::jmin (H1, scaled (20.0f, s));

        const auto kX = x - r15;
        const auto kW = cIn - juce::jmin (cIn, r15);
        const auto rest = H1 - hR;
        // The space below the header row is split in three, and the GAIN knob takes the rounding
        // remainder. For rest = 301 the heights are 100, 100 and 101.
        const auto h1 = rest / 3;
        const auto h2 = (rest - h1) / 2;
        knobs[3 * b]->setBounds (kX, m + hR, kW, h1);
        knobs[3 * b + 1]->setBounds (kX, m + hR + h1, kW, h2);
        knobs[3 * b + 2]->setBounds (kX, m + hR + h1 + h2, kW, rest - h1 - h2);

        const bool endBand = b == 0 || b == bandCount - 1;
        // The switch slot is a quarter of the column in end bands, which also hold a mode
        // selector, and a third in the middle bands.
        const auto sW = endBand ? cIn / 4 : cIn / 3;
        auto& power = *powerButtons[b];

        if (!power.getBounds().isEmpty() && sW > 0 && hR > 0)
        {
            // The switch keeps its square shape, against the slot's right edge, centred in the row.
            const auto a = juce::jmin (sW, hR);
            power.setBounds (x + sW - a, m + (hR - a) / 2, a, a);
        }

        auto& label = *bandLabels[b];

        if (endBand)
        {
            // In end bands the label takes half of the width after the switch slot, and the mode
            // selector takes the rest.
            const auto lW = (cIn - sW) / 2;
            label.setBounds (x + sW, m, lW, hR);
            (b == 0 ? lowModeSelector : highModeSelector).setBounds (x + sW + lW, m, cIn - sW - lW, hR);
        }
        else
        {
            label.setBounds (x + sW, m, juce::jmin (cIn - sW, scaled (75.0f, s)), hR);
        }

        pagelayout::setFontIfDifferent (label, titleFont);
        x += cW;
    }
}
