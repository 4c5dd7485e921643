#pragma once

#include "../components/CaseBlindComboBox.h"
#include "../components/PendingFocus.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class AmbrelAudioProcessor;

class PresetControls;

// The panel that saves the current state as a user preset: a category (a folder of the user preset folder, or a
// new one typed in), a name, SAVE with an overwrite confirmation, and a message when a name is refused or the
// file cannot be written. Lies over the editor's body, hidden until the preset menu's "Save" opens it.
class SavePresetWindow : public juce::Component
{
public:
    SavePresetWindow();
    ~SavePresetWindow() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    // Escape closes the window, Return saves.
    bool keyPressed (const juce::KeyPress& key) override;

    // Refills the category box from the folders of the user preset folder.
    void populateCategoryMenu();

    // Sets the bar's "Save" to open this window and SAVE to save into the bar's user preset folder.
    void connect (AmbrelAudioProcessor& processor, PresetControls& bar);

    // Opens the window with the name (and, for a user preset, the category) of the processor's last preset;
    // the name field takes the keyboard focus.
    void open (AmbrelAudioProcessor& processor);

    // SAVE: writes the preset and makes it the bar's current one; true when a file was written.
    bool save (AmbrelAudioProcessor& processor, PresetControls& bar);

    // The ten characters removed from typed names and categories.
    static juce::String withoutReservedCharacters (const juce::String& text);

    // The name field exists only while the window is open: the framework's text field listens to the mouse
    // everywhere for as long as it lives, which has the desktop poll the pointer ten times a second.
    std::unique_ptr<juce::TextEditor> nameEditor;
    juce::TextButton saveButton{"SAVE"};
    juce::DrawableButton closeButton{"Close", juce::DrawableButton::ImageFitted};
    CaseBlindComboBox categoryBox;
    juce::StringArray categoryNames;
    juce::Label warningLabel{"Warning", "Warning! Preset already exists. Overwrite? \n [click save again to confirm]"};
    juce::Label titleLabel{"Save Preset", "SAVE PRESET"};
    juce::Label categoryLabel{"Category Label", "CATEGORY"};
    juce::Label nameCaptionLabel{"Name Label", "PRESET NAME"};
    juce::DrawableImage windowBackground;
    float designWidth = 994.0f;

    // Why the last SAVE wrote nothing; shown where the warning goes.
    juce::Label errorLabel{"Error", {}};

    static inline const juce::String refusedNameMessage =
        "This name can't be used for a preset. \n [no leading ~, no control characters]";
    static inline const juce::String tooLongMessage =
        "This name is too long for a preset. \n [use a shorter name or category]";
    static inline const juce::String failedWriteMessage =
        "The preset could not be saved. \n [is the preset folder writable?]";

private:
    void visibilityChanged() override;
    void createNameEditor();
    void layOutNameEditor();
    void categoryChanged();
    juce::Rectangle<int> nameRow; // where the name field goes
    PendingFocus nameFocus;
    void hideMessages();
    void showError (const juce::String& message);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SavePresetWindow)
};
