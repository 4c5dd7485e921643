#include "../dsp/PitchShiftDelay.h"
#include "../dsp/RubberBandPitchShifter.h"
#include "AllocationCounter.h"
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <sys/resource.h>
#include <vector>

namespace
{
using Signal = std::vector<float>;
constexpr double pi = juce::MathConstants<double>::pi;

struct Stereo
{
    Signal left, right;
};

// Settings of a delay under test; the defaults give one clean echo at the set time.
struct DelaySettings
{
    float timeMs = 200.0f, width = 0.0f, quality = 1.0f, feedback = 0.0f;
    float modRate = 1.0f, modAmount = 0.0f, lowCut = 20.0f, highCut = 18000.0f, mix = 1.0f;
    float pitch = 0.0f;
    bool digital = true, pitchInFeedback = false;
};

void apply (PitchShiftDelay& delay, const DelaySettings& s)
{
    delay.setDelayTime (s.timeMs);
    delay.setTimeWidth (s.width);
    delay.setDigitalMode (s.digital);
    delay.setQuality (s.quality);
    delay.setFeedback (s.feedback);
    delay.setCuts (s.lowCut, s.highCut);
    delay.setModulation (s.modRate, s.modAmount);
    delay.setPitch (s.pitch, s.pitchInFeedback);
    delay.setMix (s.mix);
}

std::unique_ptr<PitchShiftDelay> makeDelay (double rate, const DelaySettings& s, int block = 512)
{
    auto delay = std::make_unique<PitchShiftDelay>();
    apply (*delay, s);
    delay->prepare ({rate, (juce::uint32)block, 2});
    return delay;
}

// Runs both channels through the delay in blocks; returns the output.
Stereo render (PitchShiftDelay& delay, const Signal& left, const Signal& right, int block = 512)
{
    Stereo out{left, right};
    juce::AudioBuffer<float> buffer (2, block);

    for (size_t start = 0; start < left.size(); start += (size_t)block)
    {
        const int n = (int)std::min ((size_t)block, left.size() - start);
        buffer.clear();
        std::copy_n (left.data() + start, n, buffer.getWritePointer (0));
        std::copy_n (right.data() + start, n, buffer.getWritePointer (1));
        delay.process (buffer, n);
        std::copy_n (buffer.getReadPointer (0), n, out.left.data() + start);
        std::copy_n (buffer.getReadPointer (1), n, out.right.data() + start);
    }

    return out;
}

Signal noiseBurst (double rate, double seconds, double burstSeconds, unsigned seed = 3)
{
    Signal x ((size_t)(rate * seconds), 0.0f);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);

    for (size_t i = 0; i < (size_t)(rate * burstSeconds); ++i)
        x[i] = dist (random);

    return x;
}

// A small 1 kHz tone (or any frequency) under a Hann window, starting at sample 0.
Signal toneBurst (double rate, double seconds, double burstSeconds, double hz = 1000.0, float amplitude = 0.05f)
{
    Signal x ((size_t)(rate * seconds), 0.0f);
    const auto length = (size_t)(rate * burstSeconds);

    for (size_t i = 0; i < length; ++i)
    {
        const double window = 0.5 - 0.5 * std::cos (2.0 * pi * (double)i / (double)length);
        x[i] = (float)(amplitude * window * std::sin (2.0 * pi * hz * (double)i / rate));
    }

    return x;
}

// Lag (samples) in [from, to] where the output best matches the input.
int bestLag (const Signal& in, const Signal& out, int from, int to)
{
    int best = from;
    double bestValue = -1.0e300;

    for (int lag = from; lag <= to; ++lag)
    {
        double sum = 0.0;

        for (size_t i = 0; i + (size_t)lag < out.size() && i < in.size(); ++i)
            sum += (double)in[i] * out[i + (size_t)lag];

        if (sum > bestValue)
        {
            bestValue = sum;
            best = lag;
        }
    }

    return best;
}

double rms (const Signal& x, size_t from, size_t length)
{
    double sum = 0.0;

    for (size_t i = from; i < std::min (x.size(), from + length); ++i)
        sum += (double)x[i] * x[i];

    return std::sqrt (sum / (double)length);
}

// Frequency from the interpolated rising zero crossings of the louder middle half of a window.
double frequencyOf (const Signal& x, size_t from, size_t length, double rate)
{
    std::vector<double> crossings;

    for (size_t i = from + length / 4; i + 1 < std::min (x.size(), from + 3 * length / 4); ++i)
        if (x[i] < 0.0f && x[i + 1] >= 0.0f)
            crossings.push_back ((double)i + (double)(-x[i] / (x[i + 1] - x[i])));

    if (crossings.size() < 2)
        return 0.0;

    return rate * (double)(crossings.size() - 1) / (crossings.back() - crossings.front());
}

// Centre (samples) of the energy in [from, from + length).
double energyCentre (const Signal& x, size_t from, size_t length)
{
    double weighted = 0.0, total = 0.0;

    for (size_t i = from; i < std::min (x.size(), from + length); ++i)
    {
        const double e = (double)x[i] * x[i];
        weighted += e * (double)i;
        total += e;
    }

    return total > 0.0 ? weighted / total : -1.0;
}

