#pragma once

#include "HalfBandPair.h"
#include "PitchResampler.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <memory>
#include <vector>

namespace RubberBand
{
class RubberBandStretcher;
}

// Stereo pitch shifter for the delay, fed one sample per channel at a time. The input is read faster or
// slower by the pitch ratio (PitchResampler), then stretched back to its length by the same ratio by one
// of two real-time Rubber Band stretchers: a short-window one with low latency and a standard-window one
// for long delay times (the library's own pitch mode resamples at several times the cost). An input queue hands the
// stretcher whole chunks; an output queue primed with silence gives one sample out for every sample in, so the latency
// is exactly that priming. The stretchers' real delay depends on the pitch and differs from what they report, so it is
// measured per pitch and window when a rate is first prepared: how much output to drop so that tonal material lines up,
// and how much silence the output queue needs so that it never runs dry. Common rates have the measurement stored.
// Optionally the stretchers run at half the rate the shifter is fed at, behind a half-band decimator
// and interpolator: the delay's oversampling is for its saturation, not for the shifted band.
class RubberBandPitchShifter
{
public:
    RubberBandPitchShifter();
    ~RubberBandPitchShifter();

    // Builds both stretchers for the given rate (the delay's processing rate), or for half of it.
    // Not real-time safe.
    void prepare (double newSampleRate, bool stretchAtHalfRate = false);
    // The rate the stretchers run at.
    double getStretcherRate() const noexcept { return stretcherRate; }

    // Whole semitones within an octave either way.
    static constexpr int lowestSemitone = -12, highestSemitone = 12;

    // A change of pitch restarts both stretchers and primes the queues for the new pitch.
    void setSemitones (float newSemitones) noexcept;
    float getSemitones() const noexcept { return semitones; }
    double getRatio() const noexcept { return ratio; }

    // Selects the long or the short stretcher; a change restarts both.
    void setUseLongStretch (bool shouldUseLong) noexcept;
    bool isUsingLongStretch() const noexcept { return useLongStretch; }

    // Drops everything the stretchers and queues hold and primes them again.
    void restart() noexcept;
    // Clears the one-sample buffers.
    void clearBuffers() noexcept;
    // Flushes filter states that have decayed to denormal size.
    void snapToZero() noexcept { halfBand.snapToZero(); }

    // One sample of each channel in; the shifted samples are then in the output buffer.
    void processStereoSamples (float left, float right) noexcept;
    float getOutput (int channel) const noexcept { return outputBuffer.getSample (channel, 0); }

    // Latency in samples at the rate fed, of the stretcher in use and of the long one.
    int getLatency() const noexcept { return useLongStretch ? longLatency : shortLatency; }
    int getLongLatency() const noexcept { return longLatency; }

    // Samples that had to be output as silence because the stretcher had nothing ready.
    std::size_t getUnderrunCount() const noexcept { return underruns; }

    static constexpr int numChannels = 2;

    // Measured timing of one stretcher at one pitch, in samples at the prepared rate.
    struct Timing
    {
        int extraDrop = 0; // output dropped beyond the stretcher's own start delay
        int priming = 0;   // silence the output queue starts with: the latency
    };
    static constexpr int numPitches = highestSemitone - lowestSemitone + 1;
    struct TimingTable
    {
        std::array<Timing, numPitches> shortTimings, longTimings;
        int largestChunk = 1, largestPriming = 0;
    };

    // Timing of both stretchers at every pitch for a rate: the stored table of a common rate, otherwise
    // measured once per rate and process.
    static TimingTable timingsFor (double sampleRate);
    // Runs the measurement (about a second per window at 96 kHz).
    static TimingTable measureTimings (double sampleRate);
    // The table stored for a common rate (tools/PitchShifterTimings writes them), or null.
    static const TimingTable* storedTimings (double sampleRate) noexcept;

private:
    RubberBand::RubberBandStretcher& active() noexcept;
    const Timing& timingOf (bool useLong) const noexcept;
    void prime() noexcept;
    void feedStretcher() noexcept;
    void collectOutput() noexcept;
    void processAtStretcherRate (float left, float right) noexcept;
    int latencyAtFedRate (int priming) const noexcept;

    double sampleRate = 96000.0, stretcherRate = 96000.0;
    bool halfRate = false;
    HalfBandPair halfBand;
    PitchResampler resampler;
    int halfRatePhase = 0;
    float heldLeft = 0.0f, heldRight = 0.0f;
    std::array<float, numChannels> stretched{}, laterOutput{};
    juce::AudioBuffer<float> inputBuffer{numChannels, 1};
    juce::AudioBuffer<float> outputBuffer{numChannels, 1};
    double ratio = 1.0;
    double appliedRatio = 1.0;
    float semitones = 0.0f;
    bool useLongStretch = false;
    std::unique_ptr<RubberBand::RubberBandStretcher> shortStretch, longStretch;

    TimingTable timings;
    int shortLatency = 0, longLatency = 0;
    bool needsPriming = true;
    int maxChunk = 0;
    juce::AudioBuffer<float> inputQueue, outputQueue, scratch;
    int inputCount = 0;
    int samplesRequired = 1;
    int outputRead = 0, outputCount = 0;
    int startDelayLeft = 0;
    std::size_t underruns = 0;
};
