#include "ProcessorFixture.h"
#include "ProcessorTestAccess.h"

#include "core/EffectOrder.h"
#include "core/StateDocument.h"

#include <atomic>
#include <random>
#include <thread>
#include <vector>

using sorvtest::ProcessorHarness;

namespace
{
float mainLeft (int i) { return 0.25f * std::sin (0.1f * (float)i); }
float mainRight (int i) { return 0.5f * std::cos (0.07f * (float)i); }
float sideLeft (int i) { return 0.3f * std::sin (0.05f * (float)i + 1.0f); }
float sideRight (int i) { return 0.2f * std::cos (0.13f * (float)i); }

// Main input in its channels, then the side-chain, as a host lays out the buffer.
void fillBuses (juce::AudioBuffer<float>& buffer, const ProcessorHarness::Layout& layout)
{
    buffer.clear();

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        if (layout.mainInput >= 1)
            buffer.setSample (0, i, mainLeft (i));
        if (layout.mainInput >= 2)
            buffer.setSample (1, i, mainRight (i));
        if (layout.sideChain >= 1)
            buffer.setSample (layout.mainInput, i, sideLeft (i));
        if (layout.sideChain >= 2)
            buffer.setSample (layout.mainInput + 1, i, sideRight (i));
    }
}

float expectedOutput (const ProcessorHarness::Layout& layout, int channel, int i)
{
    if (layout.mainInput == 0)
        return 0.0f;

    return channel == 0 || layout.mainInput == 1 ? mainLeft (i) : mainRight (i);
}

float expectedDryKey (const ProcessorHarness::Layout& layout, int i)
{
    return expectedOutput (layout, 0, i) * 0.5f + expectedOutput (layout, 1, i) * 0.5f;
}

float expectedExternalKey (const ProcessorHarness::Layout& layout, int i)
{
    switch (layout.sideChain)
    {
    case 0:
        return expectedDryKey (layout, i);
    case 1:
        return sideLeft (i);
    default:
        return 0.5f * (sideLeft (i) + sideRight (i));
    }
}
} // namespace

TEST (AudioCallback, BusLayoutsRouteOutputsAndKeys)
{
    const ProcessorHarness::Layout layouts[] = {
        {1, 1, 0}, {1, 1, 1}, {1, 1, 2}, {1, 2, 0}, {1, 2, 1}, {1, 2, 2}, {2, 1, 0}, {2, 1, 1},
        {2, 1, 2}, {2, 2, 0}, {2, 2, 1}, {2, 2, 2}, {0, 2, 0}, {0, 2, 2}, {0, 1, 1},
    };
    constexpr int n = 300;

    for (const auto& layout : layouts)
    {
        SCOPED_TRACE (testing::Message() << "in " << layout.mainInput << " out " << layout.mainOutput << " side "
                                         << layout.sideChain);

        ProcessorHarness harness (layout, 48000.0, 512, true);
        harness.makeTransparent();
        harness.set ("gateSideChain", 1.0f); // "Dry Signal" asks for the dry key
        harness.set ("compSideChain", 2.0f); // "External" for the side-chain's
        harness.settle();

        auto buffer = harness.makeBuffer (n);
        fillBuses (buffer, layout);
        harness.process (buffer);

        const auto& signals = SorvProcessorTestAccess::blockSignals (*harness.processor);
        ASSERT_NE (signals.dryKey, nullptr);
        ASSERT_NE (signals.externalKey, nullptr);
        EXPECT_EQ (signals.processedChannels, layout.mainInput >= 2 || layout.mainOutput >= 2 ? 2 : 1);
        EXPECT_EQ (signals.sideChainChannels, layout.sideChain);

        for (int i = 0; i < n; ++i)
        {
            for (int c = 0; c < layout.mainOutput; ++c)
                ASSERT_FLOAT_EQ (buffer.getSample (c, i), expectedOutput (layout, c, i))
                    << "channel " << c << " at " << i;

            ASSERT_NEAR (signals.dryKey[i], expectedDryKey (layout, i), 1e-6f) << i;
        }

        // The side-chain key lives in the host buffer; a side-chain channel that shares its slot with an
        // output channel has been overwritten by the time the block returns.
        if (layout.sideChain == 0)
            EXPECT_EQ (signals.externalKey, signals.dryKey);
        else
            EXPECT_EQ (signals.externalKey, buffer.getReadPointer (layout.mainInput));

        for (int i = 0; i < n; ++i)
        {
            if (layout.mainInput >= layout.mainOutput || layout.sideChain == 0)
            {
                ASSERT_NEAR (signals.externalKey[i], expectedExternalKey (layout, i), 1e-6f) << i;
            }

            if (layout.sideChain == 2 && layout.mainInput + 1 >= layout.mainOutput)
            {
                ASSERT_NEAR (buffer.getSample (layout.mainInput + 1, i), 0.5f * sideRight (i), 1e-7f) << i;
            }
        }

        // Pass-through with the master switch off: the main input on every output, never the side-chain.
        harness.set ("effectEnabled", 0.0f);
        fillBuses (buffer, layout);
        harness.process (buffer);

        for (int i = 0; i < n; ++i)
            for (int c = 0; c < layout.mainOutput; ++c)
                ASSERT_EQ (buffer.getSample (c, i), expectedOutput (layout, c, i)) << "channel " << c << " at " << i;
    }
}

