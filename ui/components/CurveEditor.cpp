/*
 * Shows five equaliser bands on a log-frequency, decibel plot and turns mouse gestures into host
 * parameter edits. The constructor reads each band's frequency, gain, Q and mode from its
 * parameters, then designs each band's coefficients and places its handle; only the on/off and
 * amount parameters are followed through attachments. Each drag, wheel or menu edit writes bands,
 * sends the value to the host and redesigns that band through updateBandParams. paint blends every
 * band toward no effect by amount, multiplies the bands' magnitudes per pixel column and strokes
 * each band's own curve plus the combined one. Gestures opened on mouse down stay open until mouse
 * up or destruction.
 */
#include "CurveEditor.h"

#include "SharedLookAndFeel.h"
#include "core/SharedTables.h"

#include <cmath>

namespace
{
using Coefficients = juce::dsp::IIR::Coefficients<float>;

// Frequency at the plot's left edge; with topFrequencyOctaves 9.9 the right edge is 20 * 2^9.9,
// about 19.1 kHz.
constexpr float bottomFrequency = 20.0f;
// Lowest level in dB; zero, negative and tiny magnitudes all map to it.
constexpr float floorDecibels = -100.0f;
// The plot spans +24 dB at the top to -24 dB at the bottom.
constexpr float plotDecibels = 24.0f;
constexpr float minQ = 0.1f, maxQ = 10.0f;

// The negated test also sends NaN, which compares false, to the floor like zero.
float decibelsOf (double magnitude) noexcept
{
    if (!(magnitude > 0.0))
        return floorDecibels;

    return juce::jmax (floorDecibels, (float)(20.0 * std::log10 (magnitude)));
}

float limitQ (float q) noexcept { return juce::jlimit (minQ, maxQ, q); }

// One band's design. Returns nullptr for a mode outside 0..2 so that the caller keeps what it had.
Coefficients::Ptr designBand (int band, int mode, float frequency, float q, float gain, double sampleRate)
{
    // Keep the makers' preconditions: a cutoff inside (0, fs/2), Q and gain above 0.
    const auto f = juce::jlimit (1.0, 0.49 * sampleRate, (double)frequency);
    const auto safeQ = juce::jmax (0.01f, q);
    // Gain is linear here: a zero gain becomes 1e-5, which is exactly -100 dB. Example at 48 kHz:
    // a 30 kHz request is held at 23.52 kHz and a Q of 0 becomes 0.01.
    const auto safeGain = juce::jmax (1.0e-5f, gain);

    // The three middle bands are always peaks; their mode is ignored.
    if (band == 1 || band == 2 || band == 3)
        return Coefficients::makePeakFilter (sampleRate, (float)f, safeQ, safeGain);

    const bool low = band == 0;

    // In modes 1 and 2 the low band cuts below its frequency and the high band above it; mode 1
    // ignores Q and gain, mode 2 ignores gain.
    switch (mode)
    {
    case 0:
        return low ? Coefficients::makeLowShelf (sampleRate, (float)f, safeQ, safeGain)
                   : Coefficients::makeHighShelf (sampleRate, (float)f, safeQ, safeGain);
    case 1:
        return low ? Coefficients::makeFirstOrderHighPass (sampleRate, (float)f)
                   : Coefficients::makeFirstOrderLowPass (sampleRate, (float)f);
    case 2:
        return low ? Coefficients::makeHighPass (sampleRate, (float)f, safeQ)
                   : Coefficients::makeLowPass (sampleRate, (float)f, safeQ);
    default:
        return nullptr;
    }
}

// Only bands 0 and 4 have modes and a mode parameter.
bool isEndBand (int band) noexcept { return band == 0 || band == CurveEditor::bandCount - 1; }

juce::Colour selectedBandColour() { return mainHighlightColour.interpolatedWith (juce::Colours::white, 0.25f); }
} // namespace

