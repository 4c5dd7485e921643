/*
 * Tests the delay, output and convolution editor pages against the parameters of a real
 * AmbrelAudioProcessor. A table-driven test checks each bound control's help text. It then checks
 * that a host-side value reaches the control, and that one user action writes the parameter inside
 * exactly one begin/end gesture pair. Further tests cover the delay time knobs swapping on SYNC,
 * the ANA/DIGI buttons and the output tone-mode buttons resetting HIGH and LOW. They also cover
 * the reverb type box and pages sized below their margins. Host-side changes are usually followed
 * by settle(), so queued updates reach the controls before anything is checked.
 */
#include "processor/PluginProcessor.h"
#include "tests/UiTestSupport.h"
#include "ui/editor/ConvolutionPage.h"
#include "ui/editor/DelayPage.h"
#include "ui/editor/OutputPage.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace UiTest;

namespace
{
// Runs the message loop for 20 ms so that updates queued on the message thread are delivered
// before the next check.
void settle() { juce::MessageManager::getInstance()->runDispatchLoopUntil (20); }

// JUCE's triggerClick posts the click to the message queue rather than running it at once, so
// settle() is needed before the parameter can be read.
void click (juce::Button& button)
{
    button.triggerClick();
    settle();
}

// A vertical knob drag of the given pixels upwards from the knob's centre, with press and release.
void dragKnob (juce::Slider& knob, float pixelsUp, juce::ModifierKeys modifiers = pressed)
{
    const auto from = knob.getLocalBounds().getCentre().toFloat();
    // A negative pixelsUp, such as the -60 the table test passes, puts the target point below the
    // centre. The move is held with the given modifiers.
    drag (knob, from, {{from.translated (0.0f, -pixelsUp), modifiers}}, modifiers);
}

// The members are built in declaration order: the processor, then the reference p into its
// parameterReferences, then the three pages that take p. A page declared above the processor would
// be handed a reference into an unbuilt object.
class EffectPages : public UiFixture
{
protected:
    EffectPages()
    {
        // Each page gets the 814 x 255 size at construction, so its children have real bounds
        // before any drag aims at their centres.
        for (auto* page : std::initializer_list<juce::Component*>{&delay, &output, &convolution})
            page->setBounds (0, 0, 814, 255);
    }

    AmbrelAudioProcessor processor;
    const AmbrelAudioProcessor::ParameterReferences& p = processor.parameterReferences;
    DelayPage delay{p};
    OutputPage output{processor, p};
    ConvolutionPage convolution{processor, p, processor.convolutionSettings};
};
} // namespace