TEST (AudioCallback, DryKeyIsTakenBeforeInputGainAndClearedWhenUnused)
{
    ProcessorHarness harness;
    harness.makeTransparent();
    harness.set ("compSideChain", 1.0f);
    harness.set ("inputGain", -60.0f);
    harness.settle();

    auto buffer = harness.makeBuffer (256);
    fillBuses (buffer, harness.layout);
    harness.process (buffer);

    const float gain = std::pow (10.0f, -3.0f);

    for (int i = 0; i < 256; ++i)
    {
        ASSERT_NEAR (SorvProcessorTestAccess::blockSignals (*harness.processor).dryKey[i],
                     expectedDryKey (harness.layout, i), 1e-6f);
        ASSERT_NEAR (buffer.getSample (0, i), gain * mainLeft (i), 1e-7f);
    }

    harness.set ("compSideChain", 0.0f);
    fillBuses (buffer, harness.layout);
    harness.process (buffer);

    for (int i = 0; i < SorvProcessorTestAccess::dryKeyBuffer (*harness.processor).getNumSamples(); ++i)
        ASSERT_EQ (SorvProcessorTestAccess::dryKeyBuffer (*harness.processor).getSample (0, i), 0.0f);
}

TEST (AudioCallback, MasterOffAndOversizedBlocksPassThroughUntouched)
{
    ProcessorHarness harness ({}, 48000.0, 512);
    std::mt19937 random (1);
    auto& processor = *harness.processor;

    auto buffer = harness.makeBuffer (512);

    const auto expectUntouched = [&] (int blocks)
    {
        for (int block = 0; block < blocks; ++block)
        {
            sorvtest::fillNoise (buffer, random);
            const juce::AudioBuffer<float> input (buffer);
            harness.process (buffer);

            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    ASSERT_EQ (buffer.getSample (c, i), input.getSample (c, i)) << "block " << block;
        }
    };

    // Prepared while off: untouched from the first block, nothing processed.
    harness.set ("effectEnabled", 0.0f);
    harness.set ("inputGain", 12.0f);
    harness.prepare (48000.0, 512);
    expectUntouched (4);

    EXPECT_EQ (processor.inputPeakLeft.load(), 0.0f);
    EXPECT_EQ (processor.outputPeakRight.load(), 0.0f);
    EXPECT_TRUE (processor.meterResetRequested.load()) << "the reset request waits for a processed block";

    // Switched off while playing: untouched once the 50 ms fade to dry is over.
    harness.set ("effectEnabled", 1.0f);
    juce::AudioBuffer<float> playing (harness.makeBuffer (512));

    for (int block = 0; block < 2; ++block)
        harness.process (playing);

    harness.set ("effectEnabled", 0.0f);

    for (int block = 0; block < 5; ++block)
        harness.process (playing);

    expectUntouched (4);

    // Master on, but a block longer than prepared passes through as well.
    harness.set ("effectEnabled", 1.0f);
    auto longBuffer = harness.makeBuffer (513);
    sorvtest::fillNoise (longBuffer, random);
    const juce::AudioBuffer<float> longInput (longBuffer);
    harness.process (longBuffer);

    for (int c = 0; c < longBuffer.getNumChannels(); ++c)
        for (int i = 0; i < longBuffer.getNumSamples(); ++i)
            ASSERT_EQ (longBuffer.getSample (c, i), longInput.getSample (c, i));

    EXPECT_EQ (processor.inputPeakLeft.load(), 0.0f);
}

TEST (AudioCallback, UnpreparedProcessorPassesThrough)
{
    AmbrelAudioProcessor processor;
    juce::AudioBuffer<float> buffer (4, 128);
    std::mt19937 random (2);
    sorvtest::fillNoise (buffer, random);
    const juce::AudioBuffer<float> input (buffer);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ (buffer.getSample (c, i), input.getSample (c, i));
}

TEST (AudioCallback, EmptyBlockIsHarmless)
{
    ProcessorHarness harness;
    harness.makeTransparent();
    harness.settle();
    auto& processor = *harness.processor;

    auto empty = harness.makeBuffer (0);
    const int counter = SorvProcessorTestAccess::stretchCheckCounter (processor);
    harness.process (empty);
    harness.process (empty);
    EXPECT_EQ (SorvProcessorTestAccess::stretchCheckCounter (processor), counter);
    EXPECT_EQ (processor.inputPeakLeft.load(), 0.0f);

    // The mixers stay balanced: the next block still comes out unchanged.
    auto buffer = harness.makeBuffer (512);
    fillBuses (buffer, harness.layout);
    harness.process (buffer);

    for (int i = 0; i < 512; ++i)
        ASSERT_FLOAT_EQ (buffer.getSample (1, i), mainRight (i));

    EXPECT_EQ (SorvProcessorTestAccess::stretchCheckCounter (processor),
               (counter + 512) % SorvProcessorTestAccess::halfSecondSamples (processor));
}

TEST (AudioCallback, NonFiniteInputNeverReachesTheOutput)
{
    const float hostile[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity()};

    for (const float bad : hostile)
    {
        for (const bool transparent : {true, false})
        {
            SCOPED_TRACE (testing::Message() << bad << (transparent ? " transparent" : " default chain"));
            ProcessorHarness harness;
            harness.set ("gateSideChain", 4.0f); // "External": the side-chain keys the gate
            harness.set ("compSideChain", 2.0f);

            if (transparent)
                harness.makeTransparent();

            harness.settle();
            std::mt19937 random (3);
            auto buffer = harness.makeBuffer (512);

            for (int block = 0; block < 40; ++block)
            {
                sorvtest::fillNoise (buffer, random);

                if (block == 0)
                {
                    buffer.setSample (0, 17, bad);
                    buffer.setSample (1, 300, bad);
                    buffer.setSample (2, 5, bad); // side-chain
                }

                harness.process (buffer);
                ASSERT_TRUE (sorvtest::allFinite (buffer, 2)) << "block " << block;

                if (block == 0 && transparent)
                {
                    EXPECT_EQ (buffer.getSample (0, 17), 0.0f);
                    EXPECT_EQ (buffer.getSample (1, 300), 0.0f);
                }
            }

            EXPECT_TRUE (std::isfinite (harness.processor->inputPeakLeft.load()));
            EXPECT_TRUE (std::isfinite (harness.processor->outputPeakLeft.load()));
        }
    }
}

