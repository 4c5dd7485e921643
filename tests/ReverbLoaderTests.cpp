#include "AllocationCounter.h"
#include "LockCounter.h"
#include "ProcessorFixture.h"
#include "ProcessorTestAccess.h"
#include "ReverbTestHelpers.h"
#include "dsp/ImpulseResponseLoader.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

using sorvtest::ProcessorHarness;

namespace
{
struct BuiltIn
{
    const char* name;
    int frames48k, frames44k;
    int bits;
    bool floatingPoint;
};

const BuiltIn builtIns[] = {
    {"Plate", 106176, 97549, 32, true},         {"Spring", 216166, 198603, 24, false},
    {"Ambience", 62971, 57855, 32, true},       {"Studio", 78237, 71880, 32, true},
    {"Library", 71896, 66054, 32, true},        {"Sound Stage", 76929, 70679, 32, true},
    {"Concert Hall", 167767, 154136, 32, true},
};

double loudestRootSumSquare (const juce::AudioBuffer<float>& buffer)
{
    double loudest = 0.0;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        double sum = 0.0;

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            sum += (double)buffer.getSample (c, i) * buffer.getSample (c, i);

        loudest = std::max (loudest, std::sqrt (sum));
    }

    return loudest;
}

// Asks a started loader for one load and waits for it.
void loadWith (ImpulseResponseLoader& loader, int index, double sampleRate, ROVUConvolver* target = nullptr)
{
    loader.begin();
    EXPECT_TRUE (loader.requestLoad (index, sampleRate, target));

    while (loader.isLoading())
        juce::Thread::sleep (1);
}

juce::AudioBuffer<float> load (int index, double sampleRate, ROVUConvolver* target = nullptr)
{
    ImpulseResponseLoader loader;
    loadWith (loader, index, sampleRate, target);
    return loader.decodedImpulse;
}

// Seconds until the energy still to come has fallen by the given number of decibels.
double decayTime (const juce::AudioBuffer<float>& impulse, double decibels)
{
    std::vector<double> remaining ((size_t)impulse.getNumSamples() + 1, 0.0);

    for (int i = impulse.getNumSamples() - 1; i >= 0; --i)
        remaining[(size_t)i] = remaining[(size_t)i + 1] + std::pow (impulse.getSample (0, i), 2.0) +
                               std::pow (impulse.getSample (1, i), 2.0);

    const double threshold = remaining[0] * std::pow (10.0, -decibels / 10.0);

    for (size_t i = 0; i < remaining.size(); ++i)
        if (remaining[i] < threshold)
            return (double)i / 48000.0;

    return (double)impulse.getNumSamples() / 48000.0;
}
} // namespace

TEST (ReverbLoader, EveryImpulseDecodesStereoAtItsLengthAndLoudness)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    for (int index = 0; index < 7; ++index)
    {
        const auto& expected = builtIns[index];
        ASSERT_EQ (reverbNames[index], expected.name);

        // The embedded file itself.
        ImpulseResponseLoader loader;
        auto* stream = new juce::MemoryInputStream (loader.impulseData[index], loader.impulseDataSize[index], false);
        std::unique_ptr<juce::AudioFormatReader> reader (
            formats.createReaderFor (std::unique_ptr<juce::InputStream> (stream)));
        ASSERT_NE (reader, nullptr) << expected.name;
        EXPECT_EQ (reader->sampleRate, 48000.0);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->lengthInSamples, expected.frames48k);
        EXPECT_EQ (reader->bitsPerSample, (unsigned)expected.bits);
        EXPECT_EQ (reader->usesFloatingPointData, expected.floatingPoint);

        for (const double rate : {48000.0, 44100.0})
        {
            const auto impulse = load (index, rate);
            EXPECT_EQ (impulse.getNumChannels(), 2);
            EXPECT_EQ (impulse.getNumSamples(), rate == 48000.0 ? expected.frames48k : expected.frames44k);
            EXPECT_NEAR (loudestRootSumSquare (impulse), 0.125, 1.0e-5) << expected.name << " at " << rate;
        }
    }
}

