/*
 * Builds the save panel, lays it out scaled by the window's width over designWidth, and writes
 * user presets. open() creates the name field, fills it from the processor's last preset and shows
 * the window; hiding the window discards the field on a later message-loop turn. save() cleans the
 * typed texts, checks their length and the resulting path, asks for a second SAVE before
 * overwriting, creates the file, then has the processor write it and updates the preset bar. SAVE
 * and Return do nothing until connect() has set saveButton.onClick, and the warning label's
 * visibility is the only record of a pending overwrite confirmation.
 */
#include "SavePresetWindow.h"

#include "../../core/Paths.h"
#include "../../core/Presets.h"
#include "../../core/WholeFile.h"
#include "../../processor/PluginProcessor.h"
#include "../components/SharedLookAndFeel.h"
#include "../components/UiHelpers.h"
#include "PresetControls.h"

#include <BinaryData.h>

namespace
{
// Both path separators are among these, so a typed name or category cannot add another folder
// level to the path.
const char* const reservedCharacters = "\"*/:<>?\\|.";

// The component's own size placed in the row, shrunk with its proportions kept only when it does not fit.
juce::Rectangle<int> placeInRow (juce::Rectangle<int> row, int width, int height, int placementFlags)
{
    // Example: a 200x20 part in a 150-wide row becomes 150x15, keeping its proportions; in a
    // 250x30 row it stays 200x20 and is only positioned.
    const juce::RectanglePlacement placement (placementFlags | juce::RectanglePlacement::onlyReduceInSize);
    return placement.appliedTo (juce::Rectangle<int> (width, height), row);
}
} // namespace

SavePresetWindow::SavePresetWindow()
{
    // Editable so a new category can be typed after choosing "Add New...".
    categoryBox.setEditableText (true);

    // If the icon cannot be decoded, the button keeps no images.
    if (const auto icon =
            juce::Drawable::createFromImageData (BinaryData::closeIcon_svg, BinaryData::closeIcon_svgSize))
        closeButton.setImages (icon.get());

    // resized() replaces this size with a scaled one.
    closeButton.setSize (20, 20);

    warningLabel.setJustificationType (juce::Justification::centred);
    warningLabel.setColour (juce::Label::textColourId, juce::Colours::indianred);
    errorLabel.setJustificationType (juce::Justification::centred);
    errorLabel.setColour (juce::Label::textColourId, juce::Colours::indianred);
    titleLabel.setJustificationType (juce::Justification::topLeft);
    categoryLabel.setJustificationType (juce::Justification::centredBottom);
    nameCaptionLabel.setJustificationType (juce::Justification::centredBottom);

    windowBackground.setImage (juce::ImageCache::getFromMemory (BinaryData::savePresetBackgroundImage_png,
                                                                BinaryData::savePresetBackgroundImage_pngSize));

    addAndMakeVisible (windowBackground);
    addAndMakeVisible (titleLabel);
    addAndMakeVisible (closeButton);
    addAndMakeVisible (nameCaptionLabel);
    addAndMakeVisible (saveButton);
    populateCategoryMenu();
    addAndMakeVisible (categoryLabel);
    addAndMakeVisible (categoryBox);
    // Added hidden; showError and the overwrite path each hide the other label, so at most one
    // message shows.
    addChildComponent (warningLabel);
    addChildComponent (errorLabel);

    // Only hides; visibilityChanged then discards the name field.
    closeButton.onClick = [this] { setVisible (false); };
    setWantsKeyboardFocus (true);
    categoryBox.onChange = [this] { categoryChanged(); };

    saveButton.setTooltip ("SAVE :  click here to save the preset.");
    closeButton.setTooltip ("CLOSE :  click to close the window.");
    categoryBox.setTooltip (
        "CATEGORY :  select a category to save the preset into, or create a new one by selecting ADD NEW...");
}

SavePresetWindow::~SavePresetWindow() = default;

