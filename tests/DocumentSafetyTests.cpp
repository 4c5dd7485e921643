#include "HostileFileCorpus.h"
#include "ImpulseFolderFixture.h"
#include "StateTestHelpers.h"
#include "UiTestSupport.h"

#include "core/Paths.h"
#include "core/SettingsFile.h"
#include "ui/components/ImpulseListCache.h"
#include "ui/editor/PresetControls.h"
#include "ui/editor/SavePresetWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

// How the flock of this program behaves: as the kernel's own, as on NFS (record locks, which take an
// exclusive lock only through a descriptor open for writing), or as on a mount without a lock service.
enum class Locks
{
    local,
    recordLocks,
    none
};

std::atomic<Locks> lockKind{Locks::local};
std::atomic<int> lockCalls{0};

struct LockKind
{
    explicit LockKind (Locks kind)
    {
        lockCalls = 0;
        lockKind = kind;
    }

    ~LockKind() { lockKind = Locks::local; }
};
} // namespace

// Replaces the C library's flock in this program.
extern "C" int flock (int fd, int operation)
{
    const auto kind = lockKind.load();

    if (kind == Locks::local)
        return (int)::syscall (SYS_flock, fd, operation);

    ++lockCalls;

    if (kind == Locks::none)
    {
        errno = ENOLCK;
        return -1;
    }

    struct ::flock record
    {
    };

    record.l_type = (operation & LOCK_UN) != 0 ? F_UNLCK : (operation & LOCK_EX) != 0 ? F_WRLCK : F_RDLCK;
    record.l_whence = SEEK_SET;
    const auto result = ::fcntl (fd, (operation & LOCK_NB) != 0 ? F_OFD_SETLK : F_OFD_SETLKW, &record);

    if (result != 0 && (errno == EACCES || errno == EAGAIN))
        errno = EWOULDBLOCK;

    return result;
}

namespace
{
// Files larger than the limit can't be written while it lives: a write past it gets a short count, the next
// one an error (the signal the kernel would send is ignored), as on a disk that fills up.
struct FileSizeLimit
{
    explicit FileSizeLimit (rlim_t bytes)
    {
        ::getrlimit (RLIMIT_FSIZE, &saved);
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        auto limit = saved;
        limit.rlim_cur = bytes;
        ::setrlimit (RLIMIT_FSIZE, &limit);
    }

    ~FileSizeLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &saved);
        std::signal (SIGXFSZ, previousHandler);
    }

    struct rlimit saved
    {
    };
    void (*previousHandler) (int) = SIG_DFL;
};

std::string pathOf (const juce::File& file) { return file.getFullPathName().toStdString(); }

// Every entry of a folder tree but the lock files, hidden ones and links included.
std::vector<std::string> entriesBelow (const juce::File& folder)
{
    std::vector<std::string> entries;
    std::error_code error;

    for (fs::recursive_directory_iterator it (folder.getFullPathName().toStdString(), error), end; !error && it != end;
         it.increment (error))
        if (it->path().extension() != ".lock")
            entries.push_back (it->path().lexically_relative (folder.getFullPathName().toStdString()).string());

    std::sort (entries.begin(), entries.end());
    return entries;
}

// A processor, the preset bar and the save window, with an empty user preset folder.
struct DocumentWrites : UiTest::UiFixture
{
    DocumentWrites()
    {
        paths::userPresetFolder().deleteRecursively();
        paths::userPresetFolder().createDirectory();
        window.connect (processor, bar);
    }

    ~DocumentWrites() override { paths::userPresetFolder().deleteRecursively(); }

    // Opens the window from the preset menu's "Save", types a category and a name and clicks SAVE (twice
    // when asked, which confirms an overwrite).
    bool saveAs (const juce::String& category, const juce::String& name, bool confirm = false)
    {
        bar.onSave();
        window.categoryBox.setText (category, juce::sendNotificationSync);
        window.nameEditor->setText (name, true);
        dispatchMessages();
        window.saveButton.onClick();

        if (confirm && window.warningLabel.isVisible())
            window.saveButton.onClick();

        return !window.isVisible();
    }

    bool failureShown() const
    {
        return window.isVisible() && window.errorLabel.isVisible() &&
               window.errorLabel.getText() == SavePresetWindow::failedWriteMessage;
    }

    AmbrelAudioProcessor processor;
    PresetControls bar{processor};
    SavePresetWindow window;
};

