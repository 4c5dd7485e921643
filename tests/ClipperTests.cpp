/*
 * Checks the clipper's six modes in several ways: the settled output for constant inputs, peak
 * ceilings, aliasing measured with single-frequency DFT sums, crossfades when the mode changes,
 * finite output under random settings and block lengths, and output after repeated preparation.
 * Each test drives the clipper through the Clipper wrapper, which prepares it at 48 kHz for stereo
 * 512-sample blocks, feeds the same sample to both channels block by block and keeps only the left
 * channel. The enum's integer values are the mode numbers handed to setParameters. The tests take
 * mode % 3 as the curve, and modes from hqSaturation upward as the oversampled ones.
 */
#include "dsp/HighQualityClipper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace
{
// The sample rate for every test; sine and aliasingDb also use it for their phase, so all three
// must agree.
constexpr double fs = 48000.0;
// render processes only whole blocks of this size, so it samples the signal past numSamples and
// then trims the extra samples.
constexpr int clipperBlockSize = 512;

// The first three values are the plain curves and the last three the HQ versions of the same
// curves in the same order, so hqSoftClip (4) shares curve 1 with softClip.
enum Mode
{
    saturation,
    softClip,
    hardClip,
    hqSaturation,
    hqSoftClip,
    hqHardClip
};

// Indexed by Mode in failure messages, so its order must follow the enum.
const char* const modeNames[] = {"Saturation",    "Soft Clip",    "Hard Clip",
                                 "HQ Saturation", "HQ Soft Clip", "HQ Hard Clip"};

struct Clipper
{
    Clipper (int mode, float headroom)
    {
        // ProcessSpec order: sample rate, largest block, channel count.
        clipper.prepare ({fs, (juce::uint32)clipperBlockSize, 2});
        // Arguments: bypass off, headroom in dB, mode number.
        clipper.setParameters (false, headroom, mode);
        clipper.reset(); // gains at their targets
    }

    // Renders a signal given per sample through the clipper, both channels alike; returns the left channel.
    template <typename Signal>
    std::vector<float> render (int numSamples, Signal signal)
    {
        std::vector<float> output;
        juce::AudioBuffer<float> buffer (2, clipperBlockSize);

        // The number of blocks is rounded up: 9600 samples take 19 blocks (9728 samples), and the
        // resize below drops the last 128.
        for (int start = 0; start < numSamples; start += clipperBlockSize)
        {
            // The signal gets the absolute sample index, so a sine keeps its phase across block
            // edges.
            for (int i = 0; i < clipperBlockSize; ++i)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, signal (start + i));

            clipper.process (buffer, clipperBlockSize);
            // Only the left channel is kept; the right one receives identical input.
            output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + clipperBlockSize);
        }

        output.resize ((size_t)numSamples);
        return output;
    }

    HighQualityClipper clipper;
};

// Returns a per-sample generator that captures frequency and amplitude by value, so it can outlive
// this call.
auto sine (double frequency, float amplitude)
{
    return [=] (int i)
    { return amplitude * (float)std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / fs); };
}

// Returns the largest absolute sample from index from to the end. Tests pass 4800 to skip the
// first 100 ms of transient. An empty range gives 0.
float peakOf (const std::vector<float>& samples, size_t from)
{
    float peak = 0.0f;

    for (size_t i = from; i < samples.size(); ++i)
        peak = std::max (peak, std::abs (samples[i]));

    return peak;
}

// Energy away from the harmonics of 5 kHz relative to the energy on them, in dB. A 5 kHz tone at
// 48 kHz repeats every 48 samples, so everything it produces lies on multiples of 1 kHz.
double aliasingDb (const std::vector<float>& samples, size_t from)
{
    // Sums the power in the 1 kHz bins from 1 to 24 kHz. Bins 5, 10, 15 and 20 kHz hold the tone's
    // harmonics. The 24 kHz bin is the Nyquist bin and counts half. From 4800 to 9600 there are
    // 4800 samples (100 ms), a whole number of cycles of every bin, so no bin leaks into another.
    double onHarmonics = 0.0, elsewhere = 0.0;

    for (int k = 1; k <= 24; ++k)
    {
        std::complex<double> sum;

        for (size_t i = from; i < samples.size(); ++i)
            sum += (double)samples[i] *
                   std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * 1000.0 * k * (double)i / fs);

        (k % 5 == 0 ? onHarmonics : elsewhere) += std::norm (sum) * (k == 24 ? 0.5 : 1.0);
    }

    // If no energy lies off the harmonics, the result is negative infinity.
    return 10.0 * std::log10 (elsewhere / onHarmonics);
}
} // namespace

