/*
 * Tests for the preset bar, which steps with its previous and next buttons, shows the current
 * preset's name and builds a menu of factory folders and user presets. Each test builds a
 * processor and then a bar over it, drives the buttons, menu item actions or layout, and checks
 * that the bar mirrors the processor's lastPreset and wasLastPresetFactory. The fixture's helpers
 * read menus through describeMenu, joinedMenu, findMenuItem and findSubMenu. Some tests change the
 * user or factory preset folders on disk before or while the bar lives, to pin when the bar reads
 * them.
 */
#include "PresetLibraryFixture.h"
#include "ProcessorTestAccess.h"

#include "StubXdgOpen.h"
#include "ui/editor/PresetControls.h"

#include <chrono>
#include <filesystem>

namespace
{
// Prefix the menu puts before the current preset's entry and before every sub-menu on its path;
// the tests prepend it to build expected titles.
const juce::String mark = juce::String::fromUTF8 ("\xe2\x80\xa2 ");

class PresetBar : public PresetLibraryFixture
{
protected:
    // Runs the action of the menu item with that text, as a click on it would.
    static void pick (PresetControls& bar, const juce::String& text)
    {
        const auto menu = bar.createPresetMenu();
        auto* item = findMenuItem (menu, text);
        ASSERT_NE (item, nullptr) << text;
        ASSERT_TRUE (item->action != nullptr) << text;
        item->action();
    }

    // Checks that the bar mirrors the processor. currentIndex is the index in whichever list,
    // factory or user, is active, so it is -1 when the preset is not in that list.
    static void expectShows (const PresetControls& bar, const AmbrelAudioProcessor& processor)
    {
        EXPECT_EQ (bar.currentPresetFile, processor.lastPreset);
        EXPECT_EQ (bar.currentIsFactory, processor.wasLastPresetFactory);
        EXPECT_EQ (bar.presetNameLabel.getText(), processor.lastPreset.getFileNameWithoutExtension());
        EXPECT_EQ (bar.currentIndex, bar.activeList().indexOf (processor.lastPreset));
    }

    // The user presets and folders of the menu tests.
    void writeUserLibrary (AmbrelAudioProcessor& processor)
    {
        for (const auto* path : {"Alpha.kwfx", "pads/Zeta.kwfx", "pads/alpha2.kwfx", "pads/Alpha.kwfx",
                                 "My.Dotted/Inside.kwfx", "top/Under Top.kwfx"})
            writeUserPreset (processor, path);

        // An empty folder and a file without the preset extension are added so the menu tests can
        // check how each is shown or left out.
        paths::userPresetFolder().getChildFile ("Empty").createDirectory();
        paths::userPresetFolder().getChildFile ("notes.txt").replaceWithText ("not a preset");
    }
};
} // namespace

TEST_F (PresetBar, StepsThroughEveryFactoryPresetInFolderOrderAndWraps)
{
    AmbrelAudioProcessor processor;
    // The stepping arithmetic below starts from the default preset, so a fresh processor must be
    // on it.
    ASSERT_EQ (processor.lastPreset, paths::defaultPresetFile());
    PresetControls bar (processor);

    const auto expected = factoryPresetsInOrder();
    ASSERT_EQ (bar.factoryPresetFiles, expected);
    // The 12 counts are the factory leaf folders, whose sizes let other tests find the first
    // preset of a given folder.
    ASSERT_EQ (bar.factoryFolderSizes.size(), 12);
    EXPECT_EQ (bar.factoryPresetNames[0], expected[0].getFileNameWithoutExtension());

    const int n = expected.size();
    const int start = expected.indexOf (paths::defaultPresetFile());
    ASSERT_GE (start, 0);
    EXPECT_EQ (bar.presetNameLabel.getText(), "Lush Synth Hall");
    EXPECT_EQ (bar.currentIndex, start);

    // n steps forward visit every preset once and end back at start, so the last step proves the
    // wrap from the final preset to the first.
    for (int step = 1; step <= n; ++step)
    {
        bar.nextButton.onClick();
        const auto& file = expected[(start + step) % n];
        ASSERT_EQ (processor.lastPreset, file) << "step " << step;
        EXPECT_TRUE (processor.wasLastPresetFactory);
        EXPECT_EQ (bar.presetNameLabel.getText(), file.getFileNameWithoutExtension());
        EXPECT_EQ (bar.currentIndex, (start + step) % n);
    }

    for (int step = 1; step <= n; ++step)
    {
        bar.previousButton.onClick();
        // C++ % keeps the sign of a negative left side, so it is folded back into range: with
        // start 0, step 1 and n 10, -1 % 10 is -1, plus 10 is 9, and 9 % 10 is 9, the last preset.
        ASSERT_EQ (processor.lastPreset, expected[((start - step) % n + n) % n]) << "step " << step;
        expectShows (bar, processor);
    }
}

