/*
 * Checks the movement module's sine LFOs, its four modulation channels of tap delays and its
 * amount mix against values recomputed independently in the test. LFOs 0 to 2 form a 5.1 Hz group
 * and 3 to 5 a 1 Hz group, each with phase offsets of -0.333, 0 and +0.333 pi by index modulo
 * three. ReferenceTaps pairs one fast and one slow LFO per delay line, turns their sum into a
 * delay in samples and reads the input with linear interpolation, so the module's output can be
 * matched sample by sample. Every test sets up through prepareModule, and the final test compares
 * a module switched off and on against one left running.
 */
#include "../dsp/MovementModule.h"

#include "ToneBlocks.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace
{
// Same order everywhere: amount set and update() called first, then prepare() with a two-channel
// spec of the given rate and maximum block size.
void prepareModule (MovementModule& module, float amount, double rate = 48000.0, int block = 512)
{
    module.amount = amount;
    module.update();
    module.prepare ({rate, (juce::uint32)block, 2});
}
} // namespace

TEST (MovementModule, FirstLfoOutputsAfterReset)
{
    MovementModule module;
    prepareModule (module, 1.0f);

    const float pi = juce::MathConstants<float>::pi;

    for (size_t i = 0; i < module.lfos.size(); ++i)
    {
        // i % 3 of 0, 1, 2 gives offsets of -0.333 pi, 0 and +0.333 pi, so LFO 0 and LFO 3 share
        // one; the first sample is sin of -pi plus that offset, i.e. a phase starting at zero.
        const float offset = (float)((int)(i % 3) - 1) * pi * 0.333f;
        EXPECT_NEAR (module.lfos[i].processSample(), std::sin (-pi + offset), 1.0e-6f) << "LFO " << i;
    }

    // The fast group runs at 5.1 Hz, the slow one at 1 Hz, with no ramp after preparation.
    EXPECT_FLOAT_EQ (module.lfos[0].frequency.getCurrentValue(), 5.1f);
    EXPECT_FLOAT_EQ (module.lfos[5].frequency.getCurrentValue(), 1.0f);
}

TEST (MovementModule, LfoBlocksFollowTheSineOfTheirPhase)
{
    constexpr float pi = juce::MathConstants<float>::pi;
    constexpr float twoPi = juce::MathConstants<float>::twoPi;
    MovementModule module;
    prepareModule (module, 1.0f);

    // All three offsets, through a frequency ramp and many whole turns, in blocks of varying size.
    for (const size_t index : std::vector<size_t>{0, 1, 2, 4})
    {
        auto& lfo = module.lfos[index];
        // LFO 4 ramps down to 0.3 Hz, the rest up to 7.3 Hz; the model is copied after setting the
        // target, so it ramps through the same values.
        lfo.frequency.setTargetValue (index == 4 ? 0.3f : 7.3f);
        MovementModule::Lfo model = lfo;
        std::vector<float> block (128);
        double worst = 0.0;

        // Sizes run 1, 14, 27, ... through size % 97 + 13 and never exceed 109, so each block fits
        // the 128-sample buffer; about three seconds at 48 kHz.
        for (int done = 0, size = 1; done < 3 * 48000; done += size, size = size % 97 + 13)
        {
            lfo.processBlock (block.data(), size);

            for (int i = 0; i < size; ++i)
            {
                // The model keeps the phase in float as the oscillator does and takes the sine in
                // double, so the bound measures only the oscillator's own error.
                const float argument = (model.phase - pi) + model.offset;
                worst = std::max (worst, std::abs ((double)block[(size_t)i] - std::sin ((double)argument)));
                model.phase += twoPi * model.frequency.getNextValue() / model.sampleRate;

                while (model.phase >= twoPi)
                    model.phase -= twoPi;
            }
        }

        EXPECT_LT (worst, 3.0e-7) << "LFO " << index;
        // Exact equality: block processing must accumulate the phase with the same float steps and
        // wraps as this per-sample model.
        EXPECT_EQ (lfo.phase, model.phase) << "LFO " << index;
    }
}

