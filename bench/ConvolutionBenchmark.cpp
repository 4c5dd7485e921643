// Measures the stereo convolution engine: CPU time of all threads per second of audio, the audio
// thread's call times against the block budget, and the cost of loading a long impulse.
//
//   ConvolutionBenchmark [--seconds S] [--speed X] [--impulses 1,5,20,60] [--blocks 32,64,128,256,512,1024,2048]
//
// Each case runs twice over S seconds of noise (default 20): once as fast as possible for the CPU
// time, once fed at X times real time (default 8) for the call times, so that background steps
// have their time as they would in a host.

#include "BenchSupport.h"
#include "dsp/ROVUConvolution.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace
{
constexpr double sampleRate = 48000.0;

double residentMegabytes()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (f);
    }
    return (double)resident * (double)sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

juce::AudioBuffer<float> makeImpulse (double seconds)
{
    const int length = (int)(seconds * sampleRate);
    juce::AudioBuffer<float> impulse (2, length);
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);

    for (int ch = 0; ch < 2; ++ch)
    {
        float* data = impulse.getWritePointer (ch);
        for (int i = 0; i < length; ++i)
            data[i] = dist (rng) * 0.1f * std::exp (-3.0f * (float)i / (float)length);
    }
    return impulse;
}

std::vector<int> parseList (const char* text)
{
    std::vector<int> values;
    for (const char* p = text; *p != '\0';)
    {
        values.push_back (std::atoi (p));
        const char* comma = std::strchr (p, ',');
        if (comma == nullptr)
            break;
        p = comma + 1;
    }
    return values;
}

struct Result
{
    double realTimeFactor = 0, cpuPerSecond = 0, audioThreadCpuPerSecond = 0;
    double meanCall = 0, p99Call = 0, maxCall = 0; // wall time, fractions of the block budget
    double maxCallCpu = 0;                         // the audio thread's CPU time in its longest call
    int waits = 0;                                 // paced calls that waited on a background step
};

// Noise for both channels, reused in a loop so that generating it costs nothing during the runs.
struct NoiseSource
{
    explicit NoiseSource (int length) : samples (2, length)
    {
        std::mt19937 rng (2);
        std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                samples.setSample (ch, i, dist (rng));
    }

    void fill (juce::AudioBuffer<float>& buffer, int block)
    {
        if (position + block > samples.getNumSamples())
            position = 0;
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, samples, ch, position, block);
        position += block;
    }

    juce::AudioBuffer<float> samples;
    int position = 0;
};

// The same pacing around a fixed amount of work: what the machine's scheduling alone adds to a call.
double schedulingNoiseMicroseconds (int block, double seconds, double speed)
{
    const double budget = block / sampleRate;
    const int blocks = (int)(seconds * sampleRate / block);
    volatile float sink = 0.0f;
    double fastest = 1.0e9, slowest = 0.0;
    const auto start = std::chrono::steady_clock::now();

    for (int b = 0; b < blocks; ++b)
    {
        const auto before = std::chrono::steady_clock::now();
        for (int i = 0; i < 20000; ++i)
            sink = sink + 1.0e-9f;
        const double call = std::chrono::duration<double> (std::chrono::steady_clock::now() - before).count();
        fastest = std::min (fastest, call);
        slowest = std::max (slowest, call);
        std::this_thread::sleep_until (start + std::chrono::duration<double> ((b + 1) * budget / speed));
    }
    return (slowest - fastest) * 1.0e6;
}

