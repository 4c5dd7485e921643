#pragma once

#include "../../core/ParameterReferences.h"
#include "../../core/SettingsFile.h"
#include "../components/BasicTextButton.h"
#include "../components/CurveEditor.h"
#include "../components/EffectChainEditor.h"
#include "../components/FFTDisplay.h"
#include "../components/FocusRing.h"
#include "../components/ImpulseFileBrowser.h"
#include "../components/LevelSlider.h"
#include "../components/MenuFocusKeeper.h"
#include "../components/QueuedWindowEvents.h"
#include "../components/SharedLookAndFeel.h"
#include "../components/ToggleableTooltipWindow.h"
#include "../components/WaveformDisplay.h"
#include "AboutScreen.h"
#include "CompressorPage.h"
#include "ConvolutionPage.h"
#include "DelayPage.h"
#include "EQPage.h"
#include "GatePage.h"
#include "OutputPage.h"
#include "PresetControls.h"
#include "SavePresetWindow.h"

#include <juce_opengl/juce_opengl.h>

class AmbrelAudioProcessor;

// The plug-in's window: the waveform area, the gain faders, the chain strip, the six pages, the preset
// bar and the overlays, laid out for any size between half and twice the design size. The display's frames
// (at most 60 a second) poll the processor for meters, analyser frames and replaced state.
class AmbrelAudioProcessorEditor : public juce::AudioProcessorEditor, public KeyboardDestination
{
public:
    AmbrelAudioProcessorEditor (AmbrelAudioProcessor& processorToUse, const ParameterReferences& references);
    ~AmbrelAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    // The editor holds the keyboard when the user last clicked something that takes no keys; Tab then moves it
    // to the first control (Shift+Tab: the last).
    bool keyPressed (const juce::KeyPress& key) override;
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;
    void focusLost (FocusChangeType cause) override;
    void focusOfChildComponentChanged (FocusChangeType cause) override;

    // A frame of the display at the given time: a refresh tick once one is due, else nothing.
    void frameCallback (double nowMs);
    // Whether the display's frames drive the editor (on from construction).
    void setFramesRunning (bool run);
    bool framesRunning() { return !frameAttachment.isEmpty(); }
    // The interval the frames keep between refresh ticks.
    double frameIntervalMs() const noexcept;

    // Main menu and settings.
    void setMenuImage();
    static void mainMenuClosed (int result, juce::DrawableButton* button);
    juce::PopupMenu createMainMenu();
    void showMainMenu();

    // Spectrogram of the current impulse and, on request, its resonances.
    void processFile (bool detectResonances);

    // Reactions to the editor's controls and to its children's callbacks.
    void sourceTempoEditorShown();
    void sourceTempoChanged();
    void reverseClicked();
    enum class DisplayControl
    {
        wave,
        spectrum,
        modeSwitch
    };
    void displayModeClicked (DisplayControl control);
    void toggleBrowser();
    void browserClosed();
    void impulseChosen();
    void impulseDropped();
    void presetLoaded();
    void linkSelected();
    void refreshAfterImpulseChange();

    // One refresh: state, ruler and the heavy part, for the time since the last one in ticks of heavyRateHz.
    void refreshTick (float ticks = 1.0f);
    // Parts of one refresh tick.
    void refreshState();
    void updateRuler();
    // True when it changed anything shown. Meters fall by the elapsed time, given in ticks of heavyRateHz.
    bool heavyTick (float ticks = 1.0f);
    // After a second of refreshes that changed nothing the ticks slow to idleRateHz; the first change brings
    // the full rate back.
    void adaptFrameRate (bool busy, float ticks);
    void updateSpectrumAnalyser();

    // Copies the processor's impulse under its lock; the editor never reads the shared buffer otherwise.
    void copyImpulse();

private:
    friend struct SorvEditorTestAccess;

    juce::OpenGLContext openGLContext;
    bool openGLEnabled = false;
    AmbrelAudioProcessor& audioProcessor;
    const ParameterReferences& parameterRefs;
    SettingsFile* settings = nullptr;
    const int designWidth = 994, designHeight = 735;
    float editorScale = 1.0f;
    int heavyRateHz = 60, idleRateHz = 30;
    float quietTicks = 0.0f;
    bool idling = false;
    bool refreshPending = true;
    bool closing = false;
    double lastFrameMs = 0.0, heavyTicksPerSecond = 60.0;
    // Ticks since the audio thread last took a meter-reset request: while it processes no blocks, the levels
    // it left behind are stale.
    float ticksWithoutAudio = 0.0f;
    static constexpr float audioStoppedTicks = 30.0f;

