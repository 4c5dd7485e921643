// Paint cost per frame of the curve editor (944 x 178, five enabled bands) and
// of the effect-chain strip (794 x 125), each repainted as the editor's timer
// would, rendered into an image by the software renderer.

#include "processor/PluginProcessor.h"
#include "ui/components/CurveEditor.h"
#include "ui/components/EffectChainEditor.h"
#include "ui/components/SharedLookAndFeel.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{
struct Figures
{
    double meanMs, medianMs, worstMs;
};

// Paints the component into one reused image for 20 warm-up frames plus `frames` timed ones,
// calling beforeFrame first with the frame number (negative while warming up), and keeps only the
// times of frames 0 and up.
Figures measure (juce::Component& component, const std::function<void (int)>& beforeFrame, int frames)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    std::vector<double> times;
    times.reserve ((size_t)frames);

    for (int frame = -20; frame < frames; ++frame) // the first frames warm caches and glyphs
    {
        beforeFrame (frame);
        const auto start = juce::Time::getHighResolutionTicks();
        {
            // The inner scope closes the Graphics context inside the timed span, so its cost is
            // counted.
            juce::Graphics g (image);
            // The black fill clears the previous frame, so every paint starts from the same image.
            g.fillAll (juce::Colours::black);
            component.paintEntireComponent (g, true);
        }
        const auto ms =
            juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start) * 1000.0;

        if (frame >= 0)
            times.push_back (ms);
    }

    std::vector<double> sorted (times);
    std::sort (sorted.begin(), sorted.end());
    double sum = 0.0;

    for (auto t : times)
        sum += t;

    // With 600 frames the median is sorted[300], the upper of the two middle values; frames must
    // be positive or the vectors are empty.
    return {sum / (double)times.size(), sorted[sorted.size() / 2], sorted.back()};
}

void report (const char* name, const Figures& f, double targetMs)
{
    std::printf ("%-34s mean %6.3f ms  median %6.3f ms  worst %6.3f ms  target "
                 "%.1f ms  mean/target %.2f\n",
                 name, f.meanMs, f.medianMs, f.worstMs, targetMs, f.meanMs / targetMs);
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::SharedResourcePointer<SharedLookAndFeel> lookAndFeel;
    AmbrelAudioProcessor processor;
    constexpr int frames = 600;

    CurveEditor curve (processor.parameterReferences);
    curve.setSize (944, 178);

    // Each row's four columns go into a band's fields in order: the third is turned from decibels
    // to gain (6 dB gives about 2.0) and the fourth is cut to an int.
    const float settings[5][4]{{60.0f, 0.9f, 0.0f, 2.0f},
                               {220.0f, 2.0f, 6.0f, 0.0f},
                               {1000.0f, 1.0f, -8.0f, 0.0f},
                               {4000.0f, 0.5f, 3.0f, 0.0f},
                               {9000.0f, 0.8f, -6.0f, 0.0f}};

    for (int b = 0; b < CurveEditor::bandCount; ++b)
    {
        curve.bands[(size_t)b] = {settings[b][0], settings[b][1], juce::Decibels::decibelsToGain (settings[b][2]),
                                  (int)settings[b][3], true};
        // The handle move and parameter update come after the field write, so they read the new
        // settings.
        curve.moveHandleToBand (b);
        curve.updateBandParams (b);
    }

    curve.amount = 0.8f;
    report ("curve editor 944x178, 5 bands",
            measure (
                curve, [&] (int) { curve.repaint(); }, frames),
            3.0);

    EffectChainEditor strip (processor);
    strip.setSize (794, 125);
    strip.setLinkOrder (processor.effectOrder);
    strip.selectedIndex = 2;
    strip.updateLinkSelection();

    auto& gateMeter = strip.links[1]->smallMeter;
    auto& compMeter = strip.links[4]->smallMeter;

    report ("effect-chain strip 794x125",
            measure (
                strip,
                [&] (int frame)
                {
                    // frame & 15 steps through 0 to 15, even for negative warm-up frames, so the
                    // gate meter falls from 0 to -30 dB every 16 frames; the compressor meter
                    // falls to -20 dB every 8.
                    gateMeter.levelDb = -30.0f * (float)(frame & 15) / 15.0f;
                    compMeter.levelDb = -20.0f * (float)(frame & 7) / 7.0f;
                    gateMeter.repaint();
                    compMeter.repaint();
                    strip.repaint();
                },
                frames),
            1.0);
    return 0;
}