Result run (const juce::AudioBuffer<float>& impulse, int block, double audioSeconds, double speed)
{
    ROVUConvolver engine;
    engine.prepare ({sampleRate, (juce::uint32)block, 2});

    auto copy = impulse;
    engine.loadImpulseResponse (copy);

    juce::AudioBuffer<float> buffer (2, block);
    NoiseSource noise ((int)sampleRate);
    const int blocks = (int)(audioSeconds * sampleRate / block);
    const double budget = block / sampleRate;
    const double audio = blocks * budget;
    Result r;

    // One second of warm-up.
    for (int b = 0; b < (int)(sampleRate / block); ++b)
    {
        noise.fill (buffer, block);
        engine.process (buffer, block);
    }

    // Throughput: as fast as the audio thread can go; waits for the background threads cost no CPU.
    {
        const double cpuStart = benchsupport::processCpuSeconds();
        const double threadStart = benchsupport::threadCpuSeconds();

        for (int b = 0; b < blocks; ++b)
        {
            noise.fill (buffer, block);
            engine.process (buffer, block);
        }

        const double cpu = benchsupport::processCpuSeconds() - cpuStart;
        r.cpuPerSecond = cpu / audio;
        r.realTimeFactor = audio / cpu;
        r.audioThreadCpuPerSecond = (benchsupport::threadCpuSeconds() - threadStart) / audio;
    }

    // Call times: fed at a steady pace, as a host would, so each background step has its time.
    {
        std::vector<double> calls;
        calls.reserve ((size_t)blocks);
        const int waitsBefore = engine.getBackgroundWaits();
        const auto start = std::chrono::steady_clock::now();

        for (int b = 0; b < blocks; ++b)
        {
            noise.fill (buffer, block);
            const double cpuBefore = benchsupport::threadCpuSeconds();
            const auto before = std::chrono::steady_clock::now();
            engine.process (buffer, block);
            const auto after = std::chrono::steady_clock::now();
            r.maxCallCpu = std::max (r.maxCallCpu, (benchsupport::threadCpuSeconds() - cpuBefore) / budget);
            calls.push_back (std::chrono::duration<double> (after - before).count() / budget);
            std::this_thread::sleep_until (start + std::chrono::duration<double> ((b + 1) * budget / speed));
        }

        r.waits = engine.getBackgroundWaits() - waitsBefore;

        double sum = 0;
        for (double c : calls)
            sum += c;
        r.meanCall = sum / (double)calls.size();
        std::sort (calls.begin(), calls.end());
        r.p99Call = calls[std::min (calls.size() - 1, (size_t)((double)calls.size() * 0.99))];
        r.maxCall = calls.back();
    }

    return r;
}

// Impulse swaps while audio runs at a steady pace: every two seconds of audio a loader thread loads the
// other of two impulses. Calls from a load's start until its crossfade is over (0.1 s after the load
// returned) against the others, and the load's wall time (building, transforms and the recent input fed).
void runSwaps (const juce::AudioBuffer<float>& impulse, int block, double audioSeconds, double speed)
{
    ROVUConvolver engine;
    engine.prepare ({sampleRate, (juce::uint32)block, 2});

    auto first = impulse;
    auto second = impulse;
    second.applyGain (-0.5f);
    engine.loadImpulseResponse (first);

    juce::AudioBuffer<float> buffer (2, block);
    NoiseSource noise ((int)sampleRate);
    const int blocks = (int)(audioSeconds * sampleRate / block);
    const int every = (int)(2.0 * sampleRate / block);
    const int after = (int)(0.1 * sampleRate / block) + 1;
    const double budget = block / sampleRate;
    std::vector<double> steady, swapping;
    std::atomic<bool> loading{false};
    std::thread loader;
    double loadSeconds = 0.0;
    int loads = 0, swapBlocksLeft = 0;
    const auto start = std::chrono::steady_clock::now();

    for (int b = 0; b < blocks; ++b)
    {
        if (b % every == every / 2 && !loading.load())
        {
            if (loader.joinable())
                loader.join();

            loading = true;
            auto& next = loads % 2 == 0 ? second : first;
            loader = std::thread (
                [&engine, &next, &loading, &loadSeconds]
                {
                    const auto t0 = std::chrono::steady_clock::now();
                    engine.loadImpulseResponse (next);
                    loadSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
                    loading = false;
                });
            ++loads;
            swapBlocksLeft = after;
        }

        noise.fill (buffer, block);
        const auto before = std::chrono::steady_clock::now();
        engine.process (buffer, block);
        const double call = std::chrono::duration<double> (std::chrono::steady_clock::now() - before).count() / budget;

        if (loading.load() || swapBlocksLeft > 0)
            swapping.push_back (call);
        else
            steady.push_back (call);

        if (!loading.load() && swapBlocksLeft > 0)
            --swapBlocksLeft;

        std::this_thread::sleep_until (start + std::chrono::duration<double> ((b + 1) * budget / speed));
    }

    if (loader.joinable())
        loader.join();

    const auto meanAndMax = [] (const std::vector<double>& calls)
    {
        double sum = 0.0, largest = 0.0;
        for (double c : calls)
            sum += c, largest = std::max (largest, c);
        return std::make_pair (calls.empty() ? 0.0 : sum / (double)calls.size(), largest);
    };

    const auto [steadyMean, steadyMax] = meanAndMax (steady);
    const auto [swapMean, swapMax] = meanAndMax (swapping);
    std::printf ("%7.0fs %6d %6d %9.3f %11.2f%% %11.2f%% %11.2f%% %11.2f%%\n", impulse.getNumSamples() / sampleRate,
                 block, loads, loads > 0 ? loadSeconds / loads : 0.0, 100.0 * steadyMean, 100.0 * steadyMax,
                 100.0 * swapMean, 100.0 * swapMax);
    std::fflush (stdout);
}
} // namespace

