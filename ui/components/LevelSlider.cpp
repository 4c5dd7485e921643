/*
 * Implements the two-channel meter and the fader that hosts it. The fader lays out its name,
 * slider and meter, then hands the meter the slice of its underlay that lies beneath it. Without
 * that slice the meter paints its face and bars into its buffered image. With it, the meter draws
 * the backdrop and a cached face picture, then blends the bars over them in a layer. The editor
 * calls feed on each tick to advance levels, decays and peak holds; feed repaints only the rows
 * between the positions recorded in drawn and the new ones.
 */
#include "LevelSlider.h"

#include "../../core/SharedTables.h"

#include <algorithm>
#include <cmath>
#include <limits>

LevelMeter::LevelMeter()
    : barColour (mainHighlightColour)
    , overColour (variationColour)
    , backgroundColour (juce::Colour (0xa30d0d0d).interpolatedWith (juce::Colour (0x94141416), 0.5f))
{
    setBufferedToImage (true);
}

// The drawn area is kept to an odd width (20 px becomes 19) while the component keeps its own
// width; clearing face makes the next paint rebuild it for the new area.
void LevelMeter::resized()
{
    auto w = getWidth();

    if (w % 2 == 0)
        w -= 1;

    const auto h = (float)getHeight();
    area = {0.0f, 0.0f, (float)w, h};
    gradient = juce::ColourGradient (barColour, 0.0f, 0.0f, barBottomColour, 0.0f, h, false);
    face = {};
}

// With a backdrop the meter draws everything beneath itself, so it is opaque and image buffering
// is off; an invalid image turns buffering back on.
void LevelMeter::setBackdrop (const juce::Image& image)
{
    backdrop = image;
    face = {};
    setOpaque (backdrop.isValid());
    setBufferedToImage (!backdrop.isValid());
    repaint();
}

void LevelMeter::paintFace (juce::Graphics& g) const
{
    g.setColour (backgroundColour);
    g.fillRoundedRectangle (area.reduced (1.0f), 4.0f);
    g.setColour (lightOutlineColour);
    g.drawRoundedRectangle (area, 4.0f, 1.0f);
}

// An empty result sends paint down the buffered path; otherwise the face is redrawn only when the
// component's size differs from the cached picture's, so later repaints reuse it.
const juce::Image& LevelMeter::ensureFace()
{
    if (!backdrop.isValid() || getWidth() <= 0 || getHeight() <= 0)
        face = {};
    else if (face.getWidth() != getWidth() || face.getHeight() != getHeight())
    {
        face = juce::Image (juce::Image::ARGB, getWidth(), getHeight(), true);
        juce::Graphics g (face);
        paintFace (g);
    }

    return face;
}

void LevelMeter::paint (juce::Graphics& g)
{
    // Images are drawn at the colour's opacity.
    g.setColour (juce::Colours::black);

    if (ensureFace().isValid())
    {
        // What lies beneath, then the face, bars and marks in a layer blended over it, as the buffered meter
        // blends its image. One window pixel per pixel, only the pictures' repainted part is drawn (the renderer
        // clips a drawn image through an outline of its whole area); scaled, the whole pictures are resampled.
        const bool unscaled =
            g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f && backdrop.getBounds() == getLocalBounds();
        const auto shown = unscaled ? g.getClipBounds().getIntersection (getLocalBounds()) : getLocalBounds();

        if (shown.isEmpty())
            return;

        if (unscaled)
            g.drawImageAt (backdrop.getClippedImage (shown), shown.getX(), shown.getY());
        else
            g.drawImage (backdrop, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);

        g.beginTransparencyLayer (1.0f);
        g.drawImageAt (unscaled ? face.getClippedImage (shown) : face, shown.getX(), shown.getY());
        paintBars (g);
        g.endTransparencyLayer();
        return;
    }

    paintFace (g);
    paintBars (g);
}

