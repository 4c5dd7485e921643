/*
 * Tests for saving presets, loading them back, applying the default preset when a processor is
 * built, and building user preset file names. PresetFixture sets up a temporary folder holding a
 * factory impulse tree, a user impulse and a preset folder. Each processor it makes is pointed at
 * that factory tree, so factory-relative impulse names resolve inside the test folder. writePreset
 * builds preset documents straight from a processor's state document, which lets tests set
 * attributes that savePreset would not write. Load tests set a known state, clear the change
 * flags, and then compare the state and flags after loadPreset.
 */
#include "ProcessorTestAccess.h"
#include "StateTestHelpers.h"

#include "core/Presets.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace statetest;

namespace
{
// Members are initialised in declaration order, so temp must stay first: every path below is built
// from it, and the impulse files are written as the fixture is constructed.
struct PresetFixture : ::testing::Test
{
    TempFolder temp;
    juce::File factory = temp / "Impulse Responses";
    // The factory impulse sits at Bank/Type/Hall.wav, the relative name that the impulse path
    // cases resolve against.
    juce::File factoryImpulse = writeWav (factory.getChildFile ("Bank/Type/Hall.wav"));
    juce::File impulse = writeWav (temp / "user/Mine.wav");
    juce::File presetFolder = temp / "Presets/Vocals";

    std::unique_ptr<AmbrelAudioProcessor> makeProcessor() const
    {
        auto p = std::make_unique<AmbrelAudioProcessor>();
        // Redirects the processor's factory impulse folder to the temporary tree; without this,
        // factory names would resolve against the real install folder.
        SorvProcessorTestAccess::factoryImpulseFolder (*p) = factory;
        return p;
    }

    // Creates the folder and an empty file, because savePreset writes only into a file that
    // already exists.
    juce::File createdFile (const juce::String& name) const
    {
        auto file = presetFolder.getChildFile (name);
        presetFolder.createDirectory();
        file.create();
        return file;
    }

    // A preset of this product with the given impulse name and "factoryContent".
    juce::File writePreset (const juce::String& name, const juce::String& impulseName, const char* factoryContent)
    {
        // Starts from a fresh processor's state document and edits it directly, so a test can set
        // factoryContent to "1", which a user save never writes.
        auto p = makeProcessor();
        auto document = SorvProcessorTestAccess::createStateDocument (*p);
        document->getChildByName ("ConvolutionSettings")->setAttribute ("impulseFileName", impulseName);
        // pluginID "Sorv" is what makes loadPreset accept the file; RejectedFilesChangeNothing
        // edits this attribute to get rejections.
        document->setAttribute ("pluginID", "Sorv");
        document->setAttribute ("factoryContent", factoryContent);
        auto file = presetFolder.getChildFile (name);
        presetFolder.createDirectory();
        document->writeTo (file);
        return file;
    }
};
} // namespace

TEST_F (PresetFixture, SaveAndLoadRestoreEveryMember)
{
    auto source = makeProcessor();
    setEveryMember (*source, impulse, temp / "unused.kwfx");
    const auto file = createdFile ("Warm Voice.kwfx");

    ASSERT_TRUE (source->savePreset (file));
    EXPECT_EQ (source->lastPreset, file);
    EXPECT_FALSE (source->wasLastPresetFactory);

    const auto text = file.loadFileAsString();
    // The exact start of the file: the XML declaration, a CRLF blank line, then the Parameters
    // root.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Parameters"));
    auto document = juce::parseXML (text);
    ASSERT_NE (document, nullptr);
    // The preset name is the file name without its extension: "Warm Voice.kwfx" gives "Warm
    // Voice".
    EXPECT_EQ (document->getStringAttribute ("presetName"), "Warm Voice");
    EXPECT_EQ (document->getStringAttribute ("pluginID"), "Sorv");
    EXPECT_EQ (document->getIntAttribute ("pluginVersion"), 100);
    EXPECT_EQ (document->getStringAttribute ("factoryContent"), "0");

    for (const auto* hostOnly : {"lastPreset", "wasLastPresetFactory", "uiSizeRatio", "uiPage"})
        EXPECT_FALSE (document->hasAttribute (hostOnly)) << hostOnly;

    auto target = makeProcessor();
    // Host-only values are set away from the source's values, so the checks below show that
    // loading leaves them alone.
    target->uiSizeRatio = 0.75f;
    SorvProcessorTestAccess::uiPage (*target) = 2;
    target->wasLastPresetFactory = true;
    // Flags are cleared so that every raised flag checked below can only have come from
    // loadPreset.
    clearFlags (*target);
    target->loadPreset (file);

    expectSameMembers (*source, *target, SorvProcessorTestAccess::activeEffectOrder (*source), false);
    EXPECT_EQ (target->lastPreset, file);
    EXPECT_FALSE (target->wasLastPresetFactory);
    EXPECT_EQ (target->uiSizeRatio, 0.75f);
    EXPECT_EQ (SorvProcessorTestAccess::uiPage (*target), 2);
    EXPECT_TRUE (target->impulseFileFound);
    EXPECT_TRUE (target->stateChanged);
    EXPECT_TRUE (SorvProcessorTestAccess::allDirty (*target));
    EXPECT_TRUE (target->effectOrderChanged);
    EXPECT_TRUE (target->resoKiller.resonancesChanged);
    EXPECT_TRUE (target->reprocessImpulse);

    // The preset attributes do not end up in the parameter state.
    const auto state = SorvProcessorTestAccess::valueTreeState (*target).copyState();
    // The preset's root attributes and reverbImpulseIndex must not leak into the parameter value
    // tree as properties.
    for (const auto* name : {"presetName", "pluginVersion", "pluginID", "factoryContent", "reverbImpulseIndex"})
        EXPECT_FALSE (state.hasProperty (name)) << name;
}

