// Render time of the impulse pipeline: from the start of the "Offline Stretcher" thread until the
// shaped impulse is in a prepared convolution engine.
#include "core/PluginProcessor.h"
#include "dsp/ROVUConvolution.h"
#include "processor/StretcherThread.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace
{
constexpr double sampleRate = 48000.0;

juce::AudioBuffer<float> decayingNoise (double seconds)
{
    const int length = (int) std::lround (seconds * sampleRate);
    juce::AudioBuffer<float> buffer (2, length);
    juce::Random random (7);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * std::exp (-3.0f * (float) i / (float) length));

    return buffer;
}

struct Timing
{
    double milliseconds;
    int renderedLength;
};

Timing renderOnce (juce::AudioBuffer<float>& impulse, double size, double semitones)
{
    std::mutex lock;
    ROVUConvolver engine;
    engine.prepare ({ sampleRate, 512, 2 });

    AmbrelAudioProcessor::StretcherThread thread (impulse, lock, &engine, (float) sampleRate);
    thread.timeRatio = size;
    thread.pitchScale = std::pow (2.0, semitones / 12.0);
    thread.stretchChanged = true;

    const auto begin = std::chrono::steady_clock::now();
    thread.startThread();
    thread.waitForThreadToExit (-1);
    const auto end = std::chrono::steady_clock::now();

    return { std::chrono::duration<double, std::milli> (end - begin).count(), thread.stretchedBuffer.getNumSamples() };
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;

    std::printf ("Impulse render, stereo, %.0f Hz (start of the thread to the response in the engine)\n\n", sampleRate);
    std::printf ("%8s %6s %7s %12s %12s\n", "impulse", "size", "pitch", "render ms", "x realtime");

    for (const double seconds : { 1.0, 10.0, 60.0 })
    {
        auto impulse = decayingNoise (seconds);

        for (const double size : { 0.5, 1.0, 1.5 })
        {
            for (const double pitch : { -12.0, 0.0, 7.0 })
            {
                const auto t = renderOnce (impulse, size, pitch);
                std::printf ("%7.0fs %5.0f%% %+6.0fst %12.1f %12.1f\n", seconds, size * 100.0, pitch, t.milliseconds,
                             seconds * 1000.0 / t.milliseconds);
                std::fflush (stdout);
            }
        }
    }

    std::printf ("\nTargets, 5 s stereo impulse (best of 3):\n");
    auto impulse = decayingNoise (5.0);

    struct Target
    {
        double size, pitch, limitMs;
    };

    for (const auto& target : { Target { 1.0, 0.0, 100.0 }, Target { 1.5, 5.0, 1500.0 } })
    {
        double best = 1.0e9;

        for (int run = 0; run < 3; ++run)
            best = std::min (best, renderOnce (impulse, target.size, target.pitch).milliseconds);

        std::printf ("  size %3.0f%% pitch %+2.0f st: %8.1f ms (target < %.0f ms) %s\n", target.size * 100.0,
                     target.pitch, best, target.limitMs, best < target.limitMs ? "met" : "MISSED");
    }

    return 0;
}
