#include "HostileFileCorpus.h"
#include "StateTestHelpers.h"

#include "core/Paths.h"
#include "core/Presets.h"
#include "core/SettingsFile.h"
#include "ui/components/ImpulseListCache.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace statetest;

namespace
{
struct StoredDocumentFixture : ::testing::Test
{
    TempFolder temp;
    juce::File impulse = writeWav (temp / "user/Mine.wav");
    juce::File presetFolder = temp / "Presets";

    // A processor with every member away from its default.
    std::unique_ptr<AmbrelAudioProcessor> configured() const
    {
        auto p = std::make_unique<AmbrelAudioProcessor>();
        setEveryMember (*p, impulse, juce::File());
        return p;
    }

    static juce::String stateText (AmbrelAudioProcessor& p)
    {
        return hostDocument (p)->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    }

    static void restoreText (AmbrelAudioProcessor& p, const juce::String& text)
    {
        const auto* utf8 = text.toRawUTF8();
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out.writeInt ((int)statedoc::carrierMagic);
        out.writeInt ((int)text.getNumBytesAsUTF8());
        out.write (utf8, text.getNumBytesAsUTF8());
        out.writeByte (0);
        out.flush();
        p.setStateInformation (block.getData(), (int)block.getSize());
    }

    // The text with extra placed right after the root tag's name, or before its end tag.
    static juce::String withRootAttributes (const juce::String& text, const juce::String& extra)
    {
        const auto nameEnd = text.indexOfChar (' ');
        return text.substring (0, nameEnd) + extra + text.substring (nameEnd);
    }

    static juce::String withChildren (const juce::String& text, const juce::String& extra)
    {
        const auto end = text.lastIndexOf ("</");
        return text.substring (0, end) + extra + text.substring (end);
    }
};

juce::String numbered (const char* pattern, int count)
{
    juce::MemoryOutputStream out;

    for (int i = 0; i < count; ++i)
        out << juce::String (pattern).replace ("#", juce::String (i));

    return out.toString();
}
} // namespace

// Unknown attributes and children and repeated parameters are dropped on restore: the settings are
// those the value tree took before (the last child naming a parameter), and the next save is the size
// of a plain one. Each distinct name costs the framework's parser a sorted insert into its global
// string pool (quadratic in their count): such names are left out before it parses.
TEST_F (StoredDocumentFixture, UnknownContentIsDroppedAndTheSettingsStay)
{
    auto reference = configured();
    const auto plain = stateText (*reference);

    // What a fresh processor saves after reading the plain document (it keeps its own last preset).
    const auto plainSize = [&plain]
    {
        AmbrelAudioProcessor p;
        restoreText (p, plain);
        return hostState (p).getSize();
    }();

    const struct
    {
        const char* name;
        juce::String text;
        const char* parameter;
        float value;
    } cases[] = {
        {"20000 unknown root attributes", withRootAttributes (plain, numbered (" u# =\"x\"", 20000)), nullptr, 0},
        {"100000 unknown children", withChildren (plain, numbered ("<U n=\"#\"/>", 100000)), nullptr, 0},
        {"100000 unknown children of distinct names", withChildren (plain, numbered ("<U#/>", 100000)), nullptr, 0},
        {"100000 repeated parameters",
         withChildren (plain, numbered ("<PARAM id=\"dryWetMix\" value=\"#e-4\"/>", 100000)), "dryWetMix", 9.9999f},
        {"a child of another tag naming a parameter",
         withChildren (plain, "<X id=\"convMix\" value=\"12.5\" a=\"1\"/>"), "convMix", 12.5f},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AmbrelAudioProcessor restored;
        restoreText (restored, c.text);

        // The configured processor, with the parameter the document sets last.
        auto expected = configured();

        if (c.parameter != nullptr)
        {
            auto* parameter = SorvProcessorTestAccess::valueTreeState (*expected).getParameter (c.parameter);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (c.value));
        }

        expectSameMembers (*expected, restored, SorvProcessorTestAccess::activeEffectOrder (*reference), false);

        const auto saved = hostState (restored);
        EXPECT_LE (saved.getSize(), plainSize + 64);

        AmbrelAudioProcessor again;
        again.setStateInformation (saved.getData(), (int)saved.getSize());
        expectSameMembers (restored, again, SorvProcessorTestAccess::activeEffectOrder (*reference), true);
    }
}

