// Editor costs on the message thread: a light timer tick, a heavy tick with fresh meters and an analyser
// frame (without painting), the state refresh after a load with a 5 s stereo impulse, and a full repaint
// at 994 x 735 and 1988 x 1470. Run under xvfb-run.

#include "tools/HeadlessDisplay.h"
#include "tools/ScratchHome.h"

#include "core/PluginProcessor.h"
#include "ui/editor/PluginEditor.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
struct Figures
{
    double mean = 0.0, median = 0.0, p99 = 0.0, max = 0.0;
};

Figures summarise (std::vector<double> ms)
{
    std::sort (ms.begin(), ms.end());
    Figures f;

    for (auto v : ms)
        f.mean += v;

    f.mean /= (double)ms.size();
    f.median = ms[ms.size() / 2];
    f.p99 = ms[std::min (ms.size() - 1, (size_t)std::ceil (0.99 * (double)ms.size()) - 1)];
    f.max = ms.back();
    return f;
}

template <typename Setup, typename Work>
Figures measure (int runs, Setup setup, Work work)
{
    std::vector<double> ms;
    ms.reserve ((size_t)runs);

    for (int i = 0; i < runs; ++i)
    {
        setup (i);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        work();
        ms.push_back (juce::Time::getMillisecondCounterHiRes() - start);
    }

    return summarise (ms);
}

void print (const char* what, const Figures& f, double target, const char* targetOf)
{
    const double value = std::string (targetOf) == "mean" ? f.mean : std::string (targetOf) == "p99" ? f.p99 : f.median;
    std::printf ("%-44s mean %8.4f ms  median %8.4f  p99 %8.4f  max %8.4f", what, f.mean, f.median, f.p99, f.max);

    if (target > 0.0)
        std::printf ("   %s/target %.3f (target %.2f ms)", targetOf, value / target, target);

    std::printf ("\n");
}

void fillFrames (AmbrelAudioProcessor& p, juce::Random& random)
{
    for (int i = 0; i < AmbrelAudioProcessor::analyserSize; ++i)
    {
        p.analyserFramePre[i] = random.nextFloat() * 2.0f - 1.0f;
        p.analyserFramePost[i] = 0.5f * p.analyserFramePre[i];
    }

    std::fill (p.analyserFramePre + AmbrelAudioProcessor::analyserSize,
               p.analyserFramePre + 2 * AmbrelAudioProcessor::analyserSize, 0.0f);
    std::fill (p.analyserFramePost + AmbrelAudioProcessor::analyserSize,
               p.analyserFramePost + 2 * AmbrelAudioProcessor::analyserSize, 0.0f);
    p.analyserFrameReady.store (true, std::memory_order_release);
}
} // namespace

int main()
{
    ScratchHome home;
    ignoreX11Errors();
    juce::ScopedJuceInitialiser_GUI juce;

    AmbrelAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    // A 5 s stereo impulse file.
    const auto file = juce::File::createTempFile (".wav");
    {
        juce::AudioBuffer<float> impulse (2, 5 * 48000);
        juce::Random random (2);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < impulse.getNumSamples(); ++i)
                impulse.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * std::exp (-1.2f * (float)i / 48000.0f));

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (impulse, 0, impulse.getNumSamples());
    }
    auto impulseFile = file;
    processor.loadImpulseFile (impulseFile, true);

    std::unique_ptr<AmbrelAudioProcessorEditor> editor (
        dynamic_cast<AmbrelAudioProcessorEditor*> (processor.createEditor()));
    editor->stopTimer();
    editor->addToDesktop (0);
    editor->setVisible (true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    editor->timerCallback();

    juce::Random random (9);
    auto& p = processor;

    const auto light = measure (
        2000, [&] (int) { editor->tickCounter = 1; }, [&] { editor->timerCallback(); });
    print ("light tick", light, 0.0, "mean");

    const auto heavy = measure (
        2000,
        [&] (int i)
        {
            const float level = 0.2f + 0.7f * (float)((i * 37) % 100) / 100.0f;
            p.inputPeakLeft = level;
            p.inputPeakRight = level * 0.9f;
            p.outputPeakLeft = level * 0.8f;
            p.outputPeakRight = level * 0.7f;
            p.gateInputPeak = level;
            p.gateOutputPeak = level * 0.5f;
            p.gateMinGain = 0.5f;
            p.compInputPeak = level;
            p.compOutputPeak = level * 0.6f;
            p.compMinGain = 0.7f;
            p.convInputLevel = level;
            fillFrames (p, random);
            editor->tickCounter = 0;
        },
        [&] { editor->timerCallback(); });
    print ("heavy tick, fresh meters + analyser frame", heavy, 0.3, "mean");
    print ("heavy tick, fresh meters + analyser frame", heavy, 1.0, "p99");

    // Every run sees the impulse as new, so the waveform picture and the spectrogram are made again.
    const auto refresh = measure (
        20,
        [&] (int)
        {
            editor->lastAnalysedPath = {};
            editor->lastAnalysedLength = 0;
            editor->waveformDisplay.lastWaveformPath = {};
            editor->waveformDisplay.lastWaveformLength = 0;
            p.stateChanged = true;
            editor->tickCounter = 1;
        },
        [&] { editor->timerCallback(); });
    print ("state refresh, 5 s stereo impulse", refresh, 60.0, "median");

    for (const auto& [width, height, target] : {std::tuple{994, 735, 12.0}, std::tuple{1988, 1470, 0.0}})
    {
        editor->setSize (width, height);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        const auto paint = measure (
            30, [] (int) {},
            [&]
            {
                juce::Image image (juce::Image::ARGB, width, height, true);
                juce::Graphics g (image);
                editor->paintEntireComponent (g, true);
            });
        const auto label = "full repaint " + std::to_string (width) + " x " + std::to_string (height);
        print (label.c_str(), paint, target, "median");
    }

    editor.reset();
    processor.releaseResources();
    file.deleteFile();
    return 0;
}