Signal gaussianTone (double rate, double seconds, double centreSeconds, double widthSeconds, double hz = 1000.0)
{
    Signal x ((size_t)(rate * seconds), 0.0f);

    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = (double)i / rate - centreSeconds;
        x[i] = (float)(0.2 * std::exp (-0.5 * (t / (widthSeconds / 4.0)) * (t / (widthSeconds / 4.0))) *
                       std::sin (2.0 * pi * hz * (double)i / rate));
    }

    return x;
}

bool allFinite (const Signal& x)
{
    return std::all_of (x.begin(), x.end(), [] (float v) { return std::isfinite (v); });
}
} // namespace

//==============================================================================
TEST (PitchShiftDelay, OversamplingFactorFollowsHostRateAndSurvivesSecondPreparation)
{
    const std::pair<double, int> cases[] = {{8000.0, 16}, {11025.0, 16}, {16000.0, 8}, {22050.0, 4}, {32000.0, 2},
                                            {44100.0, 2}, {48000.0, 2},  {88200.0, 1}, {96000.0, 1}, {192000.0, 1}};
    PitchShiftDelay delay;

    for (const auto& [rate, factor] : cases)
    {
        for (int pass = 0; pass < 2; ++pass)
        {
            delay.prepare ({rate, 256, 2});
            EXPECT_EQ (delay.getOversamplingFactor(), factor) << rate << " pass " << pass;
            EXPECT_DOUBLE_EQ (delay.getOversampledRate(), rate * factor);
        }

        // The oversampler really runs at that factor: a block comes back finite and delayed only.
        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        buffer.setSample (0, 0, 1.0f);
        delay.process (buffer, 256);
        EXPECT_TRUE (std::isfinite (buffer.getMagnitude (0, 256)));
    }
}

TEST (PitchShiftDelay, EchoArrivesAtSetTimeAtEveryRate)
{
    for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0})
    {
        int offsets[2]{};

        for (int t = 0; t < 2; ++t)
        {
            DelaySettings settings;
            settings.timeMs = t == 0 ? 100.0f : 1000.0f;
            auto delay = makeDelay (rate, settings);
            const auto input = noiseBurst (rate, settings.timeMs * 0.001 + 0.1, 0.05);
            const auto out = render (*delay, input, input);
            const int set = (int)std::lround (settings.timeMs * 0.001 * rate);
            const int lag = bestLag (input, out.left, set - (int)(0.002 * rate), set + (int)(0.002 * rate));
            offsets[t] = lag - set;

            EXPECT_GE (offsets[t], 0) << rate << " Hz, " << settings.timeMs << " ms";
            EXPECT_LT (offsets[t], 0.00025 * rate) << rate << " Hz, " << settings.timeMs << " ms";
            EXPECT_EQ (bestLag (input, out.right, lag - 5, lag + 5), lag);
        }

        EXPECT_NEAR (offsets[0], offsets[1], 1) << rate;
    }
}

// After letGo, however much of the lines was flushed before the next block (none, a part, all of it), the
// delay plays new input exactly as one prepared afresh: no old echo, every echo at its time.
TEST (PitchShiftDelay, LettingGoLeavesNothingOldWhateverPartWasFlushed)
{
    const double rate = 48000.0;
    DelaySettings settings;
    // A time near the longest, so the oldest part of the lines is read back first.
    settings.timeMs = 3900.0f;
    settings.feedback = 0.6f;
    const auto old = noiseBurst (rate, 4.5, 4.5, 5);
    const auto input = noiseBurst (rate, 4.2, 0.05, 7);
    auto fresh = makeDelay (rate, settings);
    const auto expected = render (*fresh, input, input);

    for (const int flushedBlocks : {0, 2, 40, -1})
    {
        auto delay = makeDelay (rate, settings);
        render (*delay, old, old);
        delay->letGo();

        for (int b = 0; flushedBlocks < 0 ? !delay->linesFlushed() : b < flushedBlocks; ++b)
            delay->flushLines (512);

        const auto out = render (*delay, input, input);
        float worst = 0.0f, peak = 0.0f;

        for (size_t i = 0; i < input.size(); ++i)
        {
            worst = std::max (
                {worst, std::abs (out.left[i] - expected.left[i]), std::abs (out.right[i] - expected.right[i])});
            peak = std::max (peak, std::abs (expected.left[i]));
        }

        EXPECT_GT (peak, 0.01f);
        EXPECT_LE (worst, 1.0e-6f * peak) << flushedBlocks << " blocks flushed";
    }
}

TEST (PitchShiftDelay, WidthSpreadsLeftAndRightTimes)
{
    struct Case
    {
        float width, left, right;
    };
    const Case cases[] = {{1.0f, 0.5f, 1.5f}, {-1.0f, 1.5f, 0.5f}, {0.5f, 0.75f, 1.25f}, {0.0f, 1.0f, 1.0f}};
    const double rate = 48000.0;

    for (const auto& c : cases)
    {
        DelaySettings settings;
        settings.width = c.width;
        auto delay = makeDelay (rate, settings);
        const auto input = noiseBurst (rate, 0.45, 0.03);
        const auto out = render (*delay, input, input);
        const double t = 0.2 * rate;

        EXPECT_NEAR (bestLag (input, out.left, 1, (int)(0.4 * rate)), c.left * t, 0.00025 * rate) << c.width;
        EXPECT_NEAR (bestLag (input, out.right, 1, (int)(0.4 * rate)), c.right * t, 0.00025 * rate) << c.width;
    }
}