TEST (MovementModule, TapDelaysStayWithinTheirBounds)
{
    for (double rate : {48000.0, 44100.0})
    {
        MovementModule module;
        prepareModule (module, 1.0f, rate);

        juce::AudioBuffer<float> work (2, 512);
        // q is samples per millisecond, 48 at 48 kHz; upper is 0.84 + 0.33 + 0.51 = 1.68 ms, 80.64
        // samples at 48 kHz, plus a small margin.
        const float q = (float)rate * 0.001f;
        const float upper = 1.68f * q + 1.0e-3f;
        float lowest = 1.0e9f, highest = 0.0f;

        // Three seconds cover every phase relation of the 1 Hz and 5.1 Hz groups many times over.
        for (int block = 0; block < (int)(3.0 * rate / 512); ++block)
        {
            work.clear();
            module.process (work, 512);

            for (int c = 0; c < 4; ++c)
            {
                const auto range =
                    juce::FloatVectorOperations::findMinAndMax (module.modulationBuffer.getReadPointer (c), 512);
                lowest = std::min (lowest, range.getStart());
                highest = std::max (highest, range.getEnd());
            }

            // Channel 3 must match channel 0 every block, compared by its minimum and maximum.
            ASSERT_TRUE (juce::FloatVectorOperations::findMinAndMax (module.modulationBuffer.getReadPointer (3), 512) ==
                         juce::FloatVectorOperations::findMinAndMax (module.modulationBuffer.getReadPointer (0), 512));
        }

        SCOPED_TRACE (rate);
        // One sample is the floor that ReferenceTaps also applies; centre minus both depths is 0
        // ms, so the floor is reached.
        EXPECT_GE (lowest, 1.0f);
        EXPECT_LE (highest, upper);
        // The sweep really moves: base 0.84 ms, swinging close to both ends.
        EXPECT_LT (lowest, 0.2f * q);
        EXPECT_GT (highest, 1.5f * q);
    }
}

TEST (MovementModule, AmountZeroIsTheInputAndAmountOneSumsTwoTaps)
{
    for (float amount : {0.0f, 1.0f})
    {
        MovementModule module;
        prepareModule (module, amount);

        juce::AudioBuffer<float> work (2, 512);
        juce::Random random (9);

        for (int block = 0; block < 20; ++block)
        {
            work.clear();

            for (int i = 0; i < 512; ++i)
            {
                // DC plus a little noise on the left, DC on the right.
                work.setSample (0, i, 0.25f + 0.01f * (random.nextFloat() - 0.5f));
                work.setSample (1, i, -0.5f);
            }

            juce::AudioBuffer<float> input (work);
            module.process (work, 512);

            // Amount zero must return the input bit for bit from the very first block.
            if (amount == 0.0f)
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 512; ++i)
                        ASSERT_EQ (work.getSample (c, i), input.getSample (c, i));
            }
            else if (block > 0)
            {
                // Once the lines hold the signal, each output is two taps of it.
                for (int i = 0; i < 512; ++i)
                {
                    // Block 0 is skipped because its taps reach back before the signal began. Left
                    // is 0.25 with up to 0.005 of noise, so two taps give 0.5 within 0.01; the
                    // constant right gives -1 because interpolating equal samples changes nothing.
                    ASSERT_NEAR (work.getSample (0, i), 0.5f, 0.011f);
                    ASSERT_NEAR (work.getSample (1, i), -1.0f, 1.0e-5f);
                }
            }
        }
    }
}

TEST (MovementModule, MonoBufferMatchesTheLeftChannelOfStereo)
{
    MovementModule stereo, mono;
    prepareModule (stereo, 0.7f);
    prepareModule (mono, 0.7f);

    juce::AudioBuffer<float> stereoWork (2, 256), monoWork (1, 256);
    juce::Random random (4);

    for (int block = 0; block < 10; ++block)
    {
        stereoWork.clear();

        for (int i = 0; i < 256; ++i)
        {
            stereoWork.setSample (0, i, random.nextFloat() - 0.5f);
            stereoWork.setSample (1, i, random.nextFloat() - 0.5f);
        }

        // Bit-identical left output shows the left path depends neither on the right channel nor
        // on the channel count.
        monoWork.copyFrom (0, 0, stereoWork, 0, 0, 256);
        stereo.process (stereoWork, 256);
        mono.process (monoWork, 256);

        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (monoWork.getSample (0, i), stereoWork.getSample (0, i));
    }
}

namespace
{
// The taps rebuilt from the LFO formulas alone: phase in single precision as the oscillators keep it,
// delay lines read with linear interpolation between floor (d) and floor (d) + 1 samples back.
struct ReferenceTaps
{
    double rate;
    // All phases start at zero, matching the first outputs checked in FirstLfoOutputsAfterReset.
    std::array<float, 6> phases{};

    float lfo (int k)
    {
        constexpr float pi = juce::MathConstants<float>::pi;
        const float offset = (float)(k % 3 - 1) * pi * 0.333f;
        const float out = std::sin (phases[(size_t)k] - pi + offset);
        // k below 3 is the 5.1 Hz group, the rest 1 Hz; the phase advances after the sample is
        // read.
        phases[(size_t)k] += juce::MathConstants<float>::twoPi * (k < 3 ? 5.1f : 1.0f) / (float)rate;

        while (phases[(size_t)k] >= juce::MathConstants<float>::twoPi)
            phases[(size_t)k] -= juce::MathConstants<float>::twoPi;

        return out;
    }

