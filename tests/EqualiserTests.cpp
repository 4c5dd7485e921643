#include "AllocationCounter.h"
#include "ChainRender.h"
#include "EQModuleTestAccess.h"
#include "ProcessorTestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <random>
#include <utility>

using namespace sorvtest;

namespace
{
using Settings = std::vector<std::pair<const char*, float>>;

// A processor with every module off except the equaliser at full amount.
struct EqHarness
{
    explicit EqHarness (int blockSize = 512, double rate = 48000.0) : h ({}, rate, blockSize)
    {
        h.makeTransparent();
        h.set ("eqOnOff", 1.0f);
        h.set ("eqAmount", 100.0f);
    }

    void apply (const Settings& settings)
    {
        for (const auto& [id, value] : settings)
            h.set (id, value);

        h.settle();
    }

    // Settled gain in dB of a sine at hz: 1 s rendered, the last half measured.
    double gainDb (double hz)
    {
        const int length = 48000;
        const auto in = sine (hz, 0.1f, length);
        const auto out = render (h, in, h.maxBlock);
        return decibels (toneAmplitude (out.left, hz, length / 2, length / 2) / 0.1);
    }

    ProcessorHarness h;
};

struct ToneCase
{
    const char* what;
    Settings settings;
    double hz;
    double expectedDb;
};

// Every band at a Q of its own, so that a band reading another's Q changes what the rows measure.
Settings atOwnQs (const Settings& settings)
{
    Settings all{{"eqLowQ", 0.6f}, {"eqLowMidQ", 2.5f}, {"eqMidQ", 0.8f}, {"eqHighMidQ", 1.6f}, {"eqHighQ", 0.9f}};
    all.insert (all.end(), settings.begin(), settings.end());
    return all;
}
} // namespace

