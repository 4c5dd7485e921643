/*
 * Drives the real editor on a real processor through the message loop and checks what a user and a
 * host would see: window size and scale, layout and stacking, callbacks from links, buttons, menus
 * and the tempo label, parameter following and gestures, and the refresh ticks that feed meters,
 * rulers and the wave animation. Most tests use EditorFixture's editor and processor and reach
 * hidden members through SorvEditorTestAccess and SorvProcessorTestAccess. Timing tests stop the
 * editor's frames and call frameCallback, heavyTick or refreshTick themselves so the counts are
 * exact. Two LevelMeter tests build a meter on its own.
 */
#include "EditorTestAccess.h"
#include "EditorTestSupport.h"
#include "ImpulseTestFiles.h"
#include "KeyboardTestHelpers.h"
#include "MouseTestHelpers.h"
#include "ProcessorTestAccess.h"

#include "core/StateDocument.h"
#include "ui/editor/EQPresetsMenu.h"

#include <array>
#include <cmath>
#include <limits>
#include <thread>

using namespace editortest;

//==============================================================================
// Window size, scale and layout.

// A processor whose host state carried the given uiSizeRatio text (nullptr: no attribute).
static std::unique_ptr<AmbrelAudioProcessor> processorWithRatio (const char* ratio)
{
    // The processor's own saved state is taken, uiSizeRatio is set or removed in its document, and
    // the rewritten state is loaded back, as a host restoring a session would.
    auto processor = std::make_unique<AmbrelAudioProcessor>();
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    auto document = statedoc::readHostCarrier (state.getData(), (int)state.getSize());

    if (ratio == nullptr)
        document->removeAttribute ("uiSizeRatio");
    else
        document->setAttribute ("uiSizeRatio", ratio);

    statedoc::writeHostCarrier (*document, state);
    processor->setStateInformation (state.getData(), (int)state.getSize());
    return processor;
}

// A click on one of the chain strip's links, as the user selects its page.
static void clickLink (EffectChainEditor& strip, int link)
{
    // Link bounds are in the strip's coordinates, so the centre is pressed and released there as
    // one click.
    const auto centre = strip.links[link]->getBounds().getCentre().toFloat();
    sorvtest::press (strip, centre);
    sorvtest::release (strip, centre, centre);
}

TEST_F (EditorFixture, OpensAtTheSizeItsProcessorRemembers)
{
    struct Case
    {
        const char* ratio;
        int width, height;
    };
    // 735 x 0.5 = 367.5 rounds to the even 368.
    const Case cases[] = {{"0.5", 497, 368},   {"1", 994, 735},   {"2", 1988, 1470},
                          {nullptr, 994, 735}, {"nan", 994, 735}, {"7", 1988, 1470}};

    // Every case opens a new processor and editor. A ratio above 2 clamps to 2, so 7 gives 1988 by
    // 1470; an absent ratio, or one such as nan, is expected to give 994 by 735. The scale is
    // width over 994, and the processor's ratio and the look-and-feel's scale must agree with it.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.ratio == nullptr ? "absent" : c.ratio);
        auto processor = processorWithRatio (c.ratio);
        auto editor = openEditor (*processor);
        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);
        EXPECT_FLOAT_EQ (SorvEditorTestAccess::editorScale (*editor), (float)c.width / 994.0f);
        EXPECT_FLOAT_EQ (processor->uiSizeRatio.load(), SorvEditorTestAccess::editorScale (*editor));
        EXPECT_FLOAT_EQ (SorvEditorTestAccess::lookAndFeel (*editor).scale,
                         SorvEditorTestAccess::editorScale (*editor));
    }

    // A ratio written around the state load is made safe too.
    for (const auto& [ratio, width] : {std::pair{std::nanf (""), 994}, std::pair{7.0f, 1988}, std::pair{0.1f, 497}})
    {
        // Here the ratio is stored on the processor directly, with no state load: nan opens 994
        // wide, 7 clamps to 1988, and 0.1 rises to 497, half the design width.
        AmbrelAudioProcessor processor;
        processor.uiSizeRatio = ratio;
        EXPECT_EQ (openEditor (processor)->getWidth(), width) << ratio;
    }
}

TEST_F (EditorFixture, LaysOutEveryElementAtTheDesignSize)
{
    auto& e = editor();
    // Each expected rectangle below is in editor coordinates at scale 1, with 994 as the design
    // width.
    ASSERT_EQ (e.getBounds().getWidth(), 994);

    struct Case
    {
        const char* name;
        juce::Component* component;
        juce::Rectangle<int> bounds;
    };
    // The four displays share one rectangle, 25 to 969 across and 120 to 298 down, and show by
    // turns. The mode buttons form a row above it that ends at its right edge, 969: wave from 805
    // to 860, switch from 860 to 892, spectrum from 892 to 969. The faders take 90 pixels on each
    // side, and the browser takes the 814 between them.
    const Case cases[] = {
        {"presetControls", &SorvEditorTestAccess::presetControls (e), {248, 0, 498, 32}},
        {"mainMenuButton", &SorvEditorTestAccess::mainMenuButton (e), {4, 6, 27, 22}},
        {"savePresetWindow", &SorvEditorTestAccess::savePresetWindow (e), {0, 32, 994, 673}},
        {"waveformDisplay", &SorvEditorTestAccess::waveformDisplay (e), {25, 120, 944, 178}},
        {"curveEditor", &SorvEditorTestAccess::curveEditor (e), {25, 120, 944, 178}},
        {"fftDisplay", &SorvEditorTestAccess::fftDisplay (e), {25, 120, 944, 178}},
        {"spectrumBackground", &SorvEditorTestAccess::spectrumBackground (e), {25, 120, 944, 178}},
        {"eqPresetsButton", &SorvEditorTestAccess::eqPresetsButton (e), {30, 125, 20, 20}},
        {"reverseButton", &SorvEditorTestAccess::reverseButton (e), {30, 121, 28, 22}},
        {"spectrumButton", &SorvEditorTestAccess::spectrumButton (e), {892, 95, 77, 25}},
        {"displayModeSwitch", &SorvEditorTestAccess::displayModeSwitch (e), {860, 95, 32, 25}},
        {"waveButton", &SorvEditorTestAccess::waveButton (e), {805, 95, 55, 25}},
        {"inputGainSlider", &SorvEditorTestAccess::inputGainSlider (e), {0, 323, 90, 364}},
        {"outputGainSlider", &SorvEditorTestAccess::outputGainSlider (e), {904, 323, 90, 364}},
        {"impulseBrowser", &SorvEditorTestAccess::impulseBrowser (e), {90, 323, 814, 364}},
        {"chainEditor", &SorvEditorTestAccess::chainEditor (e), {100, 323, 794, 125}},
        {"pageTabs", &SorvEditorTestAccess::pageTabs (e), {90, 432, 814, 255}},
        {"aboutScreen", &SorvEditorTestAccess::aboutScreen (e), {0, 0, 994, 735}},
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.component->getBounds(), c.bounds) << c.name;

    // The tempo label ends at the display's right edge, 969, and shares its top, 120. Its title
    // ends where the label begins.
    EXPECT_EQ (SorvEditorTestAccess::sourceTempoLabel (e).getRight(), 969);
    EXPECT_EQ (SorvEditorTestAccess::sourceTempoLabel (e).getY(), 120);
    EXPECT_EQ (SorvEditorTestAccess::sourceTempoLabel (e).getHeight(), 25);
    EXPECT_EQ (SorvEditorTestAccess::sourceTempoTitle (e).getRight(),
               SorvEditorTestAccess::sourceTempoLabel (e).getX());
    EXPECT_EQ (SorvEditorTestAccess::sourceTempoTitle (e).getY(), 120);

    // Logos fitted and centred in their boxes.
    for (const auto& [logo, box] :
         {std::pair{SorvEditorTestAccess::wordmarkDrawable (e).get(), juce::Rectangle<int> (0, 710, 994, 20)},
          std::pair{SorvEditorTestAccess::logoDrawable (e).get(), juce::Rectangle<int> (0, 44, 994, 64)}})
    {
        // A logo counts as fitted when it lies inside its box grown by one pixel, its centre is
        // within a pixel of the box's, and it uses all but two pixels of the box's height.
        ASSERT_NE (logo, nullptr);
        const auto bounds = logo->getBoundsInParent();
        EXPECT_TRUE (box.expanded (1).contains (bounds)) << bounds.toString();
        EXPECT_NEAR (bounds.getCentreX(), box.getCentreX(), 1);
        EXPECT_NEAR (bounds.getCentreY(), box.getCentreY(), 1);
        EXPECT_GE (bounds.getHeight(), box.getHeight() - 2);
    }

    // Odd widths: the preset bar keeps W / 4 on both sides.
    for (const auto& [width, x, w] : {std::tuple{995, 248, 499}, std::tuple{996, 249, 498}})
    {
        // At 995 wide, W / 4 is 248.75, so the bar starts at 248, is 499 wide and leaves 248 on
        // the right. At 996 both margins are 249 and the width is 498.
        e.setSize (width, 736);
        EXPECT_EQ (SorvEditorTestAccess::presetControls (e).getX(), x);
        EXPECT_EQ (SorvEditorTestAccess::presetControls (e).getWidth(), w);
    }
}

TEST_F (EditorFixture, ScalePropagatesToPagesAndKnobsAndStaysInsideTheLimits)
{
    auto& e = editor();
    // 1491 is exactly 1.5 times 994, so every scale below must be 1.5; the height 1102 is 735 x
    // 1.5 = 1102.5 without its half.
    e.setSize (1491, 1102);
    const float s = 1491.0f / 994.0f;
    EXPECT_FLOAT_EQ (SorvEditorTestAccess::editorScale (e), s);
    EXPECT_FLOAT_EQ (processor().uiSizeRatio.load(), s);

    const auto checkPage = [s] (const char* name, float pageScale, const auto& knobs)
    {
        EXPECT_FLOAT_EQ (pageScale, s) << name;

        for (auto* knob : knobs)
            EXPECT_FLOAT_EQ (knob->scale, s) << name;
    };
    checkPage ("eq", SorvEditorTestAccess::eqPage (e).scale, SorvEditorTestAccess::eqPage (e).knobs);
    checkPage ("gate", SorvEditorTestAccess::gatePage (e).scale, SorvEditorTestAccess::gatePage (e).knobs);
    checkPage ("compressor", SorvEditorTestAccess::compressorPage (e).scale,
               SorvEditorTestAccess::compressorPage (e).knobs);
    checkPage ("delay", SorvEditorTestAccess::delayPage (e).scale, SorvEditorTestAccess::delayPage (e).knobs);
    checkPage ("convolution", SorvEditorTestAccess::convolutionPage (e).scale,
               SorvEditorTestAccess::convolutionPage (e).knobs);
    checkPage ("output", SorvEditorTestAccess::outputPage (e).scale, SorvEditorTestAccess::outputPage (e).knobs);
    EXPECT_FLOAT_EQ (SorvEditorTestAccess::presetControls (e).scale, s);
    EXPECT_FLOAT_EQ (SorvEditorTestAccess::impulseBrowser (e).scale, s);
    EXPECT_FLOAT_EQ (SorvEditorTestAccess::inputGainSlider (e).scale, s);

    // The constrainer keeps the aspect ratio and the limits.
    auto* constrainer = e.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    // The limits are half and twice the design size: 497 by 367 and 1988 by 1470. The minimum
    // height is 367.5 without its half, although an editor opened at ratio 0.5 is 368 high.
    EXPECT_EQ (constrainer->getMinimumWidth(), 497);
    EXPECT_EQ (constrainer->getMinimumHeight(), 367);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1988);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1470);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 994.0 / 735.0);

    // A window too small for the fixed strips gives zero sizes, never negative ones.
    e.setBounds (0, 0, 40, 30);
    for (auto* child : e.getChildren())
    {
        EXPECT_GE (child->getWidth(), 0);
        EXPECT_GE (child->getHeight(), 0);
    }
}

