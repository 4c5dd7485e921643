#include "../dsp/Diffuser.h"

#include "ToneBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
juce::dsp::ProcessSpec specFor (double rate, int block) { return {rate, (juce::uint32)block, 2}; }

struct StepTable
{
    double rate;
    int step;
    std::array<int, 8> delays;
};

// Half-sample delays round to even: 562.5 -> 562, 937.5 -> 938; 689.0625 rounds down.
const StepTable stepTables[] = {
    {48000.0, 0, {0, 750, 1500, 2250, 3000, 3750, 4500, 5250}},
    {48000.0, 1, {0, 375, 750, 1125, 1500, 1875, 2250, 2625}},
    {48000.0, 2, {0, 188, 375, 562, 750, 938, 1125, 1312}},
    {48000.0, 3, {0, 94, 188, 281, 375, 469, 562, 656}},
    {48000.0, 5, {0, 23, 47, 70, 94, 117, 141, 164}},
    {44100.0, 0, {0, 689, 1378, 2067, 2756, 3445, 4134, 4823}},
    {44100.0, 4, {0, 43, 86, 129, 172, 215, 258, 301}},
};
} // namespace

namespace
{
// The channels each step inverts after its mix, step 0 (250 ms) first.
bool isFlipped (int step, int channel)
{
    const std::vector<int> flipped[6] = {{0, 2, 4, 6}, {0, 3, 6}, {0, 4}, {0, 5}, {0, 6}, {0, 7}};
    const auto& list = flipped[step];
    return std::find (list.begin(), list.end(), channel) != list.end();
}
} // namespace

TEST (Diffuser, StepDelaysAndMixFollowTheTable)
{
    for (const auto& table : stepTables)
    {
        SCOPED_TRACE (testing::Message() << table.rate << " Hz, step " << table.step);

        diffusion::DiffuserHalfLengths diffuser;
        auto& step = diffuser.steps[(size_t)table.step];
        step.prepare (specFor (table.rate, 512));

        for (int c = 0; c < 8; ++c)
            EXPECT_EQ (step.delaySamples[c], table.delays[(size_t)c]) << "channel " << c;

        // An impulse on one channel comes out after that channel's delay on all eight channels,
        // scaled by 1/sqrt (8) with the Hadamard sign and the step's polarity flips.
        for (int in : {1, 6})
        {
            for (auto& line : step.delayLines)
                line.reset();

            const int length = table.delays[7] + 8;
            juce::AudioBuffer<float> buffer (8, length);
            buffer.clear();
            buffer.setSample (in, 0, 1.0f);
            step.process (buffer, length);

            for (int k = 0; k < 8; ++k)
            {
                const int sign =
                    (__builtin_popcount ((unsigned)(k & in)) % 2 == 0 ? 1 : -1) * (isFlipped (table.step, k) ? -1 : 1);

                for (int j = 0; j < length; ++j)
                {
                    const float expected = j == table.delays[(size_t)in] ? (float)sign * 0.35355338f : 0.0f;
                    ASSERT_NEAR (buffer.getSample (k, j), expected, 1.0e-6f)
                        << "in " << in << ", out " << k << ", sample " << j;
                }
            }
        }
    }
}

TEST (Diffuser, EachStepPreservesEnergy)
{
    diffusion::DiffuserHalfLengths diffuser;
    juce::Random random (17);

    for (auto& step : diffuser.steps)
    {
        step.prepare (specFor (48000.0, 512));

        const int inputLength = 3000;
        const int length = inputLength + step.delaySamples[7] + 1;
        juce::AudioBuffer<float> buffer (8, length);
        buffer.clear();

        double inputEnergy = 0.0;

        for (int c = 0; c < 8; ++c)
        {
            for (int j = 0; j < inputLength; ++j)
            {
                const float x = random.nextFloat() * 2.0f - 1.0f;
                buffer.setSample (c, j, x);
                inputEnergy += (double)x * x;
            }
        }

        // Processed in uneven pieces, which must not matter either.
        for (int start = 0; start < length;)
        {
            const int piece = std::min (length - start, 1 + random.nextInt (700));
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 8, start, piece);
            step.process (view, piece);
            start += piece;
        }

        double outputEnergy = 0.0;

        for (int c = 0; c < 8; ++c)
            for (int j = 0; j < length; ++j)
                outputEnergy += (double)buffer.getSample (c, j) * buffer.getSample (c, j);

        EXPECT_NEAR (outputEnergy / inputEnergy, 1.0, 1.0e-5) << "step of " << step.delayMsRange << " ms";
    }
}

namespace
{
// Renders a stereo signal through a freshly prepared diffuser in blocks of the given size.
std::vector<float> renderDiffuser (float amount, int blockSize, const std::vector<float>& input,
                                   float rightScale = 0.5f)
{
    diffusion::DiffuserHalfLengths diffuser;
    diffuser.setAmount (amount);
    diffuser.prepare (specFor (48000.0, blockSize));

    std::vector<float> output (input.size() * 2);
    juce::AudioBuffer<float> work (2, blockSize);

    for (size_t start = 0; start < input.size(); start += (size_t)blockSize)
    {
        const int n = (int)std::min ((size_t)blockSize, input.size() - start);
        work.clear();

        for (int i = 0; i < n; ++i)
        {
            work.setSample (0, i, input[start + (size_t)i]);
            work.setSample (1, i, rightScale * input[start + (size_t)i]);
        }

        diffuser.process (work, n);

        for (int i = 0; i < n; ++i)
        {
            output[2 * (start + (size_t)i)] = work.getSample (0, i);
            output[2 * (start + (size_t)i) + 1] = work.getSample (1, i);
        }
    }

    return output;
}

std::vector<float> noise (int length, int seed)
{
    juce::Random random (seed);
    std::vector<float> x ((size_t)length);

    for (auto& v : x)
        v = random.nextFloat() * 2.0f - 1.0f;

    return x;
}
} // namespace

