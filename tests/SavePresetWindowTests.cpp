#include "KeyboardTestHelpers.h"
#include "PresetLibraryFixture.h"
#include "ProcessorFixture.h"
#include "ProcessorTestAccess.h"

#include "core/Presets.h"
#include "ui/editor/PresetControls.h"
#include "ui/editor/SavePresetWindow.h"

namespace
{
class SaveWindow : public PresetLibraryFixture
{
protected:
    SaveWindow() { window.connect (processor, bar); }

    // Opens the window from the preset menu's "Save", types a category and a name and clicks SAVE.
    void saveAs (const juce::String& category, const juce::String& name)
    {
        bar.onSave();
        window.categoryBox.setText (category, juce::sendNotificationSync);
        typeName (name);
        window.saveButton.onClick();
    }

    void typeName (const juce::String& name)
    {
        window.nameEditor->setText (name, true);
        dispatchMessages(); // the editor reports text changes asynchronously
    }

    juce::File userFolder() const { return paths::userPresetFolder(); }

    juce::Array<juce::File> userFiles() const
    {
        return userFolder().findChildFiles (juce::File::findFilesAndDirectories, true, "*");
    }

    AmbrelAudioProcessor processor;
    PresetControls bar{processor};
    SavePresetWindow window;
};
} // namespace

TEST_F (SaveWindow, SavedPresetRestoresTheWholeStateAndBecomesCurrent)
{
    sorvtest::ProcessorHarness harness;
    auto& source = *harness.processor;
    window.connect (source, bar);
    harness.set ("dryWetMix", 37.0f);
    harness.set ("gateThreshold", -31.0f);
    harness.set ("dlyFeedback", 61.0f);
    source.convGain = 4.5f;
    source.reverbImpulseIndex = 5;
    const int order[]{4, 1, 2, 3, 0, 5, 6};
    source.requestChainOrder (order);
    auto block = harness.makeBuffer (512);
    harness.process (block);

    saveAs ({}, "Big Hall: Take 2.5?");
    const auto file = userFolder().getChildFile ("Big Hall Take 25.kwfx");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_FALSE (window.isVisible());

    sorvtest::ProcessorHarness fresh;
    fresh.processor->loadPreset (file);
    auto freshBlock = fresh.makeBuffer (512);
    fresh.process (freshBlock);
    EXPECT_EQ (SorvProcessorTestAccess::createStateDocument (*fresh.processor)->toString(),
               SorvProcessorTestAccess::createStateDocument (source)->toString());

    EXPECT_EQ (bar.currentPresetFile, file);
    EXPECT_FALSE (bar.currentIsFactory);
    EXPECT_EQ (bar.presetNameLabel.getText(), "Big Hall Take 25");
    EXPECT_EQ (bar.currentIndex, bar.userPresetFiles.indexOf (file));
    ASSERT_GE (bar.currentIndex, 0);

    // Listed directly under "User" with the mark.
    const auto lines = describeMenu (bar.createPresetMenu());
    EXPECT_EQ (lines[lines.indexOf ("# User") + 1], PresetControls::currentMark + "Big Hall Take 25");
}