TEST (ReverbLoader, ImpulsesHaveTheCharacterOfTheirNames)
{
    double decay[7]{};
    double firstArrival[7]{};

    for (int index = 0; index < 7; ++index)
    {
        const auto impulse = load (index, 48000.0);
        decay[index] = decayTime (impulse, 30.0) * 2.0; // a 60 dB time from the first 30 dB
        const float peak = impulse.getMagnitude (0, impulse.getNumSamples());

        for (int i = 0; i < impulse.getNumSamples(); ++i)
            if (std::abs (impulse.getSample (0, i)) > 0.1f * peak)
            {
                firstArrival[index] = i / 48000.0;
                break;
            }

        // Stereo, not twin channels; silent at the end.
        double correlation = 0.0, left = 0.0, right = 0.0;

        for (int i = 0; i < impulse.getNumSamples(); ++i)
        {
            correlation += impulse.getSample (0, i) * impulse.getSample (1, i);
            left += impulse.getSample (0, i) * impulse.getSample (0, i);
            right += impulse.getSample (1, i) * impulse.getSample (1, i);
        }

        EXPECT_LT (std::abs (correlation) / std::sqrt (left * right), 0.5) << builtIns[index].name;
        EXPECT_LT (impulse.getMagnitude (impulse.getNumSamples() - 100, 100), 1.0e-3f * peak) << builtIns[index].name;
    }

    // Rooms from small to large decay longer in turn; the hall and the spring ring longest.
    const int roomsBySize[] = {2, 3, 4, 5, 6}; // Ambience, Studio, Library, Sound Stage, Concert Hall

    for (int i = 1; i < 5; ++i)
        EXPECT_LT (decay[roomsBySize[i - 1]], decay[roomsBySize[i]]) << builtIns[roomsBySize[i]].name;

    EXPECT_GT (decay[0], 1.0); // Plate
    EXPECT_GT (decay[1], 1.5); // Spring
    EXPECT_GT (decay[6], 1.5); // Concert Hall
    EXPECT_LT (decay[2], 0.7); // Ambience

    // A plate answers at once; a spring only after its first round trip; the hall after a gap.
    EXPECT_LT (firstArrival[0], 0.002);
    EXPECT_GT (firstArrival[1], 0.02);
    EXPECT_GT (firstArrival[6], 0.015);
}

TEST (ReverbLoaderThreads, ProcessorLoadsTheChoiceAndCorrectsABadIndex)
{
    ProcessorHarness harness;
    auto& processor = *harness.processor;

    // An index outside the table plays the plate and is set back.
    processor.reverbImpulseIndex.store (9);
    sorvtest::waitForReverbLoad (harness);
    EXPECT_EQ (processor.reverbImpulseIndex.load(), 0);
    EXPECT_EQ ((int)SorvProcessorTestAccess::loadedReverbIndex (processor), 0);
    EXPECT_EQ (SorvProcessorTestAccess::reverbLoader (processor).decodedImpulse.getNumSamples(), 106176);
    EXPECT_EQ (SorvProcessorTestAccess::reverbLoader (processor).loadedLength.load(), 106176);
    EXPECT_GT (SorvProcessorTestAccess::reverbConvolver (processor).getNumConvolvers(), 0);

    // Two quick choices: the second is loaded once the first has finished.
    auto buffer = harness.makeBuffer (512);
    processor.reverbImpulseIndex.store (1);
    harness.process (buffer);
    processor.reverbImpulseIndex.store (5);
    harness.process (buffer);
    sorvtest::waitForReverbLoad (harness);
    EXPECT_EQ ((int)SorvProcessorTestAccess::loadedReverbIndex (processor), 5);
    EXPECT_EQ (SorvProcessorTestAccess::reverbLoader (processor).impulseIndex, 5);
    EXPECT_EQ (SorvProcessorTestAccess::reverbLoader (processor).decodedImpulse.getNumSamples(), 76929);

    // A new rate loads the impulse again at that rate.
    harness.prepare (44100.0, 512);
    sorvtest::waitForReverbLoad (harness);
    EXPECT_EQ (SorvProcessorTestAccess::reverbLoader (processor).threadSampleRate, 44100.0);
    EXPECT_EQ (SorvProcessorTestAccess::reverbLoader (processor).decodedImpulse.getNumSamples(), 70679);
}