TEST_F (PresetBar, CurrentPresetMissingFromTheListOrAnEmptyList)
{
    AmbrelAudioProcessor processor;
    PresetControls bar (processor);
    const auto& factory = bar.factoryPresetFiles;

    // A factory preset the list does not hold: ">" loads the first, "<" the last.
    processor.lastPreset = paths::factoryPresetFolder().getChildFile ("Elsewhere/Gone.kwfx");
    // updateCurrentPreset reads the processor again; a path that is not in the list gives index
    // -1.
    bar.updateCurrentPreset();
    ASSERT_EQ (bar.currentIndex, -1);
    bar.nextButton.onClick();
    EXPECT_EQ (processor.lastPreset, factory.getFirst());

    processor.lastPreset = paths::factoryPresetFolder().getChildFile ("Elsewhere/Gone.kwfx");
    bar.updateCurrentPreset();
    bar.previousButton.onClick();
    EXPECT_EQ (processor.lastPreset, factory.getLast());
    expectShows (bar, processor);

    // The user list is active and empty: nothing loads, the bar shows the processor's preset.
    const auto missing = paths::userPresetFolder().getChildFile ("Removed.kwfx");
    processor.lastPreset = missing;
    processor.wasLastPresetFactory = false;
    bar.updateCurrentPreset();
    // Cleared so any load a button triggers would show up as true.
    processor.stateChanged = false;

    for (auto* button : {&bar.nextButton, &bar.previousButton})
    {
        button->onClick();
        EXPECT_FALSE (processor.stateChanged);
        EXPECT_EQ (processor.lastPreset, missing);
        EXPECT_EQ (bar.presetNameLabel.getText(), "Removed");
        EXPECT_EQ (bar.currentIndex, -1);
    }
}

TEST_F (PresetBar, MenuListsTheFactoryFoldersAndMarksTheCurrentPreset)
{
    AmbrelAudioProcessor processor;
    PresetControls bar (processor);

    const auto halls = paths::factoryPresetFolder().getChildFile ("Reverbs/Halls");
    // factoryFolderSizes[0] is the preset count of the first folder in list order, so adding 1
    // skips that folder and the first hall. The next assert pins that this index lands in
    // Reverbs/Halls.
    const auto chosen = factoryPresetsInOrder()[bar.factoryFolderSizes[0] + 1]; // the second hall
    ASSERT_EQ (chosen.getParentDirectory(), halls);
    pick (bar, chosen.getFileNameWithoutExtension());
    ASSERT_EQ (processor.lastPreset, chosen);

    const auto menu = bar.createPresetMenu();
    // In describeMenu form, headers start with "# ", separators are "---" and sub-menus end in "
    // >". Only Reverbs carries the mark, because the current preset lies under it.
    EXPECT_EQ (joinedMenu (menu), strings ({"# Presets", "Save", "Reload", "---", "# Factory", mark + "Reverbs >",
                                            "Guitar >", "Drums >", "Vocals >", "Creative Textures >",
                                            "Creative Echoes >", "Reverses >", "---", "# User", "Show in folder"}));

    auto* reverbs = findSubMenu (menu, mark + "Reverbs");
    ASSERT_NE (reverbs, nullptr);
    EXPECT_EQ (joinedMenu (*reverbs),
               strings ({"Rooms >", mark + "Halls >", "Large >", "Immense >", "Plates >", "Springs >"}));

    auto* hallMenu = findSubMenu (*reverbs, mark + "Halls");
    ASSERT_NE (hallMenu, nullptr);
    juce::StringArray hallNames;

    for (const auto& file : factoryPresetsInOrder())
        if (file.getParentDirectory() == halls)
            hallNames.add ((file == chosen ? mark : juce::String()) + file.getFileNameWithoutExtension());

    // Only the chosen hall is marked; the other entries keep their plain file names, in list
    // order.
    EXPECT_EQ (joinedMenu (*hallMenu), joined (hallNames));

    // Reload applies the current file again.
    processor.stateChanged = false;
    pick (bar, "Reload");
    EXPECT_TRUE (processor.stateChanged);

    // Save runs the callback as it was when the menu was made.
    int saves = 0;
    bar.onSave = [&] { ++saves; };
    pick (bar, "Save");
    EXPECT_EQ (saves, 1);
}

