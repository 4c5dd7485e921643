/*
 * Tests how AmbrelAudioProcessor::loadImpulseFile reads a file into impulseBuffer. It also covers
 * what the call does to the found flag, the render request, and the tempo and segment settings.
 * One table of cases writes each file into a fresh temporary folder and loads it into a processor
 * preloaded with a known impulse and sentinel settings. This makes every field the load leaves
 * alone distinguishable from one it overwrites. Further tests cover a load from saved state,
 * conversion to the prepared rate, and the tempo estimated from a length alone.
 */
#include "ImpulseTestFiles.h"
#include "ProcessorTestAccess.h"
#include "dsp/ImpulseLoading.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

using namespace impulse_test_files;

namespace
{
// One file to load and what the processor must hold afterwards. channels, length and peak are
// checked only when loaded is true and keepsPrevious is false.
struct LoadCase
{
    const char* name;
    const char* fileName;
    std::function<bool (const juce::File&)> make; // null: the path is left missing
    // Expected value of impulseFileFound after the call: false for a missing path, a directory or
    // a FIFO.
    bool found;
    bool loaded;        // impulseBuffer holds the file (false: cleared, or the previous impulse kept)
    bool keepsPrevious; // impulseBuffer still holds the impulse loaded before
    int channels;
    // Sample count after conversion; these cases expect 48 kHz, so 3 s at 44.1 kHz gives 144000.
    int length;
    // Largest magnitude over all channels. Loaded audio comes out at peak 1 whatever its level, as
    // the quad case at amplitude 2 shows; silent or empty files stay at 0.
    float peak;
    float tempo; // NaN: unchanged
};

// NaN marks "unchanged" because no tempo compares equal to it; the test checks it with isnan.
constexpr float unchanged = std::numeric_limits<float>::quiet_NaN();
// A tempo no case produces, so finding it after the call proves sourceBpm was left alone.
constexpr float sentinelTempo = 7.0f;

// Stereo float content holding a NaN and both infinities, written as a 32-bit float file by the
// nan case.
juce::AudioBuffer<float> withNonFinite()
{
    auto audio = sine (2, 4800, 48000.0, 100.0, 0.25f);
    audio.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    audio.setSample (1, 20, std::numeric_limits<float>::infinity());
    audio.setSample (1, 30, -std::numeric_limits<float>::infinity());
    return audio;
}

// A loaded file's tempo comes from its length unless its name says otherwise. The 4800-sample nan
// case gets 150, while named files of the same length expect 116.175, 78.8 and 100, whatever the
// case of the name. The 61 s case is cut to 60 s, and 60 × 48000 = 2880000 samples.
const LoadCase loadCases[] = {
    {"mono 16-bit 48 kHz 1 s", "mono.wav",
     [] (const juce::File& f) { return writeWav (f, sine (1, 48000, 48000.0, 440.0, 0.5f), 48000.0, 16); }, true, true,
     false, 1, 48000, 1.0f, 120.0f},
    {"stereo 24-bit 44.1 kHz 3 s, resampled", "stereo24.wav",
     [] (const juce::File& f) { return writeWav (f, sine (2, 3 * 44100, 44100.0, 220.0, 0.3f), 44100.0, 24); }, true,
     true, false, 2, 144000, 1.0f, 80.0f},
    {"four-channel float 48 kHz 1 s reads two channels", "quad.WAV",
     [] (const juce::File& f) { return writeWav (f, sine (4, 48000, 48000.0, 330.0, 2.0f), 48000.0, 32); }, true, true,
     false, 2, 48000, 1.0f, 120.0f},
    {"stereo 0 s", "empty.wav",
     [] (const juce::File& f) { return writeWav (f, juce::AudioBuffer<float> (2, 0), 44100.0, 16); }, true, true, false,
     2, 0, 0.0f, 120.0f},
    {"aiff 16-bit 44.1 kHz 1 s", "tone.AIFF",
     [] (const juce::File& f) { return writeAiff (f, sine (2, 44100, 44100.0, 500.0, 0.1f), 44100.0, 16); }, true, true,
     false, 2, 48000, 1.0f, 120.0f},
    {"aif 24-bit 48 kHz 3 s", "tone.aif",
     [] (const juce::File& f) { return writeAiff (f, sine (1, 3 * 48000, 48000.0, 500.0, 0.8f), 48000.0, 24); }, true,
     true, false, 1, 144000, 1.0f, 80.0f},
    {"silent file is not scaled", "silent.wav",
     [] (const juce::File& f)
     {
         // All zeros: no gain brings this to peak 1, so the expected peak stays 0.
         juce::AudioBuffer<float> audio (2, 48000);
         audio.clear();
         return writeWav (f, audio, 48000.0, 16);
     },
     true, true, false, 2, 48000, 0.0f, 120.0f},
    {"61 s at 44.1 kHz is cut to 60 s and resampled", "long.wav",
     [] (const juce::File& f) { return writeWav (f, sine (1, 61 * 44100, 44100.0, 50.0, 0.5f), 44100.0, 16); }, true,
     true, false, 1, 2880000, 1.0f, 128.0f},
    {"non-finite float samples become 0", "nan.wav",
     [] (const juce::File& f) { return writeWav (f, withNonFinite(), 48000.0, 32); }, true, true, false, 2, 4800, 1.0f,
     150.0f},
    {"Fall In in odd case", "fALL in 116BPM.wav",
     [] (const juce::File& f) { return writeWav (f, sine (1, 4800, 48000.0, 100.0, 0.5f), 48000.0, 16); }, true, true,
     false, 1, 4800, 1.0f, 116.175f},
    {"Rolling Switches in odd case", "ROLLING SWITCHES 79bpm.wav",
     [] (const juce::File& f) { return writeWav (f, sine (1, 4800, 48000.0, 100.0, 0.5f), 48000.0, 16); }, true, true,
     false, 1, 4800, 1.0f, 78.8f},
    {"Ticking Tacking in odd case", "ticking TACKING 100Bpm.aiff",
     [] (const juce::File& f) { return writeAiff (f, sine (1, 4800, 48000.0, 100.0, 0.5f), 48000.0, 16); }, true, true,
     false, 1, 4800, 1.0f, 100.0f},
    {"missing path keeps the previous impulse", "missing.wav", nullptr, false, false, true, 1, 1000, 1.0f, unchanged},
    {"non-audio bytes named .wav", "text.wav",
     [] (const juce::File& f) { return f.replaceWithText ("this is not audio at all, just some words"); }, true, false,
     false, 0, 0, 0.0f, unchanged},
    {"audio with an extension that is not accepted", "audio.flac",
     [] (const juce::File& f) { return writeWav (f, sine (1, 4800, 48000.0, 100.0, 0.5f), 48000.0, 16); }, true, false,
     false, 0, 0, 0.0f, unchanged},
    {"header with sample rate 0", "rate0.wav",
     [] (const juce::File& f) { return writeCraftedWav (f, 2, 0, 16, 4000, 4000); }, true, false, false, 0, 0, 0.0f,
     unchanged},
    {"header with 65535 channels", "channels.wav",
     [] (const juce::File& f) { return writeCraftedWav (f, 65535, 48000, 16, 4000, 4000); }, true, false, false, 0, 0,
     0.0f, unchanged},
    {"header with a huge data size", "huge.wav",
     [] (const juce::File& f) { return writeCraftedWav (f, 2, 48000, 16, 0xfffffff0u, 4000); }, true, true, false, 2,
     1011, 1.0f, 89.0208f},
    {"directory named .wav", "folder.wav", [] (const juce::File& f) { return f.createDirectory().wasOk(); }, false,
     false, true, 1, 1000, 1.0f, unchanged},
    {"FIFO named .wav", "pipe.wav",
     [] (const juce::File& f) { return ::mkfifo (f.getFullPathName().toRawUTF8(), 0600) == 0; }, false, false, true, 1,
     1000, 1.0f, unchanged},
};

// Gives each test its own folder, made in SetUp and removed with everything in it in TearDown.
class ImpulseLoading : public ::testing::Test
{
protected:
    void SetUp() override { folder.createDirectory(); }
    void TearDown() override { folder.deleteRecursively(); }