TEST (PitchShiftDelay, FeedbackRepeatsHalveAndOverUnityStaysBounded)
{
    const double rate = 48000.0;
    DelaySettings settings;
    settings.feedback = 0.5f;
    settings.timeMs = 150.0f;
    auto delay = makeDelay (rate, settings);
    const auto input = toneBurst (rate, 0.7, 0.05, 1000.0, 0.01f);
    const auto out = render (*delay, input, input);
    const auto t = (size_t)(0.15 * rate), length = (size_t)(0.05 * rate);
    const double reference = rms (input, 0, length);
    const double expected[] = {0.0, -6.02, -12.04};

    for (int repeat = 1; repeat <= 3; ++repeat)
    {
        const double level = 20.0 * std::log10 (rms (out.left, (size_t)repeat * t, length) / reference);
        EXPECT_NEAR (level, expected[repeat - 1], 0.3) << "repeat " << repeat;
    }

    settings.feedback = 1.1f;
    auto loud = makeDelay (rate, settings);
    const auto longInput = noiseBurst (rate, 30.0, 0.5);
    const auto longOut = render (*loud, longInput, longInput);
    ASSERT_TRUE (allFinite (longOut.left) && allFinite (longOut.right));
    const auto lastSecond = longOut.left.size() - (size_t)rate;
    EXPECT_LT (juce::FloatVectorOperations::findMaximum (longOut.left.data(), (int)longOut.left.size()), 5.0f);
    EXPECT_GT (rms (longOut.left, lastSecond, (size_t)rate), 0.01); // still ringing, not silenced
}

TEST (PitchShiftDelay, PitchedEchoesHaveShiftedFrequency)
{
    const double rate = 48000.0;
    const std::pair<float, double> cases[] = {
        {-12.0f, 500.0}, {-7.0f, 667.4}, {1.0f, 1059.5}, {7.0f, 1498.3}, {12.0f, 2000.0}};

    for (const auto& [semitones, hz] : cases)
    {
        DelaySettings settings;
        settings.timeMs = 300.0f;
        settings.pitch = semitones;
        auto delay = makeDelay (rate, settings);
        const auto input = toneBurst (rate, 0.55, 0.2, 1000.0, 0.1f);
        const auto out = render (*delay, input, input);
        EXPECT_NEAR (frequencyOf (out.left, (size_t)(0.3 * rate), (size_t)(0.2 * rate), rate), hz, hz * 0.005)
            << semitones;
        EXPECT_NEAR (frequencyOf (out.right, (size_t)(0.3 * rate), (size_t)(0.2 * rate), rate), hz, hz * 0.005)
            << semitones;
    }
}

TEST (PitchShiftDelay, PitchInsideLoopClimbsPerRepeatOutsideItStays)
{
    const double rate = 48000.0;

    for (const bool inLoop : {true, false})
    {
        DelaySettings settings;
        settings.timeMs = 300.0f;
        settings.pitch = 7.0f;
        settings.feedback = 0.9f;
        settings.pitchInFeedback = inLoop;
        auto delay = makeDelay (rate, settings);
        const auto input = toneBurst (rate, 1.15, 0.2, 1000.0, 0.1f);
        const auto out = render (*delay, input, input);
        const double climbing[] = {1498.3, 2244.9, 3363.6};

        for (int repeat = 1; repeat <= 3; ++repeat)
        {
            const double expected = inLoop ? climbing[repeat - 1] : 1498.3;
            const double measured = frequencyOf (out.left, (size_t)(repeat * 0.3 * rate), (size_t)(0.2 * rate), rate);
            EXPECT_NEAR (measured, expected, expected * 0.004)
                << (inLoop ? "in loop" : "outside") << " repeat " << repeat;
        }
    }
}

TEST (PitchShiftDelay, PitchedEchoKeepsItsTimeAcrossStretcherChoiceAndPitchChange)
{
    const double rate = 48000.0;
    const double width = 0.02;

    struct Case
    {
        float timeMs, pitch;
        bool changePitchFirst;
    };
    // 100 ms uses the short stretcher, 400 ms the long one (the threshold lies near 110 ms at +7).
    const Case cases[] = {{100.0f, 7.0f, false},   {400.0f, 7.0f, false}, {100.0f, -12.0f, false},
                          {400.0f, -12.0f, false}, {100.0f, 7.0f, true},  {400.0f, 12.0f, true}};

    for (const auto& c : cases)
    {
        DelaySettings settings;
        settings.timeMs = c.timeMs;
        settings.pitch = c.changePitchFirst ? -5.0f : c.pitch;
        auto delay = makeDelay (rate, settings);

        if (c.changePitchFirst)
        {
            // Some audio at another pitch, then the new pitch right before the pulse.
            const auto warm = noiseBurst (rate, 0.3, 0.3);
            render (*delay, warm, warm);
            settings.pitch = c.pitch;
            apply (*delay, settings);
            const auto silence = Signal ((size_t)(rate * 0.6), 0.0f);
            render (*delay, silence, silence); // the old echoes pass
        }

        EXPECT_EQ (delay->getPitchShifter().isUsingLongStretch(), c.timeMs > 200.0f);
        const double centre = 0.05;
        const auto input = gaussianTone (rate, centre + c.timeMs * 0.001 + 0.1, centre, width);
        const auto out = render (*delay, input, input);
        const double arrival =
            energyCentre (out.left, (size_t)(rate * (centre + c.timeMs * 0.001 - 0.03)), (size_t)(0.06 * rate));
        const double expected = (centre + c.timeMs * 0.001) * rate;
        EXPECT_NEAR (arrival, expected, 0.006 * rate) << c.timeMs << " ms at " << c.pitch;
        EXPECT_EQ (delay->getPitchShifter().getUnderrunCount(), 0u) << c.timeMs << " ms at " << c.pitch;
    }
}

