/*
 * Tests the curve editor of a five-band EQ through simulated mouse and wheel input on a headless
 * display. The checks cover how handles map between frequency/gain and plot pixels, what drags and
 * the wheel write to the processor's parameters, which host gestures they open and close, and how
 * the band and combined curves are drawn. Each test uses a fresh fixture holding a processor and
 * an editor bound to its parameter references. `setBand` mirrors outside changes into the editor's
 * own band state. The mouse helpers and `GestureLog` turn input into parameter values and gesture
 * counts that the tests compare against hand-worked mappings.
 */
#include "MouseTestHelpers.h"

#include "core/SharedTables.h"
#include "processor/PluginProcessor.h"
#include "tools/HeadlessDisplay.h"
#include "ui/components/CurveEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

using namespace sorvtest;

namespace
{
using Coefficients = juce::dsp::IIR::Coefficients<float>;

// Reads the parameter in its real units, such as Hz or dB, rather than its normalised 0..1 value.
float valueOf (const juce::RangedAudioParameter& p) { return p.convertFrom0to1 (p.getValue()); }

// Goes through the host-notifying setter so the editor hears the change as it would from
// automation.
void setValue (juce::RangedAudioParameter& p, float value) { p.setValueNotifyingHost (p.convertTo0to1 (value)); }

// The y of each column's point in a curve path.
std::map<int, float> pointsByColumn (const juce::Path& path)
{
    // Keyed by the rounded x, so two points landing in one column keep only the later y. Curve
    // segments are skipped, and only move and line points count.
    std::map<int, float> points;

    for (juce::Path::Iterator it (path); it.next();)
        if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
            points[juce::roundToInt (it.x1)] = it.y1;

    return points;
}

// Sets the editor to 944×178, which the first test asserts gives a plot of 942×176. The tests'
// mappings then read: x = 942·log2(f/20)/9.9, and y = 88 − dB·176/48 for handles.
struct CurveEditorTest : public ::testing::Test
{
    CurveEditorTest()
    {
        // Harmless X errors from the popup window would otherwise abort the headless run.
        ignoreX11Errors(); // the mode menu opens a window
        editor->setSize (944, 178);
    }

    // Band indices run 0 (low) to 4 (high), in the same order as `editor->bands` and
    // `editor->handles`.
    juce::RangedAudioParameter& frequencyOf (int band) const
    {
        auto& r = processor.parameterReferences;
        juce::RangedAudioParameter* list[]{&r.eqLowFreq, &r.eqLowMidFreq, &r.eqMidFreq, &r.eqHighMidFreq,
                                           &r.eqHighFreq};
        return *list[band];
    }

    juce::RangedAudioParameter& gainOf (int band) const
    {
        auto& r = processor.parameterReferences;
        juce::RangedAudioParameter* list[]{&r.eqLowGain, &r.eqLowMidGain, &r.eqMidGain, &r.eqHighMidGain,
                                           &r.eqHighGain};
        return *list[band];
    }

    juce::RangedAudioParameter& qOf (int band) const
    {
        auto& r = processor.parameterReferences;
        juce::RangedAudioParameter* list[]{&r.eqLowQ, &r.eqLowMidQ, &r.eqMidQ, &r.eqHighMidQ, &r.eqHighQ};
        return *list[band];
    }

    // As the EQ page does when a band's settings change elsewhere.
    void setBand (int band, float frequency, float q, float dB, int mode, bool enabled = true)
    {
        auto& b = editor->bands[(size_t)band];
        // Gain is stored linear, with −100 dB as the floor for the conversion. The fields go in
        // the order frequency, Q, gain, mode, enabled.
        b = {frequency, q, juce::Decibels::decibelsToGain (dB, -100.0f), mode, enabled};
        // The band entry is written before both calls, because each is given only the index and
        // works from `bands`.
        editor->moveHandleToBand (band);
        editor->updateBandParams (band);
    }

    juce::Point<float> handleCentre (int band) const { return editor->handles[(size_t)band].getCentre().toFloat(); }

