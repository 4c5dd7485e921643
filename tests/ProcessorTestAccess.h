#pragma once

#include "processor/PluginProcessor.h"

// The one way tests and benchmarks reach the processor's private steps.
struct SorvProcessorTestAccess
{
    using Processor = AmbrelAudioProcessor;

    static constexpr int analyserSize = Processor::analyserSize;

    // Private fields, as they stand.
    static std::mutex& impulseBufferLock (Processor& p) noexcept { return p.impulseBufferLock; }
    static std::mutex& preparationLock (Processor& p) noexcept { return p.preparationLock; }
    static std::mutex& editorStateLock (Processor& p) noexcept { return p.editorStateLock; }
    static float& impulseSampleRate (Processor& p) noexcept { return p.impulseSampleRate; }
    static std::atomic<float>& renderedSegmentSeconds (Processor& p) noexcept { return p.renderedSegmentSeconds; }
    static Processor::BlockSignals& blockSignals (Processor& p) noexcept { return p.blockSignals; }
    static int mainConvolverSilenceRemaining (const Processor& p) noexcept { return p.mainConvolverSilenceRemaining; }

    static void refreshDirtyParameters (Processor& p) { p.refreshDirtyParameters(); }
    // The order as the audio thread leaves it once it has taken a request over.
    static void publishActiveOrder (Processor& p, const int* order) noexcept
    {
        p.recordRequestedOrder (order);
        p.publishActiveOrder (order);
    }
    static std::unique_ptr<juce::XmlElement> createStateDocument (Processor& p) { return p.createStateDocument(); }
    static void startPendingImpulseRender (Processor& p) { p.startPendingImpulseRender(); }

    static void pushAnalyserSamples (Processor& p, const float* preLeft, const float* preRight, const float* postLeft,
                                     const float* postRight, int numSamples) noexcept
    {
        p.pushAnalyserSamples (preLeft, preRight, postLeft, postRight, numSamples);
    }

    static void processChainSlot (Processor& p, EffectType effect, int numSamples)
    {
        p.processChainSlot ((int)effect, numSamples);
    }

    static void processEqSlot (Processor& p, int numSamples) { p.processEqSlot (numSamples); }
    static void processGateSlot (Processor& p, int numSamples) { p.processGateSlot (numSamples, true); }
    static void processCompressorSlot (Processor& p, int numSamples) { p.processCompressorSlot (numSamples, true); }

    static void processConvolutionSection (Processor& p, int numSamples, int numProcessedChannels) noexcept
    {
        p.processConvolutionSection (numSamples, numProcessedChannels, true);
    }
};