TEST_F (SaveWindow, NamesAndCategoriesBecomeFilesInsideTheUserFolder)
{
    const struct
    {
        const char* category;
        const char* name;
        const char* expected; // relative to the user folder; "" when nothing is written
        bool message;         // a refusal is shown
    } cases[] = {
        {"", "Big Hall: Take 2.5?", "Big Hall Take 25.kwfx", false},
        {"Pads/Soft", "Warm", "PadsSoft/Warm.kwfx", false},
        {"...", "Dotted Category", "Dotted Category.kwfx", false},
        {"Keys", "  Spaced  ", "Keys/Spaced.kwfx", false},
        {"Keys", "", "", false},
        {"Keys", "?.:|", "", false},
        {"Keys", "~home", "", true},
        {"~", "Home", "", true},
        {"Keys", "Tab\there", "", true},
        {"Line\nBreak", "Name", "", true},
        {"Bell\x07", "Name", "", true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.category) + " | " + c.name);
        userFolder().deleteRecursively();
        userFolder().createDirectory();
        const auto before = bar.currentPresetFile;

        saveAs (c.category, c.name);

        if (juce::String (c.expected).isNotEmpty())
        {
            EXPECT_EQ (userFiles().size(), juce::String (c.expected).containsChar ('/') ? 2 : 1);
            EXPECT_TRUE (userFolder().getChildFile (c.expected).existsAsFile());
            EXPECT_FALSE (window.isVisible());
            EXPECT_EQ (bar.currentPresetFile, userFolder().getChildFile (c.expected));
        }
        else
        {
            EXPECT_TRUE (userFiles().isEmpty());
            EXPECT_TRUE (window.isVisible());
            EXPECT_EQ (window.errorLabel.isVisible(), c.message);
            EXPECT_EQ (window.errorLabel.getText(), c.message ? SavePresetWindow::refusedNameMessage : juce::String());
            EXPECT_FALSE (window.warningLabel.isVisible());
            EXPECT_EQ (bar.currentPresetFile, before);
        }

        window.errorLabel.setText ({}, juce::dontSendNotification);
    }

    // A new category is listed after the save.
    saveAs ("Pads/Soft", "Warm");
    EXPECT_TRUE (window.categoryNames.contains ("PadsSoft"));
}

TEST_F (SaveWindow, OverwritingNeedsASecondSave)
{
    processor.convGain = 1.0f;
    saveAs ("Vocals", "Keep");
    const auto file = userFolder().getChildFile ("Vocals/Keep.kwfx");
    saveAs ("Vocals", "Other");
    const auto other = userFolder().getChildFile ("Vocals/Other.kwfx");
    const auto original = file.loadFileAsString();

    processor.convGain = 2.0f;
    saveAs ("Vocals", "Keep");
    EXPECT_TRUE (window.warningLabel.isVisible());
    EXPECT_TRUE (window.isVisible());
    EXPECT_EQ (file.loadFileAsString(), original);
    EXPECT_EQ (bar.currentPresetFile, other);

    // Editing the name or the category hides the warning, so the next SAVE asks again.
    typeName ("Kee");
    EXPECT_FALSE (window.warningLabel.isVisible());
    typeName ("Keep");
    window.saveButton.onClick();
    ASSERT_TRUE (window.warningLabel.isVisible());

    window.categoryBox.setText ("Elsewhere", juce::sendNotificationSync);
    EXPECT_FALSE (window.warningLabel.isVisible());
    window.categoryBox.setSelectedId (window.categoryNames.indexOf ("Vocals") + 1, juce::sendNotificationSync);
    window.saveButton.onClick();
    EXPECT_EQ (file.loadFileAsString(), original);
    ASSERT_TRUE (window.warningLabel.isVisible());

    // The second SAVE in a row overwrites.
    window.saveButton.onClick();
    EXPECT_NE (file.loadFileAsString(), original);
    EXPECT_FALSE (window.isVisible());
    EXPECT_EQ (bar.currentPresetFile, file);
    EXPECT_EQ (processor.lastPreset, file);
}

