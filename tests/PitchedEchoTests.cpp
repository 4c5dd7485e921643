#include "../dsp/PitchShiftDelay.h"
#include "AllocationCounter.h"
#include "ToneBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace
{
using Signal = std::vector<float>;
constexpr double pi = juce::MathConstants<double>::pi;

// A steady tone between 5 ms fades, from sample 0 on.
Signal toneBurst (double rate, double seconds, double burstSeconds, double hz, double amplitude)
{
    Signal x ((size_t)(rate * seconds), 0.0f);
    const auto length = (size_t)(rate * burstSeconds), fade = (size_t)(rate * 0.005);

    for (size_t i = 0; i < length && i < x.size(); ++i)
    {
        const double edge = std::min ({1.0, (double)i / (double)fade, (double)(length - i) / (double)fade});
        x[i] = (float)(amplitude * edge * std::sin (2.0 * pi * hz * (double)i / rate));
    }

    return x;
}

Signal renderLeft (PitchShiftDelay& delay, const Signal& input, int block)
{
    Signal out (input.size());
    juce::AudioBuffer<float> buffer (2, block);

    for (size_t start = 0; start < input.size(); start += (size_t)block)
    {
        const int n = (int)std::min ((size_t)block, input.size() - start);
        for (int c = 0; c < 2; ++c)
            std::copy_n (input.data() + start, n, buffer.getWritePointer (c));
        delay.process (buffer, n);
        std::copy_n (buffer.getReadPointer (0), n, out.data() + start);
    }

    return out;
}

std::complex<double> projection (const Signal& x, size_t from, size_t length, double cyclesPerSample)
{
    std::complex<double> sum;
    const std::complex<double> step = std::polar (1.0, -2.0 * pi * cyclesPerSample);
    std::complex<double> phasor = 1.0;

    for (size_t i = 0; i < length; ++i, phasor *= step)
        sum += (double)x[from + i] * phasor;

    return sum;
}

// What a listener hears of a steady stretch of one echo: its strongest tone, how much energy lies off
// that tone, and how much the level moves.
struct ToneFigures
{
    double hz = 0.0, offToneDb = 0.0, rippleDb = 0.0;
};

ToneFigures analyse (const Signal& x, size_t from, size_t length, double rate, double expectedHz)
{
    // The strongest tone within 500 cents of the expected one: a coarse search, then golden sections.
    auto power = [&] (double hz) { return std::norm (projection (x, from, length, hz / rate)); };
    double best = expectedHz, bestPower = -1.0;

    for (double cents = -500.0; cents <= 500.0; cents += 2.0)
        if (const double hz = expectedHz * std::pow (2.0, cents / 1200.0), p = power (hz); p > bestPower)
            bestPower = p, best = hz;

    double lo = best * std::pow (2.0, -2.0 / 1200.0), hi = best * std::pow (2.0, 2.0 / 1200.0);
    const double golden = 0.5 * (std::sqrt (5.0) - 1.0);

    for (int step = 0; step < 40; ++step)
    {
        const double a = hi - golden * (hi - lo), b = lo + golden * (hi - lo);
        (power (a) > power (b) ? hi : lo) = power (a) > power (b) ? b : a;
    }

    ToneFigures f;
    f.hz = 0.5 * (lo + hi);

    // Least-squares sine and cosine at that frequency; the rest is off the tone.
    double sxx = 0.0, scc = 0.0, sss = 0.0, scs = 0.0, sxc = 0.0, sxs = 0.0;

    for (size_t i = 0; i < length; ++i)
    {
        const double v = x[from + i], w = 2.0 * pi * f.hz * (double)i / rate, c = std::cos (w), s = std::sin (w);
        sxx += v * v, scc += c * c, sss += s * s, scs += c * s, sxc += v * c, sxs += v * s;
    }

    const double det = scc * sss - scs * scs;
    const double a = (sxc * sss - sxs * scs) / det, b = (sxs * scc - sxc * scs) / det;
    const double fitted = a * sxc + b * sxs;
    f.offToneDb = 10.0 * std::log10 (std::max (sxx - fitted, 1.0e-30) / sxx);

    // RMS over 5 ms windows, rounded up to whole periods so that a low tone does not ripple by itself.
    const double period = rate / f.hz;
    const auto window = (size_t)std::lround (std::ceil (0.005 * rate / period) * period);
    double lowest = 1.0e300, highest = 0.0;

    for (size_t start = from; start + window <= from + length; start += window / 2)
    {
        double sum = 0.0;
        for (size_t i = start; i < start + window; ++i)
            sum += (double)x[i] * x[i];
        lowest = std::min (lowest, sum), highest = std::max (highest, sum);
    }

    f.rippleDb = 10.0 * std::log10 (highest / std::max (lowest, 1.0e-30));
    return f;
}

// Where a tone burst starts and ends: the first and the last sample within [from, to) at which its level
// (RMS over 2 ms) is at least half of the given steady level. A stretcher smears a tone's edges and can dip
// its level for a moment after the onset; the half-level points are where a listener hears it begin and end.
struct Edges
{
    double onset = -1.0, end = -1.0;
};

Edges edgesOf (const Signal& x, size_t from, size_t to, double rate, double steadyRms)
{
    const auto half = (size_t)(0.001 * rate);
    const double threshold = 0.25 * steadyRms * steadyRms * (double)(2 * half);
    Edges e;
    to = std::min (to, x.size() - half);
    from = std::max (from, half);
    double sum = 0.0;

    for (size_t i = from - half; i < from + half; ++i)
        sum += (double)x[i] * x[i];

    for (size_t i = from; i < to; ++i)
    {
        if (sum >= threshold)
        {
            e.onset = e.onset < 0.0 ? (double)i : e.onset;
            e.end = (double)i;
        }

        sum += (double)x[i + half] * x[i + half] - (double)x[i - half] * x[i - half];
    }

    return e;
}

double energyCentre (const Signal& x, size_t from, size_t to)
{
    double weighted = 0.0, total = 0.0;

    for (size_t i = from; i < std::min (to, x.size()); ++i)
        weighted += (double)x[i] * x[i] * (double)i, total += (double)x[i] * x[i];

    return total > 0.0 ? weighted / total : -1.0;
}

double rmsOf (const Signal& x, size_t from, size_t length)
{
    double sum = 0.0;

    for (size_t i = from; i < from + length; ++i)
        sum += (double)x[i] * x[i];

    return std::sqrt (sum / (double)length);
}

// The delay alone as the checks use it: Digital, quality 100 %, no modulation, all wet.
std::unique_ptr<PitchShiftDelay> cleanDelay (double rate, int block, float timeMs, float semitones, bool inLoop,
                                             float feedback)
{
    auto delay = std::make_unique<PitchShiftDelay>();
    delay->setDelayTime (timeMs);
    delay->setTimeWidth (0.0f);
    delay->setDigitalMode (true);
    delay->setQuality (1.0f);
    delay->setFeedback (feedback);
    delay->setCuts (20.0f, 18000.0f);
    delay->setModulation (1.0f, 0.0f);
    delay->setPitch (semitones, inLoop);
    delay->setMix (1.0f);
    delay->prepare ({rate, (juce::uint32)block, 2});
    return delay;
}
} // namespace

