// Opens the real editor on a processor with the default factory preset, its impulse rendered and audio
// running through it, and writes one PNG per page, the impulse browser, the save window and the about
// screen, at the scales 0.5, 1 and 2.
//
//   SorvEditorScreenshots <output folder>

#include "FactoryLibrary.h"
#include "HeadlessDisplay.h"
#include "ScratchHome.h"

#include "core/PluginProcessor.h"
#include "ui/editor/PluginEditor.h"

#include <filesystem>
#include <iostream>

namespace
{
constexpr int blockSize = 512;

// A few blocks of a tone with a little noise, so meters, histories and the analyser have something to show.
void feed (AmbrelAudioProcessor& processor, int blocks)
{
    static juce::Random random (11);
    static double phase = 0.0;
    juce::AudioBuffer<float> buffer (
        juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;

    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();

        for (int i = 0; i < blockSize; ++i)
        {
            const auto value = (float)(0.45 * std::sin (phase)) + 0.05f * (random.nextFloat() - 0.5f);
            phase += juce::MathConstants<double>::twoPi * 220.0 / 48000.0;

            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, value);
        }

        processor.processBlock (buffer, midi);
    }
}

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
    const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    return stream.openedOk() && png.writeImageToStream (image, stream);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: SorvEditorScreenshots <output folder>\n";
        return 2;
    }

    const std::string output = std::filesystem::absolute (argv[1]).string();
    ScratchHome home;

    if (!home.ok())
        return 1;

    ignoreX11Errors();
    int written = 0;
    juce::StringArray failures;

    {
        juce::ScopedJuceInitialiser_GUI juce;
        const juce::File folder (output);
        folder.createDirectory();

        if (!factorylibrary::generate (juce::File (home.factoryRoot())).ok)
        {
            std::cerr << "could not generate the factory library\n";
            return 1;
        }

        AmbrelAudioProcessor processor;
        processor.prepareToPlay (48000.0, blockSize);

        // The default preset's impulse is rendered off the audio thread; wait for it.
        for (int i = 0; i < 500 && processor.renderedSegmentSeconds.load() <= 0.0f; ++i)
        {
            feed (processor, 1);
            juce::Thread::sleep (5);
        }

        const std::pair<int, const char*> pages[] = {{0, "eq"},    {1, "gate"},       {2, "convolution"},
                                                     {3, "delay"}, {4, "compressor"}, {6, "output"}};

        for (const float scale : {0.5f, 1.0f, 2.0f})
        {
            processor.uiSizeRatio = scale;
            std::unique_ptr<AmbrelAudioProcessorEditor> editor (
                dynamic_cast<AmbrelAudioProcessorEditor*> (processor.createEditor()));

            if (editor == nullptr)
                return 1;

            editor->addToDesktop (0);
            editor->setVisible (true);
            juce::Desktop::getInstance().getMainMouseSource().setScreenPosition ({-50.0f, -50.0f});
            const auto suffix = "@" + juce::String (scale, 1) + "x.png";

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
                editor->chainEditor.selectedIndex = link;
                editor->chainEditor.updateLinkSelection();
                editor->linkSelected();
                shoot (name);
            }

            editor->chainEditor.selectedIndex = 2;
            editor->chainEditor.updateLinkSelection();
            editor->linkSelected();
            editor->toggleBrowser();
            shoot ("browser");
            editor->toggleBrowser();

            if (editor->presetControls.onSave)
                editor->presetControls.onSave();
            shoot ("save-window");
            editor->savePresetWindow.setVisible (false);

            editor->aboutScreen.setVisible (true);
            shoot ("about");
            editor->aboutScreen.setVisible (false);

            editor.reset();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        }

        processor.releaseResources();
    }

    for (const auto& failure : failures)
        std::cerr << "could not write " << failure << "\n";

    std::cout << written << " screenshots in " << output << std::endl;
    return failures.isEmpty() && written > 0 ? 0 : 1;
}
