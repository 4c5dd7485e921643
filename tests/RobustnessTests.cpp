#include "AllocationCounter.h"
#include "ChainScenarios.h"
#include "LockCounter.h"
#include "ProcessorFixture.h"
#include "ProcessorTestAccess.h"
#include "StateTestHelpers.h"
#include "dsp/ImpulseResponseLoader.h"
#include "processor/StretcherThread.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

// The whole processor under hostile hosts: every rate and block size with every module on, damaged
// input, automation and file loads from other threads, and damaged state; without an editor.
using sorvtest::ProcessorHarness;

namespace
{
using Clock = std::chrono::steady_clock;

// What the audio thread may have started in one block: starting a render thread allocates.
struct WorkerSnapshot
{
    explicit WorkerSnapshot (AmbrelAudioProcessor& p)
    {
        if (auto* stretcher = SorvProcessorTestAccess::stretcherThread (p).get())
        {
            renderRunning = stretcher->renderInFlight();
            renders = stretcher->completedRenders.load();
        }
    }

    bool startedSince (const WorkerSnapshot& before) const
    {
        return (renderRunning && !before.renderRunning) || renders != before.renders;
    }

    bool renderRunning = false;
    int renders = 0;
};

// Main input: noise at -10 dBFS; side-chain: a slow sine.
void fillInput (juce::AudioBuffer<float>& buffer, std::mt19937& random, int& phase)
{
    std::uniform_real_distribution<float> noise (-0.3f, 0.3f);

    for (int i = 0; i < buffer.getNumSamples(); ++i, ++phase)
    {
        buffer.setSample (0, i, noise (random));
        buffer.setSample (1, i, noise (random));

        for (int c = 2; c < buffer.getNumChannels(); ++c)
            buffer.setSample (c, i, 0.5f * std::sin (0.01f * (float)phase));
    }
}

// Runs blocks of silence, with pauses, until the render and the reverb load have finished.
void waitForWorkers (ProcessorHarness& h)
{
    auto buffer = h.makeBuffer (h.maxBlock);
    const auto deadline = Clock::now() + std::chrono::seconds (60);

    for (int block = 0; Clock::now() < deadline; ++block)
    {
        buffer.clear();
        h.process (buffer);

        if (block > 2 && SorvProcessorTestAccess::workersIdle (*h.processor))
            return;

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    ADD_FAILURE() << "the workers did not finish";
}

struct RenderReport
{
    bool finite = true;
    float peak = 0.0f;
    std::size_t allocations = 0; // in blocks that started no worker
    std::size_t locks = 0;
    int blocks = 0;
};

// Processes `samples` samples of input in blocks of nextSize() samples through the real callback.
template <typename NextSize>
RenderReport renderCounted (ProcessorHarness& h, int samples, NextSize nextSize, std::mt19937& random, int& phase)
{
    RenderReport report;
    auto buffer = h.makeBuffer (h.maxBlock);

    for (int done = 0; done < samples;)
    {
        const int n = nextSize();
        buffer.setSize (buffer.getNumChannels(), n, false, false, true);
        fillInput (buffer, random, phase);

        const WorkerSnapshot before (*h.processor);
        std::size_t allocations = 0, locks = 0;
        {
            ScopedAllocationCounter allocationCounter;
            ScopedLockCounter lockCounter;
            h.process (buffer);
            allocations = allocationCounter.count();
            locks = lockCounter.count();
        }

        if (!WorkerSnapshot (*h.processor).startedSince (before))
            report.allocations += allocations;

        report.locks += locks;
        report.finite = report.finite && sorvtest::allFinite (buffer, 2);
        report.peak = juce::jmax (report.peak, buffer.getMagnitude (0, 0, n), buffer.getMagnitude (1, 0, n));
        ++report.blocks;
        done += juce::jmax (1, n);
    }

    return report;
}

struct BlockPlan
{
    const char* name;
    int maxBlock;
    bool varying;
};

// One folder of test files in the test's temporary HOME.
struct Files
{
    Files()
    {
        EXPECT_TRUE (chainscenario::writeNoiseImpulse (folder / "short.wav", 0.2));
        EXPECT_TRUE (chainscenario::writeNoiseImpulse (folder / "long.wav", 1.5, 44100.0, 5));
    }

    statetest::TempFolder folder;
};
} // namespace

TEST (Robustness, EveryRateAndBlockSizeWithEveryModuleOn)
{
    Files files;
    const double rates[] = {8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0};
    const BlockPlan plans[] = {{"1", 1, false},         {"17", 17, false},        {"64", 64, false},
                               {"512", 512, false},     {"4096", 4096, false},    {"8192", 8192, false},
                               {"0 to 512", 512, true}, {"0 to 8192", 8192, true}};

    for (const double rate : rates)
    {
        // Renders and reverb loads settle once per rate, in large blocks; every plan then prepares at the
        // same rate, as a host changing its block size does.
        ProcessorHarness h ({}, rate, 8192);
        chainscenario::everyModuleOn (*h.processor, files.folder / "short.wav");
        h.set ("dryWetMix", 50.0f); // the renders are shorter than the pre-delay at high rates
        waitForWorkers (h);

        for (const auto& plan : plans)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, blocks of " << plan.name);
            h.prepare (rate, plan.maxBlock);

            std::mt19937 random (11);
            int phase = 0;
            std::uniform_int_distribution<int> size (0, plan.maxBlock);
            auto nextSize = [&] { return plan.varying ? size (random) : plan.maxBlock; };

            // Short renders: the pitch shifter's first chunks after preparation may allocate, the rest
            // must not.
            const int warmUp = juce::jmax (3 * plan.maxBlock, 2048);
            const int measured = juce::jmax (2 * plan.maxBlock, 512);
            const auto first = renderCounted (h, warmUp, nextSize, random, phase);
            const auto steady = renderCounted (h, measured, nextSize, random, phase);

            EXPECT_TRUE (first.finite && steady.finite);
            EXPECT_GT (steady.peak, 1.0e-3f) << "the chain went silent";
            EXPECT_LT (steady.peak, 16.0f);
            EXPECT_EQ (steady.allocations, 0u);
        }
    }
}

