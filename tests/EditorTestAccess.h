/*
 * Static accessors, one per editor member, each returning a reference (auto&) to that member of
 * the editor it is given. A caller therefore reads or assigns the live field, or drives the real
 * child component, rather than a copy. Nothing here holds state or checks whether a member is in
 * use. A reference stays valid only while the editor passed in lives, so callers keep that editor
 * alive, as EditorFixture does through editorOwner.
 */
#pragma once

#include "ui/editor/PluginEditor.h"

// The one way tests, benchmarks and tools reach the editor's children and working fields.
struct SorvEditorTestAccess
{
    using Editor = AmbrelAudioProcessorEditor;

    static auto& openGLContext (Editor& e) noexcept { return e.openGLContext; }
    static auto& openGLEnabled (Editor& e) noexcept { return e.openGLEnabled; }
    static auto& designWidth (Editor& e) noexcept { return e.designWidth; }
    static auto& designHeight (Editor& e) noexcept { return e.designHeight; }
    // The tests expect editorScale to equal the editor's width over 994, and expect the
    // processor's uiSizeRatio and the look-and-feel's scale to match it.
    static auto& editorScale (Editor& e) noexcept { return e.editorScale; }
    // idling and heavyTicksPerSecond are read back after frameCallback is fed made-up timestamps:
    // with moving levels the rate sits near the expected ticks a second and idling stays false,
    // and after a quiet second idling turns true.
    static auto& idling (Editor& e) noexcept { return e.idling; }
    static auto& lastFrameMs (Editor& e) noexcept { return e.lastFrameMs; }
    static auto& heavyTicksPerSecond (Editor& e) noexcept { return e.heavyTicksPerSecond; }
    static auto& sharedLookAndFeel (Editor& e) noexcept { return e.sharedLookAndFeel; }
    static auto& lookAndFeel (Editor& e) noexcept { return e.lookAndFeel; }
    static auto& tooltipWindow (Editor& e) noexcept { return e.tooltipWindow; }
    static auto& backgroundImage (Editor& e) noexcept { return e.backgroundImage; }
    static auto& wordmarkDrawable (Editor& e) noexcept { return e.wordmarkDrawable; }
    static auto& logoDrawable (Editor& e) noexcept { return e.logoDrawable; }
    static auto& waveformDisplay (Editor& e) noexcept { return e.waveformDisplay; }
    static auto& spectrumBackground (Editor& e) noexcept { return e.spectrumBackground; }
    static auto& fftDisplay (Editor& e) noexcept { return e.fftDisplay; }
    static auto& curveEditor (Editor& e) noexcept { return e.curveEditor; }
    static auto& eqPresetsButton (Editor& e) noexcept { return e.eqPresetsButton; }
    static auto& sourceTempoTitle (Editor& e) noexcept { return e.sourceTempoTitle; }
    static auto& sourceTempoLabel (Editor& e) noexcept { return e.sourceTempoLabel; }
    static auto& reverseButton (Editor& e) noexcept { return e.reverseButton; }
    static auto& waveButton (Editor& e) noexcept { return e.waveButton; }
    static auto& spectrumButton (Editor& e) noexcept { return e.spectrumButton; }
    static auto& displayModeSwitch (Editor& e) noexcept { return e.displayModeSwitch; }
    static auto& inputGainSlider (Editor& e) noexcept { return e.inputGainSlider; }
    static auto& outputGainSlider (Editor& e) noexcept { return e.outputGainSlider; }
    static auto& chainEditor (Editor& e) noexcept { return e.chainEditor; }
    static auto& mainMenuButton (Editor& e) noexcept { return e.mainMenuButton; }
    static auto& pageTabs (Editor& e) noexcept { return e.pageTabs; }
    // The six pages are reached directly because the tab component keeps only the shown page as a
    // child; controlStates walks each one so a control on a hidden page is still found.
    static auto& eqPage (Editor& e) noexcept { return e.eqPage; }
    static auto& gatePage (Editor& e) noexcept { return e.gatePage; }
    static auto& compressorPage (Editor& e) noexcept { return e.compressorPage; }
    static auto& delayPage (Editor& e) noexcept { return e.delayPage; }
    static auto& convolutionPage (Editor& e) noexcept { return e.convolutionPage; }
    static auto& outputPage (Editor& e) noexcept { return e.outputPage; }
    // Right after an impulse is chosen in the browser, rulerUpdatePending is expected true and
    // lastAnalysedPath equal to the chosen file's full path.
    static auto& rulerUpdatePending (Editor& e) noexcept { return e.rulerUpdatePending; }
    static auto& lastSourceBpm (Editor& e) noexcept { return e.lastSourceBpm; }
    static auto& lastAnalysedPath (Editor& e) noexcept { return e.lastAnalysedPath; }
    static auto& lastAnalysedLength (Editor& e) noexcept { return e.lastAnalysedLength; }
    static auto& aboutScreen (Editor& e) noexcept { return e.aboutScreen; }
    static auto& impulseBrowser (Editor& e) noexcept { return e.impulseBrowser; }
    static auto& savePresetWindow (Editor& e) noexcept { return e.savePresetWindow; }
    static auto& presetControls (Editor& e) noexcept { return e.presetControls; }
};
