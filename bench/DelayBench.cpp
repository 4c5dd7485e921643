// CPU of the pitch-shifting delay at 44.1, 48 and 96 kHz, blocks of 512, with the pitch off, on the
// short stretcher and on the long one. Prints the mean share of one core, the worst single block and
// the block in which the pitch changes (their time as a share of the block's duration), with feedback,
// modulation and Analogue character on.

#include "../dsp/PitchShiftDelay.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace
{
// CPU time of this thread, so other load on the machine does not count.
double threadSeconds()
{
    timespec t{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + 1.0e-9 * (double)t.tv_nsec;
}

struct Result
{
    double mean = 0.0, worst = 0.0, change = 0.0;
};

Result run (double rate, float pitch, float timeMs, bool analogue)
{
    constexpr int blockSize = 512;
    constexpr double audioSeconds = 20.0;

    PitchShiftDelay delay;
    delay.setDelayTime (timeMs);
    delay.setTimeWidth (0.5f);
    delay.setDigitalMode (!analogue);
    delay.setQuality (0.5f);
    delay.setFeedback (0.6f);
    delay.setCuts (100.0f, 12000.0f);
    delay.setModulation (2.0f, 0.3f);
    delay.setPitch (pitch, true);
    delay.setMix (0.5f);
    delay.prepare ({rate, (juce::uint32)blockSize, 2});

    juce::Random random (1);
    juce::AudioBuffer<float> buffer (2, blockSize);
    const int blocks = (int)(audioSeconds * rate / blockSize);
    const double blockDuration = blockSize / rate;
    Result result;
    double total = 0.0;

    // Halfway through, the pitch moves by a tone: that block restarts the stretchers.
    const int changeBlock = pitch != 0.0f ? blocks / 2 : -1;

    for (int b = 0; b < blocks; ++b)
    {
        if (b == changeBlock)
            delay.setPitch (pitch - 2.0f, true);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, random.nextFloat() - 0.5f);

        const double start = threadSeconds();
        delay.process (buffer, blockSize);
        const double spent = threadSeconds() - start;
        total += spent;

        // The first second holds the stretchers' start-up after the pitch was set.
        if (b == changeBlock)
            result.change = spent / blockDuration;
        else if (b * blockDuration > 1.0)
            result.worst = std::max (result.worst, spent / blockDuration);
    }

    result.mean = total / audioSeconds;
    return result;
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    struct Mode
    {
        const char* name;
        float pitch, timeMs;
    };
    // 60 ms keeps the short stretcher in use, 600 ms the long one.
    const Mode modes[] = {{"pitch off", 0.0f, 600.0f}, {"pitch short", 7.0f, 60.0f}, {"pitch long", 7.0f, 600.0f}};

    std::printf ("Pitch-shifting delay, blocks of 512, stereo, Analogue, feedback 60 %%, pitch +7 in the loop\n");
    std::printf ("%-9s %-12s %12s %14s %15s\n", "rate", "mode", "mean CPU %", "worst block %", "pitch change %");

    for (const double rate : {44100.0, 48000.0, 96000.0})
    {
        for (const auto& mode : modes)
        {
            const auto r = run (rate, mode.pitch, mode.timeMs, true);
            std::printf ("%-9.0f %-12s %12.2f %14.1f %15.1f\n", rate, mode.name, 100.0 * r.mean, 100.0 * r.worst,
                         100.0 * r.change);
        }
    }

    std::printf ("Targets at 48 kHz: mean at most 3 %% without pitch, at most 15 %% with pitch.\n");
    return 0;
}
