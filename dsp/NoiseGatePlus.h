#pragma once

#include <juce_dsp/juce_dsp.h>

namespace juce::dsp
{
// Downward expander with a band-limited key and a tempo-locked square key. One detector (an RMS
// follower, then a peak follower with the user's attack and release) gives one gain for both channels.
// Threshold (as a linear gain) and ratio glide linearly over 0.1 s.
class NoiseGatePlus
{
public:
    enum KeyMode
    {
        internalKey = 0,
        drySignalKey = 1,
        tempoKey = 2,
        tempoOffBeatKey = 3,
        externalKey = 4
    };

    // One-state ballistics: the RMS kind follows x^2 and returns its square root, the peak kind |x|.
    struct Follower
    {
        void prepare (double sampleRate) noexcept;
        void setTimes (float attack, float release) noexcept;
        float process (float x) noexcept;

        bool rms = false;
        float state = 0.0f;
        double sampleRate = 48000.0;
        float exponentFactor = 0.0f;
        float attackMs = 1.0f, releaseMs = 100.0f;
        float attackCoefficient = 0.0f, releaseCoefficient = 0.0f;
    };

    NoiseGatePlus();

    // Rate, followers and key filters for one channel, then update() and a cleared detector.
    void prepare (const ProcessSpec& processSpec);

    // Recomputes every derived value from the stored settings.
    void update() noexcept;

    // Each setter stores its value and updates.
    void setThreshold (float decibels) noexcept;
    void setRatio (float newRatio) noexcept;
    void setAttack (float milliseconds) noexcept;
    void setRelease (float milliseconds) noexcept;
    void setLowPassFrequency (float hz) noexcept;
    void setHighPassFrequency (float hz) noexcept;
    void setKeyRate (float hz) noexcept;
    void setKeyWidth (float fraction) noexcept;
    void setOffBeat (bool shouldBeOffBeat) noexcept;

    // Clears both followers, both key filters and the tempo key's phase, and ends the threshold and
    // ratio glides at their targets.
    void resetDetector() noexcept;

    // Locks the tempo key to the host position (quarter notes) for a key period of rateBeats beats.
    void syncKeyPhase (double ppqPosition, float rateBeats) noexcept;

    // The gain for one sample. key is read in the Dry Signal and External modes.
    float nextGain (int keyMode, float left, float right, float key) noexcept;

    // One step of the threshold and ratio glides.
    void glide() noexcept;

    // Sets tiny filter states to 0; called after each block.
    void snapToZero() noexcept;

    // The tempo key's rate in Hz, as last set.
    float keyRate() const noexcept { return keyRateHz; }

    using Smoothed = SmoothedValue<float, ValueSmoothingTypes::Linear>;

private:
    Smoothed thresholdSmoothed{0.0f};
    Smoothed ratioSmoothed{10.0f};
    float thresholdGain = 0.0f;
    float thresholdInverse = 0.0f;
    float ratioInUse = 10.0f;
    float tempoExponent = 0.9f;
    Follower envelopeFollower;
    Follower rmsFollower;
    double sampleRate = 48000.0;
    float thresholdDb = -100.0f;
    float ratio = 10.0f;
    float attackMs = 1.0f;
    float releaseMs = 100.0f;
    float lowPassFrequency = 20000.0f;
    float highPassFrequency = 20.0f;
    float keyRateHz = 10.0f;
    float keyWidth = 0.5f;
    float keyPhase = 0.0f;
    float keyPhaseIncrement = 10.0f / 48000.0f;
    bool offBeat = false;
    StateVariableTPTFilter<float> lowPassFilter;
    StateVariableTPTFilter<float> highPassFilter;
};
} // namespace juce::dsp
