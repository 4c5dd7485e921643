#include "../dsp/PitchShiftDelay.h"
#include "../dsp/ThreadedPitchShifter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <pthread.h>
#include <random>
#include <sched.h>
#include <thread>
#include <vector>

namespace
{
// A pitch sweep (a new pitch every 50 ms, also through 0, in and out of the loop), delay times across the
// short/long threshold, resets, and a second preparation at another rate and block size, all while the
// shifter's worker runs. Returns the left output. With pauses, the calls come at uneven times, as a host's do.
std::vector<float> renderAutomation (bool withPauses)
{
    auto delay = std::make_unique<PitchShiftDelay>();
    delay->setDelayTime (150.0f);
    delay->setDigitalMode (true);
    delay->setQuality (1.0f);
    delay->setFeedback (0.6f);
    delay->setModulation (1.0f, 0.0f);
    delay->setPitch (7.0f, true);
    delay->setMix (0.7f);

    std::mt19937 random (11), pauses (5);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    std::uniform_int_distribution<int> pause (0, 400);
    const int pitches[] = {7, -12, 0, 12, -5, 3, 0, 10};
    std::vector<float> out;

    for (const auto& [rate, block] : {std::pair{48000.0, 64}, std::pair{96000.0, 512}})
    {
        delay->prepare ({rate, (juce::uint32)block, 2});
        juce::AudioBuffer<float> buffer (2, block);
        const double blockSeconds = block / rate;
        int change = 0;

        for (double t = 0.0; t < 1.2; t += blockSeconds)
        {
            if (t >= change * 0.05)
            {
                delay->setPitch ((float)pitches[change % 8], change % 3 != 0);
                delay->setDelayTime (change % 5 < 2 ? 600.0f : 150.0f);

                if (change % 7 == 6)
                    delay->reset();

                ++change;
            }

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (c, i, noise (random));

            delay->process (buffer, block);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);

            if (withPauses)
                std::this_thread::sleep_for (std::chrono::microseconds (pause (pauses)));
        }
    }

    // Destroyed with the worker possibly still busy.
    return out;
}
} // namespace

// The shifter's worker never changes what comes out: the same automation gives the same samples whether the
// calls come back to back or with pauses, and nothing races with the audio thread (ThreadSanitizer).
TEST (PitchShiftDelayThreads, AutomationWithResetsAndPreparationGivesTheSameOutputWhateverTheTiming)
{
    const auto steady = renderAutomation (false);
    const auto paused = renderAutomation (true);

    ASSERT_EQ (steady.size(), paused.size());
    size_t differing = 0;
    bool finite = true;
    float peak = 0.0f;

    for (size_t i = 0; i < steady.size(); ++i)
    {
        differing += steady[i] != paused[i] ? 1u : 0u;
        finite = finite && std::isfinite (steady[i]);
        peak = std::max (peak, std::abs (steady[i]));
    }

    EXPECT_EQ (differing, 0u);
    EXPECT_TRUE (finite);
    EXPECT_GT (peak, 0.1f);
}