TEST_F (SaveWindow, AFailedWriteIsShownAndChangesNothing)
{
    userFolder().createDirectory();
    userFolder().getChildFile ("Blocked").replaceWithText ("a file where the category folder would go");
    userFolder().getChildFile ("Taken.kwfx").createDirectory();

    const struct
    {
        juce::File root;
        const char* category;
        const char* name;
    } cases[] = {
        {userFolder(), "Blocked", "Name"},
        {userFolder(), "", "Taken"},
        {juce::File ("/proc/self"), "", "Read Only"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        bar.userPresetRoot = c.root;
        const auto files = userFiles();

        saveAs (c.category, c.name);
        EXPECT_TRUE (window.isVisible());
        EXPECT_TRUE (window.errorLabel.isVisible());
        EXPECT_EQ (window.errorLabel.getText(), SavePresetWindow::failedWriteMessage);
        EXPECT_EQ (bar.currentPresetFile, paths::defaultPresetFile());
        EXPECT_EQ (processor.lastPreset, paths::defaultPresetFile());
        EXPECT_EQ (userFiles(), files);
        EXPECT_TRUE (userFolder().getChildFile ("Taken.kwfx").isDirectory());

        // Editing the name hides the message.
        typeName (juce::String (c.name) + " 2");
        EXPECT_FALSE (window.errorLabel.isVisible());
    }
}

TEST_F (SaveWindow, OpeningFillsInTheLastPreset)
{
    for (const auto* path : {"Vocals/Airy.kwfx", "Vocals/Two\nLines.kwfx", "My.Folder/Dotted.kwfx", "Top Level.kwfx"})
        writeUserPreset (processor, path);

    window.populateCategoryMenu();
    EXPECT_EQ (joined (window.categoryNames), strings ({"My", "Vocals"}));
    EXPECT_EQ (window.categoryBox.getItemText (window.categoryBox.getNumItems() - 1), "Add New...");
    EXPECT_EQ (window.categoryBox.getItemId (window.categoryBox.getNumItems() - 1), 2 + 1001);

    const struct
    {
        const char* lastPreset; // relative to the user folder, or the default factory preset
        const char* category;   // shown after opening
        const char* name;
    } cases[] = {
        {"Vocals/Airy.kwfx", "Vocals", "Airy"},
        {"Vocals/Two\nLines.kwfx", "Vocals", "Two Lines"}, // shown on one line
        {"My.Folder/Dotted.kwfx", "My", "Dotted"},
        {"Top Level.kwfx", "My", "Top Level"}, // the category box keeps what it showed
        {nullptr, "My", "Lush Synth Hall"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        window.setVisible (false);
        window.warningLabel.setVisible (true);

        if (c.lastPreset != nullptr)
            processor.loadPreset (userFolder().getChildFile (c.lastPreset));
        else
            processor.loadPreset (paths::defaultPresetFile());

        bar.onSave();
        EXPECT_TRUE (window.isVisible());
        EXPECT_FALSE (window.warningLabel.isVisible());
        EXPECT_EQ (window.categoryBox.getText(), c.category);
        EXPECT_EQ (window.nameEditor->getText(), c.name);
    }

    // Saving into the shortened name of a dotted folder uses a folder of that name.
    window.saveButton.onClick();
    EXPECT_TRUE (userFolder().getChildFile ("My/Lush Synth Hall.kwfx").existsAsFile());
}

TEST_F (SaveWindow, AddNewClearsTheCategoryForTyping)
{
    writeUserPreset (processor, "Vocals/Airy.kwfx");
    window.populateCategoryMenu();
    window.setBounds (0, 0, 994, 673);
    window.addToDesktop (0);
    bar.onSave();
    dispatchMessages();

    window.categoryBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (window.categoryBox.getText(), "Vocals");
    window.categoryBox.setSelectedId (window.categoryNames.size() + 1001, juce::sendNotificationSync);
    dispatchMessages();
    EXPECT_EQ (window.categoryBox.getText(), "");

    // Left empty, the preset goes to the top of the user folder.
    typeName ("Fresh");
    window.saveButton.onClick();
    EXPECT_TRUE (userFolder().getChildFile ("Fresh.kwfx").existsAsFile());
    window.removeFromDesktop();
}

TEST_F (SaveWindow, LayoutAtTheDesignSize)
{
    // Opened at half size, then resized: the name already shown takes the new font size.
    window.setBounds (0, 0, 497, 336);
    bar.onSave();
    window.setBounds (0, 0, 994, 673);
    const auto& name = *window.nameEditor;
    EXPECT_EQ (name.getTextBounds ({0, name.getTotalNumChars()}).getBounds().getHeight(), 14);

    EXPECT_EQ (window.titleLabel.getBounds(), juce::Rectangle<int> (347, 225, 300, 222));
    EXPECT_EQ (window.closeButton.getBounds(), juce::Rectangle<int> (619, 230, 20, 20));
    EXPECT_EQ (window.categoryLabel.getBounds(), juce::Rectangle<int> (397, 255, 200, 20));
    EXPECT_EQ (window.categoryBox.getBounds(), juce::Rectangle<int> (397, 280, 200, 20));
    EXPECT_EQ (window.nameEditor->getBounds(), juce::Rectangle<int> (397, 330, 200, 20));
    EXPECT_EQ (window.saveButton.getBounds(), juce::Rectangle<int> (447, 360, 100, 20));
    // The warning's row has 62 of its 66 pixels left, so the label shrinks with its proportions.
    EXPECT_EQ (window.warningLabel.getHeight(), 62);
    EXPECT_NEAR (window.warningLabel.getWidth(), 275 * 62 / 66, 1);

    // The panel picture covers the panel; outside it the editor shows through the veil.
    const auto image = UiTest::snapshot (window);
    EXPECT_EQ (image.getPixelAt (10, 10).getAlpha(), 0x80);
    EXPECT_GT (image.getPixelAt (360, 400).getAlpha(), 0xf0);
}

TEST_F (SaveWindow, ReturnSavesAndEscapeCloses)
{
    // Return in the name field (or anywhere in the window) is SAVE.
    bar.onSave();
    ASSERT_TRUE (window.isVisible());
    typeName ("Typed And Returned");
    window.nameEditor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    dispatchMessages(); // the field reports Return and Escape asynchronously
    EXPECT_TRUE (userFolder().getChildFile ("Typed And Returned.kwfx").existsAsFile());
    EXPECT_FALSE (window.isVisible());

    bar.onSave();
    typeName ("From The Window");
    EXPECT_TRUE (window.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_TRUE (userFolder().getChildFile ("From The Window.kwfx").existsAsFile());

    // Escape closes it without saving, from the field or the window.
    for (auto* target : {(juce::Component*)window.nameEditor.get(), (juce::Component*)&window})
    {
        bar.onSave();
        typeName ("Never Saved");
        ASSERT_TRUE (window.isVisible());
        target->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        dispatchMessages();
        EXPECT_FALSE (window.isVisible());
        EXPECT_FALSE (userFolder().getChildFile ("Never Saved.kwfx").exists());
    }
}

// Opened from the preset menu while the editor's window cannot take the keyboard (the menu's window still holds
// it; here the window is hidden): once the window has the keyboard back, the name field takes the typing, Return
// saves without reopening the menu and Escape closes.
TEST_F (SaveWindow, NameFieldTakesTheKeyboardAfterThePresetMenu)
{
    juce::Component screen;
    screen.setBounds (0, 0, 994, 713);
    bar.setBounds (0, 0, 994, 40);
    window.setBounds (0, 40, 994, 673);
    screen.addAndMakeVisible (bar);
    screen.addChildComponent (window);
    ASSERT_TRUE (keytest::showFocused (screen));

    const struct
    {
        const char* name;
        juce::KeyPress key;
        bool saved;
    } cases[]{{"Return saves", juce::KeyPress (juce::KeyPress::returnKey), true},
              {"Escape closes", juce::KeyPress (juce::KeyPress::escapeKey), false}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        bar.menuButton.grabKeyboardFocus(); // where the click that opened the menu left it
        ASSERT_TRUE (bar.menuButton.hasKeyboardFocus (false));

        screen.setVisible (false);
        bar.onSave();
        ASSERT_TRUE (keytest::showRefocused (screen));
        ASSERT_TRUE (window.isVisible());
        ASSERT_NE (window.nameEditor, nullptr);
        EXPECT_TRUE (window.nameEditor->hasKeyboardFocus (false));

        keytest::press (screen, juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0));
        keytest::type (screen, c.name);
        keytest::press (screen, c.key);
        dispatchMessages();

        EXPECT_EQ (userFolder().getChildFile (juce::String (c.name) + ".kwfx").existsAsFile(), c.saved);
        EXPECT_FALSE (window.isVisible());
        EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus()) << "the preset menu opened again";
    }

    screen.removeFromDesktop();
}

// At half size the close button still shows an icon of at least 6 px, and the name stands whole in its field.
TEST_F (SaveWindow, HalfSizeKeepsTheCloseIconAndTheNameWhole)
{
    window.setBounds (0, 0, 497, 336);
    bar.onSave();
    typeName ("Hall");
    const auto& close = window.closeButton;
    EXPECT_GE (juce::jmin (close.getWidth(), close.getHeight()) - 2 * close.getEdgeIndent(), 6);

    const auto& name = *window.nameEditor;
    const auto text = name.getTextBounds ({0, name.getTotalNumChars()}).getBounds();
    EXPECT_GE (text.getY(), 0);
    EXPECT_LE (text.getBottom(), name.getHeight()) << text.toString() << " in " << name.getHeight();
}
