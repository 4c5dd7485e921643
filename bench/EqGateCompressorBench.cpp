// CPU of the equaliser, the noise gate and the compressor in their slots: 48 kHz, blocks of 512, all
// three on, every equaliser band gliding all the time. Prints each module's share of one core.

#include "../processor/PluginProcessor.h"
#include "../tests/ProcessorTestAccess.h"
#include "BenchSupport.h"

#include <cstdio>
#include <ctime>

namespace
{
void set (AmbrelAudioProcessor& p, const char* id, float value)
{
    auto* parameter = SorvProcessorTestAccess::valueTreeState (p).getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

struct Seconds
{
    double eq = 0, gate = 0, compressor = 0;
};

Seconds run (AmbrelAudioProcessor& p, double audioSeconds, int blockSize)
{
    // Block count assumes a 48 kHz rate: 20 s gives 960000 samples, exactly 1875 blocks of 512,
    // and the 2 s warm-up gives 187.5, truncated to 187.
    const int blocks = (int)(audioSeconds * 48000.0 / blockSize);
    // The fixed seed gives every run the same noise, between -0.25 and 0.25.
    juce::Random random (1);
    juce::AudioBuffer<float> input (2, blockSize);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            input.setSample (c, i, 0.5f * (random.nextFloat() - 0.5f));

    Seconds seconds;

    for (int b = 0; b < blocks; ++b)
    {
        // New targets every block keep all five bands gliding and redesigning at every sample.
        for (int band = 0; band < (int)EQModule::numBands; ++band)
        {
            // Even blocks ask for 200, 400, ... 1000 and odd blocks for 5000 to 25000, with the
            // other two values swapped between 2.0/0.7 and 0.5/3.0, so no target is ever reached.
            const float freq = (b % 2 == 0 ? 200.0f : 5000.0f) * (float)(band + 1);
            SorvProcessorTestAccess::eqModule (p).setBandParameters (band, freq, b % 2 == 0 ? 2.0f : 0.5f,
                                                                     b % 2 == 0 ? 0.7f : 3.0f);
        }

        // Refilled from the same input before each block, so each block starts from identical
        // samples whatever the slots left in the work buffer.
        SorvProcessorTestAccess::workBuffer (p).copyFrom (0, 0, input, 0, 0, blockSize);
        SorvProcessorTestAccess::workBuffer (p).copyFrom (1, 0, input, 1, 0, blockSize);
        // The key pointers stay valid for the whole loop because input outlives it.
        SorvProcessorTestAccess::blockSignals (p).dryKey = input.getReadPointer (0);
        SorvProcessorTestAccess::blockSignals (p).externalKey = input.getReadPointer (1);

        // Each slot is timed alone, in the order equaliser, gate, compressor.
        double start = benchsupport::threadCpuSeconds();
        SorvProcessorTestAccess::processEqSlot (p, blockSize);
        seconds.eq += benchsupport::threadCpuSeconds() - start;

        start = benchsupport::threadCpuSeconds();
        SorvProcessorTestAccess::processGateSlot (p, blockSize);
        seconds.gate += benchsupport::threadCpuSeconds() - start;

        start = benchsupport::threadCpuSeconds();
        SorvProcessorTestAccess::processCompressorSlot (p, blockSize);
        seconds.compressor += benchsupport::threadCpuSeconds() - start;
    }

    return seconds;
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    constexpr double audioSeconds = 20.0;

    AmbrelAudioProcessor p;
    set (p, "eqOnOff", 1.0f);
    set (p, "eqAmount", 100.0f);
    set (p, "eqLowMode", 2.0f);
    set (p, "eqHighMode", 0.0f);
    set (p, "gateOnOff", 1.0f);
    set (p, "gateSideChain", 0.0f);
    set (p, "gateThreshold", -30.0f);
    set (p, "gateRatio", 4.0f);
    set (p, "compOnOff", 1.0f);
    set (p, "compSideChain", 0.0f);
    set (p, "compThreshold", -24.0f);
    set (p, "compRatio", 4.0f);
    set (p, "compMix", 100.0f);

    // Rate and block size match the 48000 and 512 that run() assumes, and are set before the
    // parameters above are applied and before prepareToPlay.
    p.setRateAndBufferSizeDetails (rate, blockSize);
    SorvProcessorTestAccess::refreshDirtyParameters (p);
    p.prepareToPlay (rate, blockSize);

    // The warm-up's timings are discarded.
    run (p, 2.0, blockSize); // warm-up
    const auto s = run (p, audioSeconds, blockSize);

    // CPU seconds per audio second as a percentage: 0.2 s of CPU over the 20 s run prints 1 %, the
    // stated target.
    const auto share = [&] (double seconds) { return 100.0 * seconds / audioSeconds; };
    std::printf ("equaliser, gate and compressor slots, 48 kHz, block %d, all on, equaliser gliding\n", blockSize);
    std::printf ("  equaliser (5 bands gliding): %.3f %% of one core (target 1 %%)\n", share (s.eq));
    std::printf ("  noise gate (Internal key):   %.3f %% of one core (target 1 %%)\n", share (s.gate));
    std::printf ("  compressor (Internal key):   %.3f %% of one core (target 1 %%)\n", share (s.compressor));
    return 0;
}
