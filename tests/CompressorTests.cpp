#include "ChainRender.h"

#include <gtest/gtest.h>

using namespace sorvtest;

namespace
{
constexpr float thresholdDb = -12.0f;
const float threshold = std::pow (10.0f, thresholdDb / 20.0f);

// A processor with only the compressor on: threshold -12 dB, open key filters, attack 0.1 ms,
// release 1000 ms, makeup 0 dB, mix 100 %.
ProcessorHarness makeCompressor (BusLayout layout = {})
{
    ProcessorHarness h (layout, 48000.0, 512);
    h.makeTransparent();
    h.set ("compOnOff", 1.0f);
    h.set ("compSideChain", 0.0f);
    h.set ("compSideChainHP", 20.0f);
    h.set ("compSideChainLP", 20000.0f);
    h.set ("compThreshold", thresholdDb);
    h.set ("compAttack", 0.1f);
    h.set ("compRelease", 1000.0f);
    h.set ("compMakeup", 0.0f);
    h.set ("compMix", 100.0f);
    return h;
}

// Gain in dB of each sample whose input is not near a zero crossing.
double sampleGainDb (const Signal& in, const Signal& out, size_t i) { return decibels (out[i] / in[i]); }
} // namespace

TEST (Compressor, ToneAboveThresholdFollowsTheRatio)
{
    struct Case
    {
        float timesThreshold, ratio, mix;
        double expectedDb;
    };

    const Case cases[] = {{2.0f, 4.0f, 100.0f, -4.51}, {4.0f, 2.0f, 100.0f, -6.02}, {4.0f, 2.0f, 50.0f, -2.50}};

    for (const auto& c : cases)
    {
        auto h = makeCompressor();
        h.set ("compRatio", c.ratio);
        h.set ("compMix", c.mix);
        h.settle();

        const float amplitude = c.timesThreshold * threshold;
        // The all-passes overshoot at the onset; the 1 s release takes a few seconds to forget that.
        const int length = 4 * 48000;
        const auto in = sine (1000.0, amplitude, length);
        const auto out = render (h, in, 512);
        const double settled = decibels (rms (out.left, length - 48000, 48000) / rms (in, length - 48000, 48000));
        EXPECT_NEAR (settled, c.expectedDb, 0.05) << c.timesThreshold << " x, ratio " << c.ratio << ", mix " << c.mix;

        // A 0.1 ms attack has done its work 1 ms into the tone: from there to 10 ms the gain moves by
        // less than 0.1 dB (what remains is the slow release of the all-passes' onset overshoot).
        const double at10ms = sampleGainDb (in, out.left, 492);

        for (size_t i = 48; i < 492; ++i)
        {
            if (std::abs (in[i]) > 0.2f * amplitude)
            {
                ASSERT_NEAR (sampleGainDb (in, out.left, i), at10ms, 0.1) << i;
            }
        }
    }
}

TEST (Compressor, SlowAttackAfterSilenceStartsLateAndSettles)
{
    // During 0.5 s of silence the log level falls toward ln(1e-6 / threshold); a 25 ms attack then
    // needs about 64 ms to bring it back above 0.
    auto h = makeCompressor();
    h.set ("compRatio", 4.0f);
    h.set ("compAttack", 25.0f);
    h.settle();

    const int silence = 24000;
    const auto in = concat (Signal ((size_t)silence), sine (1000.0, 2.0f * threshold, 3 * 48000));
    const auto out = render (h, in, 512);

    size_t firstReduction = 0;

    for (size_t i = (size_t)silence; i < in.size() && firstReduction == 0; ++i)
        if (out.left[i] != in[i])
            firstReduction = i - (size_t)silence;

    EXPECT_NEAR (firstReduction / 48.0, 64.0, 4.0);
    EXPECT_NEAR (decibels (rms (out.left, (int)in.size() - 48000, 48000) / rms (in, (int)in.size() - 48000, 48000)),
                 -4.33, 0.05);
}

TEST (Compressor, LeavesTheSignalBitIdenticalWhenItHasNothingToDo)
{
    struct Case
    {
        const char* what;
        float timesThreshold, ratio, makeupDb, mix;
    };

    const Case cases[] = {
        {"below threshold", 0.5f, 4.0f, 0.0f, 100.0f},
        {"ratio 1", 4.0f, 1.0f, 0.0f, 100.0f},
        {"makeup at mix 0 %", 4.0f, 4.0f, 6.0f, 0.0f},
    };

    for (const auto& c : cases)
    {
        auto h = makeCompressor();
        h.set ("compRatio", c.ratio);
        h.set ("compMakeup", c.makeupDb);
        h.set ("compMix", c.mix);
        h.settle();
        const auto in = sine (1000.0, c.timesThreshold * threshold, 24000);
        const auto out = render (h, in, 512);
        EXPECT_EQ (out.left, in) << c.what;
        EXPECT_EQ (out.right, in) << c.what;
    }
}

TEST (Compressor, SwitchingOnGlidesTheMixUpFromZero)
{
    auto h = makeCompressor();
    h.set ("compRatio", 2.0f);
    h.set ("compOnOff", 0.0f);
    h.settle();

    const float amplitude = 4.0f * threshold; // gain 0.5 once settled
    const auto before = render (h, sine (1000.0, amplitude, 2048), 512);
    EXPECT_EQ (before.left, sine (1000.0, amplitude, 2048));

    h.set ("compOnOff", 1.0f);
    const auto in = sine (1000.0, amplitude, 9600);
    const auto out = render (h, in, 512);

    for (size_t i = 480; i < in.size(); ++i)
    {
        if (std::abs (in[i]) < 0.2f * amplitude)
            continue;

        const double mix = juce::jmin (1.0, (i + 1) / 4800.0);
        // The gain itself sits up to about 0.3 dB below 0.5 while the all-passes' onset fades.
        ASSERT_NEAR (out.left[i] / in[i], 1.0 - 0.5 * mix, 1.0e-3 + 0.03 * mix) << i;
    }
}

TEST (Compressor, ExternalKeyComesFromTheSideChainOrTheSilentDryKey)
{
    // A quiet main signal under a loud key: only a key that reaches the compressor reduces it.
    for (const int sideChannels : {2, 1, 0})
    {
        auto h = makeCompressor ({2, 2, sideChannels});
        h.set ("compSideChain", 2.0f);
        h.set ("compRatio", 2.0f);
        h.settle();

        const auto in = sine (1000.0, 0.5f * threshold, 24000);
        const auto key = sine (1000.0, 4.0f * threshold, 24000);
        const auto out = render (h, in, in, 512, key, key);
        const double gainDb = decibels (rms (out.left, 12000, 12000) / rms (in, 12000, 12000));

        if (sideChannels > 0)
        {
            EXPECT_NEAR (gainDb, -6.02, 0.05) << sideChannels;
        }
        else
        {
            EXPECT_EQ (out.left, in);
        }
    }
}