namespace
{
struct StallRun
{
    std::vector<float> out;
    double longestCall = 0.0; // seconds
    int callsReturnedWhileStalled = 0;
    std::size_t lateSamples = 0, lateEpisodes = 0;
};

// A steady 1 kHz tone through the delay (pitch +7 on its input, 200 ms, all wet) at 48 kHz in blocks of 64,
// with the shifter's worker stalled for stallSeconds from 0.8 s on. Paced: the calls come in real time, on a
// thread of real-time priority where the process may have one (as a host's audio thread), so that other
// processes do not hold them up.
StallRun renderThroughStall (bool realTime, double stallSeconds, bool paced)
{
    const double rate = 48000.0, seconds = 2.2;
    const int block = 64;
    auto delay = std::make_unique<PitchShiftDelay>();
    delay->setDelayTime (200.0f);
    delay->setDigitalMode (true);
    delay->setQuality (1.0f);
    delay->setFeedback (0.0f);
    delay->setModulation (1.0f, 0.0f);
    delay->setPitch (7.0f, false);
    delay->setMix (1.0f);
    delay->prepare ({rate, (juce::uint32)block, 2});
    delay->setRealTime (realTime);
    auto& shifter = delay->getPitchShifter();

    StallRun run;
    juce::AudioBuffer<float> buffer (2, block);
    std::thread release;
    std::atomic<bool> stalled{false};
    const auto start = std::chrono::steady_clock::now();

    for (int b = 0; b * block < (int)(seconds * rate); ++b)
    {
        const double t = b * block / rate;

        if (paced)
            std::this_thread::sleep_until (start + std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                                                       std::chrono::duration<double> (t)));

        if (stallSeconds > 0.0 && !release.joinable() && t >= 0.8)
        {
            stalled = true;
            shifter.stallWorkerForTesting (true);
            release = std::thread (
                [&shifter, &stalled, stallSeconds]
                {
                    std::this_thread::sleep_for (std::chrono::duration<double> (stallSeconds));
                    stalled = false;
                    shifter.stallWorkerForTesting (false);
                });
        }

        for (int i = 0; i < block; ++i)
        {
            const auto x =
                (float)(0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (b * block + i) / rate));
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }

        const auto before = std::chrono::steady_clock::now();
        delay->process (buffer, block);
        run.callsReturnedWhileStalled += stalled.load() ? 1 : 0;
        run.longestCall = std::max (run.longestCall,
                                    std::chrono::duration<double> (std::chrono::steady_clock::now() - before).count());
        run.out.insert (run.out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
    }

    if (release.joinable())
        release.join();

    run.lateSamples = shifter.getLateSampleCount();
    run.lateEpisodes = shifter.getLateEpisodeCount();
    return run;
}

StallRun renderThroughStallOnAudioThread (bool realTime, double stallSeconds, bool paced)
{
    StallRun run;
    std::thread audio (
        [&]
        {
            sched_param param{};
            param.sched_priority = std::min (70, sched_get_priority_max (SCHED_FIFO));
            pthread_setschedparam (pthread_self(), SCHED_FIFO, &param);
            run = renderThroughStall (realTime, stallSeconds, paced);
        });
    audio.join();
    return run;
}

double rms (const std::vector<float>& x, double rate, double from, double to)
{
    double sum = 0.0;
    const auto a = (size_t)(from * rate), b = std::min (x.size(), (size_t)(to * rate));

    for (size_t i = a; i < b; ++i)
        sum += (double)x[i] * x[i];

    return b > a ? std::sqrt (sum / (double)(b - a)) : 0.0;
}
} // namespace

// In real time a stalled worker never holds up the audio thread: the calls stay short, the pitched echo
// fades out and back in without a click (the largest second difference stays near a steady tone's) and
// comes back once the worker runs again, both after a short stall (the worker catches up) and after one
// longer than its ring (input is dropped and the stretchers start afresh). Offline the audio thread waits
// instead, and the output is the same samples as without the stall.
TEST (PitchShiftDelayThreads, StalledWorkerNeverBlocksInRealTimeAndOfflineWaitsForIt)
{
    const double rate = 48000.0;

    for (const double stall : {0.12, 0.4})
    {
        SCOPED_TRACE (testing::Message() << "stall " << stall << " s");
        const auto run = renderThroughStallOnAudioThread (true, stall, true);

        // A call that waited for the worker would return only once it runs again; in real time the calls go on
        // through the stall (about one every 1.3 ms).
        EXPECT_GE (run.callsReturnedWhileStalled, (int)(0.25 * stall * rate / 64.0));
        EXPECT_GE (run.lateEpisodes, 1u);
        EXPECT_GE (run.lateSamples, (size_t)(0.5 * stall * rate));

        // The steady echo before the stall and after the worker is back.
        const double before = rms (run.out, rate, 0.5, 0.8), after = rms (run.out, rate, 1.9, 2.2);
        const double amplitude = std::sqrt (2.0) * before;
        EXPECT_GT (before, 0.05);
        EXPECT_NEAR (after, before, 0.1 * before);

        // A 1.5 kHz tone changes its slope by at most 0.04 of its amplitude per sample; a cut by up to 1.
        double largest = 0.0;
        bool finite = true;

        for (size_t i = (size_t)(0.5 * rate); i < run.out.size(); ++i)
        {
            finite = finite && std::isfinite (run.out[i]);
            largest = std::max (largest, (double)std::abs (run.out[i] - 2.0f * run.out[i - 1] + run.out[i - 2]));
        }

        EXPECT_TRUE (finite);
        EXPECT_LT (largest, 0.1 * amplitude);
    }

    const auto plain = renderThroughStall (false, 0.0, false);
    const auto stalled = renderThroughStall (false, 0.2, false);
    EXPECT_GT (stalled.longestCall, 0.1);
    EXPECT_EQ (stalled.lateSamples, 0u);
    EXPECT_TRUE (plain.out == stalled.out);
}

