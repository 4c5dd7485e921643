/*
 * Tests the output stage of the processor: the output tone filters, the reverb with its tone
 * filters, the clipper and the output gain. Each test builds a ProcessorHarness, uses the isolate
 * helpers to switch off everything except the stage under test, and calls settle before it
 * processes any audio. renderImpulse records the impulse response of the whole processor.
 * toneEffectImpulse and HighQualityClipper run single effects on their own, so their output can be
 * compared with the chain. responseDb then reads the level at one frequency, and
 * stateVariableFilter gives a reference for the reverb's tone filters.
 */
#include "ProcessorFixture.h"
#include "ProcessorTestAccess.h"
#include "ReverbTestHelpers.h"
#include "dsp/HighQualityClipper.h"
#include "dsp/SimpleToneEffect.h"
#include "dsp/Smoothing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

using sorvtest::ProcessorHarness;

namespace
{
// Level in dB of a recorded impulse response at one frequency.
double responseDb (const std::vector<float>& impulse, double sampleRate, double frequency)
{
    // A DFT evaluated at a single, arbitrary frequency: sum of impulse[i]·e^(-j·2π·f·i/fs). A unit
    // impulse passed unchanged gives 0 dB and a half-power corner gives -3.01 dB. The impulse must
    // have decayed within its length, or truncation skews the result.
    std::complex<double> sum;
    const double step = -2.0 * juce::MathConstants<double>::pi * frequency / sampleRate;

    for (size_t i = 0; i < impulse.size(); ++i)
        sum += (double)impulse[i] * std::polar (1.0, step * (double)i);

    return 20.0 * std::log10 (std::abs (sum));
}

// Output stage alone: every chain module off, unity gains, reverb and clipper off, tone stage on.
void isolateToneStage (ProcessorHarness& harness)
{
    // The output switches come after makeTransparent, so these values are the ones that stand.
    harness.makeTransparent();
    harness.set ("outFXOnOff", 1.0f);
    harness.set ("outVerbOnOff", 0.0f);
    harness.set ("outClipOnOff", 0.0f);
    harness.set ("outToneOnOff", 1.0f);
}

// Output stage with only the reverb at 50 %, its chosen impulse loaded.
void isolateReverb (ProcessorHarness& harness, int impulseIndex)
{
    // Built on the tone-stage setup, with the tone stage then switched off and the reverb tone at
    // 0. The helper waits for the chosen impulse to load so that the wet path plays that impulse.
    isolateToneStage (harness);
    harness.set ("outToneOnOff", 0.0f);
    harness.set ("outVerbOnOff", 1.0f);
    harness.set ("outVerbMix", 50.0f);
    harness.set ("outVerbTone", 0.0f);
    harness.processor->reverbImpulseIndex.store (impulseIndex);
    sorvtest::waitForReverbLoad (harness);
}

// Left output channel for a unit impulse at the first sample.
std::vector<float> renderImpulse (ProcessorHarness& harness, int numSamples)
{
    std::vector<float> output;
    auto buffer = harness.makeBuffer (harness.maxBlock);

    // Whole blocks of maxBlock are processed, with the impulse only in the first sample of the
    // first block. At 48000 samples and blocks of 512, 94 blocks give 48128 samples, which are cut
    // back to 48000.
    for (int done = 0; done < numSamples; done += harness.maxBlock)
    {
        buffer.clear();

        if (done == 0)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, 0, 1.0f);

        harness.process (buffer);
        output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + harness.maxBlock);
    }

    output.resize ((size_t)numSamples);
    return output;
}

// Runs the tone effect on its own. snapRamp settles its parameter ramp before the impulse arrives.
// Both channels carry the impulse and the right channel is returned.
std::vector<float> toneEffectImpulse (double sampleRate, float tone, int numSamples)
{
    SimpleToneEffect effect;
    effect.setTone (tone);
    effect.prepare ({sampleRate, (juce::uint32)numSamples, 2});
    effect.snapRamp (parameterGlideSamples (sampleRate));

    juce::AudioBuffer<float> buffer (2, numSamples);
    buffer.clear();
    buffer.setSample (0, 0, 1.0f);
    buffer.setSample (1, 0, 1.0f);
    effect.process (buffer, numSamples);
    return {buffer.getReadPointer (1), buffer.getReadPointer (1) + numSamples};
}

