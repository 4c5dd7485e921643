#pragma once

#include "Smoothing.h"
#include "ThreadedPitchShifter.h"

#include <juce_dsp/juce_dsp.h>

// Stereo delay run oversampled, with a pitch shifter inside or in front of its feedback loop, a
// character chain (drive and noise in Analogue mode, anti-alias filters, sample-and-hold, low and high
// cut) on every repeat, and read positions modulated by a sine and, in Analogue mode, by random drift
// and flutter. Processes a two-channel buffer in place, mixing dry and taps with the balanced rule.
class PitchShiftDelay
{
public:
    PitchShiftDelay();

    // Not real-time safe: sizes every buffer for the rate and block size, then resets.
    void prepare (const juce::dsp::ProcessSpec& processSpec);
    // Clears lines, filters and the shifter; smoothers jump to their targets.
    void reset() noexcept;
    // Resets, then takes the input into the lines along the mixer's fade, from silence: the first
    // echoes never carry the step of an input that began at once.
    void startFromRest() noexcept;
    // Resets all but the lines, and lets go of what they hold: flushLines clears them a part at a time, the
    // next block whatever is left, so no single block has to clear seconds of audio.
    void letGo() noexcept;
    // Clears up to a few dozen times hostSamples' worth of what letGo released.
    void flushLines (int hostSamples) noexcept;
    bool linesFlushed() const noexcept { return unflushed == 0; }
    // Processes the first numSamples of both channels in place. The lines take the input weighted by
    // inputWeights (one per sample, or none) besides the delay's own fade in and out.
    void process (juce::AudioBuffer<float>& buffer, int numSamples, const float* inputWeights = nullptr) noexcept;

    // Settings (audio thread, between blocks).
    void setDelayTime (float milliseconds) noexcept;
    float getDelayTime() const noexcept { return delayTimeMs; }
    void setTimeWidth (float width) noexcept;
    void setDigitalMode (bool digital) noexcept;
    void setQuality (float quality) noexcept;
    void setFeedback (float amount) noexcept;
    void setModulation (float rateHz, float amount) noexcept;
    void setCuts (float lowCutHz, float highCutHz) noexcept;
    void setPitch (float semitones, bool inFeedback) noexcept;
    void setMix (float mix) noexcept;
    // Real time: the pitch shifter's worker is never waited for (see ThreadedPitchShifter); offline it is.
    void setRealTime (bool realTime) noexcept { pitchShifter.setRealTime (realTime); }

    // Splits the delay time into the left and right times and picks the shifter's stretcher.
    void setStereoDelayTimes() noexcept;

    int getOversamplingFactor() const noexcept { return oversamplingFactor; }
    double getOversampledRate() const noexcept { return oversampledRate; }
    const ThreadedPitchShifter& getPitchShifter() const noexcept { return pitchShifter; }
    ThreadedPitchShifter& getPitchShifter() noexcept { return pitchShifter; }
    // Read positions (oversampled samples) of the last block, left and right, one per host sample.
    const juce::AudioBuffer<float>& getReadPositions() const noexcept { return delayTimes; }

private:
    using Line = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>;
    using Smoothed = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    // Topology-preserving one-pole low-pass with one value of state.
    struct OnePole
    {
        void prepare (float cutoff, double rate) noexcept;
        float process (float x) noexcept
        {
            const float v = G * (x - s);
            const float y = v + s;
            s = y + v;
            return y;
        }
        float G = 0.0f, s = 0.0f;
    };

    void setupOversampling (double hostRate, int maxBlock);
    void updateCharacterFilters() noexcept;
    void setTimeRamps() noexcept;
    void computePositions (int numSamples) noexcept;
    float currentLatency() const noexcept;
    // The steps of a block: a new pitch, then per oversampled sample the host-rate settings, the taps, the
    // shifter and the character chain that writes each repeat back into its line.
    void applyPitchChange() noexcept;
    void processOversampled (juce::dsp::AudioBlock<float>& up, int numSamples, bool shifting) noexcept;
    void advanceHostSample (int hostSample) noexcept;
    void readTaps (float* taps, float* wet) noexcept;
    void pitchStage (const float* x, const float* wet, float* s, bool shifting) noexcept;
    float characterChain (int channel, float v) noexcept;
    void snapFiltersToZero() noexcept;
    void resetAllButLines() noexcept;
    void finishFlush() noexcept;
    // Writes silence through every line for count oversampled samples, keeping each line's read and
    // write points in step.
    void pushSilence (int count) noexcept;

    int maxDelaySamples = 192000;
    ThreadedPitchShifter pitchShifter;
    Line leftLine{192000}, rightLine{192000};
    // The input and the repeats delayed by the shifter's latency: the unshifted signal, and the repeats that
    // wait for the shifted input.
    Line inputCompensationLine{96000}, compensationLine{96000};
    int unflushed = 0;        // oversampled samples of silence the lines still need, after letGo
    bool linesWritten = true; // something went into the lines since they were last cleared
    juce::dsp::Oscillator<float> modOscillator, flutterOscillator;
    juce::dsp::StateVariableTPTFilter<float> lowCutFilter, highCutFilter;
    juce::dsp::LinkwitzRileyFilter<float> antiAliasFilterA, antiAliasFilterB;
    OnePole jitterNoiseFilter, chainNoiseFilter, tapNoiseFilter;
    juce::dsp::DryWetMixer<float> mixer{0};
    juce::dsp::Oversampling<float> oversampling{2};
    double oversampledRate = 96000.0;
    int oversamplingFactor = 2;
    juce::Random jitterRandom, noiseRandom, driftRandom, flutterDepthRandom;
    // Read positions left and right, then the shifter's latency, per host sample.
    juce::AudioBuffer<float> delayTimes{3, 1};

    float feedback = 0.0f, modRate = 1.0f, modAmount = 0.0f;
    float pitch = 0.0f, lastPitchApplied = 0.0f;
    float delayTimeMs = 250.0f, timeWidth = 0.0f;
    float leftTimeMs = 250.0f, rightTimeMs = 250.0f, shorterTimeMs = 250.0f;
    float highCut = 18000.0f, lowCut = 60.0f, mix = 0.5f;
    bool pitchActive = false;
    // The shorter time leaves room for the shifter's latency: then the pitch 0 runs with that latency too, so
    // that the echo keeps its timing through a step to or from another pitch.
    bool latencyHidden = false;

    float chainNoise = 0.0f, currentFeedback = 0.0f, tapNoise = 0.0f;

    bool digitalMode = true;
    float quality = 1.0f, wobbleAmount = 0.0f, drive = 4.0f, quantiseLevels = 32768.0f;
    double lofiRate = 48000.0, heldRate = 48000.0;
    float heldSamples[2]{};
    int holdCounter = 0, holdFactor = 1;

    double hostRate = 48000.0, glideTime = 0.1;
    Smoothed feedbackSmoothed, modAmountSmoothed, highCutSmoothed{18000.0f}, lowCutSmoothed{60.0f};
    Smoothed driftTarget, flutterDepth;
    Smoothed leftTime{250.0f}, rightTime{250.0f};
    Smoothed latencySmoothed;
    // What the lines take of the input: down with the mix to 0, up from rest or with the mix again.
    InputFade inputFade;
    int driftCounter = 0, driftPeriod = 96000;
    int pitchInFeedback = 0;
};
