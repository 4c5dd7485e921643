/*
 * Registers the waveform, gate history, compressor history and spectrum displays with synthetic
 * data. A seeded noise impulse feeds the waveform states, the history panels are filled from a
 * sine-shaped envelope and cleared back to a new display's contents, and the spectrum panel draws
 * two generated paths sized to its bounds. The history and spectrum displays are wrapped in small
 * components that put them on a gradient background.
 */
#include "Gallery.h"

#include "core/SharedTables.h"
#include "ui/components/FFTDisplay.h"
#include "ui/components/HistoryDisplays.h"
#include "ui/components/WaveformDisplay.h"

#include <cmath>
#include <type_traits>

namespace
{
// A decaying stereo noise burst, as a room impulse looks.
juce::AudioBuffer<float> galleryImpulse (int numSamples)
{
    // Seed 42 gives the same noise on every run; each channel draws its own samples, so the two
    // channels differ.
    juce::AudioBuffer<float> impulse (2, numSamples);
    juce::Random random (42);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < numSamples; ++i)
            impulse.setSample (ch, i,
                               (random.nextFloat() * 2.0f - 1.0f) * std::exp (-5.0f * (float)i / (float)numSamples));

    return impulse;
}

// A history panel as the gate and compressor pages show it: the display on its gradient panel.
template <typename Display>
struct HistoryPanel : public juce::Component
{
    // The background is added before the display so the display is drawn on top of it.
    HistoryPanel()
    {
        background.topColour = juce::Colour (0x80101010);
        background.bottomColour = juce::Colour (0x80060606);
        background.outlineColour = juce::Colours::white.withAlpha ((juce::uint8)0x40);
        background.cornerRadius = 5.0f;
        addAndMakeVisible (background);
        addAndMakeVisible (display);
    }

    void resized() override
    {
        background.setBounds (getLocalBounds());
        // The display is inset by 2 pixels on each side, e.g. 260 by 225 becomes 256 by 221.
        display.setBounds (getLocalBounds().reduced (2));
    }

    GradientBackground background;
    Display display;
};

// A history as a new display has it.
template <typename Display>
void emptyHistory (Display& display)
{
    // A default-built display supplies the starting values, so the clear matches a new display
    // whatever they are; only CompDisplay has gainHistory, hence the compile-time branch.
    const Display fresh;
    std::copy (std::begin (fresh.inputHistory), std::end (fresh.inputHistory), std::begin (display.inputHistory));
    std::copy (std::begin (fresh.outputHistory), std::end (fresh.outputHistory), std::begin (display.outputHistory));

    if constexpr (std::is_same_v<Display, CompDisplay>)
        std::copy (std::begin (fresh.gainHistory), std::end (fresh.gainHistory), std::begin (display.gainHistory));

    display.repaint();
}

template <typename Display>
void fillHistory (Display& display, float gateDepth)
{
    // Writes 256 entries, so each history array must hold at least that many; the envelope stays
    // within 0.55 plus or minus 0.35. Output switches every 40 entries: entries 0 to 39 are the
    // envelope times gateDepth, 40 to 79 the envelope times 0.7, and so on.
    for (int i = 0; i < 256; ++i)
    {
        const float envelope = 0.55f + 0.35f * std::sin ((float)i * 0.11f) * std::sin ((float)i * 0.023f);
        display.inputHistory[i] = envelope;
        display.outputHistory[i] = (i / 40) % 2 == 0 ? envelope * gateDepth : envelope * 0.7f;
    }
}

// Builds a closed fill path that starts at the bottom left and adds a point every 2 pixels. Each
// level falls linearly by tilt across the width, plus two ripples, and is clamped to 0 to 1 and
// flipped so 1 is the top, before the path closes along the bottom. E.g. with seed 0, at u = 0 the
// level is 0.75, drawn a quarter of the height from the top. width must be positive, since u
// divides by it.
juce::Path spectrum (float width, float height, float tilt, float seed)
{
    juce::Path path;
    path.startNewSubPath (0.0f, height);

    for (int x = 0; x <= (int)width; x += 2)
    {
        const float u = (float)x / width;
        const float level = 0.75f - tilt * u + 0.08f * std::sin (u * 40.0f + seed) + 0.05f * std::sin (u * 170.0f);
        path.lineTo ((float)x, height * (1.0f - juce::jlimit (0.0f, 1.0f, level)));
    }

    path.lineTo (width, height);
    path.closeSubPath();
    return path;
}
} // namespace

