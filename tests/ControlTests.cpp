/*
 * Tests the editor's controls against a live processor's parameters: slider drag rates and gesture
 * counts, host-driven updates, buttons and combo boxes, knob snapping and value texts, layouts at
 * several scales, meter painting and changed areas, fine-tune sliders, switch images, mode
 * selector icons, and destruction while attached. ControlTest builds a fresh processor for each
 * test and exposes its parameterReferences as params. Input goes through the support helpers
 * (drag, mouseEvent, hostSets), and gestures are counted with GestureCounter. Most painting checks
 * use paintUnclipped with a margin around the bounds, then require pixelsOutside to return zero,
 * so stray painting beyond the bounds fails the test.
 */
#include "UiTestSupport.h"

#include "core/SharedTables.h"
#include "processor/PluginProcessor.h"
#include "ui/components/AttachedControls.h"
#include "ui/components/AttachedSliders.h"
#include "ui/components/BasicTextButton.h"
#include "ui/components/Knobs.h"
#include "ui/components/LevelSlider.h"
#include "ui/components/LowHighModeSlector.h"

#include <BinaryData.h>

#include <functional>

using namespace UiTest;

namespace
{
// params is declared after processor, so it binds to parameterReferences only after the processor
// exists; swapping the two members would bind it to an unbuilt object.
class ControlTest : public UiFixture
{
protected:
    AmbrelAudioProcessor processor;
    const AmbrelAudioProcessor::ParameterReferences& params = processor.parameterReferences;
};

// Returns the 0..1 value, which the drag tests compare with distance / pixels per range.
float normalised (juce::RangedAudioParameter& p) { return p.getValue(); }
} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Drags, fine drags, gestures and double-clicks of every parameter slider

namespace
{
// owner keeps the assembly alive for the test. slider points inside it, parameter into the
// processor, and horizontal chooses the drag axis.
struct SliderUnderTest
{
    std::unique_ptr<juce::Component> owner;
    juce::Slider* slider;
    juce::RangedAudioParameter* parameter;
    bool horizontal;
};

using SliderFactory = std::function<SliderUnderTest (const AmbrelAudioProcessor::ParameterReferences&)>;

struct SliderCase
{
    const char* name;
    SliderFactory make;
};

// Each factory builds a different assembly on a different parameter. Only AttachedSliderBi drags
// sideways.
const SliderCase sliderCases[]{
    {"MainKnob",
     [] (auto& p)
     {
         auto knob = std::make_unique<MainKnob> (p.dlyMix, juce::String(), false);
         auto* slider = &knob->knob;
         return SliderUnderTest{std::move (knob), slider, &p.dlyMix, false};
     }},
    {"LevelSlider",
     [] (auto& p)
     {
         auto fader = std::make_unique<LevelSlider> (p.outputGain, juce::String());
         auto* slider = &fader->slider;
         return SliderUnderTest{std::move (fader), slider, &p.outputGain, false};
     }},
    {"AttachedSliderVert",
     [] (auto& p)
     {
         auto vert = std::make_unique<AttachedSliderVert> (p.eqAmount);
         auto* slider = &vert->slider;
         return SliderUnderTest{std::move (vert), slider, &p.eqAmount, false};
     }},
    {"AttachedSliderBi",
     [] (auto& p)
     {
         auto bi = std::make_unique<AttachedSliderBi> (p.dlyTimeWidth);
         auto* slider = &bi->slider;
         return SliderUnderTest{std::move (bi), slider, &p.dlyTimeWidth, true};
     }},
};

// A drag of distance pixels in the raising direction, from the middle of the slider.
juce::Point<float> moved (const SliderUnderTest& s, juce::Point<float> from, float distance)
{
    // Vertical sliders rise when the mouse moves up, so the y coordinate decreases.
    return s.horizontal ? from.translated (distance, 0.0f) : from.translated (0.0f, -distance);
}
} // namespace

TEST_F (ControlTest, DragsSweepTheRangeIn250PixelsOr2000WithShift)
{
    for (const auto& c : sliderCases)
    {
        SCOPED_TRACE (c.name);
        auto s = c.make (params);
        // The same 100 × 360 bounds for every assembly, so the pixel rates below do not depend on
        // size.
        s.owner->setBounds (0, 0, 100, 360);
        const juce::Point<float> from (40.0f, 180.0f);

        s.parameter->setValueNotifyingHost (0.0f);
        // Two moves end 250 px from the press: the full range, whatever the path taken.
        drag (*s.slider, from, {{moved (s, from, 100.0f), pressed}, {moved (s, from, 250.0f), pressed}});
        EXPECT_NEAR (normalised (*s.parameter), 1.0f, 1.0e-3f);

        s.parameter->setValueNotifyingHost (0.0f);
        // 125 / 250 = 0.5.
        drag (*s.slider, from, {{moved (s, from, 125.0f), pressed}});
        EXPECT_NEAR (normalised (*s.parameter), 0.5f, 1.0e-3f);

        s.parameter->setValueNotifyingHost (0.0f);
        // With Shift the rate is 2000 px per range: 250 / 2000 = 0.125.
        drag (*s.slider, from, {{moved (s, from, 250.0f), pressedWithShift}}, pressedWithShift);
        EXPECT_NEAR (normalised (*s.parameter), 0.125f, 1.0e-3f);

        // Dragging the other way lowers the value.
        s.parameter->setValueNotifyingHost (1.0f);
        // From 1, a 50 px move the other way lowers the value by 50 / 250 = 0.2, to 0.8.
        drag (*s.slider, from, {{moved (s, from, -50.0f), pressed}});
        EXPECT_NEAR (normalised (*s.parameter), 0.8f, 1.0e-3f);
    }
}

TEST_F (ControlTest, ShiftChangeMidDragRestartsWithoutAJump)
{
    for (const auto& c : sliderCases)
    {
        SCOPED_TRACE (c.name);
        auto s = c.make (params);
        s.owner->setBounds (0, 0, 100, 360);
        s.parameter->setValueNotifyingHost (0.0f);
        GestureCounter gestures (*s.parameter);
        const juce::Point<float> from (40.0f, 180.0f);
        auto& slider = *s.slider;

        // All events carry the press point as the drag's start.
        slider.mouseDown (mouseEvent (slider, from, pressed, from));
        // 100 / 250 = 0.4 in the first gesture.
        slider.mouseDrag (mouseEvent (slider, moved (s, from, 100.0f), pressed, from));
        EXPECT_NEAR (normalised (*s.parameter), 0.4f, 1.0e-3f);
        EXPECT_EQ (gestures.begins, 1);

        // Shift goes down further on: nothing moves at that event, the gesture ends and begins again.
        const auto changes = gestures.changes;
        // Shift is pressed at 150 px; this event becomes the new reference and moves nothing.
        slider.mouseDrag (mouseEvent (slider, moved (s, from, 150.0f), pressedWithShift, from));
        EXPECT_NEAR (normalised (*s.parameter), 0.4f, 1.0e-3f);
        EXPECT_EQ (gestures.changes, changes);
        EXPECT_EQ (gestures.ends, 1);
        EXPECT_EQ (gestures.begins, 2);

        // Holding it on restarts nothing; 200 px more at 2000 px per range.
        slider.mouseDrag (mouseEvent (slider, moved (s, from, 250.0f), pressedWithShift, from));
        slider.mouseDrag (mouseEvent (slider, moved (s, from, 350.0f), pressedWithShift, from));
        // Measured from the 150 px reference: 0.4 + (350 − 150) / 2000 = 0.5.
        EXPECT_NEAR (normalised (*s.parameter), 0.5f, 1.0e-3f);
        EXPECT_EQ (gestures.begins, 2);

        // Releasing Shift: back to 250 px per range from here.
        slider.mouseDrag (mouseEvent (slider, moved (s, from, 360.0f), pressed, from));
        slider.mouseDrag (mouseEvent (slider, moved (s, from, 385.0f), pressed, from));
        // 0.5 + (385 − 360) / 250 = 0.6.
        EXPECT_NEAR (normalised (*s.parameter), 0.6f, 1.0e-3f);
        EXPECT_EQ (gestures.begins, 3);

        // Mouse up ends the third gesture, so begins and ends balance at 3.
        slider.mouseUp (mouseEvent (slider, moved (s, from, 385.0f), {}, from));
        EXPECT_EQ (gestures.ends, 3);
    }
}

