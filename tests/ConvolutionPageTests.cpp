/*
 * Tests the convolution editor page against a real processor: the fixture builds the page over the
 * processor's own settings and parameter references, and each test drives the knobs with mouse
 * events or setValue before reading the processor's atomics and its two flags. Size, pitch and the
 * two fades commit only when a gesture ends, and they raise reprocessImpulse. The other knobs
 * store their amount on every value change and raise convFXDirty. The tempo-sync switch swaps the
 * free pre-delay slider for a note-value box, and both stored values survive the swap. The last
 * test renders an impulse on the stretcher thread to check that the committed size scales the
 * rendered length.
 */
#include "processor/PluginProcessor.h"
#include "processor/StretcherThread.h"
#include "tests/ProcessorTestAccess.h"
#include "tests/UiTestSupport.h"
#include "ui/editor/ConvolutionPage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace UiTest;

namespace
{
class ConvolutionPageTest : public UiFixture
{
protected:
    // Real bounds give the knobs a size, so centreOf and the pixel distances below land on actual
    // sliders; the flags are cleared last, so each test starts with both false.
    ConvolutionPageTest()
    {
        page.setBounds (0, 0, 814, 255);
        clearFlags();
    }

    void clearFlags()
    {
        processor.reprocessImpulse = false;
        processor.convFXDirty = false;
    }

    // Indices as the tests use them: 0 size, 1 pitch, 2 resonance damping, 3 lush, 4 diffusion, 5
    // fade in, 6 fade out, 7 width, 8 low width, 9 gain.
    BasicKnob& knob (int index) { return *page.knobs[index]; }

    // Pixels of vertical travel between two values of a knob (250 px cover the range, skew included).
    static float pixelsBetween (juce::Slider& s, double from, double to)
    {
        // Callers subtract the result from y because moving up raises the value; a step from 40 %
        // to 60 % of the proportional length gives 0.2 × 250 = 50 px.
        return (float)((s.valueToProportionOfLength (to) - s.valueToProportionOfLength (from)) * 250.0);
    }

    // Declared before page, so it is already built when the page's initializer takes references
    // into it.
    AmbrelAudioProcessor processor;
    AmbrelAudioProcessor::ConvolutionSettings& settings = processor.convolutionSettings;
    ConvolutionPage page{processor, processor.parameterReferences, processor.convolutionSettings};
};

juce::Point<float> centreOf (juce::Component& c) { return c.getLocalBounds().getCentre().toFloat(); }
} // namespace

