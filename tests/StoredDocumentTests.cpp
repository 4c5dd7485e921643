#include "StateTestHelpers.h"

#include "core/Presets.h"
#include "core/SettingsFile.h"

#include <gtest/gtest.h>

#include <filesystem>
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
