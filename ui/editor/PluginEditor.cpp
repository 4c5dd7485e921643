/*
 * Builds the plugin editor's window and keeps it in step with the audio processor. The constructor
 * runs a fixed sequence of build steps and ends in setUpWindow, whose setSize triggers resized;
 * resized then derives one scale factor from the width and lays out every child in proportion. A
 * vertical-blank attachment calls frameCallback, which throttles to heavyRateHz or, after about a
 * second with nothing to do, to idleRateHz. Each tick pulls a pending state change from the
 * processor (stateChanged or refreshPending), updates the waveform ruler and then runs heavyTick.
 * heavyTick feeds meters, the wave animation and the spectrum analyser from the processor's
 * atomics, and finally sets meterResetRequested for the audio thread to take.
 */
#include "PluginEditor.h"

#include "../../core/FolderOpener.h"
#include "../../core/StateDocument.h"
#include "../../processor/PluginProcessor.h"
#include "../components/UiHelpers.h"
#include "AnalyserUpdate.h"
#include "EQPresetsMenu.h"
#include "ImpulseAnalysisGlue.h"

#include <BinaryData.h>

#include <algorithm>
#include <cmath>

namespace
{
// One text shared by the display-mode switch and the WAVE and SPECTRUM buttons, because the three
// controls act as a single choice.
const juce::String displayModeTip{"DISPLAY MODE :  Switch between viewing the amplitude waveform, or the frequency "
                                  "spectrum of the impulse response."};

using uihelpers::drawableFrom;
using uihelpers::scaled;

// The amount is clamped to 0..height, so a negative amount takes nothing and an oversized one
// takes everything left. For example, area height 20 and amount 30 returns all 20 rows and leaves
// area empty.
juce::Rectangle<int> takeTop (juce::Rectangle<int>& area, int amount)
{
    return area.removeFromTop (juce::jlimit (0, area.getHeight(), amount));
}

// Same clamping as takeTop, measured from the bottom edge.
juce::Rectangle<int> takeBottom (juce::Rectangle<int>& area, int amount)
{
    return area.removeFromBottom (juce::jlimit (0, area.getHeight(), amount));
}

// Same clamping as takeTop, across the width from the left edge.
juce::Rectangle<int> takeLeft (juce::Rectangle<int>& area, int amount)
{
    return area.removeFromLeft (juce::jlimit (0, area.getWidth(), amount));
}

// Same clamping as takeTop, across the width from the right edge.
juce::Rectangle<int> takeRight (juce::Rectangle<int>& area, int amount)
{
    return area.removeFromRight (juce::jlimit (0, area.getWidth(), amount));
}

// Insets on each side, with width and height floored at zero rather than going negative. For
// example, width 10 with left 4 and right 8 gives width 0, placed at x + 4.
juce::Rectangle<int> shrink (juce::Rectangle<int> area, int left, int top, int right, int bottom)
{
    const int w = juce::jmax (0, area.getWidth() - left - right);
    const int h = juce::jmax (0, area.getHeight() - top - bottom);
    return {area.getX() + left, area.getY() + top, w, h};
}

// Converts a linear gain to dB, floored at -60. For example, 0.5 gives about -6.02, 0.0005 gives
// -66 and is floored to -60, and zero or negative gain skips the log and gives -60 directly.
float decibelsFloored (float gain) { return gain > 0.0f ? juce::jmax (-60.0f, 20.0f * std::log10 (gain)) : -60.0f; }

// A meter value the audio thread left, or what silence shows once no audio flows.
float meterValue (const std::atomic<float>& value, bool audioStopped, float silence)
{
    return audioStopped ? silence : value.load();
}

} // namespace

//==============================================================================
AmbrelAudioProcessorEditor::AmbrelAudioProcessorEditor (AmbrelAudioProcessor& processorToUse,
                                                        const ParameterReferences& references)
    : juce::AudioProcessorEditor (processorToUse)
    , audioProcessor (processorToUse)
    , parameterRefs (references)
    , waveformDisplay (processorToUse)
    , curveEditor (references)
    , inputGainSlider (references.inputGain, {})
    , outputGainSlider (references.outputGain, {})
    , chainEditor (processorToUse)
    , eqPage (references, curveEditor, processorToUse.resoKiller)
    , gatePage (references)
    , compressorPage (references)
    , delayPage (references)
    , convolutionPage (processorToUse, references, processorToUse.convolutionSettings)
    , outputPage (processorToUse, references)
    , presetControls (processorToUse)
{
    // The editor and its tooltip window share the member look and feel; the destructor resets both
    // to nullptr before that member is destroyed.
    setLookAndFeel (&lookAndFeel);
    tooltipWindow.setLookAndFeel (&lookAndFeel);
    tooltipWindow.watchOnlyOver (this);

    // Settings.
    settings = &audioProcessor.settingsFile;

    // Stored preferences are read only from a valid settings file; otherwise tooltipsHidden and
    // openGLEnabled keep their initial values.
    if (settings->isValidFile())
    {
        tooltipWindow.tooltipsHidden = settings->getBoolValue ("tipsHidden", false);
        openGLEnabled = settings->getBoolValue ("useGL", false);
    }

    // The OpenGL choice is applied only here, so the main menu's graphics item changes just the
    // stored setting and its text asks for a restart.
    if (openGLEnabled)
        openGLContext.attachTo (*this);
    else
        openGLContext.detach();

    // The size ratio the processor kept is passed through safeUiSizeRatio before setUpWindow uses
    // it to size the window.
    editorScale = statedoc::safeUiSizeRatio ((double)audioProcessor.uiSizeRatio.load());
    // Cached source tempo: the label shows it, sourceTempoChanged falls back to it on invalid
    // input, and updateRuler compares its own copy against it.
    lastSourceBpm = audioProcessor.convolutionSettings.sourceBpm.load();

    // Order matters: children added later are painted above earlier ones, so the background comes
    // first and the overlays last. setUpWindow runs after every child exists, because its setSize
    // runs resized.
    buildBackgroundAndLogos();
    buildWaveformArea();
    buildDisplayModeControls();
    buildFadersAndChain();
    buildPages();
    buildEqGroup();
    buildOverlays();
    setUpWindow();
}

void AmbrelAudioProcessorEditor::buildBackgroundAndLogos()
{
    // Decoded through ImageCache, so the same call in resized gets the cached image rather than
    // decoding it again.
    const auto background = juce::ImageCache::getFromMemory (BinaryData::editorBackgroundImage_png,
                                                             BinaryData::editorBackgroundImage_pngSize);
    backgroundImage.setImage (background);
    // Scaled once per size into an opaque cache: a repaint beneath an animated part copies pixels. Clipped as
    // any component (a drawable paints unclipped by default), so that it skips what opaque siblings cover.
    backgroundImage.setOpaque (true);
    backgroundImage.setPaintingIsUnclipped (false);
    backgroundImage.setBufferedToImage (true);
    addAndMakeVisible (backgroundImage);
    // drawableFrom can yield null; both logos are checked here and again in resized, so either one
    // may be absent.
    wordmarkDrawable = drawableFrom (BinaryData::wordmarkLogo_svg, BinaryData::wordmarkLogo_svgSize);
    logoDrawable = drawableFrom (BinaryData::productLogo_svg, BinaryData::productLogo_svgSize);

    for (auto* logo : {wordmarkDrawable.get(), logoDrawable.get()})
        if (logo != nullptr)
            addAndMakeVisible (logo);
}