TEST_F (ControlTest, DisabledSlidersIgnoreDragsAndDoubleClickRestoresTheDefault)
{
    for (const auto& c : sliderCases)
    {
        SCOPED_TRACE (c.name);
        auto s = c.make (params);
        s.owner->setBounds (0, 0, 100, 360);
        s.parameter->setValueNotifyingHost (0.25f);
        const juce::Point<float> from (40.0f, 180.0f);

        // Disabling the owner is enough for the slider inside it to ignore drags, with or without
        // Shift.
        s.owner->setEnabled (false);
        drag (*s.slider, from, {{moved (s, from, 100.0f), pressed}});
        drag (*s.slider, from, {{moved (s, from, 100.0f), pressedWithShift}});
        EXPECT_NEAR (normalised (*s.parameter), 0.25f, 1.0e-3f);
        s.owner->setEnabled (true);

        GestureCounter gestures (*s.parameter);
        // The last argument is a click count of 2.
        s.slider->mouseDoubleClick (mouseEvent (*s.slider, from, pressed, from, 2));
        // The value returns to the default, not to the 0.25 set before.
        EXPECT_FLOAT_EQ (normalised (*s.parameter), s.parameter->getDefaultValue());
        // The reset counts as a single gesture.
        EXPECT_EQ (gestures.begins, 1);
        EXPECT_EQ (gestures.ends, 1);
    }
}

TEST_F (ControlTest, HostChangesMoveControlsWithoutAGesture)
{
    MainKnob knob (params.dlyMix, {}, false);
    LevelSlider fader (params.inputGain, {});
    AttachedCombo combo (params.gateSideChain, "Detector Source");
    AttachedToggle toggle (params.dlySync, false);
    AttachedPowerButton power (params.outClipOnOff);
    LowHighModeSlector selector (LowHighModeSlector::SelectorMode::low);
    juce::ComboBoxParameterAttachment selectorAttachment (params.eqLowMode, selector);

    GestureCounter mix (params.dlyMix), gain (params.inputGain), side (params.gateSideChain), sync (params.dlySync),
        clip (params.outClipOnOff), lowMode (params.eqLowMode);

    // hostSets changes each value as a host would, with no gesture around it.
    hostSets (params.dlyMix, 75.0f);
    hostSets (params.inputGain, -6.0f);
    hostSets (params.gateSideChain, 2.0f);
    hostSets (params.dlySync, 0.0f);
    hostSets (params.outClipOnOff, 0.0f);
    hostSets (params.eqLowMode, 2.0f);

    EXPECT_NEAR (knob.knob.getValue(), 75.0, 1.0e-3);
    // The label shows the new value with one decimal.
    EXPECT_EQ (knob.valueLabel.getText(), "75.0");
    EXPECT_NEAR (fader.slider.getValue(), -6.0, 1.0e-3);
    // Choice 2 is shown in capitals.
    EXPECT_EQ (combo.comboBox.getText(), "TEMPO");
    EXPECT_FALSE (toggle.button.getToggleState());
    EXPECT_FALSE (power.button.getToggleState());
    EXPECT_EQ (selector.getSelectedItemIndex(), 2);

    // None of the controls opened or closed a gesture in response to a host change.
    for (auto* counter : {&mix, &gain, &side, &sync, &clip, &lowMode})
        EXPECT_EQ (counter->begins + counter->ends, 0);
}

TEST_F (ControlTest, ButtonsCombosAndSelectorsChangeTheirParameterInOneGesture)
{
    AttachedToggle toggle (params.dlySync, false);
    AttachedPowerButton power (params.outClipOnOff);
    AttachedTextButton text (params.dlyPitchFbk, ">> FBK");
    AttachedCombo combo (params.gateSideChain, "Detector Source");
    LowHighModeSlector selector (LowHighModeSlector::SelectorMode::high);
    juce::ComboBoxParameterAttachment selectorAttachment (params.eqHighMode, selector);

    struct ButtonCase
    {
        juce::Button& button;
        juce::RangedAudioParameter& parameter;
    };

    for (auto c : {ButtonCase{toggle.button, params.dlySync}, ButtonCase{power.button, params.outClipOnOff},
                   ButtonCase{text.button, params.dlyPitchFbk}})
    {
        const auto before = c.parameter.getValue();
        GestureCounter gestures (c.parameter);
        // triggerClick delivers its click through the message queue, so the loop below must run
        // before the parameter changes.
        c.button.triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        EXPECT_NE (c.parameter.getValue(), before) << c.button.getName();
        EXPECT_EQ (gestures.begins, 1);
        EXPECT_EQ (gestures.ends, 1);
    }

    // Choosing an item: one gesture, the parameter holds the choice, the box shows it in capitals and the
    // list keeps its mixed case.
    {
        GestureCounter gestures (params.gateSideChain);
        // Item index 3, with a synchronous notification.
        combo.comboBox.setSelectedItemIndex (3, juce::sendNotificationSync);
        EXPECT_EQ (params.gateSideChain.getIndex(), 3);
        EXPECT_EQ (combo.comboBox.getText(), "TEMPO (OFF-BEAT)");
        EXPECT_EQ (combo.comboBox.getItemText (3), "Tempo (off-beat)");
        // The shown text is the capitalised item, which matches no item, so the box reports id 0
        // even though the parameter keeps the choice.
        EXPECT_EQ (combo.comboBox.getSelectedId(), 0);
        EXPECT_EQ (params.gateSideChain.getIndex(), 3);
        EXPECT_EQ (gestures.begins, 1);
        EXPECT_EQ (gestures.ends, 1);
    }
    {
        GestureCounter gestures (params.eqHighMode);
        selector.setSelectedItemIndex (1, juce::sendNotificationSync);
        EXPECT_EQ (params.eqHighMode.getIndex(), 1);
        EXPECT_EQ (gestures.begins, 1);
        EXPECT_EQ (gestures.ends, 1);
    }
}

