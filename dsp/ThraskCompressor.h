#pragma once

#include <juce_dsp/juce_dsp.h>

// Hard-knee compressor working in the natural-log domain. The detector takes the largest magnitude of
// the key and two first-order all-pass copies of it (42 Hz and 280 Hz); the level rises and falls with
// linear attack and release coefficients. Threshold, slope, makeup and mix glide over 0.1 s.
class ThraskCompressor
{
public:
    using Smoothed = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    // The side-chain choices, in the order of the mode parameter.
    enum KeyMode
    {
        internalKey = 0,
        drySignalKey = 1,
        externalKey = 2
    };

    ThraskCompressor();

    // Detector 2, rate, stereo flag and key filters for the given processSpec, then update() and reset().
    void prepare (const juce::dsp::ProcessSpec& processSpec);

    // Derived values, smoother targets, attack and release coefficients and key filter cutoffs.
    void update() noexcept;

    // Clears the detector and the all-passes and snaps the smoothers; the key filters keep their state.
    void reset() noexcept;

    // Lowers a detected level above the threshold to it: from there the detector reaches the level of a
    // new input along its attack, where a level carried over from a louder input would fall along its release.
    void lowerLevelToThreshold() noexcept { levelState = juce::jmin (levelState, 0.0f); }

    // While set, the level falls as fast as it rises: a detector whose input is being replaced by a
    // quieter one follows it along the attack instead of over-compressing until its release.
    void setQuickRelease (bool shouldBeQuick) noexcept;

    // Each setter stores its value and updates.
    void setThreshold (float decibels) noexcept;
    void setRatio (float newRatio) noexcept;
    void setAttack (float milliseconds) noexcept;
    void setRelease (float milliseconds) noexcept;
    void setMakeup (float decibels) noexcept;
    void setMix (float proportion) noexcept;
    void setHighPassFrequency (float hz) noexcept;
    void setLowPassFrequency (float hz) noexcept;
    void setUseKeySignal (bool shouldUseKey) noexcept;

    // Compresses left and right in place over numSamples. With useKeySignal the detector reads key
    // (silence when null), otherwise both channels. Returns the smallest gain of the block.
    float process (float* left, float* right, const float* key, int numSamples) noexcept;

    // True while the mix still glides to its last setting.
    bool mixIsGliding() const noexcept { return mixAmount.isSmoothing(); }

private:
    int detectorSelector = 2;
    int detectorInUse = 2;
    float thresholdLinear = 1.0f;
    float makeupLinear = 1.0f;
    double sampleRate = 48000.0;
    float sampleRateReciprocal = 1.0f / 48000.0f;
    float thresholdDb = 0.0f;
    float attackMs = 30.0f;
    float releaseMs = 100.0f;
    float highPassFrequency = 20.0f;
    float lowPassFrequency = 20000.0f;
    float mix = 1.0f;
    float ratio = 2.0f;
    float makeupDb = 0.0f;
    float attackCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    float levelState = 0.0f;
    bool useKeySignal = false;
    bool quickRelease = false;
    bool stereoDetector = true;
    Smoothed slope{0.5f};
    Smoothed threshold{1.0f};
    Smoothed mixAmount{1.0f};
    Smoothed makeup{1.0f};
    float allpassCoefficients[2]{};
    float allpassStates[4]{}; // 42 Hz left, right; 280 Hz left, right
    juce::dsp::StateVariableTPTFilter<float> lowPassFilter;
    juce::dsp::StateVariableTPTFilter<float> highPassFilter;

    float detectLevel (float peak) noexcept;
};