TEST (Equaliser, SettledBandsGiveTheDesignedGains)
{
    const ToneCase cases[] = {
        {"peak +12 dB at its centre", {{"eqMidFreq", 1000.0f}, {"eqMidGain", 12.0f}, {"eqMidQ", 1.0f}}, 1000.0, 12.00},
        {"peak +12 dB an octave below", {{"eqMidFreq", 1000.0f}, {"eqMidGain", 12.0f}, {"eqMidQ", 1.0f}}, 500.0, 3.96},
        {"peak +18 dB at its centre", {{"eqMidFreq", 1000.0f}, {"eqMidGain", 18.0f}, {"eqMidQ", 1.0f}}, 1000.0, 18.00},
        {"peak +24 dB at its centre", {{"eqMidFreq", 1000.0f}, {"eqMidGain", 24.0f}, {"eqMidQ", 1.0f}}, 1000.0, 24.00},
        // The inner peaks at Qs of their own (the middle band's Q stays 1): an octave below the centre.
        {"band 1 peak +12 dB, Q 2, an octave below",
         {{"eqLowMidFreq", 300.0f}, {"eqLowMidGain", 12.0f}, {"eqLowMidQ", 2.0f}, {"eqMidQ", 1.0f}},
         150.0,
         1.47},
        {"band 3 peak +12 dB, Q 0.5, an octave below",
         {{"eqHighMidFreq", 3000.0f}, {"eqHighMidGain", 12.0f}, {"eqHighMidQ", 0.5f}, {"eqMidQ", 1.0f}},
         1500.0,
         7.39},
        {"band 2 peak +12 dB, Q 3, an octave below",
         {{"eqMidFreq", 1000.0f}, {"eqMidGain", 12.0f}, {"eqMidQ", 3.0f}},
         500.0,
         0.72},
        {"high shelf +6 dB, Q 2, an octave below its corner",
         {{"eqHighFreq", 4000.0f}, {"eqHighGain", 6.0f}, {"eqHighQ", 2.0f}},
         2000.0,
         -1.48},
        {"high shelf +24 dB", {{"eqHighFreq", 2000.0f}, {"eqHighGain", 24.0f}, {"eqHighQ", 0.707f}}, 20000.0, 24.00},
        {"low shelf at its corner", {{"eqLowFreq", 100.0f}, {"eqLowGain", 6.0f}, {"eqLowQ", 1.0f}}, 100.0, 3.00},
        {"low shelf overshoot", {{"eqLowFreq", 100.0f}, {"eqLowGain", 6.0f}, {"eqLowQ", 1.0f}}, 20.0, 6.12},
        {"high shelf", {{"eqHighFreq", 7500.0f}, {"eqHighGain", 6.0f}, {"eqHighQ", 1.0f}}, 20000.0, 6.06},
        {"first-order high-pass at its cutoff", {{"eqLowMode", 1.0f}, {"eqLowFreq", 1000.0f}}, 1000.0, -3.01},
        {"first-order high-pass a decade below", {{"eqLowMode", 1.0f}, {"eqLowFreq", 1000.0f}}, 100.0, -20.06},
        {"second-order high-pass Q 2 at its cutoff",
         {{"eqLowMode", 2.0f}, {"eqLowFreq", 1000.0f}, {"eqLowQ", 2.0f}},
         1000.0,
         6.02},
        {"second-order high-pass Q 2 a decade below",
         {{"eqLowMode", 2.0f}, {"eqLowFreq", 1000.0f}, {"eqLowQ", 2.0f}},
         100.0,
         -39.95},
        {"amount 50 % on a +12 dB peak",
         {{"eqAmount", 50.0f}, {"eqMidFreq", 1000.0f}, {"eqMidGain", 12.0f}},
         1000.0,
         7.93},
        {"amount 50 % moves a filter band to 510 Hz, Q 1.354",
         {{"eqAmount", 50.0f}, {"eqLowMode", 2.0f}, {"eqLowFreq", 1000.0f}, {"eqLowQ", 2.0f}},
         510.0,
         2.63},
        {"switched off: peaks are flat",
         {{"eqOnOff", 0.0f}, {"eqMidFreq", 1000.0f}, {"eqMidGain", 12.0f}},
         1000.0,
         0.00},
        {"switched off: a 12 dB low band rests at 20 Hz",
         {{"eqOnOff", 0.0f}, {"eqLowMode", 2.0f}, {"eqLowFreq", 1000.0f}, {"eqLowQ", 5.0f}},
         20.0,
         -3.01},
        {"switched off: a 6 dB high band rests at 20 kHz",
         {{"eqOnOff", 0.0f}, {"eqHighMode", 1.0f}, {"eqHighFreq", 1000.0f}},
         20000.0,
         -3.01},
    };

    for (const auto& c : cases)
    {
        EqHarness eq;
        eq.apply (atOwnQs (c.settings));
        EXPECT_NEAR (eq.gainDb (c.hz), c.expectedDb, 0.05) << c.what;
    }
}

TEST (Equaliser, GlidesAndTypeChangesStayFiniteWithoutAllocating)
{
    EqHarness eq;
    eq.apply ({{"eqMidFreq", 1000.0f}, {"eqMidGain", 12.0f}});
    auto& h = eq.h;

    std::mt19937 random (3);
    auto buffer = h.makeBuffer (h.maxBlock);
    const Settings steps[] = {
        {{"eqLowMode", 2.0f}, {"eqLowFreq", 20000.0f}, {"eqLowQ", 10.0f}},
        {{"eqLowFreq", 20.0f}, {"eqHighMode", 2.0f}, {"eqHighFreq", 20.0f}, {"eqHighQ", 0.1f}},
        {{"eqLowMidFreq", 20000.0f}, {"eqMidFreq", 20.0f}, {"eqHighMidGain", -24.0f}, {"eqLowGain", 24.0f}},
        {{"eqLowMode", 0.0f}, {"eqHighMode", 1.0f}, {"eqHighFreq", 20000.0f}, {"eqAmount", 0.0f}},
    };

    for (const auto& step : steps)
    {
        for (const auto& [id, value] : step)
            h.set (id, value);

        // Mid-signal: the change lands on a running band, then glides for 0.1 s.
        for (int block = 0; block < 12; ++block)
        {
            fillNoise (buffer, random);
            ScopedAllocationCounter allocations;
            h.process (buffer);
            ASSERT_EQ (allocations.count(), 0u);
            ASSERT_TRUE (sorvtest::allFinite (buffer, 2));
        }
    }
}

