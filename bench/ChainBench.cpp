// The whole chain at 48 kHz, blocks of 64 and 512, in three scenarios:
//   idle     every module off, once the switched-off convolution section has flushed its engine,
//   typical  the default factory preset with its impulse,
//   worst    every module on: high-quality clipper, pitch delay with the pitch in its loop, five
//            resonances, diffusion and movement at maximum, a 10 s impulse, the built-in reverb.
// Prints the CPU time of all threads as a share of one core, and the audio calls' wall time (p99, p99.9
// and largest) as a share of the block's budget, with the targets' ratios, and how many calls took over
// half the budget. The audio thread's share is its calls' wall time, as a host's load meter reads it:
// reading the thread's CPU clock is a system call, which on a virtual machine costs a good part of an
// idle call (about 2 of its 5 us at block 64), so it is read only around the whole run. On a virtual machine the
// largest wall time can be a stall of the whole machine: after every call a fixed job of 4 % of the budget (a filter
// over a small buffer, always the same work) is timed as well; its largest time ("ref max") and how often it took over
// half the budget are printed: where they come near the plug-in's, the machine, not the plug-in, set both. With
// --passes P (odd, 3 or more) the same processor runs P passes of S seconds each, rounded up to a multiple of 1024
// blocks so that work repeating at any power-of-two period falls on the same call of every pass. Each call's time is
// then the median of its P passes ("repeat max" is the largest): the plug-in's own work shows in every pass, a stall of
// the machine in one.
//
//   ChainBench [--seconds S] [--speed X] [--scenario idle|typical|worst] [--block N] [--passes P]
//   ChainBench --jalv-state DIR   writes the idle scenario as a jalv state folder and exits
//   ChainBench --jalv-state DIR --convolution S   the same with the convolution section on, its
//                                 diffusion, movement and damping at 0, width at unity, no pre-delay,
//                                 and a stereo noise impulse
//                                 of S seconds (written into DIR)
//
// Blocks are fed at X times real time (default 1) over S seconds of noise (default 8), so the worker
// threads have their time as in a host. The factory library is generated into a temporary folder
// that stands in for the user's data folder.

#include "../tests/ChainScenarios.h"
#include "../tools/TemporaryHome.h"
#include "BenchSupport.h"
#include "FactoryLibrary.h"
#include "processor/StretcherThread.h"
#include "tests/ProcessorTestAccess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <time.h>

namespace
{
constexpr double sampleRate = 48000.0;
using Clock = std::chrono::steady_clock;

enum class Scenario
{
    idle,
    typical,
    worst
};

const char* nameOf (Scenario s)
{
    switch (s)
    {
    case Scenario::idle:
        return "idle";
    case Scenario::typical:
        return "typical";
    case Scenario::worst:
        return "worst";
    }

    return "";
}

struct Result
{
    double cpuShare = 0.0, audioShare = 0.0, p99 = 0.0, p999 = 0.0, largest = 0.0, referenceLargest = 0.0,
           repeatLargest = 0.0;
    int overHalf = 0, referenceOverHalf = 0, repeatOverHalf = 0;
};

// The same work every time: a one-pole filter run over a small buffer `rounds` times.
struct ReferenceJob
{
    float state[64]{};
    int rounds = 1;

    float run() noexcept
    {
        float y = 0.0f;

        for (int r = 0; r < rounds; ++r)
            for (float& s : state)
                s = y = 0.5f * s + 0.25f * y + 1.0e-3f;

        return y;
    }

    // Sets the rounds so that one run takes about `seconds`, judged by the fastest of several tries.
    void calibrate (double seconds)
    {
        rounds = 64;
        double fastest = 1.0e9;

        for (int attempt = 0; attempt < 30; ++attempt)
        {
            const auto before = Clock::now();
            sink += run();
            fastest = std::min (fastest, std::chrono::duration<double> (Clock::now() - before).count());
        }

        rounds = std::max (1, (int)(64.0 * seconds / std::max (fastest, 1.0e-9)));
    }

    float sink = 0.0f;
};

Result run (Scenario scenario, int blockSize, double seconds, double speed, int passes, const juce::File& longImpulse)
{
    AmbrelAudioProcessor processor; // applies the default factory preset

    if (scenario == Scenario::idle)
        chainscenario::everyModuleOff (processor);
    else if (scenario == Scenario::worst)
        chainscenario::everyModuleOn (processor, longImpulse);

    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (4, blockSize);
    juce::MidiBuffer midi;
    const double blockSeconds = blockSize / sampleRate;

    // Silence until the impulse is rendered and the reverb loaded.
    for (int block = 0; block < 40 || !SorvProcessorTestAccess::workersIdle (processor); ++block)
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
        std::this_thread::sleep_for (std::chrono::duration<double> (blockSeconds / speed));
    }