// The reverb's tone filters as the state-variable equations define them, for reference.
std::vector<float> stateVariableFilter (const std::vector<float>& input, double sampleRate, double cutoff,
                                        bool highPass)
{
    // Trapezoidal state-variable filter: g = tan(π·fc/fs) prewarps the cutoff, and a damping of √2
    // makes it a Butterworth response, so each output is -3.01 dB at fc. For example, fc = 20 Hz
    // at 48 kHz gives g ≈ 0.00131.
    const auto g = (float)std::tan (juce::MathConstants<double>::pi * cutoff / sampleRate);
    const float r2 = std::sqrt (2.0f);
    const float h = 1.0f / (1.0f + r2 * g + g * g);
    float s1 = 0.0f, s2 = 0.0f;
    std::vector<float> output (input.size());

    for (size_t i = 0; i < input.size(); ++i)
    {
        // The high-pass output is solved first; the band-pass and low-pass outputs follow, and s1
        // and s2 each advance by twice their integrator's output step.
        const float yHP = h * (input[i] - s1 * (g + r2) - s2);
        const float yBP = g * yHP + s1;
        s1 = g * yHP + yBP;
        const float yLP = g * yBP + s2;
        s2 = g * yBP + yLP;
        output[i] = highPass ? yHP : yLP;
    }

    return output;
}
} // namespace

TEST (ReverbTone, CornersFollowTheTone)
{
    struct Case
    {
        float tone;
        double frequency, expectedDb;
    };

    // +100 %: high-pass at 1 kHz; -100 %: low-pass at 1 kHz; 0: 20 Hz to 20 kHz.
    const Case cases[] = {
        {1.0f, 1000.0, -3.01},   {1.0f, 100.0, -40.0}, {-1.0f, 1000.0, -3.01},
        {-1.0f, 10000.0, -42.7}, {0.0f, 1000.0, 0.0},  {0.0f, 20.0, -3.01},
    };

    for (const auto& c : cases)
    {
        const auto impulse = toneEffectImpulse (48000.0, c.tone, 48000);
        EXPECT_NEAR (responseDb (impulse, 48000.0, c.frequency), c.expectedDb, 0.05)
            << "tone " << c.tone << " at " << c.frequency << " Hz";
    }
}

TEST (ReverbTone, LowPassBeyondTheRateIsClampedAndStaysFinite)
{
    // 20 kHz lies above 0.49 x 32 kHz: the cutoff is held below it and the output stays finite.
    const auto impulse = toneEffectImpulse (32000.0, 0.0f, 32000);
    EXPECT_TRUE (std::all_of (impulse.begin(), impulse.end(), [] (float x) { return std::isfinite (x); }));
    EXPECT_NEAR (responseDb (impulse, 32000.0, 1000.0), 0.0, 0.05);
    EXPECT_NEAR (responseDb (impulse, 32000.0, 0.49 * 32000.0), -3.01, 0.05);
}

TEST (OutputTone, ShelvesAndCutFiltersShapeTheOutput)
{
    struct Case
    {
        bool cutMode;
        float high, low;
        double sampleRate, frequency, expectedDb;
    };

    // The high cut is held at 0.49·fs: 23520 Hz at 48 kHz and 21609 Hz at 44.1 kHz. In the shelf
    // cases, -6.02 dB at 500 Hz is half of the -12 dB low shelf.
    const Case cases[] = {
        {false, 100.0f, 50.0f, 48000.0, 20000.0, 12.00}, // high shelf at +12 dB
        {false, 50.0f, 0.0f, 48000.0, 20.0, -11.97},     // low shelf at -12 dB
        {false, 50.0f, 0.0f, 48000.0, 500.0, -6.02},     // ... half-way at 500 Hz
        {true, 100.0f, 0.0f, 48000.0, 10.0, -3.01},      // low cut at 10 Hz
        {true, 100.0f, 0.0f, 48000.0, 23520.0, -3.01},   // high cut held at 0.49 fs
        {true, 100.0f, 0.0f, 44100.0, 21609.0, -3.01},   // ... at 44.1 kHz
        {true, 50.0f, 50.0f, 48000.0, 141.4, -3.01},     // centre positions
        {true, 50.0f, 50.0f, 48000.0, 4899.0, -3.01},
    };

    for (const auto& c : cases)
    {
        // A new harness for each case, because the sample rate changes between cases.
        ProcessorHarness harness ({}, c.sampleRate, 512);
        isolateToneStage (harness);
        harness.set ("outToneMode", c.cutMode ? 1.0f : 0.0f);
        harness.set ("outToneHigh", c.high);
        harness.set ("outToneLow", c.low);
        harness.settle();

        const auto impulse = renderImpulse (harness, (int)c.sampleRate);
        EXPECT_NEAR (responseDb (impulse, c.sampleRate, c.frequency), c.expectedDb, 0.02)
            << (c.cutMode ? "cut" : "shelf") << " high " << c.high << " low " << c.low << " at " << c.frequency;
    }
}