TEST (Robustness, NonFiniteAndDenormalInputsAndSideChainsNeverReachTheOutput)
{
    Files files;
    struct Poison
    {
        const char* name;
        float value;
    };
    const Poison poisons[] = {{"NaN", std::numeric_limits<float>::quiet_NaN()},
                              {"+inf", std::numeric_limits<float>::infinity()},
                              {"-inf", -std::numeric_limits<float>::infinity()},
                              {"denormal", 1.0e-41f},
                              {"huge", 3.0e38f}};
    struct Target
    {
        const char* name;
        bool main, side;
    };
    const Target targets[] = {{"main", true, false}, {"side-chain", false, true}, {"both", true, true}};

    ProcessorHarness h ({}, 48000.0, 256);
    chainscenario::everyModuleOn (*h.processor, files.folder / "short.wav");
    waitForWorkers (h);

    for (const auto& poison : poisons)
    {
        for (const auto& target : targets)
        {
            SCOPED_TRACE (testing::Message() << poison.name << " in " << target.name);
            std::mt19937 random (3);
            int phase = 0;
            auto buffer = h.makeBuffer (256);

            // Every other sample poisoned for 0.1 s, mixed with the normal signal.
            for (int block = 0; block < 20; ++block)
            {
                fillInput (buffer, random, phase);

                for (int i = 0; i < 256; i += 2)
                {
                    for (int c = 0; c < 2; ++c)
                        if (target.main)
                            buffer.setSample (c, i, poison.value);

                    for (int c = 2; c < 4; ++c)
                        if (target.side)
                            buffer.setSample (c, i, poison.value);
                }

                h.process (buffer);
                ASSERT_TRUE (sorvtest::allFinite (buffer, 2)) << "block " << block;
            }

            // Then clean input: the chain recovers and is heard again.
            auto after = renderCounted (
                h, 24000, [] { return 256; }, random, phase);
            EXPECT_TRUE (after.finite);
            EXPECT_GT (after.peak, 1.0e-3f) << "the chain stayed silent after the damaged input";
            EXPECT_LT (after.peak, 16.0f);
        }
    }
}

namespace
{
// The engine's only lock, reached through a member pointer formed where it is accessible.
struct EngineLock : ROVUConvolver
{
    static const juce::CriticalSection& of (ROVUConvolver& engine)
    {
        return (engine.*(&EngineLock::convolvers)).getLock();
    }
};
} // namespace