TEST_F (EditorFixture, ChildrenStackInOrderWithTheOverlaysHidden)
{
    auto& e = editor();
    const juce::Component* expected[] = {
        &SorvEditorTestAccess::backgroundImage (e),   SorvEditorTestAccess::wordmarkDrawable (e).get(),
        SorvEditorTestAccess::logoDrawable (e).get(), &SorvEditorTestAccess::waveformDisplay (e),
        &SorvEditorTestAccess::sourceTempoTitle (e),  &SorvEditorTestAccess::sourceTempoLabel (e),
        &SorvEditorTestAccess::reverseButton (e),     &SorvEditorTestAccess::spectrumButton (e),
        &SorvEditorTestAccess::waveButton (e),        &SorvEditorTestAccess::displayModeSwitch (e),
        &SorvEditorTestAccess::inputGainSlider (e),   &SorvEditorTestAccess::outputGainSlider (e),
        &SorvEditorTestAccess::chainEditor (e),       &SorvEditorTestAccess::mainMenuButton (e),
        &SorvEditorTestAccess::pageTabs (e),          &SorvEditorTestAccess::spectrumBackground (e),
        &SorvEditorTestAccess::fftDisplay (e),        &SorvEditorTestAccess::curveEditor (e),
        &SorvEditorTestAccess::eqPresetsButton (e),   &SorvEditorTestAccess::impulseBrowser (e),
        &SorvEditorTestAccess::presetControls (e),    &SorvEditorTestAccess::savePresetWindow (e),
        &SorvEditorTestAccess::aboutScreen (e)};
    // getChildren lists children back to front, so the loop checks that the expected components
    // appear in this order as a subsequence. Other children may sit between them, and next counts
    // how far the order held.
    const auto children = e.getChildren();
    int next = 0;

    for (auto* child : children)
        if (next < (int)std::size (expected) && child == expected[next])
            ++next;

    EXPECT_EQ (next, (int)std::size (expected)) << "order broken at " << next;

    // The overlays and the EQ-only views start hidden. The editor opens on the convolution page,
    // tab 2, with chain link 2 selected and the wave view chosen rather than the spectrum.
    for (const juce::Component* hidden : {(const juce::Component*)&SorvEditorTestAccess::spectrumBackground (e),
                                          (const juce::Component*)&SorvEditorTestAccess::fftDisplay (e),
                                          (const juce::Component*)&SorvEditorTestAccess::curveEditor (e),
                                          (const juce::Component*)&SorvEditorTestAccess::eqPresetsButton (e),
                                          (const juce::Component*)&SorvEditorTestAccess::impulseBrowser (e),
                                          (const juce::Component*)&SorvEditorTestAccess::savePresetWindow (e),
                                          (const juce::Component*)&SorvEditorTestAccess::aboutScreen (e)})
        EXPECT_FALSE (hidden->isVisible());

    EXPECT_TRUE (SorvEditorTestAccess::waveformDisplay (e).isVisible());
    EXPECT_TRUE (SorvEditorTestAccess::pageTabs (e).isVisible());
    EXPECT_EQ (SorvEditorTestAccess::pageTabs (e).getCurrentTabIndex(), 2);
    EXPECT_EQ (SorvEditorTestAccess::pageTabs (e).getCurrentContentComponent(),
               &SorvEditorTestAccess::convolutionPage (e));
    EXPECT_EQ (SorvEditorTestAccess::chainEditor (e).selectedIndex, 2);
    EXPECT_TRUE (SorvEditorTestAccess::waveButton (e).getToggleState());
    EXPECT_FALSE (SorvEditorTestAccess::spectrumButton (e).getToggleState());
}

//==============================================================================
// Callbacks.

TEST_F (EditorFixture, ChainLinkPressesShowTheirPage)
{
    auto& e = editor();
    auto& strip = SorvEditorTestAccess::chainEditor (e);
    // Indexed by link: link i shows tab i, and link 5 has no page, so its entry is null.
    juce::Component* const pages[] = {&SorvEditorTestAccess::eqPage (e),          &SorvEditorTestAccess::gatePage (e),
                                      &SorvEditorTestAccess::convolutionPage (e), &SorvEditorTestAccess::delayPage (e),
                                      &SorvEditorTestAccess::compressorPage (e),  nullptr,
                                      &SorvEditorTestAccess::outputPage (e)};

    // From the last selection, the mix link changes nothing.
    for (int link : {0, 1, 3, 4, 6, 2, 0, 5})
    {
        // The order visits every page link once, returns to convolution and EQ, and ends on link 5
        // while EQ is shown, where the tab must stay put.
        SCOPED_TRACE (link);
        const int tabBefore = SorvEditorTestAccess::pageTabs (e).getCurrentTabIndex();
        clickLink (strip, link);

        if (pages[link] == nullptr)
        {
            EXPECT_EQ (SorvEditorTestAccess::pageTabs (e).getCurrentTabIndex(), tabBefore);
            continue;
        }

        EXPECT_EQ (SorvEditorTestAccess::pageTabs (e).getCurrentTabIndex(), link);
        EXPECT_EQ (SorvEditorTestAccess::pageTabs (e).getCurrentContentComponent(), pages[link]);
        EXPECT_TRUE (pages[link]->isVisible());
        // Only the EQ link swaps the top area: the curve, the spectrum and the presets button
        // replace the waveform, the tempo label and the reverse button. Every other page shows the
        // waveform set.
        const bool eq = link == 0;
        EXPECT_EQ (SorvEditorTestAccess::curveEditor (e).isVisible(), eq);
        EXPECT_EQ (SorvEditorTestAccess::fftDisplay (e).isVisible(), eq);
        EXPECT_EQ (SorvEditorTestAccess::eqPresetsButton (e).isVisible(), eq);
        EXPECT_EQ (SorvEditorTestAccess::waveformDisplay (e).isVisible(), !eq);
        EXPECT_EQ (SorvEditorTestAccess::sourceTempoLabel (e).isVisible(), !eq);
        EXPECT_EQ (SorvEditorTestAccess::reverseButton (e).isVisible(), !eq);
    }
}

// A click through the window, as the window system delivers it: the framework moves the keyboard focus first.
static void clickThroughWindow (juce::Component& window, juce::Component& target)
{
    // ASSERT_NE in a void helper returns from the helper only; the calling test goes on.
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    // The target's centre is converted to window coordinates, where the peer expects its events.
    const auto at = window.getLocalPoint (&target, target.getLocalBounds().getCentre()).toFloat();
    const auto time = juce::Time::currentTimeMillis();
    // A left-button press, then a release 30 ms later at the same point, sent through the peer as
    // native events, so the framework's focus handling runs before the control sees the click.
    // keytest::pump then lets the resulting callbacks run.
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys::leftButtonModifier,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, {},
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            time + 30);
    keytest::pump();
}

// A click on a control that takes no keys (a knob, a fader, the chain's MIX knob) leaves the keyboard with the
// editor, whichever button held it before or lies beside the control: Return, Space and the arrows then change
// nothing.
TEST_F (EditorFixture, KeysAfterAClickOnAKnobOrFaderActOnNothing)
{
    auto& e = editor();
    ASSERT_TRUE (keytest::showFocused (e));
    auto& page = SorvEditorTestAccess::convolutionPage (e);
    const struct
    {
        const char* name;
        juce::Component& control;
    } cases[]{{"a knob of the page", page.knobs[1]->knob},
              {"the input fader", SorvEditorTestAccess::inputGainSlider (e).slider},
              {"the chain's mix knob", SorvEditorTestAccess::chainEditor (e).links[5]->mixSlider}};

    // Each control is clicked in two passes: once with the keyboard already on the editor, and
    // once after the convolution page's sync button has taken it, as Tab would have left it.
    for (const bool buttonHadTheKeyboard : {false, true})
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + (buttonHadTheKeyboard ? ", after Tab reached a button" : ""));

            if (buttonHadTheKeyboard)
                page.syncSwitch.button.grabKeyboardFocus();

            // Control values and the last preset are recorded before the click. After the click
            // and four key presses both must compare equal, and no overlay may have opened.
            const auto controls = controlStates (e);
            const auto preset = processor().editorSnapshot().lastPreset;
            clickThroughWindow (e, c.control);
            const auto* focused = juce::Component::getCurrentlyFocusedComponent();
            EXPECT_EQ (focused, &e) << "the keyboard went to "
                                    << (focused != nullptr ? focused->getName() : juce::String ("nothing"));

            for (const auto key :
                 {juce::KeyPress::returnKey, juce::KeyPress::spaceKey, juce::KeyPress::upKey, juce::KeyPress::downKey})
                keytest::press (e, juce::KeyPress (key));

            EXPECT_TRUE (controls == controlStates (e));
            EXPECT_EQ (processor().editorSnapshot().lastPreset, preset);
            EXPECT_FALSE (SorvEditorTestAccess::impulseBrowser (e).isVisible());
            EXPECT_FALSE (SorvEditorTestAccess::savePresetWindow (e).isVisible());
            EXPECT_FALSE (SorvEditorTestAccess::aboutScreen (e).isVisible());
        }
    }

    // Takes the editor's window off the desktop before the fixture destroys the editor.
    e.removeFromDesktop();
}

TEST_F (EditorFixture, BrowserOpensAndClosesFromTheWaveformAndAPresetLoadClosesIt)
{
    auto& e = editor();
    auto& display = SorvEditorTestAccess::waveformDisplay (e);
    // browsing means the browser is shown with the pages and the chain hidden; normal is the exact
    // opposite, so a half-switched layout fails both.
    const auto browsing = [&e]
    {
        return SorvEditorTestAccess::impulseBrowser (e).isVisible() &&
               !SorvEditorTestAccess::pageTabs (e).isVisible() && !SorvEditorTestAccess::chainEditor (e).isVisible();
    };
    const auto normal = [&e]
    {
        return !SorvEditorTestAccess::impulseBrowser (e).isVisible() &&
               SorvEditorTestAccess::pageTabs (e).isVisible() && SorvEditorTestAccess::chainEditor (e).isVisible();
    };
    // Sends a double-click straight to the display's handler, with the left button held and the
    // press at the same point.
    const auto doubleClick = [&display] (juce::Point<float> at)
    { display.mouseDoubleClick (sorvtest::mouseEvent (display, at, juce::ModifierKeys::leftButtonModifier, at)); };

    ASSERT_TRUE (normal());
    // A double-click in the middle toggles the view: the first shows the browser, the second goes
    // back.
    doubleClick (display.getLocalBounds().getCentre().toFloat());
    EXPECT_TRUE (browsing());
    doubleClick (display.getLocalBounds().getCentre().toFloat());
    EXPECT_TRUE (normal());

    // Never from a flag's grab column.
    doubleClick (display.startHitArea.getCentre().toFloat());
    doubleClick (display.endHitArea.getCentre().toFloat());
    EXPECT_TRUE (normal());

    // The browse and name buttons, the browser's close button, a preset load.
    display.browseButton.onClick();
    EXPECT_TRUE (browsing());
    SorvEditorTestAccess::impulseBrowser (e).closeButton.triggerClick();
    pump();
    EXPECT_TRUE (normal());
    display.nameButton.onClick();
    ASSERT_TRUE (browsing());
    // A preset load closes the browser. A second load with the browser already closed leaves the
    // normal view, so a load closes the browser rather than toggling it.
    SorvEditorTestAccess::presetControls (e).onPresetLoaded();
    EXPECT_TRUE (normal());
    SorvEditorTestAccess::presetControls (e).onPresetLoaded();
    EXPECT_TRUE (normal());
}