TEST (AudioCallback, HostileTemposAreIgnoredAndOutputStaysFinite)
{
    struct Case
    {
        double reported;
        float expectedBpm;
    };
    const Case cases[] = {
        {0.0, 120.0f},    {-120.0, 120.0f}, {std::nan (""), 120.0f}, {HUGE_VAL, 120.0f},
        {1e-300, 120.0f}, {1e300, 120.0f},  {10000.0, 10000.0f},     {97.5, 97.5f},
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.reported);
        ProcessorHarness harness;
        harness.set ("dlySync", 1.0f);
        harness.set ("gateSideChain", 2.0f); // "Tempo"
        harness.settle();

        sorvtest::TestPlayHead playHead;
        playHead.setTempo (testCase.reported);
        playHead.position->setIsPlaying (true);
        playHead.position->setPpqPosition (std::nan (""));
        harness.processor->setPlayHead (&playHead);

        std::mt19937 random (4);
        auto buffer = harness.makeBuffer (512);

        for (int block = 0; block < 50; ++block)
        {
            sorvtest::fillNoise (buffer, random);
            harness.process (buffer);
            ASSERT_TRUE (sorvtest::allFinite (buffer, 2)) << "block " << block;
        }

        EXPECT_EQ (harness.processor->hostBpm.load(), testCase.expectedBpm);
        EXPECT_TRUE (std::isfinite (SorvProcessorTestAccess::blockSignals (*harness.processor).secondsPerBeat));
        EXPECT_GT (SorvProcessorTestAccess::blockSignals (*harness.processor).secondsPerBeat, 0.0f);
        EXPECT_TRUE (SorvProcessorTestAccess::hostIsPlaying (*harness.processor));
        EXPECT_EQ (SorvProcessorTestAccess::hostPpqPosition (*harness.processor), 0.0)
            << "a non-finite position is not taken";
        harness.processor->setPlayHead (nullptr);
    }
}

TEST (AudioCallback, PlayHeadTempoAndPosition)
{
    ProcessorHarness harness;
    auto& processor = *harness.processor;
    sorvtest::TestPlayHead playHead;
    processor.setPlayHead (&playHead);
    auto buffer = harness.makeBuffer (64);

    // A tempo change raises a new render only while tempo sync is on.
    processor.convolutionSettings.bpmSync.store (false);
    processor.reprocessImpulse.store (false);
    playHead.setTempo (90.0);
    harness.process (buffer);
    EXPECT_EQ (processor.hostBpm.load(), 90.0f);
    EXPECT_NEAR (SorvProcessorTestAccess::blockSignals (processor).secondsPerBeat, 60.0f / 90.0f, 1e-6f);
    EXPECT_FALSE (processor.reprocessImpulse.load());

    processor.convolutionSettings.bpmSync.store (true);
    harness.process (buffer);
    EXPECT_FALSE (processor.reprocessImpulse.load()) << "an unchanged tempo asks for nothing";
    playHead.setTempo (140.0);
    harness.process (buffer);
    EXPECT_TRUE (processor.reprocessImpulse.load());

    // A position without a tempo keeps the last one; the transport is read when playing.
    juce::AudioPlayHead::PositionInfo info;
    info.setIsPlaying (true);
    info.setPpqPosition (8.5);
    playHead.position = info;
    harness.process (buffer);
    EXPECT_EQ (processor.hostBpm.load(), 140.0f);
    EXPECT_TRUE (SorvProcessorTestAccess::hostIsPlaying (processor));
    EXPECT_TRUE (SorvProcessorTestAccess::hostPositionChanged (processor));
    EXPECT_EQ (SorvProcessorTestAccess::hostPpqPosition (processor), 8.5);

    harness.process (buffer);
    EXPECT_FALSE (SorvProcessorTestAccess::hostPositionChanged (processor));

    info.setIsPlaying (false);
    info.setPpqPosition (12.0);
    playHead.position = info;
    harness.process (buffer);
    EXPECT_FALSE (SorvProcessorTestAccess::hostIsPlaying (processor));
    EXPECT_EQ (SorvProcessorTestAccess::hostPpqPosition (processor), 8.5);

    playHead.position = {};
    harness.process (buffer);
    EXPECT_EQ (processor.hostBpm.load(), 140.0f);
    processor.setPlayHead (nullptr);
}