// Steady tones through the delay alone (Digital, quality 100 %, 400 ms, no modulation, all wet): every
// echo is one clean tone at the set interval, at a steady level, on time. With the pitch in the loop the
// tone climbs or falls by the interval on each repeat.
TEST (PitchedEcho, SteadyTonesEchoCleanInTuneAndOnTime)
{
    const bool print = std::getenv ("SORV_PRINT_FIGURES") != nullptr;
    const double delaySeconds = 0.4;

    for (const double rate : {48000.0, 96000.0})
        for (const bool inLoop : {false, true})
            for (const double hz : {1000.0, 220.0})
                for (const int semitones : {-12, -7, 7, 12})
                {
                    SCOPED_TRACE (testing::Message() << rate << " Hz, " << hz << " Hz tone, " << semitones
                                                     << (inLoop ? " in the loop" : " on the input"));
                    auto delay = cleanDelay (rate, 512, 400.0f, (float)semitones, inLoop, inLoop ? 1.0f : 0.0f);

                    // On the input: one long echo. In the loop: a burst shorter than the delay, so that
                    // the repeats follow one another without overlapping; two of them are checked.
                    const double burst = inLoop ? 0.38 : 0.6;
                    const int repeats = inLoop ? 2 : 1;
                    const auto input = toneBurst (rate, delaySeconds * repeats + burst + 0.05, burst, hz, 0.1);
                    const auto out = renderLeft (*delay, input, 512);
                    const double inputCentre = energyCentre (input, 0, input.size());
                    const auto inputEdges = edgesOf (input, 0, input.size(), rate,
                                                     rmsOf (input, (size_t)(0.1 * rate), (size_t)(0.2 * rate)));

                    for (int repeat = 1; repeat <= repeats; ++repeat)
                    {
                        const double expectedHz = hz * std::pow (2.0, semitones * repeat / 12.0);
                        const double start = delaySeconds * repeat;
                        // Past the echo's onset and before its end, where the stretchers smear the edges.
                        const auto from = (size_t)((start + 0.07) * rate);
                        const auto length = (size_t)((burst - 0.12) * rate);
                        const auto f = analyse (out, from, length, rate, expectedHz);
                        const double cents = 1200.0 * std::log2 (f.hz / expectedHz);
                        const auto edges =
                            edgesOf (out, (size_t)((start - 0.01) * rate), (size_t)((start + burst + 0.01) * rate),
                                     rate, rmsOf (out, from, length));
                        const double onsetMs = 1000.0 * ((edges.onset - inputEdges.onset) / rate - start);
                        const double endMs = 1000.0 * ((edges.end - inputEdges.end) / rate - start);
                        const double arrival = energyCentre (out, (size_t)((start - 0.01) * rate),
                                                             (size_t)((start + burst + 0.01) * rate));
                        const double centreMs = 1000.0 * ((arrival - inputCentre) / rate - start);

                        if (print)
                            std::printf ("%6.0f %5s %5.0f %+3d r%d: off-tone %6.1f dB  ripple %5.2f dB  pitch %+7.1f "
                                         "cents  onset %+5.1f ms  end %+5.1f ms  centre %+5.1f ms\n",
                                         rate, inLoop ? "loop" : "input", hz, semitones, repeat, f.offToneDb,
                                         f.rippleDb, cents, onsetMs, endMs, centreMs);

                        // A second pass through the shifter adds sidebands of its own to those of the first; where
                        // both passes modulate the tone at the same rates they add in phase, so each pass has to
                        // stay well below the bound on its own.
                        EXPECT_LE (f.offToneDb, -40.0) << "repeat " << repeat;
                        EXPECT_LE (f.rippleDb, 1.0) << "repeat " << repeat;
                        EXPECT_NEAR (cents, 0.0, inLoop ? 5.0 * repeat : 3.0) << "repeat " << repeat;

                        // An echo is heard where it starts and ends. Its energy centre is no measure of that: an
                        // octave up the stretcher dips a tone's level by about 9 dB some 20 ms after the onset and
                        // leaves a short tail, which moves the centre 7-8 ms late while both edges are on time.
                        if (repeat == 1)
                        {
                            EXPECT_NEAR (onsetMs, 0.0, 6.0);
                            EXPECT_NEAR (endMs, 0.0, 6.0);
                        }
                        else
                        {
                            // The second pass starts from the first one's tail rather than from silence, so its
                            // onset smears over some 20 ms either side (and an octave up twice the dip deepens):
                            // its edges are too soft to time. Its centre is timed instead (late by up to 12 ms after
                            // two octave shifts, for the deeper dip).
                            EXPECT_NEAR (centreMs, 0.0, semitones == 12 ? 12.0 : 6.0) << "repeat 2";
                        }
                    }
                }
}