    // The process's look-and-feel (framework default, resolves typefaces) and this editor's own, whose
    // scale follows this editor's size.
    juce::SharedResourcePointer<SharedLookAndFeel> sharedLookAndFeel;
    MainLnF lookAndFeel;
    ToggleableTooltipWindow tooltipWindow;
    juce::DrawableImage backgroundImage;
    std::unique_ptr<juce::Drawable> wordmarkDrawable;
    std::unique_ptr<juce::Drawable> logoDrawable;
    WaveformDisplay waveformDisplay;
    GradientBackground spectrumBackground;
    FFTDisplay fftDisplay;
    CurveEditor curveEditor;
    juce::DrawableButton eqPresetsButton{"EQ Menu", juce::DrawableButton::ImageFitted};
    juce::Label sourceTempoTitle;
    juce::Label sourceTempoLabel;
    juce::DrawableButton reverseButton{"Reverse", juce::DrawableButton::ImageFitted};
    BasicTextButton waveButton;
    BasicTextButton spectrumButton;
    juce::DrawableButton displayModeSwitch{"Display Mode", juce::DrawableButton::ImageFitted};
    LevelSlider inputGainSlider;
    LevelSlider outputGainSlider;
    EffectChainEditor chainEditor;
    juce::DrawableButton mainMenuButton{"Main Menu", juce::DrawableButton::ImageFitted};
    juce::TabbedComponent pageTabs{juce::TabbedButtonBar::TabsAtTop};
    EQPage eqPage;
    GatePage gatePage;
    CompressorPage compressorPage;
    DelayPage delayPage;
    ConvolutionPage convolutionPage;
    OutputPage outputPage;
    float rulerSourceBpm = 0.0f, rulerHostBpm = 0.0f;
    bool rulerTempoSync = false, rulerUpdatePending = false;
    float lastSourceBpm = 120.0f;
    juce::String lastAnalysedPath;
    int lastAnalysedLength = 0;
    float lastThresholdGain = 1.0f;
    // The editor's copy of the impulse and the rate it was converted to.
    juce::AudioBuffer<float> impulseCopy;
    float impulseCopyRate = 48000.0f;
    AboutScreen aboutScreen;
    ImpulseFileBrowser impulseBrowser;
    SavePresetWindow savePresetWindow;
    PresetControls presetControls;
    FocusRing focusRing{(float)designWidth};
    MenuFocusKeeper menuFocusKeeper{*this, *this};
    juce::SharedResourcePointer<QueuedWindowEvents> queuedWindowEvents;

    // Construction steps.
    void buildBackgroundAndLogos();
    void buildWaveformArea();
    void buildDisplayModeControls();
    void buildFadersAndChain();
    void buildPages();
    void buildEqGroup();
    void buildOverlays();
    void setUpWindow();

    // Heavy-tick steps; each is true when it changed anything shown.
    bool feedLevelMeters (float ticks, bool audioStopped);
    bool feedWaveAnimation (bool audioStopped);
    bool updateClipThresholdMark();
    bool feedHistoriesAndSmallMeters (bool audioStopped);
    bool takeAnalyserFrame();
    // Whether the analyser shows: it and its parents visible, in a window not minimised. The window system is
    // asked (a round trip to the X server) twice a second at most.
    bool analyserShowing();
    double minimisedCheckedMs = -1.0e9;
    bool windowMinimised = false;

    juce::VBlankAttachment frameAttachment;

    void setFontIfChanged (juce::Label& label, const juce::Font& font);
    void setFontIfChanged (BasicTextButton& button, const juce::Font& font);
    void showEqGroup (bool show);
    void applyPageScales (float s);
    void layOutWaveformArea (juce::Rectangle<int> area, float s);
    // The editor's background as the window shows it over an area of the editor.
    juce::Image backgroundUnder (juce::Rectangle<int> area);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmbrelAudioProcessorEditor)
};