    // Delays in samples of lines 0, 1 and 2 for the next sample; line 3 reads line 0's.
    std::array<double, 3> nextDelays()
    {
        std::array<double, 3> d{};
        const double q = rate * 0.001;

        for (int j = 0; j < 3; ++j)
        {
            // Line j pairs fast LFO j at 0.33 ms depth with slow LFO j + 3 at 0.51 ms around 0.84
            // ms: both at zero gives 0.84 ms, 40.32 samples at 48 kHz. Each call advances all six
            // LFOs once.
            const float fast = lfo (j) * 0.33f;
            const float slow = lfo (j + 3) * 0.51f;
            d[(size_t)j] = std::max (1.0, ((double)fast + (double)slow + 0.84) * q);
        }

        return d;
    }

    static float tap (const std::vector<float>& x, int i, double delay)
    {
        // Delay 40.32 gives whole 40 and frac 0.32, so the tap is 0.68 of x[i - 40] plus 0.32 of
        // x[i - 41]; indices before the start read as zero.
        const int whole = (int)std::floor (delay);
        const double frac = delay - whole;
        auto at = [&x] (int n) { return n >= 0 ? (double)x[(size_t)n] : 0.0; };
        return (float)(at (i - whole) * (1.0 - frac) + at (i - whole - 1) * frac);
    }
};
} // namespace

TEST (MovementModule, TapsFollowTheLfoFormulasOnNoiseAndSine)
{
    for (const bool sine : {false, true})
    {
        SCOPED_TRACE (sine ? "sine" : "noise");
        const double rate = 48000.0;
        const int length = 24576;
        MovementModule module;
        prepareModule (module, 1.0f, rate);

        std::vector<float> left ((size_t)length), right ((size_t)length);
        juce::Random random (4);

        for (int i = 0; i < length; ++i)
        {
            left[(size_t)i] = sine ? 0.5f * std::sin (0.05f * (float)i) : random.nextFloat() - 0.5f;
            right[(size_t)i] = sine ? 0.5f * std::cos (0.031f * (float)i) : random.nextFloat() - 0.5f;
        }

        juce::AudioBuffer<float> work (2, 512);
        ReferenceTaps reference{rate};
        double worst = 0.0;

        for (int start = 0; start < length; start += 512)
        {
            work.copyFrom (0, 0, left.data() + start, 512);
            work.copyFrom (1, 0, right.data() + start, 512);
            module.process (work, 512);

            for (int i = start; i < start + 512; ++i)
            {
                // Called exactly once per sample and in order, since each call advances the
                // reference phases.
                const auto d = reference.nextDelays();
                // Left: lines 0 and 1; right: line 2 and line 3, which follows line 0.
                const float expectedLeft = ReferenceTaps::tap (left, i, d[0]) + ReferenceTaps::tap (left, i, d[1]);
                const float expectedRight = ReferenceTaps::tap (right, i, d[2]) + ReferenceTaps::tap (right, i, d[0]);
                worst = std::max (worst, (double)std::abs (work.getSample (0, i - start) - expectedLeft));
                worst = std::max (worst, (double)std::abs (work.getSample (1, i - start) - expectedRight));
            }
        }

        // Leaves room for rounding between the module's float arithmetic and the reference's
        // double interpolation.
        EXPECT_LT (worst, 2.0e-4);
    }
}

// Switched to 0 the module passes its input untouched; switched back on it continues exactly as a
// module that ran all along: its delay lines, phases and depth kept going while nothing was heard.
TEST (MovementModule, SwitchedOffPassesTheInputAndComesBackAsIfItHadRun)
{
    constexpr int block = 256;
    constexpr int rate = 48000;
    MovementModule switched, running;
    prepareModule (switched, 0.5f, rate, block);
    prepareModule (running, 0.5f, rate, block);

    // At 256 samples a block: off at 25600, on again at 76800, end at 128000.
    const int offFrom = 100 * block, onFrom = offFrom + 200 * block, end = onFrom + 200 * block;
    // The mixer's 50 ms ramp, and a block, on either side.
    SwitchComparison compare{offFrom + rate / 20 + block, onFrom, 0, onFrom + rate / 20 + block};

    renderSwitchedBesideRunning (switched, running, compare, rate, block, offFrom, onFrom, end, {220.0, 1330.0},
                                 [&] (bool on)
                                 {
                                     // Zero is the off setting; update() is called so the new
                                     // amount is applied.
                                     switched.amount = on ? 0.5f : 0.0f;
                                     switched.update();
                                 });

    EXPECT_EQ (compare.worstWhileOff, 0.0);
    EXPECT_GT (compare.runningLevel, 0.3);
    EXPECT_LT (compare.worstAfter, 1.0e-6);
}
