// Render time of the impulse pipeline: from the start of the "Offline Stretcher" thread until the
// shaped impulse is in a prepared convolution engine; wall time and the process's CPU time, for the
// split pass on this machine's cores and the whole pass on one.
//
//   ImpulseRenderBench [--table]     (taskset -c 0,1 ImpulseRenderBench: what two cores give)
//   ImpulseRenderBench --steps [runs [seconds size semitones]]  each step of one render timed (by default
//                                    the 5 s impulse at 150 % and +5 st; 60 1 7 is the long case)
//   ImpulseRenderBench --renders [runs [seconds size semitones]]  the whole render through the thread
#include "dsp/ImpulseShaping.h"
#include "dsp/ROVUConvolution.h"
#include "processor/PluginProcessor.h"
#include "processor/StretcherThread.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/resource.h>

namespace
{
// One rate serves three places: it sizes the generated impulses, prepares every engine, and is
// handed to the stretcher thread.
constexpr double sampleRate = 48000.0;

juce::AudioBuffer<float> decayingNoise (double seconds)
{
    const int length = (int)std::lround (seconds * sampleRate);
    juce::AudioBuffer<float> buffer (2, length);
    juce::Random random (7);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * std::exp (-3.0f * (float)i / (float)length));

    return buffer;
}

// Returns user plus system CPU time of the whole process in milliseconds, summed over all its
// threads, so the split pass's worker threads count too. Only the difference between two calls is
// meaningful.
double processCpuMilliseconds()
{
    rusage usage{};
    getrusage (RUSAGE_SELF, &usage);
    return 1000.0 * ((double)usage.ru_utime.tv_sec + (double)usage.ru_stime.tv_sec) +
           1.0e-3 * ((double)usage.ru_utime.tv_usec + (double)usage.ru_stime.tv_usec);
}

// One render's figures: wall time, process CPU time, and the sample count the thread left in its
// stretched buffer.
struct Timing
{
    double milliseconds;
    double cpuMilliseconds;
    int renderedLength;
};

// Each call builds a fresh engine and stretcher thread, so no prepared state carries from one run
// to the next. The impulse is passed by reference, and every setting is written before startThread
// so the thread has it from its first step. Example: semitones +5 gives a pitch scale of 2^(5/12)
// ≈ 1.335.
Timing renderOnce (juce::AudioBuffer<float>& impulse, double size, double semitones, bool split = true)
{
    std::mutex lock;
    ROVUConvolver engine;
    // The engine is prepared for stereo blocks of 512 before the thread starts, so the thread
    // hands its impulse to a ready engine.
    engine.prepare ({sampleRate, 512, 2});

    AmbrelAudioProcessor::StretcherThread thread (impulse, lock, &engine, (float)sampleRate);
    thread.timeRatio = size;
    thread.pitchScale = std::pow (2.0, semitones / 12.0);
    thread.stretchChanged = true;
    thread.splitPass = split;

    // The CPU baseline is read before the thread starts, so the thread and everything it spawns
    // fall inside the span. Any other thread of the process running at the same time is counted as
    // well.
    const double cpuBegin = processCpuMilliseconds();
    const auto begin = std::chrono::steady_clock::now();
    thread.startThread();
    // A timeout of -1 blocks until the thread has finished, so both end readings follow the whole
    // render.
    thread.waitForThreadToExit (-1);
    const auto end = std::chrono::steady_clock::now();

    // The rendered length is read only after the join, once the thread no longer writes the
    // buffer.
    return {std::chrono::duration<double, std::milli> (end - begin).count(), processCpuMilliseconds() - cpuBegin,
            thread.stretchedBuffer.getNumSamples()};
}

double millisecondsSince (std::chrono::steady_clock::time_point begin)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - begin).count();
}

