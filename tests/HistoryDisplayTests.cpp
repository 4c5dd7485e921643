#include "DisplayTestHelpers.h"
#include "core/SharedTables.h"
#include "ui/components/FFTDisplay.h"
#include "ui/components/HistoryDisplays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

using display_test::sameArgb;
using display_test::sameRgb;
using display_test::snapshot;

namespace
{
const juce::Colour inputFill =
    secondHighlightColour.interpolatedWith (juce::Colours::grey, 0.33f).withAlpha ((juce::uint8)0x80);
const juce::Colour scanLine = juce::Colours::darkgrey.withAlpha ((juce::uint8)0x1a);

template <typename Display>
void fill (Display& display, float input, float output)
{
    std::fill (std::begin (display.inputHistory), std::end (display.inputHistory), input);
    std::fill (std::begin (display.outputHistory), std::end (display.outputHistory), output);
}

// The first odd row (even rows carry the scan lines) that a fill covers in column x.
int filledFromRow (const juce::Image& image, int x)
{
    for (int y = 1; y < image.getHeight(); y += 2)
        if (image.getPixelAt (x, y).getAlpha() > 0)
            return y;

    return image.getHeight();
}
} // namespace

TEST (GateDisplay, ColumnsMapToEntriesAndFillsUseTheirColours)
{
    GateDisplay display;
    display.setSize (255, 200);

    // One full-height entry at a time: only the two pixel columns beside its vertex fill up high.
    for (const int entry : {1, 100, 254})
    {
        SCOPED_TRACE (entry);
        fill (display, 0.0f, 0.0f);
        display.inputHistory[entry] = 1.0f;
        const auto image = snapshot (display);

        EXPECT_GT (image.getPixelAt (entry - 1, 21).getAlpha(), 0);
        EXPECT_GT (image.getPixelAt (entry, 21).getAlpha(), 0);
        EXPECT_EQ (image.getPixelAt (entry - 2, 21).getAlpha(), 0);

        if (entry + 1 < 255)
        {
            EXPECT_EQ (image.getPixelAt (entry + 1, 21).getAlpha(), 0);
        }
    }

    // A gate closed on a signal: input up, output down; the gated part shows in the input colour.
    display.setSize (260, 225);
    fill (display, 0.8f, 0.4f);
    const auto image = snapshot (display);

    EXPECT_EQ (image.getPixelAt (130, 41).getAlpha(), 0);
    EXPECT_TRUE (sameArgb (image.getPixelAt (130, 40), scanLine, 5));
    EXPECT_TRUE (sameArgb (image.getPixelAt (130, 91), inputFill, 2));
    EXPECT_TRUE (sameArgb (image.getPixelAt (130, 181), mainHighlightColour, 0));
    EXPECT_TRUE (sameArgb (image.getPixelAt (130, 180), mainHighlightColour.overlaidWith (scanLine), 2));

    // A level above full scale is cut off at the top edge.
    fill (display, 1.5f, 0.0f);
    EXPECT_TRUE (sameArgb (snapshot (display).getPixelAt (130, 1), inputFill, 2));
}

TEST (HistoryDisplays, EveryWidthReadsOnlyTheHistory)
{
    // The array after each history starts with a full-scale value that must never show at the right edge.
    auto gate = std::make_unique<GateDisplay>();
    auto comp = std::make_unique<CompDisplay>();
    fill (*gate, 0.25f, 0.0f);
    fill (*comp, 0.25f, 0.0f);
    gate->outputHistory[0] = 1.0f;
    comp->outputHistory[0] = 1.0f;
    comp->gainHistory[0] = 1.0f;

    for (int width = 1; width <= 1888; ++width)
    {
        for (auto* display : {static_cast<juce::Component*> (gate.get()), static_cast<juce::Component*> (comp.get())})
        {
            display->setSize (width, 9);
            const auto image = snapshot (*display);
            const int x = width - 1;

            // The newest entries legitimately reach the top at the left edge of the narrowest displays.
            if (width < 4)
                continue;

            // Only the quarter-height input fill stands at the right edge.
            ASSERT_EQ (image.getPixelAt (x, 1).getAlpha(), 0) << width;
            ASSERT_GT (image.getPixelAt (x, 8).getAlpha(), 0) << width;
        }
    }
}

