#include "core/PluginProcessor.h"
#include "ui/editor/PluginEditor.h"

#include <gtest/gtest.h>

TEST (Editor, CreatedAndDeletedRepeatedly)
{
    AmbrelAudioProcessor processor;

    for (int i = 0; i < 5; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        ASSERT_NE (editor, nullptr);
        editor->setVisible (true);
        editor->setSize (700 + 20 * i, 500);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
}

TEST (Editor, ReadsItsSettingsKeys)
{
    AmbrelAudioProcessor processor;
    processor.settingsFile.setValue ("TipsHidden", true);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    auto* sorvEditor = dynamic_cast<AmbrelAudioProcessorEditor*> (editor.get());
    ASSERT_NE (sorvEditor, nullptr);
    EXPECT_TRUE (sorvEditor->tipsHidden);
    EXPECT_FALSE (sorvEditor->useGL);
}