// What is saved from the worst documents read is read back: nothing kept grows past the read cap.
TEST_F (StoredDocumentFixture, WhatIsSavedFromTheWorstDocumentsReadsBack)
{
    auto reference = configured();
    reference->convolutionSettings.sourceBpm = 77.0f;
    const auto plain = stateText (*reference);
    const auto missing = "/" + juce::String::repeatedString ("'", 700000) + ".wav";

    const struct
    {
        const char* name;
        juce::String text;
    } cases[] = {
        {"unknown attribute of 3.4 M '>'",
         withRootAttributes (plain, " junk=\"" + juce::String::repeatedString (">", 3400000) + "\"")},
        {"impulse name of 0.7 M quotes",
         plain.replace (reference->editorSnapshot().impulseFilePath.replace ("'", "&apos;"), missing)},
        {"parameter value of a million digits",
         plain.replace ("id=\"convMix\" value=\"77.0\"",
                        "id=\"convMix\" value=\"77." + juce::String::repeatedString ("0", 1000000) + "\"")},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_NE (c.text, plain);
        AmbrelAudioProcessor restored;
        restoreText (restored, c.text);
        EXPECT_EQ (restored.convolutionSettings.sourceBpm.load(), 77.0f);

        const auto saved = hostState (restored);
        EXPECT_LT (saved.getSize(), (size_t)statedoc::maxHostStateBytes / 64);

        AmbrelAudioProcessor again;
        again.setStateInformation (saved.getData(), (int)saved.getSize());
        expectSameMembers (restored, again, SorvProcessorTestAccess::activeEffectOrder (*reference), true);
    }

    // The same through a user preset saved again as a copy.
    presetFolder.createDirectory();
    const auto preset = presetFolder.getChildFile ("Junk.kwfx");
    auto document = juce::parseXML (plain);
    document->setAttribute ("pluginID", "Sorv");
    document->setAttribute ("factoryContent", "0");
    ASSERT_TRUE (preset.replaceWithText (
        withRootAttributes (document->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()),
                            " junk=\"" + juce::String::repeatedString (">", 3400000) + "\"")));

    AmbrelAudioProcessor loaded;
    loaded.loadPreset (preset);
    EXPECT_EQ (loaded.convolutionSettings.sourceBpm.load(), 77.0f);
    const auto copy = presetFolder.getChildFile ("Copy.kwfx");
    ASSERT_TRUE (copy.create());
    ASSERT_TRUE (loaded.savePreset (copy));
    EXPECT_LT (copy.getSize(), presets::maxPresetFileBytes / 64);

    AmbrelAudioProcessor fromCopy;
    fromCopy.loadPreset (copy);
    expectSameMembers (loaded, fromCopy, SorvProcessorTestAccess::activeEffectOrder (*reference), false);
}

// A stray quote inside a tag once hid deep nesting from the depth check: the state and the preset are
// refused like any unusable document, and nothing changes.
TEST_F (StoredDocumentFixture, StrayQuoteBeforeDeepNestingIsRefused)
{
    auto reference = configured();
    const auto nest = juce::String::repeatedString ("<a>", 40000) + juce::String::repeatedString ("</a>", 40000);

    for (const char* stray : {"<q \">", "<q '>", "<q <!-- \" --> >"})
    {
        SCOPED_TRACE (stray);
        const auto text = withChildren (stateText (*reference), juce::String (stray) + nest + "</q>");

        auto restored = configured();
        restoreText (*restored, text);
        expectSameMembers (*reference, *restored, SorvProcessorTestAccess::activeEffectOrder (*reference), true);

        presetFolder.createDirectory();
        const auto preset = presetFolder.getChildFile ("Stray.kwfx");
        ASSERT_TRUE (preset.replaceWithText (withRootAttributes (text, " pluginID=\"Sorv\"")));
        restored->loadPreset (preset);
        expectSameMembers (*reference, *restored, SorvProcessorTestAccess::activeEffectOrder (*reference), false);
    }
}

namespace
{
const std::string byteOrderMark = "\xef\xbb\xbf";

bool writeBytes (const juce::File& file, const std::string& bytes)
{
    file.getParentDirectory().createDirectory();
    return file.replaceWithData (bytes.data(), bytes.size());
}

std::string bytesOf (const juce::String& text) { return text.toStdString(); }

// A string holding exactly these bytes, which need not be UTF-8.
juce::String rawText (const std::string& bytes)
{
    return juce::String (juce::CharPointer_UTF8 (bytes.data()), juce::CharPointer_UTF8 (bytes.data() + bytes.size()));
}
} // namespace

