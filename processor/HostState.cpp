/*
 * Saves and restores the processor's state for the host. createStateDocument builds XML from the
 * parameter tree and adds the reverb impulse index, convolution settings, effect order and
 * resonances. getStateInformation adds the editor's fields and writes the result through the host
 * carrier. setStateInformation runs under stateLoadLock, stores the order, resonances, impulse and
 * editor fields, then replaces the tree and raises the flags that make the audio side rebuild.
 */
#include "../core/XmlGuard.h"
#include "StateAccess.h"

AmbrelAudioProcessor::EditorSnapshot AmbrelAudioProcessor::editorSnapshot() const
{
    // Loading code writes these fields under this same lock, so the three values always come out
    // together.
    const std::lock_guard<std::mutex> editorState (editorStateLock);
    return {impulseFilePath, lastPreset, wasLastPresetFactory};
}

std::unique_ptr<juce::XmlElement> AmbrelAudioProcessor::createStateDocument()
{
    auto document = valueTreeState.copyState().createXml();

    // If the tree gives no XML, an empty element named after the tree's type is used instead, so
    // the added attributes are still written and the tag check on load still passes.
    if (document == nullptr)
        document = std::make_unique<juce::XmlElement> (valueTreeState.state.getType());

    document->setAttribute ("reverbImpulseIndex", reverbImpulseIndex.load());
    statedoc::addConvolutionSettings (*document, StateAccess::currentConvolutionValues (*this));
    statedoc::addEffectOrder (*document, StateAccess::lastRequestedOrder (*this));
    statedoc::addResonances (*document, StateAccess::currentResonances (*this));
    return document;
}

void AmbrelAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto document = createStateDocument();
    const auto snapshot = editorSnapshot();
    document->setAttribute ("lastPreset", snapshot.lastPreset.getFullPathName());
    document->setAttribute ("wasLastPresetFactory", snapshot.wasLastPresetFactory ? 1 : 0);
    document->setAttribute ("uiSizeRatio", (double)uiSizeRatio.load());
    document->setAttribute ("uiPage", uiPage);
    xmlguard::makeTextValid (*document);
    statedoc::writeHostCarrier (*document, destData);
}

void AmbrelAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const std::lock_guard<std::mutex> loading (stateLoadLock);
    auto document = statedoc::readHostCarrier (data, sizeInBytes);

    // A null document or one with a different tag leaves the current state untouched.
    if (document == nullptr || !document->hasTagName (valueTreeState.state.getType().toString()))
        return;

    // Everything is read and made safe before anything changes.
    const auto sections = statedoc::takeSafeSections (*document);
    const auto& convolution = sections.convolution;
    const auto reverbIndex = statedoc::takeAttribute (*document, "reverbImpulseIndex");
    const auto lastPresetPath = statedoc::takeAttribute (*document, "lastPreset");
    const auto lastPresetFactory = statedoc::takeAttribute (*document, "wasLastPresetFactory");
    const auto sizeRatio = statedoc::takeAttribute (*document, "uiSizeRatio");
    const auto page = statedoc::takeAttribute (*document, "uiPage");

    statedoc::makeParametersSafe (*document, *this);
    StateAccess::storeOrderAndResonances (*this, sections);

    if (convolution)
    {
        StateAccess::loadStateImpulse (
            *this, statedoc::resolveImpulsePath (convolution->impulseFileName, factoryImpulseFolder));
        StateAccess::storeConvolutionValues (*this, *convolution);
    }

    if (reverbIndex)
        reverbImpulseIndex.store (statedoc::limitReverbIndex (reverbIndex->getIntValue()));

    {
        const std::lock_guard<std::mutex> editorState (editorStateLock);

        // The last preset changes only for an absolute path to an existing file; otherwise the
        // earlier one stays.
        if (lastPresetPath && juce::File::isAbsolutePath (*lastPresetPath))
            if (const juce::File file (*lastPresetPath); file.existsAsFile())
                lastPreset = file;

        if (lastPresetFactory)
            wasLastPresetFactory = statedoc::readFlag (*lastPresetFactory);
    }

    // Missing UI attributes fall back to ratio 1 and page 0, while missing preset fields keep
    // their old values.
    uiSizeRatio = sizeRatio ? statedoc::safeUiSizeRatio (sizeRatio->getDoubleValue()) : 1.0f;
    uiPage = page ? statedoc::safeUiPage (page->getIntValue()) : 0;

    if (StateAccess::impulseHoldsAudio (*this))
        StateAccess::requestImpulseRender (*this);

    // The tree is replaced only after the impulse and side sections are stored.
    valueTreeState.replaceState (juce::ValueTree::fromXml (*document));

    loadedReverbIndex = -1;
    // These are raised last, so the audio side rebuilds from the new tree and sections.
    effectOrderChanged.store (true);
    allDirty.store (true);
    stateChanged.store (true);
}