    // createTempFile only picks an unused path; SetUp turns that path into a directory.
    juce::File folder{juce::File::createTempFile ("impulse-loading")};
};

// Every case starts from a processor holding a 1000-sample mono impulse.
void preload (AmbrelAudioProcessor& processor)
{
    // The single 1.0 at sample 0 lets the keepsPrevious branch recognise this impulse. The
    // 0.3..0.6 segment and the sentinel tempo show whether a load reset them.
    processor.impulseBuffer.setSize (1, 1000);
    processor.impulseBuffer.clear();
    processor.impulseBuffer.setSample (0, 0, 1.0f);
    processor.convolutionSettings.sourceBpm = sentinelTempo;
    processor.convolutionSettings.start = 0.3f;
    processor.convolutionSettings.end = 0.6f;
}

// Largest absolute sample over all channels; 0 for a buffer with no channels or no samples.
float peakOf (const juce::AudioBuffer<float>& buffer)
{
    float peak = 0.0f;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        peak = std::max (peak, buffer.getMagnitude (ch, 0, buffer.getNumSamples()));

    return peak;
}

} // namespace

// Each case builds its own processor, so nothing carries over between rows. Passing true loads the
// file as a new choice.
TEST_F (ImpulseLoading, FixtureTableAsNewChoice)
{
    for (const auto& c : loadCases)
    {
        SCOPED_TRACE (c.name);
        auto file = folder.getChildFile (c.fileName);

        if (c.make != nullptr)
        {
            // An ASSERT inside the loop ends the whole test, not just this case, when a file can't
            // be prepared.
            ASSERT_TRUE (c.make (file));
        }

        AmbrelAudioProcessor processor;
        preload (processor);
        processor.loadImpulseFile (file, true);

        const auto& buffer = processor.impulseBuffer;
        // The path is stored even when the file is missing or can't be read.
        EXPECT_EQ (processor.impulseFilePath, file.getFullPathName());
        EXPECT_EQ (processor.impulseFileFound.load(), c.found);
        // Holds in every case, so the non-finite input must come out as finite samples.
        EXPECT_TRUE (allFinite (buffer));

        if (c.keepsPrevious)
        {
            EXPECT_EQ (buffer.getNumChannels(), 1);
            EXPECT_EQ (buffer.getNumSamples(), 1000);
            EXPECT_FLOAT_EQ (buffer.getSample (0, 0), 1.0f);
        }
        else if (!c.loaded)
        {
            // An existing file that fails to read clears the buffer instead of keeping the old
            // impulse. The size bound shows nothing was allocated for a header's claimed size.
            EXPECT_TRUE (buffer.hasBeenCleared());
            EXPECT_LE (buffer.getNumSamples(), 1000); // nothing allocated for what the header claims
        }
        else
        {
            // A cleared buffer is ruled out only where audible content is expected; the empty and
            // silent cases may be cleared.
            EXPECT_FALSE (buffer.hasBeenCleared() && c.length > 0 && c.peak > 0.0f);
            EXPECT_EQ (buffer.getNumChannels(), c.channels);
            EXPECT_EQ (buffer.getNumSamples(), c.length);
            EXPECT_NEAR (peakOf (buffer), c.peak, 1.0e-6f);
        }

        // A render is requested exactly when a new impulse was loaded.
        const bool renderRequested = c.loaded;
        EXPECT_EQ (processor.reprocessImpulse.load(), renderRequested);

        // An unchanged tempo must come with an unchanged segment. A successful new choice resets
        // the segment to the whole impulse, 0..1.
        if (std::isnan (c.tempo))
        {
            EXPECT_EQ (processor.convolutionSettings.sourceBpm.load(), sentinelTempo);
            EXPECT_EQ (processor.convolutionSettings.start.load(), 0.3f);
            EXPECT_EQ (processor.convolutionSettings.end.load(), 0.6f);
        }
        else
        {
            EXPECT_NEAR (processor.convolutionSettings.sourceBpm.load(), c.tempo, 1.0e-2f);
            EXPECT_EQ (processor.convolutionSettings.start.load(), 0.0f);
            EXPECT_EQ (processor.convolutionSettings.end.load(), 1.0f);
        }
    }
}

