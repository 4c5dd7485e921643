/*
 * Tests the impulse list cache that PresetTable reads or builds. A scan of the impulse folder
 * writes an IR_FILE_DATA document with one ITEM per accepted file, carrying Name, Type, Bank,
 * Length and File. Each test builds a throwaway folder through ImpulseFolderFixture and constructs
 * a PresetTable on it. It then checks the cache file on disk, the rows in dataList, or what a
 * double click on a row chooses. A cache that parses and has items is used as written, so the
 * order in which each test creates files and tables matters.
 */
#include "ImpulseFolderFixture.h"
#include "core/Paths.h"
#include "dsp/ImpulseLoading.h"
#include "ui/components/ImpulseListCache.h"
#include "ui/components/PresetTable.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
// Attribute names in the element's own order, so the comparison below also checks the order Name,
// Type, Bank, Length, File.
juce::StringArray attributeNames (const juce::XmlElement& item)
{
    juce::StringArray names;

    for (int i = 0; i < item.getNumAttributes(); ++i)
        names.add (item.getAttributeName (i));

    return names;
}

// Returns null when data is null or no child has that Name, so callers can ASSERT on the result.
const juce::XmlElement* itemNamed (const juce::XmlElement* data, const juce::String& name)
{
    return data != nullptr ? data->getChildByAttribute ("Name", name) : nullptr;
}

// A tree with every kind of entry the scan meets: accepted files at several depths, files no reader
// accepts, damaged headers, a FIFO and links to folders.
struct ScannedTree : ImpulseFolderFixture
{
    // Seven of these files are expected in the list; the rest must be skipped without ending the
    // scan.
    ScannedTree()
    {
        // 112608 samples at the default 48000 Hz is 2.346 s, which the cache must round to "2.35".
        addImpulse ("Bank A/Halls/Big Hall.wav", 112608);    // 2.346 s
        addImpulse ("Bank A/Halls/Tiny.WAV", 192);           // 0.004 s
        // 96000 samples at 8000 Hz gives 12 s, so Length has to come from the file's own rate.
        addImpulse ("Bank A/Halls/Long.wav", 96000, 8000.0); // 12 s
        addImpulse ("Bank A/Direct.wav", 4800);              // directly in the bank folder
        addImpulse ("Bank A/Deep/Middle/Rooms/Deep Room.wav", 4800);
        // The dotted folder names must come out as bank "Vintage" and type "Plates", without the
        // part after the dot.
        addImpulse ("Vintage.v2/Plates.old/Plate.wav", 24000);
        addImpulse ("Loose.wav", 4800); // not inside a bank folder

        const auto halls = impulseFolder.getChildFile ("Bank A/Halls");
        // A stereo 24-bit AIFF shows that formats other than WAV are scanned; 4800 samples at 48
        // kHz lists as "0.10".
        juce::AiffAudioFormat aiff;
        impulse_test_files::writeAudio (aiff, halls.getChildFile ("Aiff Hall.aiff"),
                                        impulse_test_files::sine (2, 4800, 48000.0, 220.0, 0.5f), 48000.0, 24);
        // Both files carry audio extensions but hold no audio, so the scan has to open each file
        // rather than go by its name.
        halls.getChildFile ("Song.mp3").replaceWithText ("ID3 not really audio");
        halls.getChildFile ("Text.wav").replaceWithText ("no reader accepts this");
        // A header claiming a sample rate of 2; it is absent from listedNames.
        impulse_test_files::writeCraftedWav (halls.getChildFile ("Two Hertz.wav"), 1, 2, 16, 200, 200);
        // A header claiming a huge data size, also absent from the list.
        impulse_test_files::writeCraftedWav (halls.getChildFile ("Four Gig.wav"), 1, 48000, 16, 0xfffffff0u, 200);
        // On POSIX, opening a FIFO for reading blocks until a writer appears, so a scan that
        // opened it would hang the test.
        mkfifo (halls.getChildFile ("Pipe.wav").getFullPathName().toRawUTF8(), 0644);

        // A link back up inside a bank and a linked bank: both would list files twice or loop.
        impulseFolder.getChildFile ("Bank A").createSymbolicLink (halls.getChildFile ("Loop"), true);
        // Linked Bank points at Bank A, so following it would list every Bank A file a second
        // time.
        impulseFolder.getChildFile ("Bank A").createSymbolicLink (impulseFolder.getChildFile ("Linked Bank"), true);
    }

