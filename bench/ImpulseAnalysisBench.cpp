// Time of the editor's impulse analysis with resonance detection and the spectrogram picture, for 5 s and
// 60 s stereo impulses at 48 kHz (decaying noise with three ringing partials). Prints the median of several
// runs in milliseconds and its ratio to the target (5 s: 40 ms, 60 s: 500 ms).

#include "../dsp/ImpulseAnalysis.h"
#include "../ui/editor/ImpulseAnalysisGlue.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace
{
juce::AudioBuffer<float> makeImpulse (int numSamples, double rate)
{
    juce::AudioBuffer<float> impulse (2, numSamples);
    std::mt19937 random (11);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = (float)(i / rate);
        auto ring = 0.0f;

        for (auto f : {300.0f, 1200.0f, 4700.0f})
            ring += 0.2f * std::exp (-t / 1.5f) * std::sin (juce::MathConstants<float>::twoPi * f * t);

        impulse.setSample (0, i, 0.5f * std::exp (-t / 1.0f) * uniform (random) + ring);
        impulse.setSample (1, i, 0.5f * std::exp (-t / 1.0f) * uniform (random) + ring);
    }

    return impulse;
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    constexpr double rate = 48000.0;

    struct Case
    {
        double seconds;
        double targetMs;
        int runs;
    };

    for (const auto& c : {Case{5.0, 40.0, 15}, Case{60.0, 500.0, 5}})
    {
        const auto impulse = makeImpulse ((int)(c.seconds * rate), rate);
        std::vector<double> times;
        size_t found = 0;

        for (int run = 0; run < c.runs; ++run)
        {
            const auto start = std::chrono::steady_clock::now();
            juce::AudioBuffer<float> copy;
            copy.makeCopyOf (impulse);
            const auto result = impulse_analysis::analyse (copy, rate, true);
            const auto picture = spectrogramImage (result);
            const auto end = std::chrono::steady_clock::now();
            times.push_back (std::chrono::duration<double, std::milli> (end - start).count());
            found = result.resonances.size() + (picture.isValid() ? 0 : 100);
        }

        std::sort (times.begin(), times.end());
        const auto median = times[times.size() / 2];
        std::printf ("impulse analysis %4.0f s stereo @48 kHz: median %7.2f ms (target %5.0f ms, ratio %.3f), "
                     "%zu resonances\n",
                     c.seconds, median, c.targetMs, median / c.targetMs, found);
    }

    return 0;
}
