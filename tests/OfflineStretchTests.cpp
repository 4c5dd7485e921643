#include "StretchLevels.h"
#include "dsp/OfflineStretch.h"
#include "processor/StretcherThread.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

using namespace stretch_levels;

namespace
{
juce::AudioBuffer<float> render (
    const juce::AudioBuffer<float>& input, double ratio, double semitones, bool split, double pieceSeconds = 8.0,
    const std::function<bool()>& stop = [] { return false; })
{
    offline_stretch::Settings settings;
    settings.sampleRate = offlineRate;
    settings.timeRatio = ratio;
    settings.pitchScale = std::pow (2.0, semitones / 12.0);
    settings.options = AmbrelAudioProcessor::StretcherThread::stretcherOptions;
    settings.split = split;
    settings.pieceSeconds = pieceSeconds;
    settings.maxWorkers = 4;

    juce::AudioBuffer<float> output (2, (int)std::llround (input.getNumSamples() * ratio));
    output.clear();
    offline_stretch::stretch (input, output, settings, stop);
    return output;
}

double waveformDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int length)
{
    double energy = 0.0, difference = 0.0;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
        {
            energy += (double)a.getSample (ch, i) * a.getSample (ch, i);
            difference += std::pow ((double)a.getSample (ch, i) - b.getSample (ch, i), 2.0);
        }

    return stretch_levels::decibels (difference) - stretch_levels::decibels (energy);
}
} // namespace

// The split pass against the whole pass, with the tolerance taken from the whole pass itself: moving
// the impulse by one sample (21 us) gives a new waveform altogether (a different block feed changes it
// by -9 to -2 dB), since the stretcher's frames fall elsewhere, while the level over time and over
// frequency stay within a tenth of a dB or so. The split pass must keep the level within 0.3 dB in every
// quarter second and in every third-octave band beyond what chance gives: its pieces start the noise
// anew, and a narrow low band measured over a short render is uncertain by more than that.
TEST (OfflineStretch, SplitPassKeepsTheWholePassLevelsInTimeAndFrequency)
{
    struct Case
    {
        double seconds, ratio, semitones, pieceSeconds;
    };

    const Case cases[] = {
        {3.0, 1.5, 5.0, 8.0}, // channels apart, one time piece
        {3.0, 0.5, -12.0, 8.0},
        {5.0, 1.5, 5.0, 8.0},   // and two time pieces, the second starting 0.5 dB louder than the first ends
        {6.0, 2.0, -12.0, 8.0}, // two pieces that agree: a plain resampling
        {16.0, 1.0, 7.0, 8.0},
        {12.0, 0.75, -5.0, 4.0}, // three
    };
    constexpr double tolerance = 0.3;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.seconds << " s, ratio " << c.ratio << ", " << c.semitones
                                         << " st, pieces of " << c.pieceSeconds << " s");
        const auto input = decayingNoise (c.seconds);
        const auto whole = render (input, c.ratio, c.semitones, false);
        const auto split = render (input, c.ratio, c.semitones, true, c.pieceSeconds);

        // The same impulse one sample later, its stretch moved back into place.
        juce::AudioBuffer<float> moved (2, input.getNumSamples());
        moved.clear();
        for (int ch = 0; ch < 2; ++ch)
            moved.copyFrom (ch, 1, input, ch, 0, input.getNumSamples() - 1);
        const auto movedWhole = render (moved, c.ratio, c.semitones, false);
        juce::AudioBuffer<float> own (2, movedWhole.getNumSamples());
        own.clear();
        const int shift = (int)std::lround (c.ratio);
        for (int ch = 0; ch < 2; ++ch)
            own.copyFrom (ch, 0, movedWhole, ch, shift, movedWhole.getNumSamples() - shift);

        const int length = whole.getNumSamples() - 8192;
        const auto reference = measure (whole, length), ofSplit = measure (split, length),
                   ofOwn = measure (own, length);
        const double ownTime = largestDifference (reference.inTime, ofOwn.inTime);
        const double ownBands = largestDifference (reference.inBands, ofOwn.inBands, reference.bandUncertainty);
        const double splitTime = largestDifference (reference.inTime, ofSplit.inTime);
        const double splitBands = largestDifference (reference.inBands, ofSplit.inBands, reference.bandUncertainty);

        std::printf ("  %.0f s ratio %.2f %+.0f st pieces %.1f s: waveform difference own %.1f dB, split %.1f dB;"
                     " largest level difference in time own %.3f, split %.3f dB; in bands own %.3f, split %.3f dB\n",
                     c.seconds, c.ratio, c.semitones, c.pieceSeconds, waveformDifference (whole, own, length),
                     waveformDifference (whole, split, length), ownTime, splitTime, ownBands, splitBands);

        ASSERT_EQ (split.getNumSamples(), whole.getNumSamples());
        EXPECT_LT (ownTime, tolerance);
        EXPECT_LT (ownBands, tolerance);
        EXPECT_LT (splitTime, tolerance);
        EXPECT_LT (splitBands, tolerance);

        // The crossfades neither dip nor swell: every 50 ms of the split keeps the whole pass's level
        // within 1.5 dB (differently phased noise measured over such windows varies by about 1 dB).
        for (int ch = 0; ch < 2; ++ch)
        {
            const int window = 2400;
            for (int start = 0; start + window <= length / 2; start += window)
            {
                const double a = whole.getRMSLevel (ch, start, window), b = split.getRMSLevel (ch, start, window);
                ASSERT_LT (std::abs (20.0 * std::log10 (b / a)), 1.5) << "channel " << ch << " at " << start;
            }
        }
    }
}