// The arrow keys step from the item a box shows, though it shows it in capitals (which the framework takes for no
// item): after a choice made with the mouse, Down shows the next item, Up the one before, and the ends hold.
TEST_F (ControlTest, ArrowKeysStepFromTheItemShownInCapitals)
{
    AttachedCombo detector (params.gateSideChain, "Detector Source");
    BasicCombo reverbType ("Type");
    // Item ids start at 1, as in the attached box.
    reverbType.comboBox.addItemList ({"Plate", "Studio", "Chamber", "Hall"}, 1);
    // Capitalises the shown text, as the attached box does, without notifying again.
    reverbType.comboBox.onChange = [&]
    { reverbType.comboBox.setText (reverbType.comboBox.getText().toUpperCase(), juce::dontSendNotification); };

    for (juce::ComboBox* box : std::initializer_list<juce::ComboBox*>{&detector.comboBox, &reverbType.comboBox})
    {
        const auto items = box->getNumItems();
        ASSERT_GE (items, 4);
        // Runs the message loop first so any pending update reaches the box, then compares the
        // text with the capitalised item.
        const auto shows = [box] (int index)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            return box->getText() == box->getItemText (index).toUpperCase();
        };
        const juce::KeyPress down (juce::KeyPress::downKey), up (juce::KeyPress::upKey);

        box->setSelectedItemIndex (1, juce::sendNotificationSync);
        ASSERT_TRUE (shows (1));
        // Confirms the text differs from the item text, so the arrow keys must step from a
        // capitalised label.
        ASSERT_NE (box->getText(), box->getItemText (1)) << "the box shows its item in other letters";

        // keyPressed reports the key as handled.
        EXPECT_TRUE (box->keyPressed (down));
        EXPECT_TRUE (shows (2)) << box->getText();
        box->keyPressed (up);
        box->keyPressed (up);
        EXPECT_TRUE (shows (0)) << box->getText();
        box->keyPressed (up);
        // Up at the first item leaves it in place.
        EXPECT_TRUE (shows (0)) << "stepped past the first item: " << box->getText();

        box->setSelectedItemIndex (items - 1, juce::sendNotificationSync);
        box->keyPressed (down);
        // Down at the last item leaves it in place.
        EXPECT_TRUE (shows (items - 1)) << "stepped past the last item: " << box->getText();
    }

    // The detector box ends on its last item, and the attachment carries that choice to the
    // parameter.
    EXPECT_EQ (params.gateSideChain.getIndex(), params.gateSideChain.choices.size() - 1);
}

// ---------------------------------------------------------------------------------------------------------------
// Knobs

TEST_F (ControlTest, SnapTable)
{
    ModKnob knob;
    knob.setRange (0.0, 200.0);
    // Snapping applies only while snapEnabled is set.
    knob.snapEnabled = true;

    // Pairs of attempted and expected values for the 0..200 range. Some attempts move to a nearby
    // value, 30 stays, and values outside the range (-5, 220) pass through unchanged.
    const std::pair<double, double> cases[]{
        {40.0, 50.0},   {30.0, 30.0}, {74.0, 66.67}, {75.0, 66.67},  {85.0, 75.0},   {120.0, 125.0},
        {130.0, 125.0}, {0.0, 0.0},   {-5.0, -5.0},  {199.0, 200.0}, {220.0, 220.0},
    };

    for (const auto& [attempt, expected] : cases)
        EXPECT_DOUBLE_EQ (knob.snapValue (attempt, juce::Slider::absoluteDrag), expected) << attempt;

    // Through a real drag: 106.25 px are 42.5 % of a 0..200 range, 85, which the list turns into 75.
    knob.setBounds (0, 0, 80, 80);
    knob.setValue (0.0);
    drag (knob, {40.0f, 40.0f}, {{{40.0f, 40.0f - 106.25f}, pressed}});
    EXPECT_DOUBLE_EQ (knob.getValue(), 75.0);

    // With Shift nothing snaps.
    knob.setValue (40.0);
    // With Shift the rate is 2000 px per range: 200 px is 0.1 × 200 = 20, so 40 becomes 60, with
    // no snapping.
    drag (knob, {40.0f, 40.0f}, {{{40.0f, -160.0f}, pressedWithShift}}, pressedWithShift);
    EXPECT_NEAR (knob.getValue(), 60.0, 1.0e-9);

    knob.snapEnabled = false;
    // With snapping off, 40 stays 40 instead of moving to 50.
    EXPECT_DOUBLE_EQ (knob.snapValue (40.0, juce::Slider::absoluteDrag), 40.0);
}

TEST_F (ControlTest, ValueTexts)
{
    MainKnob toneKnob (params.outToneHigh, {}, false);
    MainKnob frequencyKnob (params.eqMidFreq, {}, false);
    BasicKnob basic ("Amount", 1, "%");
    basic.knob.setRange (0.0, 100.0);

    struct Case
    {
        const char* name;
        std::function<void (double)> setValue;
        std::function<juce::String()> text;
        std::function<juce::String()> unit;
        int mode;
        double value;
        const char* expectedText;
        const char* expectedUnit;
    };

    // Sets the value without notification and calls setValueText directly, so the label follows
    // valueTextMode and not the attachment.
    const auto onKnob = [] (auto& assembly)
    {
        return std::function<void (double)> (
            [&assembly] (double v)
            {
                assembly.knob.setValue (v, juce::dontSendNotification);
                assembly.setValueText();
            });
    };
    const auto textOf = [] (auto& assembly)
    { return std::function<juce::String()> ([&assembly] { return assembly.valueLabel.getText(); }); };
    const auto unitOf = [] (auto& assembly)
    { return std::function<juce::String()> ([&assembly] { return assembly.unit; }); };

    // Mode -2 switches useValueTextMode off. The tone knob's mode 4 maps 0..100 geometrically from
    // 10 Hz to 2 kHz, 50 giving √(10 × 2000) ≈ 141 Hz. Frequencies of 1000 Hz and above change to
    // kHz with three significant digits.
    const Case cases[]{
        {"main mode 2", onKnob (frequencyKnob), textOf (frequencyKnob), unitOf (frequencyKnob), 2, 99.94, "99.9", "Hz"},
        {"main mode 2", onKnob (frequencyKnob), textOf (frequencyKnob), unitOf (frequencyKnob), 2, 523.9, "523", "Hz"},
        {"main mode 2", onKnob (frequencyKnob), textOf (frequencyKnob), unitOf (frequencyKnob), 2, 1234.0, "1.23",
         "kHz"},
        {"main mode 2", onKnob (frequencyKnob), textOf (frequencyKnob), unitOf (frequencyKnob), 2, 12345.0, "12.3",
         "kHz"},
        {"main mode 3", onKnob (toneKnob), textOf (toneKnob), unitOf (toneKnob), 3, 0.0, "1.00", "kHz"},
        {"main mode 4", onKnob (toneKnob), textOf (toneKnob), unitOf (toneKnob), 4, 0.0, "10.0", "Hz"},
        {"main mode 4", onKnob (toneKnob), textOf (toneKnob), unitOf (toneKnob), 4, 50.0, "141", "Hz"},
        {"main mode 4", onKnob (toneKnob), textOf (toneKnob), unitOf (toneKnob), 4, 100.0, "2.00", "kHz"},
        {"main mode 0", onKnob (toneKnob), textOf (toneKnob), unitOf (toneKnob), 0, 50.0, "0.0", "dB"},
        {"main mode 1", onKnob (toneKnob), textOf (toneKnob), unitOf (toneKnob), 1, 100.0, "12.0", "dB"},
        {"main other", onKnob (toneKnob), textOf (toneKnob), unitOf (toneKnob), 7, 42.0, "42.0", "dB"},
        {"basic mode 0", onKnob (basic), textOf (basic), unitOf (basic), 0, 25.0, "-6.0", "dB"},
        {"basic mode 2", onKnob (basic), textOf (basic), unitOf (basic), 2, 100.0, "2.00", "kHz"},
        {"basic mode 3", onKnob (basic), textOf (basic), unitOf (basic), 3, 0.0, "1.00", "kHz"},
        // 0 × (-12) is a negative zero, shown without its sign.
        {"basic mode 4", onKnob (basic), textOf (basic), unitOf (basic), 4, 0.0, "0.0", "dB"},
        {"basic mode 4", onKnob (basic), textOf (basic), unitOf (basic), 4, 100.0, "-12.0", "dB"},
        {"basic other", onKnob (basic), textOf (basic), unitOf (basic), -1, 50.0, "0.50", "dB"},
        {"basic plain", onKnob (basic), textOf (basic), unitOf (basic), -2, 33.333, "33.3", "dB"},
    };

    for (const auto& c : cases)
    {
        // Every knob shares the flag and mode, so each case configures all three before it sets
        // its own knob.
        frequencyKnob.useValueTextMode = toneKnob.useValueTextMode = basic.useValueTextMode = c.mode != -2;
        frequencyKnob.valueTextMode = toneKnob.valueTextMode = basic.valueTextMode = c.mode;
        c.setValue (c.value);
        EXPECT_EQ (c.text(), c.expectedText) << c.name << " at " << c.value;
        EXPECT_EQ (c.unit(), c.expectedUnit) << c.name << " at " << c.value;
    }

    // Without a mode the main knob shows the parameter's own text.
    toneKnob.useValueTextMode = false;
    // A synchronous notification, so the label updates through the knob's own value callback.
    toneKnob.knob.setValue (12.5, juce::sendNotificationSync);
    EXPECT_EQ (toneKnob.valueLabel.getText(), "12.5");
}

