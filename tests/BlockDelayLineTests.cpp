#include "../dsp/BlockDelayLine.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

// The block delay must give what the framework's linear delay line gives pushing and popping sample by
// sample, for whole and fractional delays up to the longest, delays changing between blocks, blocks of
// any size (longer than prepared too) and channels that run a different number of blocks.
TEST (BlockDelayLine, MatchesTheFrameworkLineSampleForSample)
{
    constexpr int maximumDelay = 300;
    constexpr int maximumBlock = 64;

    struct Case
    {
        const char* name;
        std::vector<float> delays; // one per block, in turn
    };

    const Case cases[] = {
        {"zero", {0.0f}},
        {"whole", {1.0f, 17.0f, 299.0f}},
        {"fractional", {0.25f, 3.5f, 150.75f, 299.9f}},
        {"longest", {300.0f}},
        {"changing", {0.0f, 300.0f, 12.3f, 0.6f, 255.5f, 64.0f, 65.0f}},
    };

    juce::Random random (11);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> reference (maximumDelay);
        reference.prepare ({48000.0, (juce::uint32)maximumBlock, 2});
        BlockDelayLine line (maximumDelay);
        line.prepare (2, maximumBlock);

        for (int block = 0; block < 120; ++block)
        {
            const float d = c.delays[(size_t)block % c.delays.size()];
            reference.setDelay (d);
            line.setDelay (d);

            // Mostly up to the prepared size, sometimes longer; the right channel skips some blocks.
            const int n =
                random.nextInt (10) == 0 ? maximumBlock + 1 + random.nextInt (200) : random.nextInt (maximumBlock + 1);

            for (int channel = 0; channel < 2; ++channel)
            {
                if (channel == 1 && block % 7 == 3)
                    continue;

                std::vector<float> data ((size_t)n), expected ((size_t)n);

                for (int i = 0; i < n; ++i)
                {
                    data[(size_t)i] = random.nextFloat() * 2.0f - 1.0f;
                    reference.pushSample (channel, data[(size_t)i]);
                    expected[(size_t)i] = reference.popSample (channel);
                }

                line.process (channel, data.data(), n);

                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (data[(size_t)i], expected[(size_t)i])
                        << "block " << block << ", channel " << channel << ", sample " << i;
            }
        }
    }
}

TEST (BlockDelayLine, ClampsTheDelayAndResetClears)
{
    BlockDelayLine line (100);
    line.prepare (1, 32);

    for (const auto& [in, out] :
         std::vector<std::pair<float, float>>{{-5.0f, 0.0f}, {1.0e9f, 100.0f}, {std::nanf (""), 0.0f}})
    {
        line.setDelay (in);
        EXPECT_EQ (line.getDelay(), out) << in;
    }

    line.setDelay (10.0f);
    std::vector<float> x (32, 1.0f);
    line.process (0, x.data(), 32);
    EXPECT_EQ (x[31], 1.0f);

    line.reset();
    std::fill (x.begin(), x.end(), 0.0f);
    line.process (0, x.data(), 32);
    EXPECT_EQ (*std::max_element (x.begin(), x.end()), 0.0f);

    // A channel that was not prepared is left alone.
    x.assign (32, 0.5f);
    line.process (3, x.data(), 32);
    EXPECT_EQ (x[0], 0.5f);
}

// With a fade length, a new delay crossfades from the old read point: both channels alike, a delay
// asked for during a fade follows when it ends, and afterwards the output is the input at the newest
// delay exactly. Nothing written since a reset: the first delay applies at once.
TEST (BlockDelayLine, ChangesOfDelayCrossfadeBetweenReadPoints)
{
    constexpr int block = 64, fade = 256, length = 40 * block;
    BlockDelayLine line (1000);
    line.prepare (2, block, fade);
    line.setDelay (100.0f);

    std::vector<float> in ((size_t)length), left (in.size()), right (in.size());

    for (size_t i = 0; i < in.size(); ++i)
        in[i] = std::sin (0.05f * (float)i);

    left = right = in;

    for (int start = 0; start < length; start += block)
    {
        if (start == 10 * block)
            line.setDelay (400.5f);

        if (start == 12 * block) // during the fade: taken when it ends
            line.setDelay (700.0f);

        float* channels[] = {left.data() + start, right.data() + start};
        line.process (channels, 2, block);
    }

    const auto at = [&] (int i, float d) { return i >= (int)d ? in[(size_t)(i - (int)d)] : 0.0f; };

    for (int i = 0; i < 10 * block; ++i)
        ASSERT_EQ (left[(size_t)i], at (i, 100.0f)) << i;

    // Each output sample lies between the old and the new read points' samples, and moves smoothly.
    float largestStep = 0.0f;

    for (int i = 10 * block; i < 10 * block + 2 * fade; ++i)
    {
        ASSERT_EQ (left[(size_t)i], right[(size_t)i]) << i;
        largestStep = std::max (largestStep, std::abs (left[(size_t)i] - left[(size_t)i - 1]));
    }

    EXPECT_LT (largestStep, 0.06f); // the sine's own largest step is 0.05

    EXPECT_EQ (line.getDelay(), 700.0f);

    for (int i = 10 * block + 2 * fade; i < length; ++i)
        ASSERT_EQ (left[(size_t)i], at (i, 700.0f)) << i;
}
