// CPU of the output stage: 48 kHz, blocks of 512, the "Spring" reverb at 50 %, the tone stage
// with shelves, "HQ Saturation" at -6 dB; every chain module off. Prints the share of one core
// for the audio thread and for the whole process (the reverb's tail runs on its own threads).

#include "../processor/PluginProcessor.h"
#include "BenchSupport.h"
#include "tests/ProcessorTestAccess.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

namespace
{
void set (AmbrelAudioProcessor& p, const char* id, float value)
{
    auto* parameter = SorvProcessorTestAccess::valueTreeState (p).getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    constexpr double audioSeconds = 30.0;

    AmbrelAudioProcessor p;

    for (const auto* id : {"convOnOff", "gateOnOff", "compOnOff", "dlyOnOff", "eqOnOff"})
        set (p, id, 0.0f);

    set (p, "dryWetMix", 100.0f);
    set (p, "outFXOnOff", 1.0f);
    set (p, "outVerbOnOff", 1.0f);
    set (p, "outVerbMix", 50.0f);
    set (p, "outVerbTone", 30.0f);
    set (p, "outToneOnOff", 1.0f);
    set (p, "outToneHigh", 70.0f);
    set (p, "outToneLow", 40.0f);
    set (p, "outClipOnOff", 1.0f);
    set (p, "outClipMode", 3.0f); // "HQ Saturation"
    set (p, "outClipHeadroom", -6.0f);
    p.reverbImpulseIndex = 1; // "Spring"

    p.setRateAndBufferSizeDetails (rate, blockSize);
    p.prepareToPlay (rate, blockSize);

    juce::Random random (1);
    juce::AudioBuffer<float> buffer (4, blockSize);
    juce::MidiBuffer midi;

    auto fill = [&]
    {
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, c < 2 ? 0.5f * (random.nextFloat() - 0.5f) : 0.0f);
    };

    // Until the impulse is loaded, then two seconds for the ramps.
    do
    {
        fill();
        p.processBlock (buffer, midi);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    } while (SorvProcessorTestAccess::reverbLoader (p).isLoading() ||
             SorvProcessorTestAccess::reverbLoader (p).loadedLength.load() == 0);

    for (int b = 0; b < (int)(2.0 * rate / blockSize); ++b)
    {
        fill();
        p.processBlock (buffer, midi);
    }

    const int blocks = (int)(audioSeconds * rate / blockSize);
    double audioThread = 0.0;
    const double processStart = benchsupport::cpuSeconds (CLOCK_PROCESS_CPUTIME_ID);

    for (int b = 0; b < blocks; ++b)
    {
        fill();
        const double start = benchsupport::cpuSeconds (CLOCK_THREAD_CPUTIME_ID);
        p.processBlock (buffer, midi);
        audioThread += benchsupport::cpuSeconds (CLOCK_THREAD_CPUTIME_ID) - start;
    }

    // The input generation is the same work every block; measure it alone and leave it out.
    const double fillStart = benchsupport::cpuSeconds (CLOCK_THREAD_CPUTIME_ID);

    for (int b = 0; b < blocks; ++b)
        fill();

    const double filling = benchsupport::cpuSeconds (CLOCK_THREAD_CPUTIME_ID) - fillStart;
    const double process = benchsupport::cpuSeconds (CLOCK_PROCESS_CPUTIME_ID) - processStart - 2.0 * filling;

    std::printf ("output stage, 48 kHz, block %d, Spring reverb at 50 %%, shelves, HQ saturation\n", blockSize);
    std::printf ("  audio thread:   %.3f %% of one core (%.1f us per block)\n", 100.0 * audioThread / audioSeconds,
                 1.0e6 * audioThread / blocks);
    std::printf ("  whole process:  %.3f %% of one core (target 4 %%: ratio %.2f)\n", 100.0 * process / audioSeconds,
                 (100.0 * process / audioSeconds) / 4.0);
    return 0;
}