TEST (PitchShiftDelay, TimeShorterThanShifterLatencyEchoesAtLatency)
{
    const double rate = 48000.0;
    DelaySettings settings;
    settings.timeMs = 5.0f;
    settings.pitch = -12.0f;
    auto delay = makeDelay (rate, settings);
    const double latencySeconds = delay->getPitchShifter().getLatency() / delay->getOversampledRate();
    ASSERT_GT (latencySeconds, 0.02);

    const double centre = 0.05;
    const auto input = gaussianTone (rate, 0.25, centre, 0.02);
    const auto out = render (*delay, input, input);
    const double arrival = energyCentre (out.left, 0, out.left.size()) / rate;
    EXPECT_NEAR (arrival, centre + latencySeconds, 0.006);
}

TEST (PitchShiftDelay, AnalogueAtFullQualityIsDeterministicAtZeroItIsNot)
{
    const double rate = 48000.0;

    for (const float quality : {1.0f, 0.0f})
    {
        DelaySettings settings;
        settings.digital = false;
        settings.quality = quality;
        settings.feedback = 0.6f;
        settings.modAmount = 0.3f;
        settings.timeMs = 50.0f;
        auto first = makeDelay (rate, settings);
        auto second = makeDelay (rate, settings);
        const auto input = noiseBurst (rate, 0.5, 0.1);
        const auto a = render (*first, input, input);
        const auto b = render (*second, input, input);
        EXPECT_EQ (a.left == b.left && a.right == b.right, quality == 1.0f) << quality;
        EXPECT_TRUE (allFinite (a.left) && allFinite (b.left));
    }
}

TEST (PitchShiftDelay, LowDigitalQualityReadsWholeSamples)
{
    const double rate = 48000.0;

    for (const float quality : {0.2f, 0.5f})
    {
        DelaySettings settings;
        settings.quality = quality;
        settings.modAmount = 0.8f;
        settings.modRate = 3.0f;
        auto delay = makeDelay (rate, settings);
        const auto input = noiseBurst (rate, 0.1, 0.1);
        int fractional = 0;

        for (size_t start = 0; start + 512 <= input.size(); start += 512)
        {
            render (*delay, Signal (input.begin() + (long)start, input.begin() + (long)start + 512),
                    Signal (input.begin() + (long)start, input.begin() + (long)start + 512));
            const auto* positions = delay->getReadPositions().getReadPointer (0);

            for (int i = 0; i < 512; ++i)
                fractional += positions[i] != std::round (positions[i]) ? 1 : 0;
        }

        if (quality < 0.33f)
            EXPECT_EQ (fractional, 0);
        else
            EXPECT_GT (fractional, 1000);
    }
}

// A prepared delay's lines are in memory before audio runs: the first pass through its four-second lines takes
// no page faults on the audio thread (each one can stall a call for a good part of a small block).
TEST (PitchShiftDelay, FirstPassThroughTheLinesFaultsNoMemoryIn)
{
    const double rate = 48000.0;
    const int block = 64;
    DelaySettings settings;
    settings.timeMs = 900.0f;
    settings.feedback = 0.5f;
    auto delay = makeDelay (rate, settings, block);
    juce::Random random (5);
    juce::AudioBuffer<float> buffer (2, block);
    const auto faults = []
    {
        rusage usage{};
        getrusage (RUSAGE_THREAD, &usage);
        return usage.ru_minflt + usage.ru_majflt;
    };
    long before = 0;

    for (int b = 0; b < (int)(4.5 * rate / block); ++b)
    {
        // The first calls may touch the code and the stack for the first time.
        if (b == 10)
            before = faults();

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample (c, i, random.nextFloat() - 0.5f);

        delay->process (buffer, block);
    }

    // Without the lines in memory: one fault per page of each line, about a thousand.
    EXPECT_LE (faults() - before, 20);
}