TEST_F (EffectPages, EveryBoundControlFollowsItsParameterAndWritesItInOneGesture)
{
    // Selects both how the control's shown value is read and which gesture is used to write the
    // parameter back.
    enum Kind
    {
        knob,
        button,
        combo,
        slider
    };

    struct Row
    {
        const char* name;
        Kind kind;
        juce::Component& control; // the inner framework control that carries the help text
        juce::RangedAudioParameter& parameter;
        // Compared verbatim with the tooltip, so spacing and punctuation must match the page
        // exactly.
        const char* helpText;
    };

    // Returns the inner slider of the MainKnob at index i, not the wrapper, because the tooltip
    // and the mouse events both belong to the inner slider.
    const auto knobOf = [] (juce::OwnedArray<MainKnob>& knobs, int i) -> juce::Component& { return knobs[i]->knob; };
    auto& dk = delay.knobs;
    auto& ok = output.knobs;

    // The delay knob indices follow the order of DelayPage::knobs. Index 0 is the free time and
    // index 1 the tempo time, and both share one help text.
    const Row rows[]{
        {"delay time", knob, knobOf (dk, 0), p.dlyTime, "TIME :  Sets the time between each echo."},
        {"delay tempo time", knob, knobOf (dk, 1), p.dlyTempoTime, "TIME :  Sets the time between each echo."},
        {"quality", knob, knobOf (dk, 2), p.dlyQuality,
         "QUALITY :  Sets the delay audio quality (the exact behaviour will depend on the selected model)."},
        {"feedback", knob, knobOf (dk, 3), p.dlyFeedback,
         "FEEDBACK :  Sets the amount of effect output that is routed back into the effect input. Effectively this "
         "controls the number of echoes."},
        {"mod rate", knob, knobOf (dk, 4), p.dlyModRate, "MOD RATE :  Controls the rate of the internal modulation."},
        {"mod amount", knob, knobOf (dk, 5), p.dlyModAmount,
         "MOD AMOUNT :  Controls the intensity of the internal modulation."},
        {"pitch", knob, knobOf (dk, 6), p.dlyPitch, "PITCH :  Sets the transposition of the delayed signal."},
        {"low cut", knob, knobOf (dk, 7), p.dlyLowCut,
         "LOW CUT:  Controls the cutoff frequency of a high-pass filter, to remove low frequencies."},
        {"high cut", knob, knobOf (dk, 8), p.dlyHighCut,
         "HIGH CUT :  Controls the cutoff frequency of a low-pass filter, to remove high frequencies."},
        {"delay mix", knob, knobOf (dk, 9), p.dlyMix, "MIX :  Blends between the input signal and the effect signal."},
        {"sync", button, delay.syncToggle.button, p.dlySync,
         "SYNC :  When active, the delay time will sync to the host tempo."},
        {"mode", button, delay.modeToggle.button, p.dlyMode,
         "MODE :  Choose between two delay styles: ANALOGUE or DIGITAL."},
        {"pitch feedback", button, delay.pitchFeedbackButton.button, p.dlyPitchFbk,
         "PITCH FEEDBACK :  When active the pitch-shifter will come after the feedback, so each echo will change in "
         "pitch, rising or falling depending on the PITCH setting."},
        {"spread", slider, delay.spreadSlider.slider, p.dlyTimeWidth,
         "SPREAD :  Controls the difference between the delay time of the left and right channels. Can be used to "
         "add subtle spread, or ping-pong echoes."},
        {"reverb tone", knob, knobOf (ok, 0), p.outVerbTone, "TONE :  Controls the brightness of the reverb."},
        {"reverb mix", knob, knobOf (ok, 1), p.outVerbMix, "MIX :  Controls the dry/wet mix of the reverb."},
        {"high", knob, knobOf (ok, 2), p.outToneHigh,
         "HIGH :  When in SHELF mode, this controls the gain of the high shelf; when in FILTER mode, this controls "
         "the cutoff of the lowpass filter."},
        {"low", knob, knobOf (ok, 3), p.outToneLow,
         "LOW :  When in SHELF mode, this controls the gain of the low shelf; when in FILTER mode, this controls the "
         "cutoff of the highpass filter."},
        {"threshold", knob, knobOf (ok, 4), p.outClipHeadroom,
         "THRESHOLD :  Defines the point at which the clipping will occur. Note that the HQ Clipping modes might "
         "exceed this level."},
        {"reverb power", button, output.powerButtons[0]->button, p.outVerbOnOff,
         "EFFECT ON/OFF :  Toggle the effect on or off"},
        {"tone power", button, output.powerButtons[1]->button, p.outToneOnOff,
         "EFFECT ON/OFF :  Toggle the effect on or off"},
        {"clip power", button, output.powerButtons[2]->button, p.outClipOnOff,
         "EFFECT ON/OFF :  Toggle the effect on or off"},
        {"clip mode", combo, output.clipModeCombo.comboBox, p.outClipMode,
         "CLIPPING MODE :  Select the style of clipping."},
        {"tone mode", button, output.modeToggle.button, p.outToneMode,
         "TONE MODE :  Select the style of tone controls."},
        {"convolution mix", knob, convolution.mixKnob.knob, p.convMix,
         "MIX :  Blends between the dry and the processed signal."},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // ASSERT rather than EXPECT ends this test at once if a control carries no tooltip,
        // instead of going on to dereference a null pointer.
        auto* tip = dynamic_cast<juce::SettableTooltipClient*> (&row.control);
        ASSERT_NE (tip, nullptr);
        EXPECT_EQ (tip->getTooltip(), row.helpText);

        // Parameter to control: the host moves the parameter, the control shows it.
        hostSets (row.parameter, row.parameter.convertFrom0to1 (0.75f));
        settle();

        switch (row.kind)
        {
        case knob:
        case slider:
            // Both sides are compared in normalised form, which makes one tolerance of 1e-3 fit
            // every range. For example, 0.75 normalised of any range must come back as 0.75 from
            // the slider's shown value.
            EXPECT_NEAR (row.parameter.convertTo0to1 ((float)static_cast<juce::Slider&> (row.control).getValue()),
                         row.parameter.getValue(), 1.0e-3);
            break;
        case button:
            // For a bool parameter, 0.75 normalised converts to on, so every button row expects
            // its toggle to be lit.
            EXPECT_TRUE (static_cast<juce::Button&> (row.control).getToggleState());
            break;
        case combo:
            // The box shows the choice in capitals, so it is matched against the parameter's text
            // after upper-casing.
            EXPECT_EQ (static_cast<juce::ComboBox&> (row.control).getText(),
                       row.parameter.getCurrentValueAsText().toUpperCase());
            break;
        }

        // Control to parameter: one user action, one gesture.
        const auto before = row.parameter.getValue();
        // The counter is attached after the host-side set, so only gestures caused by the user
        // action below are counted.
        GestureCounter gestures (row.parameter);

        switch (row.kind)
        {
        case knob:
            dragKnob (static_cast<juce::Slider&> (row.control), -60.0f);
            break;
        case slider:
        {
            auto& s = static_cast<juce::Slider&> (row.control);
            const auto from = s.getLocalBounds().getCentre().toFloat();
            // The spread slider is dragged horizontally, 60 pixels to the left of its centre, in a
            // single held move.
            drag (s, from, {{from.translated (-60.0f, 0.0f), pressed}});
            break;
        }
        case button:
            click (static_cast<juce::Button&> (row.control));
            break;
        case combo:
            // The synchronous notification makes the box's change reach the parameter before the
            // checks that follow.
            static_cast<juce::ComboBox&> (row.control).setSelectedItemIndex (1, juce::sendNotificationSync);
            break;
        }

        // The value must have moved, and exactly one begin/end pair must wrap the move. Two pairs
        // would mean the control opened a gesture per step instead of per action.
        EXPECT_NE (row.parameter.getValue(), before);
        EXPECT_EQ (gestures.begins, 1);
        EXPECT_EQ (gestures.ends, 1);
    }
}