    // Idle means settled: the switched-off section has flushed its engine, which then rests.
    if (scenario == Scenario::idle)
        for (int block = 0; block < 100000 && SorvProcessorTestAccess::mainConvolverSilenceRemaining (processor) > 0;
             ++block)
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
        }

    std::vector<float> noise ((size_t)blockSize * 64 + 4);
    std::mt19937 random (1);
    std::uniform_real_distribution<float> dist (-0.3f, 0.3f);
    for (auto& x : noise)
        x = dist (random);

    ReferenceJob reference;
    reference.calibrate (0.04 * blockSeconds);
    double referenceLargest = 0.0;
    int referenceOverHalf = 0;

    const int blocksPerPass =
        passes > 1 ? ((int)(seconds / blockSeconds) + 1023) / 1024 * 1024 : (int)(seconds / blockSeconds);
    const int blocks = blocksPerPass * passes;
    std::vector<double> callSeconds;
    callSeconds.reserve ((size_t)blocks);

    // The plug-in's CPU: its calls on this thread plus everything its own threads do; this thread's
    // feeding and sleeping is the host's.
    double callTime = 0.0;
    const double cpuStart = benchsupport::processCpuSeconds();
    const double hostThreadStart = benchsupport::threadCpuSeconds();
    const auto start = Clock::now();

    for (int block = 0; block < blocks; ++block)
    {
        const float* source = noise.data() + (size_t)(block % 63) * (size_t)blockSize;

        for (int ch = 0; ch < 4; ++ch)
            buffer.copyFrom (ch, 0, source + ch, blockSize);

        const auto before = Clock::now();
        processor.processBlock (buffer, midi);
        callSeconds.push_back (std::chrono::duration<double> (Clock::now() - before).count());
        callTime += callSeconds.back();

        const auto referenceStart = Clock::now();
        reference.sink += reference.run();
        const double referenceSeconds = std::chrono::duration<double> (Clock::now() - referenceStart).count();
        referenceLargest = std::max (referenceLargest, referenceSeconds);
        referenceOverHalf += referenceSeconds > 0.5 * blockSeconds ? 1 : 0;

        std::this_thread::sleep_until (start + std::chrono::duration_cast<Clock::duration> (
                                                   std::chrono::duration<double> ((block + 1) * blockSeconds / speed)));
    }

    const double otherThreads =
        (benchsupport::processCpuSeconds() - cpuStart) - (benchsupport::threadCpuSeconds() - hostThreadStart);
    const double cpu = callTime + juce::jmax (0.0, otherThreads);
    // Each call's median over the passes.
    std::vector<double> samePosition ((size_t)passes);
    double repeatLargest = 0.0;
    int repeatOverHalf = 0;

    for (int i = 0; i < blocksPerPass; ++i)
    {
        for (int pass = 0; pass < passes; ++pass)
            samePosition[(size_t)pass] = callSeconds[(size_t)(pass * blocksPerPass + i)];

        std::nth_element (samePosition.begin(), samePosition.begin() + passes / 2, samePosition.end());
        const double median = samePosition[(size_t)(passes / 2)];
        repeatLargest = std::max (repeatLargest, median);
        repeatOverHalf += median > 0.5 * blockSeconds ? 1 : 0;
    }

    std::sort (callSeconds.begin(), callSeconds.end());

    Result r;
    r.repeatLargest = repeatLargest / blockSeconds;
    r.repeatOverHalf = repeatOverHalf;
    r.cpuShare = cpu / (blocks * blockSeconds);
    r.audioShare = callTime / (blocks * blockSeconds);
    r.p99 = callSeconds[(size_t)((double)(callSeconds.size() - 1) * 0.99)] / blockSeconds;
    r.p999 = callSeconds[(size_t)((double)(callSeconds.size() - 1) * 0.999)] / blockSeconds;
    r.largest = callSeconds.back() / blockSeconds;
    r.referenceLargest = referenceLargest / blockSeconds;
    r.referenceOverHalf = referenceOverHalf;
    r.overHalf =
        (int)(callSeconds.end() - std::upper_bound (callSeconds.begin(), callSeconds.end(), 0.5 * blockSeconds));

    if (reference.sink == 1.0f) // keeps the job's work
        std::printf (" ");

    return r;
}

double argument (int argc, char** argv, const char* name, double fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp (argv[i], name) == 0)
            return std::atof (argv[i + 1]);

    return fallback;
}