TEST (OutputTone, NeutralShelvesPassTheSignalBitForBit)
{
    ProcessorHarness harness;
    isolateToneStage (harness);
    harness.settle();

    std::mt19937 random (7);
    auto buffer = harness.makeBuffer (512);

    for (int block = 0; block < 20; ++block)
    {
        sorvtest::fillNoise (buffer, random);
        // A copy of the noise taken before processing; ASSERT_EQ then demands exact equality, not
        // just closeness.
        juce::AudioBuffer<float> input (buffer);
        harness.process (buffer);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (buffer.getSample (c, i), input.getSample (c, i));
    }
}

TEST (OutputTone, ShelvesToCutGlideAndCutToShelvesRestAtTheCornersAfterTheFade)
{
    ProcessorHarness harness;
    isolateToneStage (harness);
    harness.set ("outToneHigh", 100.0f);
    harness.set ("outToneLow", 0.0f);
    harness.settle();
    auto& processor = *harness.processor;
    // With the tone stage in shelf mode, the shelf corners sit at 500 Hz (high-pass) and 1000 Hz
    // (low-pass).
    EXPECT_FLOAT_EQ (SorvProcessorTestAccess::toneHighPass (processor).getCutoffFrequency(), 500.0f);
    EXPECT_FLOAT_EQ (SorvProcessorTestAccess::toneLowPass (processor).getCutoffFrequency(), 1000.0f);

    // To cut filters: both cutoffs leave the shelf corners and arrive after 4800 samples.
    harness.set ("outToneMode", 1.0f);
    // Blocks of 480 samples: ten of them make the 4800-sample glide. After the first block both
    // cutoffs are between their two endpoints, and after nine blocks the high-pass has still not
    // reached 10 Hz.
    auto buffer = harness.makeBuffer (480);
    harness.process (buffer);
    EXPECT_LT (SorvProcessorTestAccess::toneHighPass (processor).getCutoffFrequency(), 500.0f);
    EXPECT_GT (SorvProcessorTestAccess::toneHighPass (processor).getCutoffFrequency(), 10.0f);
    EXPECT_GT (SorvProcessorTestAccess::toneLowPass (processor).getCutoffFrequency(), 1000.0f);
    EXPECT_LT (SorvProcessorTestAccess::toneLowPass (processor).getCutoffFrequency(), 23520.0f);

    for (int block = 1; block < 9; ++block)
        harness.process (buffer);

    EXPECT_GT (SorvProcessorTestAccess::toneHighPass (processor).getCutoffFrequency(), 10.0f);
    harness.process (buffer); // sample 4800
    EXPECT_NEAR (SorvProcessorTestAccess::toneHighPass (processor).getCutoffFrequency(), 10.0f, 1.0e-3f);
    EXPECT_NEAR (SorvProcessorTestAccess::toneLowPass (processor).getCutoffFrequency(), 23520.0f, 0.01f);

    // Back to shelves: the cut filters play on under the 50 ms fade, then wait at the corners.
    harness.set ("outToneMode", 0.0f);
    // The mode change is applied without processing any audio, and the high-pass stays at 10 Hz,
    // so the switch back does not jump.
    SorvProcessorTestAccess::refreshDirtyParameters (processor);
    EXPECT_NEAR (SorvProcessorTestAccess::toneHighPass (processor).getCutoffFrequency(), 10.0f, 1.0e-3f);

    // Five blocks of 480 samples are 2400 samples, the 50 ms fade at 48 kHz. After them both
    // filters are back at their shelf corners.
    for (int block = 0; block < 5; ++block)
        harness.process (buffer);

    EXPECT_FLOAT_EQ (SorvProcessorTestAccess::toneHighPass (processor).getCutoffFrequency(), 500.0f);
    EXPECT_FLOAT_EQ (SorvProcessorTestAccess::toneLowPass (processor).getCutoffFrequency(), 1000.0f);
}