    // Kept in alphabetical order because the test sorts the scanned names before comparing. Loose
    // is absent because it lies outside any bank folder.
    static inline const juce::StringArray listedNames{"Aiff Hall", "Big Hall", "Deep Room", "Direct",
                                                      "Long",      "Plate",    "Tiny"};
};
} // namespace

// The cache starts out missing, so building the table scans the tree and writes the file. The test
// reads the file back rather than the table's in-memory list.
TEST (ImpulseListCache, ScanListsAcceptedFilesWithTheirAttributes)
{
    ScannedTree tree;
    PresetTable table (tree.impulseFolder, tree.metadataFile);

    const auto written = tree.readCache();
    ASSERT_NE (written, nullptr);
    EXPECT_EQ (written->getTagName(), "IR_FILE_DATA");
    const auto* data = written->getChildByName ("DATA");
    ASSERT_NE (data, nullptr);

    // 100 is well above the seven expected items, so any extra entry would make the lists differ.
    auto names = itemNames (data, 100);
    names.sort (true);
    EXPECT_EQ (names, ScannedTree::listedNames);
    EXPECT_EQ (table.numRows, ScannedTree::listedNames.size());

    for (auto* item : data->getChildIterator())
        EXPECT_EQ (attributeNames (*item), (juce::StringArray{"Name", "Type", "Bank", "Length", "File"}))
            << item->getStringAttribute ("Name");

    struct Expected
    {
        const char *name, *type, *bank, *length, *file;
    };

    // Type is the folder holding the file, or the bank itself for a file directly inside it. Bank
    // is the first folder below the impulse folder. File is relative to the impulse folder and
    // keeps the case of the file name, as in Tiny.WAV.
    const Expected expected[] = {
        {"Big Hall", "Halls", "Bank A", "2.35", "Bank A/Halls/Big Hall.wav"},
        {"Tiny", "Halls", "Bank A", "0.00", "Bank A/Halls/Tiny.WAV"},
        {"Long", "Halls", "Bank A", "12.00", "Bank A/Halls/Long.wav"},
        {"Aiff Hall", "Halls", "Bank A", "0.10", "Bank A/Halls/Aiff Hall.aiff"},
        {"Direct", "Bank A", "Bank A", "0.10", "Bank A/Direct.wav"},
        {"Deep Room", "Rooms", "Bank A", "0.10", "Bank A/Deep/Middle/Rooms/Deep Room.wav"},
        {"Plate", "Plates", "Vintage", "0.50", "Vintage.v2/Plates.old/Plate.wav"},
    };

    for (const auto& e : expected)
    {
        const auto* item = itemNamed (data, e.name);
        ASSERT_NE (item, nullptr) << e.name;
        EXPECT_EQ (item->getStringAttribute ("Type"), e.type) << e.name;
        EXPECT_EQ (item->getStringAttribute ("Bank"), e.bank) << e.name;
        EXPECT_EQ (item->getStringAttribute ("Length"), e.length) << e.name;
        EXPECT_EQ (item->getStringAttribute ("File"), e.file) << e.name;

        // Every listed path reaches its file, which the impulse loader reads.
        const auto file = tree.impulseFolder.getChildFile (e.file);
        // A format manager with the basic readers registered is built for each item, since
        // readImpulseFile takes one.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        EXPECT_EQ (impulse_loading::readImpulseFile (formats, file, 48000.0).status,
                   impulse_loading::ReadStatus::loaded)
            << e.file;
    }
}

// 2.346 rounds up to "2.35" and 0.004 down to "0.00". The half case 0.005 goes up to "0.01", and
// 59.999 carries into "60.00".
TEST (ImpulseListCache, LengthHasTwoDecimalsRoundedHalfUp)
{
    const std::pair<double, const char*> cases[] = {
        {2.346, "2.35"}, {0.004, "0.00"}, {12.0, "12.00"}, {0.8, "0.80"}, {0.005, "0.01"}, {59.999, "60.00"},
    };

    for (const auto& [seconds, text] : cases)
        EXPECT_EQ (impulse_list::formatLength (seconds), text) << seconds;
}