TEST_F (EffectPages, DelaySyncSwapsTheTimeKnobsInPlace)
{
    const auto freeTime = [this] { return delay.knobs[0]->isVisible(); };
    const auto tempoTime = [this] { return delay.knobs[1]->isVisible(); };
    // The two time knobs share one rectangle, so changing which is visible swaps them in place
    // without a gap.
    EXPECT_EQ (delay.knobs[0]->getBounds(), delay.knobs[1]->getBounds());
    EXPECT_FALSE (delay.knobs[0]->getBounds().isEmpty());

    // The starting sync state is read rather than assumed, so the test holds whatever the
    // parameter's default is.
    const auto synced = p.dlySync.get();
    EXPECT_EQ (tempoTime(), synced);
    EXPECT_NE (freeTime(), synced);

    // A user click flips sync; the host then sets it back to the starting value, and the knobs
    // must follow both times.
    click (delay.syncToggle.button);
    EXPECT_EQ (p.dlySync.get(), !synced);
    EXPECT_EQ (tempoTime(), !synced);
    EXPECT_NE (freeTime(), tempoTime());

    hostSets (p.dlySync, synced ? 1.0f : 0.0f);
    settle();
    EXPECT_EQ (tempoTime(), synced);
    EXPECT_NE (freeTime(), tempoTime());

    // A page built while the parameter is already set shows the matching knob at once.
    for (const auto value : {false, true})
    {
        // The value is set before the page exists. The fresh page, with no settle() between, must
        // pick the knob from the parameter in its constructor.
        hostSets (p.dlySync, value ? 1.0f : 0.0f);
        DelayPage fresh (p);
        EXPECT_EQ (fresh.knobs[1]->isVisible(), value);
        EXPECT_EQ (fresh.knobs[0]->isVisible(), !value);
    }
}