TEST (OfflineStretch, MonoImpulseGivesTwoEqualChannels)
{
    auto input = decayingNoise (2.0);
    input.copyFrom (1, 0, input, 0, 0, input.getNumSamples());
    const auto split = render (input, 1.25, -3.0, true, 0.5);

    for (int i = 0; i < split.getNumSamples(); ++i)
        ASSERT_EQ (split.getSample (0, i), split.getSample (1, i)) << i;

    EXPECT_GT (split.getRMSLevel (0, 0, split.getNumSamples()), 0.05f);
}

// Mean frequency of a steady tone from its upward zero crossings, placed between samples.
double toneFrequency (const float* x, int begin, int end)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;

    for (int i = begin; i + 1 < end; ++i)
    {
        if (x[i] < 0.0f && x[i + 1] >= 0.0f)
        {
            const double at = i + (double)x[i] / ((double)x[i] - x[i + 1]);
            first = first < 0.0 ? at : first;
            last = at;
            ++crossings;
        }
    }

    return crossings > 1 ? (crossings - 1) * offlineRate / (last - first) : 0.0;
}

// The pitch is the equal-tempered interval to well within a tenth of a cent, and the tone stays as pure
// as the stretcher makes it (the limits are 3 dB above what it gives; stretching blurs a tone more than
// shifting it): the resampler runs at a nearby simple fraction, never at a rough one.
TEST (OfflineStretch, PitchedSineKeepsItsIntervalAndPurity)
{
    struct Case
    {
        double ratio, semitones, offToneLimit;
    };

    for (const auto& c : {Case{1.0, 5.0, -45.0}, Case{1.5, 5.0, -27.0}, Case{1.0, -7.0, -43.0}, Case{0.75, 1.0, -42.0},
                          Case{1.25, -11.0, -42.0}})
    {
        SCOPED_TRACE (testing::Message() << "ratio " << c.ratio << ", " << c.semitones << " st");
        const double frequency = 1000.0;
        juce::AudioBuffer<float> input (2, (int)(2.0 * offlineRate));

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
                input.setSample (
                    ch, i, 0.5f * (float)std::sin (juce::MathConstants<double>::twoPi * frequency * i / offlineRate));

        const auto output = render (input, c.ratio, c.semitones, true);
        const int begin = output.getNumSamples() / 4, end = output.getNumSamples() * 3 / 4;
        const double expected = frequency * std::pow (2.0, c.semitones / 12.0);

        for (int ch = 0; ch < 2; ++ch)
        {
            const double cents = 1200.0 * std::log2 (toneFrequency (output.getReadPointer (ch), begin, end) / expected);
            EXPECT_LT (std::abs (cents), 0.05) << "channel " << ch;

            // Power more than four bins (47 Hz) from the tone, against all of it.
            constexpr int order = 12, size = 1 << order;
            PlannerSafeFft fft (order);
            std::vector<float> frame (2 * size);
            const int toneBin = (int)std::lround (expected * size / offlineRate);
            double near = 0.0, far = 0.0;

            for (int start = begin; start + size <= end; start += size / 2)
            {
                for (int i = 0; i < size; ++i)
                    frame[(size_t)i] = output.getSample (ch, start + i) *
                                       (0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float)i / size));

                fft.performFrequencyOnlyForwardTransform (frame.data(), true);

                for (int k = 0; k <= size / 2; ++k)
                    (std::abs (k - toneBin) <= 4 ? near : far) += (double)frame[(size_t)k] * frame[(size_t)k];
            }

            const double residual = 10.0 * std::log10 (std::max (1.0e-30, far) / (near + far));
            std::printf ("  ratio %.2f %+.0f st channel %d: %+.4f cents, off-tone %.1f dB\n", c.ratio, c.semitones, ch,
                         cents, residual);
            EXPECT_LT (residual, c.offToneLimit) << "channel " << ch;
        }
    }
}

