/*
 * Tests the impulse file browser by driving a real window on a headless display with mouse clicks
 * and key presses. Each test builds its own impulse folder and metadata cache through the fixture
 * and opens one or more browsers on it. The tests then check the rows shown under type filters and
 * column sorts, the highlight, double-click and key loading, and how heart clicks are written to
 * the cache. They also check painted colours, layout at each scale, background loading and
 * destruction mid-work. BrowserOnScreen turns table cells into browser coordinates so that clicks
 * pass through the window.
 */
#include "ImpulseFolderFixture.h"
#include "KeyboardTestHelpers.h"
#include "core/SharedTables.h"
#include "tools/HeadlessDisplay.h"
#include "ui/components/ImpulseFileBrowser.h"
#include "ui/components/ImpulseListCache.h"
#include "ui/components/SharedLookAndFeel.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using Item = std::vector<std::pair<juce::String, juce::String>>;

// The browser in a window of its own with the editor's look-and-feel, so the mouse reaches it as on screen.
struct BrowserOnScreen
{
    // Queued messages are dispatched once the browser is on the desktop, so anything it posted
    // while opening has run before a test starts clicking.
    BrowserOnScreen (const ImpulseFolderFixture& tree, int width = 600, int height = 400)
        : browser (tree.impulseFolder, tree.metadataFile)
    {
        browser.setBounds (0, 0, width, height);
        browser.addToDesktop (0);
        browser.setVisible (true);
        dispatchMessages();
    }

    PresetTable& table() { return browser.table; }

    // The list box gives the cell relative to its own top-left, and this converts it into browser
    // coordinates, because every click is sent through the browser's window.
    juce::Rectangle<int> cell (int columnId, int row)
    {
        return browser.getLocalArea (&table().listBox, table().listBox.getCellPosition (columnId, row, true));
    }

    void clickHeader (int columnId)
    {
        auto& header = table().listBox.getHeader();
        // The column is looked up by its index among visible columns, which is the index
        // getColumnPosition expects. One click on an unsorted column sorts it forwards, and a
        // second click on the sorted column reverses it.
        const auto column = header.getColumnPosition (header.getIndexOfColumnId (columnId, true));
        clickThroughWindow (header, column.getCentre());
        // The header reports a new sort asynchronously, so the table has only re-sorted once the
        // messages have been dispatched.
        dispatchMessages();
    }

    void chooseType (const juce::String& type)
    {
        // Combo IDs are the 1-based positions in types. A name missing from the list gives indexOf
        // -1 and therefore ID 0. The notification is synchronous, so the filter has been applied
        // before this returns.
        browser.typeFilter.setSelectedId (types.indexOf (type) + 1, juce::sendNotificationSync);
    }

    // Only the first numRows children of dataList count as shown; inOrder uses the same rule.
    juce::StringArray shownNames() { return itemNames (table().dataList, table().numRows); }

    // The order has to match the items of the type filter, because chooseType selects by position
    // in this array.
    static inline const juce::StringArray types{"All",   "Rooms",   "Halls",    "Plates",  "Springs",
                                                "Large", "Immense", "Rhythmic", "Textures"};

    // The editor's look-and-feel is the default one while it lives, as with an open editor.
    juce::SharedResourcePointer<SharedLookAndFeel> lookAndFeel;
    // The comma expression runs ignoreX11Errors during member initialisation. Members are built in
    // declaration order, so this happens after the look-and-feel exists and before the browser is
    // constructed.
    bool displayReady = (ignoreX11Errors(), true);
    // Declared last, the browser is destroyed first, while the shared look-and-feel is still
    // alive.
    ImpulseFileBrowser browser;
};

// 200 impulses, three of them halls, with two lengths that sort apart naturally and all three
// favourite states.
std::vector<Item> twoHundredItems()
{
    // The non-hall items cycle through these five types by i % 5, so i = 1 is a Plate and i = 4 is
    // a Texture.
    const juce::StringArray otherTypes{"Rooms", "Plates", "Springs", "Large", "Textures"};
    std::vector<Item> items;

    for (int i = 0; i < 200; ++i)
    {
        // The names drop the type's plural s and add the index, giving for example "Room 0",
        // "Plate 1" and "Hall 20".
        const bool hall = i == 20 || i == 90 || i == 150;
        const auto type = hall ? juce::String ("Halls") : otherTypes[i % otherTypes.size()];
        const auto name = (hall ? "Hall " : type.dropLastCharacters (1) + " ") + juce::String (i);
        // Items 7 and 8 get lengths whose text order and numeric order differ. Every other item
        // gets 0.5 + (i % 40) * 0.25, which runs from 0.5 to 10.25 and repeats every 40 items, so
        // items 0 and 40 tie and sorting falls back to the name.
        const juce::String length = i == 7   ? "9.50"
                                    : i == 8 ? "10.20"
                                             : impulse_list::formatLength (0.5 + (i % 40) * 0.25);
        Item item{{"Name", name},
                  {"Type", type},
                  {"Bank", "Bank"},
                  {"Length", length},
                  {"File", "Bank/" + type + "/" + name + ".wav"}};

        // The three favourite states rotate with i: i = 3 has no attribute, i = 4 has "0" and i =
        // 5 has "1".
        if (i % 3 != 0)
            item.push_back ({"Favourite", i % 3 == 1 ? "0" : "1"});

        items.push_back (item);
    }

    return items;
}

