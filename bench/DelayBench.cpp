// CPU of the pitch-shifting delay at 44.1, 48 and 96 kHz, blocks of 512, with the pitch off, on the
// short window and on the long one: the mean share of one core and the worst single block after the first
// second. Then the largest audio call while things change, as a share of the block's duration, at blocks of
// 64 and 512: a pitch sweep (a new pitch every 50 ms), and delay times crossing the short/long threshold
// (every 300 ms), and the pitch stepping between 0 and +7 (every 300 ms). Feedback, modulation and Analogue character
// are on. Blocks are processed in real time, as a host does, with the shifter in real-time mode (the audio thread never
// waits for its worker; "late" counts the output samples faded because the worker was late); the CPU share is the whole
// process's CPU time (the audio thread and the shifter's worker), a call's time is its wall time.

#include "../dsp/PitchShiftDelay.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
double processSeconds()
{
    timespec t{};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + 1.0e-9 * (double)t.tv_nsec;
}

double wallSeconds()
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

enum class Change
{
    none,
    pitchSweep,
    thresholdCrossings,
    throughZero
};

struct Result
{
    double mean = 0.0, worst = 0.0, repeatWorst = 0.0;
    int overHalf = 0;
    std::size_t late = 0;
    bool usedLong = false;
    std::vector<double> calls; // each counted call's wall time, as a share of the block's duration
};

Result run (double rate, int blockSize, float pitch, float timeMs, Change change, double audioSeconds)
{
    PitchShiftDelay delay;
    delay.setDelayTime (timeMs);
    delay.setTimeWidth (0.5f);
    delay.setDigitalMode (false);
    delay.setQuality (0.5f);
    delay.setFeedback (0.6f);
    delay.setCuts (100.0f, 12000.0f);
    delay.setModulation (2.0f, 0.3f);
    delay.setPitch (pitch, true);
    delay.setMix (0.5f);
    delay.prepare ({rate, (juce::uint32)blockSize, 2});
    delay.setRealTime (true);
    const bool startsLong = delay.getPitchShifter().isUsingLongStretch();

    juce::Random random (1);
    juce::AudioBuffer<float> buffer (2, blockSize);
    const int blocks = (int)(audioSeconds * rate / blockSize);
    const double blockDuration = blockSize / rate;
    const int firstCounted = (int)(1.0 / blockDuration);
    const int pitches[] = {7, -12, 3, 12, -5, -7, 1, 10, -2};
    Result result;
    double cpuAtFirstCounted = 0.0;
    int nextChange = 0, changes = 0;
    const auto startTime = std::chrono::steady_clock::now();

    for (int b = 0; b < blocks; ++b)
    {
        const double now = b * blockDuration;
        std::this_thread::sleep_until (startTime + std::chrono::duration<double> (now));

        if (b == firstCounted)
            cpuAtFirstCounted = processSeconds();

        if (change != Change::none && now >= nextChange * (change == Change::pitchSweep ? 0.05 : 0.3))
        {
            if (change == Change::pitchSweep)
                delay.setPitch ((float)pitches[changes % 9], true);
            else if (change == Change::throughZero)
                delay.setPitch (changes % 2 == 0 ? 0.0f : 7.0f, true);
            else
                delay.setDelayTime (changes % 2 == 0 ? 60.0f : 600.0f);

            ++nextChange;
            ++changes;
        }

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, random.nextFloat() - 0.5f);

        const double start = wallSeconds();
        delay.process (buffer, blockSize);
        const double spent = wallSeconds() - start;

        // The first second is left out: it holds the caches' and the stretchers' start-up.
        if (b >= firstCounted)
        {
            result.worst = std::max (result.worst, spent / blockDuration);
            result.calls.push_back (spent / blockDuration);
        }

        result.usedLong = result.usedLong || delay.getPitchShifter().isUsingLongStretch();
    }

    result.mean = (processSeconds() - cpuAtFirstCounted) / ((blocks - firstCounted) * blockDuration);
    result.usedLong = result.usedLong || startsLong;
    result.late = delay.getPitchShifter().getLateSampleCount();
    result.repeatWorst = result.worst;
    result.overHalf = (int)std::count_if (result.calls.begin(), result.calls.end(), [] (double c) { return c > 0.5; });
    return result;
}