SORV_GALLERY_PAGE (Displays)
{
    auto& processor = gallery.processorInstance();
    WaveformDisplay waveform (processor);
    auto impulse = galleryImpulse (96000);

    // Shows the same impulse under a chosen path and mirroring, sets the start and end to 0.1 and
    // 0.85 and feeds the animation 160 levels from a sine between 0 and 1.
    const auto showImpulse = [&] (const juce::String& path, bool mirrored)
    {
        processor.impulseFilePath = path;
        waveform.imageMirrored = mirrored;
        waveform.setFileName (juce::File (path).getFileNameWithoutExtension(), false);
        waveform.resized();
        waveform.updateWaveform (impulse, 48000.0f, false);
        waveform.startPosition = 0.1f;
        waveform.endPosition = 0.85f;
        waveform.resizeStartAndEnd();
        waveform.ruler.divisions = 4.0f;
        waveform.ruler.repaint();
        waveform.animation.speed = 6.0f;

        for (int i = 0; i < 160; ++i)
            waveform.animation.setLevel (0.5f + 0.5f * std::sin ((float)i * 0.07f));
    };

    // The scale function only reruns resized. The message state clears the path and passes an
    // empty buffer, while missing passes true as the last flag to both setFileName and
    // updateWaveform.
    gallery.shoot ("WaveformDisplay", waveform, {944, 178}, [&] (float) { waveform.resized(); },
                   {{"message",
                     [&]
                     {
                         juce::AudioBuffer<float> none;
                         processor.impulseFilePath = {};
                         waveform.setFileName ({}, false);
                         waveform.updateWaveform (none, 48000.0f, false);
                     }},
                    {"waveform", [&] { showImpulse ("/gallery/Plate Medium.wav", false); }},
                    {"mirrored", [&] { showImpulse ("/gallery/Reversed Plate.wav", true); }},
                    {"missing", [&]
                     {
                         processor.impulseFilePath = "/gallery/Gone Hall.wav";
                         waveform.setFileName ("Gone Hall", true);
                         waveform.updateWaveform (impulse, 48000.0f, true);
                     }}});

    // Each history panel has a trailing function that puts its display's history back to a new
    // display's values.
    HistoryPanel<GateDisplay> gate;
    gallery.shoot ("GateDisplay", gate, {260, 225}, {},
                   {{"empty", [&] { gate.display.repaint(); }},
                    {"gating",
                     [&]
                     {
                         // A gate depth of 0.05 makes every other 40-entry block nearly silent.
                         fillHistory (gate.display, 0.05f);
                         gate.display.repaint();
                     }}},
                   [&] { emptyHistory (gate.display); });

    HistoryPanel<CompDisplay> comp;
    gallery.shoot ("CompDisplay", comp, {260, 225}, {},
                   {{"empty", [&] { comp.display.repaint(); }},
                    {"compressing",
                     [&]
                     {
                         fillHistory (comp.display, 0.6f);

                         for (int i = 0; i < 256; ++i)
                             comp.display.gainHistory[i] = 1.0f - 0.3f * (comp.display.inputHistory[i] - 0.2f);

                         comp.display.repaint();
                     }}},
                   [&] { emptyHistory (comp.display); });

    // Both paths are rebuilt in resized so they always match the current size, with tilts of 0.35
    // and 0.5 and different ripple phases; unlike the history panels, the display fills the whole
    // panel.
    struct SpectrumPanel : public juce::Component
    {
        SpectrumPanel()
        {
            background.topColour = juce::Colour (0x801e1e1e);
            background.bottomColour = juce::Colour (0x80000000);
            background.outlineColour = juce::Colours::black.withAlpha ((juce::uint8)0xbf);
            addAndMakeVisible (background);
            addAndMakeVisible (display);
        }

        void resized() override
        {
            background.setBounds (getLocalBounds());
            display.setBounds (getLocalBounds());
            display.spectrumPathA = spectrum ((float)getWidth(), (float)getHeight(), 0.35f, 0.0f);
            display.spectrumPathB = spectrum ((float)getWidth(), (float)getHeight(), 0.5f, 1.3f);
        }

        GradientBackground background;
        FFTDisplay display;
    };

    SpectrumPanel spectrumPanel;
    gallery.shoot ("FFTDisplay", spectrumPanel, {944, 178}, {}, {{"spectra", [&] { spectrumPanel.repaint(); }}});
}