// The render's steps called one by one as the thread calls them: the copy of the input with the
// stretch's output buffer, the stretch pass, the cut with its fades and normalising, the hand-over into
// a prepared engine (its partition transforms).
void timeSteps (int runs, double seconds, double size, double semitones)
{
    // The source is generated once outside the loop, so generating it is never timed; each run
    // times its own copy of it.
    const auto source = decayingNoise (seconds);
    const double pitch = std::pow (2.0, semitones / 12.0);
    std::printf ("%.0f s impulse, %.0f %%, %+.0f st, split pass on %d workers; ms per step\n", seconds, size * 100.0,
                 semitones, offline_stretch::availableWorkers());
    std::printf ("%4s %10s %10s %10s %10s %10s %10s\n", "run", "buffers", "stretch", "cpu ms", "shape", "engine",
                 "total");

    std::vector<double> totals;

    for (int run = 0; run < runs; ++run)
    {
        offline_stretch::Settings settings;
        settings.sampleRate = sampleRate;
        settings.timeRatio = size;
        settings.pitchScale = pitch;
        settings.options = AmbrelAudioProcessor::StretcherThread::stretcherOptions;
        settings.maxWorkers = offline_stretch::availableWorkers();

        ROVUConvolver engine;
        engine.prepare ({sampleRate, 512, 2});

        auto begin = std::chrono::steady_clock::now();
        juce::AudioBuffer<float> impulse (source);
        // The output is allocated at round(input × size) samples; for example, 240000 × 1.5 gives
        // 360000.
        juce::AudioBuffer<float> stretched (2, (int)std::llround (impulse.getNumSamples() * size));
        const double buffersMs = millisecondsSince (begin);

        const double cpuBegin = processCpuMilliseconds();
        begin = std::chrono::steady_clock::now();
        // The callback always returns false, so the pass runs to its end.
        offline_stretch::stretch (impulse, stretched, settings, [] { return false; });
        // The stretch's CPU time is printed in its own column but left out of the total, which
        // adds wall times only.
        const double stretchMs = millisecondsSince (begin), stretchCpu = processCpuMilliseconds() - cpuBegin;

        begin = std::chrono::steady_clock::now();
        auto shaped = impulse_shaping::shapeImpulse (stretched, ImpulseSegment{});
        const double shapeMs = millisecondsSince (begin);

        begin = std::chrono::steady_clock::now();
        engine.loadImpulseResponse (shaped.buffer);
        const double engineMs = millisecondsSince (begin);

        // The total covers copy, stretch, shape and hand-over; the engine's prepare call lies
        // outside it.
        totals.push_back (buffersMs + stretchMs + shapeMs + engineMs);
        std::printf ("%4d %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f\n", run, buffersMs, stretchMs, stretchCpu, shapeMs,
                     engineMs, totals.back());
    }

    // The target is 4000 ms for impulses of 30 s or more and 450 ms otherwise, matching the
    // table's limits for 60 s and for 5 s at 150 %.
    const double limit = seconds >= 30.0 ? 4000.0 : 450.0;
    // After sorting, the first entry is the best run and index size/2 is the median; with 7 runs
    // that is index 3, and with an even count it is the upper middle value.
    std::sort (totals.begin(), totals.end());
    rusage usage{};
    // ru_maxrss is the peak over the whole process life, not this loop alone; dividing by 1024
    // treats it as kilobytes.
    getrusage (RUSAGE_SELF, &usage);
    std::printf ("total: best %.1f ms, median %.1f ms (%.2f s target: %.2fx, %.2fx); peak resident %.0f MB\n",
                 totals.front(), totals[totals.size() / 2], limit / 1000.0, totals.front() / limit,
                 totals[totals.size() / 2] / limit, (double)usage.ru_maxrss / 1024.0);
}

// The render through the thread as the plug-in runs it (split pass), several times: each time, then the
// best and the median against the case's target.
void timeRenders (int runs, double seconds, double size, double semitones)
{
    auto impulse = decayingNoise (seconds);
    std::vector<double> times;
    std::printf ("%.0f s impulse, %.0f %%, %+.0f st, split pass on %d workers; render ms:", seconds, size * 100.0,
                 semitones, offline_stretch::availableWorkers());

    for (int run = 0; run < runs; ++run)
    {
        // Only wall time is kept here, and the render uses the split pass by default.
        times.push_back (renderOnce (impulse, size, semitones).milliseconds);
        std::printf (" %.1f", times.back());
        // Flushed so that each time appears as soon as its run ends.
        std::fflush (stdout);
    }

    const double limit = seconds >= 30.0 ? 4000.0 : 450.0;
    std::sort (times.begin(), times.end());
    std::printf ("\nbest %.1f ms, median %.1f ms (%.2f s target: %.2fx, %.2fx)\n", times.front(),
                 times[times.size() / 2], limit / 1000.0, times.front() / limit, times[times.size() / 2] / limit);
}

