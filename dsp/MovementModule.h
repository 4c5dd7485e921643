#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

// "Lush" movement: each channel becomes the sum of two taps of itself whose delays are swept by sine LFOs.
class MovementModule
{
public:
    // A sine LFO: yields sin (phase - pi + offset), then advances the phase by 2 pi f / fs. The sine is
    // a polynomial within 3e-7 of the true sine, computed a block at a time.
    struct Lfo
    {
        float processSample() noexcept;
        void processBlock (float* output, int numSamples) noexcept;
        // Advances the phase as processBlock would, without computing the sine.
        void skip (int numSamples) noexcept;

        float offset = 0.0f;
        juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> frequency{440.0f};
        float sampleRate = 48000.0f;
        float phase = 0.0f;

    private:
        // Steps the phase over numSamples samples, writing each sample's sine argument when asked.
        void advance (float* arguments, int numSamples) noexcept;
    };

    MovementModule();

    void prepare (const juce::dsp::ProcessSpec& processSpec);

    // Takes the rates, the depth target and the amount into the smoothers and the mixer.
    void update() noexcept;

    // Clears the mixer, the phases and the delay lines and snaps the smoothers.
    void reset() noexcept;

    // Processes the first two channels of the work buffer over numSamples samples with the module's
    // own dry/wet. A block of 0 samples runs only the mixer. Once the amount has been 0 for longer
    // than the mixer's ramp the output is the input: only the delay lines, the phases and the depth
    // are kept going, so the movement comes back as if it had run all along.
    void process (juce::AudioBuffer<float>& workBuffer, int numSamples) noexcept;

    std::array<Lfo, 6> lfos;
    // One delay ring per channel; both taps of a channel read it with linear interpolation.
    std::array<std::vector<float>, 2> rings;
    std::array<int, 2> ringWritePos{};
    int ringSize = 4;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> depthScale{0.0f};
    juce::dsp::DryWetMixer<float> mixer;
    juce::AudioBuffer<float> modulationBuffer;
    juce::AudioBuffer<float> lfoBuffer;
    double sampleRate = 48000.0;
    float fastRate = 5.1f;
    float slowRate = 1.0f;
    float depthScaleTarget = 1.0f;
    float amount = 0.5f;
    float fastDepthMs = 0.33f;
    float slowDepthMs = 0.51f;

private:
    void keepStateWithoutOutput (juce::AudioBuffer<float>& workBuffer, int numSamples) noexcept;
    // Advances every LFO as its skip() would.
    void skipLfos (int numSamples) noexcept;

    float wetProportion = 1.0f; // the mixer's target
    int dryOnlySamples = 0;     // samples processed since the target became 0
};