// A UTF-8 byte-order mark before a document is read like the document without it.
TEST_F (StoredDocumentFixture, ByteOrderMarkBeforeAnyDocumentIsRead)
{
    auto reference = configured();
    const auto settings = temp / "Sorv.settings";
    ASSERT_TRUE (writeBytes (settings, byteOrderMark +
                                           "<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"tipsHidden\" "
                                           "val=\"1\"/><VALUE name=\"filterState\" val=\"" +
                                           bytesOf (hostState (*reference).toBase64Encoding()) + "\"/></PROPERTIES>"));
    EXPECT_TRUE (SettingsFile (settings).getBoolValue ("tipsHidden", false));

    // The Standalone's file stays, and the framework reads it with the state in it.
    EXPECT_FALSE (SettingsFile::setAsideIfUnusable (settings, 16 * 1024 * 1024));
    {
        juce::PropertiesFile properties (settings, {});
        EXPECT_TRUE (properties.getBoolValue ("tipsHidden", false));
        juce::MemoryBlock state;
        EXPECT_TRUE (state.fromBase64Encoding (properties.getValue ("filterState")));
        AmbrelAudioProcessor restored;
        restored.setStateInformation (state.getData(), (int)state.getSize());
        expectSameMembers (*reference, restored, SorvProcessorTestAccess::activeEffectOrder (*reference), false);
    }

    // The impulse-list cache.
    const auto cache = temp / "metadata.xml";
    ASSERT_TRUE (writeBytes (cache, byteOrderMark + "<IR_FILE_DATA><DATA><ITEM Name=\"A\" File=\"B/T/A.wav\"/></DATA>"
                                                    "</IR_FILE_DATA>"));
    const auto list = impulse_list::readCacheFile (cache);
    ASSERT_NE (impulse_list::findDataList (list.get()), nullptr);
    EXPECT_EQ (impulse_list::findDataList (list.get())->getNumChildElements(), 1);

    // A user preset, and the same file as the default preset read at construction.
    presetFolder.createDirectory();
    const auto preset = presetFolder.getChildFile ("Marked.kwfx");
    ASSERT_TRUE (preset.create());
    ASSERT_TRUE (reference->savePreset (preset));
    ASSERT_TRUE (writeBytes (preset, byteOrderMark + preset.loadFileAsString().toStdString()));
    AmbrelAudioProcessor loaded;
    loaded.loadPreset (preset);
    expectSameMembers (*reference, loaded, SorvProcessorTestAccess::activeEffectOrder (*reference), false);

    ASSERT_TRUE (paths::defaultPresetFile().getParentDirectory().createDirectory());
    ASSERT_TRUE (preset.copyFileTo (paths::defaultPresetFile()));
    AmbrelAudioProcessor constructed;
    EXPECT_EQ (constructed.convolutionSettings.sourceBpm.load(), reference->convolutionSettings.sourceBpm.load());
    EXPECT_EQ (constructed.convDiffusionAmt.load(), reference->convDiffusionAmt.load());
    paths::defaultPresetFile().deleteFile();

    // A host state.
    AmbrelAudioProcessor restored;
    restoreText (restored, juce::String::fromUTF8 (byteOrderMark.data(), 3) + stateText (*reference));
    expectSameMembers (*reference, restored, SorvProcessorTestAccess::activeEffectOrder (*reference), false);
}