TEST (OutputStage, OutputEffectsOffLeaveOnlyTheOutputGain)
{
    ProcessorHarness harness;
    harness.makeTransparent();
    harness.set ("outputGain", -6.0f);
    // Reverb, tone and clipper settings are pushed to extremes, so that any of them leaking
    // through would change the output beyond the plain -6 dB gain.
    harness.set ("outVerbOnOff", 1.0f);
    harness.set ("outVerbMix", 100.0f);
    harness.set ("outToneHigh", 100.0f);
    harness.set ("outClipHeadroom", -12.0f);
    harness.settle();

    const float gain = std::pow (10.0f, -6.0f / 20.0f);
    std::mt19937 random (3);
    auto buffer = harness.makeBuffer (512);

    for (int block = 0; block < 10; ++block)
    {
        sorvtest::fillNoise (buffer, random, 1.0f);
        juce::AudioBuffer<float> input (buffer);
        harness.process (buffer);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_FLOAT_EQ (buffer.getSample (c, i), gain * input.getSample (c, i));
    }
}

TEST (OutputStage, ReverbWetIsTwiceTheLoadedImpulseThroughItsToneFilters)
{
    // The balanced rule: dry gain 2 min (0.5, 1 - mix), wet gain 2 min (0.5, mix).
    struct Case
    {
        float mix, dryGain, wetGain;
    };

    // The cases follow from the rule above: mix 25 gives a dry gain of 2·min(0.5, 0.75) = 1 and a
    // wet gain of 2·min(0.5, 0.25) = 0.5; mix 75 gives dry 0.5 and wet 1.
    for (const auto& c : {Case{50.0f, 1.0f, 1.0f}, Case{25.0f, 1.0f, 0.5f}, Case{75.0f, 0.5f, 1.0f}})
    {
        ProcessorHarness harness;
        isolateReverb (harness, 2); // "Ambience", the shortest
        harness.set ("outVerbMix", c.mix);
        harness.settle();
        auto& processor = *harness.processor;

        const int length = 24000;
        const auto output = renderImpulse (harness, length);

        const auto& loaded = SorvProcessorTestAccess::reverbLoader (processor).decodedImpulse;
        ASSERT_GE (loaded.getNumSamples(), length);
        std::vector<float> impulse (loaded.getReadPointer (0), loaded.getReadPointer (0) + length);
        // The reference wet signal is the decoded left channel passed through a 20 Hz high-pass
        // and then a 20 kHz low-pass; below it is scaled by 2 and by the wet gain.
        const auto expectedWet =
            stateVariableFilter (stateVariableFilter (impulse, 48000.0, 20.0, true), 48000.0, 20000.0, false);

        // The dry unit impulse passes beside the wet.
        float worst = 0.0f;

        for (int i = 0; i < length; ++i)
        {
            const float dry = i == 0 ? c.dryGain : 0.0f;
            worst = std::max (worst, std::abs (output[(size_t)i] - dry - c.wetGain * 2.0f * expectedWet[(size_t)i]));
        }

        EXPECT_LT (worst, 2.0e-5f) << "mix " << c.mix;
        // Ensures the wet signal is audible, so that the comparison above cannot pass on silence.
        EXPECT_GT (*std::max_element (expectedWet.begin(), expectedWet.end()), 0.005f);
    }
}