CurveEditor::CurveEditor (const ParameterReferences& references) : parameterReferences (references)
{
    const auto& r = references;
    // Order low, low-mid, mid, high-mid, high must match bands and isEndBand; middle bands carry a
    // null mode pointer.
    bandParameters = {{{&r.eqLowFreq, &r.eqLowGain, &r.eqLowQ, &r.eqLowMode},
                       {&r.eqLowMidFreq, &r.eqLowMidGain, &r.eqLowMidQ, nullptr},
                       {&r.eqMidFreq, &r.eqMidGain, &r.eqMidQ, nullptr},
                       {&r.eqHighMidFreq, &r.eqHighMidGain, &r.eqHighMidQ, nullptr},
                       {&r.eqHighFreq, &r.eqHighGain, &r.eqHighQ, &r.eqHighMode}}};

    for (int b = 0; b < bandCount; ++b)
    {
        const auto& p = bandParameters[(size_t)b];
        auto& band = bands[(size_t)b];
        // getValue is normalised; convertFrom0to1 gives Hz, Q and dB in the parameters' own
        // ranges.
        band.frequency = p.frequency->convertFrom0to1 (p.frequency->getValue());
        band.q = p.q->convertFrom0to1 (p.q->getValue());
        const auto dB = p.gain->convertFrom0to1 (p.gain->getValue());
        // dB at or below the floor becomes gain 0; passing floor - 1 as the silence level lets
        // every dB above the floor convert normally.
        band.gain = dB <= floorDecibels ? 0.0f : juce::Decibels::decibelsToGain (dB, floorDecibels - 1.0f);
        // The denormalised mode is rounded to a whole index; middle bands stay at mode 0.
        band.mode = p.mode != nullptr ? juce::roundToInt (p.mode->convertFrom0to1 (p.mode->getValue())) : 0;
        band.enabled = true;
    }

    // The amount is taken as a percentage: 100 becomes 1.0, full strength in
    // designDisplayCoefficients.
    amount = r.eqAmount.get() * 0.01f;
    eqEnabled = r.eqOnOff.get();

    // Both callbacks repaint only on a real change, because the plot is cached as an image.
    enabledAttachment = std::make_unique<juce::ParameterAttachment> (r.eqOnOff,
                                                                     [this] (float value)
                                                                     {
                                                                         const bool enabled = value > 0.5f;

                                                                         if (enabled != eqEnabled)
                                                                         {
                                                                             eqEnabled = enabled;
                                                                             repaint();
                                                                         }
                                                                     });

    amountAttachment = std::make_unique<juce::ParameterAttachment> (r.eqAmount,
                                                                    [this] (float value)
                                                                    {
                                                                        const auto newAmount = value * 0.01f;

                                                                        if (newAmount != amount)
                                                                        {
                                                                            amount = newAmount;
                                                                            repaint();
                                                                        }
                                                                    });

    // plotWidth and plotHeight are still 0 here, so every handle starts at the top-left corner
    // until resized places them.
    for (int b = 0; b < bandCount; ++b)
    {
        updateBandParams (b);
        moveHandleToBand (b);
    }

    setBufferedToImage (true);
}

// A press still held when the editor goes away would otherwise leave its host gestures open.
CurveEditor::~CurveEditor() { endGestures(); }

//==============================================================================
float CurveEditor::frequencyToX (float frequency) const noexcept
{
    // Each octave takes plotWidth / 9.9 px: on a 990 px plot 20 Hz maps to 0 and 40 Hz to 100.
    return (float)plotWidth * std::log2 (frequency / bottomFrequency) / topFrequencyOctaves;
}

float CurveEditor::xToFrequency (float x) const noexcept
{
    // Guards the division below; an unsized plot reads as 20 Hz.
    if (plotWidth <= 0)
        return bottomFrequency;

    // Inverse of frequencyToX: x 500 on a 990 px plot gives 20 * 2^5 = 640 Hz.
    return bottomFrequency * std::exp2 (topFrequencyOctaves * x / (float)plotWidth);
}

float CurveEditor::gainToY (float gain) const noexcept
{
    // 0 dB lands mid-plot and values past ±24 dB go off it. Example: gain 2 (+6.02 dB) on a 200 px
    // plot gives y of about 74.9.
    const auto dB = gain > 0.0f ? juce::jmax (floorDecibels, 20.0f * std::log10 (gain)) : floorDecibels;
    return (float)plotHeight * (1.0f - (dB + plotDecibels) / (2.0f * plotDecibels));
}