TEST (CompDisplay, AnEmptyHistoryShowsNoReduction)
{
    CompDisplay display;
    display.setSize (260, 225);
    const auto image = snapshot (display);

    // Only the gain line along the top edge and the scan lines: nothing suggests reduction.
    for (int y = 2; y < 225; ++y)
        for (const int x : {0, 100, 259})
            ASSERT_LT (image.getPixelAt (x, y).getAlpha(), 0x30) << x << ", " << y;
}

TEST (CompDisplay, GainLineAndFillsFollowTheHistories)
{
    CompDisplay display;
    display.setSize (260, 225);
    const auto gainColour = variationColour.withAlpha ((juce::uint8)0x80);
    const auto setGain = [&display] (float gain)
    { std::fill (std::begin (display.gainHistory), std::end (display.gainHistory), gain); };

    // No gain reduction: the gain line runs along the top edge.
    fill (display, 0.0f, 0.0f);
    setGain (1.0f);
    auto image = snapshot (display);

    for (const int x : {0, 77, 200, 259})
    {
        EXPECT_TRUE (sameRgb (image.getPixelAt (x, 0), gainColour.overlaidWith (scanLine), 3)) << x;
        EXPECT_EQ (image.getPixelAt (x, 1).getAlpha(), 0) << x;
        EXPECT_EQ (image.getPixelAt (x, 223).getAlpha(), 0) << x;
    }

    // Output over input, the gain line (2 pixels wide around y = 112) over both.
    fill (display, 0.8f, 0.4f);
    setGain (1.0f - 112.0f / 225.0f);
    image = snapshot (display);
    EXPECT_TRUE (sameArgb (image.getPixelAt (60, 81), inputFill, 2));
    EXPECT_TRUE (sameArgb (image.getPixelAt (60, 201),
                           inputFill.overlaidWith (mainHighlightColour.withAlpha ((juce::uint8)0xab)), 3));
    EXPECT_TRUE (sameArgb (image.getPixelAt (60, 111), inputFill.overlaidWith (gainColour), 3));
    EXPECT_TRUE (sameArgb (image.getPixelAt (60, 115), inputFill, 2));

    // The newest entry is drawn at the left edge, the oldest at the right.
    fill (display, 0.0f, 0.0f);
    setGain (0.0f);
    display.inputHistory[0] = 1.0f;
    image = snapshot (display);
    EXPECT_LT (filledFromRow (image, 0), 120);
    EXPECT_EQ (filledFromRow (image, 259), 225);
}

TEST (FFTDisplay, EmptyPathsPaintNothingAndTheFadeEndsAtTheBottom)
{
    FFTDisplay display;
    display.setSize (300, 178);
    const auto empty = snapshot (display);

    for (int y = 0; y < 178; y += 3)
        for (int x = 0; x < 300; x += 3)
            ASSERT_EQ (empty.getPixelAt (x, y).getAlpha(), 0);

    // The post-equaliser spectrum as a block over the whole area, then a lower display.
    display.spectrumPathB.addRectangle (0.0f, 0.0f, 300.0f, 178.0f);
    display.setSize (300, 100);
    const auto image = snapshot (display);

    EXPECT_TRUE (sameRgb (image.getPixelAt (150, 50), secondHighlightColour, 3));
    EXPECT_NEAR (image.getPixelAt (150, 2).getAlpha(), 0x80, 5);
    EXPECT_NEAR (image.getPixelAt (150, 50).getAlpha(), 0x40, 5);
    EXPECT_LT (image.getPixelAt (150, 99).getAlpha(), 4);

    // The pre-equaliser spectrum alone is fainter and greyer.
    display.spectrumPathB.clear();
    display.spectrumPathA.addRectangle (0.0f, 0.0f, 300.0f, 100.0f);
    const auto pre = snapshot (display);
    EXPECT_NEAR (pre.getPixelAt (150, 2).getAlpha(), 0x40, 5);
    EXPECT_TRUE (sameRgb (pre.getPixelAt (150, 10), display.preColour, 6));
}

