/*
 * Shared groundwork for the editor tests: a gtest fixture that owns a processor and opens an
 * editor on demand, message-loop pumping, and helpers that read, compare and operate the editor's
 * controls. The fixture resets the process-wide settings on entry and exit, puts a made-up impulse
 * straight into the processor's fields under its locks, and destroys the editor before the
 * processor. controlStates, differentValue, followsParameter and operate form one path: snapshot
 * every control, move a parameter, find the controls that followed, then drive each one as a user
 * would.
 */
#pragma once

#include "EditorTestAccess.h"
#include "UiTestSupport.h"

#include "tests/ProcessorTestAccess.h"
#include "ui/editor/PluginEditor.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

// An open editor on its own processor, and the helpers the editor tests share.
namespace editortest
{
inline void pump (int ms = 10) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

// Runs the message loop until the condition holds or the time is up; tells whether it held.
template <typename Condition>
bool pumpUntil (Condition&& condition, int maxMs = 10000)
{
    // The deadline uses the 32-bit millisecond counter. The condition is tested before the first
    // pump, so one that already holds returns true at once without running the loop.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)maxMs;

    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;

        pump (20);
    }

    return true;
}

inline std::unique_ptr<AmbrelAudioProcessorEditor> openEditor (AmbrelAudioProcessor& processor)
{
    // createEditor hands over ownership; the dynamic_cast yields null if it returns some other
    // editor type, which the expectation reports without stopping the test.
    std::unique_ptr<AmbrelAudioProcessorEditor> editor (
        dynamic_cast<AmbrelAudioProcessorEditor*> (processor.createEditor()));
    EXPECT_NE (editor, nullptr);
    return editor;
}

class EditorFixture : public ::testing::Test
{
protected:
    EditorFixture()
    {
        ignoreX11Errors();
        // createTempFile returns a fresh, unused path without creating it; createDirectory then
        // turns that path into the fixture's scratch folder, which the destructor deletes
        // recursively.
        folder = juce::File::createTempFile ("editor-test");
        folder.createDirectory();
        processorOwner = std::make_unique<AmbrelAudioProcessor>();
        // The settings object is shared by the process; every test starts from the defaults.
        processorOwner->settingsFile.setValue ("tipsHidden", false);
        processorOwner->settingsFile.setValue ("useGL", false);
    }

    ~EditorFixture() override
    {
        // The editor is destroyed first, since JUCE needs an editor deleted before its processor.
        // The settings are reset again because later fixtures in the same process read the same
        // settings file.
        closeEditor();
        processorOwner->settingsFile.setValue ("tipsHidden", false);
        processorOwner->settingsFile.setValue ("useGL", false);
        processorOwner.reset();
        folder.deleteRecursively();
    }

    AmbrelAudioProcessor& processor() { return *processorOwner; }

    AmbrelAudioProcessorEditor& editor()
    {
        if (editorOwner == nullptr)
            editorOwner = openEditor (*processorOwner);

        return *editorOwner;
    }

    AmbrelAudioProcessorEditor& reopen()
    {
        closeEditor();
        return editor();
    }

    void closeEditor() { editorOwner.reset(); }

    // One refresh tick: state, ruler and the heavy part.
    void tick() { editor().refreshTick(); }

    // Puts a decaying noise impulse of the given length into the processor, as a load would.
    void setImpulse (int numSamples, float rate)
    {
        auto& p = processor();
        juce::AudioBuffer<float> impulse (2, numSamples);
        // A fixed seed gives the same noise on every run. The envelope exp (-4 i / n) falls from 1
        // at the first sample to about 0.018 at the last.
        juce::Random random (3);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < numSamples; ++i)
                impulse.setSample (
                    ch, i, (random.nextFloat() * 2.0f - 1.0f) * std::exp (-4.0f * (float)i / (float)numSamples));

        {
            // The buffer and its rate change together under the impulse buffer lock, while the
            // path is set under the separate editor-state lock. The named file is never written;
            // only its path is stored.
            const std::lock_guard<std::mutex> lock (SorvProcessorTestAccess::impulseBufferLock (p));
            std::swap (p.impulseBuffer, impulse);
            SorvProcessorTestAccess::impulseSampleRate (p) = rate;
        }

        {
            const std::lock_guard<std::mutex> lock (SorvProcessorTestAccess::editorStateLock (p));
            p.impulseFilePath = folder.getChildFile ("Set " + juce::String (numSamples) + ".wav").getFullPathName();
        }

        p.preparedSampleRate = rate;
        p.impulseFileFound = true;
    }

    juce::File folder;
    std::unique_ptr<AmbrelAudioProcessor> processorOwner;
    std::unique_ptr<AmbrelAudioProcessorEditor> editorOwner;
};

struct MenuItem
{
    juce::String text;
    std::function<void()> action;
};

inline std::vector<MenuItem> menuItems (const juce::PopupMenu& menu)
{
    std::vector<MenuItem> items;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        items.push_back ({it.getItem().text, it.getItem().action});

    return items;
}

inline int distinctColours (const juce::Image& image)
{
    std::set<juce::uint32> colours;

    // Samples every third pixel on each axis, so a 994 by 735 snapshot gives 332 by 245, or 81340,
    // samples. The count of distinct ARGB values shows whether anything varied was drawn.
    for (int y = 0; y < image.getHeight(); y += 3)
        for (int x = 0; x < image.getWidth(); x += 3)
            colours.insert (image.getPixelAt (x, y).getARGB());

    return (int)colours.size();
}