TEST_F (PresetFixture, SaveWritesOnlyIntoAnExistingWritableFile)
{
    auto p = makeProcessor();
    const auto previous = p->lastPreset;

    const auto missing = presetFolder.getChildFile ("Missing.kwfx");
    EXPECT_FALSE (p->savePreset (missing));
    EXPECT_FALSE (missing.exists());

    presetFolder.getChildFile ("Folder.kwfx").createDirectory();
    EXPECT_FALSE (p->savePreset (presetFolder.getChildFile ("Folder.kwfx")));

    // A folder the process cannot write to (root writes anywhere but into /proc).
    juce::File readOnly;
    // Root ignores permission bits, so it is given /proc/version, which cannot be written, instead
    // of a locked folder.
    if (geteuid() == 0)
    {
        readOnly = juce::File ("/proc/version");
    }
    else
    {
        readOnly = createdFile ("Locked.kwfx");
        // Mode 0555 takes write permission away from the preset folder itself; the empty file
        // inside keeps its own permissions.
        ASSERT_EQ (chmod (presetFolder.getFullPathName().toRawUTF8(), 0555), 0);
    }

    const auto before = readOnly.loadFileAsString();
    EXPECT_FALSE (p->savePreset (readOnly));
    EXPECT_EQ (readOnly.loadFileAsString(), before);
    // Write permission is given back so the temporary folder can be removed afterwards.
    chmod (presetFolder.getFullPathName().toRawUTF8(), 0755);

    EXPECT_EQ (p->lastPreset, previous);
    // Still true from construction, since failed saves touch neither lastPreset nor
    // wasLastPresetFactory.
    EXPECT_TRUE (p->wasLastPresetFactory);
}