TEST_F (PresetBar, MenuListsUserPresetsAndFolders)
{
    AmbrelAudioProcessor processor;
    PresetControls bar (processor);
    writeUserLibrary (processor);

    // The current preset is pads/Alpha; the top level has a preset of the same name.
    processor.lastPreset = paths::userPresetFolder().getChildFile ("pads/Alpha.kwfx");
    processor.wasLastPresetFactory = false;
    bar.updateCurrentPreset();

    const auto menu = bar.createPresetMenu();
    const auto lines = describeMenu (menu);
    // Only the user section is compared. It runs from its header to the end of the top-level
    // lines.
    const auto user = lines.indexOf ("# User");
    ASSERT_GE (user, 0);
    EXPECT_EQ (
        joined (juce::StringArray (lines.begin() + user, lines.size() - user)),
        strings ({"# User", "Alpha", "(disabled) Empty >", "My.Dotted >", mark + "pads >", "top >", "Show in folder"}));

    auto* pads = findSubMenu (menu, mark + "pads");
    auto* top = findSubMenu (menu, "top");
    ASSERT_TRUE (pads != nullptr && top != nullptr);
    // Sorting ignores case, so alpha2 falls between Alpha and Zeta.
    EXPECT_EQ (joinedMenu (*pads), strings ({mark + "Alpha", "alpha2", "Zeta"}));
    EXPECT_EQ (joinedMenu (*top), strings ({"Under Top"}));
    EXPECT_EQ (joined (bar.userFolderNames), strings ({"top", "Empty", "My.Dotted", "pads", "top"}));

    // Picking a user preset from a sub-menu makes the user list active.
    pick (bar, "Inside");
    EXPECT_EQ (processor.lastPreset, paths::userPresetFolder().getChildFile ("My.Dotted/Inside.kwfx"));
    expectShows (bar, processor);
    EXPECT_FALSE (bar.currentIsFactory);

    // A preset added while the bar lives is listed the next time the menu opens.
    writeUserPreset (processor, "pads/Added Later.kwfx");
    // The preset was written after the bar was built, so the menu must list the folder again each
    // time it is made.
    EXPECT_NE (findMenuItem (bar.createPresetMenu(), "Added Later"), nullptr);

    // Also when the folder was last listed long after its last change; and one removed goes.
    const auto padsFolder =
        std::filesystem::path (paths::userPresetFolder().getChildFile ("pads").getFullPathName().toStdString());
    // Moving the folder's write time an hour back makes it older than the listing just made. The
    // expectations then require the menu to follow the folder's contents, whatever its timestamp
    // says.
    std::filesystem::last_write_time (padsFolder,
                                      std::filesystem::file_time_type::clock::now() - std::chrono::hours (1));
    EXPECT_NE (findMenuItem (bar.createPresetMenu(), "Added Later"), nullptr);
    writeUserPreset (processor, "pads/Added Much Later.kwfx");
    EXPECT_NE (findMenuItem (bar.createPresetMenu(), "Added Much Later"), nullptr);
    std::filesystem::last_write_time (padsFolder,
                                      std::filesystem::file_time_type::clock::now() - std::chrono::hours (1));
    // Lists the folder once after the timestamp was pushed back, so the deletion below is the only
    // change the next menu can reflect.
    bar.createPresetMenu();
    paths::userPresetFolder().getChildFile ("pads/Added Later.kwfx").deleteFile();
    EXPECT_EQ (findMenuItem (bar.createPresetMenu(), "Added Later"), nullptr);
}