TEST_F (EffectPages, DelayStyleButtonsSetTheModeAndLightInStep)
{
    // Lit means: DIGI's toggle state on; ANA (inverted) lit while its toggle state is off.
    const auto lit = [this] {
        // ANA is an inverted button, so it counts as lit while its toggle state is off; the pair
        // reads (ANA lit, DIGI lit).
        return std::pair{delay.analogueButton.getToggleState() == false, delay.digitalButton.getToggleState()};
    };

    click (delay.digitalButton);
    EXPECT_TRUE (p.dlyMode.get());
    EXPECT_TRUE (delay.modeToggle.button.getToggleState());
    EXPECT_EQ (lit(), (std::pair{false, true}));

    {
        GestureCounter gestures (p.dlyMode);
        // Clicking the already-lit DIGI button must open no gesture and leave both the mode and
        // the lights unchanged.
        click (delay.digitalButton); // already lit: nothing changes
        EXPECT_EQ (gestures.begins, 0);
        EXPECT_TRUE (p.dlyMode.get());
        EXPECT_EQ (lit(), (std::pair{false, true}));
    }

    click (delay.analogueButton);
    EXPECT_FALSE (p.dlyMode.get());
    EXPECT_EQ (lit(), (std::pair{true, false}));

    click (delay.modeToggle.button); // the switch itself
    EXPECT_TRUE (p.dlyMode.get());
    EXPECT_EQ (lit(), (std::pair{false, true}));

    hostSets (p.dlyMode, 0.0f);
    settle();
    EXPECT_EQ (lit(), (std::pair{true, false}));

    // The style switch scales with the page, like the sync switch.
    delay.scale = 2.0f;
    // The scale and the bounds are both doubled from the fixture's 814 x 255. The two switches
    // must then come out at the same width of 50 pixels.
    delay.setBounds (0, 0, 1628, 510);
    EXPECT_EQ (delay.modeToggle.button.getWidth(), 50);
    EXPECT_EQ (delay.syncToggle.button.getWidth(), 50);

    for (const auto value : {false, true})
    {
        hostSets (p.dlyMode, value ? 1.0f : 0.0f);
        DelayPage fresh (p);
        // Both buttons carry the raw mode as their toggle state. Because ANA is inverted, it
        // appears lit exactly when the value is false.
        EXPECT_EQ (fresh.digitalButton.getToggleState(), value);
        EXPECT_EQ (fresh.analogueButton.getToggleState(), value);
    }
}

TEST_F (EffectPages, OutputToneModeButtonsSetNeutralValuesAndFormats)
{
    auto& high = *output.knobs[2];
    auto& low = *output.knobs[3];
    const auto texts = [] (MainKnob& k) { return k.valueLabel.getText() + " " + k.unitLabel.getText(); };

    // The test starts from SHELF mode, so the first FILTER click is a real mode change.
    hostSets (p.outToneMode, 0.0f);
    settle();
    // Choosing FILTER by hand writes the neutral filter values, HIGH 100 and LOW 0. These show as
    // 24.00 kHz and 10.0 Hz, and the knob arcs stop being centred.
    click (output.filterButton);
    EXPECT_TRUE (p.outToneMode.get());
    EXPECT_FLOAT_EQ (p.outToneHigh.get(), 100.0f);
    EXPECT_FLOAT_EQ (p.outToneLow.get(), 0.0f);
    EXPECT_EQ (texts (high), "24.00 kHz");
    EXPECT_EQ (texts (low), "10.0 Hz");
    EXPECT_TRUE (output.filterButton.getToggleState());
    EXPECT_FALSE (output.shelfButton.getToggleState());
    EXPECT_FALSE (high.knob.centredArc);

    // FILTER again still resets HIGH and LOW; the mode stays.
    hostSets (p.outToneHigh, 30.0f);
    settle();
    click (output.filterButton);
    EXPECT_FLOAT_EQ (p.outToneHigh.get(), 100.0f);
    EXPECT_TRUE (p.outToneMode.get());

    // Choosing SHELF writes 50 to both knobs, shown as 0.0 dB, and the arcs become centred around
    // that middle value.
    click (output.shelfButton);
    EXPECT_FALSE (p.outToneMode.get());
    EXPECT_FLOAT_EQ (p.outToneHigh.get(), 50.0f);
    EXPECT_FLOAT_EQ (p.outToneLow.get(), 50.0f);
    EXPECT_EQ (texts (high), "0.0 dB");
    EXPECT_EQ (texts (low), "0.0 dB");
    EXPECT_TRUE (output.shelfButton.getToggleState());
    EXPECT_TRUE (low.knob.centredArc);

    // A click on the switch itself is a user choice too.
    click (output.modeToggle.button);
    EXPECT_TRUE (p.outToneMode.get());
    EXPECT_FLOAT_EQ (p.outToneHigh.get(), 100.0f);
    EXPECT_FLOAT_EQ (p.outToneLow.get(), 0.0f);
}