void SavePresetWindow::createNameEditor()
{
    // Repeated opens keep the existing field and its text.
    if (nameEditor != nullptr)
        return;

    nameEditor = std::make_unique<juce::TextEditor>();
    // Limits the name to 96 characters.
    nameEditor->setInputRestrictions (96);
    // Return in the field acts like SAVE, once connect() has set its handler.
    nameEditor->onReturnKey = [this]
    {
        if (saveButton.onClick)
            saveButton.onClick();
    };
    nameEditor->onEscapeKey = [this] { setVisible (false); };
    nameEditor->onTextChange = [this] { hideMessages(); };
    nameEditor->setTooltip ("PRESET NAME :  enter a name for the preset.");
    addAndMakeVisible (*nameEditor);
    nameEditor->toBehind (&saveButton);
    // Uses nameRow from the last resized(); before the first layout that row is empty.
    layOutNameEditor();
}

void SavePresetWindow::visibilityChanged()
{
    // Runs only when the window is hidden and a field exists.
    if (isVisible() || nameEditor == nullptr)
        return;

    nameFocus.giveBack();

    // Later: the field may be hiding the window from inside its own key callback.
    juce::MessageManager::callAsync (
        [window = juce::Component::SafePointer<SavePresetWindow> (this)]
        {
            // The pointer check covers a window destroyed before this runs; the visibility check
            // keeps a field that a reopen created in between.
            if (window != nullptr && !window->isVisible())
                window->nameEditor.reset();
        });
}

bool SavePresetWindow::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        setVisible (false);
        return true;
    }

    // Without a SAVE handler the key is not consumed and passes on to other components.
    if (key == juce::KeyPress::returnKey && saveButton.onClick)
    {
        saveButton.onClick();
        return true;
    }

    return false;
}

juce::String SavePresetWindow::withoutReservedCharacters (const juce::String& text)
{
    return text.removeCharacters (reservedCharacters);
}

void SavePresetWindow::populateCategoryMenu()
{
    // No notification, so clearing does not trigger categoryChanged.
    categoryBox.clear (juce::dontSendNotification);
    categoryNames.clear();

    for (const auto& folder :
         presetlisting::childrenByName (paths::userPresetFolder(), juce::File::findDirectories, "*"))
        if (const auto name = folder.getFileNameWithoutExtension(); name.isNotEmpty())
            categoryNames.add (name);

    // Folder i gets id i+1 and "Add New..." gets size+1001; with 3 folders the ids are 1 to 3 and
    // 1004, so they never collide.
    categoryBox.addItemList (categoryNames, 1);
    categoryBox.addItem ("Add New...", categoryNames.size() + 1001);
}

void SavePresetWindow::connect (AmbrelAudioProcessor& processor, PresetControls& bar)
{
    // Both lambdas keep references to processor and bar, which must outlive any call to these
    // callbacks.
    bar.onSave = [this, &processor] { open (processor); };
    saveButton.onClick = [this, &processor, &bar] { save (processor, bar); };
}

void SavePresetWindow::open (AmbrelAudioProcessor& processor)
{
    hideMessages();
    createNameEditor();

    // snapshot.lastPreset supplies the proposed name and category; wasLastPresetFactory decides
    // whether a category is preselected.
    const auto snapshot = processor.editorSnapshot();
    const auto lastPreset = snapshot.lastPreset;
    // A one-line editor shows line breaks as spaces, as it does for pasted text.
    nameEditor->setText (lastPreset.getFileNameWithoutExtension().replaceCharacters ("\r\n", "  "), true);

    // Factory presets and presets lying directly in the user folder leave the box's selection as
    // it was.
    if (!snapshot.wasLastPresetFactory && lastPreset.getParentDirectory() != paths::userPresetFolder())
    {
        const auto index = categoryNames.indexOf (lastPreset.getParentDirectory().getFileNameWithoutExtension());

        // A folder missing from categoryNames, e.g. one created since the last refresh, leaves the
        // selection unchanged.
        if (index >= 0)
            categoryBox.setSelectedId (index + 1, juce::dontSendNotification);
    }

    setVisible (true);
    // Typing replaces the proposed name; the arrow keys keep it.
    nameEditor->selectAll();
    nameFocus.give (*nameEditor);
}