TEST_F (EditorFixture, ChosenAndDroppedImpulsesRefreshTheWaveformArea)
{
    auto& e = editor();
    // One tick with no impulse path set reads the empty state from the processor.
    tick();

    // No impulse path: the drag-and-drop hint, not the missing-file message.
    EXPECT_TRUE (SorvEditorTestAccess::waveformDisplay (e).messageShown);
    EXPECT_FALSE (SorvEditorTestAccess::waveformDisplay (e).fileMissing);
    EXPECT_TRUE (SorvEditorTestAccess::waveformDisplay (e).messageLabel.getText().startsWith ("Drag and Drop"));

    const auto file = folder.getChildFile ("Dark Hall.wav");
    // 24000 samples at 48 kHz make a 0.5 s stereo file, the length the display must report.
    ASSERT_TRUE (
        impulse_test_files::writeWav (file, impulse_test_files::sine (2, 24000, 48000.0, 440.0, 0.5f), 48000.0, 24));
    SorvEditorTestAccess::impulseBrowser (e).setVisible (true);
    // A chosen file that does not exist must leave the processor's impulse path empty.
    SorvEditorTestAccess::impulseBrowser (e).table.chosenFile = folder.getChildFile ("missing.wav");
    SorvEditorTestAccess::impulseBrowser (e).table.onFileChosen();
    EXPECT_TRUE (processor().editorSnapshot().impulseFilePath.isEmpty());

    SorvEditorTestAccess::impulseBrowser (e).table.chosenFile = file;
    // A real file sets the path and names the display after the file without its extension,
    // showing 0.5 s. The editor also marks the ruler for update and records the file as analysed.
    SorvEditorTestAccess::impulseBrowser (e).table.onFileChosen();
    EXPECT_EQ (processor().editorSnapshot().impulseFilePath, file.getFullPathName());
    EXPECT_FALSE (SorvEditorTestAccess::waveformDisplay (e).messageShown);
    EXPECT_EQ (SorvEditorTestAccess::waveformDisplay (e).fileName, "Dark Hall");
    EXPECT_NEAR (SorvEditorTestAccess::waveformDisplay (e).impulseSeconds, 0.5f, 1.0e-3f);
    EXPECT_TRUE (SorvEditorTestAccess::rulerUpdatePending (e));
    EXPECT_EQ (SorvEditorTestAccess::lastAnalysedPath (e), file.getFullPathName());
    EXPECT_TRUE (SorvEditorTestAccess::impulseBrowser (e).isVisible()) << "a choice keeps the browser open";

    // A drop that loaded nothing still refreshes from the processor.
    processor().convolutionSettings.sourceBpm.store (97.5f);
    // onFileDropped is called with no load behind it, yet the label must read the 97.5 stored in
    // the processor, formatted with one decimal, and lastSourceBpm must take the same value.
    SorvEditorTestAccess::waveformDisplay (e).onFileDropped();
    EXPECT_EQ (SorvEditorTestAccess::sourceTempoLabel (e).getText(), "97.5");
    EXPECT_FLOAT_EQ (SorvEditorTestAccess::lastSourceBpm (e), 97.5f);
}

TEST_F (EditorFixture, SourceTempoAcceptsOnlyTempiAbove25UpTo500)
{
    auto& e = editor();
    struct Case
    {
        const char* typed;
        float shown;
        bool accepted;
    };
    // The cases run in order and share the label, so a rejected entry shows what the one before it
    // left: 25 is refused and leaves 120.0, and 500.5 is refused and leaves 500.0. The lower bound
    // is exclusive, since 25.1 passes, and the upper bound inclusive, since 500 passes. Empty and
    // non-numeric text are refused.
    const Case cases[] = {{"25", 120.0f, false},    {"25.1", 25.1f, true}, {"500", 500.0f, true},
                          {"500.5", 500.0f, false}, {"", 500.0f, false},   {"abc", 500.0f, false},
                          {"60", 60.0f, true}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        processor().reprocessImpulse.store (false);
        const float before = processor().convolutionSettings.sourceBpm.load();
        SorvEditorTestAccess::sourceTempoLabel (e).setText (c.typed, juce::sendNotificationSync);
        // juce::String (value, 1) prints one decimal place, so 60 must read 60.0.
        EXPECT_EQ (SorvEditorTestAccess::sourceTempoLabel (e).getText(), juce::String (c.shown, 1));
        // An accepted tempo also asks the processor to reprocess the impulse. reprocessImpulse is
        // cleared before each case, so it reflects only that case.
        EXPECT_EQ (processor().reprocessImpulse.load(), c.accepted);
        EXPECT_FLOAT_EQ (processor().convolutionSettings.sourceBpm.load(), c.accepted ? c.shown : before);
    }

    // The label's editor takes at most five characters of digits and points.
    e.addToDesktop (0);
    e.setVisible (true);
    SorvEditorTestAccess::sourceTempoLabel (e).showEditor();
    auto* textEditor = SorvEditorTestAccess::sourceTempoLabel (e).getCurrentTextEditor();
    ASSERT_NE (textEditor, nullptr);
    textEditor->setText ({});
    // From 12a3.456 the letter is dropped and input stops after five characters, leaving 123.4.
    textEditor->insertTextAtCaret ("12a3.456");
    EXPECT_EQ (textEditor->getText(), "123.4");
    // hideEditor (true) discards the typed text instead of committing it.
    SorvEditorTestAccess::sourceTempoLabel (e).hideEditor (true);
}

TEST_F (EditorFixture, ReverseSwapsTheFlagsAndFadesAndBack)
{
    auto& e = editor();
    auto& cs = processor().convolutionSettings;
    cs.start = 0.2f;
    cs.end = 0.9f;
    cs.fadeIn = 0.3f;
    cs.fadeOut = 0.1f;

    // Reverse mirrors the range about the middle: start becomes 1 - end (1 - 0.9 = 0.1), end
    // becomes 1 - start (1 - 0.2 = 0.8), and the fades trade places. Turning reverse off restores
    // 0.2, 0.9 and the original fades. Each toggle must also raise reprocessImpulse and move the
    // display's flags.
    for (const auto& [on, start, end, fadeIn, fadeOut] :
         {std::tuple{true, 0.1f, 0.8f, 0.1f, 0.3f}, std::tuple{false, 0.2f, 0.9f, 0.3f, 0.1f}})
    {
        processor().reprocessImpulse.store (false);
        SorvEditorTestAccess::reverseButton (e).setToggleState (on, juce::sendNotificationSync);
        EXPECT_EQ (cs.reverse.load(), on);
        EXPECT_NEAR (cs.start.load(), start, 1.0e-6f);
        EXPECT_NEAR (cs.end.load(), end, 1.0e-6f);
        EXPECT_NEAR (SorvEditorTestAccess::waveformDisplay (e).startPosition, start, 1.0e-6f);
        EXPECT_NEAR (SorvEditorTestAccess::waveformDisplay (e).endPosition, end, 1.0e-6f);
        EXPECT_FLOAT_EQ (cs.fadeIn.load(), fadeIn);
        EXPECT_FLOAT_EQ (cs.fadeOut.load(), fadeOut);
        EXPECT_TRUE (processor().reprocessImpulse.load());
    }
}

TEST_F (EditorFixture, DisplayModeControlsStayInStep)
{
    auto& e = editor();
    struct Case
    {
        juce::Button* clicked;
        bool spectrum;
    };
    // Clicking the already-lit spectrum or wave button keeps the mode, while the switch flips it.
    // After every click the switch, both buttons and the display must agree.
    const Case cases[] = {
        {&SorvEditorTestAccess::spectrumButton (e), true},    {&SorvEditorTestAccess::spectrumButton (e), true},
        {&SorvEditorTestAccess::waveButton (e), false},       {&SorvEditorTestAccess::waveButton (e), false},
        {&SorvEditorTestAccess::displayModeSwitch (e), true}, {&SorvEditorTestAccess::displayModeSwitch (e), false}};

    for (const auto& c : cases)
    {
        c.clicked->triggerClick();
        // triggerClick is delivered through the message queue, so the loop runs before the checks.
        pump();
        EXPECT_EQ (SorvEditorTestAccess::displayModeSwitch (e).getToggleState(), c.spectrum);
        EXPECT_EQ (SorvEditorTestAccess::spectrumButton (e).getToggleState(), c.spectrum);
        EXPECT_EQ (SorvEditorTestAccess::waveButton (e).getToggleState(), !c.spectrum);
        EXPECT_EQ (SorvEditorTestAccess::waveformDisplay (e).spectrumMode, c.spectrum);
    }
}

//==============================================================================
// Main menu and settings.

