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

// Runs a job on another thread while the caller goes on; finish() returns once the job has ended.
class SideJobThread
{
public:
    virtual ~SideJobThread() = default;
    virtual void start (void (*job) (void*), void* context) noexcept = 0;
    virtual void finish() noexcept = 0;
};

// Stereo pitch shifter for the delay, fed one sample per channel at a time. From 8 semitones down upwards a
// real-time Rubber Band stretcher on its finer engine with the short window shifts by itself (time ratio 1,
// a pitch scale); further down the input is read faster or slower by the pitch ratio (PitchResampler), then
// stretched back to its length by the same ratio, which is the cleaner there. The long stretcher, for long
// delay times, is a second instance of the same. An input queue hands the stretcher whole chunks; an output
// queue primed with silence gives one sample out for every sample in, so the latency is exactly that
// priming, the same for every pitch of a window. The stretchers' real delay depends on the pitch and differs
// from what they report, so it is measured per pitch and window (how much output to drop so that tonal
// material lines up, and how much silence the output queue needs so that it never runs dry); common rates
// have the measurement stored. Optionally the stretchers run at half the rate the shifter is fed at,
// behind a half-band decimator and an interpolator per lane, except from 9 semitones up, where half the rate
// leaves sidebands a second pass through the loop raises: those lanes run at the rate fed and prime more, so
// that every lane of a window comes out equally late.
//
// A change of pitch or window never restarts the stretcher in use. A lane (stretcher, resampler and
// queues) is made ready for the new setting a little at a time at the ends of blocks, then fed alongside the
// one playing; once its output is live the two crossfade. A restart switches to a lane made ready in
// advance, so no call does more than a few stretcher hops and nothing allocates after preparation.
// The pitch at 0 is a lane of its own that the caller plays: its input delayed by the latency. The shifter
// gives the gain for it beside its output, so that steps to and from 0 crossfade like any other.
class RubberBandPitchShifter
{
public:
    RubberBandPitchShifter();
    ~RubberBandPitchShifter();

    // Builds the stretchers for the given rate (the delay's processing rate), or for half of it (but for
    // the shifts from 9 semitones up).
    // Not real-time safe.
    void prepare (double newSampleRate, bool stretchAtHalfRate = false);
    // The rate most of the stretchers run at.
    double getStretcherRate() const noexcept { return stretcherRate; }

    // Whole semitones within an octave either way.
    static constexpr int lowestSemitone = -12, highestSemitone = 12;

    // The pitch to move to; at 0 the output fades to the caller's unshifted signal.
    void setSemitones (float newSemitones) noexcept;

    // Selects the long or the short stretcher for what follows.
    void setUseLongStretch (bool shouldUseLong) noexcept;
    bool isUsingLongStretch() const noexcept { return useLongStretch; }

    // Drops everything the shifter holds: what follows starts from silence.
    void restart() noexcept;
    // Makes the current setting ready at once, then restarts. Not for the audio thread: it does all the
    // preparing that blocks would otherwise spread.
    void settle() noexcept;
    // Clears the one-sample buffers.
    void clearBuffers() noexcept;
    // Flushes filter states that have decayed to denormal size.
    void snapToZero() noexcept;

    // Whether the output is shifted audio: a nonzero pitch has a lane playing.
    bool isShifting() const noexcept { return playing >= 0; }
    // Whether a change is still being prepared or crossfaded.
    bool isChanging() const noexcept;

    // One sample of each channel in; the shifted samples are then in the output buffer.
    void processStereoSamples (float left, float right) noexcept;
    float getOutput (int channel) const noexcept { return outputBuffer.getSample (channel, 0); }
    // The same for a run of samples, as if fed one at a time. While two lanes crossfade, the incoming one
    // runs on the side thread if one is given (the lanes are independent: the output is the same).
    // unshiftedGain, if given, receives per sample the gain at which the caller adds its input delayed by
    // the latency (1 at the pitch 0, 0 while a lane plays alone, between the two while they crossfade).
    void processStereoBlock (const float* left, const float* right, float* outLeft, float* outRight, int numSamples,
                             SideJobThread* side = nullptr, float* unshiftedGain = nullptr) noexcept;
    // The gain of the caller's unshifted signal at the last sample.
    float getUnshiftedGain() const noexcept { return lastUnshiftedGain; }
    // Called once after each block: prepares lanes with the time the block left over (unless told not to,
    // when the caller is short of time, or two lanes crossfade).
    void endBlock (int samplesFed, bool mayPrepare = true) noexcept;
    // One step of preparing, for time that would otherwise go idle; false when there was nothing to do.
    bool prepareStep() noexcept;

