/*
 * Checks the resonance damper: its measured cut at chosen frequencies, amounts and pitch ratios,
 * and exact pass-through when bypassed or at amount 0. It also covers finite output near Nyquist
 * and with mono buffers, no heap allocation while coefficients glide, and stability while another
 * thread rewrites the band list. Tests set the public band fields, pitchRatio and amount, then
 * raise resonancesChanged so the new list is taken up, and call process block by block.
 * measureGainDb is the shared probe: it feeds a stereo sine and compares settled output energy
 * with input energy.
 */
#include "../dsp/ResoKiller.h"
#include "AllocationCounter.h"
#include "ToneBlocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
constexpr double resoRate = 48000.0;
constexpr int resoBlockSize = 512;

// Stereo at 48 kHz, with 512 samples as the largest block process will be given.
void prepareKiller (ResoKiller& killer) { killer.prepare ({resoRate, (juce::uint32)resoBlockSize, 2}); }

// Level in dB of the damper's output relative to its input for a stereo sine, after the ramps settle.
double measureGainDb (ResoKiller& killer, double frequency)
{
    juce::AudioBuffer<float> work (2, resoBlockSize);
    double phase = 0.0;
    const double increment = juce::MathConstants<double>::twoPi * frequency / resoRate;
    double inputEnergy = 0.0, outputEnergy = 0.0;
    int nonFinite = 0;

    // 60 blocks of 512 samples is 0.64 s. Only blocks 47 to 59, starting 24064 samples or about
    // 0.5 s in, are measured.
    for (int block = 0; block < 60; ++block)
    {
        double blockIn = 0.0;

        for (int i = 0; i < resoBlockSize; ++i)
        {
            const float x = (float)(0.5 * std::sin (phase));
            phase += increment;
            work.setSample (0, i, x);
            work.setSample (1, i, x);
            // Input energy is taken from one channel. Output energy sums both channels at half
            // weight, so the ratio compares like with like.
            blockIn += (double)x * x;
        }

        killer.process (work, resoBlockSize);

        // Skip half a second: ramp and filter settling.
        if (block >= 47)
        {
            inputEnergy += blockIn;

            for (int c = 0; c < 2; ++c)
            {
                for (int i = 0; i < resoBlockSize; ++i)
                {
                    const float y = work.getSample (c, i);
                    nonFinite += std::isfinite (y) ? 0 : 1;
                    outputEnergy += 0.5 * (double)y * y;
                }
            }
        }
    }

    EXPECT_EQ (nonFinite, 0);
    // An output amplitude a quarter of the input gives 10·log10(1/16) = -12.04 dB.
    return 10.0 * std::log10 (outputEnergy / inputEnergy);
}

// One damping check: the setup of a single band, the probe frequency, and the level expected there
// with its tolerance.
struct DampingCase
{
    float amount;
    float gain;
    float frequency;
    float pitchRatio;
    double probe;
    double expectedDb;
    double toleranceDb;
};

// At amount 2, gain 0.25 gives its full 20·log10(0.25) = -12.04 dB. Amount 1 gives -4.08 dB, and
// amount 0 leaves the sine untouched.
const DampingCase dampingCases[] = {
    {2.0f, 0.25f, 1000.0f, 1.0f, 1000.0, -12.04, 0.1},
    {1.0f, 0.25f, 1000.0f, 1.0f, 1000.0, -4.08, 0.1},
    {0.0f, 0.25f, 1000.0f, 1.0f, 1000.0, 0.0, 0.01},
    // Pitch +12 moves the cut to 2 kHz; 1 kHz is an octave away from a Q 7.07 peak.
    {2.0f, 0.25f, 1000.0f, 2.0f, 2000.0, -12.04, 0.1},
    {2.0f, 0.25f, 1000.0f, 2.0f, 1000.0, 0.0, 0.5},
    // Pitch -12 to 500 Hz.
    {2.0f, 0.25f, 1000.0f, 0.5f, 500.0, -12.04, 0.1},
    // A gain of 0 is limited to -60 dB.
    {2.0f, 0.0f, 3000.0f, 1.0f, 3000.0, -60.0, 0.5},
    // A gain above 1 gives no boost.
    {2.0f, 4.0f, 3000.0f, 1.0f, 3000.0, 0.0, 0.01},
};
} // namespace

TEST (ResoKiller, AttenuationOfASine)
{
    for (const auto& c : dampingCases)
    {
        SCOPED_TRACE (testing::Message() << "amount " << c.amount << ", gain " << c.gain << ", " << c.frequency
                                         << " Hz, pitch ratio " << c.pitchRatio << ", probe " << c.probe << " Hz");
        ResoKiller killer;
        prepareKiller (killer);

        // Only band 2 is configured. resonancesChanged is raised after its fields are written so
        // the next process picks them up.
        killer.resonanceFreq[2] = c.frequency;
        killer.resonanceGain[2] = c.gain;
        killer.resonanceBypass[2] = false;
        killer.pitchRatio = c.pitchRatio;
        killer.resonancesChanged = true;
        killer.amount = c.amount;

        EXPECT_NEAR (measureGainDb (killer, c.probe), c.expectedDb, c.toleranceDb);
    }
}

