#pragma once

#include "PluginProcessor.h"
#include "StateDocument.h"

// How the state readers and writers reach the processor's own settings.
namespace stateaccess
{
statedoc::ConvolutionValues currentConvolutionValues (const AmbrelAudioProcessor& processor);

// Stores every value but the impulse file name, each with an atomic store.
void storeConvolutionValues (AmbrelAudioProcessor& processor, const statedoc::ConvolutionValues& values);

statedoc::EffectOrder currentActiveOrder (const AmbrelAudioProcessor& processor);
void storeRequestedOrder (AmbrelAudioProcessor& processor, const statedoc::EffectOrder& order);

statedoc::ResonanceValues currentResonances (const AmbrelAudioProcessor& processor);
void storeResonances (AmbrelAudioProcessor& processor, const statedoc::ResonanceValues& values);
void raiseResonancesChanged (AmbrelAudioProcessor& processor);

// Requests the chain order and stores the resonances when present, then raises the resonance flag.
void storeOrderAndResonances (AmbrelAudioProcessor& processor, const statedoc::Sections& sections);

// Opens the impulse only when the location allows it; otherwise records its path as not found.
void loadStateImpulse (AmbrelAudioProcessor& processor, const statedoc::ImpulseLocation& location);

bool impulseHoldsAudio (AmbrelAudioProcessor& processor);

// Asks the stretcher (when it exists) and the audio thread for a new render.
void requestImpulseRender (AmbrelAudioProcessor& processor);
} // namespace stateaccess
