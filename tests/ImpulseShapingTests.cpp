/*
 * Tests impulse_shaping, which turns a stretched impulse into the segment used for convolution.
 * The segment is cut between start and end fractions, optionally reversed, faded in and out,
 * trimmed of trailing silence and normalised. shapeImpulse runs the whole chain and returns the
 * buffer with segmentLength, the cut length before trimming. applyFades, trimTrailingSilence and
 * normaliseEnergy are also tested alone. The last test shows that shapeImpulse equals those steps
 * taken in that order.
 */
#include "dsp/ImpulseShaping.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace impulse_shaping;

namespace
{
// Left k + 1, right -(k + 1) / 2: every sample tells where it came from.
juce::AudioBuffer<float> ramps (int length)
{
    // No sample is 0, so a zero in the output can't be mistaken for shaped source data.
    juce::AudioBuffer<float> buffer (2, length);

    for (int k = 0; k < length; ++k)
    {
        buffer.setSample (0, k, (float)(k + 1));
        buffer.setSample (1, k, -0.5f * (float)(k + 1));
    }

    return buffer;
}

double rootSumSquare (const juce::AudioBuffer<float>& buffer, int channel)
{
    double sum = 0.0;

    for (int i = 0; i < buffer.getNumSamples(); ++i)
        sum += (double)buffer.getSample (channel, i) * buffer.getSample (channel, i);

    return std::sqrt (sum);
}

// Both channels are filled with one value, for tests where only the envelope matters.
juce::AudioBuffer<float> constant (int length, float value)
{
    juce::AudioBuffer<float> buffer (2, length);

    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), value, length);

    return buffer;
}
} // namespace

TEST (ImpulseShaping, CutsTheSegmentInOrderOrMirroredAndReversed)
{
    struct Case
    {
        float start, end;
        bool reverse;
        // Together with step, output sample k comes from source index firstSource + step × k.
        int firstSource; // source index of output sample 0
        int length;
        int step; // +1 in order, -1 backwards
    };

    // For 0.1..0.5 reversed on 1000 samples, the cut starts at 1000 - 100 - 1 = 899 and runs 400
    // samples down to 500. Fractions outside 0..1 are held to the ends, end before start gives
    // nothing, and NaN reads as the whole impulse.
    const Case cases[] = {
        {0.0f, 1.0f, false, 0, 1000, 1},   {0.1f, 0.5f, false, 100, 400, 1},   {0.1f, 0.5f, true, 899, 400, -1},
        {0.0f, 1.0f, true, 999, 1000, -1}, {0.25f, 0.2504f, false, 250, 0, 1}, // both flags round to sample 250
        {-0.5f, 1.5f, false, 0, 1000, 1},                                      // out of range: held inside the impulse
        {0.8f, 0.2f, false, 800, 0, 1},                                        // end before start: nothing
        {NAN, NAN, false, 0, 1000, 1},                                         // damaged values: the whole impulse
    };

    const auto stretched = ramps (1000);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.start << ".." << c.end << (c.reverse ? " reversed" : ""));
        const auto shaped = shapeImpulse (stretched, {c.start, c.end, 0.0f, 0.0f, c.reverse});

        ASSERT_EQ (shaped.segmentLength, c.length);
        ASSERT_EQ (shaped.buffer.getNumChannels(), 2);
        ASSERT_EQ (shaped.buffer.getNumSamples(), c.length);

        if (c.length == 0)
            continue;

        // Normalisation scales everything by one gain: the shape is the source's.
        const float gain = shaped.buffer.getSample (0, 0) / (float)(c.firstSource + 1);

        for (int k = 0; k < c.length; ++k)
        {
            const float source = (float)(c.firstSource + c.step * k + 1);
            ASSERT_NEAR (shaped.buffer.getSample (0, k), gain * source, 1.0e-6f) << k;
            ASSERT_NEAR (shaped.buffer.getSample (1, k), -0.5f * gain * source, 1.0e-6f) << k;
        }

        EXPECT_NEAR (rootSumSquare (shaped.buffer, 0), 0.125, 1.0e-6);
    }
}

