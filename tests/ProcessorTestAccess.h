/*
 * Gives tests and benchmarks one place to reach AmbrelAudioProcessor's private fields and steps,
 * through static functions that each forward to a single member. Field accessors return
 * references, so callers can both read and write the processor's own state. A few wrappers add
 * bookkeeping or waiting so a call leaves the processor as its audio thread would. workersIdle
 * combines the stretcher thread, the impulse re-render flag and the reverb loader into one check
 * that tests can poll before asserting.
 */
#pragma once

#include "processor/PluginProcessor.h"
#include "processor/StretcherThread.h"

// The one way tests and benchmarks reach the processor's private steps.
struct SorvProcessorTestAccess
{
    using Processor = AmbrelAudioProcessor;

    // Re-exported so tests can size analyser input without naming the processor's constant
    // themselves.
    static constexpr int analyserSize = Processor::analyserSize;

    // Private fields, as they stand.
    static std::mutex& impulseBufferLock (Processor& p) noexcept { return p.impulseBufferLock; }
    static std::mutex& preparationLock (Processor& p) noexcept { return p.preparationLock; }
    static std::mutex& editorStateLock (Processor& p) noexcept { return p.editorStateLock; }
    static float& impulseSampleRate (Processor& p) noexcept { return p.impulseSampleRate; }
    static std::atomic<float>& renderedSegmentSeconds (Processor& p) noexcept { return p.renderedSegmentSeconds; }
    static Processor::BlockSignals& blockSignals (Processor& p) noexcept { return p.blockSignals; }
    static int mainConvolverSilenceRemaining (const Processor& p) noexcept { return p.mainConvolverSilenceRemaining; }
    static int silenceBlocksPerBlock() noexcept { return Processor::silenceBlocksPerBlock; }

    // No impulse render or reverb load in flight, and the chosen reverb handed to its loader.
    static bool workersIdle (Processor& p)
    {
        // With no stretcher thread nothing can be rendering. Otherwise the render must not be in
        // flight and no re-render request may be pending, since a pending request would start
        // another render.
        const bool renderIdle =
            p.stretcherThread == nullptr || (!p.stretcherThread->renderInFlight() && !p.reprocessImpulse.load());
        // An idle loader is not enough on its own: the loaded index must also equal the chosen
        // one. That catches a reverb choice not yet handed to the loader.
        return renderIdle && !p.reverbLoader.isLoading() && p.loadedReverbIndex.load() == p.reverbImpulseIndex.load();
    }