// Three passes of the same run; each call's time is the median of its three, so that a stall of the machine
// (which does not recur) is told apart from the delay's own work (which does).
Result runThrice (double rate, int blockSize, float pitch, float timeMs, Change change, double audioSeconds)
{
    Result passes[3];

    for (auto& pass : passes)
        pass = run (rate, blockSize, pitch, timeMs, change, audioSeconds);

    Result result = passes[0];
    result.repeatWorst = 0.0;
    result.overHalf = 0;

    for (size_t i = 0; i < result.calls.size(); ++i)
    {
        double times[3] = {passes[0].calls[i], passes[1].calls[i], passes[2].calls[i]};
        std::sort (times, times + 3);
        result.repeatWorst = std::max (result.repeatWorst, times[1]);
        result.overHalf += times[1] > 0.5 ? 1 : 0;
    }

    double means[3] = {passes[0].mean, passes[1].mean, passes[2].mean};
    std::sort (means, means + 3);
    result.mean = means[1];

    for (const auto& pass : passes)
    {
        result.worst = std::max (result.worst, pass.worst);
        result.late = std::max (result.late, pass.late);
    }

    return result;
}
} // namespace

int main (int argc, char** argv)
{
    // --letting-go: only the last table.
    const bool onlyLettingGo = argc > 1 && std::string (argv[1]) == "--letting-go";

    // The calls on a real-time thread, as in a host, where the process may have one.
    sched_param param{};
    param.sched_priority = std::min (70, sched_get_priority_max (SCHED_FIFO));
    const bool realTime = pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) == 0;

    struct Mode
    {
        const char* name;
        float pitch, timeMs;
    };
    // 60 ms keeps the short window in use, 600 ms the long one.
    const Mode modes[] = {{"pitch off", 0.0f, 600.0f}, {"pitch short", 7.0f, 60.0f}, {"pitch long", 7.0f, 600.0f}};

    std::printf (
        "Pitch-shifting delay, stereo, Analogue, feedback 60 %%, pitch +7 in the loop; calls on a %s thread\n\n",
        realTime ? "real-time" : "normal (no real-time right)");
    if (!onlyLettingGo)
    {
        std::printf ("Steady, blocks of 512\n%-9s %-12s %12s %14s %8s\n", "rate", "mode", "mean CPU %", "worst block %",
                     "late");

        for (const double rate : {44100.0, 48000.0, 96000.0})
            for (const auto& mode : modes)
            {
                const auto r = run (rate, 512, mode.pitch, mode.timeMs, Change::none, 8.0);
                std::printf ("%-9.0f %-12s %12.2f %14.1f %8zu\n", rate, mode.name, 100.0 * r.mean, 100.0 * r.worst,
                             r.late);
            }

        // Blocks longer than the worker's usual lead: the lead grows with them, so nothing comes out late.
        std::printf ("\nSteady, pitch short, larger blocks\n%-9s %-6s %12s %14s %8s\n", "rate", "block", "mean CPU %",
                     "worst block %", "late");

        for (const double rate : {44100.0, 48000.0})
            for (const int block : {1024, 2048})
            {
                const auto r = run (rate, block, modes[1].pitch, modes[1].timeMs, Change::none, 8.0);
                std::printf ("%-9.0f %-6d %12.2f %14.1f %8zu\n", rate, block, 100.0 * r.mean, 100.0 * r.worst, r.late);
            }

        std::printf ("\nWhile changing, three passes: the largest call of any pass, the largest of the calls' medians "
                     "(repeat max) and the calls whose median is over half the block's duration\n");
        std::printf ("%-9s %-6s %-34s %12s %14s %12s %10s %8s\n", "rate", "block", "change", "mean CPU %",
                     "largest call %", "repeat max %", "over 50 %", "late");

        for (const double rate : {48000.0, 96000.0})
            for (const int block : {64, 512})
            {
                const auto sweepShort = runThrice (rate, block, 7.0f, 60.0f, Change::pitchSweep, 6.0);
                const auto sweepLong = runThrice (rate, block, 7.0f, 600.0f, Change::pitchSweep, 6.0);
                const auto crossing = runThrice (rate, block, 7.0f, 60.0f, Change::thresholdCrossings, 6.0);
                const auto throughZero = runThrice (rate, block, 7.0f, 600.0f, Change::throughZero, 6.0);
                const std::pair<const char*, Result> rows[] = {{"pitch every 50 ms, short window", sweepShort},
                                                               {"pitch every 50 ms, long window", sweepLong},
                                                               {"60 <-> 600 ms every 300 ms", crossing},
                                                               {"pitch 0 <-> +7 every 300 ms", throughZero}};

                for (const auto& [name, r] : rows)
                    std::printf ("%-9.0f %-6d %-34s %12.2f %14.1f %12.1f %10d %8zu\n", rate, block, name,
                                 100.0 * r.mean, 100.0 * r.worst, 100.0 * r.repeatWorst, r.overHalf, r.late);
            }
    }

    // Letting go of the lines when the chain stops: cleared at once in one call, against released and
    // flushed a part per resting block; the first block back clears what is left.
    std::printf ("\nLetting go of 4 s of lines, blocks of 64: one call clearing them, against a call flushing them "
                 "while resting (median, largest) and the first block back after 20 ms and 600 ms of rest (share of "
                 "the block; the largest of five)\n");
    std::printf ("%-9s %16s %13s %14s %18s %18s\n", "rate", "cleared at once", "median flush", "largest flush",
                 "back after 20 ms", "back after 600 ms");

    for (const double rate : {48000.0, 192000.0})
    {
        constexpr int block = 64;
        const double budget = block / rate;
        PitchShiftDelay delay;
        delay.setFeedback (0.6f);
        delay.setMix (1.0f);
        delay.prepare ({rate, (juce::uint32)block, 2});
        juce::AudioBuffer<float> buffer (2, block);
        const auto fill = [&]
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (c, i, 0.1f * (float)std::sin (0.05 * i));
        };
        const auto timed = [&] (auto&& call)
        {
            const double start = wallSeconds();
            call();
            return (wallSeconds() - start) / budget;
        };
        const auto play = [&] (double seconds)
        {
            for (int b = 0; b < (int)(seconds * rate / block); ++b)
            {
                fill();
                delay.process (buffer, block);
            }
        };
        double atOnce = 0.0, largestFlush = 0.0, backSoon = 0.0, backLater = 0.0;
        std::vector<double> flushes;

        for (int pass = 0; pass < 5; ++pass)
        {
            play (1.0);
            atOnce = std::max (atOnce, timed ([&] { delay.reset(); }));

            for (const double rest : {0.02, 0.6})
            {
                play (1.0);
                delay.letGo();

                for (int b = 0; b < (int)(rest * rate / block); ++b)
                    flushes.push_back (timed ([&] { delay.flushLines (block); }));

                fill();
                auto& back = rest < 0.1 ? backSoon : backLater;
                back = std::max (back, timed ([&] { delay.process (buffer, block); }));
            }
        }

        std::sort (flushes.begin(), flushes.end());
        largestFlush = flushes.back();
        std::printf ("%-9.0f %15.0f%% %12.1f%% %13.0f%% %17.0f%% %17.0f%%\n", rate, 100.0 * atOnce,
                     100.0 * flushes[flushes.size() / 2], 100.0 * largestFlush, 100.0 * backSoon, 100.0 * backLater);
    }

    std::printf ("\nTargets: at 48 kHz the delay with pitch at most 10 %% of a core; no call over 50 %% of its "
                 "block while changing.\n");
    return 0;
}
