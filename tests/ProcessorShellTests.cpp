/*
 * Checks the processor's fixed outer shell: the bus layouts it accepts, its default buses and
 * host-facing answers, the state it starts in, its per-user settings file, and the shared label,
 * beat-factor and colour tables. Each test builds its own AmbrelAudioProcessor, and private fields
 * are read through SorvProcessorTestAccess. The settings tests all use one file under
 * XDG_CONFIG_HOME, so the test run must point that variable at a folder of its own. Each of these
 * tests starts from freshSettingsPath, which deletes the file, so no test depends on what an
 * earlier one wrote.
 */
#include "ProcessorTestAccess.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
using Set = juce::AudioChannelSet;

// Puts the main input at input bus 0, the side-chain at input bus 1 and the single output at
// output bus 0. This is the same order as the default buses pinned in DefaultBusesAndHostAnswers.
juce::AudioProcessor::BusesLayout makeLayout (const Set& input, const Set& output, const Set& sideChain)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (input);
    layout.inputBuses.add (sideChain);
    layout.outputBuses.add (output);
    return layout;
}

// The settings file location under the test's own config folder, removed first.
juce::File freshSettingsPath()
{
    // The path is built independently of the processor so SettingsFile tests can compare it with
    // the file the processor actually chose.
    auto file = juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}))
                    .getChildFile ("Kallowen/Sorv/Sorv.settings");
    // The return value is ignored, so a file that is already missing is fine. What matters is that
    // the file is gone before the processor opens it.
    file.deleteFile();
    return file;
}
} // namespace

TEST (ProcessorShell, BusLayoutsAcceptMonoToMonoMonoToStereoAndStereoToStereo)
{
    AmbrelAudioProcessor processor;

    struct Case
    {
        Set input, output;
        bool accepted;
    };
    const Case cases[] = {
        {Set::mono(), Set::mono(), true},
        {Set::mono(), Set::stereo(), true},
        {Set::stereo(), Set::stereo(), true},
        {Set::stereo(), Set::mono(), false},
        {Set::createLCR(), Set::createLCR(), false},
        {Set::stereo(), Set::createLCR(), false},
        {Set::quadraphonic(), Set::stereo(), false},
        {Set::disabled(), Set::stereo(), false},
        {Set::stereo(), Set::disabled(), false},
        {Set::mono(), Set::disabled(), false},
    };

    // Every row is tried with a mono, a stereo and a disabled side-chain, so the side-chain's
    // layout must never change the verdict. Only mono to mono, mono to stereo and stereo to stereo
    // are accepted.
    for (const auto& sideChain : {Set::mono(), Set::stereo(), Set::disabled()})
        for (const auto& c : cases)
        {
            // Names the row and the side-chain in any failure, since the nested loops would
            // otherwise report only this one line.
            SCOPED_TRACE ((c.input.getDescription() + " -> " + c.output.getDescription() + ", side-chain " +
                           sideChain.getDescription())
                              .toStdString());
            EXPECT_EQ (processor.checkBusesLayoutSupported (makeLayout (c.input, c.output, sideChain)), c.accepted);
        }

    // makeLayout always adds two input buses, so a layout with no input bus at all has to be built
    // by hand. It must still be rejected.
    juce::AudioProcessor::BusesLayout noInputs;
    noInputs.outputBuses.add (Set::stereo());
    EXPECT_FALSE (processor.checkBusesLayoutSupported (noInputs));
}

TEST (ProcessorShell, DefaultBusesAndHostAnswers)
{
    AmbrelAudioProcessor processor;

    ASSERT_EQ (processor.getBusCount (true), 2);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 1)->getName(), "Sidechain");

    for (auto* bus : {processor.getBus (true, 0), processor.getBus (false, 0), processor.getBus (true, 1)})
    {
        EXPECT_TRUE (bus->isEnabled());
        EXPECT_EQ (bus->getCurrentLayout(), Set::stereo());
    }

    // Four input channels means the stereo side-chain counts toward the total, on top of the
    // stereo main input.
    EXPECT_EQ (processor.getTotalNumInputChannels(), 4);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);

    EXPECT_EQ (processor.getName(), "Sorv");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getLatencySamples(), 0);
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());

    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    // Out-of-range indices (-1, 99) are passed alongside 0 and 1. With a single program, setting
    // or renaming any of them leaves program 0 current and every name empty.
    for (int index : {-1, 0, 1, 99})
    {
        processor.setCurrentProgram (index);
        processor.changeProgramName (index, "renamed");
        EXPECT_EQ (processor.getProgramName (index), "");
        EXPECT_EQ (processor.getCurrentProgram(), 0);
    }
}

