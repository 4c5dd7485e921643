#include "TestMain.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// The processor and editor tests run with the framework's message loop set up.
int main (int argc, char** argv)
{
    return runTestProgram (argc, argv,
                           [] (int& count, char** arguments)
                           {
                               juce::ScopedJuceInitialiser_GUI juce;
                               ::testing::InitGoogleTest (&count, arguments);
                               return RUN_ALL_TESTS();
                           });
}
