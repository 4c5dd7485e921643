#pragma once

#include "../dsp/ImpulseShaping.h"
#include "../dsp/OfflineStretch.h"
#include "PluginProcessor.h"

#include <rubberband/RubberBandStretcher.h>

#include <atomic>
#include <memory>
#include <mutex>

class ROVUConvolver;

// "Offline Stretcher": renders the raw impulse into the response of the main convolver. One render
// per start: a Rubber Band pass when the impulse or the ratios changed (split into pieces that run on
// the machine's cores), then cut, fades, trim and energy normalisation, then the hand-over. The audio
// thread writes the settings below only while the thread is not running.
class AmbrelAudioProcessor::StretcherThread : public juce::Thread
{
public:
    static constexpr int stretcherOptions = RubberBand::RubberBandStretcher::OptionEngineFiner;
    static constexpr double minTimeRatio = 1.0 / 16.0;
    static constexpr double maxTimeRatio = 16.0;
    static constexpr double minPitchScale = 0.25;
    static constexpr double maxPitchScale = 4.0;
    // A stretch is cut at this many samples before it is rendered (2 minutes at 48 kHz), which bounds its
    // time and memory at every rate; start and end stay fractions of the whole stretch.
    static constexpr int defaultMaxRenderedSamples = 120 * 48000;

    // source is read under sourceLock; target may be null (the render is then only kept here).
    StretcherThread (juce::AudioBuffer<float>& source, std::mutex& sourceLock, ROVUConvolver* target, float sampleRate,
                     std::atomic<float>* segmentSecondsMirror = nullptr);
    ~StretcherThread() override;

    void run() override;

    // Audio thread: starts the render from the starter thread, since starting a thread allocates.
    // failed is raised again when the thread cannot start.
    void requestStart (std::atomic<bool>& failed) noexcept;
    // A start is requested, or the render runs.
    bool renderInFlight() const noexcept { return startRequested.load() || isThreadRunning(); }
    // Not on the audio thread: until a requested start has happened.
    void waitForStart() const;
    // Not on the audio thread: until a requested or running render has ended.
    void waitForRender();

    juce::AudioBuffer<float>* sourceBuffer;
    std::mutex* sourceBufferLock;
    juce::AudioBuffer<float> stretchedBuffer;
    ROVUConvolver* targetConvolver;
    const float threadSampleRate;

    // Settings of the next render, written by the audio thread while the thread is idle.
    double timeRatio = 1.0;
    double pitchScale = 1.0;
    float start = 0.0f;
    float end = 1.0f;
    float fadeIn = 0.0f;
    float fadeOut = 0.0f;
    bool stretchChanged = false; // a pass is due: the ratios changed, or a new impulse taken at the start
    bool reverse = false;

    // How the pass runs: split into pieces on up to maxWorkers threads, or as one whole stretch.
    bool splitPass = true;
    double pieceSeconds = offline_stretch::Settings{}.pieceSeconds;
    int maxWorkers = offline_stretch::availableWorkers();
    int maxRenderedSamples = defaultMaxRenderedSamples;

    // Length of the last cut segment in seconds, before trimming.
    std::atomic<float> segmentSeconds{1.0f};
    // A new impulse was loaded since the last pass (written by the loaders).
    std::atomic<bool> impulseChanged{true};
    // Rubber Band passes completed so far.
    std::atomic<int> completedPasses{0};
    // Renders handed over so far.
    std::atomic<int> completedRenders{0};
    // Set by the audio thread when the running render is out of date: it stops as on exit, and the
    // request behind it starts the next one. Cleared before each start.
    std::atomic<bool> cancelRequested{false};

private:
    class Starter;

    bool stopRequested() const { return threadShouldExit() || cancelRequested.load(); }
    void render();
    bool copySource();
    bool runStretchPass();

    juce::AudioBuffer<float> inputBuffer;
    // The part of the whole stretch that stretchedBuffer holds (below 1 when cut).
    double stretchCoverage = 1.0;
    std::atomic<float>* segmentSecondsMirror;
    std::atomic<bool> startRequested{false};
    std::atomic<bool>* startFailed = nullptr;
    std::unique_ptr<Starter> starter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StretcherThread)
};