// A fade amount is a fraction of half the segment, so 1.0 on 1000 samples covers 500 samples.
TEST (ImpulseShaping, FadesCoverTheirFractionOfHalfTheSegment)
{
    {
        auto segment = constant (1000, 1.0f);
        // Fade in only: each of the first 500 samples is scaled by k / 500, so sample 0 is silent
        // and samples from 500 on are untouched.
        applyFades (segment, 1.0f, 0.0f);

        for (int k = 0; k < 500; ++k)
            ASSERT_FLOAT_EQ (segment.getSample (1, k), k / 500.0f);
        for (int k = 500; k < 1000; ++k)
            ASSERT_FLOAT_EQ (segment.getSample (0, k), 1.0f);
    }
    {
        auto segment = constant (1000, 1.0f);
        // Fade out only: sample 500 + k is scaled by 1 - k / 500, and the first half is untouched.
        applyFades (segment, 0.0f, 1.0f);

        for (int k = 0; k < 500; ++k)
            ASSERT_FLOAT_EQ (segment.getSample (0, k), 1.0f);
        for (int k = 0; k < 500; ++k)
            ASSERT_FLOAT_EQ (segment.getSample (1, 500 + k), 1.0f - k / 500.0f);
    }
    {
        // Quarter fades on both ends; out-of-range amounts are limited to the whole half.
        auto segment = constant (1000, 2.0f);
        // 0.5 gives a 250-sample fade-in, so sample 125 of value 2 becomes 2 × 125 / 250 = 1. 7 is
        // held to 1, giving a 500-sample fade-out: sample 750 is 2 × (1 - 250/500) = 1 and sample
        // 999 is 2 × (1 - 499/500) = 2/500.
        applyFades (segment, 0.5f, 7.0f);
        EXPECT_FLOAT_EQ (segment.getSample (0, 0), 0.0f);
        EXPECT_FLOAT_EQ (segment.getSample (0, 125), 1.0f);
        EXPECT_FLOAT_EQ (segment.getSample (0, 250), 2.0f);
        EXPECT_FLOAT_EQ (segment.getSample (0, 499), 2.0f);
        EXPECT_FLOAT_EQ (segment.getSample (0, 500), 2.0f);
        EXPECT_FLOAT_EQ (segment.getSample (0, 750), 1.0f);
        EXPECT_NEAR (segment.getSample (0, 999), 2.0f / 500.0f, 1.0e-6f);
    }
}

TEST (ImpulseShaping, TrimsSilenceOnlyWhereBothChannelsAreQuiet)
{
    struct Case
    {
        const char* name;
        float leftTail, rightTail; // value of the last 300 samples
        int expectedLength;
    };

    // -96 dBFS is about 1.585e-5 in amplitude, so 1.0e-5 and 1.5e-5 fall below it and 1.6e-5
    // above. The 300-sample tail is cut only when both channels are below.
    const Case cases[] = {
        {"both quiet", 1.0e-5f, -1.5e-5f, 700},
        {"left quiet only", 1.0e-5f, 0.5f, 1000},
        {"right quiet only", 0.5f, 0.0f, 1000},
        {"just above -96 dBFS", 1.6e-5f, 1.6e-5f, 1000},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto segment = constant (1000, 0.25f);
        juce::FloatVectorOperations::fill (segment.getWritePointer (0, 700), c.leftTail, 300);
        juce::FloatVectorOperations::fill (segment.getWritePointer (1, 700), c.rightTail, 300);

        trimTrailingSilence (segment);
        ASSERT_EQ (segment.getNumSamples(), c.expectedLength);
        // Sample 699 holds content in every case, so the trim must not reach it.
        EXPECT_FLOAT_EQ (segment.getSample (0, 699), 0.25f);
    }
}

TEST (ImpulseShaping, AllSilentSegmentKeepsOneSampleAtGainOne)
{
    // The default segment covers the whole impulse, as segmentLength 1000 shows. Every sample is
    // silent, yet one sample is kept, and zeros are not scaled.
    const auto shaped = shapeImpulse (constant (1000, 0.0f), {});
    EXPECT_EQ (shaped.segmentLength, 1000);
    ASSERT_EQ (shaped.buffer.getNumSamples(), 1);
    EXPECT_EQ (shaped.buffer.getSample (0, 0), 0.0f);
    EXPECT_EQ (shaped.buffer.getSample (1, 0), 0.0f);
}

TEST (ImpulseShaping, NormalisesTheLouderChannelAndKeepsTheBalance)
{
    // Seeded so the noise repeats. Right is three times left, sample for sample.
    juce::Random random (42);
    juce::AudioBuffer<float> noise (2, 9000);

    for (int i = 0; i < 9000; ++i)
    {
        const float v = random.nextFloat() * 2.0f - 1.0f;
        noise.setSample (0, i, 0.3f * v);
        noise.setSample (1, i, 0.9f * v);
    }

    const auto shaped = shapeImpulse (noise, {});
    // The louder right channel gets 0.125. The same gain leaves left at a third of that, so the
    // balance is kept.
    EXPECT_NEAR (rootSumSquare (shaped.buffer, 1), 0.125, 1.0e-6);
    EXPECT_NEAR (rootSumSquare (shaped.buffer, 0), 0.125 / 3.0, 1.0e-6);
}