TEST (ProcessorShell, StartsUnpreparedWithConstructionValuesWhenNoDefaultPresetExists)
{
    AmbrelAudioProcessor processor;

    // Before prepareToPlay has run, the processor reports itself unprepared and has every
    // parameter group flagged dirty.
    EXPECT_FALSE (SorvProcessorTestAccess::preparedToPlay (processor).load());
    EXPECT_TRUE (SorvProcessorTestAccess::allDirty (processor).load());
    EXPECT_TRUE (processor.impulseFilePath.isEmpty());
    EXPECT_FALSE (processor.impulseFileFound);
    EXPECT_FALSE (processor.reprocessImpulse.load());
    EXPECT_FALSE (processor.stateChanged.load());
    EXPECT_TRUE (processor.wasLastPresetFactory);
    // Even with no default preset on disk, lastPreset already names a factory preset file and
    // wasLastPresetFactory is set.
    EXPECT_TRUE (processor.lastPreset.getFullPathName().endsWith (
        "Kallowen/Sorv/Presets/Creative Textures/Lush Synth Hall.kwfx"));
    EXPECT_EQ (SorvProcessorTestAccess::workBuffer (processor).getNumChannels(), 2);
    // The work buffer is allocated at construction with two channels, before any prepareToPlay has
    // supplied a block size.
    EXPECT_EQ (SorvProcessorTestAccess::workBuffer (processor).getNumSamples(), 4800);
    EXPECT_EQ (SorvProcessorTestAccess::pluginID (processor), "Sorv");
    EXPECT_EQ (SorvProcessorTestAccess::pluginVersion (processor), 100);
    // Each extension must map to a registered audio format. The extension is streamed into the
    // failure message so it is clear which one failed.
    for (const char* extension : {"wav", "aif", "aiff"})
        EXPECT_NE (SorvProcessorTestAccess::formatManager (processor).findFormatForFileExtension (extension), nullptr)
            << extension;
    EXPECT_EQ (processor.analyserFFT.getSize(), 2048);
}

TEST (ProcessorShell, AnalyserWindowIsNormalisedToItsLength)
{
    AmbrelAudioProcessor processor;
    std::vector<float> ones (2048, 1.0f);
    // Windowing a run of ones leaves the window's own values in the vector, so the sum below is
    // the window's sum. For a length-2048 window that sum must be 2048 within 0.01.
    processor.analyserWindow.multiplyWithWindowingTable (ones.data(), ones.size());

    double sum = 0.0;
    for (float v : ones)
        sum += v;

    EXPECT_NEAR (sum, 2048.0, 0.01);
}

TEST (SettingsFile, LivesInTheUserConfigFolderAndIsWrittenAtOnce)
{
    const auto file = freshSettingsPath();
    ASSERT_FALSE (file.exists());

    {
        AmbrelAudioProcessor processor;
        EXPECT_EQ (processor.settingsFile.getFile(), file);
        processor.settingsFile.setValue ("tipsHidden", true);
        // The file must exist as soon as a value is set, not only once the processor is destroyed.
        EXPECT_TRUE (file.existsAsFile());
    }

    ASSERT_TRUE (file.existsAsFile());
    auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    // The file on disk must parse as XML with a PROPERTIES root element. The reopened processor
    // then has to read the flag back from it.
    EXPECT_TRUE (xml->hasTagName ("PROPERTIES"));

    AmbrelAudioProcessor reopened;
    EXPECT_TRUE (reopened.settingsFile.getBoolValue ("tipsHidden", false));
}

TEST (SettingsFile, TwoInstancesKeepEachOthersSettings)
{
    const auto file = freshSettingsPath();

    {
        auto first = std::make_unique<AmbrelAudioProcessor>();
        auto second = std::make_unique<AmbrelAudioProcessor>();
        first->settingsFile.setValue ("tipsHidden", true);
        second->settingsFile.setValue ("useGL", true);
        // Destroying the first instance must not erase the second instance's view. A fresh
        // instance then sees both keys, so neither writer dropped the other's change.
        first.reset();
        EXPECT_TRUE (second->settingsFile.getBoolValue ("tipsHidden", false));
    }

    AmbrelAudioProcessor reopened;
    EXPECT_TRUE (reopened.settingsFile.getBoolValue ("tipsHidden", false));
    EXPECT_TRUE (reopened.settingsFile.getBoolValue ("useGL", false));
}

TEST (SettingsFile, KeysAreReadRegardlessOfLetterCase)
{
    const auto file = freshSettingsPath();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    // The keys are written in letter cases that differ from the names the processor asks for, and
    // both must still read as true.
    ASSERT_TRUE (file.replaceWithText ("<?xml version=\"1.0\"?>\n<PROPERTIES>\n"
                                       "  <VALUE name=\"TIPSHIDDEN\" val=\"1\"/>\n"
                                       "  <VALUE name=\"usegl\" val=\"1\"/>\n"
                                       "</PROPERTIES>\n"));

    AmbrelAudioProcessor processor;
    EXPECT_TRUE (processor.settingsFile.getBoolValue ("tipsHidden", false));
    EXPECT_TRUE (processor.settingsFile.getBoolValue ("useGL", false));
}