TEST (PitchShiftDelay, NoiseSoakWithPitchChangesAndStretcherSwitches)
{
    // Ten minutes of audio in the plain build; sanitizers slow the shifter down too much for that.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const double seconds = 60.0;
#else
    const double seconds = 600.0;
#endif
    const double rate = 48000.0;
    const int block = 512;
    DelaySettings settings;
    settings.feedback = 0.7f;
    settings.modAmount = 0.2f;
    settings.pitchInFeedback = true;
    auto delay = makeDelay (rate, settings, block);
    const float pitches[] = {7.0f, 0.0f, -5.0f, 12.0f, -12.0f, 3.0f};
    const float times[] = {80.0f, 450.0f, 130.0f, 900.0f};

    std::mt19937 random (11);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    juce::AudioBuffer<float> buffer (2, block);
    const auto blocks = (long)(seconds * rate / block);
    const long pitchEvery = (long)(3.0 * rate / block), timeEvery = (long)(1.3 * rate / block);
    bool finite = true;
    std::size_t underruns = 0;

    for (long b = 0; b < blocks; ++b)
    {
        if (b % pitchEvery == 0)
        {
            settings.pitch = pitches[(b / pitchEvery) % 6];
            settings.pitchInFeedback = !settings.pitchInFeedback;
        }

        if (b % timeEvery == 0)
            settings.timeMs = times[(b / timeEvery) % 4];

        apply (*delay, settings);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample (c, i, dist (random));

        delay->process (buffer, block);
        finite = finite && std::isfinite (buffer.getMagnitude (0, block));
        underruns = delay->getPitchShifter().getUnderrunCount();

        if (!finite || underruns != 0)
            break;
    }

    EXPECT_TRUE (finite);
    EXPECT_EQ (underruns, 0u);
}

//==============================================================================
// A restart that finds no lane ready (the spare went to the restart before, and there was no time to prepare
// another) leaves the output silent until one is; that lane then fades in where the signal runs, as the first
// one did, instead of starting with the step of a signal cut in mid-cycle. The caller fades its input in
// after each restart, as the worker does after a gap.
TEST (RubberBandPitchShifter, LaneReadyOnlyLongAfterARestartFadesIn)
{
    const double rate = 48000.0;
    const int block = 64;
    RubberBandPitchShifter shifter;
    shifter.prepare (rate);
    shifter.setSemitones (7.0f);
    shifter.settle();

    Signal out;
    int fadeStep = 0, sample = 0;
    const int fadeIn = (int)(0.025 * rate);

    auto run = [&] (double seconds, bool mayPrepare)
    {
        float in[block], left[block], right[block];

        for (int done = 0; done < (int)(seconds * rate); done += block, sample += block)
        {
            for (int i = 0; i < block; ++i)
            {
                const double g = fadeStep < fadeIn ? 0.5 - 0.5 * std::cos (pi * ++fadeStep / fadeIn) : 1.0;
                in[i] = (float)(0.1 * g * std::sin (2.0 * pi * 1000.0 * (sample + i) / rate));
            }

            shifter.processStereoBlock (in, in, left, right, block);
            shifter.endBlock (block, mayPrepare);
            out.insert (out.end(), left, left + block);
        }
    };

    run (0.5, true);
    const auto steadyFrom = out.size() - (size_t)(0.1 * rate);

    for (int restart = 0; restart < 2; ++restart)
    {
        shifter.restart();
        fadeStep = 0;
        run (0.1, false);
    }

    const auto lastRestart = out.size() - (size_t)(0.1 * rate);
    run (1.0, true);
    ASSERT_FALSE (shifter.isChanging());

    auto level = [&] (size_t from, size_t length)
    {
        double sum = 0.0;

        for (size_t i = from; i < from + length; ++i)
            sum += (double)out[i] * out[i];

        return std::sqrt (sum / (double)length);
    };

    const double steady = level (steadyFrom, (size_t)(0.1 * rate)), amplitude = std::sqrt (2.0) * steady;
    ASSERT_GT (steady, 0.03);
    EXPECT_NEAR (level (out.size() - (size_t)(0.1 * rate), (size_t)(0.1 * rate)), steady, 0.1 * steady);

    // A 1.5 kHz tone changes its slope by at most 0.04 of its amplitude per sample. (The restart itself cuts
    // the output: the caller has faded it out by then.)
    double largest = 0.0;

    for (size_t i = lastRestart + 2; i < out.size(); ++i)
        largest = std::max (largest, (double)std::abs (out[i] - 2.0f * out[i - 1] + out[i - 2]));

    EXPECT_LT (largest, 0.06 * amplitude);
}