TEST (Diffuser, AmountZeroIsTheInput)
{
    const auto input = noise (4096, 3);
    const auto output = renderDiffuser (0.0f, 512, input);

    for (size_t i = 0; i < input.size(); ++i)
    {
        ASSERT_EQ (output[2 * i], input[i]) << i;
        ASSERT_EQ (output[2 * i + 1], 0.5f * input[i]) << i;
    }
}

TEST (Diffuser, BlockSizeDoesNotChangeTheOutput)
{
    const auto input = noise (12000, 5);

    for (float amount : {1.0f, 0.4f})
    {
        const auto small = renderDiffuser (amount, 64, input);
        const auto large = renderDiffuser (amount, 512, input);

        for (size_t i = 0; i < small.size(); ++i)
            ASSERT_NEAR (small[i], large[i], 1.0e-6f) << "amount " << amount << ", value " << i;
    }
}

TEST (Diffuser, ImpulseSpreadsOverTheLongestPaths)
{
    std::vector<float> input (12000, 0.0f);
    input[0] = 1.0f;

    // The stereo input enters channels 0 and 1 of the first step (delays 0 and 750 at 48 kHz); every
    // later step spreads over all eight channels, so the tail ends after the longest delays of steps 1 to 5.
    const int laterSteps = 2625 + 1312 + 656 + 328 + 164;

    for (float rightScale : {0.0f, 0.5f})
    {
        // Amount 1: only the diffused signal, scaled by -2.
        const auto output = renderDiffuser (1.0f, 512, input, rightScale);

        int last = -1;
        double energy = 0.0;

        for (size_t i = 0; i < input.size(); ++i)
        {
            for (int c = 0; c < 2; ++c)
            {
                const float v = output[2 * i + (size_t)c];
                ASSERT_TRUE (std::isfinite (v));
                energy += (double)v * v;

                if (std::abs (v) > 1.0e-9f)
                    last = (int)i;
            }
        }

        EXPECT_EQ (last, (rightScale > 0.0f ? 750 : 0) + laterSteps) << "right input " << rightScale;

        // The network keeps energy over its eight outputs; two come back, times 2.
        const double inputEnergy = 1.0 + (double)rightScale * rightScale;
        EXPECT_GT (energy, 0.05 * 4.0 * inputEnergy);
        EXPECT_LT (energy, 4.0 * inputEnergy);
    }
}

TEST (Diffuser, ResetClearsTheTail)
{
    diffusion::DiffuserHalfLengths diffuser;
    diffuser.setAmount (1.0f);
    diffuser.prepare (specFor (48000.0, 256));

    juce::AudioBuffer<float> work (2, 256);
    work.clear();
    work.setSample (0, 0, 1.0f);
    diffuser.process (work, 256);

    diffuser.reset();

    for (int block = 0; block < 60; ++block)
    {
        work.clear();
        diffuser.process (work, 256);
        ASSERT_EQ (work.getMagnitude (0, 256), 0.0f) << "block " << block;
    }
}

// Switched to 0 the diffuser passes its input untouched and runs nothing. Switched back on, it
// refills its delay lines unheard over the longest path (215 ms) and then ramps the wet signal in:
// no click, and from then on the output of a diffuser that ran all along.
TEST (Diffuser, SwitchedOffPassesTheInputAndComesBackAsIfItHadRun)
{
    constexpr int block = 256;
    constexpr int rate = 48000;
    diffusion::DiffuserHalfLengths switched, running;

    for (auto* d : {&switched, &running})
    {
        d->prepare (specFor (rate, block));
        d->setAmount (0.7f);
        d->reset();
    }

    const int offFrom = 200 * block, onFrom = offFrom + 200 * block, end = onFrom + 200 * block;
    // The mixer's 50 ms ramp and a block after each switch; the refill (a quarter second) before the match.
    SwitchComparison compare{offFrom + rate / 20 + block, onFrom, rate / 2, onFrom + rate / 4 + rate / 20 + 2 * block};

    // Low tones: a click stands far above their sample-to-sample curvature.
    renderSwitchedBesideRunning (switched, running, compare, rate, block, offFrom, onFrom, end, {110.0, 165.0},
                                 [&] (bool on) { switched.setAmount (on ? 0.7f : 0.0f); });

    EXPECT_EQ (compare.worstWhileOff, 0.0);
    // The dry and the wet tones crossfade smoothly; a click (lines starting empty or stale while heard)
    // is a hundred times above the running diffuser's curvature.
    EXPECT_LT (compare.switchedCurve, 3.0 * compare.runningCurve) << "running " << compare.runningCurve;
    EXPECT_GT (compare.runningLevel, 0.2);
    EXPECT_LT (compare.worstAfter, 1.0e-6);
}
