/*
 * Registers the convolution page in a free and a tempo-synced state, then builds a synthetic
 * two-channel impulse and registers its spectrogram. The page is built with the processor's
 * convolution settings, and each state writes those settings and processor fields before calling
 * the page's update methods. For the spectrogram the impulse is installed in the processor under
 * its lock, analysed through analyseLoadedImpulse and shown with the waveform display switched to
 * its spectrum mode.
 */
#include "Gallery.h"
#include "PageScaling.h"

#include "dsp/ImpulseAnalysis.h"
#include "tests/ProcessorTestAccess.h"
#include "ui/components/WaveformDisplay.h"
#include "ui/editor/ConvolutionPage.h"
#include "ui/editor/ImpulseAnalysisGlue.h"

#include <cmath>
#include <random>

SORV_GALLERY_PAGE (ConvolutionPage)
{
    auto& processor = gallery.processorInstance();
    auto& settings = processor.convolutionSettings;
    ConvolutionPage page (processor, gallery.parameters(), settings);
    gallery.shoot ("ConvolutionPage", page, {814, 255}, pageScaler (page),
                   {{"free",
                     [&]
                     {
                         settings.bpmSync = false;
                         page.updateTempoSyncDisplay();
                     }},
                    {"synced-shaped", [&]
                     {
                         settings.bpmSync = true;
                         settings.preDelay = 5;
                         settings.size = 1.5;
                         settings.pitch = -4.0;
                         processor.resoDampAmount = 1.0f;
                         processor.convGain = 6.0f;
                         // The update calls come after every field is written so the page shows
                         // all the new values.
                         page.updateKnobValues();
                         page.updateTempoSyncDisplay();
                     }}});
}

// The spectrogram of a synthetic impulse: decaying noise with three ringing partials.
SORV_GALLERY_PAGE (Spectrogram)
{
    auto& processor = gallery.processorInstance();
    // Two seconds at 48 kHz: 96000 samples.
    const int n = 96000;
    juce::AudioBuffer<float> impulse (2, n);
    // A fixed seed of 5 gives the same noise on every run.
    std::mt19937 random (5);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);

    for (int i = 0; i < n; ++i)
    {
        const auto t = (float)i / 48000.0f;
        // The noise falls by a factor of e every 0.3 s, while the partials at 300, 1200 and 4700
        // Hz fall by e only every 0.8 s, so they ring on after the noise.
        auto x = 0.5f * std::exp (-t / 0.3f) * uniform (random);

        for (auto f : {300.0f, 1200.0f, 4700.0f})
            x += 0.3f * std::exp (-t / 0.8f) * std::sin (juce::MathConstants<float>::twoPi * f * t);

        impulse.setSample (0, i, x);
        impulse.setSample (1, i, x);
    }

    {
        // The buffer, sample rate and path are written together while the processor's impulse lock
        // is held.
        const std::lock_guard<std::mutex> lock (SorvProcessorTestAccess::impulseBufferLock (processor));
        processor.impulseBuffer = impulse;
        SorvProcessorTestAccess::impulseSampleRate (processor) = 48000.0f;
        processor.impulseFilePath = "/gallery/Synthetic.wav";
    }

    WaveformDisplay display (processor);
    display.setBounds (0, 0, 944, 178);
    display.updateWaveform (impulse, 48000.0f, false);
    // Fresh locals for analyseLoadedImpulse's last path and length.
    juce::String lastPath;
    int lastLength = 0;
    analyseLoadedImpulse (processor, display, lastPath, lastLength, true);
    display.switchDisplayMode (true);
    gallery.shoot ("Spectrogram", display, {944, 178}, {}, {{"spectrum", [] {}}});
}