TEST (Clipper, SettledConstantInputsMeetTheCurves)
{
    struct Case
    {
        int mode;
        float headroom, input, expected;
    };

    // Each row's expected value is the curve applied to a constant input. A -12 dB headroom scales
    // by its ceiling 0.251189: saturation of 0.3 gives 0.251189 × tanh (0.3 / 0.251189) =
    // 0.208967. The soft-clip rows fit x − 4x³/27, which reaches 1 at x = 1.5. HQ hard clip stops
    // at 0.9, and negative inputs mirror the positive ones.
    const Case cases[] = {
        {saturation, 0.0f, 1.0f, 0.761594f},   {softClip, 0.0f, 0.75f, 0.6875f},
        {softClip, 0.0f, 1.0f, 0.851852f},     {softClip, 0.0f, 1.5f, 1.0f},
        {hardClip, 0.0f, 2.0f, 1.0f},          {hardClip, 0.0f, -0.5f, -0.5f},
        {hqSaturation, 0.0f, 1.0f, 0.723656f}, {hqSoftClip, 0.0f, 0.75f, 0.672321f},
        {hqHardClip, 0.0f, 2.0f, 0.9f},        {hardClip, -12.0f, 0.3f, 0.251189f},
        {softClip, -12.0f, 0.3f, 0.236604f},   {saturation, -12.0f, 0.3f, 0.208967f},
        {saturation, 0.0f, -25.0f, -1.0f},
    };

    for (const auto& c : cases)
    {
        Clipper clipper (c.mode, c.headroom);
        // 4096 samples are eight blocks, enough for the output to settle; the last sample is the
        // one checked.
        const auto output = clipper.render (4096, [&] (int) { return c.input; });
        EXPECT_NEAR (output.back(), c.expected, 2.0e-6f)
            << modeNames[c.mode] << " at " << c.headroom << " dB, input " << c.input;
    }
}

TEST (Clipper, PlainModesKeepTheCeilingAndHqModesOvershootOnlyHighTones)
{
    for (const float headroom : {0.0f, -12.0f})
    {
        // The linear ceiling for the headroom: 1 at 0 dB, 0.251189 at -12 dB.
        const float ceiling = std::pow (10.0f, headroom / 20.0f);

        for (int mode = 0; mode < 6; ++mode)
        {
            const bool hq = mode >= hqSaturation;
            // Amplitude 4 drives every mode well past its ceiling, for 200 ms of input.
            const auto high = Clipper (mode, headroom).render (9600, sine (5000.0, 4.0f));
            const auto low = Clipper (mode, headroom).render (9600, sine (100.0, 4.0f));

            if (!hq)
            {
                EXPECT_LE (peakOf (high, 0), ceiling) << modeNames[mode] << " " << headroom;
                EXPECT_LE (peakOf (low, 0), ceiling) << modeNames[mode] << " " << headroom;
            }
            else
            {
                // The oversampler's filters ring at high tones (more with the 12 dB drive); low tones
                // keep 0.9 of the ceiling.
                const float most = headroom == 0.0f ? 1.21f : 1.26f;
                // The lower bound makes the test fail if the HQ overshoot on the 5 kHz tone
                // disappears, not only if it grows.
                EXPECT_GE (peakOf (high, 4800), 1.16f * ceiling) << modeNames[mode] << " " << headroom;
                EXPECT_LE (peakOf (high, 4800), most * ceiling) << modeNames[mode] << " " << headroom;
                // The first 100 ms are skipped, so the oversampler's start-up does not count.
                EXPECT_LT (peakOf (low, 4800), 0.93f * ceiling) << modeNames[mode] << " " << headroom;
            }
        }
    }
}

TEST (Clipper, AntiderivativesAndOversamplingReduceAliasing)
{
    struct Case
    {
        int mode;
        double expectedDb, tolerance;
    };

    // The memoryless curves would give -18.1 (saturation) and -15.1 dB (hard clip).
    const Case cases[] = {
        {saturation, -23.5, 0.3},   {hardClip, -20.9, 0.3},   {softClip, -16.5, 0.3},
        {hqSaturation, -40.0, 3.0}, {hqSoftClip, -40.0, 3.0}, {hqHardClip, -40.0, 3.0},
    };

    for (const auto& c : cases)
    {
        // The 5 kHz tone at amplitude 4 with 0 dB headroom, measured over the second 100 ms.
        const auto output = Clipper (c.mode, 0.0f).render (9600, sine (5000.0, 4.0f));
        EXPECT_NEAR (aliasingDb (output, 4800), c.expectedDb, c.tolerance) << modeNames[c.mode];
    }
}