// Where two time pieces meet, a steady tone keeps its level and purity: two stretchers started apart give it in
// different phases, and a crossfade between opposite phases would leave a hole (up to 15 dB deep) and a burst of
// sidebands. A pure tone and one with harmonics, over two and three pieces.
TEST (OfflineStretch, SteadyTonesKeepTheirLevelAndPurityWherePiecesMeet)
{
    struct Case
    {
        double fundamental;
        int harmonics;
        double seconds, ratio, semitones, pieceSeconds;
    };

    const Case cases[] = {
        {1000.0, 1, 5.5, 1.5, 5.0, 2.75}, {1000.0, 1, 5.0, 1.0, 5.0, 2.5}, {1000.0, 1, 5.0, 1.5, 5.0, 8.0}, // halved
        {1000.0, 1, 5.0, 1.0, 5.0, 8.0},  {110.0, 8, 6.0, 1.5, 5.0, 3.0},  {110.0, 8, 9.0, 0.75, -5.0, 3.0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.fundamental << " Hz x" << c.harmonics << ", " << c.seconds << " s, ratio "
                                         << c.ratio << ", " << c.semitones << " st");
        juce::AudioBuffer<float> input (2, (int)std::lround (c.seconds * offlineRate));

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
            {
                double x = 0.0;
                for (int h = 1; h <= c.harmonics; ++h)
                    x += std::sin (juce::MathConstants<double>::twoPi * h * c.fundamental * i / offlineRate +
                                   0.7 * h * h + ch) /
                         h;
                input.setSample (ch, i, (float)(0.3 * x));
            }

        const auto whole = render (input, c.ratio, c.semitones, false);
        const auto split = render (input, c.ratio, c.semitones, true, c.pieceSeconds);
        ASSERT_EQ (split.getNumSamples(), whole.getNumSamples());

        offline_stretch::Settings settings;
        settings.sampleRate = offlineRate;
        settings.timeRatio = c.ratio;
        settings.pieceSeconds = c.pieceSeconds;
        const int numPieces = offline_stretch::numTimePieces (input.getNumSamples(), settings);
        ASSERT_GT (numPieces, 1);

        const double pitch = std::pow (2.0, c.semitones / 12.0);
        constexpr int order = 12, size = 1 << order;
        PlannerSafeFft fft (order);
        std::vector<float> frame (2 * size);

        // Power more than four bins from every partial against all of it, in one window.
        const auto offTone = [&] (const juce::AudioBuffer<float>& b, int ch, int start)
        {
            for (int i = 0; i < size; ++i)
                frame[(size_t)i] = b.getSample (ch, start + i) *
                                   (0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float)i / size));

            fft.performFrequencyOnlyForwardTransform (frame.data(), true);
            double near = 0.0, far = 0.0;

            for (int k = 0; k <= size / 2; ++k)
            {
                bool isNear = false;
                for (int h = 1; h <= c.harmonics; ++h)
                    isNear = isNear || std::abs (k - h * c.fundamental * pitch * size / offlineRate) <= 4.0;
                (isNear ? near : far) += (double)frame[(size_t)k] * frame[(size_t)k];
            }

            return 10.0 * std::log10 (std::max (1.0e-30, far) / (near + far));
        };

        // Spread of the levels over whole periods (about 10 ms) within 0.2 s either side of a point.
        const double period = offlineRate / (c.fundamental * pitch);
        const int window = (int)std::lround (std::ceil (0.01 * offlineRate / period) * period);
        const auto spread = [window] (const juce::AudioBuffer<float>& b, int ch, int centre)
        {
            const int reach = (int)(0.2 * offlineRate);
            double lo = 1.0e9, hi = -1.0e9;

            for (int start = centre - reach; start + window <= centre + reach; start += window / 2)
            {
                const double level = 20.0 * std::log10 (b.getRMSLevel (ch, start, window) + 1.0e-12f);
                lo = std::min (lo, level);
                hi = std::max (hi, level);
            }

            return hi - lo;
        };

        for (int k = 1; k < numPieces; ++k)
        {
            const int join = (int)std::llround ((double)(input.getNumSamples() * (juce::int64)k / numPieces) * c.ratio);
            const int away = join - (int)(0.75 * offlineRate);

            for (int ch = 0; ch < 2; ++ch)
            {
                const double spreadWhole = spread (whole, ch, join), spreadSplit = spread (split, ch, join);
                const double offAway = offTone (split, ch, away - size / 2),
                             offJoin = offTone (split, ch, join - size / 2),
                             offWhole = offTone (whole, ch, join - size / 2);
                std::printf ("  %.0f Hz x%d ratio %.2f %+.0f st join %d channel %d: level spread whole %.2f, "
                             "split %.2f dB; off-tone whole %.1f, split away %.1f, at join %.1f dB\n",
                             c.fundamental, c.harmonics, c.ratio, c.semitones, k, ch, spreadWhole, spreadSplit,
                             offWhole, offAway, offJoin);
                EXPECT_LT (spreadSplit, spreadWhole + 0.5) << "join " << k << ", channel " << ch;
                EXPECT_LT (offJoin, std::max (offAway, offWhole) + 3.0) << "join " << k << ", channel " << ch;
            }
        }
    }
}