    // Working fields only the processor's own code uses.
    template <typename P>
    static auto& valueTreeState (P& p) noexcept
    {
        // Accessors from here on are templated on P, so a const processor deduces a const
        // reference through auto&. The same accessor also serves any type that has these members.
        return p.valueTreeState;
    }
    template <typename P>
    static auto& stretcherThread (P& p) noexcept
    {
        return p.stretcherThread;
    }
    template <typename P>
    static auto& eqModule (P& p) noexcept
    {
        return p.eqModule;
    }
    template <typename P>
    static auto& loadedReverbIndex (P& p) noexcept
    {
        return p.loadedReverbIndex;
    }
    template <typename P>
    static auto& workBuffer (P& p) noexcept
    {
        return p.workBuffer;
    }
    template <typename P>
    static void handOverReverbChoice (P& p)
    {
        p.handOverReverbChoice();
    }
    template <typename P>
    static auto& reverbLoader (P& p) noexcept
    {
        return p.reverbLoader;
    }
    template <typename P>
    static auto& allDirty (P& p) noexcept
    {
        return p.allDirty;
    }
    template <typename P>
    static auto& factoryImpulseFolder (P& p) noexcept
    {
        return p.factoryImpulseFolder;
    }
    template <typename P>
    static auto& analyserWriteIndex (P& p) noexcept
    {
        return p.analyserWriteIndex;
    }
    template <typename P>
    static auto& uiPage (P& p) noexcept
    {
        return p.uiPage;
    }
    template <typename P>
    static auto& hostIsPlaying (P& p) noexcept
    {
        return p.hostIsPlaying;
    }
    template <typename P>
    static auto& hostPositionChanged (P& p) noexcept
    {
        return p.hostPositionChanged;
    }
    template <typename P>
    static auto& hostPpqPosition (P& p) noexcept
    {
        return p.hostPpqPosition;
    }
    template <typename P>
    static auto& mainDirty (P& p) noexcept
    {
        return p.mainDirty;
    }
    template <typename P>
    static auto& gateDirty (P& p) noexcept
    {
        return p.gateDirty;
    }
    template <typename P>
    static auto& compDirty (P& p) noexcept
    {
        return p.compDirty;
    }
    template <typename P>
    static auto& delayDirty (P& p) noexcept
    {
        return p.delayDirty;
    }
    template <typename P>
    static auto& outputDirty (P& p) noexcept
    {
        return p.outputDirty;
    }
    template <typename P>
    static auto& eqDirty (P& p) noexcept
    {
        return p.eqDirty;
    }
    template <typename P>
    static auto& activeEffectOrder (P& p) noexcept
    {
        return p.activeEffectOrder;
    }
    template <typename P>
    static auto& activeSoloIndex (P& p) noexcept
    {
        return p.activeSoloIndex;
    }
    template <typename P>
    static auto& formatManager (P& p) noexcept
    {
        return p.formatManager;
    }
    template <typename P>
    static auto& mainConvolver (P& p) noexcept
    {
        return p.mainConvolver;
    }
    template <typename P>
    static auto& halfSecondSamples (P& p) noexcept
    {
        return p.halfSecondSamples;
    }
    template <typename P>
    static auto& stretchCheckCounter (P& p) noexcept
    {
        return p.stretchCheckCounter;
    }
    template <typename P>
    static auto& convActive (P& p) noexcept
    {
        return p.convActive;
    }
    template <typename P>
    static auto& inputLevelFollower (P& p) noexcept
    {
        return p.inputLevelFollower;
    }
    template <typename P>
    static auto& gateActive (P& p) noexcept
    {
        return p.gateActive;
    }
    template <typename P>
    static auto& dryKeyBuffer (P& p) noexcept
    {
        return p.dryKeyBuffer;
    }
    template <typename P>
    static auto& inputGainSmoothed (P& p) noexcept
    {
        return p.inputGainSmoothed;
    }
    template <typename P>
    static auto& outputGainSmoothed (P& p) noexcept
    {
        return p.outputGainSmoothed;
    }
    template <typename P>
    static auto& toneHighPass (P& p) noexcept
    {
        return p.toneHighPass;
    }
    template <typename P>
    static auto& toneLowPass (P& p) noexcept
    {
        return p.toneLowPass;
    }
    template <typename P>
    static auto& reverbConvolver (P& p) noexcept
    {
        return p.reverbConvolver;
    }
    template <typename P>
    static auto& reverbActive (P& p) noexcept
    {
        return p.reverbActive;
    }
    template <typename P>
    static auto& masterEnabled (P& p) noexcept
    {
        return p.masterEnabled;
    }
    template <typename P>
    static auto& preparedToPlay (P& p) noexcept
    {
        return p.preparedToPlay;
    }
    template <typename P>
    static auto& pluginID (P& p) noexcept
    {
        return p.pluginID;
    }
    template <typename P>
    static auto& pluginVersion (P& p) noexcept
    {
        return p.pluginVersion;
    }

    static void refreshDirtyParameters (Processor& p) { p.refreshDirtyParameters(); }
    // The order as the audio thread leaves it once it has taken a request over.
    static void publishActiveOrder (Processor& p, const int* order) noexcept
    {
        // Records the order as requested and then publishes it as active, so both agree as they do
        // once the audio thread has taken a request over.
        p.recordRequestedOrder (order);
        p.publishActiveOrder (order);
    }
    static std::unique_ptr<juce::XmlElement> createStateDocument (Processor& p) { return p.createStateDocument(); }
    // As from the audio thread; returns once a render it asked for has started.
    static void startPendingImpulseRender (Processor& p)
    {
        p.startPendingImpulseRender();

        // When there is no stretcher thread, the call returns straight away. Otherwise it blocks
        // until the requested render has started, so a following check sees it in flight rather
        // than racing it.
        if (p.stretcherThread != nullptr)
            p.stretcherThread->waitForStart();
    }

    static void pushAnalyserSamples (Processor& p, const float* preLeft, const float* preRight, const float* postLeft,
                                     const float* postRight, int numSamples) noexcept
    {
        p.pushAnalyserSamples (preLeft, preRight, postLeft, postRight, numSamples);
    }

    static void processChainSlot (Processor& p, EffectType effect, int numSamples)
    {
        // Runs the effect's slot on the primary lane and passes whether the current solo setting
        // lets that effect through, as the chain itself would.
        p.runChainSlot (p.primaryLane(), (int)effect, numSamples, p.soloAllows (effect));
    }

    static void processEqSlot (Processor& p, int numSamples) { p.processEqSlot (numSamples); }
    static void processGateSlot (Processor& p, int numSamples) { p.processGateSlot (numSamples, true); }
    static void processCompressorSlot (Processor& p, int numSamples) { p.processCompressorSlot (numSamples, true); }

    static void processConvolutionSection (Processor& p, int numSamples, int numProcessedChannels) noexcept
    {
        p.processConvolutionSection (numSamples, numProcessedChannels, true);
    }
};
