#include "ChainRender.h"
#include "ProcessorTestAccess.h"

#include <gtest/gtest.h>

using namespace sorvtest;

namespace
{
// A processor with only the gate on, Internal key, open key filters, 1 ms attack, 100 ms release.
ProcessorHarness makeGate (BusLayout layout = {}, double rate = 48000.0)
{
    ProcessorHarness h (layout, rate, 512);
    h.makeTransparent();
    h.set ("gateOnOff", 1.0f);
    h.set ("gateSideChain", 0.0f);
    h.set ("gateSideChainHP", 20.0f);
    h.set ("gateSideChainLP", 20000.0f);
    h.set ("gateAttack", 1.0f);
    h.set ("gateRelease", 100.0f);
    h.set ("gateRatio", 100.0f);
    return h;
}

bool identical (const Signal& a, const Signal& b, int from = 0)
{
    for (size_t i = (size_t)from; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;

    return true;
}

// Lengths of the runs in which the output equals the input (gain exactly 1).
std::vector<int> openRuns (const Signal& in, const Signal& out)
{
    std::vector<int> runs;
    int run = 0;

    for (size_t i = 0; i < in.size(); ++i)
    {
        if (out[i] == in[i])
        {
            ++run;
        }
        else if (run > 0)
        {
            runs.push_back (run);
            run = 0;
        }
    }

    if (run > 0)
        runs.push_back (run);

    return runs;
}
} // namespace

TEST (NoiseGate, BelowThresholdExpandsByTheRatio)
{
    struct Case
    {
        float ratio;
        double expectedDb; // output change for +6.02 dB in
    };

    for (const auto c : {Case{2.0f, 12.04}, Case{3.0f, 18.06}})
    {
        double level[2]{};

        for (int k = 0; k < 2; ++k)
        {
            auto h = makeGate();
            h.set ("gateThreshold", -24.0f);
            h.set ("gateRatio", c.ratio);
            h.settle();
            const auto out = render (h, sine (1000.0, 0.01f * (float)(k + 1), 48000), 512);
            level[k] = rms (out.left, 24000, 24000);
        }

        EXPECT_NEAR (decibels (level[1] / level[0]), c.expectedDb, 0.05) << c.ratio;
    }
}

TEST (NoiseGate, PassesBitForBitAboveThresholdOrAtRatioOne)
{
    struct Case
    {
        const char* what;
        float amplitude, ratio;
        int settledFrom;
    };

    const Case cases[] = {{"above threshold", 0.5f, 100.0f, 4800}, {"ratio 1", 0.01f, 1.0f, 0}};

    for (const auto& c : cases)
    {
        auto h = makeGate();
        h.set ("gateThreshold", -24.0f);
        h.set ("gateRatio", c.ratio);
        h.settle();
        const auto in = sine (1000.0, c.amplitude, 24000);
        const auto out = render (h, in, 512);
        EXPECT_TRUE (identical (in, out.left, c.settledFrom)) << c.what;
        EXPECT_TRUE (identical (in, out.right, c.settledFrom)) << c.what;
    }
}

TEST (NoiseGate, RmsDetectorHoldsTheGateOpenAfterABurst)
{
    // With 0.1 ms attack and release, how long the gate stays open after a burst is set by the key's
    // RMS follower: its power falls with a time constant of 50 ms / 2 pi, so its level falls by
    // (20 / ln 10) dB per 100 / 2 pi ms and reaches a threshold d dB below the burst after
    // d / 20 * ln 10 * 100 / 2 pi ms.
    constexpr int burst = 12000; // 250 whole cycles
    constexpr float burstDb = -6.0f;

    for (const float below : {20.0f, 40.0f})
    {
        auto h = makeGate();
        h.set ("gateAttack", 0.1f);
        h.set ("gateRelease", 0.1f);
        h.set ("gateThreshold", burstDb - below);
        h.settle();

        // The tail is 20 dB under the threshold, so the gate gain differs from 1 once it closes.
        auto in = sine (1000.0, juce::Decibels::decibelsToGain (burstDb), 2 * burst);
        const float tailGain = juce::Decibels::decibelsToGain (-below - 20.0f);

        for (size_t i = burst; i < in.size(); ++i)
            in[i] *= tailGain;

        const auto out = render (h, in, 512);
        size_t closed = burst;

        while (closed < in.size() && out.left[closed] == in[closed])
            ++closed;

        const double heldMs = (double)(closed - burst) / 48.0;
        const double expectedMs = below / 20.0 * std::log (10.0) * 100.0 / juce::MathConstants<double>::twoPi;
        EXPECT_NEAR (heldMs, expectedMs, 0.05 * expectedMs) << below << " dB below the burst";
    }
}

TEST (NoiseGate, ReleaseSetsHowLongTheGateStaysOpenAfterABurst)
{
    // With a release much longer than the key's RMS follower, the gate's envelope falls as the follower's
    // amplitude (time constant 100 ms / 2 pi) passed through the release's one-pole (release / 2 pi):
    // e(t) = (r e^(-t/r) - a e^(-t/a)) / (r - a). The gate closes where e(t) reaches the threshold.
    constexpr int burst = 12000;
    constexpr float burstDb = -6.0f, below = 20.0f;
    const double a = 100.0 / juce::MathConstants<double>::twoPi;
    const double thresholdRatio = std::pow (10.0, -below / 20.0);

    for (const float releaseMs : {200.0f, 800.0f})
    {
        auto h = makeGate();
        h.set ("gateAttack", 0.1f);
        h.set ("gateRelease", releaseMs);
        h.set ("gateThreshold", burstDb - below);
        h.settle();

        auto in = sine (1000.0, juce::Decibels::decibelsToGain (burstDb), burst + 36000);
        const float tailGain = juce::Decibels::decibelsToGain (-below - 20.0f);

        for (size_t i = burst; i < in.size(); ++i)
            in[i] *= tailGain;

        const auto out = render (h, in, 512);
        size_t closed = burst;

        while (closed < in.size() && out.left[closed] == in[closed])
            ++closed;

        const double r = releaseMs / juce::MathConstants<double>::twoPi;
        const auto envelope = [&] (double t) { return (r * std::exp (-t / r) - a * std::exp (-t / a)) / (r - a); };
        double lo = 0.0, hi = 10.0 * r;

        for (int i = 0; i < 60; ++i)
            (envelope (0.5 * (lo + hi)) > thresholdRatio ? lo : hi) = 0.5 * (lo + hi);

        const double heldMs = (double)(closed - burst) / 48.0;
        EXPECT_NEAR (heldMs, lo, 0.05 * lo) << releaseMs << " ms release";
    }
}

TEST (NoiseGate, KeyLowPassDecidesWhetherAHighKeyOpens)
{
    for (const auto& [lowPass, open] : {std::pair{500.0f, false}, std::pair{20000.0f, true}})
    {
        auto h = makeGate();
        h.set ("gateThreshold", -24.0f);
        h.set ("gateSideChainLP", lowPass);
        h.settle();
        const auto in = sine (5000.0, 0.5f, 24000);
        const auto out = render (h, in, 512);
        const double gain = rms (out.left, 12000, 12000) / rms (in, 12000, 12000);

        if (open)
        {
            EXPECT_EQ (gain, 1.0) << lowPass;
        }
        else
        {
            EXPECT_LT (gain, 1.0e-3) << lowPass;
        }
    }
}

TEST (NoiseGate, TempoKeyFollowsTheHostBeat)
{
    // 120 BPM, "1/8": a 12000-sample key period, high for the first half. The release of 0.1 ms keeps the
    // gate open a few samples after the key falls.
    struct Case
    {
        const char* what;
        int mode;
        bool playing;
        double startPpq;
        int firstRun; // open samples at the start
        bool startsOpen;
    };

    const Case cases[] = {
        {"on the beat", 2, true, 0.0, 6000, true},
        {"from ppq 10.1", 2, true, 10.1, 3600, true},
        {"off-beat", 3, true, 0.0, 6000, false},
        {"stopped transport runs free", 2, false, 0.0, 6000, true},
    };

    for (const auto& c : cases)
    {
        auto h = makeGate();
        TestPlayHead playHead;
        h.processor->setPlayHead (&playHead);
        h.set ("gateSideChain", (float)c.mode);
        h.set ("gateSideChainRate", 6.0f);
        h.set ("gateSideChainWidth", 50.0f);
        h.set ("gateAttack", 0.1f);
        h.set ("gateRelease", 0.1f);
        h.set ("gateThreshold", -72.0f);
        playHead.setTempo (120.0);
        h.settle();

        const auto moveHead = [&] (int start)
        {
            juce::AudioPlayHead::PositionInfo info;
            info.setBpm (120.0);
            info.setIsPlaying (c.playing);
            info.setPpqPosition (c.startPpq + start / 24000.0);
            playHead.position = info;
        };

        const auto in = constant (0.5f, 48000);
        const auto out = render (h, in, in, 512, {}, {}, moveHead);
        const auto runs = openRuns (in, out.left);

        ASSERT_GE (runs.size(), 3u) << c.what;
        EXPECT_EQ (out.left[0] == in[0], c.startsOpen) << c.what;

        const size_t firstFull = c.startsOpen ? 1 : 0;

        if (c.startsOpen)
        {
            EXPECT_NEAR (runs[0], c.firstRun + 6, 1) << c.what;
        }

        for (size_t r = firstFull; r + 1 < runs.size(); ++r)
            EXPECT_NEAR (runs[r], 6006, 1) << c.what << " run " << r;

        h.processor->setPlayHead (nullptr);
    }
}

TEST (NoiseGate, TempoKeyGainAboveTheReachableThreshold)
{
    // At 0 dB the key's 0.9 never reaches the threshold: the gain settles at 0.9^((ratio - 1) / 10).
    for (const auto& [ratio, expected] : {std::pair{100.0f, 0.352}, std::pair{10.0f, 0.910}})
    {
        auto h = makeGate();
        h.set ("gateSideChain", 2.0f);
        h.set ("gateSideChainRate", 6.0f);
        h.set ("gateAttack", 0.1f);
        h.set ("gateRelease", 0.1f);
        h.set ("gateThreshold", 0.0f);
        h.set ("gateRatio", ratio);
        h.settle();
        const auto out = render (h, constant (0.5f, 6000), 512);
        EXPECT_NEAR (out.left[3000] / 0.5, expected, 1.0e-3) << ratio;
    }
}

TEST (NoiseGate, SwitchingOffWhileClosedFadesInTheInputThenStops)
{
    auto h = makeGate();
    h.set ("gateThreshold", -24.0f);
    h.settle();
    auto& p = *h.processor;

    // DC never passes the key high-pass, so the gate shuts once the onset has passed.
    const auto closed = render (h, constant (0.25f, 48000), 512);
    EXPECT_LT (std::abs (closed.left.back()), 1.0e-6f);

    h.set ("gateOnOff", 0.0f);
    auto out = render (h, constant (0.25f, 9 * 512), 512);

    for (int i = 0; i < 9 * 512; i += 100)
        EXPECT_NEAR (out.left[(size_t)i] / 0.25f, (i + 1) / 4800.0, 1.0e-3) << i;

    EXPECT_TRUE (SorvProcessorTestAccess::gateActive (p));

    // The crossfade ends inside the tenth block, which is the last one processed.
    out = render (h, constant (0.25f, 512), 512);
    EXPECT_NEAR (out.left[100] / 0.25f, (9 * 512 + 101) / 4800.0, 1.0e-3);
    EXPECT_EQ (out.left.back(), 0.25f);
    EXPECT_FALSE (SorvProcessorTestAccess::gateActive (p));

    render (h, constant (0.25f, 512), 512);
    EXPECT_EQ (p.gateMinGain.load(), 1.0f);
}

TEST (NoiseGate, DryAndExternalKeysWithAnySideChainWidth)
{
    struct Case
    {
        const char* what;
        int mode, sideChannels;
        float inputGainDb, mainAmplitude, sideLeft, sideRight;
        bool open;
    };

    // Threshold -24 dB; a quiet main signal alone keeps the gate shut.
    const Case cases[] = {
        {"dry key is taken before the input gain", 1, 2, -60.0f, 0.5f, 0.0f, 0.0f, true},
        {"internal key after the input gain", 0, 2, -60.0f, 0.5f, 0.0f, 0.0f, false},
        {"stereo side-chain keys with its mean", 4, 2, 0.0f, 0.01f, 0.5f, 0.5f, true},
        {"opposite side-chain channels cancel", 4, 2, 0.0f, 0.01f, 0.5f, -0.5f, false},
        {"mono side-chain keys directly", 4, 1, 0.0f, 0.01f, 0.5f, 0.0f, true},
        {"no side-chain: the silent dry key", 4, 0, 0.0f, 0.01f, 0.0f, 0.0f, false},
        {"dry key without side-chain channels", 1, 0, -60.0f, 0.5f, 0.0f, 0.0f, true},
    };

    for (const auto& c : cases)
    {
        auto h = makeGate ({2, 2, c.sideChannels});
        h.set ("gateThreshold", -24.0f);
        h.set ("gateSideChain", (float)c.mode);
        h.set ("inputGain", c.inputGainDb);
        h.settle();

        const auto in = sine (1000.0, c.mainAmplitude, 24000);
        const auto side = sine (1000.0, 1.0f, 24000);
        Signal sideLeft (side.size()), sideRight (side.size());

        for (size_t i = 0; i < side.size(); ++i)
        {
            sideLeft[i] = c.sideLeft * side[i];
            sideRight[i] = c.sideRight * side[i];
        }

        const auto out = render (h, in, in, 512, sideLeft, sideRight);
        const double gain = rms (out.left, 12000, 12000) / rms (in, 12000, 12000);
        const double inputGain = juce::Decibels::decibelsToGain ((double)c.inputGainDb);

        if (c.open)
        {
            EXPECT_NEAR (gain / inputGain, 1.0, 1.0e-4) << c.what;
        }
        else
        {
            EXPECT_LT (gain / inputGain, 1.0e-3) << c.what;
        }
    }
}

TEST (GateAndCompressor, KeyFiltersAtLowRatesStayFinite)
{
    // The 20 kHz key low-pass lies above the Nyquist frequency at these rates.
    for (const double rate : {32000.0, 22050.0})
    {
        auto h = makeGate ({}, rate);
        h.set ("compOnOff", 1.0f);
        h.set ("compSideChainLP", 20000.0f);
        h.set ("gateThreshold", -40.0f);
        h.settle();
        std::mt19937 random (7);
        auto buffer = h.makeBuffer (512);

        for (int block = 0; block < 100; ++block)
        {
            fillNoise (buffer, random);
            h.process (buffer);
            ASSERT_TRUE (sorvtest::allFinite (buffer, 2)) << rate;
        }

        EXPECT_GT (buffer.getMagnitude (0, 0, 512), 0.01f) << rate;
    }
}
