#include "core/PluginProcessor.h"

#include <gtest/gtest.h>

TEST (Smoke, ProcessorBuilds)
{
    AmbrelAudioProcessor processor;
    EXPECT_EQ (processor.getParameters().size(), 76);
}