// A pulse of tone (the kind of sound an echo repeats) comes out where the reported latency says, at
// every pitch on both stretchers, also after the stretcher has run for a while since the restart.
TEST (RubberBandPitchShifter, ReportedLatencyIsWhereAPulseComesOut)
{
    // Also with the stretchers at half the rate, behind the half-band filters (the shifts from 9 semitones up
    // stay at the full rate and prime more to come out as late).
    const std::pair<double, bool> setups[] = {{96000.0, false}, {96000.0, true}, {88200.0, true}};

    for (const auto& [rate, halfRate] : setups)
    {
        SCOPED_TRACE (testing::Message() << rate << (halfRate ? " Hz, half rate" : " Hz, full rate"));
        RubberBandPitchShifter shifter;
        shifter.prepare (rate, halfRate);
        ASSERT_EQ (shifter.getStretcherRate(), halfRate ? rate / 2 : rate);

        for (const bool useLong : {false, true})
        {
            shifter.setUseLongStretch (useLong);

            for (int semitones = -12; semitones <= 12; ++semitones)
            {
                if (semitones == 0)
                    continue;

                shifter.setSemitones ((float)semitones);
                shifter.settle();
                const int latency = shifter.getLatency();

                for (const double hz : {700.0, 1400.0})
                {
                    // A restart from silence; the low pulse comes right after, the high one later.
                    shifter.setSemitones ((float)semitones);
                    shifter.settle();
                    const double centre = hz < 1000.0 ? 0.06 : 0.4;
                    const auto input = gaussianTone (rate, centre + 0.1 + latency / rate, centre, 0.02, hz);
                    Signal out (input.size());

                    for (size_t i = 0; i < input.size(); ++i)
                    {
                        shifter.processStereoSamples (input[i], input[i]);
                        out[i] = shifter.getOutput (0);
                        ASSERT_EQ (shifter.getOutput (1), out[i]);
                    }

                    const double arrival =
                        energyCentre (out, (size_t)((centre - 0.04) * rate) + (size_t)latency, (size_t)(0.08 * rate));
                    // The stretchers delay low tones a little more than high ones, and settle during the
                    // first ~100 ms after a restart: a few ms either way, as for the echoes.
                    const double error = (arrival - centre * rate - latency) / rate;
                    // At half the rate a low pulse right after a restart can come up to ~8 ms early at +10 to +12.
                    EXPECT_NEAR (error, 0.0, halfRate ? 0.008 : 0.006)
                        << semitones << (useLong ? " long " : " short ") << hz << " Hz";
                    EXPECT_EQ (shifter.getUnderrunCount(), 0u)
                        << semitones << (useLong ? " long " : " short ") << hz << " Hz";
                }
            }
        }
    }
}

// Read at 2^(semitones / 12) input samples per output: a tone in the band both rates share comes out
// at the shifted frequency, whole, getDelay() input samples late; one that would fold is removed.
TEST (PitchResampler, ShiftsTonesWholeAndRemovesWhatWouldFold)
{
    const struct
    {
        int semitones;
        double cyclesPerSample; // of the input
        bool passes;
    } cases[] = {{7, 0.02, true},  {7, 0.15, true},   {12, 0.1, true}, {-12, 0.2, true},
                 {-7, 0.33, true}, {12, 0.35, false}, {7, 0.45, false}};

    PitchResampler resampler;
    resampler.prepare();

    for (const auto& c : cases)
    {
        resampler.setSemitones (c.semitones);
        const double speed = std::pow (2.0, c.semitones / 12.0);
        const double w = juce::MathConstants<double>::twoPi * c.cyclesPerSample;
        std::vector<float> left, right;

        for (int k = 0; k < 20000; ++k)
            resampler.push ((float)std::sin (w * k), (float)std::cos (w * k),
                            [&] (float l, float r)
                            {
                                left.push_back (l);
                                right.push_back (r);
                            });

        // As many outputs as the speed allows, less the kernel's look-ahead.
        EXPECT_NEAR ((double)left.size(), (20000.0 - resampler.getDelay()) / speed, 2.0) << c.semitones;

        double worst = 0.0, energy = 0.0;
        const size_t from = left.size() / 4;

        for (size_t n = from; n < left.size(); ++n)
        {
            const double t = (double)n * speed;
            worst = std::max ({worst, std::abs (left[n] - std::sin (w * t)), std::abs (right[n] - std::cos (w * t))});
            energy += (double)left[n] * left[n];
        }

        if (c.passes)
            EXPECT_LT (worst, 2.0e-3) << c.semitones << " at " << c.cyclesPerSample;
        else
            EXPECT_LT (10.0 * std::log10 (energy / (0.5 * (double)(left.size() - from)) + 1.0e-30), -60.0)
                << c.semitones << " at " << c.cyclesPerSample;
    }
}

// Down then up: a tone in the lower half band comes back whole, at the reported delay for a low tone;
// one in the upper half band is removed before it could fold into the lower one.
TEST (HalfBandPair, PassesTheLowerBandAtItsLatencyAndRejectsTheUpper)
{
    const double rate = 96000.0;
    const struct
    {
        double hz;
        double lowestDb, highestDb;
    } cases[] = {{1000.0, -0.05, 0.05}, {15000.0, -0.05, 0.05}, {30000.0, -200.0, -60.0}, {40000.0, -200.0, -60.0}};

    for (const auto& c : cases)
    {
        HalfBandPair pair;
        const double w = juce::MathConstants<double>::twoPi * c.hz / rate;
        const int length = 19200;
        Signal in ((size_t)length), out ((size_t)length + 2, 0.0f);

        for (int k = 0; k < length; ++k)
            in[(size_t)k] = (float)std::sin (w * k);

        // As the shifter uses it: each completed pair comes out over the next two samples.
        for (int k = 1; k < length; k += 2)
            for (int ch = 0; ch < 2; ++ch)
            {
                float earlier = 0.0f, later = 0.0f;
                pair.up (ch, pair.down (ch, in[(size_t)k - 1], in[(size_t)k]), earlier, later);

                if (ch == 0)
                {
                    out[(size_t)k] = earlier;
                    out[(size_t)k + 1] = later;
                }
            }

        double inEnergy = 0.0, outEnergy = 0.0;

        for (int k = length / 2; k < length; ++k)
        {
            inEnergy += (double)in[(size_t)k] * in[(size_t)k];
            outEnergy += (double)out[(size_t)k] * out[(size_t)k];
        }

        const double gainDb = 10.0 * std::log10 (std::max (outEnergy, 1.0e-30) / inEnergy);
        EXPECT_GE (gainDb, c.lowestDb) << c.hz;
        EXPECT_LE (gainDb, c.highestDb) << c.hz;

        if (c.hz < 2000.0)
        {
            double worst = 0.0;

            for (int k = length / 2; k < length; ++k)
                worst = std::max (worst, std::abs ((double)out[(size_t)k] - std::sin (w * (k - pair.getLatency()))));

            EXPECT_LT (worst, 0.01) << "latency " << pair.getLatency();
        }
    }
}