void AmbrelAudioProcessorEditor::buildWaveformArea()
{
    addAndMakeVisible (waveformDisplay);
    // Dropping a file and double-clicking the waveform go to separate handlers; the drop path only
    // refreshes, since the drop itself happens inside the display.
    waveformDisplay.onFileDropped = [this] { impulseDropped(); };
    waveformDisplay.onDoubleClick = [this] { toggleBrowser(); };

    sourceTempoTitle.setText ("SOURCE BPM: ", juce::dontSendNotification);
    sourceTempoTitle.setJustificationType (juce::Justification::centredRight);
    sourceTempoTitle.setBorderSize (juce::BorderSize<int> (1));
    sourceTempoLabel.setTooltip ("SOURCE TEMPO :  Double-click to manually input the bpm of the impulse response.");
    sourceTempoLabel.setJustificationType (juce::Justification::centred);
    // Arguments are edit-on-single-click, edit-on-double-click and loss-of-focus-discards-changes;
    // so only Return commits an entry, which then reaches sourceTempoChanged.
    sourceTempoLabel.setEditable (true, true, true);
    // Shown with one decimal, e.g. 120 becomes "120.0", the same format sourceTempoChanged and
    // refreshState write.
    sourceTempoLabel.setText (juce::String (lastSourceBpm, 1), juce::dontSendNotification);
    sourceTempoLabel.setBorderSize (juce::BorderSize<int> (1));
    sourceTempoLabel.onTextChange = [this] { sourceTempoChanged(); };
    sourceTempoLabel.onEditorShow = [this] { sourceTempoEditorShown(); };
    addAndMakeVisible (sourceTempoTitle);
    addAndMakeVisible (sourceTempoLabel);

    {
        // The drawables are scoped to this block because DrawableButton::setImages keeps its own
        // copies.
        auto forward = drawableFrom (BinaryData::reverseIconForward_svg, BinaryData::reverseIconForward_svgSize);
        auto forwardOver =
            drawableFrom (BinaryData::reverseIconForwardOver_svg, BinaryData::reverseIconForwardOver_svgSize);
        auto reversed = drawableFrom (BinaryData::reverseIconReversed_svg, BinaryData::reverseIconReversed_svgSize);
        auto reversedOver =
            drawableFrom (BinaryData::reverseIconReversedOver_svg, BinaryData::reverseIconReversedOver_svgSize);
        // The argument order is normal, over, down, disabled, normalOn, overOn, so the reversed
        // icons appear while the button is toggled on.
        reverseButton.setImages (forward.get(), forwardOver.get(), nullptr, nullptr, reversed.get(),
                                 reversedOver.get());
    }
    reverseButton.setClickingTogglesState (true);
    reverseButton.setTooltip (
        "REVERSE :  Toggles between using the impulse response in its normal state, or reversed.");
    // Set without notification, so reverseClicked does not run at construction and mirror the
    // stored start and end points.
    reverseButton.setToggleState (audioProcessor.convolutionSettings.reverse.load(), juce::dontSendNotification);
    reverseButton.onClick = [this] { reverseClicked(); };
    addAndMakeVisible (reverseButton);
}

void AmbrelAudioProcessorEditor::buildDisplayModeControls()
{
    spectrumButton.setButtonText ("SPECTRUM");
    waveButton.setButtonText ("WAVE");
    spectrumButton.setClickingTogglesState (true);
    waveButton.setClickingTogglesState (true);
    // WAVE starts selected; the switch starts untoggled, which displayModeClicked reads as wave
    // mode, so all three controls agree.
    waveButton.setToggleState (true, juce::dontSendNotification);
    addAndMakeVisible (spectrumButton);
    addAndMakeVisible (waveButton);

    {
        auto left = drawableFrom (BinaryData::toggleSwitchLeftOn_svg, BinaryData::toggleSwitchLeftOn_svgSize);
        auto right = drawableFrom (BinaryData::toggleSwitchOn_svg, BinaryData::toggleSwitchOn_svgSize);
        // The first image draws the off (wave) state and the fifth, normalOn, draws the on
        // (spectrum) state.
        displayModeSwitch.setImages (left.get(), nullptr, nullptr, nullptr, right.get());
    }
    displayModeSwitch.setSize (29, 19);
    displayModeSwitch.setClickingTogglesState (true);
    addAndMakeVisible (displayModeSwitch);

    // Casts to the common Button base let one initializer list hold the two button types.
    for (auto* control :
         {(juce::Button*)&displayModeSwitch, (juce::Button*)&spectrumButton, (juce::Button*)&waveButton})
        control->setTooltip (displayModeTip);

    // All three controls route through displayModeClicked, which rewrites every toggle state so
    // the three stay consistent.
    waveButton.onClick = [this] { displayModeClicked (DisplayControl::wave); };
    spectrumButton.onClick = [this] { displayModeClicked (DisplayControl::spectrum); };
    displayModeSwitch.onClick = [this] { displayModeClicked (DisplayControl::modeSwitch); };
}

void AmbrelAudioProcessorEditor::buildFadersAndChain()
{
    inputGainSlider.slider.setTooltip (
        "INPUT GAIN :  Controls the level of the input signal before it reaches any effects processes.");
    outputGainSlider.slider.setTooltip ("OUTPUT GAIN :  Controls the final output level of the plugin.");
    addAndMakeVisible (inputGainSlider);
    addAndMakeVisible (outputGainSlider);

    // Chain strip.
    chainEditor.setLinkOrder (audioProcessor.effectOrder);
    // The chain's selected index drives the page shown and whether the EQ group replaces the
    // waveform controls.
    chainEditor.onLinkSelected = [this] { linkSelected(); };
    // Starts on the convolution link, matching the tab buildPages selects.
    chainEditor.selectedIndex = (int)EffectType::convolution;
    chainEditor.updateLinkSelection();
    addAndMakeVisible (chainEditor);

    setMenuImage();
    mainMenuButton.setTooltip ("MAIN MENU :  General options for the plugin");
    addAndMakeVisible (mainMenuButton);
    mainMenuButton.onClick = [this] { showMainMenu(); };
}

void AmbrelAudioProcessorEditor::buildPages()
{
    // Pages: tab indexes are the EffectType values; the mix link shares the convolution page.
    const std::pair<const char*, juce::Component*> tabs[] = {{"Equalizer", &eqPage},
                                                             {"Gate", &gatePage},
                                                             {"Convolution", &convolutionPage},
                                                             {"Delay", &delayPage},
                                                             {"Compressor", &compressorPage},
                                                             {"Convolution", &convolutionPage},
                                                             {"Output", &outputPage}};

    // i is passed as the insert index, so tab i sits at position i and equals the EffectType
    // value; the pages are members, so the tab component must not delete them.
    for (int i = 0; i < (int)std::size (tabs); ++i)
        pageTabs.addTab (tabs[i].first, juce::Colours::transparentBlack, tabs[i].second, false, i);

    // With a zero-depth tab bar no tab buttons show, and pages change only through linkSelected.
    pageTabs.setTabBarDepth (0);
    pageTabs.setOutline (0);
    pageTabs.getTabbedButtonBar().setCurrentTabIndex ((int)EffectType::convolution, false);
    addAndMakeVisible (pageTabs);
}

