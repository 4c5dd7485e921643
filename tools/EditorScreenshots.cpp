// Opens the real editor on a processor with the default factory preset, its impulse rendered and audio
// running through it, and writes one PNG per page, the impulse browser, the save window, the about
// screen and the main and preset menus open over the editor, at the scales 0.5, 1 and 2.
//
//   SorvEditorScreenshots <output folder>

#include "FactoryLibrary.h"
#include "HeadlessDisplay.h"
#include "ScratchHome.h"
#include "tests/EditorTestAccess.h"

#include "processor/PluginProcessor.h"
#include "ui/editor/PluginEditor.h"

#include <filesystem>
#include <functional>
#include <iostream>

namespace
{
// Block length handed to prepareToPlay and used for every buffer feed builds, so processBlock
// never gets more samples than it was prepared for.
constexpr int blockSize = 512;

// A few blocks of a tone with a little noise, so meters, histories and the analyser have something to show.
void feed (AmbrelAudioProcessor& processor, int blocks)
{
    // Static, so the noise sequence and the sine's phase carry on from one call to the next: the
    // tone runs on without a jump between blocks, and the fixed seed makes every run feed the same
    // samples.
    static juce::Random random (11);
    static double phase = 0.0;
    // Sized to the larger of the input and output channel counts, since processBlock works in
    // place on one buffer.
    juce::AudioBuffer<float> buffer (
        juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;

    for (int b = 0; b < blocks; ++b)
    {
        // Cleared first so any channel past the two filled below stays silent.
        buffer.clear();

        for (int i = 0; i < blockSize; ++i)
        {
            // A sine of amplitude 0.45 plus noise within ±0.025, so samples stay within ±0.475.
            const auto value = (float)(0.45 * std::sin (phase)) + 0.05f * (random.nextFloat() - 0.5f);
            // Advances 220 Hz at 48 kHz, the rate main prepares the processor with: about 0.0288
            // radians per sample.
            phase += juce::MathConstants<double>::twoPi * 220.0 / 48000.0;

            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, value);
        }

        processor.processBlock (buffer, midi);
    }
}

// Alternates audio with the message loop, so timers, repaints and results handed back from other
// threads get handled; 12 rounds give 24 blocks and at least 240 ms of dispatching.
void settle (AmbrelAudioProcessor& processor, int rounds)
{
    for (int i = 0; i < rounds; ++i)
    {
        feed (processor, 2);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
}

bool write (const juce::File& file, juce::Component& editor)
{
    // Renders the editor and its children at scale 1, whatever the display's scale.
    const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    // FileOutputStream writes after any existing content, so an old file is deleted first to keep
    // the PNG whole.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    return stream.openedOk() && png.writeImageToStream (image, stream);
}
// The editor with the windows that lie over it (an open menu), as the screen shows them.
bool writeWithOverlays (const juce::File& file, juce::Component& editor)
{
    // Every visible top-level window except the editor and tooltips counts as an overlay, and the
    // captured area grows to the union of their screen bounds with the editor's.
    auto& desktop = juce::Desktop::getInstance();
    auto area = editor.getScreenBounds();
    juce::Array<juce::Component*> overlays;

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i);
            window != &editor && window->isVisible() && dynamic_cast<juce::TooltipWindow*> (window) == nullptr)
        {
            overlays.add (window);
            area = area.getUnion (window->getScreenBounds());
        }

    // Transparent, so parts of the union that no window covers stay empty.
    juce::Image image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
    {
        juce::Graphics g (image);
        const auto drawAt = [&] (juce::Component& c)
        {
            // Screen position relative to the union's top-left corner.
            const auto at = c.getScreenPosition() - area.getPosition();
            g.drawImageAt (c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f), at.x, at.y);
        };
        // The editor goes first, so overlays land on top of it.
        drawAt (editor);