TEST (OutputStage, ClipperHoldsEveryModeUnderItsThreshold)
{
    // A 100 Hz sine 6 dB over a -6 dB threshold through the chain with only the clipper: the clipper on
    // its own at that threshold gives the same samples, and the plain modes stay under it.
    const float ceiling = std::pow (10.0f, -6.0f / 20.0f);
    // Nine blocks of 512 samples.
    const int length = 4608;
    ProcessorHarness harness;
    isolateToneStage (harness);
    harness.set ("outToneOnOff", 0.0f);
    harness.set ("outClipOnOff", 1.0f);
    harness.set ("outClipHeadroom", -6.0f);

    // Six modes. The first three may reach the ceiling, while the others must stay at or below
    // 0.93 of it; a peak above 0.85 of the ceiling shows each mode is clipping rather than muting.
    for (int mode = 0; mode < 6; ++mode)
    {
        // Prepared again, the clipper starts from rest in the new mode.
        harness.set ("outClipMode", (float)mode);
        harness.settle();

        // A standalone clipper with the same threshold and mode, reset and fed the same sine. Only
        // the left channel is compared, with samples required to agree within 1e-6.
        HighQualityClipper alone;
        alone.prepare ({48000.0, 512, 2});
        alone.setParameters (false, -6.0f, mode);
        alone.reset();

        auto buffer = harness.makeBuffer (512);
        juce::AudioBuffer<float> expected (2, 512);
        float worst = 0.0f, peak = 0.0f;

        for (int start = 0; start < length; start += 512)
        {
            for (int i = 0; i < 512; ++i)
                for (int c = 0; c < 2; ++c)
                {
                    const auto x = (float)std::sin (juce::MathConstants<double>::twoPi * 100.0 * (start + i) / 48000.0);
                    buffer.setSample (c, i, x);
                    expected.setSample (c, i, x);
                }

            harness.process (buffer);
            alone.process (expected, 512);

            for (int i = 0; i < 512; ++i)
            {
                worst = std::max (worst, std::abs (buffer.getSample (0, i) - expected.getSample (0, i)));
                peak = std::max (peak, std::abs (buffer.getSample (0, i)));
            }
        }

        EXPECT_LT (worst, 1.0e-6f) << "mode " << mode;
        EXPECT_GT (peak, 0.85f * ceiling) << "mode " << mode;
        EXPECT_LE (peak, (mode < 3 ? 1.0f : 0.93f) * ceiling) << "mode " << mode;
    }
}

TEST (OutputStage, StoppedReverbFadesItsTailOutThenForgetsIt)
{
    struct Case
    {
        float onOff, mix;
    };

    // Switched on at mix 0 the reverb runs on, so that raising the mix brings a tail already there.
    for (const auto& c : {Case{0.0f, 80.0f}, Case{0.0f, 0.0f}})
    {
        ProcessorHarness harness;
        isolateReverb (harness, 1); // "Spring", the longest
        auto& processor = *harness.processor;

        std::mt19937 random (11);
        auto buffer = harness.makeBuffer (512);

        // About one second of noise, so the long impulse leaves a tail to fade out.
        for (int block = 0; block < 100; ++block)
        {
            sorvtest::fillNoise (buffer, random);
            harness.process (buffer);
        }

        harness.set ("outVerbOnOff", c.onOff);
        harness.set ("outVerbMix", c.mix);
        // The tail fades out over the mixer's 50 ms (five blocks), then the reverb stops.
        for (int block = 0; block < 4; ++block)
        {
            buffer.clear();
            harness.process (buffer);
            EXPECT_TRUE (SorvProcessorTestAccess::reverbActive (processor)) << "on/off " << c.onOff << " mix " << c.mix;
        }

        // The fifth cleared block brings the total to 2560 samples, about 53 ms, past the fade, so
        // the reverb must now be inactive.
        buffer.clear();
        harness.process (buffer);
        EXPECT_FALSE (SorvProcessorTestAccess::reverbActive (processor)) << "on/off " << c.onOff << " mix " << c.mix;

        // Ten seconds of silence, then the reverb again: nothing of the noise comes back.
        for (int block = 0; block < 10 * 48000 / 512; ++block)
        {
            buffer.clear();
            harness.process (buffer);
        }

        // After ten seconds of silence the reverb is switched on again with silent input. Any
        // output above 1e-6 over the next five seconds would mean the old noise tail was kept
        // instead of cleared.
        harness.set ("outVerbOnOff", 1.0f);
        harness.set ("outVerbMix", 50.0f);
        float loudest = 0.0f;

        for (int block = 0; block < 5 * 48000 / 512; ++block)
        {
            buffer.clear();
            harness.process (buffer);
            loudest = std::max (loudest, buffer.getMagnitude (0, 512));
        }

        EXPECT_TRUE (SorvProcessorTestAccess::reverbActive (processor));
        EXPECT_LT (loudest, 1.0e-6f) << "on/off " << c.onOff << " mix " << c.mix;
    }
}
