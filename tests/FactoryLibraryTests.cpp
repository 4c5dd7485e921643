/*
 * Generates the factory library once into a temporary folder and checks its impulse responses and
 * presets. Suite setup stores the folder and the generator's Summary in static members that every
 * test reads, so no test may change the files; the folder is released in suite teardown. Helpers
 * list files recursively in sorted order, read WAV files into buffers and measure a -30 dB energy
 * decay time. The tests cover folder layout and audio format, byte-identical regeneration, decay
 * and periodicity by space type, tempo of rhythmic impulses, and loading each preset into the
 * processor.
 */
#include "ProcessorTestAccess.h"
#include "StateTestHelpers.h"

#include "FactoryLibrary.h"

#include <gtest/gtest.h>

using namespace statetest;

namespace
{
// One generated library shared by the tests of this file.
struct FactoryLibrary : ::testing::Test
{
    static void SetUpTestSuite()
    {
        // Kept alive until teardown so the generated files stay readable by all tests.
        folder = std::make_unique<TempFolder>();
        // Only the first test checks summary.ok; the others assume generation succeeded.
        summary = factorylibrary::generate (folder->folder);
    }

    static void TearDownTestSuite() { folder.reset(); }

    static juce::File root() { return folder->folder; }
    static juce::File impulses() { return root().getChildFile ("Impulse Responses"); }
    static juce::File presets() { return root().getChildFile ("Presets"); }

    static juce::Array<juce::File> filesBelow (const juce::File& dir, const juce::String& pattern)
    {
        // Recursive search; sorting makes the order deterministic so two listings can be paired
        // index by index.
        auto files = dir.findChildFiles (juce::File::findFiles, true, pattern);
        files.sort();
        return files;
    }

    static std::unique_ptr<juce::AudioBuffer<float>> readWav (const juce::File& file, double& rate)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        // A file no registered format can read yields a null buffer and leaves rate unchanged.
        if (reader == nullptr)
            return {};

        rate = reader->sampleRate;
        auto buffer =
            std::make_unique<juce::AudioBuffer<float>> ((int)reader->numChannels, (int)reader->lengthInSamples);
        // Reads the whole file from its start; lengthInSamples is narrowed to int.
        reader->read (buffer.get(), 0, (int)reader->lengthInSamples, 0, true, true);
        return buffer;
    }

    // Seconds until the remaining energy (backward-integrated) has fallen by 30 dB.
    static double decayTime30 (const juce::AudioBuffer<float>& buffer, double rate)
    {
        // The extra slot stays 0, so after the loop remaining[i] holds the energy from sample i to
        // the end, summed over all channels.
        std::vector<double> remaining ((size_t)buffer.getNumSamples() + 1, 0.0);

        for (int i = buffer.getNumSamples(); --i >= 0;)
        {
            double e = 0.0;
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                e += (double)buffer.getSample (ch, i) * buffer.getSample (ch, i);
            remaining[(size_t)i] = remaining[(size_t)i + 1] + e;
        }

        // Returns the first index whose remaining energy is under 1/1000 of the total, i.e. 30 dB
        // down; at 48 kHz index 12000 gives 0.25 s. For a non-silent buffer the trailing zero slot
        // always meets this, so the last line is reached only for a silent or empty buffer.
        for (size_t i = 0; i < remaining.size(); ++i)
            if (remaining[i] < remaining[0] * 1.0e-3)
                return (double)i / rate;

        return (double)buffer.getNumSamples() / rate;
    }

    // Inline static members hold state across the suite's tests without an out-of-class
    // definition.
    static inline std::unique_ptr<TempFolder> folder;
    static inline factorylibrary::Summary summary;
};
} // namespace

TEST_F (FactoryLibrary, GeneratesEveryTypeAndPresetFolder)
{
    ASSERT_TRUE (summary.ok) << summary.error;

    for (const auto& type : factorylibrary::impulseTypes())
    {
        SCOPED_TRACE (type);
        juce::Array<juce::File> ofType;

        for (const auto& file : filesBelow (impulses(), "*.wav"))
            if (file.getParentDirectory().getFileName() == type &&
                file.getParentDirectory().getParentDirectory().getParentDirectory() == impulses())
                ofType.add (file);

        EXPECT_GE (ofType.size(), 3);

        for (const auto& file : ofType)
        {
            double rate = 0.0;
            auto buffer = readWav (file, rate);
            ASSERT_NE (buffer, nullptr) << file.getFullPathName();
            EXPECT_EQ (buffer->getNumChannels(), 2);
            EXPECT_EQ (rate, 48000.0);
            // The peak must be above 0.5 but not over full scale.
            EXPECT_GT (buffer->getMagnitude (0, buffer->getNumSamples()), 0.5f);
            EXPECT_LE (buffer->getMagnitude (0, buffer->getNumSamples()), 1.0f);
        }
    }

    // Each preset folder must hold at least two .kwfx files.
    for (const auto& folderName : factorylibrary::presetFolders())
        EXPECT_GE (filesBelow (presets().getChildFile (folderName), "*.kwfx").size(), 2) << folderName;

    EXPECT_TRUE (presets().getChildFile ("Creative Textures/Lush Synth Hall.kwfx").existsAsFile());

    juce::int64 bytes = 0;
    for (const auto& file : filesBelow (root(), "*"))
        bytes += file.getSize();
    // The whole library, impulses and presets together, must stay under 40 MiB (41,943,040 bytes).
    EXPECT_LT (bytes, 40 * 1024 * 1024);
}

