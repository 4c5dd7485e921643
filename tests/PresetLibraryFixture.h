#pragma once

#include "FactoryLibrary.h"
#include "ImpulseFolderFixture.h"
#include "StateTestHelpers.h"
#include "UiTestSupport.h"
#include "core/Paths.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>

// The factory library generated into the test's factory folder once per suite, an empty user preset folder for
// each test, and the editor's look-and-feel.
class PresetLibraryFixture : public UiTest::UiFixture
{
protected:
    // Runs before the members of a derived fixture are made.
    PresetLibraryFixture() { paths::userPresetFolder().deleteRecursively(); }

    static void SetUpTestSuite()
    {
        paths::factoryRoot().deleteRecursively();
        summary = factorylibrary::generate (paths::factoryRoot());
    }

    static void TearDownTestSuite() { paths::factoryRoot().deleteRecursively(); }

    void SetUp() override { ASSERT_TRUE (summary.ok) << summary.error; }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        dispatchMessages();
        paths::userPresetFolder().deleteRecursively();
    }

    // Every factory preset in menu order: the twelve folders in order, each sorted by name ignoring case.
    static juce::Array<juce::File> factoryPresetsInOrder()
    {
        juce::Array<juce::File> all;

        for (const auto& folder : factorylibrary::presetFolders())
        {
            auto files = paths::factoryPresetFolder().getChildFile (folder).findChildFiles (juce::File::findFiles,
                                                                                            false, "*.kwfx");
            std::sort (files.begin(), files.end(),
                       [] (const juce::File& a, const juce::File& b)
                       { return a.getFileName().toLowerCase() < b.getFileName().toLowerCase(); });
            all.addArray (files);
        }

        return all;
    }

    // A preset file of this product with the processor's current state, written where asked.
    static juce::File writeUserPreset (AmbrelAudioProcessor& processor, const juce::String& relativePath)
    {
        const auto file = paths::userPresetFolder().getChildFile (relativePath);
        file.create();
        EXPECT_TRUE (processor.savePreset (file)) << relativePath;
        return file;
    }

    static inline factorylibrary::Summary summary;
};

// Lists written as one line of text, so that a failing comparison shows both.
inline juce::String joined (const juce::StringArray& items) { return items.joinIntoString (" | "); }

inline juce::String strings (std::initializer_list<juce::String> items)
{
    juce::StringArray array;

    for (const auto& item : items)
        array.add (item);

    return joined (array);
}

// A menu flattened to one line per item: "# Header", "---", "Item", "(disabled) Item", "Sub >".
inline juce::StringArray describeMenu (const juce::PopupMenu& menu)
{
    juce::StringArray lines;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();

        if (item.isSeparator)
            lines.add ("---");
        else if (item.isSectionHeader)
            lines.add ("# " + item.text);
        else
            lines.add ((item.isEnabled ? "" : "(disabled) ") + item.text + (item.subMenu != nullptr ? " >" : ""));
    }

    return lines;
}

inline juce::String joinedMenu (const juce::PopupMenu& menu) { return joined (describeMenu (menu)); }

// The item whose text is text, searched through every sub-menu; null when there is none.
inline juce::PopupMenu::Item* findMenuItem (const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (it.getItem().text == text)
            return &it.getItem();

    return nullptr;
}

inline juce::PopupMenu* findSubMenu (const juce::PopupMenu& menu, const juce::String& title)
{
    auto* item = findMenuItem (menu, title);
    return item != nullptr ? item->subMenu.get() : nullptr;
}