// The idle scenario's state as a jalv state folder, for measuring the plug-in in a host
// (scripts/hosted-cpu.py --all-off); with impulseSeconds > 0 the convolution section is on with an
// impulse of that length (--convolution).
bool writeIdleJalvState (const juce::File& folder, double impulseSeconds)
{
    const juce::String uri ("http://kallowen.invalid/plugins/sorv");
    AmbrelAudioProcessor processor;
    chainscenario::everyModuleOff (processor);

    if (!folder.createDirectory().wasOk())
        return false;

    if (impulseSeconds > 0.0)
    {
        auto impulse = folder.getChildFile ("impulse.wav");
        if (!chainscenario::writeNoiseImpulse (impulse, impulseSeconds))
            return false;
        chainscenario::setParameter (processor, "convOnOff", 1.0f);
        // The convolver alone: the default preset's diffusion and movement are set to 0, its width
        // (1.5) to unity and its free pre-delay (25 ms) to none.
        processor.convDiffusionAmt = 0.0f;
        processor.convLushAmount = 0.0f;
        processor.resoDampAmount = 0.0f;
        processor.convStereoWidth = 1.0f;
        processor.convStereoWidthLow = 1.0f;
        processor.convolutionSettings.preDelayFree = 0.0f;
        processor.convFXDirty = true;
        processor.loadImpulseFile (impulse, true);
    }

    juce::MemoryBlock state;
    processor.getStateInformation (state);

    return folder.getChildFile ("manifest.ttl")
               .replaceWithText ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                 "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                 "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
                                 "<state.ttl>\n\ta pset:Preset ;\n\tlv2:appliesTo <" +
                                 uri + "> ;\n\trdfs:seeAlso <state.ttl> .\n") &&
           folder.getChildFile ("state.ttl")
               .replaceWithText ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                 "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                 "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n"
                                 "<>\n\ta pset:Preset ;\n\tlv2:appliesTo <" +
                                 uri + "> ;\n\tstate:state [\n\t\t<" + uri + ":StateString> \"" +
                                 state.toBase64Encoding() + "\"\n\t] .\n");
}
} // namespace

int main (int argc, char** argv)
{
    const double seconds = argument (argc, argv, "--seconds", 8.0);
    const double speed = argument (argc, argv, "--speed", 1.0);
    const int onlyBlock = (int)argument (argc, argv, "--block", 0.0);
    const int passes = juce::jlimit (1, 99, (int)argument (argc, argv, "--passes", 1.0));
    std::string onlyScenario, jalvState;

    for (int i = 1; i + 1 < argc; ++i)
    {
        if (std::strcmp (argv[i], "--scenario") == 0)
            onlyScenario = argv[i + 1];
        if (std::strcmp (argv[i], "--jalv-state") == 0)
            jalvState = argv[i + 1];
    }

    // A folder of its own stands in for the user's folders; the generated library is the factory's.
    const std::string root = useTemporaryHome ("sorv-chain-bench");

    if (root.empty())
        return 1;

    int status = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        const juce::File base (root);

        if (!factorylibrary::generate (base.getChildFile (".local/share/Kallowen/Sorv")).ok ||
            !chainscenario::writeNoiseImpulse (base.getChildFile ("long.wav"), 10.0))
        {
            std::fprintf (stderr, "cannot write the factory library or the impulse\n");
            status = 1;
        }
        else if (!jalvState.empty())
        {
            status = writeIdleJalvState (juce::File::getCurrentWorkingDirectory().getChildFile (jalvState),
                                         argument (argc, argv, "--convolution", 0.0))
                         ? 0
                         : 1;
        }
        else
        {
            std::printf ("Whole chain, 48 kHz, %.0f s of noise per case at %.0fx real time, %d pass(es)\n", seconds,
                         speed, passes);
            std::printf ("%-8s %6s %13s %13s %13s %10s %13s %10s %12s %11s %11s %11s   %s\n", "scenario", "block",
                         "CPU (% core)", "audio thread", "call p99 (%)", "p99.9 (%)", "call max (%)", "over 50 %",
                         "ref max (%)", "ref over 50", "repeat max", "repeat >50", "against targets");

            for (const auto scenario : {Scenario::idle, Scenario::typical, Scenario::worst})
            {
                for (const int blockSize : onlyBlock > 0 ? std::vector<int>{onlyBlock} : std::vector<int>{64, 512})
                {
                    if (!onlyScenario.empty() && onlyScenario != nameOf (scenario))
                        continue;

                    const auto r = run (scenario, blockSize, seconds, speed, passes, base.getChildFile ("long.wav"));
                    // The CPU targets hold for both block sizes (worst: at 512); the call target at 64.
                    const double target = scenario == Scenario::idle      ? 0.005
                                          : scenario == Scenario::typical ? 0.05
                                                                          : 0.15;
                    char ratios[128];
                    int used = std::snprintf (ratios, sizeof (ratios), "CPU %.2f x its %.1f %%", r.cpuShare / target,
                                              target * 100.0);

                    if (scenario == Scenario::typical && blockSize == 64)
                        std::snprintf (ratios + used, sizeof (ratios) - (size_t)used,
                                       ", max call %.2f (repeat max %.2f) x its 50 %%", r.largest / 0.5,
                                       r.repeatLargest / 0.5);

                    std::printf ("%-8s %6d %13.2f %13.2f %13.1f %10.1f %13.1f %10d %12.1f %11d %11.1f %11d   %s\n",
                                 nameOf (scenario), blockSize, r.cpuShare * 100.0, r.audioShare * 100.0, r.p99 * 100.0,
                                 r.p999 * 100.0, r.largest * 100.0, r.overHalf, r.referenceLargest * 100.0,
                                 r.referenceOverHalf, r.repeatLargest * 100.0, r.repeatOverHalf, ratios);
                    std::fflush (stdout);
                }
            }
        }
    }

    juce::File (root).deleteRecursively();
    return status;
}
