#include "ChainScenarios.h"
#include "ProcessorFixture.h"
#include "ProcessorTestAccess.h"
#include "processor/StretcherThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <sys/resource.h>
#include <thread>

// The audio thread writes only memory that is already in place: a page touched for the first time inside a
// call costs a fault of a few hundred microseconds, a good part of a small block's budget.
namespace pagefaults
{
long threadFaults()
{
    rusage usage{};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// Plays the processor in blocks of 64 at the rate it was prepared for, counting the page faults taken inside its
// calls only.
struct FaultCountingHost
{
    static constexpr int block = 64;

    FaultCountingHost (AmbrelAudioProcessor& p, double sampleRate) : processor (p), rate (sampleRate) {}

    long call (bool withNoise)
    {
        if (withNoise)
            sorvtest::fillNoise (buffer, random, 0.3f);
        else
            buffer.clear();

        const long before = threadFaults();
        processor.processBlock (buffer, midi);
        const long taken = threadFaults() - before;
        ++calls;

        // The first calls may reach code and stack for the first time.
        if (calls <= 10)
            early += taken;
        else
        {
            total += taken;
            largest = std::max (largest, taken);
        }

        return taken;
    }

    // Silence, paced loosely, until the impulse is rendered and handed over and the reverb loaded.
    void waitForWorkers()
    {
        for (int b = 0; b < 40 || !SorvProcessorTestAccess::workersIdle (processor); ++b)
        {
            ASSERT_LT (b, 200000) << "the workers never finished";
            call (false);
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    }

    void play (double seconds)
    {
        for (int b = 0; b < (int)(seconds * rate / block); ++b)
            call (true);
    }

    AmbrelAudioProcessor& processor;
    double rate;
    juce::AudioBuffer<float> buffer{4, block};
    juce::MidiBuffer midi;
    std::mt19937 random{7};
    int calls = 0;
    long total = 0, largest = 0, early = 0;
};

struct FaultScenario
{
    const char* name;
    double impulseSeconds;
    double loadedWhilePlayingSeconds; // 0: none
    double preparedAgainAt;           // 0: not prepared again
    bool switchedOnWhilePlaying;      // prepared and played with every module off first
};

void PrintTo (const FaultScenario& scenario, std::ostream* out) { *out << scenario.name; }

class AudioThreadPageFaults : public ::testing::TestWithParam<FaultScenario>
{
};
} // namespace pagefaults

using pagefaults::AudioThreadPageFaults;

// Every module on: the first six seconds of playing after the buffers are set up (by preparing, by a load while
// playing, or by switching the modules on while playing) take no more than a handful of page faults on the audio
// thread. Memory first written there takes one fault per page: hundreds over these seconds. Each case runs in a fresh
// process, whose freed memory would otherwise be handed out again already mapped.
TEST_P (AudioThreadPageFaults, FirstSecondsAfterSettingUpTakeNoFaults)
{
    const auto scenario = GetParam();
    const auto folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory)
            .getChildFile ("SorvPageFaults-" + juce::String (juce::Random::getSystemRandom().nextInt()));
    const auto impulseOf = [&] (double seconds)
    {
        auto file = folder.getChildFile (juce::String (seconds) + "s.wav");
        EXPECT_TRUE (chainscenario::writeNoiseImpulse (file, seconds));
        return file;
    };

    AmbrelAudioProcessor processor;
    const auto impulse = impulseOf (scenario.impulseSeconds);
    chainscenario::everyModuleOn (processor, impulse);

    if (scenario.switchedOnWhilePlaying)
        chainscenario::everyModuleOff (processor);

    double rate = 48000.0;
    processor.setRateAndBufferSizeDetails (rate, pagefaults::FaultCountingHost::block);
    processor.prepareToPlay (rate, pagefaults::FaultCountingHost::block);
    pagefaults::FaultCountingHost host (processor, rate);
    host.waitForWorkers();

    if (scenario.preparedAgainAt > 0.0)
    {
        host.play (1.0);
        rate = scenario.preparedAgainAt;
        processor.setRateAndBufferSizeDetails (rate, pagefaults::FaultCountingHost::block);
        processor.prepareToPlay (rate, pagefaults::FaultCountingHost::block);
        host.rate = rate;
        host.waitForWorkers();
    }

    if (scenario.switchedOnWhilePlaying)
    {
        host.play (1.0);
        host.total = host.largest = 0;
        chainscenario::everyModuleOn (processor, impulse);
        host.waitForWorkers();
    }

    if (scenario.loadedWhilePlayingSeconds > 0.0)
    {
        host.play (1.0);
        auto file = impulseOf (scenario.loadedWhilePlayingSeconds);
        host.total = host.largest = 0;
        processor.loadImpulseFile (file, true);
        host.waitForWorkers();
    }

    const long whileLoading = host.total;
    host.play (6.0);
    std::printf ("%s: %ld page faults in the calls (%ld before playing), at most %ld in one; %ld in the first calls\n",
                 scenario.name, host.total, whileLoading, host.largest, host.early);
    EXPECT_LE (host.total, 20);
    folder.deleteRecursively();
}

INSTANTIATE_TEST_SUITE_P (EveryModuleOn, AudioThreadPageFaults,
                          ::testing::Values (pagefaults::FaultScenario{"FiveSecondImpulse", 5.0, 0.0, 0.0, false},
                                             pagefaults::FaultScenario{"SixtySecondImpulse", 60.0, 0.0, 0.0, false},
                                             pagefaults::FaultScenario{"SixtySecondImpulseLoadedWhilePlaying", 5.0,
                                                                       60.0, 0.0, false},
                                             pagefaults::FaultScenario{"PreparedAgainAt96k", 5.0, 0.0, 96000.0, false},
                                             pagefaults::FaultScenario{"SwitchedOnWhilePlaying", 5.0, 0.0, 0.0, true}),
                          [] (const ::testing::TestParamInfo<pagefaults::FaultScenario>& test)
                          { return std::string (test.param.name); });