TEST_F (ControlTest, KnobWithoutUnitKeepsTheUnitLabelOutButReservesTheBlock)
{
    MainKnob ratio (params.compRatio, {}, false);
    // A knob without a unit never adds its unit label as a child.
    EXPECT_EQ (ratio.unitLabel.getParentComponent(), nullptr);
    // The value label fills the knob inset by 14 px.
    EXPECT_EQ (ratio.valueLabel.getBounds(), ratio.knob.getBounds().reduced (14));

    ratio.useValueTextMode = true;
    ratio.valueTextMode = 0;
    ratio.setValueText();
    ratio.resized();
    // Mode 0 sets the unit to dB, yet the unit label stays out and only the text block is
    // reserved.
    EXPECT_EQ (ratio.unit, "dB");
    EXPECT_EQ (ratio.unitLabel.getParentComponent(), nullptr);
    EXPECT_EQ (ratio.valueLabel.getHeight(), 15); // two-line block: (13 + 1) × 2 = 28, value 15 of it
}

TEST_F (ControlTest, KnobAssemblyLayouts)
{
    MainKnob below (params.dlyMix, "mix", false);
    // The given name is shown in capitals.
    EXPECT_EQ (below.name, "MIX");
    // The default size of a new assembly.
    EXPECT_EQ (below.getBounds(), juce::Rectangle<int> (0, 0, 100, 100));
    EXPECT_EQ (below.nameLabel.getFont().getHeight(), 13.0f);
    EXPECT_TRUE (below.nameLabel.getFont().isBold());

    // nameH = 15: knob area 94 × 79, cut by 2 × 7 to 80 × 79, centred.
    EXPECT_EQ (below.knob.getBounds(), juce::Rectangle<int> (10, 3, 80, 79));
    EXPECT_EQ (below.nameLabel.getBounds(), juce::Rectangle<int> (10, 82, 80, 15));
    // inner 52 × 51 at (24, 17); block 28, value 15 high.
    EXPECT_EQ (below.valueLabel.getBounds(), juce::Rectangle<int> (24, 28, 52, 15));
    EXPECT_EQ (below.unitLabel.getBounds(), juce::Rectangle<int> (24, 43, 52, 13));

    // Name beside: the name takes the left half, and the knob is a square on the right.
    MainKnob beside (params.dlyMix, {}, true);
    beside.setSize (160, 60);
    EXPECT_EQ (beside.nameLabel.getBounds(), juce::Rectangle<int> (0, 0, 80, 60));
    EXPECT_EQ (beside.knob.getBounds(), juce::Rectangle<int> (80, 0, 60, 60));
    EXPECT_EQ (beside.nameLabel.getJustificationType(), juce::Justification::centredRight);

    // Scale reaches the fonts through setTextSize; the assembly is twice as large then, or its name would not fit.
    beside.scale = 2.0f;
    beside.setSize (320, 120);
    beside.setTextSize (beside.textSize);
    // 13 × 2.
    EXPECT_FLOAT_EQ (beside.nameLabel.getFont().getHeight(), 26.0f);
    EXPECT_FLOAT_EQ (beside.nameLabel.getFont().getHorizontalScale(), 1.0f);
    EXPECT_FLOAT_EQ (beside.unitLabel.getFont().getHeight(), 26.0f);
    EXPECT_LE (beside.valueLabel.getFont().getHeight(), 26.0f); // smaller only when the value would not fit

    // unitLabel lies beneath the knob's translucent disc.
    EXPECT_EQ (below.getIndexOfChildComponent (&below.unitLabel), 0);
}

namespace
{
// A knob as the editor sizes it at scale: fonts from textSize × scale, sides from side × scale.
void scaleKnob (MainKnob& knob, float scale, float textSize, float side)
{
    // Scale is set before setTextSize, since setTextSize reads it to compute the fonts.
    knob.scale = scale;
    knob.setTextSize (textSize);
    knob.setSize (juce::roundToInt (side * scale), juce::roundToInt (side * scale));
}
} // namespace

// The value and unit inside the knob are painted at every editor scale: the inset round them scales too.
TEST_F (ControlTest, KnobValueTextIsPaintedAtEveryScale)
{
    for (const float scale : {0.5f, 1.0f, 2.0f})
    {
        MainKnob knob (params.dlyMix, "mix", false);
        // Text 13 at side 100, so 6.5 px fonts at half scale.
        scaleKnob (knob, scale, 13.0f, 100.0f);

        // The value is painted once with its text and once blank, and the two images are compared.
        const auto withText = snapshot (knob);
        const auto value = knob.valueLabel.getText();
        knob.valueLabel.setText ({}, juce::dontSendNotification);
        const auto withoutText = snapshot (knob);
        // Restored, so the knob is left as it was found.
        knob.valueLabel.setText (value, juce::dontSendNotification);

        int changed = 0;

        for (int y = 0; y < withText.getHeight(); ++y)
            for (int x = 0; x < withText.getWidth(); ++x)
                changed += withText.getPixelAt (x, y) != withoutText.getPixelAt (x, y) ? 1 : 0;

        // Four characters in a 6.5 pixel font still cover a few dozen pixels.
        EXPECT_GT (changed, juce::roundToInt (40.0f * scale * scale)) << "value \"" << value << "\" at scale " << scale;
    }
}

// A value wider than its knob ("12000.0" at half size) takes a smaller font; every digit stays.
TEST_F (ControlTest, ValueTextsShrinkToFitInsteadOfBeingCut)
{
    for (const float scale : {0.5f, 1.0f, 2.0f})
    {
        // The low-pass frequency produces the widest values, "12000.0" among them.
        MainKnob knob (params.gateSideChainLP, "lp", false);
        scaleKnob (knob, scale, 15.0f, 80.0f);

        for (const float hz : {12000.0f, 20000.0f, 500.0f})
        {
            // Set through the parameter, so the attachment rewrites the label.
            params.gateSideChainLP.setValueNotifyingHost (params.gateSideChainLP.convertTo0to1 (hz));
            const auto& label = knob.valueLabel;
            // The width left once the label's border is removed.
            const auto room = label.getBorderSize().subtractedFrom (label.getLocalBounds()).getWidth();
            EXPECT_LE (label.getFont().getStringWidthFloat (label.getText()), (float)room)
                << label.getText() << " at " << scale;
            // Shrinking only ever lowers the font below 15 × scale; it never grows it.
            EXPECT_LE (label.getFont().getHeight(), 15.0f * scale);
        }
    }
}

