#include "EditorTestAccess.h"
#include "EditorTestSupport.h"
#include "HostileFileCorpus.h"
#include "ImpulseTestFiles.h"
#include "StateTestHelpers.h"

#include "core/FileNames.h"
#include "core/Paths.h"
#include "core/Presets.h"
#include "core/SettingsFile.h"
#include "dsp/AudioFileCheck.h"
#include "dsp/ImpulseLoading.h"
#include "processor/StretcherThread.h"
#include "ui/components/ImpulseListCache.h"
#include "ui/editor/PresetControls.h"
#include "ui/editor/SavePresetWindow.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace
{
using namespace std::chrono_literals;
using hostile_files::Bytes;
using hostile_files::Watchdog;

// The 48-byte wave whose LIST/adtl chunk runs past the end of the file.
const Bytes listPastTheEnd{'R',  'I', 'F',  'F', 0x28, 0,   0,   0,   'W',  'A',  'V', 'E', 'f', 'm',  't', ' ',
                           0x10, 0,   0,    0,   1,    0,   2,   0,   0x80, 0xbb, 0,   0,   0,   0xee, 2,   0,
                           4,    0,   0x10, 0,   'L',  'I', 'S', 'T', 0xe8, 3,    0,   0,   'a', 'd',  't', 'l'};

bool write (const juce::File& file, const Bytes& bytes)
{
    file.getParentDirectory().createDirectory();
    return file.replaceWithData (bytes.data(), bytes.size());
}

bool wellFormed (const Bytes& bytes)
{
    juce::MemoryInputStream stream (bytes.data(), bytes.size(), false);
    return audio_file_check::isWellFormed (stream);
}

void setImpulseName (juce::XmlElement& document, const juce::String& name)
{
    document.getChildByName ("ConvolutionSettings")->setAttribute ("impulseFileName", name);
}

void restore (AmbrelAudioProcessor& p, const juce::XmlElement& document)
{
    const auto block = statetest::carrierOf (document);
    p.setStateInformation (block.getData(), (int)block.getSize());
}
} // namespace

// The file that made the framework's reader loop forever is refused at once by every reader.
TEST (HostileAudioFiles, ListChunkRunningPastTheEndIsRefusedAtOnceEverywhere)
{
    statetest::TempFolder temp;
    const auto impulses = temp / "Impulse Responses";
    const auto file = impulses.getChildFile ("Bank/Halls/Hang.wav");
    ASSERT_TRUE (write (file, listPastTheEnd));
    EXPECT_FALSE (wellFormed (listPastTheEnd));

    Watchdog watchdog (60s);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    watchdog.step ("loader");
    const auto started = std::chrono::steady_clock::now();
    const auto read = impulse_loading::readImpulseFile (formats, file, 48000.0);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ (read.status, impulse_loading::ReadStatus::unreadable);
    EXPECT_LT (elapsed, 100ms) << "the loader returns at once";

    watchdog.step ("list scan");
    const auto list = impulse_list::scanFolder (formats, impulses);
    EXPECT_EQ (impulse_list::findDataList (list.get())->getNumChildElements(), 0);

    AmbrelAudioProcessor p;
    watchdog.step ("host state");
    auto document = statetest::hostDocument (p);
    setImpulseName (*document, file.getFullPathName());
    restore (p, *document);
    EXPECT_EQ (p.editorSnapshot().impulseFilePath, file.getFullPathName());
    EXPECT_TRUE (p.impulseBuffer.hasBeenCleared());

    watchdog.step ("drop");
    auto dropped = file;
    p.loadImpulseFile (dropped, true);
    EXPECT_TRUE (p.impulseBuffer.hasBeenCleared());

    watchdog.step ("user preset");
    const auto preset = presets::userPresetFile (temp.folder, "Tests", "Hang");
    ASSERT_TRUE (preset.getParentDirectory().createDirectory());
    ASSERT_TRUE (preset.create());
    ASSERT_TRUE (p.savePreset (preset));
    AmbrelAudioProcessor other;
    other.loadPreset (preset);
    EXPECT_EQ (other.editorSnapshot().impulseFilePath, file.getFullPathName());
    EXPECT_TRUE (other.impulseBuffer.hasBeenCleared());
}

