#include "../dsp/PitchShiftDelay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{
// A pitch sweep (a new pitch every 50 ms, also through 0, in and out of the loop), delay times across the
// short/long threshold, resets, and a second preparation at another rate and block size, all while the
// shifter's worker runs. Returns the left output. With pauses, the calls come at uneven times, as a host's do.
std::vector<float> renderAutomation (bool withPauses)
{
    auto delay = std::make_unique<PitchShiftDelay>();
    delay->setDelayTime (150.0f);
    delay->setDigitalMode (true);
    delay->setQuality (1.0f);
    delay->setFeedback (0.6f);
    delay->setModulation (1.0f, 0.0f);
    delay->setPitch (7.0f, true);
    delay->setMix (0.7f);

    std::mt19937 random (11), pauses (5);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    std::uniform_int_distribution<int> pause (0, 400);
    const int pitches[] = {7, -12, 0, 12, -5, 3, 0, 10};
    std::vector<float> out;

    for (const auto& [rate, block] : {std::pair{48000.0, 64}, std::pair{96000.0, 512}})
    {
        delay->prepare ({rate, (juce::uint32)block, 2});
        juce::AudioBuffer<float> buffer (2, block);
        const double blockSeconds = block / rate;
        int change = 0;

        for (double t = 0.0; t < 1.2; t += blockSeconds)
        {
            if (t >= change * 0.05)
            {
                delay->setPitch ((float)pitches[change % 8], change % 3 != 0);
                delay->setDelayTime (change % 5 < 2 ? 600.0f : 150.0f);

                if (change % 7 == 6)
                    delay->reset();

                ++change;
            }

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (c, i, noise (random));

            delay->process (buffer, block);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);

            if (withPauses)
                std::this_thread::sleep_for (std::chrono::microseconds (pause (pauses)));
        }
    }

    // Destroyed with the worker possibly still busy.
    return out;
}
} // namespace

// The shifter's worker never changes what comes out: the same automation gives the same samples whether the
// calls come back to back or with pauses, and nothing races with the audio thread (ThreadSanitizer).
TEST (PitchShiftDelayThreads, AutomationWithResetsAndPreparationGivesTheSameOutputWhateverTheTiming)
{
    const auto steady = renderAutomation (false);
    const auto paused = renderAutomation (true);

    ASSERT_EQ (steady.size(), paused.size());
    size_t differing = 0;
    bool finite = true;
    float peak = 0.0f;

    for (size_t i = 0; i < steady.size(); ++i)
    {
        differing += steady[i] != paused[i] ? 1u : 0u;
        finite = finite && std::isfinite (steady[i]);
        peak = std::max (peak, std::abs (steady[i]));
    }

    EXPECT_EQ (differing, 0u);
    EXPECT_TRUE (finite);
    EXPECT_GT (peak, 0.1f);
}