// Over an opaque backdrop the display composes its pixels itself: it must look as the paths drawn by the
// renderer, over ragged outlines with steep jumps, ones touching the top and the bottom, and either on top.
TEST (FFTDisplay, ComposedOutlinesLookAsThePathsDrawn)
{
    constexpr int w = 400, h = 150;
    FFTDisplay composed, drawn;

    juce::Image backdrop (juce::Image::RGB, w, h, false);
    {
        juce::Graphics g (backdrop);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff202830), 0.0f, 0.0f, juce::Colour (0xff101010),
                                                 (float)w, (float)h, true));
        g.fillAll();
    }

    juce::Random random (7);
    std::vector<float> pre (w), post (w);

    for (int x = 0; x < w; ++x)
    {
        const auto noise = random.nextFloat() * 30.0f;
        const auto y = 0.5f * h + 0.4f * h * std::sin ((float)x * 0.05f) + noise;
        pre[(size_t)x] = juce::jlimit (0.0f, (float)h, x % 97 < 3 ? 0.0f : y);
        post[(size_t)x] = juce::jlimit (0.0f, (float)h, y + (x < w / 2 ? -25.0f : 25.0f) + noise);
    }

    for (auto* display : {&composed, &drawn})
    {
        display->setSize (w, h);
        display->setBackdrop (backdrop);
        ASSERT_TRUE (display->isOpaque());
        display->outlineA = pre;
        display->outlineB = post;
        FFTDisplay::buildOutline (display->spectrumPathA, pre, (float)h);
        FFTDisplay::buildOutline (display->spectrumPathB, post, (float)h);
    }

    // Only a rebuild's repaint composes the picture; until then the display draws its paths.
    composed.changedRegion = composed.getLocalBounds();
    composed.repaintChanged();
    const auto difference = display_test::rgbDifference (snapshot (composed), snapshot (drawn));
    // The composed outlines are joined round, the renderer's bevelled: only the tips of sharp spikes differ.
    EXPECT_LT (difference.mean, 1.0);
    EXPECT_LE (difference.largest, 64);
}

TEST (GradientBackground, CornersFollowTheRadius)
{
    GradientBackground panel;
    panel.topColour = juce::Colour (0x80101010);
    panel.bottomColour = juce::Colour (0x80060606);
    panel.outlineColour = juce::Colours::white.withAlpha ((juce::uint8)0x40);

    for (const float radius : {0.0f, 5.0f})
    {
        SCOPED_TRACE (radius);
        panel.cornerRadius = radius;
        panel.setSize (200, 120);
        const auto image = snapshot (panel);

        if (radius == 0.0f)
            EXPECT_GT (image.getPixelAt (0, 0).getAlpha(), 0x80);
        else
            EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);

        // Edges carry the outline over the fill; inside there is only the fill.
        EXPECT_GT (image.getPixelAt (100, 0).getAlpha(), image.getPixelAt (100, 60).getAlpha());
        EXPECT_GT (image.getPixelAt (0, 60).getAlpha(), image.getPixelAt (100, 60).getAlpha());
        EXPECT_NEAR (image.getPixelAt (100, 60).getAlpha(), 0x80, 2);
    }

    // Without the outline and with square corners the whole rectangle is the gradient.
    panel.drawOutline = false;
    panel.cornerRadius = 0.0f;
    const auto plain = snapshot (panel);
    EXPECT_NEAR (plain.getPixelAt (0, 0).getAlpha(), 0x80, 2);
    EXPECT_NEAR (plain.getPixelAt (199, 119).getAlpha(), 0x80, 2);
}