TEST_F (ControlTest, ModKnobPixels)
{
    // Ring thickness by side: 2 at 46 and less, 3 at 83, 5.25 at 166, a centred circle of the smaller side.
    struct Case
    {
        int w, h;
        float ring;
    };

    for (const auto& c :
         {Case{40, 40, 2.0f}, Case{46, 46, 2.0f}, Case{83, 83, 3.0f}, Case{166, 166, 5.25f}, Case{120, 83, 3.0f}})
    {
        ModKnob knob;
        // Setting the bounds computes ringThickness and bodyArea; the 120 × 83 case shows that the
        // smaller side decides.
        knob.setBounds (0, 0, c.w, c.h);
        EXPECT_FLOAT_EQ (knob.ringThickness, c.ring) << c.w;
        EXPECT_FLOAT_EQ (knob.bodyArea.getCentreX(), (float)c.w / 2.0f);
        // The body is 12 px smaller than the smaller side: 6 px on each side.
        EXPECT_FLOAT_EQ (knob.bodyArea.getWidth(), (float)juce::jmin (c.w, c.h) - 12.0f);
    }

    ModKnob knob;
    knob.setRange (0.0, 1.0);
    knob.setBounds (0, 0, 83, 83);
    const int margin = 6;

    const auto paintAt = [&] (double value)
    {
        knob.setValue (value, juce::dontSendNotification);
        // Paints with a 6 px margin around the bounds, so any overflow can be detected.
        return paintUnclipped (knob, margin);
    };

    // Disc colour in the middle, ring colour on the ring (bottom, where no arc passes), white pointer at the
    // value angle, highlight along the arc; nothing outside the bounds.
    const auto image = paintAt (0.75);
    EXPECT_EQ (pixelsOutside (image, {margin, margin, 83, 83}), 0);
    // The image pixel at the centre of the 83 × 83 knob.
    const auto centre = juce::Point<float> ((float)margin + 41.5f, (float)margin + 41.5f);
    // Angles run clockwise from the top: sin gives x and −cos gives y. Subtracting 0.5 finds the
    // pixel that contains the point.
    const auto pixelAt = [&] (const juce::Image& im, float angle, float radius)
    {
        return im.getPixelAt (juce::roundToInt (centre.x + radius * std::sin (angle) - 0.5f),
                              juce::roundToInt (centre.y - radius * std::cos (angle) - 0.5f));
    };

    const auto r = knob.ringArea.getWidth() / 2.0f;
    const auto t = knob.ringThickness;
    const auto pi = juce::MathConstants<float>::pi;
    EXPECT_TRUE (sameColour (image.getPixelAt (margin + 41, margin + 41), juce::Colour (0xa30d0d0d)));
    EXPECT_TRUE (sameColour (pixelAt (image, pi, r - t / 2.0f).withAlpha (1.0f), knobRingColour.withAlpha (1.0f), 24));
    // The arc starts at 1.2π and spans 1.6π. The value 0.75 gives 2.4π, so the bottom (π) lies
    // outside it and the top (2π) lies on the lit part.
    const auto valueAngle = 1.2f * pi + 0.75f * 1.6f * pi;
    EXPECT_TRUE (sameColour (pixelAt (image, valueAngle, r - t / 2.0f), juce::Colours::white, 30));
    EXPECT_TRUE (sameColour (pixelAt (image, 2.0f * pi, r - t / 2.0f), mainHighlightColour, 30));

    // Centred arc at the middle value: no highlight between the cap and the pointer, both at the top.
    knob.centredArc = true;
    const auto middle = paintAt (0.5);
    int highlight = 0;

    // With a centred arc, 0.5 puts the pointer at the top (2π). The sweep from 1.3π to 1.9π, left
    // of the top, must show no highlight.
    for (float a = 1.3f * pi; a < 1.9f * pi; a += 0.02f)
        highlight += sameColour (pixelAt (middle, a, r - t / 2.0f), mainHighlightColour, 40) ? 1 : 0;

    EXPECT_EQ (highlight, 0);
    EXPECT_TRUE (sameColour (pixelAt (middle, 2.0f * pi, r - t / 2.0f), juce::Colours::white, 30));

    // Below the centre the arc runs counter-clockwise from the top.
    const auto low = paintAt (0.25);
    // The value 0.25 gives 1.6π, so the arc runs from the top back to 1.6π: 1.8π is lit and 2.2π
    // is not.
    EXPECT_TRUE (sameColour (pixelAt (low, 1.8f * pi, r - t / 2.0f), mainHighlightColour, 40));
    EXPECT_FALSE (sameColour (pixelAt (low, 2.2f * pi, r - t / 2.0f), mainHighlightColour, 40));
}

// ---------------------------------------------------------------------------------------------------------------
// Gain fader and meter

TEST_F (ControlTest, LevelSliderLayoutAndLook)
{
    LevelSlider fader (params.outputGain, {});
    // With no name given, the label is not empty; a given name is shown in capitals, as the second
    // fader shows.
    EXPECT_EQ (fader.nameLabel.getText(), "OUTPUT");
    EXPECT_EQ (fader.slider.getTextFromValue (-3.5), "-3.5 dB");
    EXPECT_EQ (&fader.slider.getLookAndFeel(), &fader.altLookAndFeel);
    // The meter is the first child, so it is painted under the slider.
    EXPECT_EQ (fader.getIndexOfChildComponent (&fader.meter), 0);

    struct Case
    {
        float scale;
        int nameH, margin;
    };

    // The name strip is 30 × scale and the side margin 28 × scale.
    for (const auto& c : {Case{0.5f, 15, 14}, Case{1.0f, 30, 28}, Case{2.0f, 60, 56}})
    {
        fader.scale = c.scale;
        fader.setBounds (0, 0, 180, 728);
        fader.resized();
        EXPECT_EQ (fader.nameLabel.getBounds(), juce::Rectangle<int> (0, 0, 180, c.nameH));
        EXPECT_EQ (fader.slider.getBounds(),
                   juce::Rectangle<int> (c.margin, c.nameH, 180 - 2 * c.margin, 728 - c.nameH));
        // The meter sits 6 px further in on each side than the slider.
        EXPECT_EQ (fader.meter.getBounds(),
                   juce::Rectangle<int> (c.margin + 6, c.nameH, 180 - 2 * c.margin - 12, 728 - c.nameH));
    }

    LevelSlider named (params.inputGain, "gain in");
    EXPECT_EQ (named.nameLabel.getText(), "GAIN IN");

    // The cap in 0xffc4c4c4 at the value, over the meter.
    fader.scale = 1.0f;
    fader.setBounds (0, 0, 90, 364);
    hostSets (params.outputGain, 12.0f);
    const auto top = snapshot (fader);
    // At 12 dB the cap is 3 px below the 30 px name strip.
    EXPECT_TRUE (sameColour (top.getPixelAt (45, 30 + 3), juce::Colour (0xffc4c4c4)));
    hostSets (params.outputGain, -60.0f);
    const auto bottom = snapshot (fader);
    // At -60 dB the cap is near the bottom edge and has left the top row.
    EXPECT_TRUE (sameColour (bottom.getPixelAt (45, 364 - 8 + 3), juce::Colour (0xffc4c4c4)));
    EXPECT_FALSE (sameColour (bottom.getPixelAt (45, 30 + 3), juce::Colour (0xffc4c4c4)));
}