// The EQ group (spectrum, curve editor and its presets button) is hidden until the EQ link is selected.
void AmbrelAudioProcessorEditor::buildEqGroup()
{
    // This panel is painted once into the analyser's backdrop in layOutWaveformArea, so these
    // settings take effect at the next layout.
    spectrumBackground.topColour = juce::Colour (0x801e1e1e);
    spectrumBackground.bottomColour = juce::Colour (0x80000000);
    spectrumBackground.radial = true;
    spectrumBackground.drawOutline = true;
    spectrumBackground.cornerRadius = 3.0f;
    spectrumBackground.outlineColour = juce::Colour (0xbf000000);
    spectrumBackground.setBufferedToImage (true);
    fftDisplay.takeOverlay (curveEditor);
    // Added hidden; showEqGroup shows these four and hides the waveform controls in their place.
    addChildComponent (spectrumBackground);
    addChildComponent (fftDisplay);
    addChildComponent (curveEditor);
    {
        auto menu = drawableFrom (BinaryData::menuIcon_svg, BinaryData::menuIcon_svgSize);
        eqPresetsButton.setImages (menu.get());
    }
    addChildComponent (eqPresetsButton);
    eqPresetsButton.setTooltip ("EQ PRESETS :  This menu contains options to RESET the EQ, or load automatic "
                                "settings based on the loaded impulse response.");
    // The captured this stays valid because the button is a member and is destroyed with the
    // editor.
    eqPresetsButton.onClick = [this] { eqpresets::showMenu (eqPage, eqPresetsButton); };
}

void AmbrelAudioProcessorEditor::buildOverlays()
{
    // The browse button, the name button and a double-click on the waveform all toggle the browser
    // the same way.
    waveformDisplay.browseButton.onClick = [this] { toggleBrowser(); };
    waveformDisplay.nameButton.onClick = [this] { toggleBrowser(); };
    impulseBrowser.onClose = [this] { browserClosed(); };
    impulseBrowser.table.onFileChosen = [this] { impulseChosen(); };

    // Overlays.
    addChildComponent (impulseBrowser);
    // Added after the pages, so the preset bar and its save window are painted above them; only
    // the preset bar starts visible.
    addAndMakeVisible (presetControls);
    addChildComponent (savePresetWindow);
    // The save window is connected to the processor and the preset bar before the preset-loaded
    // callback is set.
    savePresetWindow.connect (audioProcessor, presetControls);
    presetControls.onPresetLoaded = [this] { presetLoaded(); };
    addChildComponent (aboutScreen);
    addChildComponent (focusRing);
    // The focus keeper is a visible child, but EditorFocusTraverser leaves it out of Tab order.
    addAndMakeVisible (menuFocusKeeper);
    // As a focus container that wants keys itself, the editor receives Tab first and keyPressed
    // hands the focus into its controls.
    setWantsKeyboardFocus (true);
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    // Every popup window the look and feel opens is reported to the keeper; the destructor clears
    // this hook before the keeper is destroyed.
    lookAndFeel.onMenuWindow = [this] (juce::Component& menuWindow) { menuFocusKeeper.menuOpened (menuWindow); };
}

namespace
{
// Tab walks the editor's controls as the framework's traverser does, passing the focus keeper by; a click on
// something that takes no keys finds no control of its parents to take them instead, so the keyboard stays with the
// editor.
struct EditorFocusTraverser : juce::KeyboardFocusTraverser
{
    // Returns no default, so focusing the container does not move the focus into any child by
    // itself.
    juce::Component* getDefaultComponent (juce::Component*) override { return nullptr; }

    juce::Component* getNextComponent (juce::Component* current) override
    {
        auto* next = juce::KeyboardFocusTraverser::getNextComponent (current);
        // Steps once more when the base traverser lands on a keeper; the editor holds a single
        // keeper, so one extra step passes it.
        return isKeeper (next) ? juce::KeyboardFocusTraverser::getNextComponent (next) : next;
    }

    juce::Component* getPreviousComponent (juce::Component* current) override
    {
        auto* previous = juce::KeyboardFocusTraverser::getPreviousComponent (current);
        return isKeeper (previous) ? juce::KeyboardFocusTraverser::getPreviousComponent (previous) : previous;
    }

    std::vector<juce::Component*> getAllComponents (juce::Component* parent) override
    {
        auto all = juce::KeyboardFocusTraverser::getAllComponents (parent);
        // Removing the keeper here also keeps keyPressed's first and last entries from being the
        // keeper.
        all.erase (std::remove_if (all.begin(), all.end(), isKeeper), all.end());
        return all;
    }

    static bool isKeeper (juce::Component* c) { return dynamic_cast<MenuFocusKeeper*> (c) != nullptr; }
};
} // namespace

// Tells the keeper only when neither the editor nor any child holds the keyboard. The closing
// flag, set first in the destructor, stops reports while children are being torn down.
void AmbrelAudioProcessorEditor::focusLost (FocusChangeType)
{
    if (!closing && !hasKeyboardFocus (true))
        menuFocusKeeper.windowLostKeyboard();
}

// Focus moving between children runs the same check, so focus leaving through a child is noticed
// too.
void AmbrelAudioProcessorEditor::focusOfChildComponentChanged (FocusChangeType cause) { focusLost (cause); }

std::unique_ptr<juce::ComponentTraverser> AmbrelAudioProcessorEditor::createKeyboardFocusTraverser()
{
    return std::make_unique<EditorFocusTraverser>();
}

// Handles only Tab, and only while the editor itself (not a child) holds focus; other keys return
// false so they travel on as usual.
bool AmbrelAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    if (!key.isKeyCode (juce::KeyPress::tabKey) || !hasKeyboardFocus (false))
        return false;

    // A temporary traverser supplies the same filtered list Tab order uses: Shift+Tab enters at
    // the last control, plain Tab at the first.
    const auto controls = EditorFocusTraverser().getAllComponents (this);

    if (!controls.empty())
        (key.getModifiers().isShiftDown() ? controls.back() : controls.front())->grabKeyboardFocus();

    return true;
}

void AmbrelAudioProcessorEditor::setUpWindow()
{
    setResizable (true, true);
    // The ratio is designWidth : designHeight, so any height the constrainer allows follows from
    // the width, which resized uses alone.
    getConstrainer()->setFixedAspectRatio ((double)designWidth / (double)designHeight);
    // Limits first: the constrainer would round a limit-sized height through the aspect ratio. Setting
    // them lays the window out at the smallest size, so the stored scale is taken before.
    const int width = juce::roundToInt ((float)designWidth * editorScale);
    // For example, a stored scale of 1.5 gives 1.5 times each design dimension, rounded to whole
    // pixels.
    const int height = juce::roundToInt ((float)designHeight * editorScale);
    // Allowed sizes run from half to double the design size, so resized's scale stays between
    // about 0.5 and 2.
    setResizeLimits (designWidth / 2, designHeight / 2, designWidth * 2, designHeight * 2);
    setSize (width, height);
    // Starts the vertical-blank ticks only after the window has its size.
    setFramesRunning (true);
}