        for (auto* window : overlays)
            drawAt (*window);
    }

    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    // An empty overlay list counts as failure, so a menu that did not open is reported instead of
    // being written as a plain editor image.
    return !overlays.isEmpty() && stream.openedOk() && png.writeImageToStream (image, stream);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: SorvEditorScreenshots <output folder>\n";
        return 2;
    }

    // Resolved against the current directory at start.
    const std::string output = std::filesystem::absolute (argv[1]).string();
    ScratchHome home;

    if (!home.ok())
        return 1;

    ignoreX11Errors();
    int written = 0;
    juce::StringArray failures;

    {
        // Scoped, so the GUI subsystem shuts down before failures are printed and the exit code is
        // chosen.
        juce::ScopedJuceInitialiser_GUI juce;
        const juce::File folder (output);
        folder.createDirectory();

        // Fills the scratch home's factory root with impulses and presets before the processor is
        // created.
        if (!factorylibrary::generate (juce::File (home.factoryRoot())).ok)
        {
            std::cerr << "could not generate the factory library\n";
            return 1;
        }

        AmbrelAudioProcessor processor;
        // 48 kHz matches the phase step in feed.
        processor.prepareToPlay (48000.0, blockSize);

        // The default preset's impulse is rendered off the audio thread; wait for it.
        for (int i = 0; i < 500 && processor.renderedSegmentLength() <= 0.0f; ++i)
        {
            feed (processor, 1);
            juce::Thread::sleep (5);
        }

        // Link index of each chain page and the name used in its file name.
        const std::pair<int, const char*> pages[] = {{0, "eq"},    {1, "gate"},       {2, "convolution"},
                                                     {3, "delay"}, {4, "compressor"}, {6, "output"}};

        for (const float scale : {0.5f, 0.75f, 1.0f, 2.0f})
        {
            // Three quarters: only the pages whose small knobs are the tightest fit.
            const bool everything = scale != 0.75f;

            // Set before createEditor, so each editor is built at this scale.
            processor.uiSizeRatio = scale;
            std::unique_ptr<AmbrelAudioProcessorEditor> editor (
                dynamic_cast<AmbrelAudioProcessorEditor*> (processor.createEditor()));

            if (editor == nullptr)
                return 1;

            // A desktop peer is needed for the menus shown later as windows of their own.
            editor->addToDesktop (0);
            editor->setVisible (true);
            // Parks the mouse off-screen so no control shows a hover state.
            juce::Desktop::getInstance().getMainMouseSource().setScreenPosition ({-50.0f, -50.0f});
            // Two decimals for 0.75 and one otherwise: "@0.75x.png", "@0.5x.png", "@1.0x.png" and
            // "@2.0x.png".
            const auto suffix = "@" + juce::String (scale, scale == 0.75f ? 2 : 1) + "x.png";

            // Settles first so meters and animations catch up, then counts a success or records
            // the failed file name.
            const auto shoot = [&] (const juce::String& name)
            {
                settle (processor, 12);

                if (write (folder.getChildFile ("editor-" + name + suffix), *editor))
                    ++written;
                else
                    failures.add (name + suffix);
            };

            for (const auto& [link, name] : pages)
            {
                // At 0.75 only links 1, 2 and 4, the gate, convolution and compressor pages.
                if (!everything && link != 1 && link != 2 && link != 4)
                    continue;

                // Sets the chain's selected link and lets the editor react as it would to a click.
                SorvEditorTestAccess::chainEditor (*editor).selectedIndex = link;
                SorvEditorTestAccess::chainEditor (*editor).updateLinkSelection();
                editor->linkSelected();
                shoot (name);
            }

            if (!everything)
            {
                // Destroys the editor and runs the message loop so its pending messages are
                // handled before the next scale builds a new one.
                editor.reset();
                juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
                continue;
            }

            // The browser opens over the convolution page and closes again after its shot.
            SorvEditorTestAccess::chainEditor (*editor).selectedIndex = 2;
            SorvEditorTestAccess::chainEditor (*editor).updateLinkSelection();
            editor->linkSelected();
            editor->toggleBrowser();
            shoot ("browser");
            editor->toggleBrowser();

            // onSave may be empty, so it is only called when set.
            if (SorvEditorTestAccess::presetControls (*editor).onSave)
                SorvEditorTestAccess::presetControls (*editor).onSave();
            shoot ("save-window");
            // Hidden again so it does not cover the later shots.
            SorvEditorTestAccess::savePresetWindow (*editor).setVisible (false);

            SorvEditorTestAccess::aboutScreen (*editor).setVisible (true);
            shoot ("about");
            SorvEditorTestAccess::aboutScreen (*editor).setVisible (false);

            // The main menu and the preset menu, open over the editor.
            const std::pair<const char*, std::function<void()>> menus[] = {
                {"main-menu", [&] { editor->showMainMenu(); }},
                {"preset-menu", [&] { SorvEditorTestAccess::presetControls (*editor).showPresetMenu(); }}};

            for (const auto& [name, show] : menus)
            {
                show();
                settle (processor, 12);

                if (writeWithOverlays (folder.getChildFile ("editor-" + juce::String (name) + suffix), *editor))
                    ++written;
                else
                    failures.add (name + suffix);

                // Closes the menu and lets the editor settle before the next menu opens.
                juce::PopupMenu::dismissAllActiveMenus();
                settle (processor, 4);
            }

            editor.reset();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        }

        processor.releaseResources();
    }

    for (const auto& failure : failures)
        std::cerr << "could not write " << failure << "\n";

    std::cout << written << " screenshots in " << output << std::endl;
    // Success needs no failure and at least one file written.
    return failures.isEmpty() && written > 0 ? 0 : 1;
}