// True when every pair of neighbouring shown rows is in the order of less-or-equal.
::testing::AssertionResult
inOrder (const juce::XmlElement* data, int count,
         const std::function<int (const juce::XmlElement&, const juce::XmlElement&)>& compare)
{
    // Only the first count children are walked. The result is an AssertionResult, so a failure
    // names the first row that breaks the order together with the row before it.
    const juce::XmlElement* previous = nullptr;
    int row = 0;

    for (auto* item : data->getChildIterator())
    {
        if (row >= count)
            break;

        if (previous != nullptr && compare (*previous, *item) > 0)
            return ::testing::AssertionFailure() << "row " << row << " " << item->getStringAttribute ("Name")
                                                 << " after " << previous->getStringAttribute ("Name");
        previous = item;
        ++row;
    }

    return ::testing::AssertionSuccess();
}

int natural (const juce::XmlElement& a, const juce::XmlElement& b, const char* attribute)
{
    // compareNatural is called case-insensitively and compares runs of digits as numbers, so
    // "9.50" sorts before "10.20".
    return a.getStringAttribute (attribute).compareNatural (b.getStringAttribute (attribute), false);
}

int favouriteGroup (const juce::XmlElement& e)
{
    // Gives the rank that the favourite sort is expected to follow: no attribute 0, "0" 1, and any
    // other value 2.
    return !e.hasAttribute ("Favourite") ? 0 : e.getStringAttribute ("Favourite") == "0" ? 1 : 2;
}

// The colour left in a transparent pixel after painting each colour over it in turn.
juce::Colour composite (std::initializer_list<juce::Colour> layers)
{
    // The true argument clears the 1x1 image to transparent. Filling it with each layer in turn
    // blends the colours the same way the list paints its background, row colour and separator.
    juce::Image image (juce::Image::ARGB, 1, 1, true);
    juce::Graphics g (image);

    for (auto colour : layers)
        g.fillAll (colour);

    return image.getPixelAt (0, 0);
}