AmbrelAudioProcessorEditor::~AmbrelAudioProcessorEditor()
{
    // Children that go with the keyboard report it; the keeper goes first.
    closing = true;
    // The render thread must not draw members that are about to go.
    openGLContext.detach();
    // Stops the frame ticks so no frameCallback reaches members during destruction.
    setFramesRunning (false);
    lookAndFeel.onMenuWindow = nullptr;
    menuFocusKeeper.forgetMenus();
    // Any menu still open was built with the member look and feel, which is about to be destroyed.
    juce::PopupMenu::dismissAllActiveMenus();
    tooltipWindow.setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

void AmbrelAudioProcessorEditor::paint (juce::Graphics& g)
{
    // Only a fallback fill; backgroundImage, an opaque child, covers the whole window.
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

//==============================================================================
void AmbrelAudioProcessorEditor::applyPageScales (float s)
{
    // Generic lambda over the page types, each with a scale and a knobs list. setTextSize runs
    // again with each knob's own size so that it takes effect under the new scale.
    const auto scaleKnobs = [s] (auto& page)
    {
        page.scale = s;

        for (auto* knob : page.knobs)
        {
            knob->scale = page.scale;
            knob->setTextSize (knob->textSize);
        }
    };

    scaleKnobs (compressorPage);
    scaleKnobs (gatePage);
    scaleKnobs (delayPage);
    scaleKnobs (convolutionPage);
    scaleKnobs (eqPage);

    // Only the EQ page has power buttons, so they are scaled outside the lambda.
    for (auto* button : eqPage.powerButtons)
        button->scale = s;

    scaleKnobs (outputPage);
}

void AmbrelAudioProcessorEditor::resized()
{
    const int W = getWidth();
    const int H = getHeight();
    // The scale comes from the width alone; the fixed aspect ratio makes the height agree. For
    // example, a window half the design width gives s = 0.5.
    const float s = (float)W / (float)designWidth;

    editorScale = s;
    lookAndFeel.scale = s;
    // Stored back to the processor, so the next editor opens at this size through the
    // constructor's uiSizeRatio read.
    audioProcessor.uiSizeRatio.store (s);
    applyPageScales (s);

    // Resampled to the window's size rather than drawn through a transform: a transformed component is painted
    // beneath its opaque siblings, which costs a copy of the background under every animation frame, and its
    // opaque cache would keep unpainted pixels where the scaled picture only partly covers the last column or row.
    const auto background = juce::ImageCache::getFromMemory (BinaryData::editorBackgroundImage_png,
                                                             BinaryData::editorBackgroundImage_pngSize);
    // A function-local static, so the key is hashed once and reused for the cache lookup on every
    // resize.
    static const auto backgroundKey = juce::String ("editorBackgroundImage_png").hashCode64();
    // The image is used as is when it already matches the window or when the window is empty;
    // otherwise a W by H copy is taken from the cache under backgroundKey.
    backgroundImage.setImage (background.getBounds() == juce::Rectangle<int> (W, H) || W <= 0 || H <= 0
                                  ? background
                                  : uihelpers::rescaledThroughCache ([&] { return background; }, backgroundKey, W, H));
    // The bounding box matches the window, so the drawable needs no scaling transform of its own.
    backgroundImage.setBoundingBox (
        juce::Parallelogram<float> (juce::Rectangle<float> (0.0f, 0.0f, (float)W, (float)H)));
    aboutScreen.setBounds (0, 0, W, H);

    auto rest = getLocalBounds();
    // The footer is the bottom 30 design pixels; the wordmark is fitted inside with 5 scaled
    // pixels off top and bottom.
    const auto footer = takeBottom (rest, scaled (30, s));

    if (wordmarkDrawable != nullptr)
        wordmarkDrawable->setTransformToFit (footer.toFloat().reduced (0.0f, 5.0f * s),
                                             juce::RectanglePlacement::centred);

    auto header = takeTop (rest, scaled (32, s));
    presetControls.scale = s;
    // Centred across the middle half of the header; with W = 1001, x = 250 and width = 1001 - 500
    // = 501 because of integer division.
    presetControls.setBounds (W / 4, 0, W - 2 * (W / 4), header.getHeight());

    {
        // A 35-wide strip at the header's left; 2 pixels come off its top and 4 off each side for
        // the menu button.
        auto menuArea = takeLeft (header, scaled (35, s));
        takeTop (menuArea, scaled (2, s));
        const int m = scaled (4, s);
        mainMenuButton.setBounds (shrink (menuArea, m, m, m, m));
        LookAndFeelDrawing::fitIconButton (mainMenuButton, s);
    }

    // Set before the logo band is taken, so the save window covers everything below the header,
    // logo band included.
    savePresetWindow.setBounds (0, rest.getY(), W, rest.getHeight());

    // The logo is fitted into an 88-unit band with 12 scaled pixels off top and bottom.
    const auto logoBand = takeTop (rest, scaled (88, s));

    if (logoDrawable != nullptr)
        logoDrawable->setTransformToFit (logoBand.toFloat().reduced (0.0f, 12.0f * s),
                                         juce::RectanglePlacement::centred);

    {
        // 178 units tall with 25 units off each side; the display-mode row is placed just above
        // this area by layOutWaveformArea.
        auto waveArea = takeTop (rest, scaled (178, s));
        const int side = scaled (25, s);
        waveArea = shrink (waveArea, side, 0, side, 0);
        layOutWaveformArea (waveArea, s);
        // Taken as the editor paints it: below the design size the background is drawn through a transform.
        waveformDisplay.setUnderlay (backgroundUnder (waveformDisplay.getBounds()));
    }

    // Leaves a 25-unit gap under the waveform and 18 units at the bottom; what stays becomes
    // lower.
    takeTop (rest, scaled (25, s));
    takeBottom (rest, scaled (18, s));
    auto lower = rest;

    inputGainSlider.scale = s;
    outputGainSlider.scale = s;
    // The left fader takes up to 90 scaled pixels, and the right takes up to 90 from whatever
    // width is left, so the two never ask for more than W.
    const int leftWidth = juce::jmin (scaled (90, s), W);
    inputGainSlider.setBounds (takeLeft (lower, leftWidth));
    outputGainSlider.setBounds (takeRight (lower, juce::jmin (scaled (90, s), W - leftWidth)));

    // Each fader gets a copy of the background pixels beneath its own bounds.
    for (auto* fader : {&inputGainSlider, &outputGainSlider})
        fader->setUnderlay (backgroundUnder (fader->getBounds()));

    impulseBrowser.scale = s;
    // The browser's table font and label fonts follow the same 15 and 16 base sizes times s as the
    // rest of the editor.
    impulseBrowser.table.font = impulseBrowser.table.font.withHeight (15.0f * s);
    // Rows and header grow with the font, so large scales keep their lines apart.
    impulseBrowser.table.listBox.setRowHeight (juce::jmax (1, scaled (22, s)));
    impulseBrowser.table.listBox.setHeaderHeight (juce::jmax (1, scaled (28, s)));
    setFontIfChanged (impulseBrowser.typeFilterLabel, juce::Font (16.0f * s, juce::Font::bold));
    impulseBrowser.setBounds (lower);

    auto middle = lower;
    {
        // The chain strip is up to 125 units tall with 10 units off each side; the pages get the
        // rest.
        auto strip = takeTop (middle, juce::jmin (scaled (125, s), middle.getHeight()));
        const int side = scaled (10, s);
        chainEditor.setBounds (shrink (strip, side, 0, side, 0));
    }
    // The pages begin 16 scaled pixels above the remaining area, overlapping the bottom of the
    // chain strip.
    pageTabs.setBounds (middle.withTop (middle.getY() - scaled (16, s)));

    setFontIfChanged (inputGainSlider.nameLabel, juce::Font (16.0f * s, juce::Font::bold));
    setFontIfChanged (outputGainSlider.nameLabel, juce::Font (16.0f * s, juce::Font::bold));
}

juce::Image AmbrelAudioProcessorEditor::backgroundUnder (juce::Rectangle<int> area)
{
    // An empty area returns a null image, which layOutWaveformArea tests with isValid.
    if (area.isEmpty())
        return {};

    // Cleared RGB: pixels the background does not reach stay black.
    juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
    juce::Graphics g (image);
    // Shifts drawing so the top-left of area lands at the image's origin.
    g.setOrigin (-area.getPosition());
    // As this editor paints its child: through the child's transform, clipped to its bounds, from its cache.
    g.addTransform (backgroundImage.getTransform());

    // False when area and the background do not overlap; the image then stays black.
    if (g.reduceClipRegion (backgroundImage.getBounds()))
    {
        g.setOrigin (backgroundImage.getPosition());

        // The cache exists because buildBackgroundAndLogos buffered the background; the direct
        // paint covers the case without one.
        if (auto* cache = backgroundImage.getCachedComponentImage())
            cache->paint (g);
        else
            backgroundImage.paintEntireComponent (g, false);
    }

    return image;
}

void AmbrelAudioProcessorEditor::layOutWaveformArea (juce::Rectangle<int> area, float s)
{
    // The waveform, the analyser and its static panel, and the curve editor all share one
    // rectangle, of which showEqGroup shows either group.
    for (juce::Component* c : {(juce::Component*)&waveformDisplay, (juce::Component*)&spectrumBackground,
                               (juce::Component*)&fftDisplay, (juce::Component*)&curveEditor})
        c->setBounds (area);

    // The spectrum's static layers, the editor's background and the panel on it, as one picture under the
    // outlines: a new outline repaints neither.
    auto backdrop = backgroundUnder (area);

    // The spectrum panel is painted over the background copy; since its bounds equal area, its
    // origin lines up with the image's.
    if (backdrop.isValid())
    {
        juce::Graphics g (backdrop);
        spectrumBackground.paintEntireComponent (g, false);
    }

    fftDisplay.setBackdrop (backdrop);

    {
        // A 30-unit square in the top-left corner, clipped to area and inset by 5, holds the EQ
        // presets button.
        auto corner = area.withWidth (juce::jmin (area.getWidth(), scaled (30, s)))
                          .withHeight (juce::jmin (area.getHeight(), scaled (30, s)));
        const int m = scaled (5, s);
        eqPresetsButton.setBounds (shrink (corner, m, m, m, m));
    }

    // The reverse button shares that corner; showEqGroup never shows it and the presets button
    // together.
    reverseButton.setBounds (area.getX() + scaled (5, s), area.getY() + scaled (1, s), scaled (28, s), scaled (22, s));

    for (auto* button : {&eqPresetsButton, &reverseButton})
        LookAndFeelDrawing::fitIconButton (*button, s);

    const auto boldFont = juce::Font (15.0f * s, juce::Font::bold);
    setFontIfChanged (sourceTempoTitle, boldFont);
    setFontIfChanged (sourceTempoLabel, juce::Font (15.0f * s, juce::Font::plain));

    // Sized to fit " 888.8 " in the bold font plus 8 pixels, although the label itself draws in
    // the plain font.
    const int labelWidth = juce::roundToInt (boldFont.getStringWidthFloat (" 888.8 ")) + 8;
    const int rowHeight = scaled (25, s);
    sourceTempoLabel.setBounds (area.getRight() - labelWidth, area.getY(), labelWidth, rowHeight);
    const int titleWidth = juce::roundToInt (boldFont.getStringWidthFloat (sourceTempoTitle.getText())) + 4;
    // The title is placed right against the label's left edge, matching its right justification.
    sourceTempoTitle.setBounds (sourceTempoLabel.getX() - titleWidth, area.getY(), titleWidth, rowHeight);

    // The row sits a full row height above area, outside the waveform. Buttons are taken from its
    // right, so left to right they read WAVE, switch, SPECTRUM.
    juce::Rectangle<int> row (area.getX(), area.getY() - rowHeight, area.getWidth(),
                              juce::jmin (rowHeight, area.getHeight()));
    spectrumButton.setBounds (takeRight (row, juce::jmin (scaled (77, s), row.getWidth())));
    displayModeSwitch.setBounds (takeRight (row, juce::jmin (scaled (32, s), row.getWidth())));
    LookAndFeelDrawing::fitIconButton (displayModeSwitch, s);
    waveButton.setBounds (takeRight (row, juce::jmin (scaled (55, s), row.getWidth())));

    const auto buttonFont = juce::Font (15.0f * s, juce::Font::plain);
    setFontIfChanged (waveButton, buttonFont);
    setFontIfChanged (spectrumButton, buttonFont);
}

// Both overloads change the font only when it differs, so an unchanged layout triggers no repaint.
void AmbrelAudioProcessorEditor::setFontIfChanged (juce::Label& label, const juce::Font& font)
{
    uihelpers::setFontIfDifferent (label, font);
}

void AmbrelAudioProcessorEditor::setFontIfChanged (BasicTextButton& button, const juce::Font& font)
{
    if (button.font != font)
    {
        button.font = font;
        button.repaint();
    }
}

//==============================================================================
void AmbrelAudioProcessorEditor::setMenuImage()
{
    auto icon = drawableFrom (BinaryData::menuIcon_svg, BinaryData::menuIcon_svgSize);
    mainMenuButton.setImages (icon.get());
}

// The chosen item's own action has already run, so the result is ignored and any remaining menus
// are closed.
void AmbrelAudioProcessorEditor::mainMenuClosed (int, juce::DrawableButton*)
{
    juce::PopupMenu::dismissAllActiveMenus();
}

juce::PopupMenu AmbrelAudioProcessorEditor::createMainMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&lookAndFeel);
    // Menu actions run after showMenuAsync returns; the SafePointer turns null if the editor has
    // been deleted by then, and every action that needs it checks.
    juce::Component::SafePointer<AmbrelAudioProcessorEditor> editor (this);
    // Captured at build time: both the item text and the new value come from it, so the item
    // always does the opposite of the state it shows.
    const bool hidden = tooltipWindow.tooltipsHidden;

    menu.addItem (hidden ? "Show Tooltips" : "Hide Tooltips",
                  [editor, hidden]
                  {
                      if (editor == nullptr)
                          return;

                      editor->tooltipWindow.tooltipsHidden = !hidden;
                      editor->tooltipWindow.hideTip();
                      editor->settings->setValue ("tipsHidden", !hidden);
                  });
    // Flips only the flag and the stored setting; the context is attached only in the constructor.
    menu.addItem (openGLEnabled ? "Use CPU Graphics (requires restart)" : "Use OpenGL Graphics (requires restart)",
                  [editor]
                  {
                      if (editor == nullptr)
                          return;

                      editor->openGLEnabled = !editor->openGLEnabled;
                      editor->settings->setValue ("useGL", editor->openGLEnabled);
                  });
    // Restores the design size, after which resized computes s = 1.
    menu.addItem ("Reset Size",
                  [editor]
                  {
                      if (editor != nullptr)
                          editor->setBounds (editor->getX(), editor->getY(), editor->designWidth, editor->designHeight);
                  });
    menu.addItem ("Show Documentation",
                  []
                  {
                      // The documents folder is opened only when it exists as a directory.
                      const auto folder = paths::userDocumentsFolder();

                      if (folder.isDirectory())
                          FolderOpener::openFolder (folder);
                  });
    menu.addItem ("About",
                  [editor]
                  {
                      if (editor != nullptr)
                          editor->aboutScreen.setVisible (true);
                  });
    return menu;
}

