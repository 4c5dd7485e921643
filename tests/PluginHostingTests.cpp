#include "ExpectedParameters.h"

#include "tools/HeadlessDisplay.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

// Loads the built plug-in binaries through the framework's own hosting, as a host would.
namespace
{
std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormat& format, const juce::String& identifier)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, identifier);

    if (types.isEmpty())
        return {};

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

juce::String hostedId (juce::AudioProcessorParameter* parameter)
{
    auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter);
    return hosted != nullptr ? hosted->getParameterID() : juce::String();
}

// VST3 keeps the plug-in's order and identifies parameters by a hash of the id; it appends a bypass.
void checkVst3Parameters (juce::AudioPluginInstance& instance)
{
    const auto& parameters = instance.getParameters();
    ASSERT_EQ (parameters.size(), 77);

    for (int i = 0; i < 76; ++i)
    {
        const auto& e = expectedParameters[i];
        SCOPED_TRACE (e.id);
        EXPECT_EQ (parameters[i]->getName (100), e.name);
        EXPECT_EQ (hostedId (parameters[i]), juce::String (juce::String (e.id).hashCode() & 0x7fffffff));
    }

    EXPECT_EQ (instance.getBypassParameter(), parameters.getLast());
}

// The LV2 host lists parameters by URI; the bundle's description keeps the plug-in's order.
void checkLv2Parameters (juce::AudioPluginInstance& instance, const juce::File& bundle)
{
    juce::StringArray ids;
    for (auto* parameter : instance.getParameters())
        ids.add (hostedId (parameter).fromLastOccurrenceOf (":", false, false));

    const auto description = bundle.getChildFile ("dsp.ttl").loadFileAsString();
    int lastPosition = -1;

    for (const auto& e : expectedParameters)
    {
        SCOPED_TRACE (e.id);
        EXPECT_TRUE (ids.contains (e.id));

        const int position = description.indexOf ("plug:" + juce::String (e.id) + "\n");
        EXPECT_GT (position, lastPosition);
        lastPosition = position;
    }

    EXPECT_EQ (ids.size(), 77);
    EXPECT_TRUE (ids.contains ("enabled"));
}

void checkAudio (juce::AudioPluginInstance& instance)
{
    EXPECT_EQ (instance.getName(), "Sorv");

    auto layout = instance.getBusesLayout();
    ASSERT_GE (layout.inputBuses.size(), 1);
    EXPECT_EQ (layout.getMainInputChannels(), 2);
    EXPECT_EQ (layout.getMainOutputChannels(), 2);

    instance.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (
        juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()), 512);
    juce::MidiBuffer midi;
    juce::Random random (7);

    for (int block = 0; block < 20; ++block)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, random.nextFloat() * 0.5f - 0.25f);

        instance.processBlock (buffer, midi);

        for (int ch = 0; ch < instance.getTotalNumOutputChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
    }

    instance.releaseResources();
}

void pumpMessages (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

// What a plug-in validator does with the editor: open it in a window, resize it to both limits, close it,
// twenty times while audio runs; save and restore the state with the editor open; and release the
// instance right after closing its editor, in the same turn of the message loop.
void checkEditor (std::unique_ptr<juce::AudioPluginInstance>& instance)
{
    ignoreX11Errors();
    ASSERT_TRUE (instance->hasEditor());
    instance->prepareToPlay (48000.0, 512);

    std::atomic<bool> running{true};
    auto* processor = instance.get();
    std::thread audio (
        [processor, &running]
        {
            juce::AudioBuffer<float> buffer (
                juce::jmax (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels()), 512);
            juce::MidiBuffer midi;
            juce::Random random (3);

            while (running)
            {
                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    for (int i = 0; i < buffer.getNumSamples(); ++i)
                        buffer.setSample (ch, i, random.nextFloat() * 0.2f - 0.1f);

                processor->processBlock (buffer, midi);
                juce::Thread::sleep (2);
            }
        });

    for (int round = 0; round < 20; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
        pumpMessages (10);
        EXPECT_GT (editor->getWidth(), 0);

        for (const auto& [w, h] : {std::pair{497, 367}, std::pair{1988, 1470}, std::pair{994, 735}})
        {
            editor->setSize (w, h);
            pumpMessages (10);
        }

        if (round == 0)
        {
            // State saved and restored with the editor open comes back byte for byte, also after a change.
            juce::MemoryBlock saved, again;
            instance->getStateInformation (saved);
            auto* gain = instance->getParameters()[2];
            const float before = gain->getValue();
            gain->setValueNotifyingHost (before < 0.5f ? 0.9f : 0.1f);
            pumpMessages (20);
            instance->setStateInformation (saved.getData(), (int)saved.getSize());
            pumpMessages (50);
            EXPECT_NEAR (gain->getValue(), before, 1.0e-6f);
            instance->getStateInformation (again);
            EXPECT_TRUE (saved == again);
        }

        // JUCE 7's X11 embedding posts a call holding its window for every resize event: let those run
        // before the window goes.
        pumpMessages (100);
        editor.reset();
        pumpMessages (5);
    }

    // Closed and released in one turn, audio still running until the release.
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->addToDesktop (0);
    editor->setVisible (true);
    pumpMessages (50);
    editor.reset();
    running = false;
    audio.join();
    instance->releaseResources();
    instance.reset();
    pumpMessages (50);
}
} // namespace

TEST (PluginHosting, Vst3LoadsWithItsParametersAndProcesses)
{
    juce::VST3PluginFormat format;
    const juce::File bundle (SORV_VST3_PATH);
    ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();

    auto instance = load (format, bundle.getFullPathName());
    ASSERT_NE (instance, nullptr);
    checkVst3Parameters (*instance);
    checkAudio (*instance);
    instance.reset();
}

TEST (PluginHosting, Lv2LoadsWithItsParametersAndProcesses)
{
    juce::LV2PluginFormat format;
    const juce::File folder (SORV_LV2_DIR);
    ASSERT_TRUE (folder.isDirectory()) << folder.getFullPathName();

    const auto uris = format.searchPathsForPlugins (juce::FileSearchPath (folder.getFullPathName()), true, false);
    ASSERT_TRUE (uris.contains (SORV_LV2_URI)) << uris.joinIntoString (", ");

    auto instance = load (format, SORV_LV2_URI);
    ASSERT_NE (instance, nullptr);
    checkLv2Parameters (*instance, folder.getChildFile ("Sorv.lv2"));
    checkAudio (*instance);
    instance.reset();
}

TEST (PluginHosting, Vst3EditorOpensResizesClosesAndKeepsState)
{
    juce::VST3PluginFormat format;
    auto instance = load (format, juce::File (SORV_VST3_PATH).getFullPathName());
    ASSERT_NE (instance, nullptr);
    checkEditor (instance);
}

TEST (PluginHosting, Lv2EditorOpensResizesClosesAndKeepsState)
{
    juce::LV2PluginFormat format;
    const juce::File folder (SORV_LV2_DIR);
    format.searchPathsForPlugins (juce::FileSearchPath (folder.getFullPathName()), true, false);
    auto instance = load (format, SORV_LV2_URI);
    ASSERT_NE (instance, nullptr);
    checkEditor (instance);
}
