// Cost of one spectrum analyser update on the message thread: two 2048-point transforms of the processor's
// frames and both outlines at the editor's 944-pixel width. Prints the mean and the ratio to its target.

#include "tests/ProcessorTestAccess.h"
#include "ui/components/FFTDisplay.h"
#include "ui/editor/AnalyserUpdate.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    constexpr double targetMs = 0.2;
    constexpr int updates = 4000;

    AmbrelAudioProcessor processor;
    FFTDisplay display;
    display.setSize (944, 178);

    std::mt19937 random (3);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    constexpr int size = SorvProcessorTestAccess::analyserSize;
    float sourcePre[size], sourcePost[size];

    for (int i = 0; i < size; ++i)
    {
        sourcePre[i] = noise (random) + std::sin (0.13f * (float)i);
        sourcePost[i] = 0.5f * sourcePre[i];
    }

    // Publishes a fresh pair of frames as the audio thread does (not timed).
    const auto publish = [&]
    {
        std::copy (sourcePre, sourcePre + size, processor.analyserFramePre);
        std::copy (sourcePost, sourcePost + size, processor.analyserFramePost);
        std::fill (processor.analyserFramePre + size, processor.analyserFramePre + 2 * size, 0.0f);
        std::fill (processor.analyserFramePost + size, processor.analyserFramePost + 2 * size, 0.0f);
        processor.analyserFrameReady.store (true, std::memory_order_release);
    };

    for (int i = 0; i < 100; ++i)
    {
        publish();
        updateAnalyser (processor, display);
    }

    double totalMs = 0.0, worstMs = 0.0;

    for (int i = 0; i < updates; ++i)
    {
        publish();
        const auto start = std::chrono::steady_clock::now();
        updateAnalyser (processor, display);
        const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
        totalMs += ms;
        worstMs = std::max (worstMs, ms);
    }

    const auto meanMs = totalMs / updates;
    std::printf ("analyser update (2 x 2048-point FFT, 2 outlines at 944 px): mean %.4f ms  worst %.4f ms  "
                 "target %.2f ms  ratio %.3f\n",
                 meanMs, worstMs, targetMs, meanMs / targetMs);
    return 0;
}
