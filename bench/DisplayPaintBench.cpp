// Paint cost of the waveform display, the history displays and the spectrum display at the editor's
// sizes, and the cost of one wave-animation step. Prints milliseconds per call and the share of one
// core that 60 calls per second take.

#include "core/PluginProcessor.h"
#include "ui/components/FFTDisplay.h"
#include "ui/components/HistoryDisplays.h"
#include "ui/components/WaveformDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// Median milliseconds per call over several rounds.
double millisecondsPerCall (int callsPerRound, const std::function<void()>& call)
{
    for (int i = 0; i < callsPerRound / 4 + 1; ++i)
        call();

    std::vector<double> rounds;

    for (int round = 0; round < 7; ++round)
    {
        const auto start = Clock::now();

        for (int i = 0; i < callsPerRound; ++i)
            call();

        rounds.push_back (std::chrono::duration<double, std::milli> (Clock::now() - start).count() / callsPerRound);
    }

    std::sort (rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

void report (const char* what, double ms, double targetMs)
{
    const double share = ms * 60.0 / 1000.0;
    std::printf ("%-58s %8.4f ms  %6.2f %% of a core at 60/s  target %5.2f ms  ratio %5.3f\n", what, ms, share * 100.0,
                 targetMs, ms / targetMs);
}

juce::Image paintInto (juce::Component& component, juce::Image& image)
{
    image.clear (image.getBounds());
    juce::Graphics g (image);
    component.paintEntireComponent (g, false);
    return image;
}

// A closed spectrum outline on the shared frequency axis: 20 Hz at the left, about 19.1 kHz at the right.
juce::Path spectrumPath (const std::vector<float>& decibels, float width, float height)
{
    juce::Path path;
    path.startNewSubPath (0.0f, height);
    const auto numBins = (int)decibels.size();

    for (int bin = 1; bin < numBins; ++bin)
    {
        const float frequency = (float)bin * 24000.0f / (float)numBins;
        const float x = width * std::log2 (frequency / 20.0f) / 9.9f;

        if (x < 0.0f || x > width)
            continue;

        const float y = height * (1.0f - (decibels[(size_t)bin] + 90.0f) / 90.0f);
        path.lineTo (x, juce::jlimit (0.0f, height, y));
    }

    path.lineTo (width, height);
    path.closeSubPath();
    return path;
}

std::vector<float> noiseSpectrum (std::mt19937& random, bool smoothed)
{
    std::normal_distribution<float> spread (0.0f, 6.0f);
    std::vector<float> decibels (1024);

    for (size_t bin = 0; bin < decibels.size(); ++bin)
        decibels[bin] = -30.0f - 10.0f * std::log10 (1.0f + (float)bin) + spread (random);

    if (smoothed)
    {
        auto copy = decibels;

        for (size_t bin = 0; bin < decibels.size(); ++bin)
        {
            const size_t from = bin < 4 ? 0 : bin - 4, to = std::min (decibels.size() - 1, bin + 4);
            float sum = 0.0f;

            for (size_t k = from; k <= to; ++k)
                sum += copy[k];

            decibels[bin] = sum / (float)(to - from + 1);
        }
    }

    return decibels;
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::mt19937 random (11);

    {
        AmbrelAudioProcessor processor;
        WaveformDisplay display (processor);
        display.setSize (944, 178);
        processor.impulseFilePath = "/bench/impulse.wav";
        juce::AudioBuffer<float> impulse (2, 96000);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < impulse.getNumSamples(); ++i)
                impulse.setSample (ch, i, noise (random) * std::exp (-4.0f * (float)i / 96000.0f));

        display.updateWaveform (impulse, 48000.0f, false);
        display.startPosition = 0.1f;
        display.endPosition = 0.9f;
        display.resizeStartAndEnd();
        // A two-second segment crosses the animation in two seconds at 60 steps per second.
        display.animation.speed = (float)display.animation.getWidth() / (2.0f * 60.0f);

        juce::Image frame (juce::Image::ARGB, 944, 178, true);
        int step = 0;
        const auto ms =
            millisecondsPerCall (120,
                                 [&]
                                 {
                                     display.animation.setLevel (0.5f + 0.5f * std::sin ((float)++step * 0.05f));
                                     paintInto (display, frame);
                                 });
        report ("WaveformDisplay 944x178, setLevel + paint per frame", ms, 1.0);

        auto& animation = display.animation;
        animation.setSize (929, 152);

        animation.speed = 16.0f;
        report ("WaveAnimation::setLevel, 16 columns", millisecondsPerCall (400, [&] { animation.setLevel (0.7f); }),
                0.2);

        animation.speed = 1.0e6f;
        report ("WaveAnimation::setLevel, full width (929 columns)",
                millisecondsPerCall (40, [&] { animation.setLevel (0.7f); }), 5.0);
    }

    {
        GateDisplay gate;
        CompDisplay comp;
        gate.setSize (260, 225);
        comp.setSize (260, 225);
        std::uniform_real_distribution<float> level (0.0f, 1.0f);
        juce::Image frame (juce::Image::ARGB, 260, 225, true);

        const auto shiftIn = [&] (float* history, float value)
        {
            std::move_backward (history, history + 255, history + 256);
            history[0] = value;
        };

        const auto gateMs = millisecondsPerCall (200,
                                                 [&]
                                                 {
                                                     shiftIn (gate.inputHistory, level (random));
                                                     shiftIn (gate.outputHistory, 0.5f * level (random));
                                                     paintInto (gate, frame);
                                                 });
        report ("GateDisplay 260x225 paint", gateMs, 1.0);

        const auto compMs = millisecondsPerCall (200,
                                                 [&]
                                                 {
                                                     shiftIn (comp.inputHistory, level (random));
                                                     shiftIn (comp.outputHistory, 0.5f * level (random));
                                                     shiftIn (comp.gainHistory, 0.5f + 0.5f * level (random));
                                                     paintInto (comp, frame);
                                                 });
        report ("CompDisplay 260x225 paint", compMs, 1.0);
    }

    {
        FFTDisplay display;
        display.setSize (944, 178);
        juce::Image frame (juce::Image::ARGB, 944, 178, true);

        display.spectrumPathA = spectrumPath (noiseSpectrum (random, true), 944.0f, 178.0f);
        display.spectrumPathB = spectrumPath (noiseSpectrum (random, true), 944.0f, 178.0f);
        report ("FFTDisplay 944x178, two smoothed 1024-point spectra",
                millisecondsPerCall (100, [&] { paintInto (display, frame); }), 3.0);

        display.spectrumPathA = spectrumPath (noiseSpectrum (random, false), 944.0f, 178.0f);
        display.spectrumPathB = spectrumPath (noiseSpectrum (random, false), 944.0f, 178.0f);
        report ("FFTDisplay 944x178, two unsmoothed noise spectra",
                millisecondsPerCall (100, [&] { paintInto (display, frame); }), 3.0);
    }

    return 0;
}