TEST (ResoKiller, BandNearNyquistStaysFiniteAtPitchUp)
{
    ResoKiller killer;
    prepareKiller (killer);

    // 0.49 fs shifted up an octave would be designed far above Nyquist; it is kept below 0.49 fs.
    for (int r = 0; r < ResoKiller::numResonances; ++r)
    {
        // Frequencies start at 0.49·48000 = 23520 Hz and step down 100 Hz per band. Doubled, all
        // of them would land above the 24 kHz Nyquist limit.
        killer.resonanceFreq[r] = 0.49f * (float)resoRate - 100.0f * (float)r;
        killer.resonanceGain[r] = 0.01f;
        killer.resonanceBypass[r] = false;
    }

    killer.pitchRatio = 2.0f;
    killer.resonancesChanged = true;
    killer.amount = 2.0f;

    const double db = measureGainDb (killer, 0.49 * resoRate);
    EXPECT_TRUE (std::isfinite (db));
    // The result must be finite and at least 20 dB down, so the clamped bands still cut near the
    // top of the band.
    EXPECT_LT (db, -20.0);

    // Low frequencies pass.
    killer.resonancesChanged = true;
    // The band list is flagged again before the second probe. At 1 kHz, far below every band, the
    // sine must pass within 0.05 dB.
    EXPECT_NEAR (measureGainDb (killer, 1000.0), 0.0, 0.05);
}

TEST (ResoKiller, AllBypassedIsTheIdentity)
{
    ResoKiller killer;
    prepareKiller (killer);
    killer.amount = 2.0f;

    for (int r = 0; r < ResoKiller::numResonances; ++r)
    {
        killer.resonanceFreq[r] = 1000.0f * (float)(r + 1);
        killer.resonanceGain[r] = 0.1f;
    }

    killer.resonancesChanged = true;
    juce::AudioBuffer<float> work (2, resoBlockSize);
    juce::Random random (2);

    // No band is un-bypassed here, so even at amount 2 every output sample must equal its input
    // exactly.
    for (int block = 0; block < 30; ++block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < resoBlockSize; ++i)
                work.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

        // The input is copied before process overwrites work in place.
        juce::AudioBuffer<float> input (work);
        killer.process (work, resoBlockSize);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < resoBlockSize; ++i)
                ASSERT_EQ (work.getSample (c, i), input.getSample (c, i));
    }
}

// At amount 0 the damper passes its input untouched and runs nothing. Raised again, its cuts glide in
// from unity on filters starting at rest: no click, and once they have rung in, the output of a damper
// that ran all along.
TEST (ResoKiller, AmountZeroPassesTheInputAndComesBackAsIfItHadRun)
{
    constexpr int block = 256;
    constexpr int rate = 48000;
    ResoKiller switched, running;

    for (auto* killer : {&switched, &running})
    {
        killer->prepare ({(double)rate, (juce::uint32)block, 2});
        // Two cuts on the tones, -12 dB each at full amount.
        killer->resonanceFreq[1] = 220.0f;
        killer->resonanceFreq[3] = 1330.0f;

        for (int r : {1, 3})
        {
            killer->resonanceGain[r] = 0.25f;
            killer->resonanceBypass[r] = false;
        }

        killer->resonancesChanged = true;
        killer->amount = 2.0f;
    }

    // At 256 samples per block, amount 0 starts at sample 25600 and amount 2 returns at 76800. The
    // run ends at 128000.
    const int offFrom = 100 * block, onFrom = offFrom + 200 * block, end = onFrom + 200 * block;
    // The amount glides for 20 ms; the 220 Hz cut rings for about 10 ms per neper.
    SwitchComparison compare{offFrom + rate / 50 + block, onFrom, rate / 2, onFrom + rate / 2};
    const double inputLevel =
        renderSwitchedBesideRunning (switched, running, compare, rate, block, offFrom, onFrom, end, {220.0, 1330.0},
                                     [&] (bool on) { switched.amount = on ? 2.0f : 0.0f; });

    // While the amount is 0, the worst difference must be exactly zero, not merely small.
    EXPECT_EQ (compare.worstWhileOff, 0.0);
    // From the undamped tones to the damped ones: a click would stand far above either's curvature.
    EXPECT_LT (compare.switchedCurve, 1.5 * std::max (compare.passThroughCurve, compare.runningCurve));
    // The running damper takes its tones 12 dB down, so the match below is the cuts' own.
    EXPECT_NEAR (compare.runningLevel / inputLevel, 0.25, 0.02);
    // Once the cuts have rung back in, the switched damper's output must match the one that ran
    // throughout, to within 1e-6.
    EXPECT_LT (compare.worstAfter, 1.0e-6);
}