void AmbrelAudioProcessorEditor::showMainMenu()
{
    createMainMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&mainMenuButton),
                                    juce::ModalCallbackFunction::forComponent (mainMenuClosed, &mainMenuButton));
}

//==============================================================================
void AmbrelAudioProcessorEditor::sourceTempoEditorShown()
{
    if (auto* editor = sourceTempoLabel.getCurrentTextEditor())
    {
        // At most five characters of digits and dots, e.g. "120.5"; the bounds are checked after
        // the edit in sourceTempoChanged.
        editor->setInputRestrictions (5, "1234567890.");
        editor->setSelectAllWhenFocused (true);
    }
}

void AmbrelAudioProcessorEditor::sourceTempoChanged()
{
    // Text that does not parse gives 0 and is rejected. The range is 25 < v <= 500, so "25"
    // reverts and "25.1" is kept; a kept value also asks the processor to reprocess the impulse.
    auto v = (float)sourceTempoLabel.getText().getDoubleValue();

    if (v > 25.0f && v <= 500.0f)
    {
        audioProcessor.convolutionSettings.sourceBpm.store (v);
        audioProcessor.reprocessImpulse.store (true);
        lastSourceBpm = v;
    }
    else
    {
        v = lastSourceBpm;
    }

    // Always rewrites the text, normalising e.g. "90" to "90.0" or putting back the last good
    // value.
    sourceTempoLabel.setText (juce::String (v, 1), juce::dontSendNotification);
}