TEST_F (EditorFixture, MainMenuFollowsTheSettingsAndRunsItsActions)
{
    // The settings are written before reopen, so the new editor starts with tips hidden and the
    // software renderer.
    processor().settingsFile.setValue ("tipsHidden", true);
    processor().settingsFile.setValue ("useGL", false);
    auto& e = reopen();
    EXPECT_TRUE (SorvEditorTestAccess::tooltipWindow (e).tooltipsHidden);
    EXPECT_FALSE (SorvEditorTestAccess::openGLEnabled (e));

    auto items = menuItems (e.createMainMenu());
    ASSERT_EQ (items.size(), 5u);
    EXPECT_EQ (items[0].text, "Show Tooltips");
    EXPECT_EQ (items[1].text, "Use OpenGL Graphics (requires restart)");
    EXPECT_EQ (items[2].text, "Reset Size");
    EXPECT_EQ (items[3].text, "Show Documentation");
    EXPECT_EQ (items[4].text, "About");

    // The tooltip item both flips the tooltip window and writes tipsHidden, and the item's text
    // follows the state, so the same index toggles back.
    items[0].action();
    EXPECT_FALSE (SorvEditorTestAccess::tooltipWindow (e).tooltipsHidden);
    EXPECT_FALSE (processor().settingsFile.getBoolValue ("tipsHidden", true));
    EXPECT_EQ (menuItems (e.createMainMenu())[0].text, "Hide Tooltips");
    menuItems (e.createMainMenu())[0].action();
    EXPECT_TRUE (SorvEditorTestAccess::tooltipWindow (e).tooltipsHidden);
    EXPECT_EQ (SorvEditorTestAccess::tooltipWindow (e).getTipFor (SorvEditorTestAccess::mainMenuButton (e)),
               juce::String());

    // The graphics item only records the choice: the context stays detached in this editor, and
    // the menu now offers the way back.
    items[1].action();
    EXPECT_TRUE (SorvEditorTestAccess::openGLEnabled (e));
    EXPECT_TRUE (processor().settingsFile.getBoolValue ("useGL", false));
    EXPECT_FALSE (SorvEditorTestAccess::openGLContext (e).isAttached()) << "takes effect with the next editor";
    EXPECT_EQ (menuItems (e.createMainMenu())[1].text, "Use CPU Graphics (requires restart)");

    // Reset Size keeps the window's position at (30, 40) and returns to 994 by 735 at scale 1.
    e.setBounds (30, 40, 1491, 1102);
    items[2].action();
    EXPECT_EQ (e.getBounds(), juce::Rectangle<int> (30, 40, 994, 735));
    EXPECT_FLOAT_EQ (SorvEditorTestAccess::editorScale (e), 1.0f);

    items[4].action();
    EXPECT_TRUE (SorvEditorTestAccess::aboutScreen (e).isVisible());

    // The menu's actions outlive the editor safely.
    auto late = menuItems (e.createMainMenu());
    // Actions copied before closeEditor are called after the editor is gone. Show Documentation is
    // left out because its action hands a folder to the system's opener, as the documentation test
    // shows.
    closeEditor();
    for (auto& item : late)
        if (item.text != "Show Documentation")
            item.action();
}

// Every popup menu the editor opens draws with the editor's own look-and-feel, so its text follows the scale.
TEST_F (EditorFixture, EveryMenuFollowsTheEditorsScale)
{
    // Records the desktop's windows, runs show, then pumps for up to ten seconds until a window
    // not in that set appears. Returns that window, or null if none came.
    const auto openMenuWindow = [] (const std::function<void()>& show) -> juce::Component*
    {
        std::set<juce::Component*> before;
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            before.insert (desktop.getComponent (i));

        show();
        juce::Component* opened = nullptr;

        // The menu window appears asynchronously; a loaded machine may take a while.
        pumpUntil (
            [&]
            {
                for (int i = 0; i < desktop.getNumComponents(); ++i)
                    if (before.count (desktop.getComponent (i)) == 0)
                        opened = desktop.getComponent (i);

                return opened != nullptr;
            });

        return opened;
    };

    for (const float scale : {0.5f, 2.0f})
    {
        // Each scale gets a fresh editor on the desktop, so menus can attach to it, sized to 0.5
        // or 2 times the design size. Selecting the EQ link shows the curve editor and the presets
        // button that two of the menus open from.
        auto& e = reopen();
        e.addToDesktop (0);
        e.setVisible (true);
        e.setSize (juce::roundToInt (994.0f * scale), juce::roundToInt (735.0f * scale));
        SorvEditorTestAccess::chainEditor (e).selectedIndex = (int)EffectType::eq;
        e.linkSelected();

        const std::pair<const char*, std::function<void()>> menus[] = {
            {"main menu", [&] { e.showMainMenu(); }},
            {"EQ presets", [&]
             { eqpresets::showMenu (SorvEditorTestAccess::eqPage (e), SorvEditorTestAccess::eqPresetsButton (e)); }},
            {"curve mode",
             [&]
             {
                 SorvEditorTestAccess::curveEditor (e).createModeMenu (0).showMenuAsync (
                     juce::PopupMenu::Options().withTargetComponent (&SorvEditorTestAccess::curveEditor (e)));
             }},
            {"preset menu", [&] { SorvEditorTestAccess::presetControls (e).showPresetMenu(); }},
        };

        for (const auto& [name, show] : menus)
        {
            auto* window = openMenuWindow (show);
            ASSERT_NE (window, nullptr) << name << " at " << scale;
            EXPECT_EQ (&window->getLookAndFeel(), &SorvEditorTestAccess::lookAndFeel (e)) << name << " at " << scale;
            // The popup font height is 15 times the scale: 7.5 at half size and 30 at double size.
            EXPECT_FLOAT_EQ (SorvEditorTestAccess::lookAndFeel (e).getPopupMenuFont().getHeight(), 15.0f * scale);
            // Closing the menu and pumping lets its window leave the desktop before the next
            // menu's set of windows is taken.
            juce::PopupMenu::dismissAllActiveMenus();
            pump (10);
        }
    }
}

TEST_F (EditorFixture, OpenGLSettingAttachesTheNextEditorWhichDraws)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // JUCE 7's OpenGL attachment on Linux never frees what libX11 and the driver hand it; the Release
    // build runs this test.
    GTEST_SKIP() << "OpenGL leaks inside the framework";
#endif
    // useGL is set before reopening, so the new editor is built with the OpenGL choice.
    processor().settingsFile.setValue ("useGL", true);
    auto& e = reopen();
    EXPECT_TRUE (SorvEditorTestAccess::openGLEnabled (e));
    EXPECT_EQ (menuItems (e.createMainMenu())[1].text, "Use CPU Graphics (requires restart)");

    EXPECT_FALSE (SorvEditorTestAccess::openGLContext (e).isAttached()) << "attached once on screen";
    e.addToDesktop (0);
    e.setVisible (true);
    // The context attaches only once the window is on the desktop and visible; 300 ms of loop time
    // lets that happen.
    pump (300);
    EXPECT_TRUE (SorvEditorTestAccess::openGLContext (e).isAttached());
    const auto image = e.createComponentSnapshot (e.getLocalBounds());
    // More than 20 distinct colours among the sampled pixels shows the snapshot holds a drawn
    // editor rather than a blank fill.
    EXPECT_GT (editortest::distinctColours (image), 20);
    closeEditor();
}

// With the pointer away from the editor its tooltip window stops polling the mouse, and nothing else has the
// desktop ask the display server for the pointer, before or after the save window was open; pointing at a
// control brings its tip up as before. The pointer and the focus belong to the whole display, so this test runs on a
// display of its own (tests/CMakeLists.txt).
TEST_F (EditorFixture, TooltipsRestWhileThePointerIsAwayAndStillShowOnHoverOnItsOwnDisplay)
{
    auto& e = editor();
    // The window sits at (200, 200), so the screen point (4, 4) lies outside it.
    e.setTopLeftPosition (200, 200);
    e.addToDesktop (0);
    e.setVisible (true);
    pump (100);
    // Tips show only for the process whose window is active.
    e.toFront (true);
    ASSERT_NE (e.getPeer(), nullptr);

    // The pointer moves to a screen point; the display server reports the motion to the window.
    const auto movePointerTo = [&e] (juce::Point<int> onScreen)
    {
        // The system pointer is moved and the same motion is handed to the peer in window
        // coordinates, so both the desktop's pointer position and the window's mouse state change.
        juce::Desktop::setMousePosition (onScreen);
        e.getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
                                       e.getLocalPoint (nullptr, onScreen).toFloat(), {},
                                       juce::MouseInputSource::defaultPressure,
                                       juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    };

    // The desktop keeps its pointer poll as a private timer base; the cast notation reaches it.
    const auto desktopPollsPointer = [] { return ((juce::Timer&)juce::Desktop::getInstance()).isTimerRunning(); };

    movePointerTo ({4, 4});
    // Away from the editor, the tooltip window must stop watching the mouse and stay hidden, and
    // the desktop's pointer timer must stop too. Each condition is waited for up to ten seconds.
    EXPECT_TRUE (pumpUntil ([&] { return !SorvEditorTestAccess::tooltipWindow (e).isWatchingMouse(); }));
    EXPECT_FALSE (SorvEditorTestAccess::tooltipWindow (e).isVisible());
    EXPECT_TRUE (pumpUntil ([&] { return !desktopPollsPointer(); }));

    // Opening and then closing the save window must not leave the desktop polling the pointer
    // afterwards.
    SorvEditorTestAccess::presetControls (e).onSave();
    ASSERT_TRUE (SorvEditorTestAccess::savePresetWindow (e).isVisible());
    SorvEditorTestAccess::savePresetWindow (e).closeButton.onClick();
    EXPECT_TRUE (pumpUntil ([&] { return !desktopPollsPointer(); })) << "after the save window closed";

    // Pointing at the main menu button restarts the watching, then its tip appears after the
    // tooltip delay. Pointing away again stops both.
    movePointerTo (SorvEditorTestAccess::mainMenuButton (e).getScreenBounds().getCentre());
    EXPECT_TRUE (pumpUntil ([&] { return SorvEditorTestAccess::tooltipWindow (e).isWatchingMouse(); }));

    EXPECT_TRUE (pumpUntil ([&] { return SorvEditorTestAccess::tooltipWindow (e).isVisible(); }))
        << "the main menu's tip shows after the delay";

    movePointerTo ({4, 4});
    EXPECT_TRUE (pumpUntil (
        [&]
        {
            return !SorvEditorTestAccess::tooltipWindow (e).isVisible() &&
                   !SorvEditorTestAccess::tooltipWindow (e).isWatchingMouse();
        }));
    closeEditor();
}

TEST_F (EditorFixture, ShowDocumentationHandsTheFolderOverVerbatim)
{
    const auto bin = folder.getChildFile ("bin");
    const auto record = folder.getChildFile ("opened.txt");
    ASSERT_TRUE (bin.createDirectory());
    const auto stub = bin.getChildFile ("xdg-open");
    // The xdg-open script writes each argument on its own line into a temporary file and then
    // renames it, so the record appears whole or not at all. Its folder goes first on PATH, so a
    // launch by that name finds the script.
    ASSERT_TRUE (stub.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                           record.getFullPathName() + ".tmp\"\nmv \"" + record.getFullPathName() +
                                           ".tmp\" \"" + record.getFullPathName() + "\"\n",
                                       false, false, "\n"));
    ASSERT_TRUE (stub.setExecutePermission (true));
    const auto oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    setenv ("PATH", (bin.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);

    // The preset bar makes the user folders when it is built; take them away after.
    auto showDocumentation = menuItems (editor().createMainMenu())[3].action;
    const auto documents = paths::userDocumentsFolder();
    documents.deleteRecursively();

    // Missing folder: nothing starts.
    showDocumentation();
    // With the documents folder missing nothing may run; 300 ms gives a stray launch time to write
    // its record.
    juce::Thread::sleep (300);
    EXPECT_FALSE (record.exists());

    // Spaces, quotes and a command substitution arrive as one argument, untouched.
    const auto oldHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    // The folder name holds spaces, double quotes and a shell command substitution. HOME is
    // pointed there and XDG_DOCUMENTS_DIR is unset before the documents folder is asked for again
    // and created.
    const auto odd = folder.getChildFile ("my \"docs\" $(touch pwned)");
    ASSERT_TRUE (odd.createDirectory());
    setenv ("HOME", odd.getFullPathName().toRawUTF8(), 1);
    unsetenv ("XDG_DOCUMENTS_DIR");
    const auto oddDocuments = paths::userDocumentsFolder();
    ASSERT_TRUE (oddDocuments.createDirectory());
    showDocumentation();

    // Waits up to 200 times 10 ms, two seconds, for the script's renamed record.
    for (int i = 0; i < 200 && !record.exists(); ++i)
        juce::Thread::sleep (10);

    // PATH and HOME are restored before the assertions, because a failing ASSERT_TRUE leaves the
    // test at once.
    setenv ("HOME", oldHome.toRawUTF8(), 1);
    setenv ("PATH", oldPath.toRawUTF8(), 1);
    ASSERT_TRUE (record.exists());
    // Exactly one line holding the full path shows the folder arrived as a single argument. No
    // file named by the substitution may appear, in either the working directory or the odd
    // folder, so no shell ran it.
    EXPECT_EQ (record.loadFileAsString(), oddDocuments.getFullPathName() + "\n");
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pwned").exists());
    EXPECT_FALSE (odd.getChildFile ("pwned").exists());
}