// A pitch change while a tone echoes crossfades from the old interval to the new one: the echo never drops
// out or jumps in level, and settles at the new interval.
TEST (PitchedEcho, PitchChangeCrossfadesWithoutGapOrJump)
{
    const double rate = 48000.0;
    const int block = 256;
    auto delay = cleanDelay (rate, block, 400.0f, 7.0f, false, 0.0f);
    const auto input = toneBurst (rate, 2.1, 2.1, 1000.0, 0.1);
    Signal out (input.size());
    juce::AudioBuffer<float> buffer (2, block);
    const auto changeAt = (size_t)(1.0 * rate);

    for (size_t start = 0; start + (size_t)block <= input.size(); start += (size_t)block)
    {
        if (start >= changeAt && start < changeAt + (size_t)block)
            delay->setPitch (12.0f, false);

        for (int c = 0; c < 2; ++c)
            std::copy_n (input.data() + start, block, buffer.getWritePointer (c));

        delay->process (buffer, block);
        std::copy_n (buffer.getReadPointer (0), block, out.data() + start);
    }

    // The level over 5 ms windows stays within 3 dB of the steady echo's, through the change and after.
    const auto window = (size_t)(0.005 * rate);
    auto level = [&] (size_t from)
    {
        double sum = 0.0;
        for (size_t i = from; i < from + window; ++i)
            sum += (double)out[i] * out[i];
        return 10.0 * std::log10 (sum / (double)window + 1.0e-30);
    };
    const double steady = level ((size_t)(0.9 * rate));

    for (size_t from = (size_t)(0.95 * rate); from + window < (size_t)(1.9 * rate); from += window / 2)
        EXPECT_NEAR (level (from), steady, 3.0) << "at " << (double)from / rate << " s";

    // The new pitch is on the shifter's output after its latency and the crossfade, and heard a delay later.
    const auto f = analyse (out, (size_t)(1.75 * rate), (size_t)(0.3 * rate), rate, 2000.0);
    EXPECT_NEAR (1200.0 * std::log2 (f.hz / 2000.0), 0.0, 3.0);
    EXPECT_LE (f.offToneDb, -40.0);
    EXPECT_EQ (delay->getPitchShifter().getUnderrunCount(), 0u);
}