TEST (AudioCallback, SoloSkipsTheMixPointButNotTheOutputGain)
{
    // Mix 50 % (balanced: dry and wet at unity) doubles the signal while the mix point runs;
    // the output gain of -6.02 dB halves it whatever is soloed.
    struct Case
    {
        int solo;
        float factor;
    };
    const Case cases[] = {{-1, 1.0f}, {0, 0.5f}, {1, 0.5f}, {2, 0.5f}, {3, 0.5f},
                          {4, 0.5f},  {5, 1.0f}, {6, 0.5f}, {7, 0.5f}};

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.solo);
        ProcessorHarness harness;
        harness.makeTransparent();
        harness.set ("dryWetMix", 50.0f);
        harness.set ("outputGain", 20.0f * std::log10 (0.5f));
        harness.processor->soloIndex.store (testCase.solo);
        harness.settle();

        auto buffer = harness.makeBuffer (512);

        // The parameter's 0.01 dB steps put the gain a little off 0.5.
        const float factor =
            testCase.factor * 2.0f * SorvProcessorTestAccess::outputGainSmoothed (*harness.processor).getTargetValue();

        for (int block = 0; block < 3; ++block)
        {
            fillBuses (buffer, harness.layout);
            harness.process (buffer);

            for (int i = 0; i < 512; ++i)
            {
                ASSERT_NEAR (buffer.getSample (0, i), factor * mainLeft (i), 1e-6f) << i;
                ASSERT_NEAR (buffer.getSample (1, i), factor * mainRight (i), 1e-6f) << i;
            }
        }

        EXPECT_EQ (SorvProcessorTestAccess::activeSoloIndex (*harness.processor), testCase.solo);
    }
}

TEST (AudioCallback, FullyDryMixReturnsTheInputUndelayedBitForBit)
{
    // Mix 0 keeps the dry signal alone (balanced rule: dry gain 1, wet gain 0), with the delay on so
    // that the wet path differs; host blocks of any length within the prepared size.
    struct Case
    {
        int prepared;
        std::vector<int> blocks;
    };
    const Case cases[] = {{512, {512, 512, 512}}, {64, {64, 17, 1, 64, 63}}, {512, {100, 512, 37, 1, 511}}};

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.prepared);
        ProcessorHarness harness ({}, 48000.0, testCase.prepared);
        harness.makeTransparent();
        harness.set ("dryWetMix", 0.0f);
        harness.set ("dlyOnOff", 1.0f);
        harness.settle();

        std::mt19937 random (11);
        int position = 0;

        for (const int n : testCase.blocks)
        {
            auto buffer = harness.makeBuffer (n);
            sorvtest::fillNoise (buffer, random);
            const auto input = buffer;
            harness.process (buffer);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (buffer.getSample (c, i), input.getSample (c, i)) << position + i;

            position += n;
        }
    }
}

TEST (AudioCallback, MixRampsAdvanceByTheHeardSamplesWhateverBlockTheHostAnnounced)
{
    // A host may announce a larger block than it calls with. A mix change must glide over the same
    // time either way (no step between blocks), and a section switched off must fade fully to dry
    // before it stops. DC in, so every module passes it unchanged once settled.
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, float>> setup;
        std::pair<const char*, float> change;
        float finalGain;
        bool largerBlockAnnounced = true; // also rendered with a host that announces 2048-sample blocks
    };
    // A -6 dB low shelf makes the wet path differ from the dry one, so the two gains of the balanced rule
    // show apart: dry 2 min (0.5, 1 - mix), wet 2 min (0.5, mix).
    const std::vector<std::pair<const char*, float>> shelved = {
        {"eqOnOff", 1.0f}, {"eqAmount", 100.0f}, {"eqLowMode", 0.0f}, {"eqLowFreq", 200.0f}, {"eqLowGain", -6.0f}};
    const float shelf = std::pow (10.0f, -6.0f / 20.0f);
    const Case cases[] = {
        {"global mix 100 -> 50", {}, {"dryWetMix", 50.0f}, 2.0f},
        {"global mix 100 -> 25 over a low shelf", shelved, {"dryWetMix", 25.0f}, 1.0f + 0.5f * shelf, false},
        {"global mix 100 -> 75 over a low shelf", shelved, {"dryWetMix", 75.0f}, 0.5f + shelf, false},
        {"section off from mix 50", {{"convOnOff", 1.0f}, {"convMix", 50.0f}}, {"convOnOff", 0.0f}, 1.0f},
    };
    constexpr int block = 64;
    constexpr int before = 24000 / block; // 0.5 s, longer than the section's pre-delay
    constexpr int after = 9600 / block;   // 0.2 s, four times the mixers' ramp
    constexpr float level = 0.5f;

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.name);
        std::vector<std::vector<float>> outputs;

        for (const int announced : {block, 2048})
        {
            if (announced != block && !testCase.largerBlockAnnounced)
                continue;

            ProcessorHarness harness ({}, 48000.0, announced);
            harness.makeTransparent();

            for (const auto& [id, value] : testCase.setup)
                harness.set (id, value);

            harness.settle();
            auto buffer = harness.makeBuffer (block);
            std::vector<float> output;

            for (int b = 0; b < before + after; ++b)
            {
                if (b == before)
                    harness.set (testCase.change.first, testCase.change.second);

                buffer.clear();
                for (int c = 0; c < 2; ++c)
                    juce::FloatVectorOperations::fill (buffer.getWritePointer (c), level, block);

                harness.process (buffer);

                if (b >= before - 1)
                    output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
            }

            float largestStep = 0.0f;
            for (size_t i = 1; i < output.size(); ++i)
                largestStep = std::max (largestStep, std::abs (output[i] - output[i - 1]));

            // A 50 ms glide moves at most about 1/2400 of the change per sample.
            EXPECT_LT (largestStep, 2.0e-3f) << "announced " << announced;
            EXPECT_NEAR (output.back(), testCase.finalGain * level, 1.0e-4f) << "announced " << announced;
            outputs.push_back (std::move (output));
        }

        for (size_t i = 0; i < outputs[0].size() && outputs.size() > 1; ++i)
            ASSERT_NEAR (outputs[0][i], outputs[1][i], 1.0e-5f) << i;
    }
}