TEST (ImpulseShaping, MonoAndDamagedInputGiveTwoFiniteChannels)
{
    juce::AudioBuffer<float> mono (1, 100);
    mono.clear();
    mono.setSample (0, 3, 1.0f);
    mono.setSample (0, 5, std::numeric_limits<float>::quiet_NaN());
    mono.setSample (0, 7, std::numeric_limits<float>::infinity());
    mono.setSample (0, 9, 0.5f);

    // A mono input comes back as two identical channels. NaN and infinity become 0, so only the
    // 1.0 and the 0.5 carry energy.
    const auto shaped = shapeImpulse (mono, {});
    ASSERT_EQ (shaped.buffer.getNumSamples(), 10); // trailing zeros trimmed after sample 9

    for (int k = 0; k < 10; ++k)
    {
        ASSERT_TRUE (std::isfinite (shaped.buffer.getSample (0, k)));
        EXPECT_EQ (shaped.buffer.getSample (0, k), shaped.buffer.getSample (1, k));
    }

    // Energy sqrt(1 + 0.25) = sqrt(1.25) is scaled to 0.125, so the 1.0 at sample 3 becomes 0.125
    // / sqrt(1.25).
    EXPECT_NEAR (shaped.buffer.getSample (0, 3), 0.125 / std::sqrt (1.25), 1.0e-6);
    EXPECT_EQ (shaped.buffer.getSample (0, 5), 0.0f);
}

// The channels are cut and measured side by side: the result is bit for bit that of the steps run one
// after the other on the whole segment.
TEST (ImpulseShaping, ShapedImpulseIsItsStepsTakenInTurn)
{
    struct Case
    {
        ImpulseSegment segment;
        int quietLeft, quietRight; // samples at -100 dBFS closing each channel
    };

    // The quiet tails differ per channel, and trimming stops at the last sample where either
    // channel is above the threshold. The second case has no quiet left tail, so nothing is
    // trimmed there.
    const Case cases[] = {
        {{0.0f, 1.0f, 0.0f, 0.0f, false}, 3000, 5000},
        {{0.1f, 0.8f, 0.3f, 0.5f, false}, 0, 7000},
        {{0.05f, 0.95f, 0.2f, 0.1f, true}, 6000, 4000},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.segment.start << ".." << c.segment.end
                                         << (c.segment.reverse ? " reversed" : ""));
        const int length = 48000;
        juce::AudioBuffer<float> stretched (2, length);
        // Seed 5 gives the same noise in every case, and the exponential decay lowers it by e^-4
        // over the length.
        juce::Random random (5);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                stretched.setSample (ch, i,
                                     (random.nextFloat() * 2.0f - 1.0f) * std::exp (-4.0f * (float)i / (float)length));

        // 1.0e-5 is -100 dBFS, below the -96 dBFS trim threshold.
        for (int i = length - c.quietLeft; i < length; ++i)
            stretched.setSample (0, i, 1.0e-5f);

        for (int i = length - c.quietRight; i < length; ++i)
            stretched.setSample (1, i, -1.0e-5f);

        // A NaN in the right channel must be zeroed by shapeImpulse exactly where the reference
        // zeroes it.
        stretched.setSample (1, 1234, std::numeric_limits<float>::quiet_NaN());

        const auto shaped = shapeImpulse (stretched, c.segment);

        // Start and end round to the nearest sample; for 0.1..0.8 that is 4800..38400, a
        // 33600-sample cut.
        const int s = (int)std::lround ((double)c.segment.start * length);
        const int e = (int)std::lround ((double)c.segment.end * length);
        juce::AudioBuffer<float> expected (2, e - s);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < e - s; ++i)
            {
                // Reversed reads the mirrored range backwards from the end, and non-finite values
                // become 0 before the fades.
                const float v =
                    c.segment.reverse ? stretched.getSample (ch, length - s - 1 - i) : stretched.getSample (ch, s + i);
                expected.setSample (ch, i, std::isfinite (v) ? v : 0.0f);
            }

        // Fades, trim and normalisation in that order; ASSERT_EQ below demands exact float
        // equality with shapeImpulse.
        applyFades (expected, c.segment.fadeIn, c.segment.fadeOut);
        trimTrailingSilence (expected);
        normaliseEnergy (expected);

        // segmentLength is the cut length, taken before the trim shortens the buffer.
        ASSERT_EQ (shaped.segmentLength, e - s);
        ASSERT_EQ (shaped.buffer.getNumSamples(), expected.getNumSamples());

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < expected.getNumSamples(); ++i)
                ASSERT_EQ (shaped.buffer.getSample (ch, i), expected.getSample (ch, i))
                    << "channel " << ch << " at " << i;
    }
}