    // Press on a band's handle, drag to each point, release at the last.
    void dragBand (int band, std::initializer_list<juce::Point<float>> points)
    {
        const auto start = handleCentre (band);
        // The drag starts at the handle's centre, so the press lands on the handle whatever its
        // position.
        press (*editor, start);
        auto last = start;

        for (auto p : points)
        {
            // Each drag event is reported against the original press point, so only the final
            // point decides the outcome.
            drag (*editor, start, p);
            last = p;
        }

        release (*editor, start, last);
    }

    float W() const { return (float)editor->plotWidth; }
    float H() const { return (float)editor->plotHeight; }

    // Declared before `editor`, so the processor is built first and destroyed last, outliving the
    // editor that refers to its parameters.
    AmbrelAudioProcessor processor;
    std::unique_ptr<CurveEditor> editor = std::make_unique<CurveEditor> (processor.parameterReferences);
};
} // namespace

TEST_F (CurveEditorTest, HandlesSitWhereTheMappingsPlaceThem)
{
    ASSERT_EQ (editor->plotWidth, 942);
    ASSERT_EQ (editor->plotHeight, 176);

    struct Case
    {
        float frequency, dB;
        float x, y;
    };

    // The top of the plotted span is 9.9 octaves above 20 Hz, which is about 19.1 kHz.
    const float top = 20.0f * std::exp2 (9.9f);
    // A worked example: 24 dB maps to y = 88 − 24·176/48 = 0, and −24 dB maps to 176. The centre
    // frequency 20·2^4.95 lands at x = 471, half of 942.
    const Case cases[]{{20.0f, 0.0f, 0.0f, 88.0f},
                       {top, 0.0f, 942.0f, 88.0f},
                       {20.0f * std::exp2 (4.95f), 24.0f, 471.0f, 0.0f},
                       {1000.0f, -24.0f, 942.0f * std::log2 (50.0f) / 9.9f, 176.0f},
                       {20000.0f, 12.0f, 942.0f * std::log2 (1000.0f) / 9.9f, 44.0f}};

    for (const auto& c : cases)
    {
        setBand (2, c.frequency, 1.0f, c.dB, 0);
        EXPECT_NEAR (handleCentre (2).x, c.x, 0.51f) << c.frequency;
        EXPECT_NEAR (handleCentre (2).y, c.y, 0.51f) << c.dB;
        // The handle keeps its size wherever it is moved.
        EXPECT_EQ (editor->handles[2].getWidth(), 15);
    }

    // 20 kHz, the top of the parameter's range, lies slightly beyond the plot.
    EXPECT_GT (handleCentre (2).x, W());
}

TEST_F (CurveEditorTest, DraggingAHandleSetsFrequencyAndGainToTheMappedValues)
{
    struct Case
    {
        juce::Point<float> pointer;
        float frequency, dB;
        float handleX, handleY;
    };

    const float w = W(), h = H();
    // The pointer is clamped to the 944×178 component, not the 942×176 plot. For example, (2000,
    // 500) is held at (944, 178), giving a frequency past the plot's top. The gain would be 24 −
    // 48·178/176 ≈ −24.5 dB, but the parameter stops it at −24.
    const Case cases[]{
        {{471.0f, 44.0f}, 20.0f * std::exp2 (9.9f * 471.0f / w), 24.0f - 48.0f * 44.0f / h, 471.0f, 44.0f},
        {{100.0f, 150.0f}, 20.0f * std::exp2 (9.9f * 100.0f / w), 24.0f - 48.0f * 150.0f / h, 100.0f, 150.0f},
        // Outside the component the pointer is held at its edges; the parameters keep to their ranges.
        {{-30.0f, -10.0f}, 20.0f, 24.0f, 0.0f, 0.0f},
        {{2000.0f, 500.0f}, 20.0f * std::exp2 (9.9f * 944.0f / w), -24.0f, 944.0f, 178.0f},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pointer.toString());
        setBand (2, 750.0f, 1.0f, 0.0f, 0);
        dragBand (2, {c.pointer});

        // A relative tolerance of 0.2%, since the frequency spans three decades.
        EXPECT_NEAR (valueOf (frequencyOf (2)), c.frequency, c.frequency * 2.0e-3f);
        EXPECT_NEAR (valueOf (gainOf (2)), c.dB, 0.02f);
        EXPECT_NEAR (valueOf (qOf (2)), 1.0f, 1.0e-4f);
        EXPECT_EQ (handleCentre (2), juce::Point<float> (c.handleX, c.handleY));
        // Releasing always clears the selection.
        EXPECT_EQ (editor->selectedBand, -1);
    }
}

