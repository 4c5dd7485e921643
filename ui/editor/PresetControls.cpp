/*
 * Builds the preset bar: a menu button under two text labels, with previous and next buttons on
 * either side. It lists factory presets once at construction and user presets again on each menu
 * opening, keeping every list flat. Per-folder counts mark where each folder's span begins and
 * ends. Menu items, the arrows and Reload all load through the processor, then read back its
 * snapshot, so the bar shows what was applied. `currentIndex` locates the shown preset in
 * whichever list, factory or user, it came from, and is -1 when it is in neither.
 */
#include "PresetControls.h"

#include "../../core/FileNames.h"
#include "../../core/FolderOpener.h"
#include "../../core/Paths.h"
#include "../../core/WholeFile.h"
#include "../../processor/PluginProcessor.h"
#include "../components/DisplayText.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <vector>

namespace
{
const char* const presetPattern = "*.kwfx";
const char* const presetMenuTip = "PRESET MENU :  click to open the present menu to save and load presets.";

// Returns an empty `File` for any index outside the list. `loadFile` then finds no file and loads
// nothing, so a stale index is harmless.
juce::File entryOf (const juce::Array<juce::File>& list, int index)
{
    return juce::isPositiveAndBelow (index, list.size()) ? list.getReference (index) : juce::File();
}
} // namespace

namespace presetlisting
{
juce::Array<juce::File> childrenByName (const juce::File& folder, int whatToLookFor, const juce::String& pattern)
{
    namespace fs = std::filesystem;

    if (!folder.isDirectory())
        return {};

    // Listed here rather than by the framework, whose strings from raw names trust them to be UTF-8.
    const auto extension = pattern.startsWith ("*.") ? pattern.substring (1) : juce::String();
    std::vector<juce::String> names;
    std::error_code error;

    // The walk stops at the first iteration error and keeps what it had listed so far. A missing
    // or unreadable folder therefore yields a short or empty list rather than an exception.
    for (fs::directory_iterator it (folder.getFullPathName().toStdString(), error), end; !error && it != end;
         it.increment (error))
    {
        std::error_code statusError;
        // If the entry's status can't be read, this yields false and the entry is treated as a
        // file.
        const bool isFolder = it->is_directory (statusError);

        if (isFolder ? (whatToLookFor & juce::File::findDirectories) == 0
                     : (whatToLookFor & juce::File::findFiles) == 0)
            continue;

        auto name = filenames::fromBytes (it->path().filename().native());

        if (extension.isEmpty() || name.endsWithIgnoreCase (extension))
            names.push_back (std::move (name));
    }

    // What the framework's writer left beside a file when a save was cut short is no file of its own.
    const std::set<juce::String> listed (names.begin(), names.end());
    names.erase (std::remove_if (names.begin(), names.end(),
                                 [&listed, &extension] (const juce::String& name)
                                 {
                                     // Drops a name only when a name it would be the temporary of
                                     // was also listed. The check runs only for listings with an
                                     // extension, never for folder listings.
                                     const auto target = wholefile::frameworkTemporaryTarget (name);
                                     return extension.isNotEmpty() && target && listed.count (*target) != 0;
                                 }),
                 names.end());

    // Sorted by the names themselves: a file's name is not taken out of its path once per comparison.
    std::sort (names.begin(), names.end(),
               [] (const juce::String& a, const juce::String& b)
               {
                   const auto byName = a.compareIgnoreCase (b);
                   // Case is ignored first, and only exact ties fall back to a case-sensitive
                   // compare. For example, "a.kwfx" and "A.kwfx" always come out in the same
                   // order.
                   return (byName != 0 ? byName : a.compare (b)) < 0;
               });

    juce::Array<juce::File> children;
    children.ensureStorageAllocated ((int)names.size());

    for (const auto& name : names)
        children.add (folder.getChildFile (name));

    return children;
}
} // namespace presetlisting