TEST (AudioCallback, MetersHoldLargestLevelUntilReset)
{
    ProcessorHarness harness;
    harness.makeTransparent();
    harness.set ("inputGain", 20.0f * std::log10 (0.5f));
    harness.set ("outputGain", 20.0f * std::log10 (2.0f));
    harness.settle();
    auto& processor = *harness.processor;
    auto buffer = harness.makeBuffer (256);

    auto processConstant = [&] (float left, float right)
    {
        for (int i = 0; i < 256; ++i)
        {
            buffer.setSample (0, i, i == 100 ? left : 0.01f);
            buffer.setSample (1, i, i == 200 ? right : -0.01f);
        }
        harness.process (buffer);
    };

    processConstant (0.8f, -0.4f);
    EXPECT_FALSE (processor.meterResetRequested.load());
    EXPECT_NEAR (processor.inputPeakLeft.load(), 0.4f, 1e-4f);
    EXPECT_NEAR (processor.inputPeakRight.load(), 0.2f, 1e-4f);
    EXPECT_NEAR (processor.outputPeakLeft.load(), 0.8f, 1e-4f);
    EXPECT_NEAR (processor.outputPeakRight.load(), 0.4f, 1e-4f);

    // Smaller blocks leave the held values; a larger one raises them.
    processConstant (0.2f, 0.6f);
    EXPECT_NEAR (processor.inputPeakLeft.load(), 0.4f, 1e-4f);
    EXPECT_NEAR (processor.inputPeakRight.load(), 0.3f, 1e-4f);
    EXPECT_NEAR (processor.outputPeakRight.load(), 0.6f, 1e-4f);

    // After a reset request the next block starts afresh.
    processor.meterResetRequested.store (true);
    processConstant (0.2f, 0.1f);
    EXPECT_FALSE (processor.meterResetRequested.load());
    EXPECT_NEAR (processor.inputPeakLeft.load(), 0.1f, 1e-4f);
    EXPECT_NEAR (processor.inputPeakRight.load(), 0.05f, 1e-4f);
    EXPECT_NEAR (processor.outputPeakLeft.load(), 0.2f, 1e-4f);
    EXPECT_NEAR (processor.outputPeakRight.load(), 0.1f, 1e-4f);
}

TEST (AudioCallback, ChainOrderIsTakenOverOnlyWhenValid)
{
    ProcessorHarness harness;
    auto& processor = *harness.processor;
    auto buffer = harness.makeBuffer (64);

    const int valid[numEffectTypes] = {5, 4, 3, 2, 1, 0, 6};
    std::copy (std::begin (valid), std::end (valid), processor.effectOrder);
    harness.process (buffer);
    EXPECT_EQ (SorvProcessorTestAccess::activeEffectOrder (processor)[0], 0)
        << "the order is taken over only with its flag";

    // A new order is taken over once the slots that move have been measured (100 ms) and have faded out
    // (50 ms).
    const auto processFadeOut = [&]
    {
        for (int block = 0; block < 120; ++block)
            harness.process (buffer);
    };

    processor.effectOrderChanged.store (true);
    processFadeOut();
    EXPECT_FALSE (processor.effectOrderChanged.load());
    EXPECT_TRUE (std::equal (std::begin (valid), std::end (valid),
                             std::begin (SorvProcessorTestAccess::activeEffectOrder (processor))));

    const int invalid[][numEffectTypes] = {
        {0, 0, 2, 3, 4, 5, 6}, {0, 1, 2, 3, 4, 6, 5}, {0, 1, 2, 3, 4, 5, 99}, {-1, 1, 2, 3, 4, 5, 6}};

    for (const auto& order : invalid)
    {
        std::copy (std::begin (order), std::end (order), processor.effectOrder);
        processor.effectOrderChanged.store (true);
        processFadeOut();

        for (int i = 0; i < numEffectTypes; ++i)
            EXPECT_EQ (SorvProcessorTestAccess::activeEffectOrder (processor)[i], i);
    }
}

TEST (AudioCallback, OutOfRangeReverbChoiceBecomesThePlate)
{
    ProcessorHarness harness;
    auto buffer = harness.makeBuffer (64);

    for (const int index : {9, -3})
    {
        harness.processor->reverbImpulseIndex.store (index);
        harness.process (buffer);
        EXPECT_EQ (harness.processor->reverbImpulseIndex.load(), 0);
    }
}

