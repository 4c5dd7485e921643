// Paint cost of the waveform display, the history displays and the spectrum display at the editor's
// sizes, and the cost of one wave-animation step. Prints milliseconds of this thread's CPU time per call
// (so other work on a shared machine does not count) and the share of one core that 60 calls per second
// take.

#include "BenchSupport.h"
#include "processor/PluginProcessor.h"
#include "ui/components/FFTDisplay.h"
#include "ui/components/HistoryDisplays.h"
#include "ui/components/WaveformDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>
#include <tuple>
#include <vector>

namespace
{
// Median milliseconds of CPU time per call over several rounds.
double millisecondsPerCall (int callsPerRound, const std::function<void()>& call)
{
    for (int i = 0; i < callsPerRound / 4 + 1; ++i)
        call();

    std::vector<double> rounds;

    for (int round = 0; round < 7; ++round)
    {
        const auto start = benchsupport::threadCpuSeconds();

        for (int i = 0; i < callsPerRound; ++i)
            call();

        rounds.push_back (1000.0 * (benchsupport::threadCpuSeconds() - start) / callsPerRound);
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

// Paints the component, or only the part of it that `dirty` (in its own coordinates) covers, as the
// window would after a repaint of that area.
void paintInto (juce::Component& component, juce::Image& image, juce::Rectangle<int> dirty = {})
{
    if (dirty.isEmpty())
        dirty = component.getLocalBounds();

    image.clear (dirty);
    juce::Graphics g (image);
    g.reduceClipRegion (dirty);
    component.paintEntireComponent (g, false);
}

// One analyser frame of noise with a pink tilt: levels 0..1 over a 72 dB range, per bin of a
// 2048-point transform at 48 kHz.
std::vector<float> noiseLevels (std::mt19937& random)
{
    std::normal_distribution<float> spread (0.0f, 6.0f);
    std::vector<float> levels (1024);

    for (size_t bin = 0; bin < levels.size(); ++bin)
    {
        const float decibels = -20.0f - 10.0f * std::log10 (1.0f + (float)bin) + spread (random);
        levels[bin] = juce::jlimit (0.0f, 1.0f, (decibels + 72.0f) / 72.0f);
    }

    return levels;
}

// The analyser's time smoothing over a run of frames: fast rise, slow fall.
std::vector<float> timeSmoothedLevels (std::mt19937& random)
{
    std::vector<float> smoothed (1024, 0.0f);

    for (int frame = 0; frame < 40; ++frame)
    {
        const auto levels = noiseLevels (random);

        for (size_t bin = 0; bin < smoothed.size(); ++bin)
            smoothed[bin] = smoothed[bin] < levels[bin] ? 0.5f * smoothed[bin] + 0.5f * levels[bin]
                                                        : 0.85f * smoothed[bin] + 0.15f * levels[bin];
    }

    return smoothed;
}

// The outline the editor's analyser update gives the display: one point per pixel column on the
// 20 Hz .. 19.1 kHz axis, interpolated between bins, with the one-pole smoothing across the columns
// when `acrossColumns` is set, closed down to the bottom edge; with the y of each column.
std::pair<juce::Path, std::vector<float>> spectrumPath (const std::vector<float>& levels, int width, int height,
                                                        bool acrossColumns)
{
    juce::Path path;
    std::vector<float> ys;
    const auto w = (float)width, h = (float)height;
    path.preallocateSpace (3 * width + 6);
    path.startNewSubPath (0.0f, h);
    float y = 0.0f;

    for (int x = 0; x < width; ++x)
    {
        float b = 20.0f * std::pow (2.0f, 9.9f * (float)x / w) * 2048.0f / 48000.0f;

        if (b >= 1024.0f)
            b = 1023.0f;

        const auto i = (size_t)b;
        const float t = b - (float)i;
        const float v = levels[i] + t * (levels[std::min<size_t> (i + 1, 1023)] - levels[i]);
        const float yNew = h - v * h;
        y = x == 0 || !acrossColumns ? yNew : 0.75f * y + 0.25f * yNew;
        path.lineTo ((float)x, y);
        ys.push_back (y);
    }

    path.lineTo (w, h);
    path.closeSubPath();
    return {path, ys};
}

// Paint cost of the spectrum display with a new pair of outlines every frame, as the analyser delivers.
double spectrumFrameMs (FFTDisplay& display, std::mt19937& random, bool timeSmoothed, bool acrossColumns)
{
    std::vector<std::pair<juce::Path, std::vector<float>>> paths;

    for (int i = 0; i < 16; ++i)
        paths.push_back (spectrumPath (timeSmoothed ? timeSmoothedLevels (random) : noiseLevels (random),
                                       display.getWidth(), display.getHeight(), acrossColumns));

    juce::Image frame (juce::Image::ARGB, display.getWidth(), display.getHeight(), true);
    size_t next = 0;

    return millisecondsPerCall (100,
                                [&]
                                {
                                    const auto& a = paths[next % paths.size()];
                                    const auto& b = paths[(next + 7) % paths.size()];
                                    std::tie (display.spectrumPathA, display.outlineA) = a;
                                    std::tie (display.spectrumPathB, display.outlineB) = b;
                                    // As the analyser update reports outlines that moved everywhere.
                                    display.changedRegion = display.getLocalBounds();
                                    display.repaintChanged();
                                    ++next;
                                    paintInto (display, frame);
                                });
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
        // A step repaints the animation only, so a frame redraws what lies over its bounds.
        const auto dirtyMs =
            millisecondsPerCall (120,
                                 [&]
                                 {
                                     display.animation.setLevel (0.5f + 0.5f * std::sin ((float)++step * 0.05f));
                                     paintInto (display, frame, display.animation.getBoundsInParent());
                                 });
        report ("WaveformDisplay 944x178, setLevel + paint of what it changed", dirtyMs, 1.0);

        const auto wholeMs =
            millisecondsPerCall (120,
                                 [&]
                                 {
                                     display.animation.setLevel (0.5f + 0.5f * std::sin ((float)++step * 0.05f));
                                     paintInto (display, frame);
                                 });
        report ("WaveformDisplay 944x178, setLevel + paint of the whole display", wholeMs, 1.0);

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

        report ("FFTDisplay 944x178, two smoothed 1024-point spectra", spectrumFrameMs (display, random, true, true),
                3.0);
        report ("FFTDisplay 944x178, two unsmoothed noise spectra", spectrumFrameMs (display, random, false, true),
                3.0);
        // Worst case: raw noise with no smoothing at all, a jagged edge in every column.
        report ("FFTDisplay 944x178, two raw noise outlines", spectrumFrameMs (display, random, false, false), 3.0);
    }

    // As in the editor: over an opaque picture of the layers beneath, at 1x and 2x.
    for (const int scale : {1, 2})
    {
        FFTDisplay display;
        display.setSize (944 * scale, 178 * scale);
        juce::Image backdrop (juce::Image::RGB, display.getWidth(), display.getHeight(), false);
        juce::Graphics (backdrop).fillAll (juce::Colour (0xff161a20));
        display.setBackdrop (backdrop);
        const auto name = juce::String ("FFTDisplay ") + juce::String (display.getWidth()) + "x" +
                          juce::String (display.getHeight()) + " over its backdrop, ";

        report ((name + "two smoothed 1024-point spectra").toRawUTF8(), spectrumFrameMs (display, random, true, true),
                3.0 * scale * scale);
        report ((name + "two unsmoothed noise spectra").toRawUTF8(), spectrumFrameMs (display, random, false, true),
                3.0 * scale * scale);
    }

    return 0;
}