::testing::AssertionResult near (juce::Colour actual, juce::Colour expected, int tolerance = 2)
{
    // The tolerance is applied to each channel, alpha included, to absorb rounding in the
    // blending.
    const auto close = [tolerance] (int a, int b) { return std::abs (a - b) <= tolerance; };

    if (close (actual.getAlpha(), expected.getAlpha()) && close (actual.getRed(), expected.getRed()) &&
        close (actual.getGreen(), expected.getGreen()) && close (actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << actual.toDisplayString (true) << " expected "
                                         << expected.toDisplayString (true);
}
} // namespace

// Each case gets a fresh fixture and browser, so no case sees the sort or filter that another case
// left behind.
TEST (ImpulseBrowser, FilterSortAndColumnWidthEdgeCases)
{
    struct Case
    {
        const char* name;
        bool emptyFolder;
        std::function<void (BrowserOnScreen&)> act;
        std::function<void (BrowserOnScreen&)> check;
    };

    const Case cases[] = {
        {"Halls shows its three rows", false, [] (BrowserOnScreen& b) { b.chooseType ("Halls"); },
         [] (BrowserOnScreen& b)
         {
             // The three halls are compared after sorting the names, because this case does not
             // care about their order. The filter displays its text in capitals.
             EXPECT_EQ (b.table().numRows, 3);
             auto names = b.shownNames();
             names.sort (true);
             EXPECT_EQ (names, (juce::StringArray{"Hall 150", "Hall 20", "Hall 90"}));
             EXPECT_EQ (b.browser.typeFilter.getText(), "HALLS");
         }},
        {"All after Halls", false,
         [] (BrowserOnScreen& b)
         {
             // LENGTH is sorted first, so the check that follows proves the sort survives a filter
             // being narrowed and then widened again.
             b.clickHeader (PresetTable::lengthColumn);
             b.chooseType ("Halls");
             b.chooseType ("All");
         },
         [] (BrowserOnScreen& b)
         {
             EXPECT_EQ (b.table().numRows, 200);
             EXPECT_EQ (b.table().listBox.getNumRows(), 200);
             // Every row in the order the header shows (LENGTH), not the filter's.
             EXPECT_EQ (b.table().listBox.getHeader().getSortColumnId(), PresetTable::lengthColumn);
             EXPECT_TRUE (inOrder (b.table().dataList, 200,
                                   [] (const auto& x, const auto& y) {
                                       // Ties in length occur every 40 items and are broken by
                                       // name.
                                       return natural (x, y, "Length") != 0 ? natural (x, y, "Length")
                                                                            : natural (x, y, "Name");
                                   }));
             EXPECT_EQ (b.browser.typeFilter.getText(), "ALL");
         }},
        {"TYPE reversed reverses type and name", false,
         [] (BrowserOnScreen& b) { b.clickHeader (PresetTable::typeColumn); },
         [] (BrowserOnScreen& b)
         {
             // One click on TYPE leaves the sort backwards, which means the browser opens sorted
             // by TYPE forwards.
             EXPECT_FALSE (b.table().listBox.getHeader().isSortedForwards());
             EXPECT_TRUE (inOrder (b.table().dataList, 200,
                                   [] (const auto& x, const auto& y) {
                                       // Negating the whole comparison expects both the type and
                                       // the name tie-break to be reversed.
                                       return -(natural (x, y, "Type") != 0 ? natural (x, y, "Type")
                                                                            : natural (x, y, "Name"));
                                   }));
         }},
        {"LENGTH sorts numbers naturally", false,
         [] (BrowserOnScreen& b) { b.clickHeader (PresetTable::lengthColumn); },
         [] (BrowserOnScreen& b)
         {
             // The two rows are found over all children. row9 >= 0 confirms the 9.50 item is
             // present, so the row9 < row10 check cannot pass on two missing rows.
             int row9 = -1, row10 = -1, row = 0;

             for (auto* item : b.table().dataList->getChildIterator())
             {
                 row9 = item->getStringAttribute ("Length") == "9.50" ? row : row9;
                 row10 = item->getStringAttribute ("Length") == "10.20" ? row : row10;
                 ++row;
             }

             EXPECT_GE (row9, 0);
             EXPECT_LT (row9, row10) << "9.50 before 10.20";
             EXPECT_TRUE (inOrder (b.table().dataList, 200,
                                   [] (const auto& x, const auto& y) {
                                       return natural (x, y, "Length") != 0 ? natural (x, y, "Length")
                                                                            : natural (x, y, "Name");
                                   }));
         }},
        {"FAVOURITE orders no mark, 0, 1", false,
         [] (BrowserOnScreen& b) { b.clickHeader (PresetTable::favouriteColumn); },
         [] (BrowserOnScreen& b)
         {
             EXPECT_TRUE (inOrder (b.table().dataList, 200,
                                   [] (const auto& x, const auto& y)
                                   {
                                       // Favourite rank orders first and the name breaks ties, so
                                       // all unmarked items come before every "0" and every "1".
                                       const int groups = favouriteGroup (x) - favouriteGroup (y);
                                       return groups != 0 ? groups : natural (x, y, "Name");
                                   }));
         }},
        {"empty folder", true, [] (BrowserOnScreen&) {},
         [] (BrowserOnScreen& b)
         {
             // An empty folder gives an auto-size width of 40, which is below the column minimum
             // checked next.
             EXPECT_EQ (b.table().numRows, 0);
             EXPECT_EQ (b.table().getColumnAutoSizeWidth (PresetTable::nameColumn), 40);
             // The header keeps the column at its minimum width of 50.
             EXPECT_EQ (b.table().listBox.getHeader().getColumnWidth (PresetTable::nameColumn), 50);
         }},
    };

    // SCOPED_TRACE tags every failure inside this loop with the case's name.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ImpulseFolderFixture tree;

        // Without a written cache the fixture folder holds no items at all.
        if (!c.emptyFolder)
            tree.writeCache (twoHundredItems());

        BrowserOnScreen b (tree);
        c.act (b);
        c.check (b);
    }
}