TEST (AudioCallback, AnalyserFramesArePublishedOnlyWhileTheEditorIsReady)
{
    ProcessorHarness harness;
    auto& processor = *harness.processor;
    constexpr int size = SorvProcessorTestAccess::analyserSize;

    std::vector<float> a (3 * size), b (3 * size);
    for (size_t i = 0; i < a.size(); ++i)
    {
        a[i] = (float)i;
        b[i] = -(float)i;
    }

    // Pre is the mean of (a, a), post of (a, b): post is 0 everywhere.
    SorvProcessorTestAccess::pushAnalyserSamples (processor, a.data(), a.data(), a.data(), b.data(), size);
    EXPECT_FALSE (processor.analyserFrameReady.load()) << "a frame is published when the next sample arrives";
    SorvProcessorTestAccess::pushAnalyserSamples (processor, a.data() + size, a.data() + size, a.data() + size,
                                                  b.data() + size, 1);
    ASSERT_TRUE (processor.analyserFrameReady.load());

    for (int i = 0; i < size; ++i)
    {
        ASSERT_EQ (processor.analyserFramePre[i], (float)i);
        ASSERT_EQ (processor.analyserFramePost[i], 0.0f);
        ASSERT_EQ (processor.analyserFramePre[size + i], 0.0f);
    }

    // While the flag is up the frames keep their content and the collected samples are dropped.
    SorvProcessorTestAccess::pushAnalyserSamples (processor, a.data() + 2 * size, a.data() + 2 * size, a.data(),
                                                  a.data(), size);
    EXPECT_EQ (processor.analyserFramePre[5], 5.0f);

    // The index carries on: the next frame is due 2048 samples after the last one.
    processor.analyserFrameReady.store (false);
    SorvProcessorTestAccess::pushAnalyserSamples (processor, a.data(), a.data(), a.data(), a.data(), size - 1);
    EXPECT_FALSE (processor.analyserFrameReady.load());
    SorvProcessorTestAccess::pushAnalyserSamples (processor, a.data(), a.data(), a.data(), a.data(), 1);
    ASSERT_TRUE (processor.analyserFrameReady.load());
    EXPECT_EQ (processor.analyserFramePre[0], (float)(3 * size - 1));
    EXPECT_EQ (processor.analyserFramePost[0], (float)(size - 1));
    EXPECT_EQ (processor.analyserFramePre[1], 0.0f);
    EXPECT_EQ (processor.analyserFramePre[size - 1], (float)(size - 2));
}

namespace
{
// Renders `seconds` of a DC level in blocks of 256. With an editor, every fourth block (about 60 times
// a second) ends with one of its ticks: it takes the analyser's frame, reads the convolution level into
// `levels` and asks for the meters' reset.
void renderDc (ProcessorHarness& harness, float level, double seconds, bool editor,
               std::vector<float>* levels = nullptr, std::vector<std::vector<float>>* frames = nullptr)
{
    auto& p = *harness.processor;
    auto buffer = harness.makeBuffer (256);

    for (int block = 0; block < (int)(seconds * 48000.0 / 256.0); ++block)
    {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), level, 256);

        harness.process (buffer);

        if (!editor || block % 4 != 3)
            continue;

        if (p.analyserFrameReady.load())
        {
            if (frames != nullptr)
                frames->emplace_back (p.analyserFramePre, p.analyserFramePre + SorvProcessorTestAccess::analyserSize);

            p.analyserFrameReady.store (false);
        }

        if (levels != nullptr)
            levels->push_back (p.convInputLevel.load());

        p.meterResetRequested.store (true);
    }
}
} // namespace

// Only an editor reads the analyser and the convolution level; with none for a second both rest (the
// analyser once its frame waits that long). An editor that comes back reads what plays from then on,
// never what played before it left.
TEST (AudioCallback, DisplayFeedsRestUnreadAndComeBackWithWhatPlaysNow)
{
    ProcessorHarness harness ({}, 48000.0, 256);
    harness.makeTransparent();
    harness.set ("convOnOff", 1.0f);
    harness.set ("convMix", 100.0f);

    std::vector<float> levels;
    renderDc (harness, 0.4f, 0.5, true, &levels);
    EXPECT_NEAR (levels.back(), 0.4f, 1.0e-3f);

    // Away while the level is 0.4 and then, for a second, 0.25; the frame published meanwhile waits.
    renderDc (harness, 0.4f, 1.5, false);
    renderDc (harness, 0.25f, 1.0, false);

    levels.clear();
    std::vector<std::vector<float>> frames;
    renderDc (harness, -0.25f, 0.5, true, &levels, &frames);

    // The first tick reads the peak held since the editor left, as every meter does, and asks for a
    // reset. A follower running all along would show 0.25 by now: so does every tick from the next on.
    ASSERT_GE (levels.size(), 2u);
    EXPECT_NEAR (levels[0], 0.4f, 1.0e-3f);
    for (size_t i = 1; i < levels.size(); ++i)
        ASSERT_NEAR (levels[i], 0.25f, 0.01f) << "tick " << i;

    // The first frame taken is the one left waiting; every later one holds only the new signal.
    ASSERT_GE (frames.size(), 3u);
    for (size_t f = 1; f < frames.size(); ++f)
        for (size_t i = 0; i < frames[f].size(); ++i)
            ASSERT_EQ (frames[f][i], -0.25f) << "frame " << f << ", sample " << i;
}

namespace
{
// Every level and gain-reduction meter the editor draws.
std::vector<float> meterReadings (const AmbrelAudioProcessor& p)
{
    const std::atomic<float>* meters[] = {&p.inputPeakLeft,  &p.inputPeakRight, &p.outputPeakLeft, &p.outputPeakRight,
                                          &p.gateInputPeak,  &p.gateOutputPeak, &p.gateMinGain,    &p.compInputPeak,
                                          &p.compOutputPeak, &p.compMinGain};
    std::vector<float> values;

    for (const auto* meter : meters)
        values.push_back (meter->load());

    return values;
}
} // namespace