// Holding every lock the processor owns, the audio thread still runs: it never waits for one.
TEST (RobustnessThreads, AudioRunsWhileOtherThreadsHoldEveryLock)
{
    Files files;
    ProcessorHarness h ({}, 48000.0, 512);
    auto& p = *h.processor;
    chainscenario::everyModuleOn (p, files.folder / "short.wav");
    waitForWorkers (h);

    // A pending render that will find its source locked.
    p.convolutionSettings.start = 0.1f;
    p.reprocessImpulse = true;

    std::atomic<int> blocks{0};
    std::future<void> audio;
    {
        // In the order the processor takes them.
        const std::lock_guard<std::mutex> preparation (SorvProcessorTestAccess::preparationLock (p));
        const std::lock_guard<std::mutex> source (SorvProcessorTestAccess::impulseBufferLock (p));
        const juce::ScopedLock engine (EngineLock::of (SorvProcessorTestAccess::mainConvolver (p)));
        const juce::ScopedLock reverb (EngineLock::of (SorvProcessorTestAccess::reverbConvolver (p)));

        audio = std::async (std::launch::async,
                            [&]
                            {
                                std::mt19937 random (1);
                                int phase = 0;
                                auto buffer = h.makeBuffer (512);

                                for (int block = 0; block < 200; ++block)
                                {
                                    fillInput (buffer, random, phase);
                                    h.process (buffer);
                                    ++blocks;
                                }
                            });

        const bool finished = audio.wait_for (std::chrono::seconds (60)) == std::future_status::ready;
        EXPECT_TRUE (finished) << "the audio thread stopped after " << blocks.load() << " blocks";
    }

    audio.wait();
    EXPECT_EQ (blocks.load(), 200);
    waitForWorkers (h);
}

// Blocking locks are counted where the build can: with the convolution engines out of the chain,
// every other module takes none, and nothing allocates.
TEST (Robustness, ChainWithoutTheEnginesTakesNoLockAndAllocatesNothing)
{
    Files files;
    ProcessorHarness h ({}, 48000.0, 128);
    chainscenario::everyModuleOn (*h.processor, files.folder / "short.wav");
    h.set ("convOnOff", 0.0f);
    h.set ("outVerbOnOff", 0.0f);
    waitForWorkers (h);

    std::mt19937 random (2);
    int phase = 0;
    renderCounted (
        h, 9600, [] { return 128; }, random, phase);
    const auto steady = renderCounted (
        h, 9600, [] { return 128; }, random, phase);

    EXPECT_TRUE (steady.finite);
    EXPECT_GT (steady.peak, 1.0e-3f);
    EXPECT_EQ (steady.allocations, 0u);
    EXPECT_EQ (steady.locks, 0u) << (ScopedLockCounter::available() ? "" : "not counted in this build");
}

namespace
{
// An audio thread rendering with every module on until stopped, counting what it may not do.
struct AudioThread
{
    explicit AudioThread (ProcessorHarness& harness, int samplesPerBlock) : h (harness), size (samplesPerBlock) {}

    ~AudioThread() { stop(); }

    void start()
    {
        thread = std::thread (
            [this]
            {
                std::mt19937 random (4);
                int phase = 0;

                while (!stopping.load())
                {
                    const auto r = renderCounted (
                        h, size, [this] { return size; }, random, phase);
                    allocations += r.allocations;
                    if (!r.finite)
                        finite = false;
                    ++blocks;
                }
            });
    }

    void stop()
    {
        stopping = true;

        if (thread.joinable())
            thread.join();
    }