// The text's bytes as they stand (the framework's text writer turns line ends into "\r\n").
bool writeText (const juce::File& file, const std::string& text)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && out.write (text.data(), text.size());
}

std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
}

std::string propertiesWith (const char* key, const char* value)
{
    return std::string ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"") + key +
           "\" val=\"" + value + "\"/>\n</PROPERTIES>\n";
}

// A continuous parameter, whose value tells which document was applied.
juce::RangedAudioParameter& inputGain (AmbrelAudioProcessor& p)
{
    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (ranged->getParameterID() == "inputGain")
                return *ranged;

    throw std::logic_error ("no input gain");
}
} // namespace

//==============================================================================
// A disk that fills up during a save (a file size limit with its signal ignored, so a write returns a short
// count and then fails): each document the plug-in writes keeps its old bytes, no new file is left beside it,
// and the failure is reported (the save window's message; a settings change or favourite stays pending). Once
// there is room the same save goes through.
TEST_F (DocumentWrites, ShortWriteLeavesTheOldDocumentAndIsReported)
{
    const auto preset = paths::userPresetFolder().getChildFile ("Hall.kwfx");
    const auto settingsFile = paths::settingsFile();
    ImpulseFolderFixture tree;

    for (int i = 0; i < 40; ++i)
        tree.addImpulse ("Bank/Halls/Hall " + juce::String (i) + ".wav", 48);

    const struct
    {
        const char* name;
        juce::File file;
        rlim_t limit;
        std::function<void()> makeOld;
        // The save under test; true when it reports the document as written.
        std::function<bool()> save;
    } cases[] = {
        {"preset over a preset", preset, 1024,
         [&]
         {
             ASSERT_TRUE (saveAs ({}, "Hall"));
             inputGain (processor).setValueNotifyingHost (0.25f);
         },
         [&]
         {
             const bool saved = saveAs ({}, "Hall", true);
             EXPECT_EQ (saved, !failureShown());
             return saved;
         }},
        {"settings file", settingsFile, 40,
         [&] { ASSERT_TRUE (writeText (settingsFile, propertiesWith ("tipsHidden", "1"))); },
         [&]
         {
             SettingsFile settings (settingsFile);
             settings.setValue ("useGL", true);
             EXPECT_TRUE (settings.getBoolValue ("useGL", false)) << "in effect here";
             return SettingsFile (settingsFile).getBoolValue ("useGL", false);
         }},
        {"impulse list with a favourite", tree.metadataFile, 1024,
         [&]
         {
             juce::AudioFormatManager formats;
             formats.registerBasicFormats();
             auto list = impulse_list::scanFolder (formats, tree.impulseFolder);
             ASSERT_TRUE (impulse_list::writeCacheFile (*list, tree.metadataFile));
         },
         [&]
         {
             auto list = impulse_list::readCacheFile (tree.metadataFile);
             return list != nullptr &&
                    impulse_list::writeFavourites (*list, {{"Bank/Halls/Hall 3.wav", true}}, tree.metadataFile);
         }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.makeOld();
        const auto old = bytesOf (c.file);
        const auto entries = entriesBelow (c.file.getParentDirectory());
        ASSERT_GT ((rlim_t)old.size(), c.limit / 4);

        {
            const FileSizeLimit limit (c.limit);
            EXPECT_FALSE (c.save());
        }

        EXPECT_EQ (bytesOf (c.file), old) << "the old document, byte for byte";
        EXPECT_EQ (entriesBelow (c.file.getParentDirectory()), entries) << "nothing left beside it";

        // With room on the disk.
        EXPECT_TRUE (c.save());
        EXPECT_NE (bytesOf (c.file), old);
    }

    // What the preset save wrote is whole and applies.
    AmbrelAudioProcessor loaded;
    loaded.loadPreset (preset);
    EXPECT_NEAR (inputGain (loaded).getValue(), 0.25f, 1e-4f);
    EXPECT_TRUE (SettingsFile (settingsFile).getBoolValue ("tipsHidden", false)) << "the other value kept";
}

// A link named as the new preset, or a category folder that links elsewhere, is never written through: the
// save fails with its message and nothing appears outside the user preset folder.
TEST_F (DocumentWrites, LinksAreNeverWrittenThrough)
{
    statetest::TempFolder outside;
    const auto user = paths::userPresetFolder();
    const auto target = outside / "Target.kwfx";
    ASSERT_TRUE ((outside / "Folder").createDirectory());
    fs::create_symlink (pathOf (target), pathOf (user.getChildFile ("Linked.kwfx")));
    fs::create_symlink (pathOf (outside / "Folder"), pathOf (user.getChildFile ("Elsewhere")));

    const std::pair<const char*, const char*> cases[] = {{"", "Linked"}, {"Elsewhere", "Name"}};

    for (const auto& [category, name] : cases)
    {
        SCOPED_TRACE (name);
        EXPECT_FALSE (saveAs (category, name));
        EXPECT_TRUE (failureShown());
        EXPECT_EQ (entriesBelow (outside.folder), (std::vector<std::string>{"Folder"}));
    }

    EXPECT_TRUE (fs::is_symlink (fs::symlink_status (pathOf (user.getChildFile ("Linked.kwfx")))));

    // The same name is saved once the link is gone.
    ASSERT_TRUE (fs::remove (pathOf (user.getChildFile ("Linked.kwfx"))));
    EXPECT_TRUE (saveAs ({}, "Linked"));
    EXPECT_TRUE (user.getChildFile ("Linked.kwfx").existsAsFile());
}

// What the framework's writer leaves when a save is cut short ("name_temp" and hex digits beside the preset it
// was replacing) is not listed as a preset; a user's preset that merely has such a name is.
TEST_F (DocumentWrites, LeftoverTemporaryFilesAreNotListed)
{
    const auto user = paths::userPresetFolder();

    for (const char* name : {"Hall.kwfx", "Hall_temp1a2b3c4d.kwfx", "Hall_tempffffffff.kwfx", "Cat/Room.kwfx",
                             "Cat/Room_temp7.kwfx", "Solo_temp12.kwfx"})
    {
        user.getChildFile (name).getParentDirectory().createDirectory();
        ASSERT_TRUE (user.getChildFile (name).replaceWithText ("<Parameters"));
    }

    bar.populateUserPresets();
    EXPECT_EQ (bar.userPresetNames, (juce::StringArray{"Hall", "Solo_temp12", "Room"}));

    // A save killed midway (by the signal of a file size limit, standing in for a host that crashes) leaves its
    // temporary file, which is not listed either, and the old preset.
    const auto end = hostile_files::runInChild (
        [this, &user]
        {
            const struct rlimit limit
            {
                64, 64
            };
            ::setrlimit (RLIMIT_FSIZE, &limit);
            processor.savePreset (user.getChildFile ("Cat/Room.kwfx"));
            return true;
        },
        std::chrono::seconds (20));
    EXPECT_STREQ (hostile_files::toString (end), hostile_files::toString (hostile_files::ChildEnd::crashed));
    EXPECT_EQ (entriesBelow (user.getChildFile ("Cat")).size(), 3u);
    EXPECT_EQ (user.getChildFile ("Cat/Room.kwfx").loadFileAsString(), "<Parameters");

    bar.populateUserPresets();
    EXPECT_EQ (bar.userPresetNames, (juce::StringArray{"Hall", "Solo_temp12", "Room"}));
}

//==============================================================================
// Documents under the size caps holding many text runs between elements, or many copies of a child the readers
// delete, restore in time proportional to their size (removing them one by one from the head of the list took
// minutes), and what they set still applies.
TEST (DocumentRestore, InterleavedDocumentsRestoreInLinearTime)
{
    using namespace hostile_files;
    statetest::TempFolder temp;
    const auto presetFile = temp / "Interleaved.kwfx";

    AmbrelAudioProcessor source;
    inputGain (source).setValueNotifyingHost (0.75f);
    auto document = statetest::hostDocument (source);
    document->setAttribute ("pluginID", "Sorv");
    const auto text = document->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());

    const auto interleaved = [&text] (const char* unit, size_t bytes)
    {
        const auto end = text.lastIndexOf ("</");
        const auto count = (int)(bytes / std::strlen (unit));
        return (text.substring (0, end) + juce::String::repeatedString (unit, count) + text.substring (end))
            .toStdString();
    };

    const struct
    {
        const char* name;
        std::string text;
        std::function<void (AmbrelAudioProcessor&, const std::string&)> restore;
    } cases[] = {
        {"host state of 512 KB with text between elements", interleaved ("<a/>x", 512 * 1024),
         [] (AmbrelAudioProcessor& p, const std::string& t)
         {
             juce::MemoryOutputStream out;
             out.writeInt ((int)statedoc::carrierMagic);
             out.writeInt ((int)t.size());
             out.write (t.data(), t.size());
             out.writeByte (0);
             p.setStateInformation (out.getData(), (int)out.getDataSize());
         }},
        {"preset of 2 MB with repeated resonance elements", interleaved ("<a/><Resonances/>", 2 * 1024 * 1024),
         [&presetFile] (AmbrelAudioProcessor& p, const std::string& t)
         {
             presetFile.replaceWithData (t.data(), t.size());
             p.loadPreset (presetFile);
         }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto started = std::chrono::steady_clock::now();
        const auto end = runInChild (
            [&c]
            {
                AmbrelAudioProcessor p;
                c.restore (p, c.text);
                return p.stateChanged.load() && std::abs (inputGain (p).getValue() - 0.75f) < 1e-4f;
            },
            std::chrono::seconds (20));
        EXPECT_STREQ (toString (end), toString (ChildEnd::finished));
        std::cout << c.name << ": "
                  << std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count() << " s\n";
    }
}

//==============================================================================
// A plug-in settings file that can't be read (left empty or cut by a crash or a full disk, or refused) gives the
// defaults, and at the next change it is set aside beside it and written anew, so the change is read back at
// the next start. A folder in its place is left alone and nothing is written.
TEST (SettingsFile, UnreadableFileIsSetAsideAndTheNextChangeKept)
{
    statetest::TempFolder temp;
    const auto file = temp / "Sorv.settings";
    const auto full = propertiesWith ("useGL", "1");

    const std::pair<const char*, std::string> cases[] = {
        {"empty", {}},
        {"cut mid-tag", full.substr (0, full.size() / 2)},
        {"another root", "<?xml version=\"1.0\"?><SETTINGS/>"},
        {"not UTF-8", "<PROPERTIES>\xff</PROPERTIES>"},
    };

    for (const auto& [name, text] : cases)
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (writeText (file, text));
        SettingsFile settings (file);
        EXPECT_FALSE (settings.isValidFile());
        EXPECT_FALSE (settings.getBoolValue ("useGL", false));

        settings.setValue ("tipsHidden", true);
        EXPECT_TRUE (settings.isValidFile());
        EXPECT_TRUE (SettingsFile (file).getBoolValue ("tipsHidden", false));

        const auto aside = temp.folder.findChildFiles (juce::File::findFiles, false, "Sorv.settings.unreadable*");
        ASSERT_EQ (aside.size(), 1);
        EXPECT_EQ (bytesOf (aside[0]), text);
        ASSERT_TRUE (aside[0].deleteFile());
    }

    ASSERT_TRUE (file.deleteFile());
    ASSERT_TRUE (file.createDirectory());
    SettingsFile (file).setValue ("tipsHidden", true);
    EXPECT_TRUE (file.isDirectory());
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2) << "the folder and the lock";
}