// Unread, the meters hold what they showed when the editor left; from the editor's first reset after
// it returns they show exactly what a processor read all along shows.
TEST (AudioCallback, MetersHoldUnreadAndMatchAlwaysReadMetersOnceReadAgain)
{
    ProcessorHarness away ({}, 48000.0, 256), reading ({}, 48000.0, 256);

    // Only modules that render the same in both (no loader or worker thread sets their timing).
    for (auto* h : {&away, &reading})
    {
        h->makeTransparent();
        h->set ("gateOnOff", 1.0f);
        h->set ("gateThreshold", -30.0f);
        h->set ("compOnOff", 1.0f);
        h->set ("compThreshold", -30.0f);
    }

    auto a = away.makeBuffer (256), b = reading.makeBuffer (256);
    std::mt19937 random (11);
    const int present = 94, gone = 470; // blocks: ~0.5 s with the editor, ~2 s away (loud, then quiet)

    for (int block = 0; block < present + gone + 94; ++block)
    {
        const bool editor = block < present || block >= present + gone;
        sorvtest::fillNoise (a, random, block < present + gone / 2 ? 0.8f : 0.1f);
        b.makeCopyOf (a);
        away.process (a);
        reading.process (b);

        if (block % 4 != 3)
            continue;

        const auto tick = block >= present + gone ? (block - present - gone) / 4 : -1;

        if (tick == 0)
        {
            // Still the loud play it showed when it left, though the play is quieter now.
            EXPECT_GT (meterReadings (*away.processor)[0], 2.0f * meterReadings (*reading.processor)[0]);
        }
        else if (tick > 0)
        {
            ASSERT_EQ (meterReadings (*away.processor), meterReadings (*reading.processor)) << "tick " << tick;
        }

        reading.processor->meterResetRequested.store (true);

        if (editor)
            away.processor->meterResetRequested.store (true);
    }
}

TEST (AudioCallback, SoloedModuleLeavesTheAnalyserUnfed)
{
    ProcessorHarness harness;
    auto& processor = *harness.processor;
    auto buffer = harness.makeBuffer (512);
    processor.soloIndex.store ((int)EffectType::gate);

    // The equaliser fades out of the chain over 50 ms first; an editor takes what it fed meanwhile.
    for (int block = 0; block < 5; ++block)
        harness.process (buffer);

    processor.analyserFrameReady.store (false);
    const int fedDuringTheFade = SorvProcessorTestAccess::analyserWriteIndex (processor);

    for (int block = 0; block < 10; ++block)
        harness.process (buffer);

    EXPECT_EQ (SorvProcessorTestAccess::analyserWriteIndex (processor), fedDuringTheFade);
    EXPECT_FALSE (processor.analyserFrameReady.load());

    processor.soloIndex.store (-1);

    for (int block = 0; block < 5; ++block)
        harness.process (buffer);

    EXPECT_TRUE (processor.analyserFrameReady.load());
}

TEST (AudioCallback, PreparesAtEveryRateAndBlockSize)
{
    const double rates[] = {8000.0, 16000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0};
    const int blockSizes[] = {1, 64, 512, 4096};

    for (const double rate : rates)
    {
        for (const int blockSize : blockSizes)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, block " << blockSize);
            ProcessorHarness harness ({}, rate, blockSize);
            auto& processor = *harness.processor;

            EXPECT_EQ (processor.preparedSampleRate, (float)rate);
            EXPECT_EQ (SorvProcessorTestAccess::halfSecondSamples (processor), (int)std::nearbyint (0.5 * rate));
            EXPECT_EQ (SorvProcessorTestAccess::workBuffer (processor).getNumSamples(), blockSize);
            EXPECT_EQ (SorvProcessorTestAccess::workBuffer (processor).getNumChannels(), 2);
            EXPECT_EQ (SorvProcessorTestAccess::dryKeyBuffer (processor).getNumSamples(), blockSize);
            EXPECT_TRUE (SorvProcessorTestAccess::preparedToPlay (processor).load());

            std::mt19937 random (5);
            auto buffer = harness.makeBuffer (blockSize);
            bool finite = true;

            for (int done = 0; done < (int)rate && finite; done += blockSize)
            {
                sorvtest::fillNoise (buffer, random);
                harness.process (buffer);
                finite = sorvtest::allFinite (buffer, 2);
            }

            EXPECT_TRUE (finite);
            EXPECT_LT (SorvProcessorTestAccess::stretchCheckCounter (processor),
                       SorvProcessorTestAccess::halfSecondSamples (processor));
        }
    }
}

TEST (AudioCallback, PreparingAgainKeepsBuffersAtTheSameSize)
{
    ProcessorHarness harness ({}, 44100.0, 512);
    auto& processor = *harness.processor;
    EXPECT_EQ (SorvProcessorTestAccess::halfSecondSamples (processor), 22050);

    auto buffer = harness.makeBuffer (512);
    harness.process (buffer);

    const float* work = SorvProcessorTestAccess::workBuffer (processor).getReadPointer (0);
    const float* dryKey = SorvProcessorTestAccess::dryKeyBuffer (processor).getReadPointer (0);
    const int loadedReverb = SorvProcessorTestAccess::loadedReverbIndex (processor);

    harness.prepare (44100.0, 512);
    EXPECT_EQ (SorvProcessorTestAccess::workBuffer (processor).getReadPointer (0), work);
    EXPECT_EQ (SorvProcessorTestAccess::dryKeyBuffer (processor).getReadPointer (0), dryKey);
    EXPECT_EQ (SorvProcessorTestAccess::loadedReverbIndex (processor), loadedReverb);

    // A new rate loads the built-in reverb again; a bigger block resizes the buffers.
    SorvProcessorTestAccess::loadedReverbIndex (processor) = 3;
    harness.prepare (48000.0, 1024);
    EXPECT_EQ (SorvProcessorTestAccess::loadedReverbIndex (processor), -1);
    EXPECT_EQ (SorvProcessorTestAccess::workBuffer (processor).getNumSamples(), 1024);

    // A rate the host cannot mean changes nothing.
    harness.prepare (0.0, 256);
    harness.prepare (std::nan (""), 256);
    EXPECT_EQ (processor.preparedSampleRate, 48000.0f);
    EXPECT_EQ (SorvProcessorTestAccess::workBuffer (processor).getNumSamples(), 1024);
}