int main (int argc, char** argv)
{
    double audioSeconds = 20.0, speed = 8.0;
    std::vector<int> impulseSeconds{1, 5, 20, 60};
    std::vector<int> blocks{32, 64, 128, 256, 512, 1024, 2048};

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i];
        if (option == "--seconds")
            audioSeconds = std::atof (argv[i + 1]);
        else if (option == "--speed")
            speed = std::max (0.1, std::atof (argv[i + 1]));
        else if (option == "--impulses")
            impulseSeconds = parseList (argv[i + 1]);
        else if (option == "--blocks")
            blocks = parseList (argv[i + 1]);
    }

    std::printf ("Stereo convolution at %.0f Hz, %.0f s of noise per case.\n", sampleRate, audioSeconds);
    std::printf ("CPU: seconds per second of audio, all threads and the audio thread alone, running flat out.\n");
    std::printf ("Audio calls: %% of the block's real-time budget, fed at %.0fx real time; wall time (mean, p99, max)\n"
                 "and the CPU time charged to the audio thread in its longest call (most of the machine's\n"
                 "scheduling left out; in a virtual machine it may still hold time taken by the host), and how\n"
                 "many paced calls found a background step unfinished at a tail block boundary and waited.\n\n",
                 speed);

    // Loading cost of a 60 s stereo impulse, the longest the processor accepts.
    {
        ROVUConvolver engine;
        engine.prepare ({sampleRate, 512, 2});
        auto impulse = makeImpulse (60.0);
        const double rssBefore = residentMegabytes();
        const auto t0 = std::chrono::steady_clock::now();
        engine.loadImpulseResponse (impulse);
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
        std::printf ("Load of a 60 s stereo impulse (block 512): %.3f s, %.1f MB resident memory added\n\n", seconds,
                     residentMegabytes() - rssBefore);
    }

    std::printf (
        "Scheduling noise of this machine at that pace (slowest minus fastest run of the same work): %.0f us\n\n",
        schedulingNoiseMicroseconds (128, audioSeconds, speed));

    std::printf ("%8s %6s %10s %12s %12s %10s %10s %10s %12s %6s\n", "impulse", "block", "x realtime", "cpu s/s all",
                 "cpu s/s audio", "call mean", "call p99", "call max", "max call cpu", "waits");

    for (int s : impulseSeconds)
    {
        const auto impulse = makeImpulse (s);

        for (int block : blocks)
        {
            const auto r = run (impulse, block, audioSeconds, speed);
            std::printf ("%7ds %6d %10.1f %12.5f %12.5f %9.2f%% %9.2f%% %9.2f%% %11.2f%% %6d\n", s, block,
                         r.realTimeFactor, r.cpuPerSecond, r.audioThreadCpuPerSecond, 100.0 * r.meanCall,
                         100.0 * r.p99Call, 100.0 * r.maxCall, 100.0 * r.maxCallCpu, r.waits);
            std::fflush (stdout);
        }
    }

    std::printf ("\nSwaps: a new impulse every 2 s of audio, loaded while the audio runs at that pace; calls during a\n"
                 "swap (from the load's start to the end of its crossfade) against the others, %% of the budget.\n");
    std::printf ("%8s %6s %6s %9s %12s %12s %12s %12s\n", "impulse", "block", "loads", "load s", "steady mean",
                 "steady max", "swap mean", "swap max");

    for (int s : impulseSeconds)
    {
        const auto impulse = makeImpulse (s);

        for (int block : {64, 512})
            runSwaps (impulse, block, std::max (audioSeconds, 8.0), speed);
    }

    std::printf ("\nTargets (5 s impulse): block 128 >= 150x and block 64 >= 100x real time counting all threads;"
                 " audio call <= 25%% of the budget at blocks >= 64.\n");
    return 0;
}