// Pitch automation (a new pitch every 50 ms, also through 0) and delay times crossing between the short and
// the long window: no allocation on the audio thread, no stretcher running dry, finite output, and the
// last setting reached.
TEST (PitchedEcho, PitchSweepsAndWindowChangesAllocateNothing)
{
    const int pitches[] = {7, -12, 3, 12, 0, -7, 1, 10, -2};

    for (const double rate : {48000.0, 96000.0})
        for (const int block : {64, 512})
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, blocks of " << block);
            auto delay = cleanDelay (rate, block, 60.0f, 5.0f, true, 0.6f);
            juce::Random random (3);
            juce::AudioBuffer<float> buffer (2, block);
            const double blockSeconds = block / rate;
            std::size_t allocations = 0;
            bool finite = true, usedLong = false, usedShort = false;
            int change = 0;

            for (double t = 0.0; t < 2.0; t += blockSeconds)
            {
                // A sweep for 0.9 s, then the delay time across the threshold and back, then a settled pitch.
                if (t < 0.9 && t >= change * 0.05)
                {
                    delay->setPitch ((float)pitches[change % 9], change % 2 == 0);
                    ++change;
                }
                else if (t >= 0.9)
                    delay->setDelayTime (t < 1.1 || t >= 1.3 ? 600.0f : 60.0f);

                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < block; ++i)
                        buffer.setSample (c, i, 0.5f * (random.nextFloat() - 0.5f));

                {
                    ScopedAllocationCounter counter;
                    delay->process (buffer, block);
                    allocations += counter.count();
                }

                finite = finite && std::isfinite (buffer.getMagnitude (0, block));
                (delay->getPitchShifter().isUsingLongStretch() ? usedLong : usedShort) = true;
            }

            EXPECT_EQ (allocations, 0u);
            EXPECT_TRUE (finite);
            EXPECT_TRUE (usedLong && usedShort);
            EXPECT_EQ (delay->getPitchShifter().getUnderrunCount(), 0u);
            EXPECT_FALSE (delay->getPitchShifter().isChanging());
            EXPECT_TRUE (delay->getPitchShifter().isShifting());
        }
}