void LevelMeter::paintBars (juce::Graphics& g) const
{
    const auto inner = area.reduced (2.0f);
    const auto x = inner.getX();
    const auto y = inner.getY();
    const auto iw = inner.getWidth();
    const auto ih = inner.getHeight();
    const auto bottom = y + ih;

    // A level's top row, e.g. ih = 100, y = 2, level 0.25: round(75) + 2 - 1 = 76.
    const auto rowOf = [&] (float level) { return (float)std::round ((1.0f - level) * ih) + y - 1.0f; };
    const auto thresholdY = rowOf (threshold);
    const auto barWidth = 0.5f * iw;
    // The second bar starts floor(iw / 2) + 1 to the right, e.g. iw = 15 gives bars 7.5 wide at x
    // and x + 8.
    const auto step = std::floor (0.5f * iw) + 1.0f;

    for (int i = 0; i < 2; ++i)
    {
        const auto xi = x + (float)i * step;
        const auto d = displayLevels[i] * ih;
        g.setGradientFill (gradient);
        g.fillRect (xi, bottom - d, barWidth, d);

        const auto peakY = rowOf (peakLevels[i]);
        // A peak mark at or above the threshold's row (a smaller or equal y) takes overColour.
        g.setColour (thresholdY >= peakY ? overColour : barColour);
        g.fillRect (xi, peakY, barWidth, 2.0f);
    }

    if (showThreshold)
    {
        g.setColour (thresholdColour);
        g.fillRect (x, thresholdY, iw, 2.0f);
    }
}

bool LevelMeter::feed (float left, float right, float ticks)
{
    const float peaks[2] = {left, right};
    ticks = juce::jmax (0.0f, ticks);
    // The fall compounds over the elapsed ticks, e.g. decay 0.95 over 2 ticks gives 0.9025; one
    // tick skips pow.
    const float fall = ticks == 1.0f ? decay : std::pow (decay, ticks);

    for (int c = 0; c < 2; ++c)
    {
        levels[c] = peaks[c] > levels[c] ? peaks[c] : levels[c] * fall;
        // Shown on a square-root scale and capped at 1, e.g. a level of 0.25 draws a bar half the
        // height.
        displayLevels[c] = juce::jmin (1.0f, std::sqrt (juce::jmax (0.0f, levels[c])));

        if (displayLevels[c] > peakLevels[c])
        {
            peakLevels[c] = displayLevels[c];
            // Each new peak restarts a 60-tick hold.
            peakHoldTicks[c] = 60.0f;
        }
        else
        {
            // The hold uses up the time first; what remains of it falls.
            const float held = juce::jmin (peakHoldTicks[c], ticks);
            // E.g. 0.5 ticks of hold left and ticks = 2: the hold ends and the mark falls by
            // decay^1.5.
            peakHoldTicks[c] -= held;

            if (ticks - held > 0.0f)
                peakLevels[c] *= ticks - held == 1.0f ? decay : std::pow (decay, ticks - held);
        }

        // Below a tenth of a pixel at any size the decay ends, so a silent meter stops repainting.
        if (displayLevels[c] < 1.0e-4f)
            levels[c] = displayLevels[c] = 0.0f;

        if (peakLevels[c] < 1.0e-4f)
            peakLevels[c] = 0.0f;
    }

    // A change shows once a bar moves by a pixel, a peak mark changes row, or either reaches the floor or
    // leaves it; smaller steps wait, so a slow decay does not repaint on every tick.
    const auto ih = juce::jmax (1.0f, area.reduced (2.0f).getHeight());
    // The same rounding as paintBars uses, without its offset, so two levels compare equal exactly
    // when their marks share a row.
    const auto peakRow = [ih] (float level) { return std::round ((1.0f - level) * ih); };
    bool moved = false;

    for (int c = 0; c < 2; ++c)
    {
        const auto bar = displayLevels[c], drawnBar = drawn[c], peak = peakLevels[c], drawnPeak = drawn[2 + c];
        // E.g. ih = 100 and a bar going from 0.500 to 0.495 moves half a pixel: no repaint.
        moved = moved || std::abs (bar - drawnBar) * ih >= 1.0f || (bar == 0.0f) != (drawnBar == 0.0f) ||
                peakRow (peak) != peakRow (drawnPeak) || (peak == 0.0f) != (drawnPeak == 0.0f);
    }

    if (!moved)
        return false;

    // Only the rows that moved.
    repaint (areaChangedSince (drawn));
    // drawn changes only on a repaint, so small steps add up against the last drawn state until
    // one reaches a pixel.
    drawn[0] = displayLevels[0];
    drawn[1] = displayLevels[1];
    drawn[2] = peakLevels[0];
    drawn[3] = peakLevels[1];
    return true;
}

