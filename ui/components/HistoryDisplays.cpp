/*
 * Keeps two scrolling level graphs. push sends each tick's published levels through pushHistory,
 * which shifts a history one slot toward its end, writes the square-rooted newest value at index 0
 * and repaints only when an entry moved. paint maps each pixel column x to the index
 * historyScale·x/w, so the newest entry sits at the left edge. GateDisplay fills input and output
 * areas from the nearest entries. CompDisplay walks from right to left, interpolating between
 * neighbouring entries and easing each line halfway toward its target per column, and strokes the
 * gain over the filled areas.
 */
#include "HistoryDisplays.h"

#include "../../core/SharedTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// The last index of the 256-entry histories both displays hold; every index is clamped to it.
constexpr int lastEntry = 255;

// Scrolls newest into the history; false when that changed nothing (every entry already equal to it).
template <size_t capacity>
bool pushHistory (float (&history)[capacity], int historySize, float newest)
{
    // A historySize above the array's capacity is cut to it, so the shift can't run past the end;
    // zero or less leaves nothing to scroll.
    const int size = juce::jmin (historySize, (int)capacity);

    if (size <= 0)
        return false;

    // A steady level, such as silence at 0 in every slot, scrolls nothing and so causes no
    // repaint.
    if (std::all_of (history, history + size, [newest] (float v) { return v == newest; }))
        return false;

    // The ranges overlap, hence memmove. Slots 0..size-2 move to 1..size-1 and the oldest entry
    // drops out, so a size of 256 moves 255 floats.
    std::memmove (history + 1, history, sizeof (float) * (size_t)(size - 1));
    history[0] = newest;
    return true;
}

// A published level as the graphs show it: its square root.
float shown (float level) { return std::sqrt (juce::jmax (0.0f, level)); }

juce::Colour inputFillColour()
{
    return secondHighlightColour.interpolatedWith (juce::Colours::grey, 0.33f).withAlpha ((juce::uint8)0x80);
}

// Draws one-pixel rows on every even y as a faint overlay over the filled graph.
void paintScanLines (juce::Graphics& g, int width, int height)
{
    if (width <= 0)
        return;

    g.setColour (juce::Colours::darkgrey.withAlpha ((juce::uint8)0x1a));

    for (int y = 0; y < height; y += 2)
        g.fillRect (0, y, width, 1);
}
} // namespace

bool GateDisplay::push (float inputLevel, float outputLevel)
{
    // The |= (not ||) makes the second history scroll even when the first already changed.
    bool changed = pushHistory (inputHistory, historySize, shown (inputLevel));
    changed |= pushHistory (outputHistory, historySize, shown (outputLevel));

    if (changed)
        repaint();

    return changed;
}

bool CompDisplay::push (float inputLevel, float outputLevel, float gain)
{
    // Every history scrolls on every call, whichever of them changed.
    bool changed = pushHistory (inputHistory, historySize, shown (inputLevel));
    changed |= pushHistory (outputHistory, historySize, shown (outputLevel));
    changed |= pushHistory (gainHistory, historySize, shown (gain));

    if (changed)
        repaint();

    return changed;
}

void GateDisplay::paint (juce::Graphics& g)
{
    const auto w = (float)getWidth(), h = (float)getHeight();
    juce::Path input, output;
    input.startNewSubPath (0.0f, h);
    output.startNewSubPath (0.0f, h);

    for (int x = 0; (float)x < w; ++x)
    {
        // With w = 512 and historyScale 255, column 256 gives 127.5, which rounds to entry 128.
        const int i = juce::jlimit (0, lastEntry, juce::roundToInt (historyScale * (float)x / w));
        // A value of 1 reaches the top edge (y 0) and 0 lies on the bottom edge.
        input.lineTo ((float)x, (1.0f - inputHistory[i]) * h);
        output.lineTo ((float)x, (1.0f - outputHistory[i]) * h);
    }

    for (auto* path : {&input, &output})
    {
        path->lineTo (w, h);
        path->closeSubPath();
    }

    g.setColour (inputFillColour());
    g.fillPath (input);
    g.setColour (mainHighlightColour);
    g.fillPath (output);

    paintScanLines (g, getWidth(), getHeight());
}

void CompDisplay::paint (juce::Graphics& g)
{
    const int width = getWidth();
    const auto w = (float)width, h = (float)getHeight();

    // A zero width would make the division by w below undefined, so only the scan lines are drawn.
    if (width > 0)
    {
        juce::Path input, output, gain;
        input.startNewSubPath (w, h);
        output.startNewSubPath (w, h);
        float yIn = 0.0f, yOut = 0.0f, yGain = 0.0f;

        for (int x = width; x >= 0; --x)
        {
            // With w = 510, column 255 gives p = 127.5, so i = 127, t = 0.5, and the value is the
            // mean of entries 127 and 128.
            const float p = juce::jlimit (0.0f, (float)lastEntry, historyScale * (float)x / w);
            const int i = juce::jmin ((int)p, lastEntry);
            const float t = p - (float)i;
            const int next = juce::jmin (i + 1, lastEntry);
            const auto at = [i, next, t] (const float (&history)[256])
            { return history[i] + t * (history[next] - history[i]); };

            const float targetIn = (1.0f - at (inputHistory)) * h;
            const float targetOut = (1.0f - at (outputHistory)) * h;
            const float targetGain = (1.0f - at (gainHistory)) * h;

            // The rightmost column seeds each line at its target without easing and starts the
            // gain path there.
            if (x == width)
            {
                yIn = targetIn;
                yOut = targetOut;
                yGain = targetGain;
                gain.startNewSubPath ((float)x, yGain);
            }
            else
            {
                // Each column closes half the remaining gap: a jump of h shows as h/2, then 3h/4,
                // so changes trail off toward the newer, left side.
                yIn += 0.5f * (targetIn - yIn);
                yOut += 0.5f * (targetOut - yOut);
                yGain += 0.5f * (targetGain - yGain);
                gain.lineTo ((float)x, yGain);
            }

            input.lineTo ((float)x, yIn);
            output.lineTo ((float)x, yOut);
        }

        for (auto* path : {&input, &output})
        {
            path->lineTo (0.0f, h);
            path->closeSubPath();
        }

        g.setColour (inputFillColour());
        g.fillPath (input);
        g.setColour (mainHighlightColour.withAlpha ((juce::uint8)0xab));
        g.fillPath (output);
        g.setColour (variationColour.withAlpha ((juce::uint8)0x80));
        g.strokePath (gain, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    paintScanLines (g, getWidth(), getHeight());
}
