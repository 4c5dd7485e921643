#pragma once

#include "../core/StateDocument.h"
#include "PluginProcessor.h"

// How the state readers and writers reach the processor's own settings and locks.
struct StateAccess
{
    static statedoc::ConvolutionValues currentConvolutionValues (const AmbrelAudioProcessor& processor);

    // Stores every value but the impulse file name, each with an atomic store.
    static void storeConvolutionValues (AmbrelAudioProcessor& processor, const statedoc::ConvolutionValues& values);

    static statedoc::EffectOrder lastRequestedOrder (const AmbrelAudioProcessor& processor);
    static void storeRequestedOrder (AmbrelAudioProcessor& processor, const statedoc::EffectOrder& order);

    static statedoc::ResonanceValues currentResonances (const AmbrelAudioProcessor& processor);
    static void storeResonances (AmbrelAudioProcessor& processor, const statedoc::ResonanceValues& values);
    static void raiseResonancesChanged (AmbrelAudioProcessor& processor);

    // Requests the chain order and stores the resonances when present, then raises the resonance flag.
    static void storeOrderAndResonances (AmbrelAudioProcessor& processor, const statedoc::Sections& sections);

    // Opens the impulse only when the location allows it; otherwise records its path as not found.
    static void loadStateImpulse (AmbrelAudioProcessor& processor, const statedoc::ImpulseLocation& location);

    static bool impulseHoldsAudio (AmbrelAudioProcessor& processor);

    // Asks the stretcher (when it exists) and the audio thread for a new render.
    static void requestImpulseRender (AmbrelAudioProcessor& processor);

    // The lock of the preset and impulse names that editorSnapshot reads.
    static std::unique_lock<std::mutex> lockEditorState (AmbrelAudioProcessor& processor);

    static juce::AudioProcessorValueTreeState& parameters (AmbrelAudioProcessor& processor);
    static const juce::File& factoryImpulseFolder (const AmbrelAudioProcessor& processor);
    // Makes the next block re-apply every parameter group.
    static void markAllDirty (AmbrelAudioProcessor& processor);
};