//==============================================================================
// Every host parameter that has a control: the control follows the host, and a drag reaches the host as
// one gesture.

TEST_F (EditorFixture, EveryControlledParameterFollowsTheHostAndReportsGestures)
{
    auto& e = editor();
    pump();
    juce::StringArray uncontrolled;

    // For each parameter: snapshot every control, set a different value from another thread as a
    // host would, pump, snapshot again, and take as followers the controls whose value changed and
    // now match the parameter.
    for (auto* parameter : processor().getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (ranged, nullptr);
        SCOPED_TRACE (ranged->getParameterID());

        pump (20);
        const auto before = controlStates (e);
        const float target = differentValue (*ranged);
        // Joining at once keeps the set synchronous with the test; the 30 ms pump after it lets
        // the editor's asynchronous updates reach the controls.
        std::thread host ([ranged, target] { ranged->setValueNotifyingHost (target); });
        host.join();
        pump (30);
        const auto after = controlStates (e);

        std::vector<juce::Component*> followers;
        for (const auto& [component, value] : after)
            if (before.count (component) != 0 && before.at (component) != value &&
                followsParameter (*component, *ranged))
                followers.push_back (component);

        // A parameter that no control followed is collected here and compared with
        // expectedUncontrolled at the end.
        if (followers.empty())
        {
            uncontrolled.add (ranged->getParameterID());
            continue;
        }

        // Some values show on two controls (a switch and the lit label beside it): every one keeps the
        // gestures balanced, and at least one changes the value inside one gesture.
        bool changedInOneGesture = false;

        for (auto* control : followers)
        {
            // The counter records gesture begins and ends on the parameter while the control is
            // operated. A clean change is exactly one begin, one end and a new value.
            UiTest::GestureCounter gestures (*ranged);
            const float valueBefore = ranged->getValue();
            operate (*control);
            pump (30);
            EXPECT_EQ (gestures.begins, gestures.ends);
            changedInOneGesture |= gestures.begins == 1 && gestures.ends == 1 && ranged->getValue() != valueBefore;
        }

        EXPECT_TRUE (changedInOneGesture);
    }

    EXPECT_EQ (uncontrolled.joinIntoString (","), expectedUncontrolled());
}

//==============================================================================
// Refresh ticks.

TEST_F (EditorFixture, InputMeterHoldsItsPeakFor60HeavyTicksThenFalls)
{
    auto& e = editor();
    auto& meter = SorvEditorTestAccess::inputGainSlider (e).meter;
    // Stores both input peaks from a separate thread, as the audio thread would, and joins before
    // the tick reads them.
    const auto feed = [this] (float peak)
    {
        std::thread audio (
            [this, peak]
            {
                processor().inputPeakLeft.store (peak);
                processor().inputPeakRight.store (peak);
            });
        audio.join();
    };

    feed (1.0f);
    // The first tick shows 1.0 on both the bar and the peak mark, and raises meterResetRequested
    // for the processor to take.
    e.heavyTick();
    EXPECT_FLOAT_EQ (meter.displayLevels[0], 1.0f);
    EXPECT_FLOAT_EQ (meter.peakLevels[0], 1.0f);
    EXPECT_TRUE (processor().meterResetRequested.load());

    for (int i = 0; i < 60; ++i)
    {
        feed (0.0f);
        e.heavyTick();
        ASSERT_FLOAT_EQ (meter.peakLevels[0], 1.0f) << i;
    }

    feed (0.0f);
    e.heavyTick();
    // On the 61st silent tick the peak mark starts to fall by one factor of 0.95, while the bar's
    // expected level is sqrt (0.95^61), about 0.209.
    EXPECT_FLOAT_EQ (meter.peakLevels[1], 0.95f);
    EXPECT_NEAR (meter.displayLevels[1], std::sqrt (std::pow (0.95f, 61.0f)), 1.0e-4f);
}

// The meters fall by time, not by ticks: whatever the tick rate, a peak holds for a second and then falls as
// it does at 60 ticks a second.
TEST (LevelMeterBallistics, FallAndHoldFollowElapsedTimeAtAnyTickRate)
{
    // Feeds a fresh meter 1.0 and 0.5 once, then silence with ticksPerFeed ticks elapsed per feed
    // for the given time. For example, 1.5 s at 1.2 ticks a feed is round (1.5 x 60 / 1.2) = 75
    // feeds.
    const auto after = [] (float ticksPerFeed, float seconds)
    {
        LevelMeter meter;
        meter.setSize (20, 200);
        meter.feed (1.0f, 0.5f);
        const int feeds = juce::roundToInt (seconds * 60.0f / ticksPerFeed);

        for (int i = 0; i < feeds; ++i)
            meter.feed (0.0f, 0.0f, ticksPerFeed);

        return std::array<float, 4>{meter.displayLevels[0], meter.displayLevels[1], meter.peakLevels[0],
                                    meter.peakLevels[1]};
    };

    for (const float seconds : {0.5f, 0.9f, 1.5f, 2.0f})
    {
        const auto reference = after (1.0f, seconds);
        // At one tick per feed the peak holds through the first second and then falls by 0.95 per
        // sixtieth of a second: 0.95^30, about 0.215, at 1.5 s, and 0.95^60, about 0.046, at 2 s.
        EXPECT_FLOAT_EQ (reference[2], seconds < 1.0f ? 1.0f : std::pow (0.95f, 60.0f * seconds - 60.0f)) << seconds;

        // 50, 30, 120 and 72 ticks a second.
        for (const float ticks : {1.2f, 2.0f, 0.5f, 60.0f / 72.0f})
        {
            const auto other = after (ticks, seconds);

            // Both bars and both peak marks at each other tick rate must land within 0.002 of the
            // 60-a-second result.
            for (size_t k = 0; k < 4; ++k)
                EXPECT_NEAR (other[k], reference[k], 2.0e-3f) << "ticks " << ticks << " at " << seconds << " s, " << k;
        }
    }
}

// A falling meter asks for a repaint only when its bar moves by a pixel, a peak mark changes row, or it reaches
// the floor: a slow fall near the bottom no longer repaints on every tick.
TEST (LevelMeterBallistics, DecayRepaintsOnlyWhenTheBarMoves)
{
    for (const int height : {60, 200})
    {
        LevelMeter meter;
        meter.setSize (20, height);
        // ih is the meter's inner height in pixels, its area reduced by 2 on every side; it
        // converts bar and peak movement into pixels.
        const auto ih = meter.area.reduced (2.0f).getHeight();
        ASSERT_TRUE (meter.feed (1.0f, 0.25f));
        float bar = meter.displayLevels[0], peak = meter.peakLevels[0];
        int repaints = 0, ticks = 0;

        // The 2000-tick cap ends the loop even if a meter never reaches zero.
        while ((meter.displayLevels[0] > 0.0f || meter.peakLevels[0] > 0.0f) && ticks < 2000)
        {
            // Each silent feed reports whether it asked for a repaint. bar and peak keep the
            // values from the last repaint, so movement is measured since then.
            const bool changed = meter.feed (0.0f, 0.0f);
            ++ticks;
            const auto barMove = std::abs (meter.displayLevels[0] - bar) * ih;
            const auto peakMove =
                std::abs (std::round ((1.0f - meter.peakLevels[0]) * ih) - std::round ((1.0f - peak) * ih));
            const bool floor =
                (meter.displayLevels[0] == 0.0f) != (bar == 0.0f) || (meter.peakLevels[0] == 0.0f) != (peak == 0.0f);

            // The left bar moves most, so it alone tells whether a change was due.
            if (changed)
            {
                ++repaints;
                bar = meter.displayLevels[0];
                peak = meter.peakLevels[0];
            }

            // This fails only when a repaint was due and feed reported none. A repaint is due for
            // a pixel of bar movement, a change of peak row, or reaching or leaving zero. Extra
            // repaints are bounded by the counts checked after the loop.
            ASSERT_EQ (changed || barMove >= 1.0f || peakMove >= 1.0f || floor, changed) << height << " tick " << ticks;
        }

        // Down to silence, and then quiet.
        EXPECT_EQ (meter.displayLevels[0], 0.0f);
        EXPECT_EQ (meter.peakLevels[0], 0.0f);
        EXPECT_FALSE (meter.feed (0.0f, 0.0f));

        // At most one repaint per pixel the bar and the peak mark travel, far fewer than the ticks of the fall.
        EXPECT_LE (repaints, 2 * (int)ih + 4) << height;
        EXPECT_LT (repaints, ticks / 2) << height;
    }
}

// The display's frames drive the ticks: every frame up to 80 Hz, a whole fraction of a faster display's rate,
// so ticks always come at even steps; after a second of quiet ticks, at most half as often.
TEST_F (EditorFixture, FramesTickAtEvenStepsNearSixtyASecondAndSlowWhenQuiet)
{
    auto& e = editor();
    // With the frames stopped, only this test calls frameCallback.
    e.setFramesRunning (false);
    auto& p = processor();
    // now is a made-up frame clock in milliseconds. Each frame advances it by 1000 / frameHz, so
    // 60 Hz steps about 16.67 ms.
    double now = 1.0e6;

    // Ticks counted by the meter-reset request each raises.
    const auto run = [&] (double frameHz, double seconds, bool moving)
    {
        int ticks = 0;
        const int frames = juce::roundToInt (frameHz * seconds);

        for (int i = 0; i < frames; ++i)
        {
            // The request is cleared before each frame, so a request found set after frameCallback
            // means that frame ran a heavy tick.
            p.meterResetRequested = false;
            // A rising level keeps the meter moving.
            p.inputPeakLeft = moving ? 0.001f * (float)(i + 1) : 0.0f;
            now += 1000.0 / frameHz;
            e.frameCallback (now);
            ticks += p.meterResetRequested.load() ? 1 : 0;
        }

        return ticks;
    };

    // Up to 80 Hz every frame ticks, so 75 Hz gives 75. Faster displays tick on a whole fraction
    // of their frames: 100 Hz every second frame for 50, 120 Hz for 60, 144 Hz for 72. The 0.2 s
    // run first lets the rate settle before the counted second.
    for (const auto& [frameHz, expected] :
         {std::pair{60.0, 60}, std::pair{100.0, 50}, std::pair{120.0, 60}, std::pair{144.0, 72}, std::pair{75.0, 75}})
    {
        SorvEditorTestAccess::inputGainSlider (e).meter.levels[0] = 0.0f;
        run (frameHz, 0.2, true);
        // A tolerance of one allows for a tick falling on either edge of the counted second.
        EXPECT_NEAR (run (frameHz, 1.0, true), expected, 1) << frameHz << " Hz";
        EXPECT_FALSE (SorvEditorTestAccess::idling (e)) << frameHz << " Hz";
        EXPECT_NEAR (SorvEditorTestAccess::heavyTicksPerSecond (e), expected, 1.0) << frameHz << " Hz";
    }

    // Quiet (the meter at rest): after a second the ticks slow to 30 a second (33 on a 100 Hz display).
    auto& meter = SorvEditorTestAccess::inputGainSlider (e).meter;
    // Zeroing the level, bar, peak and hold puts the meter at rest, so with no input nothing
    // moves; 1.5 s is more than the quiet second needed to idle.
    meter.levels[0] = meter.displayLevels[0] = meter.peakLevels[0] = meter.peakHoldTicks[0] = 0.0f;
    run (60.0, 1.5, false);
    EXPECT_TRUE (SorvEditorTestAccess::idling (e));
    // Idle ticks come on every second frame at 60 Hz, giving 30, and on every third frame at 100
    // Hz, giving about 33.
    EXPECT_NEAR (run (60.0, 1.0, false), 30, 1);
    EXPECT_NEAR (run (100.0, 1.0, false), 33, 1);

    // The first change brings the full rate back at once.
    EXPECT_NEAR (run (60.0, 1.0, true), 59, 2);
    EXPECT_FALSE (SorvEditorTestAccess::idling (e));
}