// An unsized plot reads as 0 dB.
float CurveEditor::yToDecibels (float y) const noexcept
{
    if (plotHeight <= 0)
        return 0.0f;

    return plotDecibels - 2.0f * plotDecibels * y / (float)plotHeight;
}

// The cube root gives low Q values more room: Q 0.1 sits at the bottom, 10 at the top, and 1.09 (a
// tenth of the range) about 54% down.
float CurveEditor::qToY (float q) const noexcept
{
    // Q below minQ is held at the bottom.
    const auto fraction = juce::jmax (0.0f, (q - minQ) / (maxQ - minQ));
    return (float)plotHeight * (1.0f - std::cbrt (fraction));
}

float CurveEditor::yToQ (float y) const noexcept
{
    // Cubing undoes qToY; an unsized plot uses the middle, giving Q of about 1.34, and limitQ
    // catches points off the plot.
    const auto top = plotHeight > 0 ? 1.0f - y / (float)plotHeight : 0.5f;
    return limitQ (top * top * top * (maxQ - minQ) + minQ);
}

float CurveEditor::magnitudeToY (double magnitude) const noexcept
{
    // Uses H - 1 so that +24 dB lands at y 1, inside the border, and -24 dB at y H.
    const auto H = (float)plotHeight;
    return H - (decibelsOf (magnitude) + plotDecibels) * (H - 1.0f) / (2.0f * plotDecibels);
}

juce::Point<float> CurveEditor::handleCentreFor (int band) const noexcept
{
    const auto& b = bands[(size_t)band];
    const auto x = frequencyToX (b.frequency);

    // The handle's height shows gain for peaks and shelves, sits mid-height for mode 1 and shows Q
    // for mode 2.
    if (!isEndBand (band) || b.mode == 0)
        return {x, gainToY (b.gain)};

    if (b.mode == 1)
        return {x, (float)plotHeight * 0.5f};

    return {x, qToY (b.q)};
}

// At editor scale 0.5 the 15 px base rounds to 8 and is raised to 9.
int CurveEditor::handleSide()
{
    // 15 px at 1x, following the editor's scale; never so small that it is hard to grab.
    return juce::jmax (9, juce::roundToInt ((float)handleSize * editorScaleOf (*this)));
}

// Out-of-range bands are ignored; the side is read again from handleSide on each call, so a new
// scale shows the next time this runs.
void CurveEditor::moveHandleToBand (int band)
{
    if (band < 0 || band >= bandCount)
        return;

    const auto centre = handleCentreFor (band);
    const auto side = handleSide();
    // With side 15 and a centre at 100, the handle covers 93 to 107.
    handles[(size_t)band] = {juce::roundToInt (centre.x) - side / 2, juce::roundToInt (centre.y) - side / 2, side,
                             side};
}

void CurveEditor::updateBandParams (int band)
{
    if (band < 0 || band >= bandCount)
        return;

    const auto& b = bands[(size_t)band];

    // designBand gives nullptr for an unknown mode, which leaves the previous coefficients in
    // place.
    if (auto design = designBand (band, b.mode, b.frequency, b.q, b.gain, displaySampleRate))
        responseCoefficients[(size_t)band] = design;

    repaint();
}

//==============================================================================
int CurveEditor::hitBand (juce::Point<int> position) const noexcept
{
    // The loop keeps the last hit, so where handles overlap the later band wins, matching paint,
    // which draws later handles on top.
    int hit = -1;

    for (int b = 0; b < bandCount; ++b)
        if (handles[(size_t)b].contains (position))
            hit = b;

    return hit;
}

juce::RangedAudioParameter* CurveEditor::verticalParameter (int band) const noexcept
{
    const auto& p = bandParameters[(size_t)band];

    // The parameter a vertical drag edits: gain for middle bands and shelves, Q for mode 2, none
    // for mode 1, whose handle is pinned.
    if (!isEndBand (band))
        return p.gain;

    switch (bands[(size_t)band].mode)
    {
    case 0:
        return p.gain;
    case 2:
        return p.q;
    default:
        return nullptr;
    }
}