namespace
{
double decibels (double ratio) { return 20.0 * std::log10 (std::max (ratio, 1.0e-12)); }

// Renders the left channel with the pitch set at the given samples (on the block that holds them), counting
// what the audio thread allocates.
Signal renderWithPitchSteps (PitchShiftDelay& delay, const Signal& input, int block,
                             const std::vector<std::pair<size_t, int>>& steps, bool inLoop, std::size_t& allocations)
{
    Signal out (input.size());
    juce::AudioBuffer<float> buffer (2, block);
    size_t next = 0;

    for (size_t start = 0; start < input.size(); start += (size_t)block)
    {
        const int n = (int)std::min ((size_t)block, input.size() - start);

        for (; next < steps.size() && steps[next].first < start + (size_t)n; ++next)
            delay.setPitch ((float)steps[next].second, inLoop);

        for (int c = 0; c < 2; ++c)
            std::copy_n (input.data() + start, n, buffer.getWritePointer (c));

        {
            ScopedAllocationCounter counter;
            delay.process (buffer, n);
            allocations += counter.count();
        }

        std::copy_n (buffer.getReadPointer (0), n, out.data() + start);
    }

    return out;
}
} // namespace

// A 100 Hz tone at -12 dBFS echoing at 250 ms (all wet, 48 kHz, blocks of 512) while the pitch steps once: to or
// from 0 semitones as between two other pitches, the lane for the new pitch takes over in a crossfade. Within
// 1.2 s of the step nothing above 3 kHz comes within 40 dB of the echo, and the echo never dips more than 6 dB
// below its level before or after.
TEST (PitchedEcho, PitchStepsToAndFromZeroCrossfade)
{
    const bool print = std::getenv ("SORV_PRINT_FIGURES") != nullptr;
    const double rate = 48000.0;
    const int block = 512;
    const auto stepAt = (size_t)(0.6 * rate);
    const auto input = toneBurst (rate, 2.4, 2.4, 100.0, 0.2512);

    struct Step
    {
        int from, to;
        bool inLoop;
    };
    const Step steps[] = {{0, 7, false}, {7, 0, false}, {0, -12, false}, {-12, 0, false},
                          {0, 5, true},  {-5, 0, true}, {5, 12, false}};

    for (const auto& step : steps)
    {
        SCOPED_TRACE (testing::Message() << step.from << " to " << step.to << (step.inLoop ? " in the loop" : ""));
        auto delay = cleanDelay (rate, block, 250.0f, (float)step.from, step.inLoop, 0.0f);
        std::size_t allocations = 0;
        const auto out = renderWithPitchSteps (*delay, input, block, {{stepAt, step.to}}, step.inLoop, allocations);

        const auto window = (size_t)(0.03 * rate);
        const double before = rmsOf (out, stepAt - (size_t)(0.3 * rate), (size_t)(0.25 * rate));
        const double after = rmsOf (out, stepAt + (size_t)(1.3 * rate), (size_t)(0.25 * rate));
        const auto from = stepAt - (size_t)(0.002 * rate), to = stepAt + (size_t)(1.2 * rate);
        double lowest = 1.0e30;

        for (size_t i = from; i + window <= to; i += window / 6)
            lowest = std::min (lowest, rmsOf (out, i, window));

        const auto high = butterworthEighth (out, rate, 3000.0, true);
        float peak = 0.0f;

        for (size_t i = from; i < to; ++i)
            peak = std::max (peak, std::abs (high[i]));

        const double transientDb = decibels (peak / (std::sqrt (2.0) * before));
        const double gapDb = decibels (lowest / std::min (before, after));

        if (print)
            std::printf ("%+3d -> %+3d %5s: transient %6.1f dB  gap %5.1f dB  levels %5.1f / %5.1f dBFS\n", step.from,
                         step.to, step.inLoop ? "loop" : "input", transientDb, gapDb, decibels (before),
                         decibels (after));

        EXPECT_LE (transientDb, -40.0);
        EXPECT_GE (gapDb, -6.0);
        // The echo keeps its level across the step.
        EXPECT_NEAR (decibels (after / before), 0.0, 1.5);
        EXPECT_EQ (allocations, 0u);
    }
}