// Files as the framework's writers make them, with cue lists, labels and broadcast fields, still load.
TEST (HostileAudioFiles, WellFormedFilesWithMetadataStillLoad)
{
    statetest::TempFolder temp;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto tone = impulse_test_files::sine (2, 4801, 48000.0, 1000.0, 0.5f);

    juce::StringPairArray metadata;
    metadata.set ("NumCuePoints", "1");
    metadata.set ("Cue0Identifier", "1");
    metadata.set ("Cue0Offset", "100");
    metadata.set ("NumCueLabels", "1");
    metadata.set ("CueLabel0Identifier", "1");
    metadata.set ("CueLabel0Text", "odd");
    metadata.set ("NumCueNotes", "1");
    metadata.set ("CueNote0Identifier", "1");
    metadata.set ("CueNote0Text", "note text");
    metadata.set (juce::WavAudioFormat::bwavDescription, "a description");
    metadata.set ("MidiUnityNote", "60");
    metadata.set ("NumSampleLoops", "1");
    metadata.set ("Loop0Start", "10");
    metadata.set ("Loop0End", "20");
    metadata.set (juce::WavAudioFormat::riffInfoTitle, "title");

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;

    struct Case
    {
        juce::AudioFormat& format;
        const char* name;
        int bits;
    };

    for (const auto& c : {Case{wav, "w16.wav", 16}, Case{wav, "w24.wav", 24}, Case{wav, "w32.wav", 32},
                          Case{aiff, "a16.aif", 16}, Case{aiff, "a24.aiff", 24}})
    {
        const auto file = temp / c.name;
        auto stream = file.createOutputStream();
        ASSERT_NE (stream, nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            c.format.createWriterFor (stream.get(), 48000.0, 2, c.bits, metadata, 0));
        ASSERT_NE (writer, nullptr) << c.name;
        stream.release();
        writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
        writer.reset();

        EXPECT_TRUE (audio_file_check::isWellFormed (file)) << c.name;
        const auto read = impulse_loading::readImpulseFile (formats, file, 48000.0);
        ASSERT_EQ (read.status, impulse_loading::ReadStatus::loaded) << c.name;
        EXPECT_EQ (read.buffer.getNumSamples(), tone.getNumSamples()) << c.name;
        EXPECT_NEAR (read.buffer.getMagnitude (0, 0, read.buffer.getNumSamples()), 1.0f, 1e-3f) << c.name;
    }
}

// Thousands of damaged wave and AIFF files go through the loader and the list scan: each one loads or
// is refused, none hangs, crashes or reads outside its buffers.
TEST (HostileAudioFiles, GeneratedCorpusLoadsOrIsRefusedWithoutHanging)
{
    const auto corpus = hostile_files::corpus();
    ASSERT_GT (corpus.size(), 3000u);

    statetest::TempFolder temp;
    const auto impulses = temp / "Impulse Responses";
    const auto single = temp / "single";
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    Watchdog watchdog (60s);
    int loaded = 0;

    for (size_t i = 0; i < corpus.size(); ++i)
    {
        const auto& c = corpus[i];
        const auto file = single.getChildFile (c.aiff ? "case.aif" : "case.wav");
        ASSERT_TRUE (write (file, c.bytes));

        watchdog.step ("check: " + c.name);
        const bool accepted = wellFormed (c.bytes);

        watchdog.step ("load: " + c.name);
        const auto read = impulse_loading::readImpulseFile (formats, file, 48000.0);
        loaded += read.status == impulse_loading::ReadStatus::loaded ? 1 : 0;

        if (c.valid)
        {
            EXPECT_TRUE (accepted) << c.name;
            EXPECT_EQ (read.status, impulse_loading::ReadStatus::loaded) << c.name;
        }

        if (!accepted)
        {
            EXPECT_NE (read.status, impulse_loading::ReadStatus::loaded) << c.name;
        }

        // The list scan sees every case once, in a few bank folders.
        ASSERT_TRUE (write (impulses.getChildFile ("Bank" + juce::String (i % 4) + "/Type/case " +
                                                   juce::String ((int)i) + (c.aiff ? ".aif" : ".wav")),
                            c.bytes));
    }

    watchdog.step ("list scan");
    const auto list = impulse_list::scanFolder (formats, impulses);
    const int listed = impulse_list::findDataList (list.get())->getNumChildElements();
    EXPECT_GT (listed, 0);
    EXPECT_LE (listed, loaded);
    watchdog.step ("done");
}