TEST (ImpulseListCache, WrittenInTheFrameworksDefaultXmlFormat)
{
    ImpulseFolderFixture tree;
    tree.addImpulse ("Factory/Halls/A Rather Long Hall Name For Wrapping.wav", 4800);
    PresetTable table (tree.impulseFolder, tree.metadataFile);

    const auto text = tree.metadataFile.loadFileAsString();
    // juce::XmlElement writes this declaration line and Windows line ends by default.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text;
    // Once every \r\n is removed, no \n may remain, so no line ends in a bare newline.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n')) << "every line ends in \\r\\n";

    // The item's attributes no longer fit on one line and continue on further lines.
    juce::StringArray lines;
    // Splitting on \r and \n separately leaves an empty token between them, and the next line
    // removes those tokens.
    lines.addTokens (text, "\r\n", {});
    lines.removeEmptyStrings();
    int itemLine = 0;

    // Finds the first line holding an ITEM tag. If there is none, itemLine reaches lines.size()
    // and the ASSERT below fails.
    while (itemLine < lines.size() && !lines[itemLine].contains ("<ITEM"))
        ++itemLine;

    ASSERT_LT (itemLine + 1, lines.size());
    // The long name pushes the attributes past the writer's line width, so File lands on a later
    // line.
    EXPECT_FALSE (lines[itemLine].contains ("File=")) << lines[itemLine];
    EXPECT_TRUE (lines[itemLine + 1].trimStart().isNotEmpty());
}

// A missing, empty or unusable cache is rebuilt from the folder; a valid one is used as it stands.
TEST (ImpulseListCache, RebuiltOnlyWhenMissingEmptyOrUnreadable)
{
    struct Case
    {
        const char* name;
        std::function<void (const juce::File&)> prepare;
        bool fileRewritten;
    };

    // Each prepare sets up the metadata path before the table is built, and fileRewritten says
    // whether the rebuilt list must then be on disk. In the folder case the path can't hold a
    // file, yet the table must still list both scanned impulses.
    const Case cases[] = {
        {"missing", [] (const juce::File&) {}, true},
        {"empty", [] (const juce::File& f) { f.replaceWithText ({}); }, true},
        {"not XML", [] (const juce::File& f) { f.replaceWithText ("Name=Hall, Type=Halls"); }, true},
        {"no DATA child", [] (const juce::File& f) { f.replaceWithText ("<IR_FILE_DATA><ITEMS/></IR_FILE_DATA>"); },
         true},
        {"DATA without items", [] (const juce::File& f) { f.replaceWithText ("<IR_FILE_DATA><DATA/></IR_FILE_DATA>"); },
         true},
        {"a folder", [] (const juce::File& f) { f.createDirectory(); }, false},
    };

    for (const auto& c : cases)
    {
        ImpulseFolderFixture tree;
        tree.addImpulse ("Factory/Rooms/Room One.wav", 4800);
        tree.addImpulse ("Factory/Halls/Hall One.wav", 4800);
        // The settings folder must exist before prepare can write or create anything at the path.
        tree.metadataFile.getParentDirectory().createDirectory();
        c.prepare (tree.metadataFile);

        PresetTable table (tree.impulseFolder, tree.metadataFile);
        EXPECT_EQ (table.numRows, 2) << c.name;
        // The rebuilt list is expected in this order, Hall One before Room One.
        EXPECT_EQ (itemNames (table.dataList, 2), (juce::StringArray{"Hall One", "Room One"})) << c.name;

        const auto written = tree.readCache();
        // Short-circuiting means findDataList runs only on a parsed document. The folder case must
        // give no document, matching fileRewritten being false.
        EXPECT_EQ (written != nullptr && impulse_list::findDataList (written.get())->getNumChildElements() == 2,
                   c.fileRewritten)
            << c.name;
        // In the folder case the directory must still stand; it must not have been replaced by a
        // file.
        EXPECT_TRUE (c.fileRewritten || tree.metadataFile.isDirectory()) << c.name;
    }

    // A valid cache is trusted: a file added later is not listed.
    ImpulseFolderFixture tree;
    tree.addImpulse ("Factory/Rooms/Room One.wav", 4800);
    {
        // The inner scope ends the first table before the second table opens the cache it wrote.
        PresetTable first (tree.impulseFolder, tree.metadataFile);
    }
    tree.addImpulse ("Factory/Rooms/Room Two.wav", 4800);
    PresetTable second (tree.impulseFolder, tree.metadataFile);
    // Room Two is on disk, but the first table's cache holds one item and is used unchanged.
    EXPECT_EQ (itemNames (second.dataList, 10), (juce::StringArray{"Room One"}));
}

