#pragma once

#include "CaseBlindComboBox.h"
#include "ControlBackground.h"
#include "PendingFocus.h"
#include "PresetTable.h"

// The panel in which the user picks a factory impulse response: a type filter and a close button
// above the impulse table.
class ImpulseFileBrowser : public juce::Component
{
public:
    // The factory impulse folder and the cache file beside the settings file.
    ImpulseFileBrowser();
    ImpulseFileBrowser (const juce::File& impulseFolder, const juce::File& metadataFile,
                        PresetTable::Loading loading = PresetTable::Loading::now);
    ~ImpulseFileBrowser() override;

    void resized() override;
    void paint (juce::Graphics&) override {}
    // Escape closes the browser; the table takes the keyboard focus when it opens (Return loads its row).
    bool keyPressed (const juce::KeyPress& key) override;
    void visibilityChanged() override;
    // Calls onClose and hides the browser.
    void close();

    ControlBackground panel{juce::Colour (0x80868686), juce::Colour (0x80484747), true};
    PresetTable table;
    CaseBlindComboBox typeFilter;
    juce::Label typeFilterLabel{"typeFilterLabel", "FILTER BY TYPE: "};
    juce::DrawableButton closeButton{"Close", juce::DrawableButton::ImageFitted};
    std::function<void()> onClose;
    float scale = 1.0f;

private:
    void setUp();
    void typeChosen();

    PendingFocus tableFocus;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImpulseFileBrowser)
};