//==============================================================================
namespace
{
// Hostile forms of an XML file the plug-in reads: each is made at path.
struct HostileXml
{
    const char* name;
    std::function<void (const juce::File&)> make;
    bool regular;
};

std::vector<HostileXml> hostileXmlFiles (const char* root)
{
    const juce::String rootTag (root);

    return {
        {"FIFO", [] (const juce::File& f) { ASSERT_EQ (::mkfifo (f.getFullPathName().toRawUTF8(), 0644), 0); }, false},
        {"folder", [] (const juce::File& f) { ASSERT_TRUE (f.createDirectory()); }, false},
        {"30000 nested elements",
         [rootTag] (const juce::File& f)
         {
             juce::String text ("<" + rootTag + ">");
             for (int i = 0; i < 30000; ++i)
                 text << "<a>";
             ASSERT_TRUE (f.replaceWithText (text));
         },
         true},
        {"stray quote in a tag before 40000 nested elements",
         [rootTag] (const juce::File& f)
         {
             const auto nest =
                 juce::String::repeatedString ("<a>", 40000) + juce::String::repeatedString ("</a>", 40000);
             ASSERT_TRUE (f.replaceWithText ("<" + rootTag + "><q \">" + nest + "</q></" + rootTag + ">"));
         },
         true},
        {"entity bomb",
         [rootTag] (const juce::File& f)
         {
             juce::String text ("<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\">");
             for (char c = 'b'; c <= 'k'; ++c)
                 text << "<!ENTITY " << juce::String::charToString (c) << " \"" << juce::String ("&")
                      << juce::String::charToString (c - 1) << ";" << juce::String ("&")
                      << juce::String::charToString (c - 1) << ";\">";
             ASSERT_TRUE (f.replaceWithText (text + "]><" + rootTag + " a=\"&k;\"/>"));
         },
         true},
        {"2 GB sparse file",
         [] (const juce::File& f)
         {
             ASSERT_TRUE (f.create());
             ASSERT_EQ (::truncate (f.getFullPathName().toRawUTF8(), (off_t)2 << 30), 0);
         },
         true},
    };
}
} // namespace

// A settings file that is no regular file of bounded size and safe XML gives the defaults at once, and is
// left as it is.
TEST (HostileSettingsFiles, ConstructionUsesTheDefaults)
{
    auto cases = hostileXmlFiles ("PROPERTIES");
    cases.push_back ({"binary form with a huge count",
                      [] (const juce::File& f)
                      {
                          const Bytes bytes{'P', 'R', 'O', 'P', 0xff, 0xff, 0xff, 0x7f};
                          ASSERT_TRUE (f.replaceWithData (bytes.data(), bytes.size()));
                      },
                      true});

    const auto file = paths::settingsFile();
    Watchdog watchdog (120s);

    for (const auto& c : cases)
    {
        file.getParentDirectory().createDirectory();
        c.make (file);
        const auto size = file.getSize();

        watchdog.step (std::string ("settings: ") + c.name);
        {
            AmbrelAudioProcessor p;
            EXPECT_FALSE (p.settingsFile.getBoolValue ("tipsHidden", false)) << c.name;
            EXPECT_FALSE (p.settingsFile.getBoolValue ("useGL", false)) << c.name;
        }

        EXPECT_EQ (file.getSize(), size) << c.name << ": left alone";
        std::error_code error;
        std::filesystem::remove_all (file.getFullPathName().toStdString(), error);
        watchdog.step ("between cases");
    }

    // A sane file next to them is still read.
    ASSERT_TRUE (file.replaceWithText (
        "<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"tipsHidden\" val=\"1\"/></PROPERTIES>"));
    {
        AmbrelAudioProcessor p;
        EXPECT_TRUE (p.settingsFile.getBoolValue ("tipsHidden", false));
        p.settingsFile.setValue ("tipsHidden", false);
    }
    file.deleteFile();
}

