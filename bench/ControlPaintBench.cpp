// Paint time of one frame of the two most drawn controls: a MainKnob (100 × 100) whose value changes every
// frame and a LevelSlider (90 × 364) whose meter is fed new levels every frame, as the editor's 60 Hz timer
// does. Prints the mean and worst thread CPU time per frame and the ratio to the 0.3 ms budget.

#include "../processor/PluginProcessor.h"
#include "../ui/components/Knobs.h"
#include "../ui/components/LevelSlider.h"
#include "../ui/components/SharedLookAndFeel.h"
#include "BenchSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>

namespace
{
void report (const char* name, juce::Component& component, const std::function<void (int)>& update)
{
    constexpr int warmUp = 60;
    constexpr int frames = 1200; // 20 s at 60 frames per second
    constexpr double budgetMs = 0.3;
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    double total = 0.0, worst = 0.0;

    for (int frame = -warmUp; frame < frames; ++frame)
    {
        update (frame);
        const auto start = benchsupport::threadCpuSeconds();
        {
            juce::Graphics g (image);
            g.fillAll (juce::Colours::black);
            component.paintEntireComponent (g, true);
        }
        const auto ms = 1000.0 * (benchsupport::threadCpuSeconds() - start);

        if (frame >= 0)
        {
            total += ms;
            worst = std::max (worst, ms);
        }
    }

    const auto mean = total / frames;
    std::printf ("%-28s mean %.4f ms  worst %.4f ms  per frame; mean / budget %.2f (budget %.1f ms)\n", name, mean,
                 worst, mean / budgetMs, budgetMs);
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::SharedResourcePointer<SharedLookAndFeel> lookAndFeel;
    AmbrelAudioProcessor processor;
    auto& p = processor.parameterReferences;

    MainKnob knob (p.dlyMix, {}, false);
    knob.setBounds (0, 0, 100, 100);
    report ("MainKnob 100 x 100", knob,
            [&] (int frame) { knob.knob.setValue (50.0 + 45.0 * std::sin (0.05 * frame)); });

    LevelSlider fader (p.outputGain, {});
    fader.setBounds (0, 0, 90, 364);
    report ("LevelSlider 90 x 364", fader,
            [&] (int frame)
            {
                const auto level = 0.5f + 0.45f * (float)std::sin (0.07 * frame);
                fader.meter.displayLevels[0] = level;
                fader.meter.displayLevels[1] = 0.9f * level;
                fader.meter.peakLevels[0] = std::min (1.0f, level + 0.05f);
                fader.meter.peakLevels[1] = level;
                fader.meter.repaint();
                fader.slider.setValue (-30.0 + 20.0 * std::sin (0.03 * frame));
            });
    return 0;
}