// What is saved reads back, whatever bytes the impulse file's name holds: a name that is not UTF-8 is saved
// cleaned (the impulse is then missing), never as text the readers refuse. A state that holds such bytes
// raw is refused like any malformed document, so what is saved after it reads back too.
TEST_F (StoredDocumentFixture, SavesReadBackWhateverBytesAnImpulseNameHolds)
{
    const struct
    {
        const char* name;
        std::string bytes;
        bool utf8;
    } names[] = {
        {"surrogate", "surrogate \xed\xa0\x80", false},
        {"code point past U+10FFFF", "past \xf4\x90\x80\x80", false},
        {"Latin-1", "caf\xe9", false},
        {"over-long '<'", "less \xc0\xbc", false},
        {"UTF-8", "caf\xc3\xa9 \xf0\x9f\x98\x80", true},
    };

    presetFolder.createDirectory();

    for (const auto& n : names)
    {
        SCOPED_TRACE (n.name);
        juce::File file (rawText (temp.folder.getFullPathName().toStdString() + "/" + n.bytes + ".wav"));
        ASSERT_EQ (std::rename (impulse.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);

        auto saving = configured();
        saving->loadImpulseFile (file, false);
        saving->convolutionSettings.sourceBpm = 77.0f;
        ASSERT_TRUE (saving->impulseFileFound.load());

        const auto saved = hostState (*saving);
        AmbrelAudioProcessor restored;
        restored.setStateInformation (saved.getData(), (int)saved.getSize());
        EXPECT_EQ (restored.convolutionSettings.sourceBpm.load(), 77.0f);
        EXPECT_EQ (restored.impulseFileFound.load(), n.utf8);

        if (n.utf8)
        {
            EXPECT_EQ (restored.editorSnapshot().impulseFilePath, file.getFullPathName());
        }

        const auto preset = presetFolder.getChildFile ("Named.kwfx");
        ASSERT_TRUE (preset.create());
        ASSERT_TRUE (saving->savePreset (preset));
        AmbrelAudioProcessor loaded;
        loaded.loadPreset (preset);
        EXPECT_EQ (loaded.convolutionSettings.sourceBpm.load(), 77.0f);
        EXPECT_EQ (loaded.impulseFileFound.load(), n.utf8);

        ASSERT_EQ (std::rename (file.getFullPathName().toRawUTF8(), impulse.getFullPathName().toRawUTF8()), 0);
    }

    // A host state holding the bytes raw: what the processor saves after it reads back the same.
    auto reference = configured();
    reference->convolutionSettings.sourceBpm = 77.0f;
    const auto withRawName =
        stateText (*reference).replace (impulse.getFullPathName(), rawText ("/x/\xed\xa0\x80.wav"));
    AmbrelAudioProcessor first;
    restoreText (first, withRawName);

    const auto saved = hostState (first);
    AmbrelAudioProcessor second;
    second.setStateInformation (saved.getData(), (int)saved.getSize());
    expectSameMembers (first, second, first.effectOrder, true);
}

//==============================================================================
// Two settings objects stand for two processes: each change is merged into what the file holds.
TEST (SettingsFile, ChangesFromTwoProcessesMergeAndUnknownValuesAreDropped)
{
    statetest::TempFolder temp;
    const auto file = temp / "Sorv.settings";
    ASSERT_TRUE (file.replaceWithText ("<?xml version=\"1.0\"?>\n<PROPERTIES>" +
                                       numbered ("<VALUE name=\"junk#\" val=\"x\"/>", 1000) + "</PROPERTIES>"));

    SettingsFile first (file), second (file);
    first.setValue ("tipsHidden", true);
    second.setValue ("useGL", true);
    first.setValue ("useGL", false);

    SettingsFile reopened (file);
    EXPECT_TRUE (reopened.getBoolValue ("tipsHidden", false));
    EXPECT_FALSE (reopened.getBoolValue ("useGL", true));
    EXPECT_FALSE (file.loadFileAsString().contains ("junk"));
    EXPECT_LT (file.getSize(), 200);
}

// Two processes (hosts with an editor each) change one key each at the same moment and both keys stay. A lock
// that can't be taken (a folder in its place, or another process holding it past the wait) leaves the file as
// it is and keeps the change for the next write; a lock whose holder died is free at once.
TEST (SettingsFile, NoChangeIsWrittenWithoutTheLockAndNoneIsLost)
{
    using namespace hostile_files;
    using namespace std::chrono_literals;
    statetest::TempFolder temp;
    const auto file = temp / "Sorv.settings";
    const auto lock = temp / "Sorv.settings.lock";
    const juce::String empty ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PROPERTIES/>");

    const auto eachWritesOneKey = [&file]
    {
        const auto start = std::chrono::steady_clock::now() + 100ms;
        std::vector<pid_t> children;

        for (const char* key : SettingsFile::knownKeys)
            children.push_back (startChild (
                [&file, key, start]
                {
                    SettingsFile settings (file);
                    std::this_thread::sleep_until (start);
                    settings.setValue (key, true);
                    return true;
                }));

        for (const auto child : children)
            EXPECT_EQ (waitForChild (child, 10s), ChildEnd::finished);
    };

    const auto keysWritten = [&file]
    {
        const SettingsFile settings (file);
        return (settings.getBoolValue ("tipsHidden", false) ? 1 : 0) + (settings.getBoolValue ("useGL", false) ? 1 : 0);
    };

    for (int trial = 0; trial < 5; ++trial)
    {
        ASSERT_TRUE (file.replaceWithText (empty));
        eachWritesOneKey();
        EXPECT_EQ (keysWritten(), 2) << "trial " << trial;
    }

    // A folder where the lock file goes.
    ASSERT_TRUE (file.replaceWithText (empty));
    ASSERT_TRUE (lock.deleteFile());
    ASSERT_TRUE (lock.createDirectory());
    eachWritesOneKey();
    EXPECT_EQ (file.loadFileAsString(), empty);

    SettingsFile pending (file);
    pending.setValue ("tipsHidden", true);
    EXPECT_EQ (file.loadFileAsString(), empty);
    EXPECT_TRUE (pending.getBoolValue ("tipsHidden", false));
    ASSERT_TRUE (lock.deleteRecursively());
    pending.setValue ("useGL", false);
    EXPECT_TRUE (SettingsFile (file).getBoolValue ("tipsHidden", false)) << "written with the next change";

    // Another process holding the lock past the wait (a lock of its own open file, as any other process has).
    ASSERT_TRUE (file.replaceWithText (empty));
    {
        const int holder = ::open (lock.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE (holder, 0);
        ASSERT_EQ (::flock (holder, LOCK_EX), 0);
        eachWritesOneKey();
        ::close (holder);
    }
    EXPECT_EQ (file.loadFileAsString(), empty);

    // A process that died holding the lock.
    int ready[2];
    ASSERT_EQ (::pipe (ready), 0);
    const auto holder = startChild (
        [&]() -> bool
        {
            const int fd = ::open (lock.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT, 0644);
            const bool locked = fd >= 0 && ::flock (fd, LOCK_EX) == 0;
            [[maybe_unused]] const auto written = ::write (ready[1], &locked, 1);

            for (;;)
                ::pause();
        });
    bool locked = false;
    ASSERT_EQ (::read (ready[0], &locked, 1), 1);
    EXPECT_TRUE (locked);
    ::kill (holder, SIGKILL);
    EXPECT_EQ (waitForChild (holder, 10s), ChildEnd::crashed);
    ::close (ready[0]);
    ::close (ready[1]);

    SettingsFile (file).setValue ("useGL", true);
    EXPECT_TRUE (SettingsFile (file).getBoolValue ("useGL", false));
}

// The Standalone's own settings file is read by the framework: one that would crash or exhaust that
// reader is set aside, so the framework starts from its defaults; a usable one is left where it is.
TEST (StandaloneSettingsFile, HostileFileIsSetAsideUsableFileStays)
{
    statetest::TempFolder temp;
    const auto file = temp / "Sorv.settings";
    constexpr juce::int64 bound = 16 * 1024 * 1024;

    const auto nested = [] (const char* prefix)
    {
        return "<PROPERTIES>" + juce::String (prefix) + juce::String::repeatedString ("<a>", 200000) +
               juce::String::repeatedString ("</a>", 200000) + "</PROPERTIES>";
    };

    const struct
    {
        const char* name;
        std::function<void()> make;
        bool setAside;
    } cases[] = {
        {"200000 nested elements", [&] { file.replaceWithText (nested ("")); }, true},
        {"stray quote before the nesting", [&] { file.replaceWithText (nested ("<q \">")); }, true},
        {"4 GiB sparse file",
         [&]
         {
             file.replaceWithText ("<PROPERTIES>");
             ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t)4 << 30), 0);
         },
         true},
        {"binary form with a huge count",
         [&]
         {
             const unsigned char bytes[]{'P', 'R', 'O', 'P', 0xff, 0xff, 0xff, 0x7f};
             file.replaceWithData (bytes, sizeof (bytes));
         },
         true},
        {"FIFO", [&] { ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0644), 0); }, true},
        {"20000 distinct names, slow for the framework's reader",
         [&] { file.replaceWithText ("<PROPERTIES>" + numbered ("<V#/>", 20000) + "</PROPERTIES>"); }, true},
        {"usable file",
         [&]
         {
             file.replaceWithText ("<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"audioSetup\"><DEVICESETUP "
                                   "deviceType=\"ALSA\"/></VALUE><VALUE name=\"shouldMuteInput\" val=\"0\"/>"
                                   "</PROPERTIES>");
         },
         false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::error_code error;
        std::filesystem::remove_all (temp.folder.getFullPathName().toStdString(), error);
        temp.folder.createDirectory();
        c.make();

        EXPECT_EQ (SettingsFile::setAsideIfUnusable (file, bound), c.setAside);
        EXPECT_EQ (std::filesystem::exists (std::filesystem::symlink_status (file.getFullPathName().toStdString())),
                   !c.setAside);
        EXPECT_EQ (temp.folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*.unreadable*").size(),
                   c.setAside ? 1 : 0);

        // What the framework then reads.
        juce::PropertiesFile::Options options;
        juce::PropertiesFile properties (file, options);
        EXPECT_EQ (properties.getBoolValue ("shouldMuteInput", true), c.setAside);
    }
}