//==============================================================================
// A home on NFS, where flock is built on record locks: an exclusive lock needs a descriptor open for writing,
// so the settings and the favourites are written only when the lock file is opened so.
TEST (LockFile, TakenWhereLocksNeedAWritableFile)
{
    ImpulseFolderFixture tree;
    tree.addImpulse ("Bank/Halls/Hall.wav", 48);
    const auto file = tree.base.getChildFile ("Sorv.settings");
    const LockKind nfs (Locks::recordLocks);

    SettingsFile (file).setValue ("tipsHidden", true);
    EXPECT_TRUE (SettingsFile (file).getBoolValue ("tipsHidden", false));

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto list = impulse_list::scanFolder (formats, tree.impulseFolder);
    EXPECT_TRUE (impulse_list::writeCacheFile (*list, tree.metadataFile));
    EXPECT_TRUE (impulse_list::writeFavourites (*list, {{"Bank/Halls/Hall.wav", true}}, tree.metadataFile));
    const auto written = impulse_list::readCacheFile (tree.metadataFile);
    ASSERT_NE (impulse_list::findDataList (written.get()), nullptr);
    EXPECT_TRUE (impulse_list::findDataList (written.get())->getChildElement (0)->getBoolAttribute ("Favourite"));
}

// A lock file of another user's (not writable here) is opened for reading instead: the lock is taken where
// flock needs no more, and where it is built on record locks the refusal ends the try at once.
TEST (LockFile, LockFileOfAnotherUserIsOpenedForReading)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs a second user";

    char pattern[] = "/tmp/sorv-lock-XXXXXX";
    ASSERT_NE (::mkdtemp (pattern), nullptr);
    const juce::File folder (pattern);
    const auto file = folder.getChildFile ("Sorv.settings");
    ::chmod (pattern, 0777);
    ASSERT_TRUE (writeText (folder.getChildFile ("Sorv.settings.lock"), {}));

    const auto end = hostile_files::runInChild (
        [&file]
        {
            if (::setgid (65534) != 0 || ::setuid (65534) != 0)
                return false;

            SettingsFile (file).setValue ("tipsHidden", true);
            const bool written = SettingsFile (file).getBoolValue ("tipsHidden", false);

            const LockKind nfs (Locks::recordLocks);
            SettingsFile (file).setValue ("useGL", true);
            // One try at the change and one more as the object goes.
            return written && lockCalls.load() == 2 && !SettingsFile (file).getBoolValue ("useGL", false);
        },
        std::chrono::seconds (20));
    EXPECT_STREQ (hostile_files::toString (end), hostile_files::toString (hostile_files::ChildEnd::finished));
    folder.deleteRecursively();
}