TEST_F (CurveEditorTest, EndBandModesDecideWhatTheVerticalDragSets)
{
    setValue (gainOf (0), 6.0f);

    struct Case
    {
        int mode;
        float pointerY;
        float q, handleY;
    };

    const float h = H();
    // With the gain fixed at 6 dB, a 12 dB end band turns vertical motion into Q. Half height
    // expects 1.3375, not the linear midpoint 5.05. A 6 dB band pins its handle to mid-height and
    // leaves Q at 2.
    const Case cases[]{
        {2, 0.0f, 10.0f, 0.0f},           // 12 dB filter: the top is Q 10
        {2, h, 0.1f, h},                  // the bottom Q 0.1
        {2, h / 2.0f, 1.3375f, h / 2.0f}, // the middle 0.1 + 9.9 / 8
        {1, 10.0f, 2.0f, h / 2.0f},       // 6 dB filter: only sideways
        {1, 170.0f, 2.0f, h / 2.0f},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.mode) + " at " + juce::String (c.pointerY));
        // Q is reset each pass because the mode-2 cases change it.
        setValue (qOf (0), 2.0f);
        editor->chooseMode (0, c.mode);
        dragBand (0, {{300.0f, c.pointerY}});

        EXPECT_NEAR (valueOf (qOf (0)), c.q, 1.0e-3f);
        EXPECT_NEAR (valueOf (gainOf (0)), 6.0f, 1.0e-4f);
        EXPECT_NEAR (valueOf (frequencyOf (0)), 20.0f * std::exp2 (9.9f * 300.0f / W()), 0.5f);
        EXPECT_EQ (handleCentre (0), juce::Point<float> (300.0f, c.handleY));
    }
}

TEST_F (CurveEditorTest, WheelScalesQWithinItsLimitsAsOneGestureEach)
{
    struct Case
    {
        int band, mode;
        float frequency, startQ;
        std::vector<float> deltas;
        float q;
    };

    // The expectations imply that each wheel event multiplies Q by 1.2 upward or 0.8 downward,
    // whatever its size, then clamps to 0.1..10. For example, 9 × 1.2 = 10.8 becomes 10, and 0.11
    // × 0.8 = 0.088 becomes 0.1.
    const Case cases[]{
        {2, 0, 1000.0f, 1.0f, {1.0f}, 1.2f},   {2, 0, 1000.0f, 1.0f, {1.0f, 1.0f}, 1.44f},
        {1, 0, 150.0f, 0.11f, {-1.0f}, 0.1f},  {3, 0, 5000.0f, 9.0f, {0.5f}, 10.0f},
        {4, 2, 12000.0f, 1.0f, {-0.3f}, 0.8f}, {0, 1, 40.0f, 1.0f, {1.0f}, 1.0f}, // a 6 dB end band ignores the wheel
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.band);
        setValue (qOf (c.band), c.startQ);
        setBand (c.band, c.frequency, c.startQ, 0.0f, c.mode);
        const auto handleBefore = editor->handles[(size_t)c.band];

        // Created after `setBand`, so only gestures from the wheel are counted.
        GestureLog log (processor);

        for (auto delta : c.deltas)
            wheel (*editor, handleCentre (c.band), delta);

        EXPECT_NEAR (editor->bands[(size_t)c.band].q, c.q, 1.0e-5f);
        EXPECT_NEAR (valueOf (qOf (c.band)), c.q, 1.0e-4f);
        // Q has no position on the plot, so the wheel must not move the handle.
        EXPECT_EQ (editor->handles[(size_t)c.band], handleBefore);

        // Each wheel event is its own begin/end pair on the Q parameter. A 6 dB end band opens
        // none.
        const int steps = c.mode == 1 ? 0 : (int)c.deltas.size();
        EXPECT_EQ (log.begun (qOf (c.band)), steps);
        EXPECT_EQ (log.totalBegun(), steps);
        EXPECT_TRUE (log.balanced());
    }
}