TEST (Clipper, ModeChangesCrossfadeThenMatchAFreshClipper)
{
    // Over 50 ms the old setting fades out under the new one, which starts from rest; afterwards the
    // output is the new setting's own. No sample moves further than the sine itself does.
    struct Case
    {
        int from, to;
        bool bypassAfter;
    };

    const auto input = sine (200.0, 0.6f);
    // The largest change between two samples of the input sine, amplitude × 2πf / fs = 0.6 ×
    // 0.02618 ≈ 0.0157.
    const float largestSineStep = 0.6f * (float)(2.0 * juce::MathConstants<double>::pi * 200.0 / fs);

    for (const auto& c :
         {Case{hardClip, saturation, false}, Case{softClip, hqSoftClip, false}, Case{hqSaturation, saturation, false},
          Case{hqHardClip, softClip, false}, Case{saturation, saturation, true}})
    {
        Clipper clipper (c.from, -6.0f);
        // 4096 samples settle the old setting before the switch.
        clipper.render (4096, input);
        clipper.clipper.setParameters (c.bypassAfter, -6.0f, c.to);
        // The curve is the mode modulo 3, so a change from softClip to hqSoftClip keeps curve 1
        // and only switches oversampling on.
        EXPECT_EQ (clipper.clipper.getCurve(), c.to % 3);
        EXPECT_EQ (clipper.clipper.isOversampling(), c.to >= hqSaturation);

        // Continues the sine from sample 4096, so the switch introduces no jump in the input.
        auto shifted = [&] (int i) { return input (i + 4096); };
        const auto switched = clipper.render (9600, shifted);
        float largestStep = 0.0f;

        // The first 4800 samples (100 ms) cover the 50 ms crossfade with room to spare.
        for (size_t i = 1; i < 4800; ++i)
            largestStep = std::max (largestStep, std::abs (switched[i] - switched[i - 1]));

        EXPECT_LT (largestStep, 2.0f * largestSineStep) << modeNames[c.from] << " to " << modeNames[c.to];

        // Settled: as a clipper that had the new setting all along.
        std::vector<float> fresh;

        // With bypass after the switch, the settled output must equal the dry input.
        if (c.bypassAfter)
        {
            for (int i = 0; i < 9600; ++i)
                fresh.push_back (shifted (i));
        }
        else
        {
            // The reference sees the same 4096 samples of history first, so its filter state
            // matches the switched clipper's.
            Clipper reference (c.to, -6.0f);
            reference.render (4096, input);
            fresh = reference.render (9600, shifted);
        }

        // Only the last 50 ms, from 150 to 200 ms, are compared, well after the crossfade.
        for (size_t i = 7200; i < 9600; ++i)
            ASSERT_NEAR (switched[i], fresh[i], 1.0e-5f) << modeNames[c.from] << " to " << modeNames[c.to];
    }
}

TEST (Clipper, RandomModeChangesAndWildInputsStayFinite)
{
    HighQualityClipper clipper;
    clipper.prepare ({fs, (juce::uint32)clipperBlockSize, 2});
    std::mt19937 random (5);
    std::uniform_real_distribution<float> level (-30.0f, 30.0f);
    juce::AudioBuffer<float> buffer (2, clipperBlockSize);

    for (int block = 0; block < 400; ++block)
    {
        // Every seventh block picks headroom 0 or -12 dB and any of the six modes, never bypass.
        if (block % 7 == 0)
            clipper.setParameters (false, -12.0f * (float)(random() % 2), (int)(random() % 6));

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < clipperBlockSize; ++i)
                buffer.setSample (c, i, block % 3 == 0 ? 20.0f : level (random));

        // The count is drawn from 0 to 512 inclusive, so empty and partial blocks occur. The check
        // then covers the whole buffer, including samples left unprocessed.
        clipper.process (buffer, (int)(random() % (clipperBlockSize + 1)));

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < clipperBlockSize; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));
    }
}

TEST (Clipper, PreparingAgainRebuildsTheSameOversampler)
{
    // A preparation that added stages to the earlier ones would change the HQ output.
    Clipper clipper (hqSaturation, 0.0f);
    // The first render from a freshly built clipper.
    const auto first = clipper.render (4096, sine (3000.0, 2.0f));

    // Three further preparations with the same spec.
    for (int i = 0; i < 3; ++i)
        clipper.clipper.prepare ({fs, (juce::uint32)clipperBlockSize, 2});

    // The sine restarts at sample 0, so equality needs the preparations to leave the clipper, its
    // HQ mode included, as the constructor did.
    const auto again = clipper.render (4096, sine (3000.0, 2.0f));
    EXPECT_EQ (first, again);
}