void AmbrelAudioProcessorEditor::reverseClicked()
{
    auto& cs = audioProcessor.convolutionSettings;
    const bool reversed = reverseButton.getToggleState();
    cs.reverse.store (reversed);

    // Both ends are read before either is stored, then mirrored. For example, start 0.1 and end
    // 0.7 become start 0.3 and end 0.9, so the same stretch of audio stays selected in the
    // reversed impulse.
    const float a = cs.start.load();
    const float b = cs.end.load();
    cs.start.store (1.0f - b);
    cs.end.store (1.0f - a);
    waveformDisplay.startPosition = 1.0f - b;
    waveformDisplay.endPosition = 1.0f - a;
    waveformDisplay.resizeStartAndEnd();

    // The fades swap for the same reason: the old fade-in sits at the other end once reversed.
    const float fadeIn = cs.fadeIn.load();
    const float fadeOut = cs.fadeOut.load();
    cs.fadeIn.store (fadeOut);
    cs.fadeOut.store (fadeIn);
    convolutionPage.updateKnobValues();
    audioProcessor.reprocessImpulse.store (true);
}

void AmbrelAudioProcessorEditor::displayModeClicked (DisplayControl control)
{
    bool spectrum = false;

    // The clicked control's toggle has already flipped, so the switch reports the new mode
    // directly.
    switch (control)
    {
    case DisplayControl::wave:
        spectrum = false;
        break;
    case DisplayControl::spectrum:
        spectrum = true;
        break;
    case DisplayControl::modeSwitch:
        spectrum = displayModeSwitch.getToggleState();
        break;
    }

    // Set without notification, so updating the other controls does not run their onClick
    // handlers.
    displayModeSwitch.setToggleState (spectrum, juce::dontSendNotification);
    spectrumButton.setToggleState (spectrum, juce::dontSendNotification);
    waveButton.setToggleState (!spectrum, juce::dontSendNotification);
    waveformDisplay.switchDisplayMode (spectrum);
}

void AmbrelAudioProcessorEditor::toggleBrowser()
{
    // Each visibility is flipped, not set, so the browser and the pages stay in opposite states
    // while they start that way.
    impulseBrowser.setVisible (!impulseBrowser.isVisible());
    pageTabs.setVisible (!pageTabs.isVisible());
    chainEditor.setVisible (!chainEditor.isVisible());
}

void AmbrelAudioProcessorEditor::browserClosed()
{
    // Flips only the pages and the chain; the close callback handles the browser's own visibility.
    pageTabs.setVisible (!pageTabs.isVisible());
    chainEditor.setVisible (!chainEditor.isVisible());
}

void AmbrelAudioProcessorEditor::presetLoaded()
{
    // A preset load hides an open browser and brings back the pages and chain.
    if (impulseBrowser.isVisible())
    {
        impulseBrowser.setVisible (false);
        pageTabs.setVisible (true);
        chainEditor.setVisible (true);
    }
}

void AmbrelAudioProcessorEditor::impulseChosen()
{
    auto file = impulseBrowser.table.chosenFile;

    // A chosen entry that is not an existing file does nothing.
    if (!file.existsAsFile())
        return;

    // The waveform's selection is reset to the whole impulse before the new file loads.
    waveformDisplay.startPosition = 0.0f;
    waveformDisplay.endPosition = 1.0f;
    waveformDisplay.resizeStartAndEnd();
    audioProcessor.loadImpulseFile (file, true);
    // The name comes from the processor's snapshot after loading, not from the chosen file.
    waveformDisplay.setFileName (
        juce::File::createFileWithoutCheckingPath (audioProcessor.editorSnapshot().impulseFilePath)
            .getFileNameWithoutExtension(),
        false);
    refreshAfterImpulseChange();
}

void AmbrelAudioProcessorEditor::impulseDropped() { refreshAfterImpulseChange(); }

void AmbrelAudioProcessorEditor::copyImpulse()
{
    audioProcessor.readImpulse (
        [this] (const juce::AudioBuffer<float>& source, float rate)
        {
            // The arguments mean no kept content, no clearing of extra space and reuse of the
            // buffer's memory when it is large enough.
            impulseCopy.setSize (source.getNumChannels(), source.getNumSamples(), false, false, true);

            // A source flagged as cleared is zeroed rather than copied channel by channel.
            if (source.hasBeenCleared())
                impulseCopy.clear();
            else
                for (int ch = 0; ch < source.getNumChannels(); ++ch)
                    impulseCopy.copyFrom (ch, 0, source, ch, 0, source.getNumSamples());

            impulseCopyRate = rate;
        });
}

void AmbrelAudioProcessorEditor::refreshAfterImpulseChange()
{
    copyImpulse();
    // The waveform is told whether the impulse file was missing when it draws the copy.
    waveformDisplay.updateWaveform (impulseCopy, impulseCopyRate, !audioProcessor.impulseFileFound.load());
    lastSourceBpm = audioProcessor.convolutionSettings.sourceBpm.load();
    sourceTempoLabel.setText (juce::String (lastSourceBpm, 1), juce::dontSendNotification);
    rulerUpdatePending = true;
    // Unlike refreshState, a new impulse asks the analysis to detect resonances.
    processFile (true);
}

void AmbrelAudioProcessorEditor::showEqGroup (bool show)
{
    // The EQ group and the waveform controls are swapped as a whole, so exactly one of the two
    // shows.
    for (juce::Component* c : {(juce::Component*)&spectrumBackground, (juce::Component*)&fftDisplay,
                               (juce::Component*)&curveEditor, (juce::Component*)&eqPresetsButton})
        c->setVisible (show);

    for (juce::Component* c :
         {(juce::Component*)&waveformDisplay, (juce::Component*)&reverseButton, (juce::Component*)&sourceTempoTitle,
          (juce::Component*)&sourceTempoLabel, (juce::Component*)&displayModeSwitch, (juce::Component*)&spectrumButton,
          (juce::Component*)&waveButton})
        c->setVisible (!show);
}

void AmbrelAudioProcessorEditor::linkSelected()
{
    const int index = chainEditor.selectedIndex;
    // The tab bar and the tabbed component are both set without notification, which keeps them on
    // the same index.
    pageTabs.getTabbedButtonBar().setCurrentTabIndex (index, false);
    pageTabs.setCurrentTabIndex (index, false);
    showEqGroup (index == (int)EffectType::eq);
}

//==============================================================================
void AmbrelAudioProcessorEditor::setFramesRunning (bool run)
{
    // Does nothing when the state is unchanged; otherwise lastFrameMs is reset so the first frame
    // after a start counts as one tick.
    if (run == framesRunning())
        return;

    lastFrameMs = 0.0;
    frameAttachment =
        run ? juce::VBlankAttachment (this, [this] { frameCallback (juce::Time::getMillisecondCounterHiRes()); })
            : juce::VBlankAttachment();
}