TEST_F (ConvolutionPageTest, SizeCommitsOnlyWhenTheDragEnds)
{
    settings.bpmSync = false;
    page.updateTempoSyncDisplay();
    auto& size = knob (0).knob;
    ASSERT_DOUBLE_EQ (size.getValue(), 100.0);
    const auto from = centreOf (size);
    const auto to = from.translated (0.0f, -pixelsBetween (size, 100.0, 150.0));

    size.mouseDown (mouseEvent (size, from, pressed, from));
    size.mouseDrag (mouseEvent (size, to, pressed, from));
    EXPECT_NEAR (size.getValue(), 150.0, 0.5);
    EXPECT_EQ (knob (0).valueLabel.getText(), KnobText::number (size.getValue(), 2)); // the text follows the drag
    // Mid-drag the stored size is still the initial 1.0, and no re-render has been asked for.
    EXPECT_EQ (settings.size.load(), 1.0);
    EXPECT_FALSE (processor.reprocessImpulse.load());

    // A release with no buttons pressed ends the gesture; only now does size commit, as 150 / 100
    // = 1.5.
    size.mouseUp (mouseEvent (size, to, {}, from));
    EXPECT_NEAR (settings.size.load(), 1.5, 0.005);
    // The commit goes through float, so the stored double equals the float-rounded knob value
    // divided by 100 exactly.
    EXPECT_EQ (settings.size.load(), (double)(float)size.getValue() / 100.0);
    EXPECT_TRUE (processor.reprocessImpulse.load());
    EXPECT_FALSE (processor.convFXDirty.load());

    // Double-click and a wheel step commit at once, on each drag-end knob.
    for (const auto index : {0, 1, 5, 6})
    {
        auto& k = knob (index).knob;
        SCOPED_TRACE (knob (index).name);
        // Starting at 30 % of the range makes the reset to the default an observable change.
        k.setValue (k.getMinimum() + 0.3 * (k.getMaximum() - k.getMinimum()), juce::dontSendNotification);
        clearFlags();
        k.mouseDoubleClick (mouseEvent (k, centreOf (k), pressed, centreOf (k), 2));
        EXPECT_DOUBLE_EQ (k.getValue(), page.knobInfo[index].defaultValue);
        // exchange also clears the flag, so the wheel step below has to raise it again by itself.
        EXPECT_TRUE (processor.reprocessImpulse.exchange (false));

        juce::MouseWheelDetails wheel{};
        wheel.deltaY = 0.1f;
        k.mouseWheelMove (mouseEvent (k, centreOf (k), {}, centreOf (k)), wheel);
        EXPECT_NE (k.getValue(), page.knobInfo[index].defaultValue);
        EXPECT_TRUE (processor.reprocessImpulse.load());
    }

    EXPECT_EQ (settings.size.load(), (double)(float)knob (0).knob.getValue() / 100.0);
    EXPECT_EQ (settings.pitch.load(), (double)(float)knob (1).knob.getValue());
    EXPECT_EQ (settings.fadeIn.load(), (float)knob (5).knob.getValue() / 100.0f);
    EXPECT_EQ (settings.fadeOut.load(), (float)knob (6).knob.getValue() / 100.0f);
}