// The tables stored for the common rates must be what the measurement gives today (a new Rubber Band
// or a changed measurement needs tools/PitchShifterTimings run again).
TEST (RubberBandPitchShifter, StoredTimingsMatchAFreshMeasurement)
{
    const auto* stored = RubberBandPitchShifter::storedTimings (96000.0);
    ASSERT_NE (stored, nullptr);
    const auto measured = RubberBandPitchShifter::measureTimings (96000.0);

    for (size_t i = 0; i < (size_t)RubberBandPitchShifter::numPitches; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_NEAR (stored->shortTimings[i].extraDrop, measured.shortTimings[i].extraDrop, 2);
        EXPECT_NEAR (stored->shortTimings[i].priming, measured.shortTimings[i].priming, 2);
        EXPECT_NEAR (stored->longTimings[i].extraDrop, measured.longTimings[i].extraDrop, 2);
        EXPECT_NEAR (stored->longTimings[i].priming, measured.longTimings[i].priming, 2);
    }

    EXPECT_EQ (stored->largestChunk, measured.largestChunk);
    EXPECT_EQ (RubberBandPitchShifter::storedTimings (12345.0), nullptr);
}

// Lanes of different pitches line up, so that a pitch change crossfades two echoes of the same moment.
// Every stretcher's buffers are in place once the shifter is prepared: the engine sizes some of them only when a
// hop first runs (a few hundred kilobytes, mapped in page by page), which preparing has to reach. A lane's first
// hops, at any pitch and on either window, then allocate nothing of that size. (After each restart the engine's
// resampler still makes a small allocation for its ratio.)
TEST (RubberBandPitchShifter, FirstHopsOfEveryLaneAllocateNoBuffers)
{
    const double rate = 96000.0;
    RubberBandPitchShifter shifter;
    shifter.prepare (rate, true);
    juce::Random random (11);

    // Twice round, so that each of the three lanes plays each kind of shift.
    for (int round = 0; round < 2; ++round)
        for (const bool useLong : {false, true})
            for (const int semitones : {-12, -8, -3, 4, 8, 10, 12})
            {
                shifter.setUseLongStretch (useLong);
                shifter.setSemitones ((float)semitones);
                shifter.settle();
                ScopedAllocationCounter counter;

                for (int i = 0; i < (int)(0.1 * rate); ++i)
                {
                    const float x = random.nextFloat() - 0.5f;
                    shifter.processStereoSamples (x, -x);
                }

                EXPECT_LT (counter.largestSize(), 4096u)
                    << semitones << (useLong ? " long" : " short") << ", round " << round;
                EXPECT_EQ (shifter.getUnderrunCount(), 0u);
            }
}

TEST (RubberBandPitchShifter, EveryPitchHasTheSameLatency)
{
    RubberBandPitchShifter shifter;
    shifter.prepare (96000.0, true);
    shifter.setSemitones (7.0f);
    shifter.settle();
    const int latency = shifter.getLatency();
    EXPECT_GT (latency, 0);

    for (const float semitones : {-12.0f, -1.0f, 1.0f, 12.0f})
    {
        shifter.setSemitones (semitones);
        shifter.settle();
        EXPECT_EQ (shifter.getLatency(), latency) << semitones;
    }

    EXPECT_EQ (shifter.getLongLatency(), latency); // both stretchers run the same configuration
}

//==============================================================================
TEST (AllocationCounter, CountsCAllocationFunctions)
{
    void* a = nullptr;
    void* b = nullptr;
    void* c = nullptr;
    std::size_t counted = 0, largest = 0;
    {
        ScopedAllocationCounter counter;
        a = std::malloc (64);
        b = std::calloc (40, 16);
        ASSERT_EQ (posix_memalign (&c, 64, 256), 0);
        counted = counter.count();
        largest = counter.largestSize();
    }
    // Published, so the compiler cannot drop the allocations.
    [[maybe_unused]] static void* volatile sink;
    sink = a;
    sink = b;
    std::free (a);
    std::free (b);
    std::free (c);
    EXPECT_EQ (counted, 3u);
    EXPECT_EQ (largest, 640u);

    ScopedAllocationCounter counter;
    auto p = std::make_unique<int> (3);
    EXPECT_EQ (counter.count(), 1u); // operator new counts once, not again for its malloc
    EXPECT_EQ (counter.largestSize(), sizeof (int));
}