// Takes its own copy of the vector and sorts it by wall time, so the CPU figure returned comes
// from the same run. With a single run, that run is returned.
Timing median (std::vector<Timing> runs)
{
    std::sort (runs.begin(), runs.end(),
               [] (const Timing& a, const Timing& b) { return a.milliseconds < b.milliseconds; });
    return runs[runs.size() / 2];
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    // --table is recognised only as the first argument.
    const bool table = argc > 1 && std::strcmp (argv[1], "--table") == 0;

    if (argc > 1 && (std::strcmp (argv[1], "--steps") == 0 || std::strcmp (argv[1], "--renders") == 0))
    {
        // arg reads a number from argv[index] or uses the fallback; text that is not a number
        // reads as 0.
        const auto arg = [&] (int index, double fallback) { return argc > index ? std::atof (argv[index]) : fallback; };
        // Runs default to 7 and never drop below 1, since "0" is raised to 1. Both modes share one
        // signature, so the conditional picks the function; the defaults are 5 s, 150 % and +5 st.
        const int runs = argc > 2 ? std::max (1, std::atoi (argv[2])) : 7;
        (std::strcmp (argv[1], "--steps") == 0 ? timeSteps : timeRenders) (runs, arg (3, 5.0), arg (4, 1.5),
                                                                           arg (5, 5.0));
        return 0;
    }

    std::printf ("Impulse render, stereo, %.0f Hz (start of the thread to the response in the engine)\n", sampleRate);
    std::printf ("Split pass on %d worker threads (processors this process may use); whole pass on one.\n\n",
                 offline_stretch::availableWorkers());

    // A limitMs of 0 marks a case that is measured without a verdict.
    struct Target
    {
        double seconds, size, pitch, limitMs;
        int runs;
    };

    std::printf ("%8s %6s %7s | %10s %10s | %10s %10s | %7s %9s\n", "impulse", "size", "pitch", "whole ms", "cpu ms",
                 "split ms", "cpu ms", "speedup", "target");

    // The two short cases run 5 times each and the 60 s cases once each.
    for (const auto& target : {Target{5.0, 1.0, 0.0, 100.0, 5}, Target{5.0, 1.5, 5.0, 450.0, 5},
                               Target{60.0, 1.0, 7.0, 4000.0, 1}, Target{60.0, 1.5, 7.0, 0.0, 1}})
    {
        auto impulse = decayingNoise (target.seconds);
        std::vector<Timing> whole, split;

        // Alternating, so that the machine's load falls on both alike; the medians are shown.
        for (int run = 0; run < target.runs; ++run)
        {
            whole.push_back (renderOnce (impulse, target.size, target.pitch, false));
            split.push_back (renderOnce (impulse, target.size, target.pitch, true));
        }

        // Speedup is whole over split time; for example, 900 ms against 300 ms prints 3.00x.
        const auto w = median (whole), p = median (split);
        char verdict[32] = "";

        // The verdict is limit over split time; for example, 450 / 300 gives "1.50x met". Cases
        // without a limit keep the empty string.
        if (target.limitMs > 0.0)
            std::snprintf (verdict, sizeof (verdict), "%.2fx %s", target.limitMs / p.milliseconds,
                           p.milliseconds <= target.limitMs ? "met" : "MISSED");

        std::printf ("%7.0fs %5.0f%% %+6.0fst | %10.1f %10.1f | %10.1f %10.1f | %6.2fx %s\n", target.seconds,
                     target.size * 100.0, target.pitch, w.milliseconds, w.cpuMilliseconds, p.milliseconds,
                     p.cpuMilliseconds, w.milliseconds / p.milliseconds, verdict);
        std::fflush (stdout);
    }

    std::printf ("(target column: limit / split time; 100%% +0 st copies the impulse without a pass)\n");

    // Unless --table is given, the program stops after the target table.
    if (!table)
        return 0;

    std::printf ("\nSplit pass by length, size and pitch:\n%8s %6s %7s %12s %12s %12s\n", "impulse", "size", "pitch",
                 "render ms", "cpu ms", "x realtime");

    // The grid has 3 lengths × 3 sizes × 3 pitches, giving 27 single renders. Each length's
    // impulse is generated once.
    for (const double seconds : {1.0, 10.0, 60.0})
    {
        auto impulse = decayingNoise (seconds);

        for (const double size : {0.5, 1.0, 1.5})
        {
            for (const double pitch : {-12.0, 0.0, 7.0})
            {
                const auto t = renderOnce (impulse, size, pitch);
                // Times realtime is impulse length over render time; for example, 10 s in 500 ms
                // gives 20.0.
                std::printf ("%7.0fs %5.0f%% %+6.0fst %12.1f %12.1f %12.1f\n", seconds, size * 100.0, pitch,
                             t.milliseconds, t.cpuMilliseconds, seconds * 1000.0 / t.milliseconds);
                std::fflush (stdout);
            }
        }
    }

    return 0;
}