namespace
{
// The largest normalised correlation of the response with the impulse over the first lags.
double likeness (const std::vector<float>& response, const juce::AudioBuffer<float>& impulse)
{
    const int length = juce::jmin ((int)response.size() - 512, impulse.getNumSamples(), 16000);
    const float* h = impulse.getReadPointer (0);
    double best = 0.0;

    for (int lag = 0; lag < 512; ++lag)
    {
        double cross = 0.0, responseEnergy = 0.0, impulseEnergy = 0.0;

        for (int i = 0; i < length; ++i)
        {
            cross += (double)response[(size_t)(i + lag)] * h[i];
            responseEnergy += (double)response[(size_t)(i + lag)] * response[(size_t)(i + lag)];
            impulseEnergy += (double)h[i] * h[i];
        }

        if (responseEnergy > 0.0 && impulseEnergy > 0.0)
            best = std::max (best, cross / std::sqrt (responseEnergy * impulseEnergy));
    }

    return best;
}
} // namespace

// The reverb's choice changes, and a state asks for it again, while audio runs: the callbacks only hand the
// request to the waiting loader, allocate and lock nothing, and the new response is what is heard.
TEST (ReverbLoaderThreads, ChoiceChangedWhileAudioRunsLoadsWithoutAllocatingOrLocking)
{
    ProcessorHarness harness;
    auto& processor = *harness.processor;
    harness.makeTransparent();

    for (const auto& [id, value] : {std::pair{"outFXOnOff", 1.0f},
                                    {"outToneOnOff", 0.0f},
                                    {"outClipOnOff", 0.0f},
                                    {"outVerbOnOff", 1.0f},
                                    {"outVerbMix", 100.0f}})
        harness.set (id, value);

    processor.reverbImpulseIndex.store (2);
    sorvtest::waitForReverbLoad (harness);
    const auto& loader = SorvProcessorTestAccess::reverbLoader (processor);
    const auto& engine = SorvProcessorTestAccess::reverbConvolver (processor);
    const juce::AudioBuffer<float> ambience (loader.decodedImpulse);
    auto buffer = harness.makeBuffer (512);

    // The hand-over is counted on its own, as the audio thread makes it: the engine's tail steps wake
    // their threads through events at every tail block, whatever the loader does, and one may fall in
    // the same block. Then noise blocks until the engine has taken the load and crossfaded into it.
    const auto playThrough = [&] (const char* what, const std::function<void()>& change)
    {
        const unsigned loadsBefore = engine.getLoadCount();
        change();
        size_t allocations = 0, handingLocks = 0, engineLocks = 0;
        {
            ScopedAllocationCounter allocationCounter;
            ScopedLockCounter lockCounter;
            SorvProcessorTestAccess::handOverReverbChoice (processor);
            allocations += allocationCounter.count();
            handingLocks = lockCounter.count();
        }

        juce::Random random (7);
        int handingBlocks = 0, after = 0;

        for (int block = 0; after < 20; ++block)
        {
            ASSERT_LT (block, 20000) << what << ": the reverb was not loaded";

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (c, i, 0.1f * (random.nextFloat() - 0.5f));

            const int handedBefore = SorvProcessorTestAccess::loadedReverbIndex (processor).load();
            size_t locks = 0;
            {
                ScopedAllocationCounter allocationCounter;
                ScopedLockCounter lockCounter;
                harness.process (buffer);
                allocations += allocationCounter.count();
                locks = lockCounter.count();
            }

            handingBlocks += SorvProcessorTestAccess::loadedReverbIndex (processor).load() != handedBefore ? 1 : 0;
            engineLocks += locks;

            if (engine.getLoadCount() != loadsBefore && !loader.isLoading())
                ++after;
            else
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        EXPECT_EQ (handingBlocks, 0) << what << ": the loader did not take the choice when it was handed over";
        EXPECT_EQ (allocations, 0u) << what;
        EXPECT_EQ (handingLocks, 0u) << what;
        EXPECT_EQ ((int)SorvProcessorTestAccess::loadedReverbIndex (processor), 0) << what;
        std::printf ("%s: %zu allocations; locks %zu handing over, %zu in the engine's tail steps\n", what, allocations,
                     handingLocks, engineLocks);
    };

    playThrough ("choice changed", [&] { processor.reverbImpulseIndex.store (0); });
    playThrough ("state given again",
                 [&]
                 {
                     juce::MemoryBlock state;
                     processor.getStateInformation (state);
                     processor.setStateInformation (state.getData(), (int)state.getSize());
                 });

    // Once the noise's tail has died, a click through the reverb answers with the plate, no longer with
    // the ambience.
    std::vector<float> response;
    const int silentBlocks = (int)(2.4 * 48000.0 / 512.0);

    for (int block = 0; block < silentBlocks + 40; ++block)
    {
        buffer.clear();
        buffer.setSample (0, 0, block == silentBlocks ? 0.5f : 0.0f);
        buffer.setSample (1, 0, block == silentBlocks ? 0.5f : 0.0f);
        harness.process (buffer);

        if (block >= silentBlocks)
            response.insert (response.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
    }

    const double plate = likeness (response, loader.decodedImpulse);
    const double before = likeness (response, ambience);
    EXPECT_GT (plate, 0.9);
    EXPECT_LT (before, 0.3);
    std::printf ("reverb click response: likeness to the plate %.3f, to the ambience before %.3f\n", plate, before);
}

TEST (ReverbLoaderThreads, DestroyingTheProcessorDuringALoadWaitsForIt)
{
    for (int index : {1, 6})
    {
        ProcessorHarness harness;
        harness.processor->reverbImpulseIndex.store (index);
        auto buffer = harness.makeBuffer (512);
        harness.process (buffer);
        harness.processor.reset(); // must wait for the load instead of freeing what it uses
    }
}

// Released right after a choice was handed over: the loader's thread ends, the choice waits while
// unprepared, and the next preparation loads it, whether or not the release cut the request short.
TEST (ReverbLoaderThreads, ReleasingStopsTheLoaderAndKeepsTheChoice)
{
    ProcessorHarness harness;
    auto& processor = *harness.processor;
    auto& loader = SorvProcessorTestAccess::reverbLoader (processor);
    auto buffer = harness.makeBuffer (512);

    processor.reverbImpulseIndex.store (6);
    harness.process (buffer);
    processor.releaseResources();
    EXPECT_FALSE (loader.isThreadRunning());
    EXPECT_FALSE (loader.isLoading());

    const int handed = SorvProcessorTestAccess::loadedReverbIndex (processor).load();
    harness.process (buffer);
    EXPECT_EQ ((int)SorvProcessorTestAccess::loadedReverbIndex (processor), handed);
    EXPECT_FALSE (loader.isThreadRunning());

    harness.prepare (48000.0, 512);
    sorvtest::waitForReverbLoad (harness);
    EXPECT_EQ ((int)SorvProcessorTestAccess::loadedReverbIndex (processor), 6);
    EXPECT_EQ (loader.loadedLength.load(), 167767);
    EXPECT_EQ (SorvProcessorTestAccess::reverbConvolver (processor).getLoadedLength(), 167767);
}

TEST (ReverbLoader, UnreadableDataLeavesSilenceUnscaled)
{
    const char garbage[] = "not an audio file at all";
    ImpulseResponseLoader loader;
    loader.decodedImpulse.setSize (2, 16);
    loader.decodedImpulse.applyGain (0.0f);
    loader.decodedImpulse.setSample (0, 3, 0.5f);
    loader.impulseData[0] = garbage;
    loader.impulseDataSize[0] = sizeof (garbage);
    loadWith (loader, 0, 48000.0);

    EXPECT_EQ (loader.decodedImpulse.getNumSamples(), 16);
    EXPECT_EQ (loader.decodedImpulse.getMagnitude (0, 16), 0.0f);
}