void SavePresetWindow::categoryChanged()
{
    hideMessages();

    // "Add New..." chosen: empties the text so the typed category starts blank.
    if (categoryBox.getSelectedId() == categoryNames.size() + 1001)
    {
        categoryBox.setText ({}, juce::dontSendNotification);

        // The text field can only take the focus on screen.
        if (categoryBox.isShowing())
        {
            categoryBox.grabKeyboardFocus();
            categoryBox.showEditor();

            // The typing goes to the box's text field, also when the window gets its focus back later.
            if (auto* field = juce::Component::getCurrentlyFocusedComponent();
                field != nullptr && categoryBox.isParentOf (field))
                if (auto* destination = KeyboardDestination::of (*field))
                    destination->intend (*field);
        }
    }
}

bool SavePresetWindow::save (AmbrelAudioProcessor& processor, PresetControls& bar)
{
    const auto category = withoutReservedCharacters (categoryBox.getText()).trim();
    // If the window was never opened there is no field, so the name is empty and the call ends
    // below.
    const auto name = nameEditor != nullptr ? withoutReservedCharacters (nameEditor->getText()).trim() : juce::String();

    // A name that is empty after cleaning, such as "...", is ignored with no message.
    if (name.isEmpty())
        return false;

    if (!presets::namesFit (category, name))
    {
        showError (tooLongMessage);
        return false;
    }

    const auto file = presets::userPresetFile (bar.userPresetRoot, category, name);

    if (file == juce::File())
    {
        showError (refusedNameMessage);
        return false;
    }

    const bool existed = file.existsAsFile();

    // First SAVE on an existing file only shows the warning; a second SAVE while it is still
    // visible overwrites. Editing the name or changing the category hides it, so confirmation is
    // asked again.
    if (existed && !warningLabel.isVisible())
    {
        errorLabel.setVisible (false);
        warningLabel.setVisible (true);
        return false;
    }

    // Something other than a file in the way (a folder, a link pointing nowhere) counts as a failed write, and so
    // does a category folder that links out of the user preset folder: a save never writes through a link.
    const bool inside = presets::savesInsideFolder (file, bar.userPresetRoot);
    // Short-circuit order matters: nothing is created outside the folder, and an existing file is
    // not recreated.
    const bool created = inside && !existed && wholefile::createNew (file);

    if (!inside || (!existed && !created))
    {
        showError (failedWriteMessage);
        return false;
    }

    if (!processor.savePreset (file))
    {
        // Leaves no empty file behind; an existing preset stays as it was.
        if (created)
            file.deleteFile();

        showError (failedWriteMessage);
        return false;
    }

    // Refreshes the bar's lists and the category box so a newly made category folder appears in
    // both.
    bar.populateUserPresets();
    populateCategoryMenu();

    bar.currentPresetFile = file;
    bar.currentIsFactory = false;
    bar.currentPresetName = file.getFileNameWithoutExtension();
    bar.presetNameLabel.setText (bar.currentPresetName, juce::dontSendNotification);
    // indexOf gives -1 if the file is not in the refreshed user list.
    bar.currentIndex = bar.userPresetFiles.indexOf (file);

    hideMessages();
    // Hiding also starts the name field's disposal in visibilityChanged.
    setVisible (false);
    return true;
}

void SavePresetWindow::hideMessages()
{
    warningLabel.setVisible (false);
    errorLabel.setVisible (false);
}

void SavePresetWindow::showError (const juce::String& message)
{
    warningLabel.setVisible (false);
    errorLabel.setText (message, juce::dontSendNotification);
    errorLabel.setVisible (true);
}