// Every slider, button and combo box in the editor with its current value.
inline void collectControls (juce::Component& parent, std::map<juce::Component*, double>& states)
{
    for (auto* child : parent.getChildren())
    {
        // Each control maps to one double: a slider's value, a button's toggle as 0 or 1, or a
        // combo's text hash times 100 plus its selected index, so a change of either text or index
        // changes the number. The recursion enters every child, matched or not.
        if (auto* slider = dynamic_cast<juce::Slider*> (child))
            states[child] = slider->getValue();
        else if (auto* button = dynamic_cast<juce::Button*> (child))
            states[child] = button->getToggleState() ? 1.0 : 0.0;
        else if (auto* combo = dynamic_cast<juce::ComboBox*> (child))
            states[child] = (double)combo->getText().hashCode() * 100.0 + combo->getSelectedItemIndex();

        collectControls (*child, states);
    }
}

// The tabbed component holds only its current page as a child, so every page is walked as well.
inline std::map<juce::Component*, double> controlStates (AmbrelAudioProcessorEditor& editor)
{
    std::map<juce::Component*, double> states;
    collectControls (editor, states);

    for (juce::Component* page : {(juce::Component*)&SorvEditorTestAccess::eqPage (editor),
                                  (juce::Component*)&SorvEditorTestAccess::gatePage (editor),
                                  (juce::Component*)&SorvEditorTestAccess::compressorPage (editor),
                                  (juce::Component*)&SorvEditorTestAccess::delayPage (editor),
                                  (juce::Component*)&SorvEditorTestAccess::convolutionPage (editor),
                                  (juce::Component*)&SorvEditorTestAccess::outputPage (editor)})
        collectControls (*page, states);

    return states;
}

// A legal normalised value away from the current one.
inline float differentValue (juce::RangedAudioParameter& parameter)
{
    const float current = parameter.getValue();
    float target = 0.0f;

    // Discrete and boolean parameters flip across 0.5. Continuous ones go to 0.3, or to 0.7 when
    // already within 0.1 of 0.3: a current 0.35 gives 0.7, a current 0.9 gives 0.3.
    if (parameter.isDiscrete() || parameter.isBoolean())
        target = current < 0.5f ? 1.0f : 0.0f;
    else
        target = std::abs (current - 0.3f) > 0.1f ? 0.3f : 0.7f;

    // The round trip through the real-world value snaps the target onto the parameter's range and
    // steps, so later comparisons use a value it can really hold.
    return parameter.convertTo0to1 (parameter.convertFrom0to1 (target));
}

inline bool followsParameter (juce::Component& control, juce::RangedAudioParameter& parameter)
{
    // A slider follows when it is within one thousandth of its range length of the parameter, with
    // a tolerance never below 0.001, so a 0 to 100 range allows 0.1. A button follows when toggled
    // exactly when the value is at least 0.5. A combo with n items expects index round (normalised
    // x (n - 1)), so four items at 0.7 give 2.1 and index 2; single-item combos never follow.
    const float normalised = parameter.getValue();

    if (auto* slider = dynamic_cast<juce::Slider*> (&control))
    {
        const auto range = slider->getRange();
        return std::abs (slider->getValue() - (double)parameter.convertFrom0to1 (normalised)) <=
               1.0e-3 * juce::jmax (1.0, range.getLength());
    }

    if (auto* button = dynamic_cast<juce::Button*> (&control))
        return button->getToggleState() == (normalised >= 0.5f);

    // A combo box may show its item in capitals, which leaves no item selected.
    if (auto* combo = dynamic_cast<juce::ComboBox*> (&control))
        return combo->getNumItems() > 1 &&
               (combo->getSelectedItemIndex() == juce::roundToInt (normalised * (float)(combo->getNumItems() - 1)) ||
                combo->getText().equalsIgnoreCase (parameter.getCurrentValueAsText()));

    return false;
}

// A user's change on the real control: a drag, a click or a choice.
inline void operate (juce::Component& control)
{
    if (auto* slider = dynamic_cast<juce::Slider*> (&control))
    {
        // The drag runs 40 pixels on both axes toward the far end of the range. Above the midpoint
        // it goes from (5, 5) to (-35, 45), left and down; otherwise it goes to (45, -35). Either
        // a horizontal or a vertical slider therefore moves away from its value.
        const juce::Point<float> from (5.0f, 5.0f);
        const float step =
            slider->getValue() > slider->getMinimum() + 0.5 * slider->getRange().getLength() ? -40.0f : 40.0f;
        const juce::Point<float> to (from.x + step, from.y - step);
        // Down, drag and up are sent in order with the press position as each event's mouse-down
        // point, so the slider handles them as one drag.
        slider->mouseDown (UiTest::mouseEvent (*slider, from, UiTest::pressed, from));
        slider->mouseDrag (UiTest::mouseEvent (*slider, to, UiTest::pressed, from));
        slider->mouseUp (UiTest::mouseEvent (*slider, to, juce::ModifierKeys(), from));
    }
    else if (auto* button = dynamic_cast<juce::Button*> (&control))
    {
        // triggerClick posts the click to the message queue, so callers pump the loop before
        // checking.
        button->triggerClick();
    }
    else if (auto* combo = dynamic_cast<juce::ComboBox*> (&control))
    {
        // Steps to the next item and wraps: with three items, index 2 goes to 0, and no selection
        // (-1) also goes to 0. From the parameter test only combos that followsParameter accepted,
        // which have more than one item, reach here.
        combo->setSelectedItemIndex ((combo->getSelectedItemIndex() + 1) % combo->getNumItems(),
                                     juce::sendNotificationSync);
    }
}

// Host parameters that no control of the editor shows.
inline juce::String expectedUncontrolled() { return "effectEnabled"; }
} // namespace editortest