TEST (Equaliser, AnEndBandTypeChangeLeavesTheOtherBandsRunning)
{
    // A settled 1 kHz tone through a +12 dB peak: if switching the low band cleared or redesigned the
    // peak band, its output would collapse and ring back up over the next cycles.
    EqHarness eq;
    eq.apply ({{"eqMidFreq", 1000.0f}, {"eqMidGain", 12.0f}, {"eqLowFreq", 20.0f}});
    auto& h = eq.h;
    const int length = 24000;
    const auto in = sine (1000.0, 0.1f, length);
    render (h, in, h.maxBlock);

    const auto* peak = EQModuleTestAccess::bandFilters (SorvProcessorTestAccess::eqModule (*h.processor))[4]
                           .coefficients->getRawCoefficients();
    const std::vector<float> before (peak, peak + 5);

    h.set ("eqLowMode", 2.0f);
    const auto out = render (h, in, h.maxBlock);

    EXPECT_EQ (std::vector<float> (peak, peak + 5), before);

    for (int start = 0; start < 960; start += 48)
        EXPECT_NEAR (decibels (toneAmplitude (out.left, 1000.0, start, 48) / 0.1), 12.0, 0.1) << start;
}

TEST (Equaliser, AnalyserFramesHoldTheToneBeforeAndAfterEvery2048Samples)
{
    for (const int blockSize : {1, 64, 511, 4096})
    {
        EqHarness eq (blockSize);
        eq.apply ({{"eqMidFreq", 1000.0f}, {"eqMidGain", 12.0f}});
        auto& p = *eq.h.processor;
        const int preRoll = 4096, length = 6 * 2048;
        const auto in = sine (1000.0, 0.1f, preRoll + length + 2 * blockSize);
        auto buffer = eq.h.makeBuffer (blockSize);
        int position = 0;

        const auto processNext = [&]
        {
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, in.data() + position, blockSize);

            eq.h.process (buffer);
            position += blockSize;
        };

        while (position < preRoll)
            processNext();

        const int startIndex = SorvProcessorTestAccess::analyserWriteIndex (p);
        const int counted = position;
        p.analyserFrameReady = false;

        // The editor takes a frame after every block.
        int frames = 0;

        while (position < counted + length)
        {
            processNext();

            if (p.analyserFrameReady.exchange (false))
            {
                ++frames;

                for (int i = 0; i < 2048; ++i)
                    ASSERT_NEAR (p.analyserFramePost[i], 3.981f * p.analyserFramePre[i], 2.0e-3f) << blockSize;

                for (int i = 2048; i < 4096; ++i)
                    ASSERT_EQ (p.analyserFramePost[i], 0.0f);
            }
        }

        const int processed = position - counted;
        // The collection index runs on across blocks, so a frame is due every 2048 samples; a block
        // longer than that still publishes one frame only, since the flag stands until the editor reads.
        const int due = (startIndex + processed - 1) / 2048;
        EXPECT_EQ (frames, blockSize < 2048 ? due : processed / blockSize) << blockSize;
        EXPECT_EQ (SorvProcessorTestAccess::analyserWriteIndex (p), (startIndex + processed - 1) % 2048 + 1)
            << blockSize;
    }
}

namespace
{
// The same processor twice: one leaves out the bands that would pass their input unchanged, the
// reference runs every band as the equaliser always did.
struct TwinEqualisers
{
    TwinEqualisers (double rate, int blockSize) : fast ({}, rate, blockSize), reference ({}, rate, blockSize)
    {
        EQModuleTestAccess::transparentBandsPassExactly (SorvProcessorTestAccess::eqModule (*reference.processor)) =
            false;
    }

    void set (const char* id, float value)
    {
        fast.set (id, value);
        reference.set (id, value);
    }

    // Renders noise through both; returns the first sample at which they differ, or -1.
    int render (int numSamples, float amplitude, std::mt19937& random)
    {
        auto a = fast.makeBuffer (fast.maxBlock);
        auto b = reference.makeBuffer (fast.maxBlock);

        for (int done = 0; done < numSamples; done += fast.maxBlock)
        {
            fillNoise (a, random, amplitude);
            b.makeCopyOf (a);
            fast.process (a);
            reference.process (b);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < a.getNumSamples(); ++i)
                    if (a.getSample (c, i) != b.getSample (c, i))
                        return done + i;
        }