juce::Rectangle<int> LevelMeter::areaChangedSince (const float shownBefore[4]) const
{
    const auto inner = area.reduced (2.0f);
    const auto ih = inner.getHeight();
    const auto bottom = inner.getBottom();
    const auto barTop = [&] (float level) { return bottom - level * ih; };
    // Bar tops are compared at their exact position, peak marks at their rounded row as paintBars
    // draws them.
    const auto peakRow = [&] (float level) { return (float)std::round ((1.0f - level) * ih) + inner.getY() - 1.0f; };
    const float shownNow[4] = {displayLevels[0], displayLevels[1], peakLevels[0], peakLevels[1]};
    float top = std::numeric_limits<float>::max(), end = std::numeric_limits<float>::lowest();

    for (int i = 0; i < 4; ++i)
    {
        if (shownBefore[i] == shownNow[i])
            continue;

        // A peak mark is 2 rows high from its row.
        const auto rowOf = [&] (float level) { return i < 2 ? barTop (level) : peakRow (level); };
        const auto extra = i < 2 ? 0.0f : 2.0f;
        top = juce::jmin (top, rowOf (shownBefore[i]), rowOf (shownNow[i]));
        end = juce::jmax (end, rowOf (shownBefore[i]) + extra, rowOf (shownNow[i]) + extra);
    }

    // top starts at the float maximum, so it exceeds end only when no entry changed.
    if (top > end)
        return {};

    // A pixel of margin on both sides for the rows that anti-aliasing touches.
    const auto y0 = (int)std::floor (top) - 1, y1 = (int)std::ceil (end) + 1;
    return juce::Rectangle<int> (0, y0, getWidth(), y1 - y0).getIntersection (getLocalBounds());
}

LevelSlider::LevelSlider (juce::RangedAudioParameter& parameter, const juce::String& name)
    : attachment (parameter, slider), gestureCloser (slider, parameter)
{
    FineDrag::setUpRelativeDrag (slider, juce::Slider::RotaryVerticalDrag);
    // The parameter's own name (at most 100 characters) is the default; a non-empty name replaces
    // it below.
    nameLabel.setText (parameter.getName (100).toUpperCase(), juce::dontSendNotification);
    altLookAndFeel.setColour (juce::BubbleComponent::backgroundColourId, juce::Colour (0xa30d0d0d));

    addAndMakeVisible (meter);
    addAndMakeVisible (slider);
    addAndMakeVisible (nameLabel);

    if (name.isNotEmpty())
        nameLabel.setText (name.toUpperCase(), juce::dontSendNotification);

    slider.setLookAndFeel (&altLookAndFeel);
    slider.setTextValueSuffix (" " + parameter.getLabel());
    // The value bubble, with the unit suffix set above, appears while dragging and not on hover.
    slider.setPopupDisplayEnabled (true, false, nullptr, 2000);
    nameLabel.setFont (juce::Font (18.0f, juce::Font::bold));
    nameLabel.setJustificationType (juce::Justification::centredTop);
}

LevelSlider::~LevelSlider() { slider.setLookAndFeel (nullptr); }

void LevelSlider::setUnderlay (const juce::Image& image)
{
    underlay = image;
    setOpaque (underlay.isValid());
    updateMeterBackdrop();
    repaint();
}

// The meter gets a backdrop only when the underlay matches this component's size and covers the
// meter's bounds; any other case clears it and the meter returns to buffered painting. It runs on
// every new underlay and every layout, since both feed the slice.
void LevelSlider::updateMeterBackdrop()
{
    const auto bounds = meter.getBounds();

    if (underlay.isValid() && underlay.getBounds() == getLocalBounds() && !bounds.isEmpty() &&
        underlay.getBounds().contains (bounds))
        meter.setBackdrop (underlay.getClippedImage (bounds));
    else
        meter.setBackdrop ({});
}

void LevelSlider::paint (juce::Graphics& g)
{
    // Opaque: an image is drawn at the colour's opacity.
    g.setColour (juce::Colours::black);

    if (underlay.isValid())
        g.drawImage (underlay, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}

// E.g. scale 1, w = 120, h = 400: the name takes 30 px, the slider sits at x = 28, 64 wide and 370
// high, and the meter at x = 34, 52 wide.
void LevelSlider::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto nameH = juce::jmin (h, (int)std::nearbyint (30.0f * scale));
    const auto margin = (int)std::nearbyint (28.0f * scale);
    altLookAndFeel.scale = scale;

    nameLabel.setBounds (0, 0, w, nameH);
    slider.setBounds (margin, nameH, juce::jmax (0, w - 2 * margin), juce::jmax (0, h - nameH));
    // The meter is inset 6 px within the slider's horizontal span on each side, with the same top
    // and height.
    meter.setBounds (margin + 6, nameH, juce::jmax (0, w - 2 * margin - 12), juce::jmax (0, h - nameH));
    updateMeterBackdrop();
}