TEST_F (CurveEditorTest, RightClickOffersModesOnlyOnEndBands)
{
    auto& lowMode = processor.parameterReferences.eqLowMode;
    auto& highMode = processor.parameterReferences.eqHighMode;

    for (int band = 0; band < CurveEditor::bandCount; ++band)
    {
        // A right press never selects a band. On the end bands it opens the mode menu, which
        // `dismissAllActiveMenus` then reports as closed.
        press (*editor, handleCentre (band), juce::ModifierKeys::rightButtonModifier);
        EXPECT_EQ (editor->selectedBand, -1);
        EXPECT_EQ (juce::PopupMenu::dismissAllActiveMenus(), band == 0 || band == 4) << band;
        runMessageLoop (30); // dismissed menus go on the message loop
        release (*editor, handleCentre (band), handleCentre (band), juce::ModifierKeys::rightButtonModifier);
    }

    // The current mode is ticked; picking another sets the mode parameter without a gesture.
    GestureLog log (processor);
    // Setting the mode from code opens no host gesture, as the later check on `log` shows.
    editor->chooseMode (4, 2);
    EXPECT_EQ (highMode.getIndex(), 2);
    EXPECT_EQ (editor->bands[4].mode, 2);
    EXPECT_EQ (lowMode.getIndex(), 0);

    auto menu = editor->createModeMenu (4);
    juce::StringArray ticked, names;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        names.add (it.getItem().text);

        if (it.getItem().isTicked)
            ticked.add (it.getItem().text);
    }

    EXPECT_EQ (names, eqModeNames);
    // Only the mode chosen just above is ticked.
    EXPECT_EQ (ticked, juce::StringArray ("Filter 12dB"));

    editor->chooseMode (0, 1);
    EXPECT_EQ (lowMode.getIndex(), 1);
    // Switching the low band to a 6 dB filter moves its handle straight to mid-height.
    EXPECT_EQ (handleCentre (0).y, H() / 2.0f);
    EXPECT_EQ (log.totalBegun(), 0);
}

TEST_F (CurveEditorTest, DisabledHandlesAreInvisibleButStillTakeDrags)
{
    // A row inside the handle, clear of the curves on the 0 dB row and of the grid.
    const auto probe = [this] (int band)
    {
        const auto image = renderOwn (*editor);
        const auto c = editor->handles[(size_t)band].getCentre();
        return image.getPixelAt (c.x, c.y + 4);
    };

    ASSERT_TRUE (sameRgb (probe (2), mainHighlightColour, 6)) << probe (2).toDisplayString (true);
    EXPECT_GT (probe (2).getAlpha(), 0x20);

    editor->bands[2].enabled = false;
    // The handle is drawn fully transparent, but its hit area stays in place.
    EXPECT_EQ (probe (2).getAlpha(), 0);

    dragBand (2, {{200.0f, 60.0f}});
    // The drag still writes through the same mapping as for an enabled band.
    EXPECT_NEAR (valueOf (frequencyOf (2)), 20.0f * std::exp2 (9.9f * 200.0f / W()), 0.1f);
    EXPECT_NEAR (valueOf (gainOf (2)), 24.0f - 48.0f * 60.0f / H(), 0.02f);
}