TEST (AudioCallback, GainsRampFromPreparedValues)
{
    ProcessorHarness harness;
    harness.makeTransparent();
    harness.settle();

    // A gain change glides over 0.1 s (4800 samples at 48 kHz).
    harness.set ("inputGain", 20.0f * std::log10 (0.5f));
    auto buffer = harness.makeBuffer (512);

    std::vector<float> out;

    for (int block = 0; block < 12; ++block)
    {
        for (int i = 0; i < 512; ++i)
        {
            buffer.setSample (0, i, 1.0f);
            buffer.setSample (1, i, 1.0f);
        }
        harness.process (buffer);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
    }

    // The parameter's 0.01 dB steps put the target a little off 0.5.
    const float target = SorvProcessorTestAccess::inputGainSmoothed (*harness.processor).getTargetValue();
    EXPECT_NEAR (target, 0.5f, 1e-4f);
    EXPECT_LT (out[0], 1.0f);
    EXPECT_GT (out[0], 0.99f);
    EXPECT_NEAR (out[2399], 0.5f * (1.0f + target), 1e-3f);
    EXPECT_EQ (out[4799], target);
    EXPECT_EQ (out.back(), target);

    for (size_t i = 1; i < out.size(); ++i)
        ASSERT_LE (out[i], out[i - 1] + 1e-4f) << i;
}

namespace
{
// The chain order in a saved host state is a permutation with the output last.
bool expectSavedOrderIsValid (AmbrelAudioProcessor& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    const auto document = statedoc::readHostCarrier (state.getData(), (int)state.getSize());
    const auto* order = document != nullptr ? document->getChildByName ("effectOrderSettings") : nullptr;

    if (order == nullptr)
    {
        ADD_FAILURE() << "no chain order saved";
        return false;
    }

    int slots[numEffectTypes];
    for (int i = 0; i < numEffectTypes; ++i)
        slots[i] = order->getIntAttribute ("Slot_" + juce::String (i), -1);

    EXPECT_TRUE (effectorder::isValid (slots)) << order->toString().toStdString();
    return effectorder::isValid (slots);
}
} // namespace

TEST (AudioCallbackThreads, ParameterChangesFromAnotherThreadApplyTheLastValue)
{
    ProcessorHarness harness ({}, 48000.0, 128);
    auto& processor = *harness.processor;
    harness.makeTransparent();
    harness.settle();

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio (
        [&]
        {
            std::mt19937 random (6);
            auto buffer = harness.makeBuffer (128);

            while (!stop.load())
            {
                sorvtest::fillNoise (buffer, random);
                harness.process (buffer);
                ++blocks;
            }
        });

    auto& parameters = processor.getParameters();
    std::mt19937 random (7);
    std::uniform_real_distribution<float> dist (0.0f, 1.0f);

    for (int round = 0; round < 100; ++round)
    {
        for (auto* parameter : parameters)
            parameter->setValueNotifyingHost (dist (random));

        processor.soloIndex.store (round % 8 - 1);
        processor.meterResetRequested.store (true);
        processor.reverbImpulseIndex.store (round % 9);
        processor.convolutionSettings.bpmSync.store (round % 2 == 0);

        // The chain editor reorders and a host saves its state while audio runs.
        const int orders[2][numEffectTypes] = {{0, 1, 2, 3, 4, 5, 6}, {5, 4, 3, 2, 1, 0, 6}};
        processor.requestChainOrder (orders[round % 2]);

        expectSavedOrderIsValid (processor);
    }

    // Reorders and saves at a faster pace, where a torn copy of the order would show.
    for (int round = 0; round < 1000; ++round)
    {
        const int orders[2][numEffectTypes] = {{0, 1, 2, 3, 4, 5, 6}, {5, 4, 3, 2, 1, 0, 6}};
        processor.requestChainOrder (orders[round % 2]);

        if (!expectSavedOrderIsValid (processor))
            break;
    }

    harness.set ("effectEnabled", 1.0f);
    harness.set ("inputGain", -6.0f);
    harness.set ("outputGain", 3.0f);
    harness.set ("dryWetMix", 100.0f);
    processor.soloIndex.store (-1);

    // Two whole blocks after the last change have seen it.
    const int seen = blocks.load();
    while (blocks.load() < seen + 2)
        std::this_thread::yield();

    stop.store (true);
    audio.join();

    EXPECT_TRUE (SorvProcessorTestAccess::masterEnabled (processor));
    EXPECT_FLOAT_EQ (SorvProcessorTestAccess::inputGainSmoothed (processor).getTargetValue(),
                     std::pow (10.0f, -6.0f / 20.0f));
    EXPECT_FLOAT_EQ (SorvProcessorTestAccess::outputGainSmoothed (processor).getTargetValue(),
                     std::pow (10.0f, 3.0f / 20.0f));
    EXPECT_EQ (SorvProcessorTestAccess::activeSoloIndex (processor), -1);
    EXPECT_FALSE (SorvProcessorTestAccess::mainDirty (processor).load());
}