TEST_F (ControlTest, MeterBarsAndPeakMarks)
{
    LevelMeter meter;
    meter.setBounds (0, 0, 20, 104);
    // The area is one pixel narrower than the bounds.
    EXPECT_EQ (meter.area, juce::Rectangle<float> (0.0f, 0.0f, 19.0f, 104.0f));

    const auto paintMeter = [&]
    {
        // The image is 2 px larger on every side, with the origin moved by 2, so painting outside
        // the bounds is visible.
        juce::Image image (juce::Image::ARGB, 24, 108, true);
        juce::Graphics g (image);
        g.setOrigin ({2, 2});
        meter.paint (g);
        return image;
    };

    // Inner: (2, 2, 15, 100); bars 7.5 wide, the right one 8 px further on.
    meter.displayLevels[0] = 0.5f;
    meter.displayLevels[1] = 1.0f;
    meter.peakLevels[0] = 0.75f;
    meter.peakLevels[1] = 1.0f;
    auto image = paintMeter();
    // The outline straddles the edge: at most its antialiased half pixel falls outside.
    EXPECT_EQ (pixelsOutside (image, {1, 1, 22, 106}), 0);

    // Takes meter coordinates.
    const auto at = [&] (int x, int y) { return image.getPixelAt (x + 2, y + 2); };
    // The gradient is read at the pixel's centre over the full 104 px height. The left bar at 0.5
    // covers rows 52 to 102, so row 98 is inside it and row 40 above it.
    EXPECT_TRUE (sameColour (at (4, 98), meter.gradient.getColourAtPosition (98.5 / 104.0), 4));  // left bar, low
    EXPECT_FALSE (sameColour (at (4, 40), meter.gradient.getColourAtPosition (40.5 / 104.0), 4)); // above it
    EXPECT_TRUE (sameColour (at (12, 10), meter.gradient.getColourAtPosition (10.5 / 104.0), 4)); // right bar, full

    // Peak rows: (1 − level) × 100 + 2 − 1. Left 26: below the threshold row (1) → barColour; right 1 → over.
    EXPECT_TRUE (sameColour (at (4, 26), meter.barColour));
    EXPECT_TRUE (sameColour (at (4, 27), meter.barColour));
    EXPECT_TRUE (sameColour (at (12, 1), meter.overColour));

    // A mark exactly on a lowered threshold row takes overColour; one row below does not.
    meter.threshold = 0.75f;
    // At threshold 0.75 the threshold row is 26, the left peak's row.
    image = paintMeter();
    EXPECT_TRUE (sameColour (at (4, 26), meter.overColour));
    // 0.74 moves the mark to row 27, below the threshold row.
    meter.peakLevels[0] = 0.74f;
    image = paintMeter();
    EXPECT_TRUE (sameColour (at (4, 27), meter.barColour));

    // The threshold line when shown: red over the blue bar.
    EXPECT_LT (at (12, 26).getRed(), at (12, 26).getBlue());
    meter.showThreshold = true;
    image = paintMeter();
    EXPECT_GT (at (12, 26).getRed(), at (12, 26).getBlue());

    // Empty: both marks across the bottom edge of the inner rectangle.
    meter.showThreshold = false;
    meter.threshold = 1.0f;
    meter.displayLevels[0] = meter.displayLevels[1] = meter.peakLevels[0] = meter.peakLevels[1] = 0.0f;
    image = paintMeter();
    // With every level at zero, the two marks fall on adjacent rows, 101 on the left and 102 on
    // the right.
    EXPECT_TRUE (sameColour (at (4, 101), meter.barColour));
    EXPECT_TRUE (sameColour (at (12, 102), meter.barColour));
}

// ---------------------------------------------------------------------------------------------------------------
// Fine-tune sliders