void CurveEditor::beginGestures (int band)
{
    // A second press before any release cannot leave the first press's gestures open.
    endGestures();

    // Frequency always; the vertical parameter only when the mode has one, so null entries are
    // skipped.
    for (auto* parameter : {bandParameters[(size_t)band].frequency, verticalParameter (band)})
    {
        if (parameter != nullptr)
        {
            parameter->beginChangeGesture();
            openGestures.push_back (parameter);
        }
    }
}

void CurveEditor::endGestures()
{
    for (auto* parameter : openGestures)
        parameter->endChangeGesture();

    openGestures.clear();
}

juce::PopupMenu CurveEditor::createModeMenu (int band)
{
    juce::PopupMenu menu;
    // The menu takes this component's look and feel so it matches the editor.
    menu.setLookAndFeel (&getLookAndFeel());

    // Item index m is the mode value, so eqModeNames must list shelf, first-order and second-order
    // in that order.
    for (int m = 0; m < eqModeNames.size(); ++m)
    {
        const bool current = bands[(size_t)band].mode == m;
        // The current mode is ticked and choosing it does nothing; SafePointer covers the editor
        // being deleted while the async menu is open.
        menu.addItem (eqModeNames[m], true, current,
                      [safeThis = SafePointer<CurveEditor> (this), band, m, current]
                      {
                          if (safeThis != nullptr && !current)
                              safeThis->chooseMode (band, m);
                      });
    }

    return menu;
}

void CurveEditor::chooseMode (int band, int mode)
{
    // Rejecting middle bands also keeps the mode pointer below non-null.
    if (!isEndBand (band) || mode < 0 || mode > 2)
        return;

    bands[(size_t)band].mode = mode;

    auto* parameter = bandParameters[(size_t)band].mode;
    // Modes 0, 1 and 2 are written as normalised 0, 0.5 and 1.
    parameter->setValueNotifyingHost ((float)mode * 0.5f);

    // The handle moves first because its vertical meaning changes: switching to mode 1 pins it to
    // mid-height.
    moveHandleToBand (band);
    updateBandParams (band);
}

//==============================================================================
void CurveEditor::mouseDown (const juce::MouseEvent& event)
{
    // Selects the handle under the pointer, or -1 on empty space, which deselects.
    selectedBand = hitBand (event.getPosition());
    repaint();

    if (selectedBand < 0)
        return;

    // A right click never starts a drag: it clears the selection and, on an end band, opens the
    // mode menu at the click point.
    if (event.mods.isRightButtonDown())
    {
        const auto band = selectedBand;
        selectedBand = -1;

        if (isEndBand (band))
        {
            const auto screenPosition = event.getScreenPosition();
            createModeMenu (band).showMenuAsync (
                juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea (
                    {screenPosition.x, screenPosition.y, 1, 1}));
        }

        return;
    }

    beginGestures (selectedBand);
}

void CurveEditor::mouseDrag (const juce::MouseEvent& event)
{
    // Only a left-button drag of a selected band edits anything.
    if (selectedBand < 0 || selectedBand >= bandCount || !event.mods.isLeftButtonDown())
        return;

    auto& band = bands[(size_t)selectedBand];
    // Middle bands are handled as mode 0 whatever their stored mode.
    const int mode = isEndBand (selectedBand) ? band.mode : 0;

    const auto x = juce::jlimit (0, getWidth(), event.x);
    // x and y are clamped to the component; mode 1 keeps the handle on the plot's centre line.
    const auto y = mode == 1 ? juce::roundToInt ((float)plotHeight * 0.5f) : juce::jlimit (0, getHeight(), event.y);

    // The handle keeps its size and is recentred on the pointer without snapping to the mappings.
    const auto side = handles[(size_t)selectedBand].getWidth();
    handles[(size_t)selectedBand].setPosition (x - side / 2, y - side / 2);

    // All three are derived from the pointer; the mode decides which of dB and Q is used.
    const auto f = xToFrequency ((float)x);
    const auto dB = yToDecibels ((float)y);
    const auto q = yToQ ((float)y);

    band.frequency = f;

    if (mode == 0)
        band.gain = dB > floorDecibels ? juce::Decibels::decibelsToGain (dB, floorDecibels - 1.0f) : 0.0f;
    else if (mode == 2)
        band.q = q;

    const auto& p = bandParameters[(size_t)selectedBand];
    // Parameters get normalised values through convertTo0to1.
    p.frequency->setValueNotifyingHost (p.frequency->convertTo0to1 (f));

    if (mode == 0)
        p.gain->setValueNotifyingHost (p.gain->convertTo0to1 (dB));
    else if (mode == 2)
        p.q->setValueNotifyingHost (p.q->convertTo0to1 (q));

    // The band's curve is redesigned from the new settings.
    updateBandParams (selectedBand);
}