// The highlighted impulse stays highlighted, in its new row, when a column header re-sorts the table; a type
// filter that leaves it out clears the highlight, since no row shows it.
TEST (ImpulseBrowser, HighlightFollowsItsImpulseThroughSortsAndFilters)
{
    ImpulseFolderFixture tree;
    tree.writeCache (twoHundredItems());
    BrowserOnScreen b (tree);
    // Returns an empty string when nothing is selected (row -1) or when the selection lies beyond
    // the shown rows.
    const auto highlightedName = [&]
    {
        const int row = b.table().listBox.getSelectedRow();
        return row >= 0 && row < b.table().numRows ? b.shownNames()[row] : juce::String();
    };

    // The browser opens sorted by type, and halls sort first (H before L, P, R, S, T), so rows 0
    // to 2 are the halls and row 7 is not one.
    clickThroughWindow (b.browser, b.cell (PresetTable::nameColumn, 7).getCentre());
    const auto name = highlightedName();
    ASSERT_TRUE (name.isNotEmpty());

    // NAME is clicked twice so that the highlight is followed through both directions of one sort.
    for (const int column : {PresetTable::lengthColumn, PresetTable::nameColumn, PresetTable::nameColumn})
    {
        b.clickHeader (column);
        EXPECT_EQ (highlightedName(), name) << "sorted by column " << column;
    }

    // Guards against a trivial pass: had the item stayed at row 7, following it would prove
    // nothing.
    EXPECT_NE (b.table().listBox.getSelectedRow(), 7) << "the sorts left it where it was";
    b.chooseType ("Halls");
    EXPECT_EQ (b.table().listBox.getSelectedRow(), -1) << name << " is not a hall";
    // The window is taken off the desktop before b goes out of scope.
    b.browser.removeFromDesktop();
}

TEST (ImpulseBrowser, DoubleClickOnAnyColumnChoosesTheRowsFile)
{
    ImpulseFolderFixture tree;
    tree.addImpulse ("Factory/Halls/Hall.wav", 4800);
    tree.addImpulse ("Factory/Rooms/Room.wav", 4800);
    BrowserOnScreen b (tree);
    int chosen = 0;
    // Each pass resets chosenFile and records the count beforehand, so a value left by an earlier
    // double-click cannot satisfy the checks.
    b.table().onFileChosen = [&] { ++chosen; };

    for (int row = 0; row < 2; ++row)
        for (const int column : {PresetTable::nameColumn, PresetTable::typeColumn, PresetTable::lengthColumn,
                                 PresetTable::favouriteColumn})
        {
            // The File attribute is a path relative to the impulse folder.
            const auto expected = tree.impulseFolder.getChildFile (
                b.table().dataList->getChildElement (row)->getStringAttribute ("File"));
            b.table().chosenFile = juce::File();
            const int before = chosen;

            // The heart cell is double-clicked on its margin, beside the button.
            const auto area = b.cell (column, row);
            const auto point =
                column == PresetTable::favouriteColumn ? area.getTopLeft() + juce::Point<int> (1, 1) : area.getCentre();
            // The final argument asks for two clicks, making this a double-click.
            clickThroughWindow (b.browser, point, 2);

            EXPECT_EQ (chosen, before + 1) << "row " << row << " column " << column;
            EXPECT_EQ (b.table().chosenFile, expected) << "row " << row << " column " << column;
            // Confirms that the chosen path points at the wave file the fixture actually wrote.
            EXPECT_TRUE (b.table().chosenFile.existsAsFile());
        }
}