// Stretchers are kept between passes and reset: a pass after one at the same ratios that was stopped
// halfway sounds exactly as the first, whose stretchers were new.
TEST (OfflineStretch, KeptStretchersGiveTheSameOutputAsNewOnes)
{
    const auto input = decayingNoise (5.0);
    render (input, 0.75, -3.0, true, 2.0);
    const auto first = render (input, 1.5, 5.0, true, 2.0);

    render (input, 1.5, 5.0, true, 2.0, [polls = std::make_shared<std::atomic<int>> (0)] { return ++*polls > 40; });
    const auto again = render (input, 1.5, 5.0, true, 2.0);
    ASSERT_EQ (again.getNumSamples(), first.getNumSamples());

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < first.getNumSamples(); ++i)
            ASSERT_EQ (again.getSample (ch, i), first.getSample (ch, i)) << "channel " << ch << " at " << i;
}

// The pass writes every sample of its output, so an output full of old samples (here NaN) comes out as
// one cleared first; past the stretch's own length it is silent.
TEST (OfflineStretch, WritesEverySampleOfAnOutputNotClearedFirst)
{
    struct Case
    {
        const char* name;
        double seconds;
        bool split;
        double pieceSeconds;
    };

    const Case cases[] = {{"whole", 2.0, false, 8.0}, {"one piece", 2.0, true, 8.0}, {"three pieces", 6.0, true, 2.0}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto input = decayingNoise (c.seconds);
        const auto cleared = render (input, 1.25, 3.0, c.split, c.pieceSeconds);

        offline_stretch::Settings settings;
        settings.sampleRate = offlineRate;
        settings.timeRatio = 1.25;
        settings.pitchScale = std::pow (2.0, 3.0 / 12.0);
        settings.options = AmbrelAudioProcessor::StretcherThread::stretcherOptions;
        settings.split = c.split;
        settings.pieceSeconds = c.pieceSeconds;
        settings.maxWorkers = 4;

        const int extra = 3000;
        juce::AudioBuffer<float> stale (2, cleared.getNumSamples() + extra);

        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (stale.getWritePointer (ch), std::numeric_limits<float>::quiet_NaN(),
                                               stale.getNumSamples());

        ASSERT_TRUE (offline_stretch::stretch (input, stale, settings, [] { return false; }));

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < cleared.getNumSamples(); ++i)
                ASSERT_EQ (stale.getSample (ch, i), cleared.getSample (ch, i)) << "channel " << ch << " at " << i;

            for (int i = cleared.getNumSamples(); i < stale.getNumSamples(); ++i)
                ASSERT_EQ (stale.getSample (ch, i), 0.0f) << "channel " << ch << " at " << i;
        }
    }
}

// A stop request ends every worker within a few Rubber Band calls, and nothing is left running.
TEST (OfflineStretchThreads, StopEndsEveryWorkerPromptly)
{
    const auto input = decayingNoise (30.0);
    std::atomic<bool> stop{false};
    bool finished = true;

    std::thread caller (
        [&]
        {
            offline_stretch::Settings settings;
            settings.sampleRate = offlineRate;
            settings.timeRatio = 1.5;
            settings.pitchScale = 1.2;
            settings.options = AmbrelAudioProcessor::StretcherThread::stretcherOptions;
            settings.pieceSeconds = 2.0;
            settings.maxWorkers = 4;
            juce::AudioBuffer<float> output (2, (int)(input.getNumSamples() * 1.5));
            finished = offline_stretch::stretch (input, output, settings, [&] { return stop.load(); });
        });

    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    const auto asked = std::chrono::steady_clock::now();
    stop = true;
    caller.join();
    const double waited = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - asked).count();

    // Running on, the pass would take seconds more.
    EXPECT_FALSE (finished);
    EXPECT_LT (waited, 2000.0);
}