// Passing false still fills the buffer and sets the found flag. It leaves the tempo, the segment
// and the render request as they were.
TEST_F (ImpulseLoading, StateLoadKeepsSegmentTempoAndRequest)
{
    auto file = folder.getChildFile ("state.wav");
    ASSERT_TRUE (writeWav (file, sine (2, 24000, 48000.0, 300.0, 0.25f), 48000.0, 16));

    AmbrelAudioProcessor processor;
    preload (processor);
    processor.loadImpulseFile (file, false);

    EXPECT_TRUE (processor.impulseFileFound.load());
    EXPECT_EQ (processor.impulseBuffer.getNumSamples(), 24000);
    EXPECT_NEAR (peakOf (processor.impulseBuffer), 1.0f, 1.0e-6f);
    EXPECT_FALSE (processor.reprocessImpulse.load());
    EXPECT_EQ (processor.convolutionSettings.sourceBpm.load(), sentinelTempo);
    EXPECT_EQ (processor.convolutionSettings.start.load(), 0.3f);
    EXPECT_EQ (processor.convolutionSettings.end.load(), 0.6f);
}

TEST_F (ImpulseLoading, ConvertsToThePreparedRateAndKeepsThePitch)
{
    // A 1 kHz tone at 44.1 kHz read by a processor at 96 kHz is still 1 kHz.
    auto file = folder.getChildFile ("tone.wav");
    ASSERT_TRUE (writeWav (file, sine (1, 44100, 44100.0, 1000.0, 0.5f), 44100.0, 24));

    AmbrelAudioProcessor processor;
    // At a prepared rate of 96 kHz, 44100 samples at 44.1 kHz (1 s) must become 96000.
    processor.preparedSampleRate = 96000.0f;
    processor.loadImpulseFile (file, true);

    const auto& buffer = processor.impulseBuffer;
    ASSERT_EQ (buffer.getNumSamples(), 96000);
    // SorvProcessorTestAccess reads the processor's impulse rate, which must follow the prepared
    // rate.
    EXPECT_FLOAT_EQ (SorvProcessorTestAccess::impulseSampleRate (processor), 96000.0f);

    int crossings = 0;
    // Skips 9600 samples (0.1 s) at each end. The counted span of 76800 samples is exactly 0.8 s
    // at 96 kHz.
    for (int i = 9601; i < 86400; ++i)
        crossings += (buffer.getSample (0, i - 1) < 0.0f) != (buffer.getSample (0, i) < 0.0f);

    // A sine changes sign twice per cycle, so 1 kHz over 0.8 s gives 1600 crossings, and 1600 / 2
    // / 0.8 = 1000.
    EXPECT_NEAR (crossings / 2.0 / 0.8, 1000.0, 3.0);
}

// Counting at 48 kHz, each estimate for lengths of 2 samples or more makes the length a
// power-of-two number of beats. 1 s at 120 is 2 beats, 3 s at 80 is 4, 10 s at 96 is 16, and 2
// samples at 90000/1024 is 2^-14. Lengths of 0 and 1 sample give 120.
TEST (ImpulseTempo, EstimateFoldsIntoOneOctave)
{
    // The name holds no tempo, so only the length decides.
    const juce::File any ("/tmp/whatever.wav");
    EXPECT_FLOAT_EQ (impulse_loading::sourceTempoFor (any, 0), 120.0f);
    EXPECT_FLOAT_EQ (impulse_loading::sourceTempoFor (any, 1), 120.0f);
    EXPECT_FLOAT_EQ (impulse_loading::sourceTempoFor (any, 48000), 120.0f);
    EXPECT_FLOAT_EQ (impulse_loading::sourceTempoFor (any, 3 * 48000), 80.0f);
    EXPECT_FLOAT_EQ (impulse_loading::sourceTempoFor (any, 10 * 48000), 96.0f);
    EXPECT_NEAR (impulse_loading::sourceTempoFor (any, 2), 90000.0f / 1024.0f, 1.0e-3f);
}