// A hostile impulse-list cache never stalls or crashes an editor opening; it is rebuilt, and replaced so the
// next opening reads the new one (a folder is left alone and never read).
TEST (HostileImpulseListCache, EditorOpensAndTheCacheIsReplaced)
{
    ignoreX11Errors();
    const auto impulses = paths::factoryImpulseFolder();
    const auto added = impulses.getChildFile ("Hostile Bank/Halls/Hostile Test Hall.wav");
    added.getParentDirectory().createDirectory();
    ASSERT_TRUE (
        impulse_test_files::writeWav (added, impulse_test_files::sine (1, 480, 48000.0, 440.0, 0.5f), 48000.0, 16));

    const auto cache = paths::impulseMetadataFile();
    Watchdog watchdog (120s);

    for (const auto& c : hostileXmlFiles ("IR_FILE_DATA"))
    {
        std::error_code error;
        std::filesystem::remove_all (cache.getFullPathName().toStdString(), error);
        cache.getParentDirectory().createDirectory();
        c.make (cache);

        watchdog.step (std::string ("cache: ") + c.name);
        {
            AmbrelAudioProcessor p;
            auto editor = editortest::openEditor (p);
            ASSERT_NE (editor, nullptr);
            editortest::pump (20);
        }

        if (c.regular || std::string (c.name) == "FIFO")
        {
            const auto rebuilt = impulse_list::readCacheFile (cache);
            ASSERT_NE (rebuilt, nullptr) << c.name << ": replaced";
            EXPECT_NE (impulse_list::findDataList (rebuilt.get())->getChildByAttribute ("Name", "Hostile Test Hall"),
                       nullptr)
                << c.name;
        }
        else
        {
            EXPECT_TRUE (cache.isDirectory()) << c.name;
        }
    }

    std::error_code error;
    std::filesystem::remove_all (cache.getFullPathName().toStdString(), error);
    added.getParentDirectory().getParentDirectory().deleteRecursively();
}

//==============================================================================
namespace
{
std::string repeatedText (const std::string& text, int times)
{
    std::string result;
    result.reserve (text.size() * (size_t)times);

    for (int i = 0; i < times; ++i)
        result += text;

    return result;
}

// A document type whose entity the framework's parser expands for ever: it looks for the entity's ';' from
// the entity's place among the declaration's words, not from its '&'.
const std::string endlessEntity = "<!DOCTYPE x [<!ENTITY e \"aa;&\">]><x>&e;</x>";

struct EncodedAttack
{
    const char* name;
    std::string text;
};

// Documents whose markup only the framework's parser sees, which decodes over-long forms, around a
// root element a reader of root accepts.
std::vector<EncodedAttack> encodedAttacks (const std::string& root)
{
    // An instruction whose end only the parser sees.
    using hostile_files::overlong;
    const auto hidden = "<?x ?" + overlong ('>', 2);

    return {
        {"nesting written over-long",
         "<" + root + ">" + repeatedText (overlong ('<', 2) + "a" + overlong ('>', 2), 100000) + "</" + root + ">"},
        {"nesting behind an instruction", hidden + repeatedText ("<a>", 100000) + " ?><" + root + "/>"},
        {"document type behind an instruction", hidden + endlessEntity + " ?><" + root + "/>"},
    };
}

juce::MemoryBlock rawCarrier (const std::string& text)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int)statedoc::carrierMagic);
    out.writeInt ((int)text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

bool writeBytes (const juce::File& file, const std::string& bytes)
{
    file.getParentDirectory().createDirectory();
    return file.replaceWithData (bytes.data(), bytes.size());
}
} // namespace