// Where no lock can be had at all (a mount without a lock service), each try fails at once instead of waiting
// out the bound: a settings change is in effect in this process and stays pending, the file is never written
// without the lock, and the pending changes go with the first write that gets it (or are lost with the process).
TEST (LockFile, NoLockAtAllFailsAtOnceAndKeepsTheChangePending)
{
    statetest::TempFolder temp;
    const auto file = temp / "Sorv.settings";
    const auto old = propertiesWith ("useGL", "1");
    ASSERT_TRUE (writeText (file, old));

    {
        SettingsFile settings (file);
        {
            const LockKind none (Locks::none);
            settings.setValue ("tipsHidden", true);
            EXPECT_EQ (lockCalls.load(), 1) << "one try, no wait";
            settings.setValue ("useGL", false);
            EXPECT_EQ (lockCalls.load(), 2);
        }

        EXPECT_TRUE (settings.getBoolValue ("tipsHidden", false));
        EXPECT_FALSE (settings.getBoolValue ("useGL", true));
        EXPECT_EQ (bytesOf (file), old);
        EXPECT_TRUE (SettingsFile (file).getBoolValue ("useGL", false));
    }

    // The last try, when the object goes, had the lock.
    const SettingsFile reopened (file);
    EXPECT_TRUE (reopened.getBoolValue ("tipsHidden", false));
    EXPECT_FALSE (reopened.getBoolValue ("useGL", true));
}