TEST (ResoKiller, MonoBufferRunsOnlyTheLeftFilters)
{
    ResoKiller killer;
    prepareKiller (killer);
    killer.resonanceFreq[0] = 1000.0f;
    killer.resonanceGain[0] = 0.25f;
    killer.resonanceBypass[0] = false;
    // The band is set up without raising resonancesChanged. A one-channel buffer must still come
    // out finite on every block.
    killer.amount = 2.0f;

    juce::AudioBuffer<float> mono (1, resoBlockSize);

    for (int block = 0; block < 10; ++block)
    {
        for (int i = 0; i < resoBlockSize; ++i)
            mono.setSample (0, i, std::sin (0.1f * (float)(block * resoBlockSize + i)));

        killer.process (mono, resoBlockSize);
        EXPECT_TRUE (std::isfinite (mono.getMagnitude (0, resoBlockSize)));
    }
}

TEST (ResoKiller, NoAllocationWhileCoefficientsGlide)
{
    ResoKiller killer;
    prepareKiller (killer);

    for (int r = 0; r < ResoKiller::numResonances; ++r)
    {
        killer.resonanceFreq[r] = 500.0f * (float)(r + 1);
        killer.resonanceGain[r] = 0.2f;
        killer.resonanceBypass[r] = r % 2 == 0;
    }

    juce::AudioBuffer<float> work (2, resoBlockSize);
    work.clear();
    // One block is processed before any counting, so the counted blocks see a damper that has
    // already run.
    killer.process (work, resoBlockSize);

    int glidingBlocks = 0;

    for (float amount : {2.0f, 0.5f, 1.5f})
    {
        killer.amount = amount;
        killer.resonancesChanged = true;
        // pitchRatio follows amount, so each round also moves every band's centre frequency and
        // forces new coefficients.
        killer.pitchRatio = amount;

        for (int block = 0; block < 6; ++block)
        {
            for (int i = 0; i < resoBlockSize; ++i)
            {
                work.setSample (0, i, std::sin (0.05f * (float)i));
                work.setSample (1, i, std::cos (0.05f * (float)i));
            }

            // Block 0 of each round counts as gliding because the change has just been requested.
            // Later blocks count only while amountSmoothed is still moving.
            const bool gliding = block == 0 || killer.amountSmoothed.isSmoothing();
            // The counter covers only the process call, so filling the buffer is not counted.
            ScopedAllocationCounter counter;
            killer.process (work, resoBlockSize);
            ASSERT_EQ (counter.count(), 0u) << "amount " << amount << ", block " << block;
            glidingBlocks += gliding ? 1 : 0;
        }
    }

    // At least three gliding blocks show the zero-allocation check ran during glides, not only on
    // settled coefficients.
    EXPECT_GE (glidingBlocks, 3);
}

TEST (ResoKiller, AllocationCounterSeesAllocations)
{
    ScopedAllocationCounter counter;
    auto coefficients = juce::dsp::IIR::Coefficients<float>::makePeakFilter (48000.0, 1000.0f, 7.07f, 0.5f);
    // Makes sure the counter can see allocations at all: makePeakFilter allocates, so a count of 0
    // here would make the zero checks above meaningless.
    EXPECT_GE (counter.count(), 1u);
}

TEST (ResoKillerThreads, ListWrittenWhileProcessing)
{
    ResoKiller killer;
    prepareKiller (killer);
    killer.amount = 2.0f;

    std::atomic<bool> running{true};

    std::thread writer (
        [&]
        {
            for (int round = 0; round < 2000; ++round)
            {
                const int r = round % ResoKiller::numResonances;
                // Each round rewrites one band, cycling through every band, and flips the pitch
                // ratio between 2 and 0.5. Meanwhile the main thread keeps processing.
                killer.resonanceFreq[r] = 200.0f + 37.0f * (float)round;
                killer.resonanceGain[r] = (float)(round % 10) * 0.1f;
                killer.resonanceBypass[r] = round % 3 == 0;
                killer.pitchRatio = round % 2 == 0 ? 2.0f : 0.5f;
                killer.resonancesChanged = true;
                std::this_thread::yield();
            }

            // running is atomic, so the processing loop sees the writer finish and stops before
            // the join.
            running = false;
        });

    juce::AudioBuffer<float> work (2, 128);
    juce::Random random (8);

    while (running)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 128; ++i)
                work.setSample (c, i, random.nextFloat() - 0.5f);

        killer.process (work, 128);
        // Only the left channel is checked. It must stay finite and below 10 in magnitude while
        // the list changes underneath.
        ASSERT_TRUE (std::isfinite (work.getMagnitude (0, 128)));
        ASSERT_LT (work.getMagnitude (0, 128), 10.0f);
    }

    writer.join();
}