double AmbrelAudioProcessorEditor::frameIntervalMs() const noexcept
{
    // One tick interval in milliseconds, 1000 / rate: for example 33.3 ms at 30 Hz.
    return 1000.0 / (idling ? idleRateHz : heavyRateHz);
}

void AmbrelAudioProcessorEditor::frameCallback (double nowMs)
{
    // A tick is due once three quarters of the interval have passed: a 60 Hz display ticks on every frame, a
    // faster one on every second or third, always at even steps.
    const double interval = frameIntervalMs();
    const double elapsed = nowMs - lastFrameMs;

    // An early frame is skipped only when the previous time is known and the clock went forward.
    if (lastFrameMs > 0.0 && elapsed >= 0.0 && elapsed < 0.75 * interval)
        return;

    // A first frame, a clock that went back or a long stall counts as one tick, at most one second.
    const bool measured = lastFrameMs > 0.0 && elapsed >= 0.0;
    lastFrameMs = nowMs;
    tooltipWindow.pauseWhenMouseAway();
    // Elapsed time measured in ticks at the heavy rate, capped at one second's worth. For example,
    // 2.5 intervals give 2.5, while a first frame or a backward clock gives 1.
    refreshTick (measured ? (float)juce::jmin ((double)heavyRateHz, elapsed * heavyRateHz / 1000.0) : 1.0f);
}

void AmbrelAudioProcessorEditor::refreshTick (float ticks)
{
    bool busy = false;

    // A processor-side change or a request from the editor both lead to one full refreshState.
    if (audioProcessor.stateChanged.load() || refreshPending)
    {
        refreshState();
        busy = true;
    }

    updateRuler();
    // heavyTick is written on the left so it runs even when busy is already true.
    busy = heavyTick (ticks) || busy;
    adaptFrameRate (busy, ticks);
}

void AmbrelAudioProcessorEditor::adaptFrameRate (bool busy, float ticks)
{
    // Quiet ticks add up and any busy tick resets them; after heavyRateHz quiet ticks (about one
    // second), frameIntervalMs switches to idleRateHz.
    quietTicks = busy ? 0.0f : quietTicks + ticks;
    // Each tick costs more than a quiet tick's work: a quiet editor ticks less often.
    idling = quietTicks >= (float)heavyRateHz;
}

void AmbrelAudioProcessorEditor::refreshState()
{
    // The flag is cleared before reading, so a change that lands during this refresh sets it again
    // and is picked up on a later tick.
    audioProcessor.stateChanged.exchange (false);
    refreshPending = false;

    presetControls.updateCurrentPreset();
    chainEditor.setLinkOrder (audioProcessor.effectOrder);

    // The five EQ bands, indexes 0 to 4.
    for (int band = 0; band < 5; ++band)
        eqPage.updateEditor (band);

    outputPage.resetReverbIndex();
    convolutionPage.updateKnobValues();

    convolutionPage.updateTempoSyncDisplay();

    auto& cs = audioProcessor.convolutionSettings;
    reverseButton.setToggleState (cs.reverse.load(), juce::dontSendNotification);

    copyImpulse();
    const bool missing = !audioProcessor.impulseFileFound.load();
    waveformDisplay.updateWaveform (impulseCopy, impulseCopyRate, missing);

    lastSourceBpm = cs.sourceBpm.load();
    sourceTempoLabel.setText (juce::String (lastSourceBpm, 1), juce::dontSendNotification);
    rulerUpdatePending = true;

    const auto path = audioProcessor.editorSnapshot().impulseFilePath;
    waveformDisplay.setFileName (juce::File::createFileWithoutCheckingPath (path).getFileNameWithoutExtension(),
                                 missing);
    waveformDisplay.startPosition = cs.start.load();
    waveformDisplay.endPosition = cs.end.load();
    waveformDisplay.resizeStartAndEnd();

    // Analysis without resonance detection, unlike a newly loaded impulse.
    processFile (false);
}

void AmbrelAudioProcessorEditor::updateRuler()
{
    // Written as "not equal" so that a NaN always counts as a change.
    if (!(rulerSourceBpm == lastSourceBpm))
    {
        rulerSourceBpm = lastSourceBpm;
        rulerUpdatePending = true;
    }

    // Same NaN-safe comparison as the source tempo, so a change in host tempo redraws the ruler.
    const float hostBpm = audioProcessor.hostBpm.load();

    if (!(rulerHostBpm == hostBpm))
    {
        rulerHostBpm = hostBpm;
        rulerUpdatePending = true;
    }

    // The ruler follows the convolution page's sync switch as displayed, not a stored parameter.
    const bool sync = convolutionPage.syncSwitch.button.getToggleState();

    if (rulerTempoSync != sync)
    {
        rulerTempoSync = sync;
        rulerUpdatePending = true;
    }

    if (!rulerUpdatePending)
        return;

    rulerUpdatePending = false;
    const float seconds = waveformDisplay.impulseSeconds;

    // Zero, negative or NaN lengths leave the ruler untouched; the pending request has already
    // been cleared.
    if (!(seconds > 0.0f))
        return;

    auto& ruler = waveformDisplay.ruler;

    if (rulerTempoSync)
    {
        // Length in beats. For example, 2 s at 120 bpm is 2 / 0.5 = 4 beats, and the snap step 1 /
        // 32 of the length is an eighth of a beat.
        const float beats = seconds / (60.0f / rulerSourceBpm);

        if (beats > 0.0f)
        {
            ruler.beatMode = true;
            ruler.divisions = beats;
            ruler.repaint();
            waveformDisplay.snapStep = 1.0f / (beats * 8.0f);
        }
    }
    else
    {
        // Without sync the ruler counts seconds and snapping uses 0.005 of the length.
        ruler.beatMode = false;
        ruler.divisions = seconds;
        ruler.repaint();
        waveformDisplay.snapStep = 0.005f;
    }
}

bool AmbrelAudioProcessorEditor::heavyTick (float ticks)
{
    // How many ticks of this size fit in one second, at least 1. For example, ticks = 2 gives
    // heavyRateHz / 2; the 1e-3 floor on ticks keeps the division finite.
    heavyTicksPerSecond = juce::jmax (1.0, (double)heavyRateHz / (double)juce::jmax (1.0e-3f, ticks));

    // The audio thread takes the reset request at every block. Half a second without one, no audio flows
    // (a host that stopped processing): the displays show silence rather than the last block's levels forever.
    ticksWithoutAudio = audioProcessor.meterResetRequested.load() ? ticksWithoutAudio + ticks : 0.0f;
    const bool audioStopped = ticksWithoutAudio >= audioStoppedTicks;

    // Each step repaints only what it changed: a quiet editor paints nothing.
    bool busy = feedLevelMeters (ticks, audioStopped);
    busy = feedWaveAnimation (audioStopped) || busy;
    busy = updateClipThresholdMark() || busy;
    busy = feedHistoriesAndSmallMeters (audioStopped) || busy;
    busy = takeAnalyserFrame() || busy;

    // Last: every accumulator above has been read.
    audioProcessor.meterResetRequested.exchange (true);
    return busy;
}

bool AmbrelAudioProcessorEditor::feedLevelMeters (float ticks, bool audioStopped)
{
    auto& p = audioProcessor;
    // A stopped stream reads as zero peak on both faders.
    const auto peak = [audioStopped] (const std::atomic<float>& value)
    { return meterValue (value, audioStopped, 0.0f); };
    const bool input = inputGainSlider.meter.feed (peak (p.inputPeakLeft), peak (p.inputPeakRight), ticks);
    const bool output = outputGainSlider.meter.feed (peak (p.outputPeakLeft), peak (p.outputPeakRight), ticks);
    return input || output;
}