// Automation walking the pitch through 0 (a step every 60 ms, from +3 down to -3 and back): the echo of a
// 100 Hz tone never slows down or stalls on the way, which would show as content below 40 Hz.
TEST (PitchedEcho, PitchWalkThroughZeroNeverStalls)
{
    const bool print = std::getenv ("SORV_PRINT_FIGURES") != nullptr;
    const double rate = 48000.0;
    const int block = 512;
    const auto input = toneBurst (rate, 2.6, 2.6, 100.0, 0.2512);
    std::vector<std::pair<size_t, int>> walk;
    const int pitches[] = {2, 1, 0, -1, -2, -3, -2, -1, 0, 1, 2, 3};

    for (size_t i = 0; i < std::size (pitches); ++i)
        walk.push_back ({(size_t)((0.6 + 0.06 * (double)i) * rate), pitches[i]});

    for (const bool inLoop : {false, true})
    {
        SCOPED_TRACE (inLoop ? "in the loop" : "on the input");
        auto delay = cleanDelay (rate, block, 250.0f, 3.0f, inLoop, 0.0f);
        std::size_t allocations = 0;
        const auto out = renderWithPitchSteps (*delay, input, block, walk, inLoop, allocations);
        const auto low = butterworthEighth (out, rate, 40.0, false);
        const double echo = rmsOf (out, (size_t)(0.3 * rate), (size_t)(0.25 * rate));
        const auto window = (size_t)(0.03 * rate);
        double loudest = 0.0;

        for (size_t i = (size_t)(0.6 * rate); i + window <= out.size(); i += window / 2)
            loudest = std::max (loudest, rmsOf (low, i, window));

        if (print)
            std::printf ("walk through 0 %5s: below 40 Hz at most %6.1f dB re the echo\n", inLoop ? "loop" : "input",
                         decibels (loudest / echo));

        EXPECT_LE (decibels (loudest / echo), -40.0);
        EXPECT_EQ (allocations, 0u);
    }
}

// Back at 0 after a pitched stretch, the delay sounds exactly as one that stayed at 0: once the crossfade has
// passed through the line, noise echoes sample for sample the same.
TEST (PitchedEcho, ReturnToZeroSettlesOnTheUnshiftedEcho)
{
    const double rate = 48000.0;
    const int block = 512;
    Signal noise ((size_t)(2.2 * rate));
    juce::Random random (11);

    for (auto& v : noise)
        v = 0.5f * (random.nextFloat() - 0.5f);

    std::size_t allocations = 0;
    auto held = cleanDelay (rate, block, 250.0f, 0.0f, false, 0.0f);
    auto stepped = cleanDelay (rate, block, 250.0f, 0.0f, false, 0.0f);
    const auto reference = renderWithPitchSteps (*held, noise, block, {}, false, allocations);
    const auto out = renderWithPitchSteps (*stepped, noise, block,
                                           {{(size_t)(0.3 * rate), 7}, {(size_t)(0.9 * rate), 0}}, false, allocations);

    // The pitched part is heard in between.
    float difference = 0.0f;

    for (size_t i = (size_t)(0.8 * rate); i < (size_t)(1.1 * rate); ++i)
        difference = std::max (difference, std::abs (out[i] - reference[i]));

    EXPECT_GT (difference, 0.05f);
    difference = 0.0f;

    for (size_t i = (size_t)(1.8 * rate); i < out.size(); ++i)
        difference = std::max (difference, std::abs (out[i] - reference[i]));

    EXPECT_LE (difference, 1.0e-5f);
    EXPECT_TRUE (stepped->getPitchShifter().isIdle());
}