PresetControls::PresetControls (AmbrelAudioProcessor& processorToUse)
    : factoryPresetRoot (paths::factoryPresetFolder())
    , userPresetRoot (paths::userPresetFolder())
    , processor (processorToUse)
{
    // Clicks on the texts reach the menu button below them.
    presetLabel.setInterceptsMouseClicks (false, false);
    presetNameLabel.setInterceptsMouseClicks (false, false);

    addAndMakeVisible (menuButton);
    addAndMakeVisible (presetLabel);
    addAndMakeVisible (presetNameLabel);
    addAndMakeVisible (previousButton);
    addAndMakeVisible (nextButton);

    // The user root is created before it is listed, so the folder is there for saving and for
    // "Show in folder".
    if (!userPresetRoot.isDirectory())
        userPresetRoot.createDirectory();

    // `scanFactoryPresets` reads `factoryCategories[0]`, so it runs only when there is at least
    // one category.
    if (factoryPresetRoot.isDirectory() && !factoryCategories.isEmpty())
        scanFactoryPresets();

    // Lists must be filled before `updateCurrentPreset`, which looks the snapshot's file up in
    // them.
    populateUserPresets();
    updateCurrentPreset();

    nextButton.onClick = [this] { loadNextPreset(); };
    previousButton.onClick = [this] { loadPreviousPreset(); };
    menuButton.onClick = [this] { showPresetMenu(); };

    nextButton.setTooltip ("NEXT PRESET :  click to cycle to the next preset.");
    previousButton.setTooltip ("PREVIOUS PRESET :  click to cycle to the previous preset.");
    menuButton.setTooltip (presetMenuTip);
    presetLabel.setTooltip (presetMenuTip);
    presetNameLabel.setTooltip (presetMenuTip);
}

PresetControls::~PresetControls() = default;

void PresetControls::scanFactoryPresets()
{
    juce::StringArray folders;

    // The first category's subfolders come first, in `reverbSubfolders` order, then the other
    // categories. `factoryFolderSizes` holds one count per folder in that order, and
    // `createPresetMenu` relies on it.
    for (const auto& subfolder : reverbSubfolders)
        folders.add (factoryCategories[0] + "/" + subfolder);

    for (int i = 1; i < factoryCategories.size(); ++i)
        folders.add (factoryCategories[i]);

    for (const auto& folder : folders)
    {
        const auto files = presetlisting::childrenByName (factoryPresetRoot.getChildFile (folder),
                                                          juce::File::findFiles, presetPattern);
        factoryFolderSizes.add (files.size());

        for (const auto& file : files)
        {
            factoryPresetFiles.add (file);
            factoryPresetNames.add (file.getFileNameWithoutExtension());
        }
    }
}

// Rebuilds the flat user list: the root's own presets first, then each direct subfolder in sorted
// order. Deeper folders are not searched. Folder `i` spans the sum of sizes before it up to that
// sum plus `userFolderSizes[i]`.
void PresetControls::populateUserPresets()
{
    userPresetFiles.clear();
    userFolderNames.clear();
    userPresetNames.clear();
    userFolderSizes.clear();

    std::vector<FolderListing> listings;

    const auto addFolder = [this, &listings] (const juce::File& folder, const juce::String& name)
    {
        auto listing = listFolder (folder);
        userFolderNames.add (name);
        userFolderSizes.add (listing.files.size());
        userPresetFiles.addArray (listing.files);
        userPresetNames.addArray (listing.names);
        listings.push_back (std::move (listing));
    };

    addFolder (userPresetRoot, "top");

    for (const auto& folder : presetlisting::childrenByName (userPresetRoot, juce::File::findDirectories, "*"))
        addFolder (folder, folder.getFileName());

    // Replacing the cache drops listings of folders that no longer exist.
    folderListings = std::move (listings);

    // Files added or removed since the last scan move the current preset's place in the list.
    if (!currentIsFactory)
        currentIndex = userPresetFiles.indexOf (currentPresetFile);
}