TEST (SettingsFile, CorruptFileGivesDefaultsAndIsNotOverwritten)
{
    const auto file = freshSettingsPath();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    // Control bytes and an unclosed tag keep this text from parsing as a settings document.
    const juce::String garbage ("\x01\x02 this is not a settings file <PROPERTIES");
    ASSERT_TRUE (file.replaceWithText (garbage));

    {
        AmbrelAudioProcessor processor;
        EXPECT_FALSE (processor.settingsFile.getBoolValue ("tipsHidden", false));
        EXPECT_FALSE (processor.settingsFile.getBoolValue ("useGL", false));
    }

    // Reading a corrupt file must leave it byte for byte as written, even after the processor is
    // destroyed.
    EXPECT_EQ (file.loadFileAsString(), garbage);
}

TEST (SharedTables, LabelAndBeatTablesAgree)
{
    ASSERT_EQ (gateRateLabel.size(), 14);
    ASSERT_EQ (pitchDelayRateLabel.size(), 14);
    ASSERT_EQ (preDelayRateLabel.size(), 15);

    // The gate list runs from whole note to 1/32 triplet and the pitch-delay list is its exact
    // reverse. The pre-delay list is the pitch-delay list shifted one slot by the leading "off",
    // and labels and factors must line up index by index.
    for (int i = 0; i < 14; ++i)
    {
        EXPECT_EQ (gateRateLabel[i], pitchDelayRateLabel[13 - i]);
        EXPECT_FLOAT_EQ (gateRateFactor[(size_t)i], pitchDelayFactor[(size_t)(13 - i)]);
        EXPECT_EQ (preDelayRateLabel[i + 1], pitchDelayRateLabel[i]);
        EXPECT_FLOAT_EQ (preDelayFactor[(size_t)i + 1], pitchDelayFactor[(size_t)i]);

        // a/b lasts 4a/b beats, a triplet two thirds of that.
        const auto label = gateRateLabel[i];
        const bool triplet = label.endsWith ("T");
        // getIntValue stops at the first non-digit, so "1/8T" gives a = 1 and b = 8.
        const float a = (float)label.upToFirstOccurrenceOf ("/", false, false).getIntValue();
        const float b = (float)label.fromFirstOccurrenceOf ("/", false, false).getIntValue();
        // Worked values: 3/16 gives 4·3/16 = 0.75 beats, and 1/8T gives 4·1/8·2/3 ≈ 0.333 beats.
        EXPECT_NEAR (gateRateFactor[(size_t)i], 4.0f * a / b * (triplet ? 2.0f / 3.0f : 1.0f), 1.0e-6f) << label;
    }

    EXPECT_EQ (preDelayRateLabel[0], "off");
    // The "off" slot carries the factor -1 rather than a beat length.
    EXPECT_FLOAT_EQ (preDelayFactor[0], -1.0f);
    EXPECT_EQ (compSideChainModeNames.indexOf ("External"), 2);
    EXPECT_EQ (gateSideChainModeNames.indexOf ("External"), 4);
    EXPECT_EQ (clippingModeNames.size(), 6);
    EXPECT_EQ (reverbNames.size(), 7);
    EXPECT_EQ (eqModeNames.size(), 3);
}

TEST (SharedTables, LabelTablesHoldTheSavedIndices)
{
    // Indices are stored in presets and host state: every list is pinned here item by item.
    const struct
    {
        const juce::StringArray& table;
        const char* items;
    } tables[] = {
        {gateSideChainModeNames, "Internal|Dry Signal|Tempo|Tempo (off-beat)|External"},
        {compSideChainModeNames, "Internal|Dry Signal|External"},
        {gateRateLabel, "1/1|1/2|3/8|1/4|3/16|1/4T|1/8|3/32|1/8T|1/16|3/64|1/16T|1/32|1/32T"},
        {pitchDelayRateLabel, "1/32T|1/32|1/16T|3/64|1/16|1/8T|3/32|1/8|1/4T|3/16|1/4|3/8|1/2|1/1"},
        {preDelayRateLabel, "off|1/32T|1/32|1/16T|3/64|1/16|1/8T|3/32|1/8|1/4T|3/16|1/4|3/8|1/2|1/1"},
        {clippingModeNames, "Saturation|Soft Clip|Hard Clip|HQ Saturation|HQ Soft Clip|HQ Hard Clip"},
        {reverbNames, "Plate|Spring|Ambience|Studio|Library|Sound Stage|Concert Hall"},
        {eqModeNames, "Shelf|Filter 6dB|Filter 12dB"},
    };

    // Joining each list with "|" checks count, order and spelling in one comparison, so inserting,
    // removing or reordering an entry fails here.
    for (const auto& t : tables)
        EXPECT_EQ (t.table.joinIntoString ("|"), t.items);
}

TEST (SharedTables, Palette)
{
    // Each colour is compared as one packed ARGB word, or against the named JUCE colour, so any
    // change to the palette shows up as a failure.
    EXPECT_EQ (knobRingColour.getARGB(), 0xff363742u);
    EXPECT_EQ (variationColour, juce::Colours::mediumvioletred);
    EXPECT_EQ (mainHighlightColour.getARGB(), 0xff96bbefu);
    EXPECT_EQ (secondHighlightColour.getARGB(), 0xff507cb9u);
    EXPECT_EQ (intenseColour.getARGB(), 0xff203cb2u);
    EXPECT_EQ (lightOutlineColour.getARGB(), 0xff1e2328u);
}
