#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

namespace diffusion
{
// A whole-sample delay for one channel. Pushing a sample and reading with delay 0 returns that sample.
class IntegerDelayLine
{
public:
    explicit IntegerDelayLine (int maximumDelayInSamples);

    void setDelay (int newDelay) noexcept { delay = juce::jlimit (0, getMaximumDelayInSamples(), newDelay); }
    int getDelay() const noexcept { return delay; }
    int getMaximumDelayInSamples() const noexcept { return size - 1; }

    // Clears the contents.
    void reset() noexcept;

    // Replaces data[0 .. n) by the input delayed by the current delay.
    void process (float* data, int n) noexcept;

private:
    std::vector<float> buffer;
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

    float mixed[numChannels] {};
    double delayMsRange = 50.0;
    int delaySamples[numChannels] { 1, 1, 1, 1, 1, 1, 1, 1 };
    bool flipPolarity[numChannels] {};
    juce::OwnedArray<IntegerDelayLine, juce::CriticalSection> delayLines;
};

// Six steps of halving lengths over eight channels, blended with the dry signal.
class DiffuserHalfLengths
{
public:
    DiffuserHalfLengths();

    void prepare (const juce::dsp::ProcessSpec& processSpec);

    // Diffuses the work buffer over numSamples samples with the diffuser's own dry/wet.
    // A block of 0 samples runs only the mixer.
    void process (juce::AudioBuffer<float>& workBuffer, int numSamples) noexcept;

    // Clears the delay lines of all steps and the mixer.
    void reset() noexcept;

    // Wet proportion of the mixer, clamped to [0, 1]; non-finite values count as 0.
    void setAmount (float amount) noexcept;

    std::array<DiffusionStep, 6> steps;
    juce::AudioBuffer<float> multiChannelBuffer;
    juce::dsp::DryWetMixer<float> mixer;
};
} // namespace diffusion
