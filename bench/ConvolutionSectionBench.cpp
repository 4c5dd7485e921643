// CPU of the convolution section without the convolver: 48 kHz, blocks of 512, every amount at its
// maximum. Prints the share of one core for steady state and for blocks that rebuild the damper.

#include "../processor/PluginProcessor.h"
#include "../tests/ProcessorTestAccess.h"
#include "BenchSupport.h"

#include <cstdio>
#include <ctime>

namespace
{
double runSeconds (AmbrelAudioProcessor& p, double audioSeconds, int blockSize, bool rebuildEveryBlock)
{
    // The block count is truncated. 20 s at 48 kHz in blocks of 512 gives exactly 1875 blocks,
    // while the 2 s warm-up gives 187 (187.5 rounded down).
    const int blocks = (int)(audioSeconds * 48000.0 / blockSize);
    // Seed 1 makes every run see the same noise. Only one block of input, in -0.5..0.5 per
    // channel, is made, and it is reused for every block.
    juce::Random random (1);
    juce::AudioBuffer<float> input (2, blockSize);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            input.setSample (c, i, random.nextFloat() - 0.5f);

    double seconds = 0.0;

    for (int b = 0; b < blocks; ++b)
    {
        // The work buffer is refilled before every call, so each block starts from the same noise
        // whatever the previous call left there. The copies fall outside the timed span.
        SorvProcessorTestAccess::workBuffer (p).copyFrom (0, 0, input, 0, 0, blockSize);
        SorvProcessorTestAccess::workBuffer (p).copyFrom (1, 0, input, 1, 0, blockSize);

        // Setting the flag before each timed call makes every block take the damper-rebuild path,
        // which the second printed figure measures.
        if (rebuildEveryBlock)
            p.resoKiller.resonancesChanged = true;

        // Only this thread's CPU time inside the section call is summed, so other threads and the
        // buffer setup do not count.
        const double start = benchsupport::threadCpuSeconds();
        SorvProcessorTestAccess::processConvolutionSection (p, blockSize, 2);
        seconds += benchsupport::threadCpuSeconds() - start;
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
    p.convDiffusionAmt = 1.0f;
    p.convLushAmount = 1.0f;
    p.resoDampAmount = 2.0f;
    p.convStereoWidth = 2.0f;
    p.convStereoWidthLow = 0.5f;
    p.convGain = 6.0f;
    p.convolutionSettings.bpmSync = true;
    p.convolutionSettings.preDelay = 14;
    p.hostBpm = 60.0f;

    // Resonances sit at 400, 800, 1200 Hz and so on, all enabled with gain 0.1, so the damper has
    // work in every slot.
    for (int r = 0; r < ResoKiller::numResonances; ++r)
    {
        p.resoKiller.resonanceFreq[r] = 400.0f * (float)(r + 1);
        p.resoKiller.resonanceGain[r] = 0.1f;
        p.resoKiller.resonanceBypass[r] = false;
    }

    SorvProcessorTestAccess::valueTreeState (p).getParameter ("convOnOff")->setValueNotifyingHost (1.0f);
    SorvProcessorTestAccess::valueTreeState (p).getParameter ("convMix")->setValueNotifyingHost (0.5f);

    p.preparedSampleRate = (float)rate;
    p.updateConvFXParameters();
    p.prepareToPlay (rate, blockSize);
    // This is cleared after prepareToPlay, so the timed blocks run with no impulse file whatever
    // preparation set.
    p.impulseFileFound = false;

    // The warm-up's CPU time is thrown away.
    runSeconds (p, 2.0, blockSize, false); // warm-up, ramps settle

    const double steady = runSeconds (p, audioSeconds, blockSize, false);
    const double rebuilding = runSeconds (p, audioSeconds, blockSize, true);

    std::printf ("convolution section without convolver, 48 kHz, block %d, all amounts at maximum\n", blockSize);
    // The share is CPU seconds over audio seconds, and the per-block figure divides by 1875
    // blocks. For example, 0.02 s gives 0.1 % and 10.7 us per block.
    std::printf ("  steady state:                %.3f %% of one core (%.1f us per block)\n",
                 100.0 * steady / audioSeconds, 1.0e6 * steady / (audioSeconds * rate / blockSize));
    std::printf ("  damper rebuilding each block: %.3f %% of one core (%.1f us per block)\n",
                 100.0 * rebuilding / audioSeconds, 1.0e6 * rebuilding / (audioSeconds * rate / blockSize));
    return 0;
}