TEST_F (PresetBar, NoUserPresetsAndNoFactoryLibrary)
{
    // Sub-folders without presets show nothing under "User".
    paths::userPresetFolder().getChildFile ("Empty One").createDirectory();
    paths::userPresetFolder().getChildFile ("Empty Two").createDirectory();

    const auto presets = paths::factoryPresetFolder();
    // The factory folder is moved aside only while the processor and bar are built, and moved back
    // at once so later tests find it. The bar still shows an empty factory list, which proves it
    // reads that list at construction.
    const auto aside = presets.getSiblingFile ("Presets aside");
    ASSERT_TRUE (presets.moveFileTo (aside));

    AmbrelAudioProcessor processor;
    PresetControls bar (processor);
    ASSERT_TRUE (aside.moveFileTo (presets));

    EXPECT_TRUE (bar.factoryPresetFiles.isEmpty());
    EXPECT_EQ (joinedMenu (bar.createPresetMenu()), strings ({"# Presets", "Save", "Reload", "---", "# Factory",
                                                              "Presets Not Found", "---", "# User", "Show in folder"}));

    // The factory list is active and empty: the step buttons load nothing.
    processor.stateChanged = false;
    bar.nextButton.onClick();
    bar.previousButton.onClick();
    EXPECT_FALSE (processor.stateChanged);
    expectShows (bar, processor);
}

TEST_F (PresetBar, MenuLoadShowsWhatTheProcessorApplied)
{
    AmbrelAudioProcessor processor;
    PresetControls bar (processor);

    writeUserPreset (processor, "Good.kwfx");
    writeUserPreset (processor, "Vanishing.kwfx");
    // A copy of valid state whose Parameters element names another plugin ID, so the file is
    // well-formed XML but belongs to another plugin.
    paths::userPresetFolder()
        .getChildFile ("Foreign.kwfx")
        .replaceWithText (SorvProcessorTestAccess::createStateDocument (processor)->toString().replace (
            "<Parameters", "<Parameters pluginID=\"Other\""));
    paths::userPresetFolder().getChildFile ("Not Xml.kwfx").replaceWithText ("just some text");

    // A known preset is loaded first, so each rejected load can be checked to leave it in place.
    processor.loadPreset (paths::defaultPresetFile());
    bar.updateCurrentPreset();

    for (const auto* name : {"Foreign", "Not Xml", "Vanishing"})
    {
        SCOPED_TRACE (name);
        const auto menu = bar.createPresetMenu();
        auto* item = findMenuItem (menu, name);
        ASSERT_NE (item, nullptr);

        // Deleted after the menu already holds its item, so the action points at a file that no
        // longer exists.
        if (juce::String (name) == "Vanishing")
            paths::userPresetFolder().getChildFile ("Vanishing.kwfx").deleteFile();

        // Each of the three files fails to apply, so the processor keeps the default preset and
        // the bar must show that rather than the name it was asked to load.
        item->action();
        EXPECT_EQ (processor.lastPreset, paths::defaultPresetFile());
        EXPECT_EQ (bar.presetNameLabel.getText(), "Lush Synth Hall");
        expectShows (bar, processor);
    }

    // A load started while a load through the bar runs is dropped.
    int loadedCallbacks = 0;
    // The callback starts a second load while the first is still inside the bar. readyToLoad makes
    // the bar drop it, so Good stays loaded and the callback runs once.
    bar.onPresetLoaded = [&]
    {
        ++loadedCallbacks;
        bar.loadPresetByIndex (0);
    };
    pick (bar, "Good");
    EXPECT_EQ (loadedCallbacks, 1);
    EXPECT_EQ (processor.lastPreset, paths::userPresetFolder().getChildFile ("Good.kwfx"));
    // The guard is released after the load finishes, so later loads are not blocked.
    EXPECT_TRUE (bar.readyToLoad);
    expectShows (bar, processor);
}

