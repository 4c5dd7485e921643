#include "../core/Presets.h"
#include "../core/WholeFile.h"
#include "../core/XmlGuard.h"
#include "StateAccess.h"

namespace
{
enum class PresetKind
{
    chosen,       // loaded by the user: recorded as the last preset, "factoryContent" read
    defaultPreset // applied at construction: always a factory preset
};

// Parses a preset file of this product; nothing when it is missing, no regular file, too large,
// not XML or of another product.
std::unique_ptr<juce::XmlElement> readPresetDocument (const juce::File& file, const juce::String& pluginID,
                                                      const juce::Identifier& stateType)
{
    const auto bytes = xmlguard::readRegularFile (file, presets::maxPresetFileBytes);

    if (!bytes)
        return {};

    // Text that is not UTF-8 is no preset of ours.
    const auto text = xmlguard::documentText (bytes->getData(), bytes->getSize());

    if (!text)
        return {};

    auto document = statedoc::parseDocument (*text);

    if (document == nullptr || document->getStringAttribute ("pluginID") != pluginID)
        return {};

    if (!document->hasTagName (stateType.toString()))
        return {};

    return document;
}

void applyPresetDocument (AmbrelAudioProcessor& p, juce::XmlElement& document, const juce::File& file, PresetKind kind)
{
    const auto sections = statedoc::takeSafeSections (document);
    const auto& convolution = sections.convolution;
    const auto reverbIndex = statedoc::takeAttribute (document, "reverbImpulseIndex");
    const auto factoryContent = statedoc::takeAttribute (document, "factoryContent");

    for (const auto* name : {"presetName", "pluginVersion", "pluginID"})
        document.removeAttribute (name);

    statedoc::makeParametersSafe (document, p);
    StateAccess::storeOrderAndResonances (p, sections);

    const auto impulseName = convolution ? convolution->impulseFileName : juce::String();

    if (convolution)
        StateAccess::storeConvolutionValues (p, *convolution);

    if (reverbIndex)
        p.reverbImpulseIndex.store (statedoc::limitReverbIndex (reverbIndex->getIntValue()));

    auto editorState = StateAccess::lockEditorState (p);

    if (kind == PresetKind::chosen)
    {
        p.lastPreset = file;
        p.wasLastPresetFactory = factoryContent && statedoc::readFlag (*factoryContent);
    }
    else
    {
        p.wasLastPresetFactory = true;
    }

    const bool factoryImpulse = p.wasLastPresetFactory;
    editorState.unlock();

    const auto& impulseFolder = StateAccess::factoryImpulseFolder (p);
    StateAccess::loadStateImpulse (p, factoryImpulse ? statedoc::resolveFactoryImpulsePath (impulseName, impulseFolder)
                                                     : statedoc::resolveImpulsePath (impulseName, impulseFolder));

    StateAccess::parameters (p).replaceState (juce::ValueTree::fromXml (document));

    StateAccess::requestImpulseRender (p);
    p.effectOrderChanged.store (true);
    StateAccess::markAllDirty (p);
    p.stateChanged.store (true);
}
} // namespace

void AmbrelAudioProcessor::loadPreset (const juce::File& file)
{
    const std::lock_guard<std::mutex> loading (stateLoadLock);

    if (auto document = readPresetDocument (file, pluginID, valueTreeState.state.getType()))
        applyPresetDocument (*this, *document, file, PresetKind::chosen);
}

void AmbrelAudioProcessor::loadDefaultPreset()
{
    // Without the file (or with a foreign one) the construction values stand.
    if (auto document = readPresetDocument (lastPreset, pluginID, valueTreeState.state.getType()))
        applyPresetDocument (*this, *document, lastPreset, PresetKind::defaultPreset);
}

bool AmbrelAudioProcessor::savePreset (const juce::File& file)
{
    // The save window creates the file first; anything else is not written.
    if (!file.existsAsFile() || !file.hasWriteAccess())
        return false;

    auto document = createStateDocument();
    document->setAttribute ("presetName", file.getFileNameWithoutExtension());
    document->setAttribute ("pluginVersion", pluginVersion);
    document->setAttribute ("pluginID", pluginID);
    document->setAttribute ("factoryContent", "0");

    xmlguard::makeTextValid (*document);

    // Replaces the file only once the whole document is on the disk: a failed write leaves the old preset intact.
    if (!wholefile::writeXml (*document, file))
        return false;

    const std::lock_guard<std::mutex> editorState (editorStateLock);
    lastPreset = file;
    wasLastPresetFactory = false;
    return true;
}