//==============================================================================
namespace
{
struct DelayHarness : sorvtest::ProcessorHarness
{
    DelayHarness() : sorvtest::ProcessorHarness ({2, 2, 0}, 48000.0, 512)
    {
        makeTransparent();
        set ("dlyOnOff", 1.0f);
        set ("dlyMix", 100.0f);
        set ("dlyFeedback", 0.0f);
        set ("dlyModAmount", 0.0f);
        set ("dlyLowCut", 20.0f);
        set ("dlyHighCut", 18.0f);
        set ("dlyPitch", 0.0f);
        set ("dlyTimeWidth", 0.0f);
        set ("dlyQuality", 100.0f);
        set ("dlyMode", 1.0f);
    }

    Stereo run (const Signal& input)
    {
        Stereo out{input, input};
        auto buffer = makeBuffer (maxBlock);

        for (size_t start = 0; start < input.size(); start += (size_t)maxBlock)
        {
            const int n = (int)std::min ((size_t)maxBlock, input.size() - start);
            juce::AudioBuffer<float> block (buffer.getNumChannels(), n);
            block.clear();
            block.copyFrom (0, 0, input.data() + start, n);
            block.copyFrom (1, 0, input.data() + start, n);
            process (block);
            std::copy_n (block.getReadPointer (0), n, out.left.data() + start);
            std::copy_n (block.getReadPointer (1), n, out.right.data() + start);
        }

        return out;
    }
};
} // namespace

TEST (DelaySlot, SyncedWholeNoteAtSixtyBpmHoldsLongSideAtFourSeconds)
{
    DelayHarness h;
    sorvtest::TestPlayHead playHead;
    playHead.setTempo (60.0);
    h.processor->setPlayHead (&playHead);
    h.set ("dlySync", 1.0f);
    h.set ("dlyTempoTime", 13.0f); // 1/1
    h.set ("dlyTimeWidth", 100.0f);

    const double rate = 48000.0;
    const auto input = noiseBurst (rate, 4.2, 0.05);
    const auto out = h.run (input);
    EXPECT_NEAR (bestLag (input, out.left, (int)(1.9 * rate), (int)(2.1 * rate)), 2.0 * rate, 0.00025 * rate);
    EXPECT_NEAR (bestLag (input, out.right, (int)(3.9 * rate), (int)(4.1 * rate)), 4.0 * rate, 0.00025 * rate);
    h.processor->setPlayHead (nullptr);
}

TEST (DelaySlot, SwitchingOnAgainBringsNoOldEchoes)
{
    DelayHarness h;
    h.set ("dlySync", 0.0f);
    h.set ("dlyTime", 300.0f);
    h.set ("dlyFeedback", 80.0f);
    const double rate = 48000.0;

    h.run (noiseBurst (rate, 0.1, 0.1));
    h.set ("dlyOnOff", 0.0f);
    h.run (Signal ((size_t)(0.2 * rate), 0.0f));
    h.set ("dlyOnOff", 1.0f);
    const auto out = h.run (Signal ((size_t)(1.5 * rate), 0.0f));
    EXPECT_EQ (juce::FloatVectorOperations::findMaximum (out.left.data(), (int)out.left.size()), 0.0f);
    EXPECT_EQ (juce::FloatVectorOperations::findMinimum (out.right.data(), (int)out.right.size()), 0.0f);
}

TEST (DelaySlot, AutomationWithPitchHeldAllocatesNothing)
{
    DelayHarness h;
    h.set ("dlySync", 0.0f);
    h.set ("dlyTime", 500.0f);
    h.set ("dlyPitch", 7.0f);
    h.set ("dlyFeedback", 60.0f);
    const double rate = 48000.0;
    // The stretchers settle after the pitch was set.
    h.run (noiseBurst (rate, 0.5, 0.5));

    std::mt19937 random (5);
    auto buffer = h.makeBuffer (h.maxBlock);
    std::size_t allocations = 0;

    for (int b = 0; b < 300; ++b)
    {
        const float phase = (float)b / 300.0f;
        // Times stay on the long stretcher's side; every other delay parameter moves.
        h.set ("dlyTime", 300.0f + 600.0f * phase);
        h.set ("dlyTimeWidth", -100.0f + 200.0f * phase);
        h.set ("dlyMode", (float)(b / 50 % 2));
        h.set ("dlyQuality", 100.0f * phase);
        h.set ("dlyFeedback", 110.0f * phase);
        h.set ("dlyPitchFbk", (float)(b / 70 % 2));
        h.set ("dlyModRate", 0.1f + 19.0f * phase);
        h.set ("dlyModAmount", 100.0f * phase);
        h.set ("dlyLowCut", 20.0f + 900.0f * phase);
        h.set ("dlyHighCut", 18.0f - 17.0f * phase);
        h.set ("dlyMix", 100.0f * (1.0f - phase) + 1.0f);
        h.set ("dlyTempoTime", (float)(b % 14));
        sorvtest::fillNoise (buffer, random);

        ScopedAllocationCounter counter;
        h.process (buffer);
        allocations += counter.count();
    }

    EXPECT_EQ (allocations, 0u);
    EXPECT_TRUE (sorvtest::allFinite (buffer, 2));
}
