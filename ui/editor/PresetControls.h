#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <vector>

class AmbrelAudioProcessor;

// The preset bar of the editor's header: "PRESET: " and the current preset's name over the button that opens
// the preset menu, with "<" and ">" to step through the active list (factory or user presets).
class PresetControls : public juce::Component
{
public:
    explicit PresetControls (AmbrelAudioProcessor& processorToUse);
    ~PresetControls() override;

    void resized() override;

    // Rebuilds the user lists from disk.
    void populateUserPresets();

    // Adds items for the entries index..end-1 of the factory or user list; leaves index at end. True when one
    // of them is the current preset. More than maxMenuItems entries go into sub-menus of that many.
    bool addPresetsToMenu (juce::PopupMenu& menu, int& index, int& end, bool factory);
    static constexpr int maxMenuItems = 200;

    static void presetMenuClosed (int result, juce::TextButton* button);

    // Loads entry index of the active list; leaves the bar as it is.
    void loadPresetByIndex (int index);

    // Takes the current preset from the processor.
    void updateCurrentPreset();

    // The preset menu as the menu button shows it (rescans the user presets first).
    juce::PopupMenu createPresetMenu();

    void showPresetMenu();
    void loadNextPreset();
    void loadPreviousPreset();
    void reloadCurrentPreset();
    void showUserPresetFolder();

    // The bar's list: factoryPresetFiles while currentIsFactory, else userPresetFiles.
    const juce::Array<juce::File>& activeList() const;

    std::function<void()> onSave;
    std::function<void()> onPresetLoaded;

    juce::Label presetLabel{"Preset Label", "PRESET: "};
    juce::Label presetNameLabel{"Preset Name", "[Preset Name]"};
    juce::TextButton menuButton;
    juce::TextButton previousButton{"<"};
    juce::TextButton nextButton{">"};

    float scale = 1.0f;
    // The prefix's font height at the smallest sizes.
    static constexpr float smallestPrefixHeight = 7.0f;
    int currentIndex = 0;

    juce::Array<juce::File> factoryPresetFiles;
    juce::File factoryPresetRoot;
    juce::StringArray factoryCategories{"Reverbs",           "Guitar",          "Drums",   "Vocals",
                                        "Creative Textures", "Creative Echoes", "Reverses"};
    juce::StringArray reverbSubfolders{"Rooms", "Halls", "Large", "Immense", "Plates", "Springs"};
    juce::StringArray factoryPresetNames;
    juce::Array<int> factoryFolderSizes;

    juce::Array<juce::File> userPresetFiles;
    juce::File userPresetRoot;
    juce::StringArray userFolderNames;
    juce::StringArray userPresetNames;
    juce::Array<int> userFolderSizes;

    juce::File currentPresetFile;
    juce::String currentPresetName;
    bool currentIsFactory = true;
    std::atomic<bool> readyToLoad{true};

    AmbrelAudioProcessor& processor;

    // The mark before the current preset and the titles of the menus that hold it.
    static inline const juce::String currentMark = juce::String::fromUTF8 ("\xe2\x80\xa2 ");

private:
    // One folder's presets as last listed, with the folder's time then.
    struct FolderListing
    {
        juce::File folder;
        std::filesystem::file_time_type modified;
        bool settled = false;
        juce::Array<juce::File> files;
        juce::StringArray names;
    };

    std::vector<FolderListing> folderListings;
    FolderListing listFolder (const juce::File& folder) const;

    void loadFromMenu (const juce::File& file);
    void loadFile (const juce::File& file);
    void scanFactoryPresets();
    bool addPresetItems (juce::PopupMenu& menu, int& index, int end, bool factory);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetControls)
};

namespace presetlisting
{
// The children of folder matching pattern (juce::File::findFiles or findDirectories, not recursive), sorted by
// name ignoring case, so every machine lists them in the same order.
juce::Array<juce::File> childrenByName (const juce::File& folder, int whatToLookFor, const juce::String& pattern);
} // namespace presetlisting