TEST_F (CurveEditorTest, EveryGestureBegunIsEndedOnce)
{
    struct Case
    {
        const char* name;
        int band, mode;
        juce::ModifierKeys button;
        int modeMidDrag; // -1: unchanged
        int gestures;    // begun by the press
    };

    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    const auto middle = juce::ModifierKeys (juce::ModifierKeys::middleButtonModifier);
    const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);

    // A press opens two gestures (frequency plus gain or Q), or just frequency for a 6 dB end
    // band, and none for a right press. Changing the mode mid-drag keeps the gestures opened at
    // the press, and they must all still close once.
    const Case cases[]{
        {"inner band", 2, 0, left, -1, 2},
        {"shelf end band", 0, 0, left, -1, 2},
        {"12 dB end band", 4, 2, left, -1, 2},
        {"6 dB end band", 0, 1, left, -1, 1},
        {"shelf turned into a 12 dB filter mid-drag", 0, 0, left, 2, 2},
        {"6 dB filter turned into a shelf mid-drag", 4, 1, left, 0, 1},
        {"12 dB filter turned into a 6 dB filter mid-drag", 0, 2, left, 1, 2},
        {"middle button", 2, 0, middle, -1, 2},
        {"right button", 4, 0, right, -1, 0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setBand (c.band, 500.0f, 1.0f, 0.0f, c.mode);
        GestureLog log (processor);

        const auto start = handleCentre (c.band);
        press (*editor, start, c.button);
        EXPECT_EQ (log.totalBegun(), c.gestures);
        drag (*editor, start, start + juce::Point<float> (20.0f, 10.0f), c.button);

        // Simulates the EQ page changing the band's mode while the drag is held.
        if (c.modeMidDrag >= 0)
            setBand (c.band, 600.0f, 1.0f, 0.0f, c.modeMidDrag);

        drag (*editor, start, start + juce::Point<float> (40.0f, 20.0f), c.button);
        release (*editor, start, start + juce::Point<float> (40.0f, 20.0f), c.button);
        // Closes the menu the right-button case opens, so it cannot leak into the next case.
        juce::PopupMenu::dismissAllActiveMenus();

        EXPECT_EQ (log.totalBegun(), c.gestures);
        EXPECT_TRUE (log.balanced());
        EXPECT_EQ (editor->selectedBand, -1);
    }

    // An editor closed in the middle of a drag ends the drag's gestures too.
    GestureLog log (processor);
    press (*editor, handleCentre (1));
    drag (*editor, handleCentre (1), {50.0f, 50.0f});
    // Destroying the editor mid-drag must end both gestures opened by the press on band 1.
    editor.reset();
    EXPECT_EQ (log.totalBegun(), 2);
    EXPECT_TRUE (log.balanced());
}

TEST_F (CurveEditorTest, CombinedCurveFollowsAmountAndSwitch)
{
    const float h = H();
    // The curve's own mapping scales by h − 1 rather than h. At 0 dB this gives 176 − 87.5 = 88.5.
    const auto yOf = [h] (double magnitude)
    { return h - (float)(20.0 * std::log10 (magnitude) + 24.0) * (h - 1.0f) / 48.0f; };

    setBand (0, 100.0f, 0.707f, 12.0f, 0);
    setBand (4, 5000.0f, 0.707f, -12.0f, 0);

    for (int band : {1, 2, 3})
        editor->bands[(size_t)band].enabled = false;

    setValue (processor.parameterReferences.eqAmount, 0.0f);
    const auto image = renderOwn (*editor);

    // At amount 0 the combined curve lies on the 0 dB row, while each band keeps its own shape.
    const auto combined = pointsByColumn (editor->combinedPath);
    // One point per plot column, numbered 1 to 942.
    ASSERT_EQ ((int)combined.size(), editor->plotWidth);

    for (const auto& [column, y] : combined)
        ASSERT_NEAR (y, yOf (1.0), 1.0e-3f) << column;

    // The band curves keep their full ±12 dB even at amount 0. Band 0 is read at the leftmost
    // column, and band 4 at the rightmost.
    EXPECT_NEAR (pointsByColumn (editor->bandPaths[0]).at (1), yOf (juce::Decibels::decibelsToGain (12.0)), 0.3f);
    EXPECT_NEAR (pointsByColumn (editor->bandPaths[4]).at (942), yOf (juce::Decibels::decibelsToGain (-12.0)), 0.5f);

    // Its colour: saturated while the EQ is on, grey while it is off.
    const int column = 30, row = (int)yOf (1.0);
    const auto on = image.getPixelAt (column, row);
    // "Saturated" is checked as red exceeding green by more than 60.
    EXPECT_GT ((int)on.getRed() - (int)on.getGreen(), 60) << on.toDisplayString (true);

    // Switching the EQ off is reported to the editor through the parameter, and only the colour
    // may change, not the path.
    processor.parameterReferences.eqOnOff.setValueNotifyingHost (0.0f);
    EXPECT_FALSE (editor->eqEnabled);
    const auto off = renderOwn (*editor).getPixelAt (column, row);
    EXPECT_LT (std::abs ((int)off.getRed() - (int)off.getGreen()), 8) << off.toDisplayString (true);
    EXPECT_EQ (pointsByColumn (editor->combinedPath), combined);
}