PresetControls::FolderListing PresetControls::listFolder (const juce::File& folder) const
{
    namespace fs = std::filesystem;
    std::error_code error;
    const auto path = fs::path (folder.getFullPathName().toStdString());
    // If the time can't be read, the cache is skipped and the listing is marked unsettled, so the
    // folder is read again next time.
    const auto modified = fs::last_write_time (path, error);
    const auto now = fs::file_time_type::clock::now();

    // A folder unchanged since it was listed is not listed again. A change is trusted to move its time
    // only once the folder has been still for a while: file times can lag the clock by a tick.
    if (!error)
        for (const auto& listing : folderListings)
            if (listing.folder == folder && listing.settled && listing.modified == modified)
                return listing;

    FolderListing listing;
    listing.folder = folder;
    listing.modified = modified;
    // For example, a folder written one second before it is listed is unsettled. The next scan
    // lists it again even if its time still matches, and only a listing made over two seconds
    // after the last write can be reused.
    listing.settled = !error && now - modified > std::chrono::seconds (2);
    listing.files = presetlisting::childrenByName (folder, juce::File::findFiles, presetPattern);
    listing.names.ensureStorageAllocated (listing.files.size());

    for (const auto& file : listing.files)
        listing.names.add (file.getFileNameWithoutExtension());

    return listing;
}

const juce::Array<juce::File>& PresetControls::activeList() const
{
    return currentIsFactory ? factoryPresetFiles : userPresetFiles;
}

bool PresetControls::addPresetsToMenu (juce::PopupMenu& menu, int& index, int& end, bool factory)
{
    // For example, if `maxMenuItems` were 40, 95 presets would make groups 0–39, 40–79 and 80–94.
    // Each group is titled by its first and last names. `index` ends at `end` either way, so
    // callers can chain folders.
    if (end - index <= maxMenuItems)
        return addPresetItems (menu, index, end, factory);

    // A long list is split into sub-menus named by their first and last presets, so no menu window
    // lays out more than maxMenuItems rows.
    const auto& names = factory ? factoryPresetNames : userPresetNames;
    bool holdsCurrent = false;

    while (index < end)
    {
        int groupEnd = juce::jmin (end, index + maxMenuItems);
        const auto title = names[index] + juce::String::fromUTF8 (" \xe2\x80\x93 ") + names[groupEnd - 1];
        juce::PopupMenu group;
        const bool groupHoldsCurrent = addPresetItems (group, index, groupEnd, factory);
        menu.addSubMenu ((groupHoldsCurrent ? currentMark : juce::String()) + title, std::move (group));
        holdsCurrent = holdsCurrent || groupHoldsCurrent;
    }

    return holdsCurrent;
}

bool PresetControls::addPresetItems (juce::PopupMenu& menu, int& index, int end, bool factory)
{
    const auto& names = factory ? factoryPresetNames : userPresetNames;
    const auto& files = factory ? factoryPresetFiles : userPresetFiles;
    bool holdsCurrent = false;

    // `index` is advanced through the caller's variable. That is how `createPresetMenu` carries
    // one running `start` across folders of the flat list.
    for (; index < end; ++index)
    {
        auto text = names[index];

        if (factory == currentIsFactory && index == currentIndex)
        {
            text = currentMark + text;
            holdsCurrent = true;
        }

        juce::PopupMenu::Item item (text);
        // The menu's result is not used; the framework wants an id on every item all the same.
        item.itemID = (factory ? 100000 : 200000) + index + 1;
        // The file is fixed when the menu is built, so a later rescan doesn't change what an open
        // menu loads. The `SafePointer` skips the load if the bar is destroyed before an item is
        // picked.
        item.action = [safeThis = juce::Component::SafePointer<PresetControls> (this), file = entryOf (files, index)]
        {
            if (safeThis != nullptr)
                safeThis->loadFromMenu (file);
        };
        menu.addItem (std::move (item));
    }

    return holdsCurrent;
}