//==============================================================================
// Two instances build the list for the first time at once: one scan is written, that instance marks favourites,
// then the other's scan (begun before any cache existed) is written. It takes in the marks on disk, and so do the
// marks it makes afterwards.
TEST (ImpulseListCache, FirstScansOfTwoInstancesKeepEveryMark)
{
    ImpulseFolderFixture tree;
    constexpr int count = 40;

    for (int i = 0; i < count; ++i)
        tree.addImpulse ("Bank/Rooms/Room " + juce::String (i) + ".wav", 48);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto fileOf = [] (int i) { return "Bank/Rooms/Room " + juce::String (i) + ".wav"; };

    auto late = impulse_list::scanFolder (formats, tree.impulseFolder);
    auto early = impulse_list::scanFolder (formats, tree.impulseFolder);
    ASSERT_TRUE (impulse_list::writeCacheFile (*early, tree.metadataFile));

    for (int i = 0; i < count; i += 2)
        ASSERT_TRUE (impulse_list::writeFavourites (*early, {{fileOf (i), true}}, tree.metadataFile));

    ASSERT_TRUE (impulse_list::writeCacheFile (*late, tree.metadataFile));

    for (int i = 1; i < count; i += 2)
        ASSERT_TRUE (impulse_list::writeFavourites (*late, {{fileOf (i), true}}, tree.metadataFile));

    const auto marked = [] (const juce::XmlElement* list)
    {
        int n = 0;

        for (auto* item : list->getChildIterator())
            n += item->getBoolAttribute ("Favourite") ? 1 : 0;

        return n;
    };

    const auto written = tree.readCache();
    EXPECT_EQ (impulse_list::findDataList (written.get())->getNumChildElements(), count);
    EXPECT_EQ (marked (impulse_list::findDataList (written.get())), count);
    EXPECT_EQ (marked (impulse_list::findDataList (late.get())), count) << "the late instance shows them too";
}