// Keys as on screen: after a double-click on a row the table has the keyboard; Down moves the highlight, Return
// loads the highlighted row and never toggles a heart (nor writes the cache); Escape closes the browser.
TEST (ImpulseBrowser, ReturnLoadsTheHighlightedRowAndEscapeCloses)
{
    ImpulseFolderFixture tree;
    tree.addImpulse ("Factory/Rooms/Parking Garage.wav", 4800);
    tree.addImpulse ("Factory/Rooms/Stairwell.wav", 4800);
    BrowserOnScreen b (tree);
    // Key presses only reach the browser once it holds focus, so the test stops here if showing it
    // focused fails.
    ASSERT_TRUE (keytest::showFocused (b.browser));
    juce::Array<juce::File> chosen;
    b.table().onFileChosen = [&] { chosen.add (b.table().chosenFile); };
    int closed = 0;
    b.browser.onClose = [&] { ++closed; };

    const auto rowFile = [&] (int row) {
        return tree.impulseFolder.getChildFile (b.table().dataList->getChildElement (row)->getStringAttribute ("File"));
    };
    // A snapshot of the cache, compared after Return to show that no favourite was written.
    const auto cache = tree.metadataFile.loadFileAsString();

    // The double-click loads row 0 and also gives the table the keyboard for the keys that follow.
    clickThroughWindow (b.browser, b.cell (PresetTable::nameColumn, 0).getCentre(), 2);
    ASSERT_EQ (chosen.size(), 1);
    EXPECT_EQ (chosen[0], rowFile (0));

    // Down moves the highlight from row 0 to row 1. Only Return and Escape must report that they
    // handled the key.
    keytest::press (b.browser, juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_TRUE (keytest::press (b.browser, juce::KeyPress (juce::KeyPress::returnKey)));
    ASSERT_EQ (chosen.size(), 2);
    EXPECT_EQ (chosen[1], rowFile (1));
    EXPECT_EQ (tree.metadataFile.loadFileAsString(), cache) << "a heart was toggled";

    EXPECT_TRUE (keytest::press (b.browser, juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (closed, 1);
    EXPECT_FALSE (b.browser.isVisible());
    b.browser.removeFromDesktop();
}

TEST (ImpulseBrowser, CloseButtonCallsOnCloseThenHides)
{
    ImpulseFolderFixture tree;
    BrowserOnScreen b (tree);
    bool visibleDuringCallback = false;
    int calls = 0;
    // The browser's visibility is recorded at call time, which shows that onClose runs before the
    // browser hides.
    b.browser.onClose = [&]
    {
        ++calls;
        visibleDuringCallback = b.browser.isVisible();
    };

    clickThroughWindow (b.browser, b.browser.closeButton.getBounds().getCentre());

    EXPECT_EQ (calls, 1);
    EXPECT_TRUE (visibleDuringCallback);
    EXPECT_FALSE (b.browser.isVisible());
}

TEST (ImpulseBrowser, HeartClicksRewriteTheCacheInDisplayedOrder)
{
    ImpulseFolderFixture tree;
    tree.addImpulse ("Factory/Halls/Hall A.wav", 480);
    tree.addImpulse ("Factory/Halls/Hall B.wav", 480);
    tree.addImpulse ("Factory/Rooms/Room C.wav", 480);

    {
        BrowserOnScreen b (tree);
        // The first click sorts NAME forwards and the second reverses it, giving C, B, A.
        b.clickHeader (PresetTable::nameColumn);
        b.clickHeader (PresetTable::nameColumn); // NAME backwards
        ASSERT_EQ (b.shownNames(), (juce::StringArray{"Room C", "Hall B", "Hall A"}));

        // Hearting row 1 (Hall B) rewrites the cache in displayed order. Room C, never clicked,
        // gets no attribute.
        clickThroughWindow (b.browser, b.cell (PresetTable::favouriteColumn, 1).getCentre());
        auto written = tree.readCache();
        auto* data = impulse_list::findDataList (written.get());
        EXPECT_EQ (itemNames (data, 3), (juce::StringArray{"Room C", "Hall B", "Hall A"}));
        EXPECT_EQ (data->getChildElement (1)->getStringAttribute ("Favourite"), "1");
        EXPECT_FALSE (data->getChildElement (0)->hasAttribute ("Favourite"));

        // A second click unmarks; the attribute stays, as 0.
        clickThroughWindow (b.browser, b.cell (PresetTable::favouriteColumn, 1).getCentre());
        written = tree.readCache();
        EXPECT_EQ (impulse_list::findDataList (written.get())->getChildElement (1)->getStringAttribute ("Favourite"),
                   "0");

        // With the folder unwritable the mark stays in memory, silently.
        clickThroughWindow (b.browser, b.cell (PresetTable::favouriteColumn, 2).getCentre());
        const auto settings = tree.metadataFile.getParentDirectory();
        const auto before = tree.metadataFile.loadFileAsString();
        const auto moved = settings.getSiblingFile ("moved settings");
        // Mode 0555 removes write permission from the settings folder. The probe file can only be
        // created when the process ignores permission bits, as root does.
        chmod (settings.getFullPathName().toRawUTF8(), 0555);
        const bool rootIgnoresModes = settings.getChildFile ("probe").create().wasOk();

        if (rootIgnoresModes)
        {
            // Permission bits don't bind root: a plain file where the folder was fails every write the same way.
            chmod (settings.getFullPathName().toRawUTF8(), 0755);
            // The folder is moved aside and a text file is put at its path, so every write into it
            // fails whoever the process runs as.
            settings.moveFileTo (moved);
            settings.replaceWithText ("not a folder");
        }

        // The click on row 0 (Room C) happens after the folder has become unwritable.
        clickThroughWindow (b.browser, b.cell (PresetTable::favouriteColumn, 0).getCentre());
        EXPECT_EQ (b.table().dataList->getChildElement (0)->getStringAttribute ("Favourite"), "1");
        // updateContent refreshes the cells from the data, so the heart's toggle state is read
        // back from the in-memory mark rather than only from the button's own click.
        b.table().listBox.updateContent();
        auto* heart = dynamic_cast<PresetTable::FavouriteColumnCustomComponent*> (
            b.table().listBox.getCellComponent (PresetTable::favouriteColumn, 0));
        ASSERT_NE (heart, nullptr);
        EXPECT_TRUE (heart->button.getToggleState());

        // Restores the folder in the reverse order of the steps above and removes the probe that
        // showed root ignores modes.
        if (rootIgnoresModes)
        {
            settings.deleteFile();
            moved.moveFileTo (settings);
            settings.getChildFile ("probe").deleteFile();
        }

        // Restores write permission in both branches.
        chmod (settings.getFullPathName().toRawUTF8(), 0755);
        // before was read after the click on row 2, so a match shows that only the click on row 0
        // was kept out of the file.
        EXPECT_EQ (tree.metadataFile.loadFileAsString(), before) << "nothing written";
    }

    // Without the file the next browser scans again and the marks are gone.
    tree.metadataFile.deleteFile();
    BrowserOnScreen again (tree);
    EXPECT_EQ (again.table().numRows, 3);

    for (auto* item : again.table().dataList->getChildIterator())
        EXPECT_FALSE (item->hasAttribute ("Favourite"));
}

// Two instances' browsers open on one cache: each heart click writes its one mark into what the file holds
// then, so neither instance's marks are lost, and the browser that writes shows the other's marks.
TEST (ImpulseBrowser, TwoBrowsersKeepEachOthersFavourites)
{
    ImpulseFolderFixture tree;
    tree.addImpulse ("Factory/Halls/a.wav", 480);
    tree.addImpulse ("Factory/Halls/b.wav", 480);
    tree.addImpulse ("Factory/Halls/c.wav", 480);

    // Two browsers share one fixture and therefore one cache file.
    BrowserOnScreen first (tree), second (tree);
    // Side by side, as two windows of one pointer.
    second.browser.setTopLeftPosition (650, 0);
    dispatchMessages();
    ASSERT_EQ (first.shownNames(), (juce::StringArray{"a", "b", "c"}));
    ASSERT_EQ (second.shownNames(), (juce::StringArray{"a", "b", "c"}));

    // Builds "name=mark" with "-" when the attribute is absent. The entries are sorted, so the
    // result does not depend on row order.
    const auto marks = [] (const juce::XmlElement* data)
    {
        juce::StringArray marked;

        for (auto* item : data->getChildIterator())
            marked.add (item->getStringAttribute ("Name") + "=" + item->getStringAttribute ("Favourite", "-"));

        marked.sort (false);
        return marked.joinIntoString (" ");
    };

    // The second browser marks a, then the first marks b without having seen a's mark. The file
    // and the first browser's list must both end up with a and b marked.
    clickThroughWindow (second.browser, second.cell (PresetTable::favouriteColumn, 0).getCentre());
    clickThroughWindow (first.browser, first.cell (PresetTable::favouriteColumn, 1).getCentre());
    auto written = tree.readCache();
    EXPECT_EQ (marks (impulse_list::findDataList (written.get())), "a=1 b=1 c=-");
    EXPECT_EQ (marks (first.table().dataList), "a=1 b=1 c=-");

    // Unmarking in one browser is not undone by the other's next mark.
    clickThroughWindow (first.browser, first.cell (PresetTable::favouriteColumn, 0).getCentre());
    clickThroughWindow (second.browser, second.cell (PresetTable::favouriteColumn, 2).getCentre());
    written = tree.readCache();
    EXPECT_EQ (marks (impulse_list::findDataList (written.get())), "a=0 b=1 c=1");
}

TEST (ImpulseBrowser, PaintsSelectionSeparatorsAndHearts)
{
    ImpulseFolderFixture tree;
    tree.addImpulse ("Factory/Halls/Hall.wav", 112608);
    tree.addImpulse ("Factory/Rooms/Room.wav", 4800);
    BrowserOnScreen b (tree);
    auto& list = b.table().listBox;
    // A click on row 0 selects it, so row 0 is painted in the selection colour and row 1 is not.
    clickThroughWindow (b.browser, b.cell (PresetTable::lengthColumn, 0).getCentre());
    ASSERT_TRUE (list.isRowSelected (0));

    const auto background = b.lookAndFeel->mainLnF.findColour (juce::ListBox::backgroundColourId);
    // The selection colour is the list background blended a quarter of the way towards
    // mainHighlightColour.
    const auto selected = background.interpolatedWith (mainHighlightColour, 0.25f);
    const auto image = list.createComponentSnapshot (list.getLocalBounds(), true, 1.0f);

    for (int row = 0; row < 2; ++row)
    {
        const auto cell = list.getCellPosition (PresetTable::lengthColumn, row, true);
        const int y = cell.getCentreY();
        // An unselected row paints nothing of its own, so transparent black stands in as its
        // layer.
        const auto rowColour = row == 0 ? selected : juce::Colours::transparentBlack;

        // Free space at the cell's right end, then the separator in its last pixel column.
        EXPECT_TRUE (near (image.getPixelAt (cell.getRight() - 3, y), composite ({background, rowColour})))
            << "row " << row;
        // The separator is the background colour painted over the row in the cell's last pixel
        // column, while the pixel three from the right edge is free space showing only the
        // background and row layers.
        EXPECT_TRUE (near (image.getPixelAt (cell.getRight() - 1, y), composite ({background, rowColour, background})))
            << "row " << row;
    }

    // Each heart state in its own colour: on a transparent image every opaque pixel carries it.
    auto* heart = dynamic_cast<PresetTable::FavouriteColumnCustomComponent*> (
        list.getCellComponent (PresetTable::favouriteColumn, 1));
    ASSERT_NE (heart, nullptr);

    // Each entry pairs a toggle state and a button state with the one colour the heart must show
    // in that combination.
    const std::tuple<const char*, bool, juce::Button::ButtonState, juce::Colour> states[] = {
        {"off", false, juce::Button::buttonNormal, juce::Colour (0xff6f6f71)},
        {"over", false, juce::Button::buttonOver, juce::Colour (0xffa8a8a8)},
        {"on", true, juce::Button::buttonNormal, juce::Colour (0xffc71585)},
    };

    for (const auto& [name, on, state, colour] : states)
    {
        // setState forces the hover look without needing a mouse over the button.
        heart->button.setToggleState (on, juce::dontSendNotification);
        heart->button.setState (state);
        juce::Image picture (juce::Image::ARGB, heart->getWidth(), heart->getHeight(), true);
        juce::Graphics g (picture);
        heart->paintEntireComponent (g, false);

        int opaque = 0, wrong = 0;

        for (int y = 0; y < picture.getHeight(); ++y)
            for (int x = 0; x < picture.getWidth(); ++x)
                if (const auto p = picture.getPixelAt (x, y); p.getAlpha() >= 160)
                {
                    ++opaque;
                    wrong += near (p.withAlpha ((juce::uint8)255), colour, 6) ? 0 : 1;
                }

        // More than ten opaque pixels are required, so a heart that paints nothing cannot pass on
        // zero wrong pixels.
        EXPECT_GT (opaque, 10) << name;
        EXPECT_EQ (wrong, 0) << name;
    }
}

// At scale 1.0 the close button is 20 square at x = 575 (600 - 5 - 20), and scale 0.5 halves it to
// 10 at 287. The last case is too small for the layout, and its widths bottom out at zero.
TEST (ImpulseBrowser, LayoutFollowsScale)
{
    struct Case
    {
        float scale;
        int width, height;
        juce::Rectangle<int> close, label, filter, table;
    };

    const Case cases[] = {
        {0.5f, 300, 200, {287, 3, 10, 10}, {3, 6, 45, 12}, {48, 6, 58, 12}, {8, 26, 284, 166}},
        {1.0f, 600, 400, {575, 5, 20, 20}, {5, 10, 90, 25}, {95, 10, 118, 25}, {15, 50, 570, 335}},
        {2.0f, 1200, 800, {1150, 10, 40, 40}, {10, 20, 181, 50}, {191, 20, 236, 50}, {30, 100, 1140, 670}},
        {1.0f, 20, 10, {10, 5, 5, 5}, {5, 10, 0, 0}, {5, 10, 0, 0}, {15, 25, 0, 0}},
    };

    ImpulseFolderFixture tree;
    ImpulseFileBrowser browser (tree.impulseFolder, tree.metadataFile);

    for (const auto& c : cases)
    {
        // scale is set directly and resized is called explicitly, so layout runs with the new
        // scale even where setBounds alone might not trigger it.
        browser.scale = c.scale;
        browser.setBounds (0, 0, c.width, c.height);
        browser.resized();
        SCOPED_TRACE (c.scale);
        EXPECT_EQ (browser.panel.getBounds(), juce::Rectangle<int> (0, 0, c.width, c.height));
        EXPECT_EQ (browser.closeButton.getBounds(), c.close);
        EXPECT_EQ (browser.typeFilterLabel.getBounds(), c.label);
        EXPECT_EQ (browser.typeFilter.getBounds(), c.filter);
        EXPECT_EQ (browser.table.getBounds(), c.table);
    }
}

// The browser is destroyed right after a heart click, with its row components still alive, and
// queued messages are then dispatched against it. The test passes if nothing crashes.
TEST (ImpulseBrowser, DestroyedWithRowComponentsAlive)
{
    ImpulseFolderFixture tree;
    tree.writeCache (twoHundredItems());
    auto b = std::make_unique<BrowserOnScreen> (tree);
    ASSERT_NE (b->table().listBox.getCellComponent (PresetTable::favouriteColumn, 0), nullptr);
    clickThroughWindow (b->browser, b->cell (PresetTable::favouriteColumn, 0).getCentre());
    b.reset();
    dispatchMessages();
}

// The editor's browser reads its list on a thread of its own: no rows until it arrives, then the
// same rows, order and filter as a list read at once; a cache without items is rebuilt there; a
// browser deleted while it reads never gets its list.
TEST (ImpulseBrowser, ListReadInTheBackgroundThreads)
{
    // Runs the message loop in 5 ms turns, up to 2000 of them, so a list posted from the reading
    // thread can arrive.
    const auto waitUntilLoaded = [] (const PresetTable& table)
    {
        for (int turn = 0; turn < 2000 && !table.isLoaded(); ++turn)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        return table.isLoaded();
    };

    ImpulseFolderFixture tree;
    tree.writeCache (twoHundredItems());

    // The type and the sort chosen while the list is read, if any: the rows arrive in the order shown.
    const struct
    {
        juce::String type;
        int sortColumn;
        int rows;
    } cases[] = {{{}, 0, 200},
                 {{}, PresetTable::nameColumn, 200},
                 {"All", 0, 200},
                 {"Halls", 0, 3},
                 {"Halls", -PresetTable::lengthColumn, 3}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.type + " " + juce::String (c.sortColumn));
        // The default browser reads its list at once. Both browsers get the same filter and sort,
        // so the one reading later must end up matching it.
        ImpulseFileBrowser now (tree.impulseFolder, tree.metadataFile);
        ImpulseFileBrowser later (tree.impulseFolder, tree.metadataFile, PresetTable::Loading::inBackground);

        for (auto* browser : {&now, &later})
            browser->setBounds (0, 0, 600, 400);

        // Straight after construction the background browser has no list yet.
        EXPECT_FALSE (later.table.isLoaded());
        EXPECT_EQ (later.table.getNumRows(), 0);

        for (auto* browser : {&now, &later})
        {
            if (c.type.isNotEmpty())
                browser->typeFilter.setSelectedId (BrowserOnScreen::types.indexOf (c.type) + 1,
                                                   juce::sendNotificationSync);

            if (c.sortColumn != 0)
                browser->table.listBox.getHeader().setSortColumnId (std::abs (c.sortColumn), c.sortColumn > 0);
        }

        ASSERT_TRUE (waitUntilLoaded (later.table));
        // The header reports a new sort asynchronously.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        EXPECT_EQ (later.table.getNumRows(), c.rows);
        EXPECT_EQ (itemNames (later.table.dataList, later.table.getNumRows()),
                   itemNames (now.table.dataList, now.table.getNumRows()));
        // Matching name column widths show that the column is auto-sized again once the background
        // list arrives.
        EXPECT_EQ (later.table.listBox.getHeader().getColumnWidth (PresetTable::nameColumn),
                   now.table.listBox.getHeader().getColumnWidth (PresetTable::nameColumn));
    }

    // An empty list is scanned again and written.
    ImpulseFolderFixture scanned;
    scanned.addImpulse ("Bank/Halls/Hall.wav", 4800);
    scanned.addImpulse ("Bank/Rooms/Room.wav", 4800);
    // A cache with no items is written, which the background reader must rebuild from the two
    // impulses on disk and write back.
    scanned.writeCache ({});
    {
        ImpulseFileBrowser browser (scanned.impulseFolder, scanned.metadataFile, PresetTable::Loading::inBackground);
        ASSERT_TRUE (waitUntilLoaded (browser.table));
        EXPECT_EQ (browser.table.getNumRows(), 2);
        EXPECT_EQ (impulse_list::findDataList (scanned.readCache().get())->getNumChildElements(), 2);
    }

    // Deleted while reading, at once and a moment later; what they posted finds no browser.
    for (int wait : {0, 0, 1, 2, 5})
    {
        ImpulseFileBrowser browser (tree.impulseFolder, tree.metadataFile, PresetTable::Loading::inBackground);
        juce::Thread::sleep (wait);
    }

    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
}