TEST_F (PresetFixture, RejectedFilesChangeNothing)
{
    // Starts from an accepted preset and changes one thing, so each rejection comes from that
    // change alone.
    auto foreign = [&] (const char* name, const std::function<void (juce::XmlElement&)>& edit)
    {
        auto file = writePreset (name, impulse.getFullPathName(), "0");
        auto document = juce::parseXML (file);
        edit (*document);
        document->writeTo (file);
        return file;
    };

    const auto notXml = presetFolder.getChildFile ("Not XML.kwfx");
    presetFolder.createDirectory();
    // An open tag that is never closed.
    notXml.replaceWithText ("<Parameters pluginID=\"Sorv\"");
    presetFolder.getChildFile ("Folder.kwfx").createDirectory();

    // Small hostile files: an entity that expands itself, elements nested past any stack.
    auto hostile = [&] (const char* name, const juce::String& text)
    {
        const auto file = presetFolder.getChildFile (name);
        file.replaceWithText (text);
        return file;
    };
    const auto entity = hostile ("Entity.kwfx", "<?xml version=\"1.0\"?><!DOCTYPE P [<!ENTITY a \"&a;&a;\">]>"
                                                "<Parameters pluginID=\"Sorv\">&a;</Parameters>");
    const auto nested =
        hostile ("Nested.kwfx", "<Parameters pluginID=\"Sorv\">" + juce::String::repeatedString ("<a>", 40000) +
                                    juce::String::repeatedString ("</a>", 40000) + "</Parameters>");

    // A preset of this product with one byte that is no UTF-8.
    auto notUtf8 = writePreset ("Not UTF-8.kwfx", impulse.getFullPathName(), "0");
    {
        juce::MemoryBlock bytes;
        notUtf8.loadFileAsData (bytes);
        // Byte 0xff never occurs in UTF-8, so the middle byte of an otherwise valid preset makes
        // the text invalid.
        bytes[bytes.getSize() / 2] = (char)0xff;
        notUtf8.replaceWithData (bytes.getData(), bytes.getSize());
    }

    const struct
    {
        const char* name;
        juce::File file;
    } cases[] = {
        {"missing", presetFolder.getChildFile ("Nothing.kwfx")},
        {"not UTF-8", notUtf8},
        {"folder", presetFolder.getChildFile ("Folder.kwfx")},
        {"not XML", notXml},
        {"pluginID absent", foreign ("Absent.kwfx", [] (auto& d) { d.removeAttribute ("pluginID"); })},
        {"pluginID empty", foreign ("Empty.kwfx", [] (auto& d) { d.setAttribute ("pluginID", ""); })},
        {"pluginID in other case", foreign ("Lower.kwfx", [] (auto& d) { d.setAttribute ("pluginID", "sorv"); })},
        {"another product", foreign ("Other.kwfx", [] (auto& d) { d.setAttribute ("pluginID", "Other"); })},
        {"recursive entity", entity},
        {"40000 nested elements", nested},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = makeProcessor();
        // Every member is set away from its default, so a partial load would show up as a
        // difference from the snapshot.
        setEveryMember (*p, impulse, temp / "kept.kwfx");
        const auto before = hostState (*p);
        clearFlags (*p);

        p->loadPreset (c.file);

        // A rejected file must leave the host state exactly as it was and raise no change flag.
        EXPECT_EQ (hostState (*p), before);
        EXPECT_FALSE (anyFlagRaised (*p));
    }
}