    // Latency in samples at the rate fed, of the lane playing and of the long window.
    int getLatency() const noexcept { return windowLatency[(size_t)playingWindow()]; }
    int getLongLatency() const noexcept { return windowLatency[1]; }
    // Latency of a window's lanes (set by prepare).
    int getWindowLatency (bool longWindow) const noexcept { return windowLatency[longWindow ? 1 : 0]; }

    // Samples that had to be output as silence because the stretcher had nothing ready.
    std::size_t getUnderrunCount() const noexcept { return underruns; }

    static constexpr int numChannels = 2;

    // Measured timing of one stretcher at one pitch, in samples at the prepared rate.
    struct Timing
    {
        int extraDrop = 0; // output dropped beyond the stretcher's own start delay
        int priming = 0;   // silence the output queue needs at least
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
    // Runs the measurement.
    static TimingTable measureTimings (double sampleRate);
    // The table stored for a common rate (tools/PitchShifterTimings writes them), or null.
    static const TimingTable* storedTimings (double sampleRate) noexcept;

private:
    struct Lane;
    enum class LaneState
    {
        free,
        preparing,
        ready,
        live
    };

    void startPreparing (int lane, int laneSemitones, bool laneLong) noexcept;
    bool prepareStep (Lane& lane) noexcept;
    bool endBlockWork (int hopsAllowed) noexcept;
    int findLane (int laneSemitones, bool laneLong, LaneState state) const noexcept;
    int findSpareLane() const noexcept;
    void handOver() noexcept;
    int playingWindow() const noexcept;
    int halfBandLatency() const noexcept;
    bool runsAtFedRate (int laneSemitones) const noexcept;
    void processPiece (const float* left, const float* right, float* outLeft, float* outRight, float* unshiftedGain,
                       int numSamples, SideJobThread* side) noexcept;
    void fadeToUnshifted (float* outLeft, float* outRight, float* unshiftedGain, int numSamples) noexcept;

    // A run's input as every lane takes it (checked, and decimated for the lanes at half the rate), and the
    // incoming lane's output while two lanes crossfade.
    static constexpr int maxPiece = 512;
    struct Piece
    {
        std::array<float, maxPiece> left{}, right{}, halfLeft{}, halfRight{}, incomingLeft{}, incomingRight{},
            unshiftedGain{};
        std::array<unsigned char, maxPiece> phase{};
    };
    std::unique_ptr<Piece> pieceInput;

    double sampleRate = 96000.0, stretcherRate = 96000.0;
    bool halfRate = false, upperAtFedRate = false;
    HalfBandPair halfBand;
    int halfRatePhase = 0;
    float heldLeft = 0.0f, heldRight = 0.0f;
    juce::AudioBuffer<float> inputBuffer{numChannels, 1};
    juce::AudioBuffer<float> outputBuffer{numChannels, 1};
    double ratio = 1.0;
    float semitones = 0.0f;
    bool useLongStretch = false;

    TimingTable timings, fullRateTimings;
    std::array<int, 2> windowPriming{}, windowLatency{};
    int maxChunk = 0;

    static constexpr int numLanes = 3;
    std::array<std::unique_ptr<Lane>, numLanes> lanes;
    int playing = -1, incoming = -1;
    // Stretcher-rate samples the incoming lane has been fed, and the crossfade's length.
    int incomingAge = 0, fadeLength = 1;
    bool fadeKeepsPower = true;
    // No lane playing: whether the caller's unshifted signal is heard (the pitch at 0) or silence (a restart
    // with no lane ready). Fading: the lane playing fades out to the unshifted signal, over fadeLength.
    bool unshiftedLive = true, fadingToUnshifted = false;
    // Input has come in since the last restart or preparation: a lane that gets ready only now would start
    // in the middle of the signal, so it fades in from the silence instead of starting at once.
    bool fedSinceRestart = false, incomingFromSilence = false;
    int unshiftedAge = 0;
    float lastUnshiftedGain = 1.0f;
    int hopsThisBlock = 0, typicalHop = 256, blocksWithoutStep = 0;
    std::size_t underruns = 0;
};
