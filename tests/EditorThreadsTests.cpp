#include "EditorTestAccess.h"
#include "EditorTestSupport.h"
#include "ImpulseTestFiles.h"

#include <atomic>
#include <thread>

using namespace editortest;

// Editors open, resize and close on the message thread while an audio thread processes, stops, prepares
// again at another rate and goes on, and a host thread restores saved state; the message thread also loads
// presets and impulses. Run under ThreadSanitizer as well.
TEST_F (EditorFixture, EditorThreadsOpenResizeAndCloseWhileAudioAndHostStateRun)
{
    auto& p = processor();
    const auto impulseA = folder.getChildFile ("A.wav");
    const auto impulseB = folder.getChildFile ("B.wav");
    ASSERT_TRUE (
        impulse_test_files::writeWav (impulseA, impulse_test_files::sine (2, 9600, 48000.0, 300.0, 0.5f), 48000.0, 24));
    ASSERT_TRUE (
        impulse_test_files::writeWav (impulseB, impulse_test_files::sine (1, 4000, 44100.0, 900.0, 0.5f), 44100.0, 16));
    const auto preset = folder.getChildFile ("Threads.kwfx");
    ASSERT_TRUE (preset.create().wasOk());
    ASSERT_TRUE (p.savePreset (preset));

    juce::MemoryBlock hostState;
    p.getStateInformation (hostState);

    p.prepareToPlay (48000.0, 256);
    std::atomic<bool> running{true};

    std::thread audio (
        [&p, &running]
        {
            juce::AudioBuffer<float> buffer (juce::jmax (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()),
                                             256);
            juce::MidiBuffer midi;
            juce::Random random (5);
            int block = 0;

            while (running)
            {
                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    for (int i = 0; i < buffer.getNumSamples(); ++i)
                        buffer.setSample (ch, i, random.nextFloat() * 0.4f - 0.2f);

                p.processBlock (buffer, midi);

                // Twice, the host stops, prepares again at another rate and goes on.
                if (++block == 60 || block == 160)
                {
                    juce::Thread::sleep (5);
                    p.prepareToPlay (block == 60 ? 44100.0 : 48000.0, 256);
                }

                juce::Thread::sleep (1);
            }
        });

    std::thread host (
        [&p, &running, &hostState]
        {
            while (running)
            {
                p.setStateInformation (hostState.getData(), (int)hostState.getSize());
                juce::Thread::sleep (40);
            }
        });

    for (int round = 0; round < 3; ++round)
    {
        auto& e = reopen();

        // Painting under the sanitizer is slow: on screen in the first round only.
        if (round == 0)
        {
            e.addToDesktop (0);
            e.setVisible (true);
        }

        for (int step = 0; step < 2; ++step)
        {
            e.setSize (497 + 248 * step + 40 * round, 367 + 184 * step);
            pump (20);
        }

        auto file = round % 2 == 0 ? impulseA : impulseB;
        p.loadImpulseFile (file, true);
        e.impulseDropped();
        p.loadPreset (preset);
        pump (30);
        closeEditor();
    }

    running = false;
    audio.join();
    host.join();

    auto& e = reopen();
    tick();
    EXPECT_EQ (SorvEditorTestAccess::presetControls (e).currentPresetName, "Threads");
}