TEST_F (ConvolutionPageTest, ValueChangeKnobsStoreTheirAmounts)
{
    struct Case
    {
        int index;
        double value;
        std::atomic<float>& field;
        float stored;
        const char* text;
    };

    // Amounts store the knob value over 100, while gain is stored as is; resonance damping reads
    // -12 dB per stored unit, so 200 stores 2.0 and shows -24.0 dB.
    const Case cases[]{
        {2, 0.0, processor.resoDampAmount, 0.0f, "0.0 dB"},      {2, 100.0, processor.resoDampAmount, 1.0f, "-12.0 dB"},
        {2, 200.0, processor.resoDampAmount, 2.0f, "-24.0 dB"},  {3, 40.0, processor.convLushAmount, 0.4f, "40.0 %"},
        {4, 70.0, processor.convDiffusionAmt, 0.7f, "70.0 %"},   {7, 150.0, processor.convStereoWidth, 1.5f, "150.0 %"},
        {8, 30.0, processor.convStereoWidthLow, 0.3f, "30.0 %"}, {9, -12.0, processor.convGain, -12.0f, "-12.0 dB"},
    };

    for (const auto& c : cases)
    {
        auto& k = knob (c.index);
        SCOPED_TRACE (k.name + " " + juce::String (c.value));
        // The knob first moves elsewhere (to 10 for a zero target, else to half the target), so
        // the synchronous set below is a real change that notifies.
        k.knob.setValue (c.value == 0.0 ? 10.0 : 0.5 * c.value, juce::dontSendNotification);
        clearFlags();
        k.knob.setValue (c.value, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (c.field.load(), c.stored);
        EXPECT_TRUE (processor.convFXDirty.load());
        EXPECT_FALSE (processor.reprocessImpulse.load());
        EXPECT_EQ (k.valueLabel.getText() + " " + k.unitLabel.getText(), c.text);
    }

    // Pitch 7.3 commits as 7.3 semitones: the single-precision value widened.
    auto& pitch = knob (1).knob;
    pitch.setValue (7.3, juce::dontSendNotification);
    // Called directly, to commit without any mouse gesture.
    pitch.onDragEnd();
    EXPECT_EQ (settings.pitch.load(), (double)7.3f);
}

TEST_F (ConvolutionPageTest, SizeSnapsOnlyWithTempoSyncAndNeverWithShift)
{
    auto& size = knob (0).knob;

    for (const auto synced : {false, true})
    {
        settings.bpmSync = synced;
        page.updateTempoSyncDisplay();
        size.setValue (100.0, juce::dontSendNotification);
        const auto from = centreOf (size);
        drag (size, from, {{from.translated (0.0f, -pixelsBetween (size, 100.0, 110.0)), pressed}});
        // A 10-unit drag snaps back to 100 with sync on and stays at 110 with sync off.
        EXPECT_NEAR (size.getValue(), synced ? 100.0 : 110.0, 0.05) << synced;

        // Shift: 2000 px for the range, no snapping.
        size.setValue (100.0, juce::dontSendNotification);
        // Shift spreads the range over 2000 px, eight times the normal 250, so eight times the
        // distance still moves only 10 units, unsnapped even when synced.
        drag (size, from, {{from.translated (0.0f, -8.0f * pixelsBetween (size, 100.0, 110.0)), pressedWithShift}},
              pressedWithShift);
        EXPECT_NEAR (size.getValue(), 110.0, 0.05) << synced;
    }
}

TEST_F (ConvolutionPageTest, TempoSyncSwapsPreDelayControlsAndKeepsBothValues)
{
    settings.bpmSync = false;
    settings.preDelay = 4;
    settings.preDelayFree = 80.0f;
    page.updateKnobValues();
    page.updateTempoSyncDisplay();
    EXPECT_TRUE (page.preDelaySlider.isVisible());
    EXPECT_FALSE (page.preDelayCombo.isVisible());
    // The slider and the box share one slot, so only their visibility tells them apart.
    EXPECT_EQ (page.preDelaySlider.getBounds(), page.preDelayCombo.getBounds());
    EXPECT_DOUBLE_EQ (page.preDelaySlider.getValue(), 80.0);

    clearFlags();
    page.syncSwitch.button.triggerClick();
    // Running the dispatch loop for 20 ms delivers anything the click posted before the checks.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_TRUE (settings.bpmSync.load());
    EXPECT_TRUE (processor.reprocessImpulse.load());
    EXPECT_TRUE (processor.convFXDirty.load());
    EXPECT_TRUE (knob (0).knob.snapEnabled);
    EXPECT_FALSE (page.preDelaySlider.isVisible());
    EXPECT_TRUE (page.preDelayCombo.isVisible());
    EXPECT_EQ (page.preDelayCombo.getText(), preDelayRateLabel[4]);
    // Turning sync on leaves the free pre-delay in milliseconds untouched.
    EXPECT_EQ (settings.preDelayFree.load(), 80.0f);

    page.preDelayCombo.setSelectedItemIndex (7, juce::sendNotificationSync);
    // The item index is stored unchanged as the note index.
    EXPECT_EQ (settings.preDelay.load(), 7);

    page.syncSwitch.button.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_FALSE (settings.bpmSync.load());
    EXPECT_TRUE (page.preDelaySlider.isVisible());
    EXPECT_DOUBLE_EQ (page.preDelaySlider.getValue(), 80.0);
    EXPECT_EQ (settings.preDelay.load(), 7);

    clearFlags();
    page.preDelaySlider.setValue (120.5, juce::sendNotificationSync);
    EXPECT_EQ (settings.preDelayFree.load(), 120.5f);
    EXPECT_TRUE (processor.convFXDirty.load());

    // A stored note value outside the list leaves the box without a selection.
    for (const auto& [index, text] : {std::pair{0, "off"}, std::pair{15, ""}, std::pair{-1, ""}})
    {
        settings.bpmSync = true;
        settings.preDelay = index;
        page.updateTempoSyncDisplay();
        EXPECT_EQ (page.preDelayCombo.getText(), juce::String (text)) << index;
    }
}

TEST_F (ConvolutionPageTest, UpdateKnobValuesWritesNothing)
{
    settings.size = 1.25;
    settings.pitch = -3.5;
    settings.fadeIn = 0.2f;
    settings.fadeOut = 0.9f;
    settings.preDelayFree = 42.0f;
    processor.resoDampAmount = 1.5f;
    processor.convLushAmount = 0.25f;
    processor.convDiffusionAmt = 0.6f;
    processor.convStereoWidth = 1.8f;
    processor.convStereoWidthLow = 0.1f;
    processor.convGain = 4.0f;
    clearFlags();

    page.updateKnobValues();

    // Settings mapped to knob units, in index order: 1.25 → 125, 1.5 → 150, 0.25 → 25, 0.6 → 60,
    // 0.2 → 20, 0.9 → 90, 1.8 → 180, 0.1 → 10, and gain 4 → 4.
    const double expected[]{125.0, -3.5, 150.0, 25.0, 60.0, 20.0, 90.0, 180.0, 10.0, 4.0};

    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR (knob (i).knob.getValue(), expected[i], 1.0e-4) << i;

    EXPECT_EQ (knob (0).valueLabel.getText(), "125.00");
    EXPECT_DOUBLE_EQ (page.preDelaySlider.getValue(), 42.0);
    // Both flags stay false: loading the knobs must not count as a user edit.
    EXPECT_FALSE (processor.reprocessImpulse.load());
    EXPECT_FALSE (processor.convFXDirty.load());
    EXPECT_EQ (settings.size.load(), 1.25);
    EXPECT_EQ (processor.convStereoWidthLow.load(), 0.1f);
    EXPECT_EQ (processor.convGain.load(), 4.0f);
}

TEST_F (ConvolutionPageTest, SizeOneHundredFiftyRendersOneAndAHalfTimesLonger)
{
    processor.prepareToPlay (48000.0, 512);
    // prepareToPlay is what creates the stretcher thread, hence the assert.
    ASSERT_NE (SorvProcessorTestAccess::stretcherThread (processor), nullptr);
    {
        // Seed 3 keeps the impulse fixed from run to run: 9600 samples (0.2 s at 48 kHz) of noise
        // that decays with a constant of 3000 samples.
        std::mt19937 random (3);
        std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
        juce::AudioBuffer<float> impulse (2, 9600);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < impulse.getNumSamples(); ++i)
                impulse.setSample (c, i, uniform (random) * std::exp (-(float)i / 3000.0f));

        const std::lock_guard<std::mutex> lock (SorvProcessorTestAccess::impulseBufferLock (processor));
        processor.impulseBuffer = impulse;
    }

    settings.bpmSync = false;
    page.updateTempoSyncDisplay();
    const auto render = [this]
    {
        SorvProcessorTestAccess::startPendingImpulseRender (processor);
        // A timeout of -1 waits for as long as it takes, so the length read afterwards belongs to
        // the finished render.
        SorvProcessorTestAccess::stretcherThread (processor)->waitForThreadToExit (-1);
        return processor.renderedSegmentLength();
    };

    // Raised by hand for the baseline render at size 1.0; the drag below raises it by itself.
    processor.reprocessImpulse = true;
    const auto before = render();
    ASSERT_GT (before, 0.0f);

    auto& size = knob (0).knob;
    const auto from = centreOf (size);
    drag (size, from, {{from.translated (0.0f, -pixelsBetween (size, 100.0, 150.0)), pressed}});
    ASSERT_TRUE (processor.reprocessImpulse.load());
    // The ratio of the two lengths must equal the committed size within 0.02, that is, about 1.5
    // times the baseline.
    EXPECT_NEAR (render() / before, (float)settings.size.load(), 0.02f);
    EXPECT_NEAR (settings.size.load(), 1.5, 0.01);
}