// Markup that only the framework's parser sees (over-long UTF-8), or a document type in a value it parses,
// is refused by every reader like any malformed document. Each read runs in a child process: it must end
// in time, without a crash, having changed nothing.
TEST (HostileEncodings, EveryReaderRefusesWhatOnlyTheParserSees)
{
    using namespace hostile_files;
    constexpr auto limit = std::chrono::seconds (5);
    constexpr juce::int64 standaloneBound = 16 * 1024 * 1024;
    statetest::TempFolder temp;
    const auto file = temp / "document.xml";

    // What the Standalone's holder does with its settings file at its start.
    const auto readLikeTheStandalone = [&file]
    {
        const bool setAside = SettingsFile::setAsideIfUnusable (file, standaloneBound);
        juce::PropertiesFile properties (file, {});
        const auto setup = properties.getXmlValue ("audioSetup");
        juce::MemoryBlock state;

        if (state.fromBase64Encoding (properties.getValue ("filterState")) && state.getSize() > 0)
        {
            AmbrelAudioProcessor p;
            p.setStateInformation (state.getData(), (int)state.getSize());
            return !p.stateChanged.load() && setup == nullptr;
        }

        return setAside && setup == nullptr;
    };

    const struct
    {
        const char* name;
        const char* root;
        std::function<void (const std::string&)> write;
        std::function<bool()> read;
    } readers[] = {
        {"settings", "PROPERTIES", [&] (const std::string& text) { writeBytes (file, text); },
         [&] { return !SettingsFile (file).isValidFile(); }},
        {"impulse-list cache", "IR_FILE_DATA", [&] (const std::string& text) { writeBytes (file, text); },
         [&] { return impulse_list::readCacheFile (file) == nullptr; }},
        {"default preset", "Parameters",
         [&] (const std::string& text) { writeBytes (paths::defaultPresetFile(), text); },
         []
         {
             AmbrelAudioProcessor p;
             return !p.stateChanged.load();
         }},
        {"user preset", "Parameters", [&] (const std::string& text) { writeBytes (file, text); },
         [&]
         {
             AmbrelAudioProcessor p;
             p.loadPreset (file);
             return !p.stateChanged.load();
         }},
        {"host state", "Parameters", [&] (const std::string& text) { writeBytes (file, text); },
         [&]
         {
             AmbrelAudioProcessor p;
             const auto block = rawCarrier (file.loadFileAsString().toStdString());
             p.setStateInformation (block.getData(), (int)block.getSize());
             return !p.stateChanged.load();
         }},
        {"Standalone's settings", "PROPERTIES", [&] (const std::string& text) { writeBytes (file, text); },
         readLikeTheStandalone},
        {"state in the Standalone's settings", "Parameters",
         [&] (const std::string& text)
         {
             const auto state = rawCarrier (text).toBase64Encoding();
             writeBytes (file,
                         "<PROPERTIES><VALUE name=\"filterState\" val=\"" + state.toStdString() + "\"/></PROPERTIES>");
         },
         readLikeTheStandalone},
    };

    for (const auto& reader : readers)
    {
        for (const auto& attack : encodedAttacks (reader.root))
        {
            SCOPED_TRACE (std::string (reader.name) + ": " + attack.name);
            reader.write (attack.text);
            EXPECT_STREQ (toString (runInChild (reader.read, limit)), toString (ChildEnd::finished));
            std::error_code error;
            std::filesystem::remove_all (temp.folder.getFullPathName().toStdString(), error);
            temp.folder.createDirectory();
            paths::defaultPresetFile().deleteFile();
        }
    }

    // A document type in the text of the Standalone's audio set-up, which the framework parses on its own.
    juce::XmlElement properties ("PROPERTIES");
    auto* value = properties.createNewChildElement ("VALUE");
    value->setAttribute ("name", "audioSetup");
    value->setAttribute ("val", juce::String (endlessEntity));
    ASSERT_TRUE (properties.writeTo (file));
    EXPECT_STREQ (toString (runInChild (readLikeTheStandalone, limit)), toString (ChildEnd::finished));
}

//==============================================================================
// A name of two million characters from a host state is a missing file, and the editor paints it clipped.
TEST (HostileState, HugeImpulseNameIsMissingAndPaintsClipped)
{
    ignoreX11Errors();
    statetest::TempFolder temp;

    // A text longer than any path names no file, even one whose last components name a factory file.
    statetest::writeWav (temp / "Bank/Type/Real.wav");
    EXPECT_TRUE (statedoc::resolveImpulsePath ("Bank/Type/Real.wav", temp.folder).openable);
    const auto padded = juce::String::repeatedString ("x/", 2100) + "Bank/Type/Real.wav";
    EXPECT_FALSE (statedoc::resolveImpulsePath (padded, temp.folder).openable);

    const juce::String huge = "/" + juce::String::repeatedString ("n", 2'000'000) + ".wav";
    Watchdog watchdog (120s);

    for (const auto& name : {padded, huge})
    {
        AmbrelAudioProcessor p;
        auto document = statetest::hostDocument (p);
        setImpulseName (*document, name);
        watchdog.step ("restore");
        restore (p, *document);
        EXPECT_FALSE (p.impulseFileFound.load());

        watchdog.step ("paint");
        auto editor = editortest::openEditor (p);
        ASSERT_NE (editor, nullptr);
        editor->setSize (editor->getWidth(), editor->getHeight());
        editortest::pump (20);
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
        EXPECT_GT (image.getWidth(), 0);
        EXPECT_LE (SorvEditorTestAccess::waveformDisplay (*editor).nameLabel.getText().length(), 256);
        EXPECT_LE (SorvEditorTestAccess::waveformDisplay (*editor).messageLabel.getText().length(), 1024);
    }
}