// A host that stops processing leaves its last levels in the accumulators; half a second later the displays
// show silence and no gain reduction, and once they have fallen a tick changes nothing.
TEST_F (EditorFixture, WhenTheAudioStopsTheDisplaysFallToSilence)
{
    auto& e = editor();
    auto& p = processor();
    auto& meter = SorvEditorTestAccess::inputGainSlider (e).meter;
    auto& gateMeter = SorvEditorTestAccess::chainEditor (e).links[(int)EffectType::gate]->smallMeter;
    const auto ticks = [&] (int count, bool audio)
    {
        for (int i = 0; i < count; ++i)
        {
            // On every tick the accumulators hold a 0.81 input peak and a 0.5 gate gain; whether
            // the request is cleared decides whether those levels count as fresh.
            p.inputPeakLeft = 0.81f;
            p.gateMinGain = 0.5f;

            // A block takes the request the tick raised.
            if (audio)
                p.meterResetRequested = false;

            e.heavyTick();
        }
    };

    // A steady peak keeps the bar within one tick's fall of it.
    const float steadyLow = std::sqrt (0.81f * 0.95f) - 1.0e-6f;
    // The bar shows the square root of the level, sqrt (0.81) = 0.9, and one tick's fall
    // multiplies the level by 0.95, so about 0.877 is the lowest steady bar. A gain of 0.5 reads
    // -6.02 dB.
    ticks (10, true);
    EXPECT_GE (meter.displayLevels[0], steadyLow);
    EXPECT_NEAR (gateMeter.levelDb, -6.02f, 0.01f);

    // Stale levels for up to half a second, then silence.
    ticks (29, false);
    EXPECT_GE (meter.displayLevels[0], steadyLow);
    EXPECT_NEAR (gateMeter.levelDb, -6.02f, 0.01f);
    // 29 and then 2 more unanswered ticks cross half a second at 60 a second. After 31 the bar
    // must be below one more fall, sqrt (0.81 x 0.95 x 0.95), about 0.855, and the gate must show
    // 0 dB, no reduction.
    ticks (2, false);
    EXPECT_LT (meter.displayLevels[0], std::sqrt (0.81f * 0.95f * 0.95f) + 1.0e-6f);
    EXPECT_FLOAT_EQ (gateMeter.levelDb, 0.0f);

    ticks (500, false);
    EXPECT_EQ (meter.displayLevels[0], 0.0f);
    EXPECT_EQ (meter.peakLevels[0], 0.0f);
    // Once everything sits at zero, a heavy tick reports no change.
    EXPECT_FALSE (e.heavyTick());

    // Audio again: the levels show at once.
    ticks (1, true);
    // One fresh block brings the bar straight back to sqrt (0.81) = 0.9.
    EXPECT_FLOAT_EQ (meter.displayLevels[0], 0.9f);
}

// With the spectrum hidden an analyser frame is handed back unread, so the audio thread can publish the next.
TEST_F (EditorFixture, AHiddenSpectrumHandsItsFrameBackUnread)
{
    auto& e = editor();
    auto& p = processor();
    ASSERT_FALSE (SorvEditorTestAccess::fftDisplay (e).isShowing());
    // NaN fills the frame so that processing it would leave traces. The flag must be cleared, the
    // NaN left in place and no spectrum path built.
    std::fill (std::begin (p.analyserFramePre), std::end (p.analyserFramePre), std::numeric_limits<float>::quiet_NaN());
    p.analyserFrameReady = true;
    e.heavyTick();
    EXPECT_FALSE (p.analyserFrameReady.load());
    EXPECT_TRUE (std::isnan (p.analyserFramePre[0]));
    EXPECT_TRUE (SorvEditorTestAccess::fftDisplay (e).spectrumPathA.isEmpty());
}

TEST_F (EditorFixture, HeavyTickSetsThresholdMarkSmallMetersAndHistories)
{
    auto& e = editor();
    auto& refs = processor().parameterReferences;
    auto& out = SorvEditorTestAccess::outputGainSlider (e).meter;
    // With output FX and clipping switched on, the headroom decides the threshold mark. At 0 dB it
    // is hidden at 1.0; at -6 dB it shows at 0.70795, the square root of 10^(-6/20), about 0.501,
    // the same square-root scale the bars use.
    UiTest::hostSets (refs.outFXOnOff, 1.0f);
    UiTest::hostSets (refs.outClipOnOff, 1.0f);

    for (const auto& [headroom, shown, threshold] :
         {std::tuple{0.0f, false, 1.0f}, std::tuple{-6.0f, true, 0.70795f}, std::tuple{0.0f, false, 1.0f}})
    {
        UiTest::hostSets (refs.outClipHeadroom, headroom);
        e.heavyTick();
        EXPECT_EQ (out.showThreshold, shown) << headroom;
        EXPECT_NEAR (out.threshold, threshold, 1.0e-4f) << headroom;
    }

    UiTest::hostSets (refs.outClipHeadroom, -6.0f);
    // With clipping off, the mark hides whatever the headroom.
    UiTest::hostSets (refs.outClipOnOff, 0.0f);
    e.heavyTick();
    EXPECT_FALSE (out.showThreshold);

    auto& gateMeter = SorvEditorTestAccess::chainEditor (e).links[(int)EffectType::gate]->smallMeter;
    auto& compMeter = SorvEditorTestAccess::chainEditor (e).links[(int)EffectType::compressor]->smallMeter;

    // The small meters show gains in decibels with a -60 dB floor: 0.5 gives -6.0206, 1e-6 would
    // give -120 and reads -60, and zero and negative gains read -60.
    for (const auto& [gain, db] : {std::tuple{0.0f, -60.0f}, std::tuple{1.0f, 0.0f}, std::tuple{0.5f, -6.0206f},
                                   std::tuple{1.0e-6f, -60.0f}, std::tuple{-1.0f, -60.0f}})
    {
        processor().gateMinGain.store (gain);
        processor().compMinGain.store (gain);
        e.heavyTick();
        EXPECT_NEAR (gateMeter.levelDb, db, 1.0e-3f) << gain;
        EXPECT_NEAR (compMeter.levelDb, db, 1.0e-3f) << gain;
    }

    // The histories store square roots: a 0.25 gate input peak enters as 0.5 and a 0.64 compressor
    // gain as 0.8. Each heavy tick writes the next slot.
    processor().gateInputPeak.store (0.25f);
    processor().compMinGain.store (0.64f);
    e.heavyTick();
    EXPECT_FLOAT_EQ (SorvEditorTestAccess::gatePage (e).gateDisplay.inputHistory[0], 0.5f);
    EXPECT_FLOAT_EQ (SorvEditorTestAccess::compressorPage (e).compDisplay.gainHistory[0], 0.8f);
    e.heavyTick();
    EXPECT_FLOAT_EQ (SorvEditorTestAccess::gatePage (e).gateDisplay.inputHistory[1], 0.5f);
}

namespace
{
// Stands in for the editor's window: counts the repaints its children ask for and paints nothing.
struct RepaintCounter : public juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    // Counts every request, whole or partial; returning true lets JUCE carry the request on,
    // whereas AreaCounter below returns false and stops it there.
    bool invalidateAll() override { return ++requests > 0; }
    bool invalidate (const juce::Rectangle<int>&) override { return ++requests > 0; }
    void releaseResources() override {}

    int requests = 0;
};
} // namespace

// With nothing changing (no audio, meters at rest) a heavy tick asks for no repaint on any page.
TEST_F (EditorFixture, AQuietEditorPaintsNothing)
{
    auto& e = editor();
    // Frames are stopped so only the explicit ticks run, and the editor is made visible because an
    // invisible component drops repaint requests.
    e.setFramesRunning (false);
    e.setVisible (true);
    auto* counter = new RepaintCounter();
    // The editor takes ownership of the counter, and setting nullptr at the end deletes it.
    e.setCachedComponentImage (counter);

    const auto heavyTicks = [&e] (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            e.refreshTick();
        }
    };

    for (const int link :
         {(int)EffectType::convolution, (int)EffectType::eq, (int)EffectType::gate, (int)EffectType::compressor})
    {
        // For each page, five ticks let the page switch settle, then twenty more must add no
        // request.
        SorvEditorTestAccess::chainEditor (e).selectedIndex = link;
        SorvEditorTestAccess::chainEditor (e).updateLinkSelection();
        e.linkSelected();
        heavyTicks (5);
        const auto before = counter->requests;
        heavyTicks (20);
        EXPECT_EQ (counter->requests, before) << "link " << link;
    }

    // A level that moves the meter asks again (from a block that took the reset request).
    const auto before = counter->requests;
    processor().inputPeakLeft = 0.5f;
    processor().meterResetRequested = false;
    heavyTicks (1);
    EXPECT_GT (counter->requests, before);
    e.setCachedComponentImage (nullptr);
}