juce::PopupMenu PresetControls::createPresetMenu()
{
    // The user list is rescanned on every opening, so presets saved or deleted outside the plug-in
    // show up. The cached listings keep this cheap.
    populateUserPresets();

    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());

    const auto plainItem = [] (const juce::String& text, int id, std::function<void()> action)
    {
        juce::PopupMenu::Item item (text);
        item.itemID = id;
        item.action = std::move (action);
        return item;
    };

    const juce::Component::SafePointer<PresetControls> safeThis (this);

    menu.addSectionHeader ("Presets");
    menu.addItem (plainItem ("Save", 1,
                             [save = onSave]
                             {
                                 if (save)
                                     save();
                             }));
    menu.addItem (plainItem ("Reload", 2,
                             [safeThis]
                             {
                                 if (safeThis != nullptr)
                                     safeThis->reloadCurrentPreset();
                             }));

    menu.addSeparator();
    menu.addSectionHeader ("Factory");

    if (!factoryPresetFiles.isEmpty())
    {
        int start = 0, end = 0;
        juce::PopupMenu reverbs;
        bool reverbsHoldCurrent = false;

        // The first six folder sizes are taken as the subfolders grouped under
        // `factoryCategories[0]`.
        for (int i = 0; i < 6; ++i)
        {
            end += factoryFolderSizes[i];
            juce::PopupMenu folderMenu;
            const bool holdsCurrent = addPresetsToMenu (folderMenu, start, end, true);
            reverbsHoldCurrent = reverbsHoldCurrent || holdsCurrent;
            reverbs.addSubMenu ((holdsCurrent ? currentMark : juce::String()) + reverbSubfolders[i],
                                std::move (folderMenu));
        }

        menu.addSubMenu ((reverbsHoldCurrent ? currentMark : juce::String()) + factoryCategories[0],
                         std::move (reverbs));

        for (int k = 6; k < factoryFolderSizes.size(); ++k)
        {
            end += factoryFolderSizes[k];
            juce::PopupMenu folderMenu;
            const bool holdsCurrent = addPresetsToMenu (folderMenu, start, end, true);
            // `k - 5` maps size index 6 to category 1, the first category after the grouped one.
            menu.addSubMenu ((holdsCurrent ? currentMark : juce::String()) + factoryCategories[k - 5],
                             std::move (folderMenu));
        }
    }
    else
    {
        menu.addItem (plainItem ("Presets Not Found", 3, {}));
    }

    menu.addSeparator();
    menu.addSectionHeader ("User");

    if (!userPresetFiles.isEmpty())
    {
        // The root's presets go straight into the menu. Each subfolder gets a submenu, marked when
        // it holds the current preset.
        int start = 0, end = userFolderSizes[0];
        addPresetsToMenu (menu, start, end, false);

        for (int i = 1; i < userFolderNames.size(); ++i)
        {
            end += userFolderSizes[i];
            juce::PopupMenu folderMenu;
            const bool holdsCurrent = addPresetsToMenu (folderMenu, start, end, false);
            menu.addSubMenu ((holdsCurrent ? currentMark : juce::String()) + userFolderNames[i],
                             std::move (folderMenu));
        }
    }

    menu.addItem (plainItem ("Show in folder", 4,
                             [safeThis]
                             {
                                 if (safeThis != nullptr)
                                     safeThis->showUserPresetFolder();
                             }));

    return menu;
}

void PresetControls::showPresetMenu()
{
    createPresetMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&menuButton),
                                      juce::ModalCallbackFunction::forComponent (presetMenuClosed, &menuButton));
}

// Closes any menus still open, such as submenus, once the menu returns.
void PresetControls::presetMenuClosed (int, juce::TextButton*) { juce::PopupMenu::dismissAllActiveMenus(); }

void PresetControls::loadFile (const juce::File& file)
{
    // A load asked for while another one through the bar runs is dropped.
    if (!readyToLoad.exchange (false))
        return;

    if (file.existsAsFile())
    {
        processor.loadPreset (file);

        if (onPresetLoaded)
            onPresetLoaded();
    }

    // The flag is reset even when the file was missing, so a failed load doesn't block later ones.
    readyToLoad = true;
}