TEST_F (FactoryLibrary, OutputIsIdenticalOnASecondRun)
{
    // A second generation into another folder must yield the same relative paths and byte-for-byte
    // the same contents.
    TempFolder second;
    ASSERT_TRUE (factorylibrary::generate (second.folder).ok);

    const auto first = filesBelow (root(), "*");
    const auto again = filesBelow (second.folder, "*");
    ASSERT_EQ (first.size(), again.size());

    for (int i = 0; i < first.size(); ++i)
    {
        EXPECT_EQ (first[i].getRelativePathFrom (root()), again[i].getRelativePathFrom (second.folder));
        juce::MemoryBlock a, b;
        first[i].loadFileAsData (a);
        again[i].loadFileAsData (b);
        EXPECT_TRUE (a == b) << first[i].getRelativePathFrom (root());
    }
}

TEST_F (FactoryLibrary, ImpulseCharacterFollowsTheType)
{
    auto decayOf = [] (const char* relative)
    {
        double rate = 0.0;
        auto buffer = readWav (impulses().getChildFile (relative), rate);
        // A missing or unreadable file counts as a decay of 0, which fails the comparisons that
        // need that file to ring longer.
        return buffer == nullptr ? 0.0 : decayTime30 (*buffer, rate);
    };

    const auto room = decayOf ("Kallowen Spaces/Rooms/Small Room.wav");
    const auto hall = decayOf ("Kallowen Spaces/Halls/Concert Hall.wav");
    const auto large = decayOf ("Kallowen Spaces/Large/Cathedral.wav");
    const auto immense = decayOf ("Kallowen Spaces/Immense/Endless Cavern.wav");

    // Decay must rise from room to hall (at least double), to the large space, to the immense one,
    // which must exceed 2 s, while the room stays under 0.4 s.
    EXPECT_LT (room, 0.4);
    EXPECT_GT (hall, 2.0 * room);
    EXPECT_GT (large, hall);
    EXPECT_GT (immense, large);
    EXPECT_GT (immense, 2.0);

    // A spring repeats its chirp once per trip along the spring: its envelope correlates with
    // itself at a lag of a few tens of milliseconds, a hall's diffuse tail does not.
    auto periodicity = [] (const char* relative)
    {
        double rate = 0.0;
        auto buffer = readWav (impulses().getChildFile (relative), rate);
        // Only the first 0.4 s of channel 0 is examined, 19200 samples at 48 kHz.
        const int n = (int)(0.4 * rate);
        std::vector<double> envelope ((size_t)n);
        double smooth = 0.0, mean = 0.0;
        // A one-pole smoother with coefficient 0.02 turns the rectified signal into an envelope;
        // the mean is then removed so correlation reflects shape, not level.
        for (int i = 0; i < n; ++i)
            mean += envelope[(size_t)i] = smooth = 0.98 * smooth + 0.02 * std::abs (buffer->getSample (0, i));
        mean /= n;
        for (auto& e : envelope)
            e -= mean;

        auto correlation = [&] (int lag)
        {
            double sum = 0.0;
            for (int i = 0; i + lag < n; ++i)
                sum += envelope[(size_t)i] * envelope[(size_t)(i + lag)];
            return sum;
        };

        // A period shows as a lag that correlates better than half that lag.
        double best = 0.0;
        // Lags of 20 to 60 ms (960 to 2880 samples at 48 kHz) are tried, each divided by the
        // correlation at half the lag, floored at 1e-30 so a zero there cannot divide by zero. A
        // repeat every 30 ms correlates strongly at 1440 samples but weakly at 720.
        for (int lag = (int)(0.02 * rate); lag < (int)(0.06 * rate); ++lag)
            best = std::max (best, correlation (lag) / std::max (1.0e-30, std::abs (correlation (lag / 2))));
        return best;
    };

    // The spring's ratio must exceed 3, the hall's stay under 1.2.
    EXPECT_GT (periodicity ("Kallowen Spaces/Springs/Twin Spring.wav"), 3.0);
    EXPECT_LT (periodicity ("Kallowen Spaces/Halls/Concert Hall.wav"), 1.2);
}