TEST_F (ControlTest, FineTuneSliderPixels)
{
    AttachedSliderBi bi (params.dlyTimeWidth);
    bi.setBounds (0, 0, 120, 10);
    const juce::Colour fill = mainHighlightColour;

    // 10 px high: a 10 px thumb, kept when the slider grows.
    snapshot (bi);
    EXPECT_FLOAT_EQ (bi.slider.thumbSize, 10.0f);
    bi.setBounds (0, 0, 120, 20);
    // 0 is the middle of the -100..100 range, where a bipolar slider has no fill.
    hostSets (params.dlyTimeWidth, 0.0f);
    auto image = paintUnclipped (bi.slider, 4);
    EXPECT_FLOAT_EQ (bi.slider.thumbSize, 10.0f);
    EXPECT_EQ (pixelsOutside (image, {4, 4, 120, 20}), 0);
    EXPECT_EQ (countPixels (image, {4, 4, 120, 20}, fill, 2), 0); // centre: no fill

    // Minimum: fill from the thumb's centre (5 px in) to the middle.
    hostSets (params.dlyTimeWidth, -100.0f);
    image = paintUnclipped (bi.slider, 4);
    // Fill from the thumb's centre at 5 px to the middle at 60 px: 30 is inside it, 70 is not.
    EXPECT_TRUE (sameColour (image.getPixelAt (4 + 30, 4 + 10), fill));
    EXPECT_FALSE (sameColour (image.getPixelAt (4 + 70, 4 + 10), fill));

    // Without bipolar, the fill starts at the low end, so 30 px is filled at the maximum.
    bi.slider.bipolar = false;
    hostSets (params.dlyTimeWidth, 100.0f);
    image = paintUnclipped (bi.slider, 4);
    EXPECT_TRUE (sameColour (image.getPixelAt (4 + 30, 4 + 10), fill));

    AttachedSliderVert vert (params.eqAmount);
    vert.setBounds (0, 0, 20, 200);
    // The vertical slider's fill takes thumbColourId, so red marks it while the thumb itself stays
    // 0xffc4c4c4.
    vert.slider.setColour (juce::Slider::thumbColourId, juce::Colours::red);

    // Fill top and thumb centre: 3.5 px apart at the ends, equal at the middle.
    struct Case
    {
        float value;
        float thumbY, fillTop;
    };

    for (const auto& c : {Case{0.0f, 193.5f, 197.0f}, Case{50.0f, 100.0f, 100.0f}, Case{100.0f, 6.5f, 3.0f}})
    {
        hostSets (params.eqAmount, c.value);
        image = paintUnclipped (vert.slider, 4);
        // The thumb ring reaches half a pixel past the bounds, so the allowed area is one pixel
        // larger than the bounds.
        EXPECT_EQ (pixelsOutside (image, {3, 3, 22, 202}), 0); // thumb ring: half a pixel

        if (c.value > 0.0f)
        {
            // Sampled 8 px below the fill's top, inside the filled part; at 0 there is no fill to
            // sample.
            EXPECT_TRUE (sameColour (image.getPixelAt (4 + 10, 4 + (int)c.fillTop + 8), juce::Colours::red, 2))
                << c.value;
        }

        EXPECT_TRUE (sameColour (image.getPixelAt (4 + 10, 4 + (int)c.thumbY), juce::Colour (0xffc4c4c4), 2))
            << c.value;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Buttons, combo boxes, switches

TEST_F (ControlTest, TextButtonColours)
{
    BasicTextButton button;
    button.setButtonText ("SYNC");
    button.font = juce::Font (30.0f, juce::Font::bold);
    button.setBounds (0, 0, 120, 40);

    struct Case
    {
        bool inverted, toggled, hover;
        juce::uint32 colour;
    };

    // Inverting swaps the toggled colours: an inverted button that is off is drawn like a plain
    // button that is on.
    const Case cases[]{
        {false, true, false, 0xff96bbef}, {false, true, true, 0xffb4cef3},  {false, false, false, 0xff6f6f71},
        {false, false, true, 0xff989899}, {true, false, false, 0xff96bbef}, {true, true, false, 0xff6f6f71},
    };

    for (const auto& c : cases)
    {
        button.inverted = c.inverted;
        button.setToggleState (c.toggled, juce::dontSendNotification);
        button.setState (c.hover ? juce::Button::buttonOver : juce::Button::buttonNormal);
        // A 3 px margin catches any painting outside the bounds.
        const auto image = paintUnclipped (button, 3);
        EXPECT_EQ (pixelsOutside (image, {3, 3, 120, 40}), 0);
        EXPECT_GT (countPixels (image, image.getBounds(), juce::Colour (c.colour)), 20)
            << c.inverted << c.toggled << c.hover;
        // The corner stays transparent: the button paints no background.
        EXPECT_EQ (image.getPixelAt (5, 5).getAlpha(), 0); // no background
    }

    // Empty text: nothing drawn, clicks still arrive.
    button.setButtonText ({});
    // Empty text leaves the whole image blank.
    EXPECT_EQ (pixelsOutside (paintUnclipped (button, 0), {}), 0);
    int clicks = 0;
    button.onClick = [&] { ++clicks; };
    // The click arrives through the message queue, so the loop below must run before clicks is
    // checked.
    button.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (clicks, 1);
}

TEST_F (ControlTest, ComboLayoutsAndTitles)
{
    AttachedCombo titled (params.gateSideChain, "Detector source");
    titled.setBounds (0, 0, 200, 80);
    // The box is inset 5 px at the sides, below an 18 px label at y 8.
    EXPECT_EQ (titled.comboBox.getBounds(), juce::Rectangle<int> (5, 35, 190, 28));
    EXPECT_EQ (titled.label.getBounds(), juce::Rectangle<int> (0, 8, 200, 18));
    EXPECT_EQ (titled.label.getText(), "DETECTOR SOURCE");
    EXPECT_EQ (titled.comboBox.getNumItems(), gateSideChainModeNames.size());
    // Item ids start at 1.
    EXPECT_EQ (titled.comboBox.getItemId (0), 1);

    AttachedCombo untitled (params.outClipMode, {});
    // Without a title, the label takes the parameter's text in capitals.
    EXPECT_EQ (untitled.label.getText(), "OUTPUT CLIPPING MODE");
    // The attachment has already selected the parameter's current choice.
    EXPECT_EQ (untitled.comboBox.getSelectedItemIndex(), 1); // the attachment selected the parameter's value

    BasicCombo basic ("type");
    basic.scale = 2.0f;
    basic.setBounds (0, 0, 400, 160);
    EXPECT_EQ (basic.label.getText(), "TYPE");
    // At scale 2 the insets, the box height and the font all double.
    EXPECT_EQ (basic.comboBox.getBounds(), juce::Rectangle<int> (10, 69, 380, 56));
    EXPECT_FLOAT_EQ (basic.label.getFont().getHeight(), 32.0f);
}

TEST_F (ControlTest, SwitchLayouts)
{
    AttachedToggle toggle (params.dlySync, false);
    // The default size of a new toggle.
    EXPECT_EQ (toggle.getBounds(), juce::Rectangle<int> (0, 0, 50, 50));
    toggle.resized();
    EXPECT_EQ (toggle.button.getBounds(), juce::Rectangle<int> (13, 30, 25, 15));
    EXPECT_EQ (toggle.label.getBounds(), juce::Rectangle<int> (0, 0, 50, 25));

    toggle.setShowLabel (false);
    // Without its label, the button is centred vertically and the label covers the whole toggle.
    EXPECT_EQ (toggle.button.getBounds(), juce::Rectangle<int> (13, 18, 25, 15));
    EXPECT_EQ (toggle.label.getBounds(), juce::Rectangle<int> (0, 0, 50, 50));

    BasicSwitch beside ("TEMPO SYNC");
    EXPECT_EQ (beside.getBounds(), juce::Rectangle<int> (0, 0, 50, 50));
    beside.label.setText ("TEMPO SYNC", juce::dontSendNotification);
    beside.labelBeside = true;
    beside.setBounds (0, 0, 200, 25);
    const auto tw = juce::Font (15.0f, juce::Font::bold).getStringWidth ("TEMPO SYNC");
    // The button (25), the text and a 7 px gap, centred as one group, with the label left of the
    // button.
    const auto total = 25 + tw + 7;
    EXPECT_EQ (beside.label.getBounds(), juce::Rectangle<int> ((200 - total) / 2, 0, total - 25, 25));
    EXPECT_EQ (beside.button.getBounds(), juce::Rectangle<int> ((200 - total) / 2 + total - 25, 5, 25, 15));

    AttachedPowerButton power (params.eqLowOnOff);
    EXPECT_EQ (power.getBounds(), juce::Rectangle<int> (0, 0, 20, 20));
    power.resized();
    // A 13 × 15 button in a 20 × 20 space; at scale 2 both sides double.
    EXPECT_EQ (power.button.getBounds(), juce::Rectangle<int> (4, 3, 13, 15));
    power.scale = 2.0f;
    power.setBounds (0, 0, 40, 40);
    EXPECT_EQ (power.button.getBounds().getWidth(), 26);
    EXPECT_EQ (power.button.getBounds().getHeight(), 30);

    AttachedTextButton text (params.dlyPitchFbk, ">> FBK");
    text.setBounds (0, 0, 100, 40);
    const auto textWidth = juce::Font (15.0f).getStringWidth (">> FBK");
    // The button takes the text's width at 15 px, centred horizontally.
    EXPECT_EQ (text.button.getBounds(), juce::Rectangle<int> ((100 - textWidth) / 2, 12, textWidth, 15));
}

TEST_F (ControlTest, SwitchImagesByStateAndSides)
{
    AttachedToggle plain (params.dlySync, false);
    // The second argument makes the toggle two-sided.
    AttachedToggle twoSided (params.dlyMode, true);

    // The knob of the switch: grey on the left when off, lit on the right when on; two-sided lit on both.
    const auto knobColourAt = [] (AttachedToggle& toggle, bool on, int x)
    {
        toggle.button.setToggleState (on, juce::sendNotificationSync);
        toggle.resized();
        return snapshot (toggle).getPixelAt (toggle.button.getX() + x, toggle.button.getY() + 7);
    };

    EXPECT_TRUE (sameColour (knobColourAt (plain, false, 7), juce::Colour (0xff333333), 30));
    EXPECT_TRUE (sameColour (knobColourAt (plain, true, 17), juce::Colour (0xff256370), 30));
    EXPECT_TRUE (sameColour (knobColourAt (twoSided, false, 7), juce::Colour (0xff256370), 30));
    EXPECT_TRUE (sameColour (knobColourAt (twoSided, true, 17), juce::Colour (0xff256370), 30));

    // Pressed shows the mouse-over image of the current state.
    plain.button.setToggleState (false, juce::sendNotificationSync);
    // The pressed state.
    plain.button.setState (juce::Button::buttonDown);
    EXPECT_TRUE (sameColour (snapshot (plain).getPixelAt (plain.button.getX() + 7, plain.button.getY() + 7),
                             juce::Colour (0xff494949), 30));
}

TEST_F (ControlTest, ModeSelectorIconsByBandAndItem)
{
    struct Case
    {
        LowHighModeSlector::SelectorMode mode;
        int index;
        const char* svg;
        int size;
    };

    const Case cases[]{
        {LowHighModeSlector::SelectorMode::low, 2, BinaryData::lowCutSteepIcon_svg,
         BinaryData::lowCutSteepIcon_svgSize},
        {LowHighModeSlector::SelectorMode::low, 1, BinaryData::lowCutGentleIcon_svg,
         BinaryData::lowCutGentleIcon_svgSize},
        {LowHighModeSlector::SelectorMode::low, -1, BinaryData::lowShelfIcon_svg, BinaryData::lowShelfIcon_svgSize},
        {LowHighModeSlector::SelectorMode::high, 0, BinaryData::highShelfIcon_svg, BinaryData::highShelfIcon_svgSize},
        {LowHighModeSlector::SelectorMode::high, 2, BinaryData::highCutSteepIcon_svg,
         BinaryData::highCutSteepIcon_svgSize},
    };

    for (const auto& c : cases)
    {
        LowHighModeSlector selector (c.mode);
        // Item 1 has the same text in both bands.
        EXPECT_EQ (selector.getItemText (1), "Filter 6dB");
        selector.setBounds (0, 0, 30, 20);

        // Index -1 means no selection (id 0), which still draws the low-shelf icon.
        if (c.index < 0)
            selector.setSelectedId (0, juce::dontSendNotification);
        else
            selector.setSelectedItemIndex (c.index, juce::dontSendNotification);

        // The icon of that band and item, fitted into (2, 2, 26, 16) and stroked 1.5 wide.
        auto expected = LowHighModeSlector::getPathFromData (c.svg, c.size);
        const auto bounds = expected.getBounds();
        // The scale that fits the icon into 26 × 16.
        const auto s = juce::jmin (26.0f / bounds.getWidth(), 16.0f / bounds.getHeight());
        // Fits the path into the inset rectangle, keeping its proportions.
        expected.applyTransform (expected.getTransformToScaleToFit ({2.0f, 2.0f, 26.0f, 16.0f}, true));

        // The reference uses the same 2 px margin and image size as the painted selector.
        juce::Image reference (juce::Image::ARGB, 34, 24, true);
        {
            juce::Graphics g (reference);
            g.setOrigin ({2, 2});
            g.setColour (mainHighlightColour);
            g.strokePath (expected,
                          juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
        }

        const auto image = paintUnclipped (selector, 2);
        EXPECT_EQ (pixelsOutside (image, {2, 2, 30, 20}), 0);
        int differing = 0;

        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 34; ++x)
                differing += image.getPixelAt (x, y) != reference.getPixelAt (x, y) ? 1 : 0;

        // The painted selector must match the reference pixel for pixel.
        EXPECT_EQ (differing, 0) << c.svg;

        if (c.svg == BinaryData::lowCutSteepIcon_svg)
        {
            // The steep low-cut icon is enlarged 2.6 times.
            EXPECT_FLOAT_EQ (s, 2.6f);
        }
    }

    // Too small to fit: the icon is drawn untransformed.
    LowHighModeSlector tiny (LowHighModeSlector::SelectorMode::low);
    // 4 px is too narrow to fit the icon.
    tiny.setBounds (0, 0, 4, 30);
    const auto image = paintUnclipped (tiny, 12);
    // Some highlight still appears in the 12 × 8 area at the top left.
    EXPECT_GT (countPixels (image, {12 + 1, 12 + 1, 12, 8}, mainHighlightColour, 80), 0);
}

TEST_F (ControlTest, PathFromSvgDataHonoursByteOrderMark)
{
    // A byte order mark before the markup, an empty group, and the path element written in
    // capitals.
    const char svg[] = "\xEF\xBB\xBF<svg><g/><PATH d=\"M1 1L11 7\"/></svg>";
    // The size excludes the closing null.
    const auto path = LowHighModeSlector::getPathFromData (svg, (int)sizeof (svg) - 1);
    // Bounds of a line from (1, 1) to (11, 7).
    EXPECT_EQ (path.getBounds(), juce::Rectangle<float> (1.0f, 1.0f, 10.0f, 6.0f));
}

TEST_F (ControlTest, EveryControlIsDestroyedWithItsParameterStillBound)
{
    // Two rounds, so the second set of controls attaches after the first has detached.
    for (int round = 0; round < 2; ++round)
    {
        auto knob = std::make_unique<MainKnob> (params.dlyMix, juce::String(), false);
        auto fader = std::make_unique<LevelSlider> (params.inputGain, juce::String());
        auto combo = std::make_unique<AttachedCombo> (params.compSideChain, "x");
        auto toggle = std::make_unique<AttachedToggle> (params.outToneMode, true);
        auto text = std::make_unique<AttachedTextButton> (params.dlyPitchFbk, "T");
        auto power = std::make_unique<AttachedPowerButton> (params.outVerbOnOff);
        auto vert = std::make_unique<AttachedSliderVert> (params.eqAmount);
        auto bi = std::make_unique<AttachedSliderBi> (params.dlyTimeWidth);
        BasicKnob basic ("b", 0, {});
        BasicSwitch basicSwitch ("s");
        BasicCombo basicCombo ("c");

        // A drag with its pop-up value bubble open when the fader goes.
        fader->setBounds (0, 0, 90, 364);
        // A press with no release leaves the drag open when the fader is deleted.
        fader->slider.mouseDown (mouseEvent (fader->slider, {10.0f, 100.0f}));
    }

    // Nothing of them stays attached: host changes reach no deleted control.
    hostSets (params.dlyMix, 10.0f);
    hostSets (params.inputGain, -3.0f);
    // Lets any queued updates run too.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

// A meter repaints only the rows that moved: between two states every pixel outside the area it names is the
// same, whichever bar or peak rose, fell or stayed; no change names no area.
TEST_F (ControlTest, MeterNamesEveryRowThatChanged)
{
    LevelMeter meter;
    meter.setBounds (0, 0, 22, 335);

    // Sets both bars and both peaks, then paints the whole meter into a blank image.
    const auto render = [&meter] (const float shown[4])
    {
        for (int c = 0; c < 2; ++c)
        {
            meter.displayLevels[c] = shown[c];
            meter.peakLevels[c] = shown[2 + c];
        }

        juce::Image image (juce::Image::ARGB, meter.getWidth(), meter.getHeight(), true);
        juce::Graphics g (image);
        meter.paint (g);
        return image;
    };

    const struct
    {
        // Each array lists the left and right bars, then the left and right peaks.
        float before[4], after[4];
    } cases[] = {
        {{0.5f, 0.5f, 0.7f, 0.7f}, {0.6f, 0.55f, 0.7f, 0.7f}},   // bars rise, peaks hold
        {{0.6f, 0.55f, 0.7f, 0.7f}, {0.57f, 0.52f, 0.7f, 0.7f}}, // bars fall
        {{0.5f, 0.5f, 0.7f, 0.7f}, {0.5f, 0.5f, 0.665f, 0.7f}},  // one peak falls
        {{0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 0.2f, 1.0f, 0.2f}},    // from silence to full
        {{0.3f, 0.9f, 0.95f, 0.9f}, {0.0f, 0.0f, 0.0f, 0.0f}},   // to silence
        {{0.31f, 0.3f, 0.4f, 0.4f}, {0.31f, 0.3f, 0.4f, 0.4f}},  // nothing moves
    };

    for (const auto& c : cases)
    {
        const auto before = render (c.before);
        const auto after = render (c.after);
        // The meter now shows the after state, and the area is computed against the before values.
        const auto changed = meter.areaChangedSince (c.before);
        int differing = 0;

        for (int y = 0; y < after.getHeight(); ++y)
            for (int x = 0; x < after.getWidth(); ++x)
                if (before.getPixelAt (x, y) != after.getPixelAt (x, y))
                {
                    ++differing;
                    // Every pixel that differs must lie inside the reported area.
                    EXPECT_TRUE (changed.contains (x, y)) << x << ", " << y << " outside " << changed.toString();
                }

        // The area is empty exactly when no pixel changed, as in the last case.
        EXPECT_EQ (changed.isEmpty(), differing == 0) << changed.toString();
    }
}