// Mode changes that come from automation or from a restored state must only reformat the knobs and
// never overwrite HIGH and LOW. Here they stay at 70 and 20.
TEST_F (EffectPages, OutputToneModeFromHostOrStateKeepsHighAndLow)
{
    auto& high = *output.knobs[2];
    hostSets (p.outToneHigh, 70.0f);
    hostSets (p.outToneLow, 20.0f);

    // Automation.
    hostSets (p.outToneMode, 1.0f);
    settle();
    EXPECT_TRUE (output.filterButton.getToggleState());
    EXPECT_EQ (high.unitLabel.getText(), "kHz");
    EXPECT_FLOAT_EQ (p.outToneHigh.get(), 70.0f);
    EXPECT_FLOAT_EQ (p.outToneLow.get(), 20.0f);

    // Host state with the other mode.
    juce::MemoryBlock state;
    // The state is saved in SHELF mode, and the live mode is then moved to FILTER. Restoring the
    // state is therefore a real change that the page must see.
    hostSets (p.outToneMode, 0.0f);
    processor.getStateInformation (state);
    hostSets (p.outToneMode, 1.0f);
    settle();
    processor.setStateInformation (state.getData(), (int)state.getSize());
    settle();
    EXPECT_FALSE (p.outToneMode.get());
    EXPECT_TRUE (output.shelfButton.getToggleState());
    EXPECT_EQ (high.unitLabel.getText(), "dB");
    EXPECT_FLOAT_EQ (p.outToneHigh.get(), 70.0f);
    EXPECT_FLOAT_EQ (p.outToneLow.get(), 20.0f);

    // A page built in filter mode shows filter formats before any handler ran.
    hostSets (p.outToneMode, 1.0f);
    // The fresh page must derive its button states and unit labels from the parameter in its
    // constructor.
    OutputPage fresh (processor, p);
    EXPECT_TRUE (fresh.filterButton.getToggleState());
    EXPECT_FALSE (fresh.shelfButton.getToggleState());
    EXPECT_EQ (fresh.knobs[3]->unitLabel.getText(), "Hz");
}

TEST_F (EffectPages, OutputReverbTypeStoresTheIndexAndShowsCapitals)
{
    auto& box = output.reverbTypeCombo.comboBox;
    // Choosing item index 5 stores 5 in the processor's impulse index. The box then shows the name
    // in capitals with no item ticked, so getSelectedId() is 0.
    box.setSelectedItemIndex (5, juce::sendNotificationSync);
    EXPECT_EQ (processor.reverbImpulseIndex.load(), 5);
    EXPECT_EQ (box.getText(), "SOUND STAGE");
    EXPECT_EQ (box.getSelectedId(), 0); // no item ticked

    processor.reverbImpulseIndex = 1;
    // The same index is selected again while the processor holds 1. The box must still write 5
    // back, rather than skipping the write because the shown item looks unchanged.
    box.setSelectedItemIndex (5, juce::sendNotificationSync); // the shown one again
    EXPECT_EQ (processor.reverbImpulseIndex.load(), 5);

    processor.reverbImpulseIndex = 0;
    // resetReverbIndex shows whatever index the processor holds. The index 9 gives an empty text
    // and is left as it is.
    output.resetReverbIndex();
    EXPECT_EQ (box.getText(), "PLATE");

    processor.reverbImpulseIndex = 9;
    output.resetReverbIndex();
    EXPECT_EQ (box.getText(), "");
    EXPECT_EQ (processor.reverbImpulseIndex.load(), 9);
}

TEST_F (EffectPages, PagesSmallerThanTheirMarginsGiveNoNegativeSizes)
{
    for (auto* page : std::initializer_list<juce::Component*>{&delay, &output, &convolution})
        for (const auto size : {juce::Point{20, 20}, juce::Point{814, 12}, juce::Point{0, 0}})
        {
            // The sizes include 0 x 0 and a height of 12, which are below the pages' margins. The
            // page's resized() must clamp every child at zero rather than hand out negative sizes.
            page->setSize (size.x, size.y);

            for (auto* child : page->getChildren())
            {
                EXPECT_GE (child->getWidth(), 0);
                EXPECT_GE (child->getHeight(), 0);
            }
        }
}