// The waveform display paints itself opaque over a copy of the editor's background. At every scale it looks as
// it does when painted transparently over the editor itself (the live animation aside), so its border, margins and
// labels sit on the background that surrounds them.
TEST_F (EditorFixture, OpaqueWaveformDisplayMatchesItsTransparentSelfAtEveryScale)
{
    auto& e = editor();
    e.setFramesRunning (false);
    auto& display = SorvEditorTestAccess::waveformDisplay (e);

    for (const float scale : {0.5f, 0.75f, 1.0f, 2.0f})
    {
        SCOPED_TRACE (scale);
        // Sizes are the design size times the scale, rounded; 0.75 gives 746 by 551.
        e.setSize (juce::roundToInt (994.0f * scale), juce::roundToInt (735.0f * scale));
        ASSERT_TRUE (display.isOpaque());
        const auto area = display.getBounds();
        const auto animationArea = display.animation.getBounds() + area.getPosition();
        const auto opaque = e.createComponentSnapshot (area);
        // An empty underlay makes the display transparent for the second snapshot; e.resized()
        // below lays the editor out again before the next scale.
        display.setUnderlay ({});
        ASSERT_FALSE (display.isOpaque());
        const auto transparent = e.createComponentSnapshot (area);
        e.resized();
        int worst = 0;

        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                // The animation moves between snapshots, so it is skipped; every other pixel
                // counts by its largest channel difference.
                if (animationArea.contains (area.getPosition() + juce::Point<int> (x, y)))
                    continue;

                const auto a = opaque.getPixelAt (x, y), b = transparent.getPixelAt (x, y);
                worst = juce::jmax (worst, std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                    std::abs (a.getBlue() - b.getBlue()));
            }

        // The border blends on the opaque layer a few levels apart from over the window; a copy of the wrong part
        // of the background is 10-16 levels off below the design size.
        EXPECT_LE (worst, 3);
    }
}

// Through the window's renderer, with the animation composed straight into the window's pixels and the faders
// opaque on their cached background, the editor looks as the plain renderer paints its layers (the faders'
// meters buffered over the editor's background), pixel for pixel: the whole window, and a window image that
// holds only a repainted region (a strip across the animation, the meters' rows) as the window's repaints do.
TEST_F (EditorFixture, WindowPixelsEqualThePlainlyPaintedLayers)
{
    auto& e = editor();
    e.setFramesRunning (false);
    // A one-second impulse is put in and a state refresh loads it, so the display shows a waveform
    // rather than the hint message.
    setImpulse (48000, 48000.0f);
    processor().stateChanged = true;
    e.refreshTick();
    ASSERT_FALSE (SorvEditorTestAccess::waveformDisplay (e).messageShown);

    // Twenty ticks with shifting levels give the animation and both meters real content; clearing
    // the reset request each time marks the levels as fresh.
    for (int i = 0; i < 20; ++i)
    {
        processor().convInputLevel = 0.2f + 0.03f * (float)i;
        processor().inputPeakLeft = processor().outputPeakRight = 0.3f + 0.02f * (float)i;
        processor().inputPeakRight = processor().outputPeakLeft = 0.6f - 0.02f * (float)i;
        processor().meterResetRequested = false;
        e.heavyTick();
    }

    auto& animation = SorvEditorTestAccess::waveformDisplay (e).animation;
    ASSERT_TRUE (animation.isOpaque());

    for (auto* fader : {&SorvEditorTestAccess::inputGainSlider (e), &SorvEditorTestAccess::outputGainSlider (e)})
        ASSERT_TRUE (fader->isOpaque() && fader->meter.isOpaque());

    const auto animationArea = e.getLocalArea (&animation, animation.getLocalBounds());
    const auto meterArea = e.getLocalArea (&SorvEditorTestAccess::outputGainSlider (e).meter,
                                           SorvEditorTestAccess::outputGainSlider (e).meter.getLocalBounds());
    // The partial region holds four parts: a 61-pixel strip starting 200 pixels into the
    // animation, the animation's bottom 9 rows, and a 20-row band through each meter at the output
    // meter's centre height.
    juce::RectangleList<int> region (animationArea.withWidth (61).translated (200, 0));
    region.add (animationArea.withHeight (9).withY (animationArea.getBottom() - 9));
    region.add (e.getLocalArea (&SorvEditorTestAccess::inputGainSlider (e).meter,
                                SorvEditorTestAccess::inputGainSlider (e).meter.getLocalBounds())
                    .withHeight (20)
                    .withY (meterArea.getCentreY()));
    region.add (meterArea.withHeight (20).withY (meterArea.getCentreY()));

    // The window image covers the region's bounds, drawn from the region's corner, as a repaint's image.
    const auto render = [&e] (bool windowRenderer, const juce::RectangleList<int>& area)
    {
        const auto bounds = area.getBounds();
        juce::Image image (juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), false);
        // Magenta marks pixels that nothing painted. The clip is moved into image coordinates and
        // the context origin shifted, so the region's corner lands at (0, 0).
        image.clear (image.getBounds(), juce::Colours::magenta);
        auto clip = area;
        clip.offsetAll (-bounds.getPosition());
        std::unique_ptr<juce::LowLevelGraphicsContext> context;

        // The look-and-feel's context is the window's renderer; the software renderer paints the
        // plain layers.
        if (windowRenderer)
            context = e.getLookAndFeel().createGraphicsContext (image, -bounds.getPosition(), clip);
        else
            context = std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (image, -bounds.getPosition(), clip);

        juce::Graphics g (*context);
        e.paintEntireComponent (g, true);
        return image;
    };

    for (const auto& area : {juce::RectangleList<int> (e.getLocalBounds()), region})
    {
        SCOPED_TRACE (area.getBounds().toString());
        // The window render comes first, with the faders opaque. The faders then lose their
        // underlay so their meters paint transparently over the editor, the plain render is taken,
        // and resized makes the faders opaque again for the next area.
        const auto window = render (true, area);

        for (auto* fader : {&SorvEditorTestAccess::inputGainSlider (e), &SorvEditorTestAccess::outputGainSlider (e)})
            fader->setUnderlay ({});

        ASSERT_FALSE (SorvEditorTestAccess::inputGainSlider (e).meter.isOpaque());
        const auto plain = render (false, area);
        e.resized();
        ASSERT_TRUE (SorvEditorTestAccess::inputGainSlider (e).meter.isOpaque());
        int differing = 0;

        for (int y = 0; y < plain.getHeight(); ++y)
            for (int x = 0; x < plain.getWidth(); ++x)
                differing += window.getPixelAt (x, y) != plain.getPixelAt (x, y) ? 1 : 0;

        EXPECT_EQ (differing, 0);
        // The region's pixels were painted; what lies between its rectangles was not.
        const auto bounds = area.getBounds();
        // x + 230 falls inside the strip from 200 to 261 and y + 20 inside the animation, so that
        // pixel must be painted in both the full render and the partial one.
        EXPECT_NE (
            window.getPixelAt (animationArea.getX() + 230 - bounds.getX(), animationArea.getY() + 20 - bounds.getY()),
            juce::Colours::magenta);
    }
}

// With audio playing, a frame asks to repaint the animation and the meters' rows that moved, nothing more: no
// parent, nothing beneath, no area beyond what changed.
TEST_F (EditorFixture, AFrameRepaintsOnlyTheAnimationAndTheMetersRowsThatMoved)
{
    auto& e = editor();
    e.setFramesRunning (false);
    setImpulse (48000, 48000.0f);
    processor().stateChanged = true;
    e.refreshTick();
    e.setVisible (true);

    // Collects every invalidated rectangle into one list and returns false, so the request goes no
    // further.
    struct AreaCounter : public juce::CachedComponentImage
    {
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { return false; }
        bool invalidate (const juce::Rectangle<int>& area) override
        {
            region.add (area);
            return false;
        }
        void releaseResources() override {}

        juce::RectangleList<int> region;
    };

    auto* counter = new AreaCounter();
    e.setCachedComponentImage (counter);
    const auto& animation = SorvEditorTestAccess::waveformDisplay (e).animation;
    const auto animationArea = e.getLocalArea (&animation, animation.getLocalBounds());

    // Past the first ticks, which raise the bars from silence.
    for (int i = -10; i < 30; ++i)
    {
        counter->region.clear();
        processor().convInputLevel = 0.3f;
        // Both meters' bars at rows that differ from tick to tick.
        processor().inputPeakLeft = processor().inputPeakRight = 0.25f + 0.01f * (float)((i + 10) % 7);
        // Input levels cycle through seven values and output levels through five, so every tick
        // moves both meters' bars.
        processor().outputPeakLeft = processor().outputPeakRight = 0.5f + 0.01f * (float)((i + 10) % 5);
        processor().meterResetRequested = false;
        e.heavyTick();

        if (i < 0)
            continue;

        // What remains after removing the animation must be meter rows only. Each rectangle
        // touching a meter spans its full width and at most a quarter of its height, and nothing
        // is left once both meters are removed.
        auto rest = counter->region;
        rest.subtract (animationArea);

        for (auto* fader : {&SorvEditorTestAccess::inputGainSlider (e), &SorvEditorTestAccess::outputGainSlider (e)})
        {
            const auto meter = e.getLocalArea (&fader->meter, fader->meter.getLocalBounds());

            for (const auto& r : rest)
                if (r.intersects (meter))
                {
                    // At most the rows a tick's fall or rise can move, plus a margin.
                    EXPECT_LE (r.getHeight(), meter.getHeight() / 4) << i;
                    EXPECT_EQ (r.getWidth(), meter.getWidth()) << i;
                }

            rest.subtract (meter);
        }

        EXPECT_TRUE (rest.isEmpty()) << i << ": " << rest.getBounds().toString();
    }

    e.setCachedComponentImage (nullptr);
}

TEST_F (EditorFixture, RulerCountsBeatsOfTheSourceTempoOrSeconds)
{
    auto& e = editor();
    setImpulse (96000, 48000.0f); // 2 s
    auto& cs = processor().convolutionSettings;
    cs.sourceBpm = 120.0f;

    // At 120 source bpm a beat lasts 0.5 s, so the 2 s impulse holds 4 beats in beat mode. Without
    // sync the ruler counts 2 seconds with a 0.005 snap step.
    for (const auto& [sync, beatMode, divisions, step] :
         {std::tuple{true, true, 4.0f, 1.0f / 32.0f}, std::tuple{false, false, 2.0f, 0.005f}})
    {
        cs.bpmSync = sync;
        processor().stateChanged = true;
        e.refreshTick();
        EXPECT_EQ (SorvEditorTestAccess::waveformDisplay (e).ruler.beatMode, beatMode);
        EXPECT_FLOAT_EQ (SorvEditorTestAccess::waveformDisplay (e).ruler.divisions, divisions);
        EXPECT_FLOAT_EQ (SorvEditorTestAccess::waveformDisplay (e).snapStep, step);
    }

    // A new host tempo recomputes; the grid still counts source beats.
    cs.bpmSync = true;
    processor().stateChanged = true;
    e.refreshTick();
    // The divisions are cleared by hand and only the host tempo changes, with no stateChanged. The
    // next tick must still arrive at 4 from the 120 bpm source tempo, not from 90 bpm.
    SorvEditorTestAccess::waveformDisplay (e).ruler.divisions = 0.0f;
    processor().hostBpm = 90.0f;
    e.refreshTick();
    EXPECT_FLOAT_EQ (SorvEditorTestAccess::waveformDisplay (e).ruler.divisions, 4.0f);
}

