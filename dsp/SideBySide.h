#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <system_error>
#include <thread>
#include <utility>

// Runs first on a thread of its own and second on the calling thread, and returns once both have
// ended. The helper treats denormals as the calling thread does, so the two give what they would
// give one after the other. Without a thread to be had, both run here in turn. Off the audio thread.
template <typename First, typename Second>
void runSideBySide (First&& first, Second&& second)
{
    const bool noDenormals = juce::FloatVectorOperations::areDenormalsDisabled();
    std::thread helper;

    try
    {
        helper = std::thread (
            [&first, noDenormals]
            {
                if (noDenormals)
                {
                    const juce::ScopedNoDenormals scoped;
                    first();
                }
                else
                {
                    first();
                }
            });
    }
    catch (const std::system_error&)
    {
    }

    second();

    if (helper.joinable())
        helper.join();
    else
        first();
}