void CurveEditor::mouseUp (const juce::MouseEvent&)
{
    // Whatever button ends the press, the gestures that press began are ended, once.
    endGestures();

    // Deselects and repaints only when something was selected.
    if (selectedBand >= 0)
    {
        selectedBand = -1;
        repaint();
    }
}

void CurveEditor::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    // The wheel acts on the handle under the pointer without any press or selection.
    const auto band = hitBand (event.getPosition());

    // A mode 1 band has no Q to change.
    if (band < 0 || (isEndBand (band) && bands[(size_t)band].mode == 1))
        return;

    auto& b = bands[(size_t)band];
    // Each event multiplies Q by 1.2 or 0.8 whatever the delta's size: Q 1 becomes 1.2 or 0.8,
    // limited to 0.1 to 10; a deltaY of 0 counts as down.
    b.q = limitQ (b.q * (wheel.deltaY > 0.0f ? 1.2f : 0.8f));

    auto* parameter = bandParameters[(size_t)band].q;
    // A single change wrapped in its own gesture.
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (b.q));
    parameter->endChangeGesture();

    updateBandParams (band);
}

//==============================================================================
void CurveEditor::resized()
{
    // The plot leaves one pixel each side for the border paint draws.
    plotWidth = juce::jmax (0, getWidth() - 2);
    plotHeight = juce::jmax (0, getHeight() - 2);

    for (int b = 0; b < bandCount; ++b)
        moveHandleToBand (b);
}

// Blends each band toward no effect by amount a: gain toward 1 and, for end filters, frequency
// toward the plot edge and Q toward 0.707. Example: a 0.5 and a high band low-pass at 10 kHz gives
// 15 kHz.
void CurveEditor::designDisplayCoefficients()
{
    const auto a = amount;

    for (int b = 0; b < bandCount; ++b)
    {
        const auto& band = bands[(size_t)b];
        const int mode = isEndBand (b) ? band.mode : 0;
        const auto endFrequency = b == 0 ? bottomFrequency : 20000.0f;
        const bool filter = mode == 1 || mode == 2;

        const auto f = filter ? a * band.frequency + endFrequency * (1.0f - a) : band.frequency;
        const auto q = filter ? a * band.q + 0.707f * (1.0f - a) : band.q;
        // The gain blend is linear: a 0.5 with gain 4 gives 2.5, not the dB midpoint.
        const auto gain = a * band.gain + (1.0f - a);

        // For an unknown mode the old display design stays, or the band's own design is borrowed
        // when there is none.
        if (auto design = designBand (b, mode, f, q, gain, displaySampleRate))
            displayCoefficients[(size_t)b] = design;
        else if (displayCoefficients[(size_t)b] == nullptr)
            displayCoefficients[(size_t)b] = responseCoefficients[(size_t)b];
    }
}