// Parameter texts that only read as a number ("abc" reads as 0) are saved back as that number.
TEST (HostileState, ParameterTextsThatAreNoNumbersAreSavedAsNumbers)
{
    AmbrelAudioProcessor p;
    auto document = statetest::hostDocument (p);
    juce::String id;

    for (auto* param : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            if (const auto& range = ranged->getNormalisableRange(); range.start < 0.0f && range.end > 0.0f)
                id = ranged->getParameterID();

    ASSERT_TRUE (id.isNotEmpty());

    for (const char* text : {"abc", "0x10", "", " 0"})
    {
        document->getChildByAttribute ("id", id)->setAttribute ("value", text);
        restore (p, *document);
        const auto saved = statetest::hostDocument (p)->getChildByAttribute ("id", id)->getStringAttribute ("value");
        EXPECT_TRUE (saved == "0" || saved == "0.0") << text << " saved as '" << saved << "'";
    }

    document->getChildByAttribute ("id", id)->setAttribute ("value", "-1.25");
    restore (p, *document);
    EXPECT_EQ (statetest::hostDocument (p)->getChildByAttribute ("id", id)->getStringAttribute ("value"), "-1.25");
}

// A name or category over the file system's 255 bytes is refused as too long, not as a write failure; so is a
// name whose save's temporary file (the name, "_temp" and up to eight hex digits) would pass them.
TEST (HostileNames, SaveWindowSaysANameIsTooLong)
{
    ignoreX11Errors();
    paths::userPresetFolder().deleteRecursively();
    paths::userPresetFolder().createDirectory();
    AmbrelAudioProcessor p;
    PresetControls bar (p);
    SavePresetWindow window;
    window.connect (p, bar);

    // Three bytes each in UTF-8.
    const auto euros = [] (int count)
    { return juce::String::repeatedString (juce::CharPointer_UTF8 ("\xe2\x82\xac"), count); };

    const std::pair<juce::String, juce::String> cases[] = {
        {{}, juce::String::repeatedString (juce::String::charToString ((juce::juce_wchar)0x1f600), 90)},
        {juce::String::repeatedString ("c", 256), "Name"},
        {{}, euros (79) + "n"},
        {"Category", euros (83) + "n"},
    };

    for (const auto& [category, name] : cases)
    {
        bar.onSave();
        window.categoryBox.setText (category, juce::sendNotificationSync);
        window.nameEditor->setText (name, true);
        editortest::pump (20);
        window.saveButton.onClick();
        EXPECT_TRUE (window.errorLabel.isVisible());
        EXPECT_EQ (window.errorLabel.getText(), SavePresetWindow::tooLongMessage);
        EXPECT_TRUE (paths::userPresetFolder().findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty());
    }

    // The longest category and the longest name that fit are saved.
    const auto longest = juce::String::repeatedString ("c", 255);
    bar.onSave();
    window.categoryBox.setText (longest, juce::sendNotificationSync);
    window.nameEditor->setText (euros (79), true);
    editortest::pump (20);
    window.saveButton.onClick();
    EXPECT_FALSE (window.isVisible());
    EXPECT_TRUE (paths::userPresetFolder().getChildFile (longest + "/" + euros (79) + ".kwfx").existsAsFile());
    paths::userPresetFolder().deleteRecursively();
}

// Names that are not UTF-8 are shown from their bytes (U+FFFD for a stray byte), never copied raw into a
// string sized by decoding them: "\xc0\x80" decodes as the end of the text, after which the rest would overrun.
TEST (HostileNames, FolderAndFileNamesThatAreNotUtf8AreShownSafely)
{
    const auto replacement = juce::String::charToString ((juce::juce_wchar)0xfffd);
    EXPECT_EQ (filenames::fromBytes ("caf\xe9"), "caf" + replacement);
    EXPECT_EQ (filenames::fromBytes ("\xc0\x80"
                                     "AB"),
               replacement + replacement + "AB");
    EXPECT_EQ (filenames::fromBytes ("caf\xc3\xa9"), juce::String::fromUTF8 ("caf\xc3\xa9"));
    EXPECT_EQ (filenames::fromBytes ("\xed\xa0\x80"), replacement + replacement + replacement);

    const auto make = [] (const juce::File& parent, const std::string& raw, bool folder)
    {
        const auto path = parent.getFullPathName().toStdString() + "/" + raw;

        if (folder)
            return ::mkdir (path.c_str(), 0755) == 0;

        const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        return fd >= 0 && ::close (fd) == 0;
    };

    const std::string overrun = std::string ("\xc0\x80") + std::string (200, 'A');
    ignoreX11Errors();
    paths::userPresetFolder().deleteRecursively();
    ASSERT_TRUE (paths::userPresetFolder().createDirectory());
    ASSERT_TRUE (make (paths::userPresetFolder(), "caf\xe9", true));
    ASSERT_TRUE (make (paths::userPresetFolder(), overrun, true));
    ASSERT_TRUE (make (paths::userPresetFolder(), overrun + ".kwfx", false));
    {
        AmbrelAudioProcessor p;
        PresetControls bar (p);
        EXPECT_TRUE (bar.userFolderNames.contains ("caf" + replacement));
        EXPECT_TRUE (
            bar.userFolderNames.contains (replacement + replacement + juce::String::repeatedString ("A", 200)));
        EXPECT_TRUE (
            bar.userPresetNames.contains (replacement + replacement + juce::String::repeatedString ("A", 200)));
    }
    std::error_code error;
    std::filesystem::remove_all (paths::userPresetFolder().getFullPathName().toStdString(), error);

    // The list scan leaves such files out: the loader could not open them by name.
    statetest::TempFolder temp;

    // Removed before the folder object, which lists with the framework.
    struct RawRemoval
    {
        juce::File folder;
        ~RawRemoval()
        {
            std::error_code ignored;
            std::filesystem::remove_all (folder.getFullPathName().toStdString(), ignored);
        }
    } removal{temp.folder};

    const auto bank = temp / "Impulse Responses/Bank";
    ASSERT_TRUE (bank.createDirectory());
    ASSERT_TRUE (make (bank, overrun, true));
    ASSERT_TRUE (make (bank, overrun + "/" + overrun + ".wav", false));
    statetest::writeWav (bank.getChildFile ("Type/Plain.wav"));
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto list = impulse_list::scanFolder (formats, temp / "Impulse Responses");
    const auto* data = impulse_list::findDataList (list.get());
    ASSERT_EQ (data->getNumChildElements(), 1);
    EXPECT_EQ (data->getChildElement (0)->getStringAttribute ("Name"), "Plain");
}

// A stretch past the sample limit is cut there before it is rendered, at every rate (so its time and memory
// stay bounded whatever the host runs at); the flags stay fractions of the whole stretch.
TEST (HostileRender, LongStretchIsCutAtTheSampleLimit)
{
    using Stretcher = AmbrelAudioProcessor::StretcherThread;
    constexpr int limit = 64000;
    // 8000 samples at 16x would be 128000.
    for (const float rate : {8000.0f, 384000.0f})
    {
        SCOPED_TRACE (rate);
        auto source = impulse_test_files::sine (2, 8000, rate, 440.0, 0.5f);
        std::mutex lock;
        Stretcher thread (source, lock, nullptr, rate);
        thread.maxRenderedSamples = limit;
        const auto render = [&thread]
        {
            ASSERT_TRUE (thread.startThread());
            thread.waitForThreadToExit (-1);
        };

        thread.timeRatio = Stretcher::maxTimeRatio;
        thread.stretchChanged = true;
        render();
        EXPECT_LE (thread.stretchedBuffer.getNumSamples(), limit);
        EXPECT_GE (thread.stretchedBuffer.getNumSamples(), limit - 16);
        EXPECT_NEAR (thread.segmentSeconds.load() * rate, limit, 16.0);

        // A quarter along the whole stretch is 32000 samples: the segment runs from there to the cut.
        thread.start = 0.25f;
        render();
        EXPECT_EQ (thread.completedPasses.load(), 1);
        EXPECT_NEAR (thread.segmentSeconds.load() * rate, limit - 32000, 16.0);

        // A segment wholly past the cut is empty.
        thread.start = 0.8f;
        render();
        EXPECT_EQ (thread.segmentSeconds.load(), 0.0f);

        // Stretches within the limit are whole, and an unstretched impulse past it is cut too.
        thread.start = 0.0f;
        thread.timeRatio = 2.0;
        thread.stretchChanged = true;
        render();
        EXPECT_EQ (thread.stretchedBuffer.getNumSamples(), 2 * source.getNumSamples());

        thread.maxRenderedSamples = 5000;
        thread.timeRatio = 1.0;
        thread.stretchChanged = true;
        render();
        EXPECT_EQ (thread.stretchedBuffer.getNumSamples(), 5000);
    }
}

// The holes of a sparse file are not read (they hold zeros); what is stored around them loads as from a
// file that stores every byte, with one channel or with many (whose two kept channels are read directly).
TEST (HostileAudioFiles, SparseFileLoadsLikeItsDenseCopy)
{
    for (const int channels : {1, 6})
    {
        SCOPED_TRACE (channels);
        statetest::TempFolder temp;
        constexpr int frames = 300000;
        juce::AudioBuffer<float> audio (channels, frames);
        audio.clear();
        const auto tone = impulse_test_files::sine (channels, 50000, 48000.0, 440.0, 0.5f);

        for (int ch = 0; ch < channels; ++ch)
        {
            audio.copyFrom (ch, 0, tone, ch, 0, 1000);
            audio.copyFrom (ch, 250000, tone, ch, 0, 50000);
        }

        const auto dense = temp / "dense.wav";
        ASSERT_TRUE (impulse_test_files::writeWav (dense, audio, 48000.0, 16));

        // The same bytes with the silent middle left as a hole.
        juce::MemoryBlock bytes;
        ASSERT_TRUE (dense.loadFileAsData (bytes));
        const auto sparse = temp / "sparse.wav";
        const int frameBytes = 2 * channels;
        const int headerBytes = (int)bytes.getSize() - frameBytes * frames;
        const int holeStart = headerBytes + frameBytes * 4096, holeEnd = headerBytes + frameBytes * 240000;
        {
            const int fd = ::open (sparse.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE (fd, 0);
            const auto* data = static_cast<const char*> (bytes.getData());
            ASSERT_EQ (::pwrite (fd, data, (size_t)holeStart, 0), holeStart);
            ASSERT_EQ (::pwrite (fd, data + holeEnd, bytes.getSize() - (size_t)holeEnd, holeEnd),
                       (ssize_t)(bytes.getSize() - (size_t)holeEnd));
            ::close (fd);
        }
        ASSERT_EQ (sparse.getSize(), dense.getSize());

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        for (const double rate : {48000.0, 44100.0})
        {
            const auto a = impulse_loading::readImpulseFile (formats, dense, rate);
            const auto b = impulse_loading::readImpulseFile (formats, sparse, rate);
            ASSERT_EQ (a.status, impulse_loading::ReadStatus::loaded);
            ASSERT_EQ (b.status, impulse_loading::ReadStatus::loaded);
            ASSERT_EQ (a.buffer.getNumSamples(), b.buffer.getNumSamples());
            ASSERT_EQ (b.buffer.getNumChannels(), std::min (channels, 2));

            float difference = 0.0f;
            for (int ch = 0; ch < b.buffer.getNumChannels(); ++ch)
                for (int i = 0; i < a.buffer.getNumSamples(); ++i)
                    difference =
                        std::max (difference, std::abs (a.buffer.getSample (ch, i) - b.buffer.getSample (ch, i)));

            EXPECT_EQ (difference, 0.0f) << rate;
            EXPECT_GT (b.buffer.getMagnitude (0, 0, b.buffer.getNumSamples()), 0.9f);
        }
    }
}

// A file with many channels keeps its first two, sample for sample as the framework's reader gives them,
// in every sample format; the louder channels after them change neither the samples nor the level.
TEST (HostileAudioFiles, ManyChannelFileKeepsItsFirstTwoChannelsExactly)
{
    statetest::TempFolder temp;
    constexpr int channels = 7, frames = 5000;
    juce::AudioBuffer<float> audio (channels, frames);

    for (int ch = 0; ch < channels; ++ch)
    {
        const auto tone = impulse_test_files::sine (1, frames, 48000.0, 300.0 * (ch + 1), 0.2f + 0.1f * (float)ch);
        audio.copyFrom (ch, 0, tone, 0, 0, frames);
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    for (const int bits : {8, 16, 24, 32})
    {
        SCOPED_TRACE (bits);
        const auto file = temp / ("many " + juce::String (bits) + ".wav");
        ASSERT_TRUE (impulse_test_files::writeWav (file, audio, 48000.0, bits));

        juce::AudioBuffer<float> expected (2, frames);
        {
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
            ASSERT_NE (reader, nullptr);
            ASSERT_EQ (reader->numChannels, (unsigned int)channels);
            reader->read (&expected, 0, frames, 0, true, true);
        }
        impulse_loading::normalisePeak (expected);

        const auto read = impulse_loading::readImpulseFile (formats, file, 48000.0);
        ASSERT_EQ (read.status, impulse_loading::ReadStatus::loaded);
        ASSERT_EQ (read.buffer.getNumChannels(), 2);
        ASSERT_EQ (read.buffer.getNumSamples(), frames);

        int different = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < frames; ++i)
                different += read.buffer.getSample (ch, i) != expected.getSample (ch, i) ? 1 : 0;

        EXPECT_EQ (different, 0);
        EXPECT_FLOAT_EQ (read.buffer.getMagnitude (1, 0, frames), 1.0f);
    }
}
