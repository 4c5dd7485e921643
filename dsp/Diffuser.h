#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

namespace diffusion
{
// A whole-sample delay for one channel, written in runs and read back after the run was written.
class IntegerDelayLine
{
public:
    // Holds delays up to maximumDelayInSamples for runs of up to maximumRun samples.
    IntegerDelayLine (int maximumDelayInSamples, int maximumRun);

    void setDelay (int newDelay) noexcept { delay = juce::jlimit (0, getMaximumDelayInSamples(), newDelay); }
    int getDelay() const noexcept { return delay; }
    int getMaximumDelayInSamples() const noexcept { return maximumDelay; }
    int getMaximumRun() const noexcept { return size - maximumDelay; }

    // Clears the contents.
    void reset() noexcept;

    // Appends n <= getMaximumRun() samples and returns where the same n samples, delayed, start.
    // They can wrap: read index i at (start + i) modulo getSize().
    int write (const float* data, int n) noexcept;

    const float* data() const noexcept { return buffer.data(); }
    int getSize() const noexcept { return size; }

private:
    std::vector<float> buffer;
    int maximumDelay = 0;
    int size = 1;
    int delay = 0;
    int writePos = 0;
};

// One diffusion step: eight fixed delays, an 8 x 8 Hadamard mix and fixed polarity flips.
class DiffusionStep
{
public:
    static constexpr int numChannels = 8;

    // Rebuilds the delay lines for the rate of processSpec. Never while processing runs.
    void prepare (const juce::dsp::ProcessSpec& processSpec);

    // Processes the first eight channels of buffer in place (the whole buffer when numSamples <= 0).
    void process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    // Clears every delay line.
    void reset() noexcept;

    float mixed[numChannels]{};
    double delayMsRange = 50.0;
    int delaySamples[numChannels]{1, 1, 1, 1, 1, 1, 1, 1};
    bool flipPolarity[numChannels]{};
    // Side by side, so that a block reads the eight lines' positions from a few cache lines.
    std::vector<IntegerDelayLine> delayLines;
};

// Six steps of halving lengths over eight channels, blended with the dry signal.
class DiffuserHalfLengths
{
public:
    DiffuserHalfLengths();

    void prepare (const juce::dsp::ProcessSpec& processSpec);

    // Diffuses the work buffer over numSamples samples with the diffuser's own dry/wet.
    // A block of 0 samples runs only the mixer. Once the amount has been 0 for longer than the
    // mixer's ramp the output is the input and nothing runs. When the amount rises again the delay
    // lines are refilled over the longest path first, still unheard, and then the wet signal ramps
    // in: from there on the output is that of a diffuser that ran all along.
    void process (juce::AudioBuffer<float>& workBuffer, int numSamples) noexcept;

    // Clears the delay lines of all steps and the mixer.
    void reset() noexcept;

    // Wet proportion of the mixer, clamped to [0, 1]; non-finite values count as 0.
    void setAmount (float amount) noexcept;

    std::array<DiffusionStep, 6> steps;
    juce::AudioBuffer<float> multiChannelBuffer;
    juce::dsp::DryWetMixer<float> mixer;

private:
    void setMixerWet (float wet) noexcept;

    float wetProportion = 1.0f; // the amount asked for
    float mixerWet = 1.0f;      // the mixer's target
    int dryOnlySamples = 0;     // samples processed since the target became 0
    int rampSamples = 2400;     // the mixer's ramp
    int longestPath = 0;        // samples the delay lines need to hold all they can
    int refillRemaining = 0;    // samples still to go into the lines before the wet is heard
    bool linesStale = false;    // the delay lines missed input while nothing ran
};
} // namespace diffusion