void CurveEditor::paint (juce::Graphics& g)
{
    const int W = plotWidth, H = plotHeight;
    const auto handleScale = editorScaleOf (*this);

    // Redesigned on every paint so amount changes show without other bookkeeping.
    designDisplayCoefficients();

    // Faint one-pixel lines every third row across the plot.
    if (W >= 2)
    {
        g.setColour (juce::Colours::darkgrey.withAlpha ((juce::uint8)0x20));

        for (int y = 1; y < H; y += 3)
            g.fillRect (juce::Rectangle<float> (1.0f, (float)y, (float)(W - 1), 1.0f));
    }

    for (auto& path : bandPaths)
    {
        path.clear();
        // Space for all W points is reserved up front so that building the paths does not grow
        // them repeatedly.
        path.preallocateSpace (3 * W + 3);
    }

    combinedPath.clear();
    combinedPath.preallocateSpace (3 * W + 3);

    // One sample per column: column i is at 20 * 2^(9.9 i / W) Hz, so column W is the plot's top
    // frequency.
    for (int i = 1; i <= W; ++i)
    {
        const auto f = (double)bottomFrequency * std::exp2 ((double)topFrequencyOctaves * i / W);
        // Cascaded bands multiply their linear magnitudes.
        double total = 1.0;

        for (int b = 0; b < bandCount; ++b)
        {
            if (!bands[(size_t)b].enabled || responseCoefficients[(size_t)b] == nullptr)
                continue;

            // Each band's own curve uses its full-strength design, while the total uses the
            // amount-blended ones.
            const auto y =
                magnitudeToY (responseCoefficients[(size_t)b]->getMagnitudeForFrequency (f, displaySampleRate));

            if (i == 1)
                bandPaths[(size_t)b].startNewSubPath ((float)i, y);
            else
                bandPaths[(size_t)b].lineTo ((float)i, y);

            total *= displayCoefficients[(size_t)b]->getMagnitudeForFrequency (f, displaySampleRate);
        }

        if (i == 1)
            combinedPath.startNewSubPath ((float)i, magnitudeToY (total));
        else
            combinedPath.lineTo ((float)i, magnitudeToY (total));
    }

    const auto idleColour = juce::Colours::grey.withAlpha ((juce::uint8)0x80);

    // End-band handles can sit off their curve, so a 1 px line joins the handle's nearer edge to
    // the curve at the handle's column.
    for (int b : {0, bandCount - 1})
    {
        if (!bands[(size_t)b].enabled || responseCoefficients[(size_t)b] == nullptr || W <= 0)
            continue;

        const auto& handle = handles[(size_t)b];
        const auto column = handle.getCentreX();
        const auto f = (double)bottomFrequency * std::exp2 ((double)topFrequencyOctaves * column / W);
        const auto c = juce::roundToInt (
            magnitudeToY (responseCoefficients[(size_t)b]->getMagnitudeForFrequency (f, displaySampleRate)));

        // Nothing is drawn when the curve passes through the handle, since height is then 0 or
        // less.
        const auto top = c <= handle.getY() ? c : handle.getBottom();
        const auto height = c <= handle.getY() ? handle.getY() - c : c - handle.getBottom();

        if (height > 0)
        {
            g.setColour (b == selectedBand ? selectedBandColour() : idleColour);
            g.fillRect (column, top, 1, height);
        }
    }

    for (int b = 0; b < bandCount; ++b)
    {
        if (!bands[(size_t)b].enabled)
            continue;

        g.setColour (b == selectedBand ? selectedBandColour() : idleColour);
        g.strokePath (bandPaths[(size_t)b], juce::PathStrokeType (1.0f));
    }

    // The combined curve turns grey when the EQ is off.
    g.setColour (eqEnabled ? variationColour.withSaturation (0.8f).withAlpha ((juce::uint8)0xcc)
                           : variationColour.withSaturation (0.0f).withAlpha ((juce::uint8)0x80));
    g.strokePath (combinedPath, juce::PathStrokeType (1.5f));

    for (int b = 0; b < bandCount; ++b)
    {
        if (!bands[(size_t)b].enabled)
            continue;

        // Handles are inset by at least 1 px, more at larger scales.
        const auto area = handles[(size_t)b].toFloat().reduced (juce::jmax (1.0f, handleScale));

        if (b == selectedBand)
        {
            g.setColour (selectedBandColour());
            g.fillEllipse (area);
            g.setColour (juce::Colours::black.withAlpha ((juce::uint8)0x54));
            g.drawEllipse (area, juce::jmax (1.0f, handleScale));
        }
        else
        {
            g.setColour (mainHighlightColour.withAlpha ((juce::uint8)0x40));
            g.fillEllipse (area);
            g.setColour (mainHighlightColour.withAlpha ((juce::uint8)0xbf));
            g.drawEllipse (area, 1.667f * juce::jmax (1.0f, handleScale));
        }
    }

    // The border over the one-pixel margin resized leaves.
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8)0xaa));
    g.drawRect (getLocalBounds().toFloat(), 1.0f);
}
