/*
 * Gives the state readers and writers access to the processor's private settings, flags and locks.
 * The paired current/store methods copy convolution values, the effect order and resonances
 * between the processor and the statedoc value structs. Each field is read or written separately,
 * so no group is copied as one unit. Impulse loading and render requests take preparationLock, and
 * the editor-state lock is returned to the caller so that it can unlock early.
 */
#include "StateAccess.h"

#include "StretcherThread.h"

statedoc::ConvolutionValues StateAccess::currentConvolutionValues (const AmbrelAudioProcessor& p)
{
    const auto& s = p.convolutionSettings;

    statedoc::ConvolutionValues v;
    // The impulse file name comes from the editor snapshot rather than from an atomic.
    v.impulseFileName = p.editorSnapshot().impulseFilePath;
    v.bpmSync = s.bpmSync.load();
    v.reverse = s.reverse.load();
    v.sourceBpm = s.sourceBpm.load();
    v.size = s.size.load();
    v.pitch = s.pitch.load();
    v.start = s.start.load();
    v.end = s.end.load();
    v.fadeIn = s.fadeIn.load();
    v.fadeOut = s.fadeOut.load();
    v.preDelay = s.preDelay.load();
    v.preDelayFree = s.preDelayFree.load();
    v.diffusion = p.convDiffusionAmt.load();
    v.resonanceDamping = p.resoDampAmount.load();
    v.lush = p.convLushAmount.load();
    v.stereoWidth = p.convStereoWidth.load();
    v.stereoWidthLow = p.convStereoWidthLow.load();
    v.gain = p.convGain.load();
    return v;
}

void StateAccess::storeConvolutionValues (AmbrelAudioProcessor& p, const statedoc::ConvolutionValues& v)
{
    auto& s = p.convolutionSettings;
    s.bpmSync.store (v.bpmSync);
    s.reverse.store (v.reverse);
    s.sourceBpm.store (v.sourceBpm);
    s.size.store (v.size);
    s.pitch.store (v.pitch);
    s.start.store (v.start);
    s.end.store (v.end);
    s.fadeIn.store (v.fadeIn);
    s.fadeOut.store (v.fadeOut);
    s.preDelayFree.store (v.preDelayFree);
    s.preDelay.store (v.preDelay);
    p.convDiffusionAmt.store (v.diffusion);
    p.resoDampAmount.store (v.resonanceDamping);
    p.convLushAmount.store (v.lush);
    p.convStereoWidth.store (v.stereoWidth);
    p.convStereoWidthLow.store (v.stereoWidthLow);
    p.convGain.store (v.gain);
}

// The word holds three bits per effect, with effect i in bits 3i to 3i+2, so each slot reads 0 to
// 7. For example, word 136 (binary 010 001 000) gives slots 0, 1 and 2 as 0, 1 and 2, and the rest
// as 0.
statedoc::EffectOrder StateAccess::lastRequestedOrder (const AmbrelAudioProcessor& p)
{
    const auto word = p.requestedOrderWord.load();
    statedoc::EffectOrder order{};

    for (int i = 0; i < numEffectTypes; ++i)
        order[(size_t)i] = (int)((word >> (3 * i)) & 7u);

    return order;
}

void StateAccess::storeRequestedOrder (AmbrelAudioProcessor& p, const statedoc::EffectOrder& order)
{
    // The array is passed to recordRequestedOrder as a raw pointer to its data.
    p.recordRequestedOrder (order.data());
}

statedoc::ResonanceValues StateAccess::currentResonances (const AmbrelAudioProcessor& p)
{
    statedoc::ResonanceValues v;

    // These are plain element copies of the three per-resonance arrays, not atomic loads.
    for (size_t i = 0; i < (size_t)statedoc::numResonances; ++i)
    {
        v.freq[i] = p.resoKiller.resonanceFreq[i];
        v.gain[i] = p.resoKiller.resonanceGain[i];
        v.bypass[i] = p.resoKiller.resonanceBypass[i];
    }

    return v;
}

void StateAccess::storeResonances (AmbrelAudioProcessor& p, const statedoc::ResonanceValues& v)
{
    for (size_t i = 0; i < (size_t)statedoc::numResonances; ++i)
    {
        p.resoKiller.resonanceFreq[i] = v.freq[i];
        p.resoKiller.resonanceGain[i] = v.gain[i];
        p.resoKiller.resonanceBypass[i] = v.bypass[i];
    }
}

void StateAccess::raiseResonancesChanged (AmbrelAudioProcessor& p) { p.resoKiller.resonancesChanged.store (true); }

// An openable location goes through the normal file load. Otherwise the path is recorded and the
// impulse is flagged as missing.
void StateAccess::loadStateImpulse (AmbrelAudioProcessor& p, const statedoc::ImpulseLocation& location)
{
    if (location.openable)
    {
        auto file = location.file;
        p.loadImpulseFile (file, false);
        return;
    }

    // The locks are taken in this order: preparationLock first, then editorStateLock.
    // impulseFileFound is written while preparationLock is still held.
    const std::lock_guard<std::mutex> preparing (p.preparationLock);
    {
        const std::lock_guard<std::mutex> editorState (p.editorStateLock);
        p.impulseFilePath = location.path;
    }
    p.impulseFileFound = false;
}

bool StateAccess::impulseHoldsAudio (AmbrelAudioProcessor& p)
{
    const std::lock_guard<std::mutex> lock (p.impulseBufferLock);
    // Returns true unless the buffer is flagged as cleared.
    return !p.impulseBuffer.hasBeenCleared();
}

void StateAccess::requestImpulseRender (AmbrelAudioProcessor& p)
{
    // prepareToPlay replaces the stretcher under this same lock, so the pointer checked below
    // cannot change during the call.
    const std::lock_guard<std::mutex> preparing (p.preparationLock);

    if (p.stretcherThread != nullptr)
        p.stretcherThread->impulseChanged = true;

    // The audio thread is asked for a render even when no stretcher exists yet.
    p.reprocessImpulse.store (true);
}
void StateAccess::storeOrderAndResonances (AmbrelAudioProcessor& processor, const statedoc::Sections& sections)
{
    if (sections.order)
        storeRequestedOrder (processor, *sections.order);

    if (sections.resonances)
        storeResonances (processor, *sections.resonances);

    // The flag is raised even when neither section was present in the document.
    raiseResonancesChanged (processor);
}

std::unique_lock<std::mutex> StateAccess::lockEditorState (AmbrelAudioProcessor& p)
{
    // Returned as a unique_lock so the caller can unlock early, as applyPresetDocument does before
    // loading the impulse.
    return std::unique_lock<std::mutex> (p.editorStateLock);
}

juce::AudioProcessorValueTreeState& StateAccess::parameters (AmbrelAudioProcessor& p) { return p.valueTreeState; }

const juce::File& StateAccess::factoryImpulseFolder (const AmbrelAudioProcessor& p) { return p.factoryImpulseFolder; }

void StateAccess::markAllDirty (AmbrelAudioProcessor& p) { p.allDirty.store (true); }