TEST_F (PresetFixture, ImpulsePathsOfFactoryAndUserPresets)
{
    const struct
    {
        const char* name;
        juce::String impulseName;
        const char* factoryContent;
        bool found;
        juce::String path;
    } cases[] = {
        {"factory, leading slash", "/Bank/Type/Hall.wav", "1", true, factoryImpulse.getFullPathName()},
        {"factory, no slash", "Bank/Type/Hall.wav", "1", false, factory.getFullPathName() + "Bank/Type/Hall.wav"},
        {"user, absolute", impulse.getFullPathName(), "0", true, impulse.getFullPathName()},
        {"user, backslashes", "Bank\\Type\\Hall.wav", "0", true, factoryImpulse.getFullPathName()},
        {"user, relative elsewhere", "Elsewhere/Lost.wav", "0", false, "Elsewhere/Lost.wav"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = writePreset (juce::String (c.name) + ".kwfx", c.impulseName, c.factoryContent);
        auto p = makeProcessor();
        p->loadPreset (file);
        EXPECT_EQ (p->impulseFileFound, c.found);
        EXPECT_EQ (p->impulseFilePath, c.path);
        // wasLastPresetFactory follows the file's factoryContent: only "1" marks a factory preset.
        EXPECT_EQ (p->wasLastPresetFactory, juce::String (c.factoryContent) == "1");
        EXPECT_EQ (p->lastPreset, file);
    }

    // Without "ConvolutionSettings" the impulse is loaded from an empty name: none.
    auto file = writePreset ("No Convolution.kwfx", "", "0");
    auto document = juce::parseXML (file);
    document->deleteAllChildElementsWithTagName ("ConvolutionSettings");
    document->writeTo (file);
    auto p = makeProcessor();
    // An impulse and a non-default convolution gain are set first, so the checks show the impulse
    // is cleared while the gain keeps its value when the section is absent.
    p->convGain = 5.0f;
    auto own = impulse;
    // loadImpulseFile takes a non-const reference, hence the copy.
    p->loadImpulseFile (own, false);
    p->loadPreset (file);
    EXPECT_FALSE (p->impulseFileFound);
    EXPECT_TRUE (p->impulseFilePath.isEmpty());
    EXPECT_EQ (p->convGain.load(), 5.0f);
}

TEST (DefaultPreset, AbsentFileLeavesConstructionValues)
{
    // Precondition: no default preset may be left on disk, or construction would apply it.
    ASSERT_FALSE (paths::defaultPresetFile().exists());
    AmbrelAudioProcessor p;
    EXPECT_TRUE (p.impulseFilePath.isEmpty());
    EXPECT_FALSE (p.impulseFileFound);
    EXPECT_FALSE (p.reprocessImpulse);
    EXPECT_FALSE (p.stateChanged);
    EXPECT_TRUE (p.wasLastPresetFactory);
    EXPECT_EQ (p.lastPreset, paths::defaultPresetFile());
}

TEST (DefaultPreset, AppliedAtConstructionWithTheFactoryRule)
{
    const auto preset = paths::defaultPresetFile();
    const auto impulse = writeWav (paths::factoryImpulseFolder().getChildFile ("Bank/Type/Lush.wav"));

    {
        // This processor only builds and writes the default preset; the one constructed afterwards
        // must pick it up.
        AmbrelAudioProcessor writer;
        writer.convGain = -2.0f;
        writer.reverbImpulseIndex = 3;
        auto document = SorvProcessorTestAccess::createStateDocument (writer);
        document->getChildByName ("ConvolutionSettings")->setAttribute ("impulseFileName", "/Bank/Type/Lush.wav");
        document->setAttribute ("pluginID", "Sorv");
        document->setAttribute ("factoryContent", "0"); // not read for the default preset
        preset.getParentDirectory().createDirectory();
        ASSERT_TRUE (document->writeTo (preset));
    }

    {
        AmbrelAudioProcessor p;
        EXPECT_TRUE (p.stateChanged);
        EXPECT_TRUE (p.reprocessImpulse);
        // A processor built from the default preset counts as factory-loaded, whatever the file's
        // factoryContent says.
        EXPECT_TRUE (p.wasLastPresetFactory);
        EXPECT_EQ (p.lastPreset, preset);
        EXPECT_EQ (p.convGain.load(), -2.0f);
        EXPECT_EQ (p.reverbImpulseIndex.load(), 3);
        EXPECT_TRUE (p.impulseFileFound);
        // The leading slash resolves under the factory impulse folder, as the factory rule does
        // for factory presets.
        EXPECT_EQ (p.impulseFilePath, impulse.getFullPathName());
    }

    // Removes the factory tree this test wrote into.
    paths::factoryRoot().deleteRecursively();
}

TEST (UserPresetNames, NeverLeaveTheUserPresetFolder)
{
    // A fixed path that is never touched on disk; only the names built from it are compared.
    const juce::File folder ("/home/someone/Documents/Kallowen/Sorv/Presets");

    const struct
    {
        const char* category;
        const char* name;
        // Rejected cases are ones where the name is empty, is made of dots, contains a slash,
        // backslash or line break, starts with "~" or a space, or the category does the same; the
        // extension is added only once, and an empty category puts the file at the folder root.
        const char* expected; // relative to the folder, "" for rejected
    } cases[] = {
        {"Vocals", "Warm Voice", "Vocals/Warm Voice.kwfx"},
        {"Vocals", "Warm Voice.kwfx", "Vocals/Warm Voice.kwfx"},
        {"Creative Echoes", "Tape v1.2", "Creative Echoes/Tape v1.2.kwfx"},
        {"..", "Escape", ""},
        {"Vocals", "..", ""},
        {"...", "Dots", ""},
        {"Vocals", "../../Escape", ""},
        {"Vocals", "a\\b", ""},
        {"Vocals", "~root", ""},
        {"~", "Home", ""},
        {"Vocals", "Line\nBreak", ""},
        {"Vocals", "", ""},
        {"", "Name", "Name.kwfx"},
        {"Vocals", " Padded", ""},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.category) + " | " + c.name);
        const auto file = presets::userPresetFile (folder, c.category, c.name);

        // A rejected name must come back as a default-constructed File, never as a path.
        if (juce::String (c.expected).isEmpty())
            EXPECT_EQ (file, juce::File());
        else
            EXPECT_EQ (file, folder.getChildFile (c.expected));
    }
}