    ProcessorHarness& h;
    const int size;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<int> blocks{0};
    std::atomic<std::size_t> allocations{0};
    std::atomic<bool> finite{true};
};

void waitForBlocks (const AudioThread& audio, int count);

// Once the other threads are quiet and the pitch shifter's first chunks after any change are past,
// the audio thread allocates nothing (worker starts aside).
void expectQuietBlocksAllocateNothing (AudioThread& audio)
{
    waitForBlocks (audio, 40);
    audio.allocations = 0;
    waitForBlocks (audio, 40);
    EXPECT_EQ (audio.allocations.load(), 0u) << "in blocks after the other threads went quiet";
}

void waitForBlocks (const AudioThread& audio, int count)
{
    const int target = audio.blocks.load() + count;
    const auto deadline = Clock::now() + std::chrono::seconds (30);

    while (audio.blocks.load() < target && Clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}
} // namespace

TEST (RobustnessThreads, AutomationFromAnotherThreadStaysFiniteWithoutAllocating)
{
    Files files;
    ProcessorHarness h ({}, 48000.0, 64);
    auto& p = *h.processor;
    chainscenario::everyModuleOn (p, files.folder / "short.wav");
    waitForWorkers (h);

    AudioThread audio (h, 64);
    audio.start();
    waitForBlocks (audio, 100); // past the pitch shifter's first chunks

    // First every parameter but those that restart the delay's pitch shifter (its pitch, its switch,
    // the master switch, and its times, which choose between its two stretchers): a restart may
    // allocate a little inside the library; nothing else may.
    std::mt19937 random (5);
    std::uniform_real_distribution<float> value (0.0f, 1.0f);
    juce::Array<juce::AudioProcessorParameter*> restarting;

    for (const auto* id :
         {"dlyPitch", "dlyOnOff", "effectEnabled", "dlySync", "dlyTempoTime", "dlyTime", "dlyTimeWidth"})
        restarting.add (SorvProcessorTestAccess::valueTreeState (p).getParameter (id));

    auto automate = [&] (bool everyParameter, int rounds)
    {
        for (int round = 0; round < rounds; ++round)
        {
            for (auto* parameter : p.getParameters())
                if (everyParameter || !restarting.contains (parameter))
                    parameter->setValueNotifyingHost (value (random));

            p.convDiffusionAmt = value (random);
            p.convLushAmount = value (random);
            p.convStereoWidth = 2.0f * value (random);
            p.convFXDirty = true;
            p.soloIndex = round % 8 - 1;
            waitForBlocks (audio, 2);
        }
    };

    automate (false, 60);
    EXPECT_EQ (audio.allocations.load(), 0u);

    // Then everything, the master switch included: the output stays finite.
    automate (true, 60);
    audio.stop();
    EXPECT_TRUE (audio.finite);
    EXPECT_GT (audio.blocks.load(), 200);
}

TEST (RobustnessThreads, ImpulsePresetAndReverbStormWhileAudioRuns)
{
    Files files;
    ProcessorHarness h ({}, 48000.0, 256);
    auto& p = *h.processor;
    chainscenario::everyModuleOn (p, files.folder / "short.wav");
    waitForWorkers (h);

    // Presets with other impulses and other shaping; one impulse that is not audio at all.
    const auto noAudio = files.folder / "broken.wav";
    noAudio.replaceWithText ("RIFF, but nothing after it");
    const juce::File presets[] = {files.folder / "a.kwfx", files.folder / "b.kwfx"};
    {
        for (const auto& file : presets)
            ASSERT_TRUE (file.create());

        AmbrelAudioProcessor source;
        auto longImpulse = files.folder / "long.wav";
        source.loadImpulseFile (longImpulse, true);
        source.convolutionSettings.size = 1.3;
        source.convolutionSettings.reverse = true;
        ASSERT_TRUE (source.savePreset (presets[0]));
        chainscenario::everyModuleOn (source, files.folder / "short.wav");
        source.convolutionSettings.pitch = -3.0;
        ASSERT_TRUE (source.savePreset (presets[1]));
    }

    AudioThread audio (h, 256);
    audio.start();
    waitForBlocks (audio, 20);

    const juce::File impulses[] = {files.folder / "short.wav", files.folder / "long.wav", noAudio,
                                   files.folder / "missing.wav"};
    std::mt19937 random (6);

    for (int round = 0; round < 24; ++round)
    {
        auto impulse = impulses[round % 4];
        p.loadImpulseFile (impulse, true);
        p.reverbImpulseIndex = (int)(random() % 9) - 1;
        p.loadPreset (presets[round % 2]);
        p.convolutionSettings.start = 0.05f * (float)(round % 5);
        p.reprocessImpulse = true;
        waitForBlocks (audio, 1 + round % 3);
    }

    expectQuietBlocksAllocateNothing (audio);
    audio.stop();
    waitForWorkers (h);

    EXPECT_TRUE (audio.finite);

    // Still working: the last preset plays with its impulse.
    std::mt19937 after (7);
    int phase = 0;
    const auto settled = renderCounted (
        h, 48000, [] { return 256; }, after, phase);
    EXPECT_TRUE (settled.finite);
    EXPECT_GT (settled.peak, 1.0e-3f);
}

namespace
{
juce::MemoryBlock carrierOfText (const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int)text.getNumBytesAsUTF8());
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}
} // namespace