TEST_F (CurveEditorTest, CombinedCurveAtFullAmountIsTheProductOfTheBands)
{
    struct Band
    {
        float frequency, q, dB;
        int mode;
    };

    // Band 0 is in mode 2 and matches a high-pass reference, so its 0 dB gain plays no part. Band
    // 4 in mode 0 matches a high shelf, and bands 1 to 3 match peak filters.
    const Band settings[]{{60.0f, 0.9f, 0.0f, 2},
                          {200.0f, 2.0f, 6.0f, 0},
                          {1000.0f, 1.0f, -8.0f, 0},
                          {4000.0f, 0.5f, 3.0f, 0},
                          {9000.0f, 0.8f, -6.0f, 0}};

    for (int b = 0; b < 5; ++b)
        setBand (b, settings[b].frequency, settings[b].q, settings[b].dB, settings[b].mode);

    setValue (processor.parameterReferences.eqAmount, 100.0f);
    const auto image = renderOwn (*editor);
    const auto combined = pointsByColumn (editor->combinedPath);

    const auto gain = [] (float dB) { return juce::Decibels::decibelsToGain (dB); };
    // The references are computed at 48 kHz, so the curve must match the magnitudes at that rate.
    const double rate = 48000.0;
    const Coefficients::Ptr makers[]{
        Coefficients::makeHighPass (rate, 60.0f, 0.9f),
        Coefficients::makePeakFilter (rate, 200.0f, 2.0f, gain (6.0f)),
        Coefficients::makePeakFilter (rate, 1000.0f, 1.0f, gain (-8.0f)),
        Coefficients::makePeakFilter (rate, 4000.0f, 0.5f, gain (3.0f)),
        Coefficients::makeHighShelf (rate, 9000.0f, 0.8f, gain (-6.0f)),
    };

    for (int column : {1, 60, 200, 471, 650, 800, 942})
    {
        // This inverts the column mapping. Column 471 gives 20·2^4.95 ≈ 618 Hz.
        const double f = 20.0 * std::exp2 (9.9 * column / 942.0);
        double product = 1.0;

        for (const auto& m : makers)
            product *= m->getMagnitudeForFrequency (f, rate);

        // The product of the linear magnitudes is the sum of the band dB values, mapped with the
        // same h − 1 scale as `yOf`.
        const auto expected = H() - (float)(20.0 * std::log10 (product) + 24.0) * (H() - 1.0f) / 48.0f;
        EXPECT_NEAR (combined.at (column), expected, 1.0e-3f) << column;

        // The stroke is in the picture too.
        // (the stroke ends at the last column's left edge)
        if (expected > 2.0f && expected < H() - 2.0f && column < editor->plotWidth)
        {
            const int row = (int)expected;
            // The brightest of three rows is used, because antialiasing can spread the stroke
            // across the row boundary.
            const auto alpha =
                juce::jmax (image.getPixelAt (column, row - 1).getAlpha(), image.getPixelAt (column, row).getAlpha(),
                            image.getPixelAt (column, row + 1).getAlpha());
            EXPECT_GT (alpha, 0x80) << column;
        }
    }
}

TEST_F (CurveEditorTest, ClosingWithTheModeMenuOpenIsSafe)
{
    // A right press on band 4 leaves its mode menu open when the editor is destroyed.
    press (*editor, handleCentre (4), juce::ModifierKeys::rightButtonModifier);
    editor.reset();
    // Passes if the menu's pending callbacks run and close without reaching the destroyed editor.
    runMessageLoop (100);
    juce::PopupMenu::dismissAllActiveMenus();
    runMessageLoop (20);
}