TEST_F (FactoryLibrary, RhythmicImpulsesPulseAtTheirTempo)
{
    const struct
    {
        const char* name;
        // The tempo can differ from the whole number in the file name, e.g. 116.175 for Fall In
        // 116bpm.
        double bpm;
    } cases[] = {{"Fall In 116bpm", 116.175}, {"Rolling Switches 79bpm", 78.8}, {"Ticking Tacking 100bpm", 100.0}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        double rate = 0.0;
        auto buffer = readWav (
            impulses().getChildFile ("Kallowen Motion/Rhythmic").getChildFile (juce::String (c.name) + ".wav"), rate);
        ASSERT_NE (buffer, nullptr);

        // Energy in 5 ms windows on each beat against windows between the sixteenth notes.
        auto energyAt = [&] (double seconds)
        {
            // Sums squared channel-0 samples over 5 ms (240 samples at 48 kHz), cut short at the
            // end of the buffer.
            const int start = (int)(seconds * rate);
            double sum = 0.0;
            for (int i = start; i < std::min (buffer->getNumSamples(), start + (int)(0.005 * rate)); ++i)
                sum += (double)buffer->getSample (0, i) * buffer->getSample (0, i);
            return sum;
        };

        const double beat = 60.0 / c.bpm;

        for (int k = 0; k < 4; ++k)
        {
            const double onBeat = energyAt (k * beat);
            // At 100 bpm the beat is 0.6 s, so this window starts 75 ms after the beat, halfway to
            // the first sixteenth.
            const double between = energyAt (k * beat + beat / 8.0);
            // For each of the first four beats the on-beat window must carry over 100 times the
            // energy of the window after it.
            EXPECT_GT (onBeat, 100.0 * between) << "beat " << k;
            EXPECT_GT (onBeat, 0.0) << "beat " << k;
        }
    }
}

TEST_F (FactoryLibrary, EveryPresetLoadsWithItsImpulse)
{
    const auto files = filesBelow (presets(), "*.kwfx");
    ASSERT_GE (files.size(), 24);

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getRelativePathFrom (presets()));
        auto document = juce::parseXML (file);
        ASSERT_NE (document, nullptr);
        // Each preset must be marked as factory content, named after its file, and name its
        // impulse by a path starting with a slash.
        EXPECT_EQ (document->getStringAttribute ("factoryContent"), "1");
        EXPECT_EQ (document->getStringAttribute ("presetName"), file.getFileNameWithoutExtension());
        EXPECT_TRUE (
            document->getChildByName ("ConvolutionSettings")->getStringAttribute ("impulseFileName").startsWith ("/"));

        AmbrelAudioProcessor p;
        // Points the processor's factory impulse folder at the generated impulses before loading,
        // so the preset's impulse is looked up there.
        SorvProcessorTestAccess::factoryImpulseFolder (p) = impulses();
        // Flags are reset first so the checks below reflect only this load.
        clearFlags (p);
        p.loadPreset (file);

        EXPECT_TRUE (p.stateChanged);
        EXPECT_TRUE (p.wasLastPresetFactory);
        EXPECT_EQ (p.lastPreset, file);
        EXPECT_TRUE (p.impulseFileFound) << p.impulseFilePath;
        EXPECT_TRUE (p.impulseFilePath.startsWith (impulses().getFullPathName()));
        EXPECT_GT (p.impulseBuffer.getNumSamples(), 0);

        // Nothing in a factory preset needs making safe: the stored values come back unchanged.
        auto again = SorvProcessorTestAccess::createStateDocument (p);
        auto* written = document->getChildByName ("ConvolutionSettings");
        auto* read = again->getChildByName ("ConvolutionSettings");
        // Attributes from index 1 on are looked up by name in the re-created document and must
        // match; index 0 is not compared.
        for (int i = 1; i < written->getNumAttributes(); ++i)
            EXPECT_EQ (written->getAttributeValue (i), read->getStringAttribute (written->getAttributeName (i)))
                << written->getAttributeName (i);

        // The rendered impulse is heard: finite, and ringing on after the dry burst has ended.
        const auto output = renderThrough (p, testSignal (84000));
        EXPECT_TRUE (allFinite (output));
        EXPECT_LT (rms (output), 1.0);
        // Output must be finite with RMS under 1, yet still reach 3e-3 somewhere between samples
        // 13000 and 84000.
        EXPECT_GT (peak (output, 13000, 84000), 3.0e-3);
    }
}