void PresetControls::loadFromMenu (const juce::File& file)
{
    loadFile (file);
    // The bar shows what the processor applied, not what was asked for.
    updateCurrentPreset();
}

void PresetControls::loadPresetByIndex (int index) { loadFile (entryOf (activeList(), index)); }

void PresetControls::loadNextPreset()
{
    if (const auto n = activeList().size(); n > 0)
        loadPresetByIndex ((currentIndex + 1) % n);

    updateCurrentPreset();
}

void PresetControls::loadPreviousPreset()
{
    if (const auto n = activeList().size(); n > 0)
        loadPresetByIndex ((currentIndex > 0 ? currentIndex : n) - 1);

    updateCurrentPreset();
}

// Loads the remembered file without the `readyToLoad` guard and without re-reading the snapshot.
void PresetControls::reloadCurrentPreset()
{
    if (currentPresetFile.existsAsFile())
    {
        processor.loadPreset (currentPresetFile);

        if (onPresetLoaded)
            onPresetLoaded();
    }
}

void PresetControls::showUserPresetFolder()
{
    if (userPresetRoot.isDirectory())
        FolderOpener::openFolder (userPresetRoot);
}

void PresetControls::updateCurrentPreset()
{
    const auto snapshot = processor.editorSnapshot();
    currentPresetFile = snapshot.lastPreset;
    currentIsFactory = snapshot.wasLastPresetFactory;
    currentPresetName = currentPresetFile.getFileNameWithoutExtension();
    presetNameLabel.setText (display_text::clipName (currentPresetName), juce::dontSendNotification);
    // -1 when the processor's last preset is in neither list, for example a file loaded from
    // elsewhere.
    currentIndex = activeList().indexOf (currentPresetFile);
}

void PresetControls::resized()
{
    // The 4 px inset follows the scale, so "<" and ">" keep room for their glyphs at half size.
    const int inset = juce::roundToInt (4.0f * scale);
    const int w = juce::jmax (0, getWidth() - 2 * inset);
    const int h = juce::jmax (0, getHeight() - 2 * inset);
    const int textWidth = juce::jmax (0, w - 2 * h);

    // The two labels and the menu button share one rectangle. The labels let clicks through, so
    // the whole text area opens the menu.
    presetLabel.setSize (textWidth, h);
    presetNameLabel.setSize (textWidth, h);
    menuButton.setSize (textWidth, h);
    previousButton.setSize (h, h);
    nextButton.setSize (h, h);

    // The prefix keeps glyphs of a legible size at half size, and its margin and the gap after it follow the
    // scale, so it never runs into the name.
    const juce::Font labelFont (juce::jmax (12.0f * scale, smallestPrefixHeight));
    const int prefixMargin = juce::roundToInt (5.0f * scale);
    presetLabel.setFont (labelFont);
    presetLabel.setBorderSize ({1, prefixMargin, 1, prefixMargin});
    presetNameLabel.setFont (juce::Font (16.0f * scale, juce::Font::bold));
    // The name's left border skips the prefix's margin and its text width plus a gap, so the name
    // starts right after the prefix.
    presetNameLabel.setBorderSize (
        {2, prefixMargin + labelFont.getStringWidth (presetLabel.getText()) + juce::roundToInt (2.0f * scale), 2, 2});

    // For the 200×30 example the centre is (100, 15), which places the 148-wide text block at x =
    // 26.
    const juce::Point<int> centre (w / 2 + inset, h / 2 + inset);
    presetLabel.setCentrePosition (centre);
    presetNameLabel.setCentrePosition (centre);
    menuButton.setCentrePosition (centre);

    // Each arrow overlaps the text block by 2 px. In the example the previous button sits at x =
    // 26 − 22 + 2 = 6.
    previousButton.setTopLeftPosition (menuButton.getX() - previousButton.getWidth() + 2, menuButton.getY());
    nextButton.setTopLeftPosition (menuButton.getRight() - 2, menuButton.getY());
}