// Two crossfading lanes fed side by side on two threads, in runs of every length, give exactly what the shifter
// gives fed one sample at a time: a pitch change every 50 ms (so lanes crossfade most of the time), the window
// switching, a restart, and a stop at 0, over noise at 96 kHz (half-rate lanes and the upper ones at full rate).
TEST (PitchShifterThreads, LanesSideBySideGiveWhatOneSampleAtATimeGives)
{
    const double rate = 96000.0;
    const int total = (int)(1.5 * rate), preparingEvery = 576;
    const int pitches[] = {7, -12, 12, 3, 0, -5, 10, -8};
    std::mt19937 random (3);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    std::vector<float> left ((size_t)total), right ((size_t)total);

    for (int i = 0; i < total; ++i)
    {
        left[(size_t)i] = noise (random);
        right[(size_t)i] = noise (random);
    }

    auto render = [&] (bool sideBySide)
    {
        RubberBandPitchShifter shifter;
        shifter.prepare (rate, true);
        shifter.setSemitones (5.0f);
        shifter.settle();

        std::thread like ([] {});
        SideThread side;

        if (sideBySide)
            side.begin (like);

        like.join();
        std::vector<float> out ((size_t)(2 * total));
        std::uniform_int_distribution<int> runLength (1, 700);
        std::mt19937 runs (9);
        int change = 0;

        for (int at = 0; at < total;)
        {
            // Settings and preparing steps fall between runs, at the same samples in both renders.
            const int nextChange = (change + 1) * (int)(0.05 * rate);
            const int nextStep = (at / preparingEvery + 1) * preparingEvery;
            int n = std::min ({total - at, nextChange - at, nextStep - at});

            if (sideBySide)
            {
                n = std::min (n, runLength (runs));
                shifter.processStereoBlock (left.data() + at, right.data() + at, out.data() + at,
                                            out.data() + total + at, n, &side);
            }
            else
            {
                for (int i = at; i < at + n; ++i)
                {
                    shifter.processStereoSamples (left[(size_t)i], right[(size_t)i]);
                    out[(size_t)i] = shifter.getOutput (0);
                    out[(size_t)(i + total)] = shifter.getOutput (1);
                }
            }

            at += n;

            if (at % preparingEvery == 0)
                shifter.endBlock (preparingEvery);

            if (at == nextChange)
            {
                shifter.setSemitones ((float)pitches[change % 8]);
                shifter.setUseLongStretch (change % 3 == 1);

                if (change == 9)
                    shifter.restart();

                ++change;
            }
        }

        return out;
    };

    const auto single = render (false), sideBySide = render (true);
    size_t differing = 0;
    double energy = 0.0;

    for (size_t i = 0; i < single.size(); ++i)
    {
        differing += single[i] != sideBySide[i] ? 1u : 0u;
        energy += (double)single[i] * single[i];
    }

    EXPECT_EQ (differing, 0u);
    EXPECT_GT (energy / (double)single.size(), 1.0e-3);
}