TEST (RobustnessThreads, DamagedStatesAndPresetsWhileAudioRunsLeaveAWorkingProcessor)
{
    Files files;
    ProcessorHarness h ({}, 48000.0, 128);
    auto& p = *h.processor;
    chainscenario::everyModuleOn (p, files.folder / "short.wav");
    h.set ("dlyOnOff", 0.0f);
    waitForWorkers (h);
    const auto presetFile = files.folder / "damaged.kwfx";
    ASSERT_TRUE (presetFile.create());
    ASSERT_TRUE (p.savePreset (presetFile));
    const auto validText = presetFile.loadFileAsString();
    p.loadPreset (presetFile); // the state names it as the last preset, as a fuzzed load may too
    waitForWorkers (h);
    const auto valid = statetest::hostState (p);
    ASSERT_TRUE (validText.contains ("<")) << validText.substring (0, 40);

    // The documents a hostile file may hold: an entity that expands itself, elements nested deeper
    // than any stack, the valid text cut anywhere, and bytes changed at random.
    const auto entity = "<?xml version=\"1.0\"?><!DOCTYPE P [<!ENTITY a \"&a;&a;\">]><P>&a;</P>";
    const auto nested = juce::String::repeatedString ("<a>", 40000) + juce::String::repeatedString ("</a>", 40000);
    std::vector<juce::MemoryBlock> states{carrierOfText (entity), carrierOfText (nested), {}};
    std::vector<juce::String> presetTexts{entity, nested, "", "not xml"};
    std::vector<juce::MemoryBlock> presetBytes;
    std::mt19937 random (8);

    for (const size_t cut : {(size_t)1, (size_t)4, (size_t)7, (size_t)8, (size_t)9, valid.getSize() / 3,
                             valid.getSize() / 2, valid.getSize() - 2, valid.getSize() - 1})
        states.emplace_back (valid.getData(), cut);

    for (int i = 0; i < 12; ++i)
    {
        juce::MemoryBlock damaged (valid);
        for (int k = 0; k < 1 + i % 6; ++k)
            damaged[(size_t)random() % damaged.getSize()] = (char)(random() & 0xff);
        states.push_back (damaged);

        juce::MemoryBlock noise ((size_t)(1 + random() % 2048));
        for (size_t k = 0; k < noise.getSize(); ++k)
            noise[k] = (char)(random() & 0xff);
        states.push_back (noise);

        presetBytes.push_back (noise);
        presetTexts.push_back (validText.substring (0, (int)(random() % (unsigned)validText.length())));
        auto flipped = validText;
        const int at = (int)(random() % (unsigned)flipped.length());
        presetTexts.push_back (flipped.substring (0, at) +
                               juce::String::charToString ((juce::juce_wchar) (33 + random() % 90)) +
                               flipped.substring (at + 1));
    }

    AudioThread audio (h, 128);
    audio.start();
    waitForBlocks (audio, 10);

    for (size_t i = 0; i < std::max (states.size(), presetTexts.size()); ++i)
    {
        if (i < states.size())
            p.setStateInformation (states[i].getData(), (int)states[i].getSize());

        if (i < presetTexts.size())
        {
            presetFile.replaceWithText (presetTexts[i]);
            p.loadPreset (presetFile);
        }

        if (i < presetBytes.size())
        {
            presetFile.replaceWithData (presetBytes[i].getData(), presetBytes[i].getSize());
            p.loadPreset (presetFile);
        }

        waitForBlocks (audio, 1);
    }

    expectQuietBlocksAllocateNothing (audio);
    audio.stop();
    EXPECT_TRUE (audio.finite);

    // The valid state still restores exactly, and the processor still plays.
    p.setStateInformation (valid.getData(), (int)valid.getSize());
    EXPECT_EQ (statetest::hostState (p), valid);
    waitForWorkers (h);

    std::mt19937 after (9);
    int phase = 0;
    const auto settled = renderCounted (
        h, 24000, [] { return 128; }, after, phase);
    EXPECT_TRUE (settled.finite);
    EXPECT_GT (settled.peak, 1.0e-3f);
}