TEST_F (EditorFixture, APresetLoadRefreshesTheEditorInOneTick)
{
    auto& e = editor();
    tick();

    const auto impulse = folder.getChildFile ("Plate.wav");
    // 12000 samples at 48 kHz make a quarter-second mono file.
    ASSERT_TRUE (
        impulse_test_files::writeWav (impulse, impulse_test_files::sine (1, 12000, 48000.0, 220.0, 0.5f), 48000.0, 24));
    auto& p = processor();
    auto file = impulse;
    p.loadImpulseFile (file, true);
    p.convolutionSettings.reverse = true;
    p.convolutionSettings.sourceBpm = 87.5f;
    p.convolutionSettings.start = 0.25f;
    p.convolutionSettings.bpmSync = false;
    // A non-default order, published as the active one, is saved with the preset.
    const int order[] = {4, 3, 2, 1, 0, 5, 6};
    SorvProcessorTestAccess::publishActiveOrder (p, order);

    const auto preset = folder.getChildFile ("Mine.kwfx");
    ASSERT_TRUE (preset.create().wasOk());
    ASSERT_TRUE (p.savePreset (preset));

    // Back to something else, then load the preset as the bar would.
    p.convolutionSettings.reverse = false;
    // The state is moved away from the saved one so that the load has visible work to do.
    p.convolutionSettings.sourceBpm = 120.0f;
    SorvProcessorTestAccess::publishActiveOrder (p, effectorder::defaultOrder);
    for (int i = 0; i < 7; ++i)
        p.effectOrder[i] = i;
    // resonanceFreq is set to 1234 on both sides of the load, so its value after the tick shows
    // whether the refresh itself detected resonances.
    p.resoKiller.resonanceFreq[0] = 1234.0f;
    p.loadPreset (preset);
    p.resoKiller.resonanceFreq[0] = 1234.0f;
    ASSERT_TRUE (p.stateChanged.load());

    // One refreshTick must consume stateChanged and bring every view in line: preset name, chain
    // order, reverse, tempo, the sync switch with pre-delay shown as a slider, the start flag and
    // the file.
    e.refreshTick();
    EXPECT_FALSE (p.stateChanged.load());
    EXPECT_EQ (SorvEditorTestAccess::presetControls (e).currentPresetName, "Mine");
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (SorvEditorTestAccess::chainEditor (e).linkAtSlot[i], order[i]);
    EXPECT_TRUE (SorvEditorTestAccess::reverseButton (e).getToggleState());
    EXPECT_EQ (SorvEditorTestAccess::sourceTempoLabel (e).getText(), "87.5");
    EXPECT_FALSE (SorvEditorTestAccess::convolutionPage (e).syncSwitch.button.getToggleState());
    EXPECT_TRUE (SorvEditorTestAccess::convolutionPage (e).preDelaySlider.isVisible());
    EXPECT_FALSE (SorvEditorTestAccess::convolutionPage (e).preDelayCombo.isVisible());
    EXPECT_NEAR (SorvEditorTestAccess::waveformDisplay (e).startPosition, 0.25f, 1.0e-6f);
    EXPECT_EQ (SorvEditorTestAccess::waveformDisplay (e).fileName, "Plate");
    EXPECT_FALSE (SorvEditorTestAccess::waveformDisplay (e).messageShown);
    EXPECT_EQ (SorvEditorTestAccess::lastAnalysedPath (e), impulse.getFullPathName());
    EXPECT_FLOAT_EQ (p.resoKiller.resonanceFreq[0].load(), 1234.0f) << "a refresh detects no resonances";
}

// Before any render (no audio has flowed) silence scrolls through the animation in about the loaded impulse's
// length, as it does in the rendered segment's, and then the animation rests.
TEST_F (EditorFixture, WithoutARenderSilenceScrollsThroughInTheImpulsesLength)
{
    auto& e = editor();
    setImpulse (48000, 48000.0f); // 1 s
    processor().stateChanged = true;
    e.refreshTick();
    // No audio has run, so no segment has been rendered yet.
    ASSERT_EQ (processor().renderedSegmentLength(), 0.0f);
    const auto& animation = SorvEditorTestAccess::waveformDisplay (e).animation;
    ASSERT_FALSE (SorvEditorTestAccess::waveformDisplay (e).messageShown);
    processor().convInputLevel = 0.0f;

    int ticks = 0;

    // Counts refresh ticks until silent columns fill the animation's width, capped at 2000; at 60
    // ticks a second a one-second impulse should take about 60.
    while (animation.silentColumns < animation.getWidth() && ++ticks < 2000)
        e.refreshTick();

    EXPECT_GE (ticks, 55);
    EXPECT_LE (ticks, 70) << "60 ticks a second";
}

TEST_F (EditorFixture, WaveAnimationSpeedIsBoundedAndMirroringFollowsReverse)
{
    auto& e = editor();
    setImpulse (4800, 48000.0f);
    processor().stateChanged = true;
    e.refreshTick();
    auto& display = SorvEditorTestAccess::waveformDisplay (e);
    ASSERT_FALSE (display.messageShown);

    // A one-sample rendered segment would ask for a scroll far wider than the animation.
    SorvProcessorTestAccess::renderedSegmentSeconds (processor()) = 1.0f / 48000.0f;
    // A 1/48000 s segment with a loud input would ask for a huge scroll; the speed must stay
    // positive and no larger than the animation's width.
    processor().convInputLevel = 5.0f;
    e.heavyTick();
    EXPECT_LE (display.animation.speed, (float)display.animation.getWidth());
    EXPECT_GT (display.animation.speed, 0.0f);

    const auto width = display.imageArea.getWidth();
    // The toggle is set without notification, so only the heavy tick reads it. Mirroring shows as
    // the image area's width turning negative.
    SorvEditorTestAccess::reverseButton (e).setToggleState (true, juce::dontSendNotification);
    e.heavyTick();
    EXPECT_TRUE (display.imageMirrored);
    EXPECT_FLOAT_EQ (display.imageArea.getWidth(), -width);
    SorvEditorTestAccess::reverseButton (e).setToggleState (false, juce::dontSendNotification);
    e.heavyTick();
    EXPECT_FLOAT_EQ (display.imageArea.getWidth(), width);
}

// On the equaliser page the spectrum takes the waveform's place: the hidden animation rests (its texture is not
// written) and moves again on the convolution page.
TEST_F (EditorFixture, TheHiddenWaveAnimationRestsUntilShownAgain)
{
    auto& e = editor();
    setImpulse (48000, 48000.0f);
    processor().stateChanged = true;
    e.refreshTick();
    auto& strip = SorvEditorTestAccess::chainEditor (e);
    const auto& animation = SorvEditorTestAccess::waveformDisplay (e).animation;
    ASSERT_FALSE (SorvEditorTestAccess::waveformDisplay (e).messageShown);
    processor().convInputLevel = 0.5f;

    // Thirty heavy ticks at a steady input level, then the ring's start; an unchanged start means
    // the animation did not move.
    const auto ringAfterTicks = [&]
    {
        for (int i = 0; i < 30; ++i)
            e.heavyTick();

        return animation.ringStart;
    };

    clickLink (strip, (int)EffectType::convolution);
    const auto moving = animation.ringStart;
    EXPECT_NE (ringAfterTicks(), moving);

    clickLink (strip, (int)EffectType::eq);
    ASSERT_FALSE (SorvEditorTestAccess::waveformDisplay (e).isVisible());
    const auto resting = animation.ringStart;
    // The texture is copied before the ticks and compared pixel by pixel afterwards, so a hidden
    // animation must not write into it.
    const auto texture = animation.texture();
    EXPECT_EQ (ringAfterTicks(), resting);
    const auto after = animation.texture();
    ASSERT_EQ (after.getBounds(), texture.getBounds());

    for (int y = 0; y < texture.getHeight(); ++y)
        for (int x = 0; x < texture.getWidth(); ++x)
            ASSERT_EQ (after.getPixelAt (x, y), texture.getPixelAt (x, y)) << x << ", " << y;

    clickLink (strip, (int)EffectType::convolution);
    EXPECT_NE (ringAfterTicks(), resting);
}

//==============================================================================
// Lifecycle.

TEST_F (EditorFixture, FiftyOpenCloseCyclesLeaveNothingBehind)
{
    closeEditor();

    // Fifty cycles of open, show, resize and close. Sizes grow by 30 by 22 each time, from 497 by
    // 367 to 1967 by 1445, inside the limits, and every tenth cycle asks for the main menu just
    // before closing.
    for (int i = 0; i < 50; ++i)
    {
        auto& e = reopen();
        e.addToDesktop (0);
        e.setVisible (true);
        e.setSize (497 + 30 * i, 367 + 22 * i);
        if (i % 10 == 0)
            e.showMainMenu();
        pump (5);
        closeEditor();
    }

    // Passing means every cycle finished; SUCCEED only records that.
    SUCCEED();
}

// At every scale each knob's value text keeps its glyphs at least 6 px high and fits its label: a frequency that
// would shrink below that at half size reads in kHz at every size (the sidechain low-pass "12000.0" Hz as
// "12.0" kHz), so the knob reads alike however large the window is; where the full text stays legible it is kept.
TEST_F (EditorFixture, EveryKnobValueTextFitsWithGlyphsOfAtLeastSixPixels)
{
    auto& e = editor();

    for (const float scale : {0.5f, 1.0f, 2.0f})
    {
        e.setSize (juce::roundToInt (994.0f * scale), juce::roundToInt (735.0f * scale));

        // Selects a page's link so its knobs are laid out, then checks each visible knob's value
        // label: the room inside the label's border must be positive, the font at least 6 pixels
        // high, and the text no wider than the room plus half a pixel.
        const auto check = [&e, scale] (const char* page, EffectType type, auto& knobs)
        {
            SorvEditorTestAccess::chainEditor (e).selectedIndex = (int)type;
            e.linkSelected();

            for (auto* knob : knobs)
            {
                if (!knob->isVisible())
                    continue;

                const auto& label = knob->valueLabel;
                const auto room = label.getBorderSize().subtractedFrom (label.getLocalBounds()).getWidth();
                ASSERT_GT (room, 0) << page << " " << knob->name << " at " << scale;
                EXPECT_GE (label.getFont().getHeight(), 6.0f) << page << " " << knob->name << " at " << scale;
                EXPECT_LE (label.getFont().getStringWidthFloat (label.getText()), (float)room + 0.5f)
                    << page << " " << knob->name << " at " << scale;
            }
        };
        check ("eq", EffectType::eq, SorvEditorTestAccess::eqPage (e).knobs);
        check ("delay", EffectType::delay, SorvEditorTestAccess::delayPage (e).knobs);
        check ("convolution", EffectType::convolution, SorvEditorTestAccess::convolutionPage (e).knobs);
        check ("output", EffectType::output, SorvEditorTestAccess::outputPage (e).knobs);
        check ("compressor", EffectType::compressor, SorvEditorTestAccess::compressorPage (e).knobs);
        check ("gate", EffectType::gate, SorvEditorTestAccess::gatePage (e).knobs);

        const juce::String expectedText ("12.0"), expectedUnit ("kHz");

        for (auto* knob : {SorvEditorTestAccess::gatePage (e).knobs[GatePage::lowPass],
                           SorvEditorTestAccess::compressorPage (e).knobs[CompressorPage::lowPass]})
        {
            EXPECT_EQ (knob->valueLabel.getText(), expectedText) << scale;
            EXPECT_EQ (knob->unitLabel.getText(), expectedUnit) << scale;
        }
    }
}