void SavePresetWindow::paint (juce::Graphics& g) { g.fillAll (juce::Colours::black.withAlpha (0.5f)); }

void SavePresetWindow::resized()
{
    // Everything scales from a 994-pixel design; at 1988 pixels wide s is 2 and the panel is
    // 600x444, centred.
    const float s = (float)getWidth() / designWidth;
    const auto scaled = [s] (float measure) { return uihelpers::scaled (measure, s); };

    const int panelWidth = scaled (300.0f), panelHeight = scaled (222.0f);
    auto panel = juce::Rectangle<int> (getWidth() / 2 - panelWidth / 2, getHeight() / 2 - panelHeight / 2, panelWidth,
                                       panelHeight);

    windowBackground.setTransformToFit (panel.toFloat(), juce::RectanglePlacement::stretchToFit);

    titleLabel.setBounds (panel);
    titleLabel.setBorderSize ({scaled (5.0f), scaled (8.0f), 0, 0});
    titleLabel.setFont (juce::Font (16.0f * s, juce::Font::bold));

    using Placement = juce::RectanglePlacement;
    auto rows = panel;

    // The close button keeps at least smallestIcon + 2 pixels at tiny scales.
    const int closeSide = LookAndFeelDrawing::scaledAtLeast (20.0f, s, LookAndFeelDrawing::smallestIcon + 2);
    closeButton.setBounds (placeInRow (rows.removeFromTop (scaled (30.0f)).withTrimmedRight (scaled (8.0f)), closeSide,
                                       closeSide, Placement::xRight | Placement::yMid));
    LookAndFeelDrawing::fitIconButton (closeButton, s);

    const auto centred = [&] (juce::Component& component, float rowHeight, float width, float height)
    {
        component.setBounds (
            placeInRow (rows.removeFromTop (scaled (rowHeight)), scaled (width), scaled (height), Placement::centred));
    };

    centred (categoryLabel, 20.0f, 200.0f, 20.0f);
    centred (categoryBox, 30.0f, 200.0f, 20.0f);
    centred (nameCaptionLabel, 20.0f, 200.0f, 20.0f);
    // The name row is only reserved here; layOutNameEditor places the field in it when the field
    // exists.
    nameRow = rows.removeFromTop (scaled (30.0f));
    centred (saveButton, 30.0f, 100.0f, 20.0f);
    // The warning row spans 66 design pixels for its two lines; the error label shares its place.
    centred (warningLabel, 66.0f, 275.0f, 66.0f);
    errorLabel.setBounds (warningLabel.getBounds());

    categoryLabel.setFont (juce::Font (14.0f * s, juce::Font::bold));
    nameCaptionLabel.setFont (juce::Font (14.0f * s, juce::Font::bold));
    warningLabel.setFont (juce::Font (13.0f * s));
    errorLabel.setFont (juce::Font (13.0f * s));
    // Keeps the name field in step with the new scale.
    layOutNameEditor();
}

void SavePresetWindow::layOutNameEditor()
{
    if (nameEditor == nullptr)
        return;

    const float s = (float)getWidth() / designWidth;
    const auto scaled = [s] (float measure) { return uihelpers::scaled (measure, s); };
    // Tall enough for the text and the focus outline (2 px) above and below it at every size.
    const auto textHeight = juce::roundToInt (juce::Font (14.0f * s).getHeight());
    // Example: a text height of 16 needs 22 pixels, more than scaled (20) below about s 1.1.
    const auto fieldHeight = juce::jmax (scaled (20.0f), textHeight + 6);
    nameEditor->setBounds (placeInRow (nameRow, scaled (200.0f), fieldHeight, juce::RectanglePlacement::centred));
    // Text typed before a resize takes the new size too.
    nameEditor->applyFontToAllText (juce::Font (14.0f * s));
    // Margins follow the scale, and the text stands centred in the field at every size.
    nameEditor->setIndents (scaled (4.0f), juce::jmax (0, (nameEditor->getHeight() - 2 - textHeight) / 2));
}