// Uses the real default paths, which lie below the test process's temporary HOME. It removes what
// it adds so that other tests see no extra bank.
TEST (ImpulseListCache, DefaultCacheLiesBesideTheSettingsFile)
{
    const auto impulses = paths::factoryImpulseFolder();
    ASSERT_TRUE (impulses.isAChildOf (juce::File ("~"))) << "tests run below a temporary HOME";
    const auto added = impulses.getChildFile ("Default Bank/Halls/Default Test Hall.wav");
    added.getParentDirectory().createDirectory();
    impulse_test_files::writeWav (added, impulse_test_files::sine (1, 480, 48000.0, 440.0, 0.5f), 48000.0, 16);
    // Deleting any existing cache forces a scan, so the new file has to appear in the list.
    paths::impulseMetadataFile().deleteFile();

    {
        PresetTable table;
        EXPECT_EQ (table.metadataFile, paths::settingsFile().getSiblingFile ("metadata.xml"));

        // The editor's table reads its list in the background.
        for (int turn = 0; turn < 2000 && !table.isLoaded(); ++turn)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        // The loop above allows up to 2000 turns of 5 ms, about 10 s. Failing here means the
        // background read never finished.
        ASSERT_TRUE (table.isLoaded());
        EXPECT_NE (table.dataList->getChildByAttribute ("Name", "Default Test Hall"), nullptr);
    }

    // The cache is written beside the settings file, and nothing named metadata.xml may appear in
    // the impulse folder.
    EXPECT_TRUE (paths::impulseMetadataFile().existsAsFile());
    EXPECT_FALSE (impulses.getChildFile ("metadata.xml").exists());
    // Two levels up from the file is the Default Bank folder, removed along with everything in it.
    added.getParentDirectory().getParentDirectory().deleteRecursively();
    paths::impulseMetadataFile().deleteFile();
}

TEST (ImpulseListCache, FileOutsideTheImpulseFolderIsNeverChosen)
{
    ImpulseFolderFixture tree;
    tree.addImpulse ("Factory/Halls/Hall.wav", 480);
    // outside.wav is a readable file just beside the impulse folder, so any path escaping the
    // folder could reach it.
    const auto outside = tree.base.getChildFile ("outside.wav");
    impulse_test_files::writeWav (outside, impulse_test_files::sine (1, 480, 48000.0, 440.0, 0.5f), 48000.0, 16);

    // true means a double click on that row chooses its file. A missing file inside the folder
    // still counts. Absolute, parent-relative and home-relative paths that lead outside must not.
    const std::pair<juce::String, bool> cases[] = {
        {"Factory/Halls/Hall.wav", true}, {"Factory/Halls/Missing.wav", true},  {outside.getFullPathName(), false},
        {"../outside.wav", false},        {"Factory/../../outside.wav", false}, {"~/outside.wav", false},
    };

    std::vector<std::vector<std::pair<juce::String, juce::String>>> items;

    for (const auto& [path, chosen] : cases)
        items.push_back ({{"Name", path}, {"Type", "Halls"}, {"File", path}});

    tree.writeCache (items);
    // The cache has items, so the table takes it as written and all six rows come from it.
    PresetTable table (tree.impulseFolder, tree.metadataFile);
    int calls = 0;
    table.onFileChosen = [&] { ++calls; };

    for (int row = 0; row < table.numRows; ++row)
    {
        const auto path = table.dataList->getChildElement (row)->getStringAttribute ("File");
        // Rows are matched by File text, so the check does not depend on row order.
        const bool expectChosen =
            std::find_if (std::begin (cases), std::end (cases), [&] (const auto& c) { return c.first == path; })
                ->second;
        calls = 0;
        // Reset so that a choice made on an earlier row can't satisfy the isAChildOf check.
        table.chosenFile = juce::File();
        table.cellDoubleClicked (row, PresetTable::nameColumn, clickEvent (table));

        EXPECT_EQ (calls, expectChosen ? 1 : 0) << path;
        // A rejected row must leave chosenFile empty as well as skip onFileChosen.
        EXPECT_EQ (table.chosenFile.isAChildOf (tree.impulseFolder), expectChosen) << path;
    }
}