TEST_F (PresetBar, LayoutAndClicksThroughTheName)
{
    AmbrelAudioProcessor processor;
    PresetControls bar (processor);

    const struct
    {
        float scale;
        int width, height;
        juce::Rectangle<int> menu, previous, next;
    } cases[] = {
        {1.0f, 498, 32, {28, 4, 442, 24}, {6, 4, 24, 24}, {468, 4, 24, 24}},
        // The 4 px inset follows the scale.
        {2.0f, 996, 64, {56, 8, 884, 48}, {10, 8, 48, 48}, {938, 8, 48, 48}},
        {1.0f, 6, 6, {4, 4, 0, 0}, {6, 4, 0, 0}, {2, 4, 0, 0}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        bar.scale = c.scale;
        bar.setBounds (0, 0, c.width, c.height);
        EXPECT_EQ (bar.menuButton.getBounds(), c.menu);
        EXPECT_EQ (bar.presetLabel.getBounds(), c.menu);
        EXPECT_EQ (bar.presetNameLabel.getBounds(), c.menu);
        EXPECT_EQ (bar.previousButton.getBounds(), c.previous);
        EXPECT_EQ (bar.nextButton.getBounds(), c.next);
        // The name font is 16 px times the scale, so 32 px at scale 2.
        EXPECT_FLOAT_EQ (bar.presetNameLabel.getFont().getHeight(), 16.0f * c.scale);

        // The name starts just after the prefix, whose margin follows the scale.
        const juce::Font prefixFont (12.0f * c.scale);
        EXPECT_EQ (bar.presetLabel.getBorderSize().getLeft(), juce::roundToInt (5.0f * c.scale));
        // The name's left border is the prefix width in a 12 px font times the scale, plus 7 px
        // times the scale. At scale 2 that is the width of "PRESET: " at 24 px plus 14.
        EXPECT_EQ (bar.presetNameLabel.getBorderSize().getLeft(),
                   prefixFont.getStringWidth ("PRESET: ") + juce::roundToInt (7.0f * c.scale));
    }

    // A click on the name reaches the menu button, which opens the menu.
    bar.scale = 1.0f;
    bar.setBounds (0, 0, 498, 32);
    // Put on the desktop so a real click goes through the window and is routed to the component
    // under it.
    bar.addToDesktop (0);
    bar.setVisible (true);
    EXPECT_EQ (bar.getComponentAt (200, 16), &bar.menuButton);
    clickThroughWindow (bar, {200, 16});
    dispatchMessages (50);
    // JUCE returns true here only if a menu was open, which proves the click through the name
    // opened the menu. Closing it keeps the menu from outliving the test.
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    dispatchMessages();
}

TEST_F (PresetBar, ShowInFolderHandsTheUserFolderToXdgOpen)
{
    // Created before the bar, so the item's call reaches the stub, which reports the arguments it
    // got: here the user folder path followed by a newline.
    const sorvtest::StubXdgOpen xdgOpen;
    AmbrelAudioProcessor processor;
    PresetControls bar (processor);
    pick (bar, "Show in folder");
    EXPECT_EQ (xdgOpen.waitForArguments(), paths::userPresetFolder().getFullPathName() + "\n");
}

// A folder of more presets than a menu shows at once is split into sub-menus named by their first and last
// presets, in name order and without losing one; the group holding the current preset is marked.
TEST_F (PresetBar, LongFolderIsSplitIntoNamedGroups)
{
    AmbrelAudioProcessor processor;
    const auto folder = paths::userPresetFolder().getChildFile ("big");
    ASSERT_TRUE (folder.createDirectory());

    // Upper and lower case alternate, so only a case-blind sort gives 0..449.
    const auto nameOf = [] (int i)
    { return juce::String (i % 2 == 0 ? "P " : "p ") + juce::String (i).paddedLeft ('0', 3); };

    // 450 presets in one folder. The expected titles below show groups of 200: 0 to 199, 200 to
    // 399, and a last group of 50.
    for (int i = 0; i < 450; ++i)
        ASSERT_TRUE (folder.getChildFile (nameOf (i) + ".kwfx").replaceWithText ("x"));

    PresetControls bar (processor);
    // Preset 250 falls in the second group, so that group's title must carry the mark.
    processor.lastPreset = folder.getChildFile (nameOf (250) + ".kwfx");
    processor.wasLastPresetFactory = false;
    bar.updateCurrentPreset();

    const auto menu = bar.createPresetMenu();
    auto* big = findSubMenu (menu, mark + "big");
    ASSERT_NE (big, nullptr);

    // Separator the group titles put between the first and last preset names.
    const juce::String dash = juce::String::fromUTF8 (" \xe2\x80\x93 ");
    const juce::String titles[] = {nameOf (0) + dash + nameOf (199), mark + nameOf (200) + dash + nameOf (399),
                                   nameOf (400) + dash + nameOf (449)};
    EXPECT_EQ (joinedMenu (*big), strings ({titles[0] + " >", titles[1] + " >", titles[2] + " >"}));

    juce::StringArray listed;

    // Concatenating the three groups must give all 450 names in order, with none lost or repeated
    // at the group edges.
    for (const auto& title : titles)
        if (auto* group = findSubMenu (*big, title))
            listed.addArray (describeMenu (*group));

    juce::StringArray expected;

    for (int i = 0; i < 450; ++i)
        expected.add ((i == 250 ? mark : juce::String()) + nameOf (i));

    EXPECT_EQ (listed, expected);
}