bool AmbrelAudioProcessorEditor::feedWaveAnimation (bool audioStopped)
{
    auto& display = waveformDisplay;

    // No animation while a message is shown, the file is missing or either image is not yet made.
    if (display.messageShown || display.fileMissing || !display.waveformImage.getImage().isValid() ||
        !display.spectrumImage.getImage().isValid())
        return false;

    const bool reversed = reverseButton.getToggleState();

    // Mirroring is a negative width anchored at the right edge. For example, x 10 and width 100
    // become x 110 and width -100, and doing it again restores the original.
    if (reversed != display.imageMirrored)
    {
        display.imageMirrored = reversed;

        if (!juce::approximatelyEqual (display.imageArea.getWidth(), 0.0f))
        {
            auto area = display.imageArea;
            display.imageArea = {area.getX() + area.getWidth(), area.getY(), -area.getWidth(), area.getHeight()};
            display.waveformImage.setBoundingBox (display.imageArea);
            display.spectrumImage.setBoundingBox (display.imageArea);
        }
    }

    // Hidden in the editor (the equaliser page shows the spectrum in its place), the animation rests where it was.
    for (const juce::Component* c = &display.animation; c != nullptr && c != this; c = c->getParentComponent())
        if (!c->isVisible())
            return false;

    auto& animation = display.animation;
    // Until the first render (none comes while no audio flows) the impulse as loaded gives the time.
    const float rendered = audioProcessor.renderedSegmentLength();
    // t is the number of ticks one pass over the impulse takes, so speed is pixels per tick. For
    // example, width 600 and t = 60 give 10 pixels per tick.
    const double t = heavyTicksPerSecond * (double)(rendered > 0.0f ? rendered : display.impulseSeconds);

    if (std::isfinite (t) && std::abs (t) > 1.0e-9)
    {
        const float width = (float)animation.getWidth();
        // Bounded: one tick never scrolls further than the animation is wide.
        const float speed = juce::jmin (width, (float)std::abs ((double)width / t));

        if (speed != animation.speed)
            animation.speed = speed;
    }

    const auto phase = animation.phase;
    // A stopped stream sets the level to 0; otherwise the processor's level is clamped to 0..1.
    animation.setLevel (audioStopped ? 0.0f : juce::jlimit (0.0f, 1.0f, audioProcessor.convInputLevel.load()));
    // Resting, it keeps its phase; moving, it changes it at least every second call.
    return animation.phase != phase || animation.accumulator != 0.0f;
}

bool AmbrelAudioProcessorEditor::updateClipThresholdMark()
{
    auto& outMeter = outputGainSlider.meter;
    // The mark's state before any change, used to report and repaint only real changes.
    const auto before = std::make_pair (outMeter.threshold, outMeter.showThreshold);

    if (parameterRefs.outClipOnOff.get() && parameterRefs.outFXOnOff.get())
    {
        const float headroom = parameterRefs.outClipHeadroom.get();
        // Headroom in dB to linear gain, with -100 and below counted as silence. For example, -6
        // dB gives about 0.501, and the mark sits at its square root, about 0.708.
        const float g = headroom > -100.0f ? std::pow (10.0f, 0.05f * headroom) : 0.0f;

        // Recomputed only when the gain moved; a mark at 1 (0 dB headroom) is hidden.
        if (g != lastThresholdGain)
        {
            lastThresholdGain = g;
            outMeter.threshold = std::sqrt (g);
            outMeter.showThreshold = !juce::approximatelyEqual (outMeter.threshold, 1.0f);
        }
    }
    else
    {
        // With the clipper or the output stage off, the mark returns to its hidden full-scale
        // state.
        lastThresholdGain = 1.0f;
        outMeter.threshold = 1.0f;
        outMeter.showThreshold = false;
    }

    if (before == std::make_pair (outMeter.threshold, outMeter.showThreshold))
        return false;

    outMeter.repaint();
    return true;
}

bool AmbrelAudioProcessorEditor::feedHistoriesAndSmallMeters (bool audioStopped)
{
    auto& p = audioProcessor;
    // Without audio: no level and no gain reduction.
    const auto level = [audioStopped] (const std::atomic<float>& value)
    { return meterValue (value, audioStopped, 0.0f); };
    // Minimum gains fall back to 1, unity, which reads as no gain reduction.
    const auto gainOf = [audioStopped] (const std::atomic<float>& value)
    { return meterValue (value, audioStopped, 1.0f); };
    bool busy = gatePage.gateDisplay.push (level (p.gateInputPeak), level (p.gateOutputPeak));
    busy =
        compressorPage.compDisplay.push (level (p.compInputPeak), level (p.compOutputPeak), gainOf (p.compMinGain)) ||
        busy;

    const auto feedSmallMeter = [&busy] (SmallMeter& meter, float gain)
    {
        // Repaints a small meter only when its floored dB value changes.
        const auto levelDb = decibelsFloored (gain);

        if (levelDb != meter.levelDb)
        {
            meter.levelDb = levelDb;
            meter.repaint();
            busy = true;
        }
    };
    feedSmallMeter (chainEditor.links[(int)EffectType::gate]->smallMeter, gainOf (p.gateMinGain));
    feedSmallMeter (chainEditor.links[(int)EffectType::compressor]->smallMeter, gainOf (p.compMinGain));
    return busy;
}

bool AmbrelAudioProcessorEditor::takeAnalyserFrame()
{
    auto& p = audioProcessor;

    // Nothing to do until the processor marks a frame ready.
    if (!p.analyserFrameReady.load (std::memory_order_acquire))
        return false;

    // Hidden, the spectrum is not worth two transforms: the frame is handed back unread.
    if (!analyserShowing())
    {
        // Clears the ready flag without reading the frame.
        p.analyserFrameReady.store (false, std::memory_order_release);
        return false;
    }

    // Its outlines change only with a new frame, and only what they changed is painted.
    updateSpectrumAnalyser();

    if (fftDisplay.changedArea.isEmpty())
        return false;

    fftDisplay.repaintChanged();
    return true;
}

bool AmbrelAudioProcessorEditor::analyserShowing()
{
    // Checks visibility all the way up, the editor itself included.
    for (const juce::Component* c = &fftDisplay; c != nullptr; c = c->getParentComponent())
        if (!c->isVisible())
            return false;

    auto* peer = getPeer();

    if (peer == nullptr)
        return false;

    const auto now = juce::Time::getMillisecondCounterHiRes();

    // The minimised state is polled at most every 500 ms, and at once if the clock went back.
    if (now - minimisedCheckedMs >= 500.0 || now < minimisedCheckedMs)
    {
        minimisedCheckedMs = now;
        windowMinimised = peer->isMinimised();
    }

    return !windowMinimised;
}

//==============================================================================
void AmbrelAudioProcessorEditor::processFile (bool detectResonances)
{
    // The editor's lastAnalysedPath and lastAnalysedLength travel with the call to the shared
    // analysis routine.
    analyseLoadedImpulse (audioProcessor, waveformDisplay, lastAnalysedPath, lastAnalysedLength, detectResonances);
}

// The analyser update is delegated, so takeAnalyserFrame only needs to check the changed area
// afterwards.
void AmbrelAudioProcessorEditor::updateSpectrumAnalyser() { updateAnalyser (audioProcessor, fftDisplay); }