        return -1;
    }

    int restingFilters() const
    {
        const auto& resting = EQModuleTestAccess::filterAtRest (SorvProcessorTestAccess::eqModule (*fast.processor));
        return (int)std::count (resting.begin(), resting.end(), true);
    }

    ProcessorHarness fast, reference;
};
} // namespace

TEST (Equaliser, LeavingOutSettledTransparentBandsChangesNoSample)
{
    // Off, the bands rest at 0 dB; switching on glides from there, switching off glides back and
    // leaves the filters ringing until they have settled, a glide while off moves every coefficient.
    struct Case
    {
        double rate;
        int blockSize;
        Settings settings;
        int restingAtLeast; // filters left out while off and settled
    };
    const Case cases[] = {
        {48000.0, 512, {}, 10},
        {48000.0,
         64,
         {{"eqLowMode", 2.0f},
          {"eqLowQ", 10.0f},
          {"eqMidQ", 10.0f},
          {"eqMidFreq", 20.0f},
          {"eqHighMidFreq", 2500.0f},
          {"eqHighMidQ", 0.2f}},
         4},
        {44100.0, 17, {{"eqHighMode", 1.0f}}, 8},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.blockSize);
        TwinEqualisers twins (c.rate, c.blockSize);
        std::mt19937 random (5);

        for (auto* h : {&twins.fast, &twins.reference})
        {
            h->makeTransparent();

            for (const auto& [id, value] : c.settings)
                h->set (id, value);

            h->settle();
        }

        const int segment = 12000;
        EXPECT_EQ (twins.render (segment, 0.5f, random), -1);
        EXPECT_GE (twins.restingFilters(), c.restingAtLeast);

        twins.set ("eqMidGain", 9.0f);
        twins.set ("eqLowMidFreq", 2500.0f);
        EXPECT_EQ (twins.render (segment, 0.5f, random), -1);

        twins.set ("eqOnOff", 1.0f);
        EXPECT_EQ (twins.render (segment, 0.5f, random), -1);

        twins.set ("eqOnOff", 0.0f);
        EXPECT_EQ (twins.render (segment, 0.5f, random), -1);
        EXPECT_EQ (twins.render (segment, 0.0f, random), -1);
        EXPECT_GE (twins.restingFilters(), c.restingAtLeast);

        EXPECT_EQ (twins.render (segment, 0.5f, random), -1);
        twins.set ("eqOnOff", 1.0f);
        EXPECT_EQ (twins.render (segment, 0.5f, random), -1);
    }
}

TEST (Equaliser, SamplesTooLargeToPassUnchangedRunEveryBand)
{
    // A transparent band fed 3e38 or a NaN overflows its state, and the output that follows shows it:
    // only samples that provably pass unchanged may skip the filters.
    EQModule fast, reference;
    EQModuleTestAccess::transparentBandsPassExactly (reference) = false;
    juce::AudioBuffer<float> a (2, 64), b (2, 64);

    for (auto* eq : {&fast, &reference})
    {
        eq->prepare ({48000.0, 64, 2});

        for (int band = 0; band < (int)EQModule::numBands; ++band)
            eq->setBandParameters (band, 300.0f * (float)(band + 1), 1.0f, 1.0f);

        eq->reset();
    }

    std::mt19937 random (9);
    const float extremes[] = {3.0e38f, std::numeric_limits<float>::quiet_NaN()};

    for (const float extreme : extremes)
    {
        for (int block = 0; block < 4; ++block)
        {
            fillNoise (a, random);

            if (block == 1)
                a.setSample (0, 20, extreme);

            b.makeCopyOf (a);
            fast.process (a, 64);
            reference.process (b, 64);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 64; ++i)
                {
                    const float x = a.getSample (c, i), y = b.getSample (c, i);
                    ASSERT_TRUE (x == y || (std::isnan (x) && std::isnan (y)))
                        << extreme << ", block " << block << ", " << i;
                }
        }

        fast.reset();
        reference.reset();
    }
}
