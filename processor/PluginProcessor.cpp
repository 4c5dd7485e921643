/*
 * Builds the processor and wires parameter changes into per-group dirty flags, then re-applies
 * flagged groups at the start of each block, alongside the bus-layout rules and fixed JUCE
 * answers. Each parameter id belongs to exactly one group; its listener only raises that group's
 * atomic flag, and refreshDirtyParameters later runs the group's update, which clears the flag.
 * allDirty starts raised, so the first refresh applies every group whatever the flags say.
 */
#include "PluginProcessor.h"

#include "../core/MessageThreadParking.h"
#include "../dsp/Smoothing.h"
#include "../dsp/VectorOps.h"
#include "../ui/editor/PluginEditor.h"
#include "StretcherThread.h"

// Three stereo buses, all enabled by default: the main input, the output, and a second input bus
// used as the side-chain.
AmbrelAudioProcessor::AmbrelAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), true))
{
    if (wrapperType == wrapperType_LV2)
        MessageThreadParking::install();

    formatManager.registerBasicFormats();
    impulseBuffer.clear();
    // Listeners are in place before the default preset loads, so any parameter change the preset
    // makes raises its group's flag.
    registerListeners();
    loadDefaultPreset();
}

AmbrelAudioProcessor::~AmbrelAudioProcessor() = default;

void AmbrelAudioProcessor::registerListeners()
{
    // Holds references to the processor's own listener and flag members, so the temporary array
    // may go out of scope once wiring is done.
    struct Group
    {
        ParameterListener& listener;
        std::atomic<bool>& flag;
        std::initializer_list<const char*> ids;
    };

    const Group groups[] = {
        {mainListener, mainDirty, {"effectEnabled", "inputGain", "outputGain", "dryWetMix"}},
        {gateListener,
         gateDirty,
         {"gateOnOff", "gateSideChain", "gateSideChainRate", "gateSideChainWidth", "gateSideChainHP", "gateSideChainLP",
          "gateThreshold", "gateRatio", "gateAttack", "gateRelease"}},
        {compListener,
         compDirty,
         {"compOnOff", "compSideChain", "compSideChainHP", "compSideChainLP", "compThreshold", "compRatio",
          "compAttack", "compRelease", "compMakeup", "compMix"}},
        {delayListener,
         delayDirty,
         {"dlyOnOff", "dlyMode", "dlyQuality", "dlyTime", "dlySync", "dlyTempoTime", "dlyTimeWidth", "dlyFeedback",
          "dlyPitch", "dlyPitchFbk", "dlyModRate", "dlyModAmount", "dlyLowCut", "dlyHighCut", "dlyMix"}},
        {convFXListener, convFXDirty, {"convOnOff", "convMix"}},
        {outputListener,
         outputDirty,
         {"outFXOnOff", "outClipOnOff", "outClipMode", "outClipHeadroom", "outVerbOnOff", "outVerbTone", "outVerbMix",
          "outToneOnOff", "outToneMode", "outToneHigh", "outToneLow"}},
        {eqListener, eqDirty, {"eqOnOff",     "eqLowOnOff",    "eqLowMidOnOff", "eqMidOnOff",   "eqHighMidOnOff",
                               "eqHighOnOff", "eqAmount",      "eqHighFreq",    "eqHighGain",   "eqHighQ",
                               "eqHighMode",  "eqHighMidFreq", "eqHighMidGain", "eqHighMidQ",   "eqMidFreq",
                               "eqMidGain",   "eqMidQ",        "eqLowMidFreq",  "eqLowMidGain", "eqLowMidQ",
                               "eqLowFreq",   "eqLowGain",     "eqLowQ",        "eqLowMode"}},
    };

    // One listener serves all ids of its group: a change to any of them raises the same flag.
    for (const auto& group : groups)
    {
        for (const auto* id : group.ids)
            valueTreeState.addParameterListener (id, &group.listener);

        // The lambda captures the flag's address, a member of this processor, so it stays valid as
        // long as the listener it belongs to.
        auto* flag = &group.flag;
        group.listener.callback = [flag] { flag->store (true); };
    }
}

//==============================================================================
const juce::String AmbrelAudioProcessor::getName() const { return "Sorv"; }

void AmbrelAudioProcessor::releaseResources()
{
    // A reverb load asked for and dropped by the stop is asked for again after the next preparation.
    if (reverbLoader.stop())
        loadedReverbIndex = -1;
}

void AmbrelAudioProcessor::refreshDirtyParameters()
{
    // exchange lowers allDirty in the same step it reads it, so a request raised after this point
    // is seen by the next block rather than lost.
    if (allDirty.exchange (false))
    {
        updateMainParameters();
        updateGateParameters();
        updateCompParameters();
        updateDelayParameters();
        updateConvFXParameters();
        updateOutputParameters();
        updateEqParameters();
    }

    // After a full pass these flags are normally already lowered by the updates; they are raised
    // here only by changes that arrived meanwhile, which are then applied again within this block.
    if (convFXDirty.load())
        updateConvFXParameters();
    if (mainDirty.load())
        updateMainParameters();
    if (gateDirty.load())
        updateGateParameters();
    if (compDirty.load())
        updateCompParameters();
    if (delayDirty.load())
        updateDelayParameters();
    if (outputDirty.load())
        updateOutputParameters();
    if (eqDirty.load())
        updateEqParameters();
}

//==============================================================================
double AmbrelAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool AmbrelAudioProcessor::acceptsMidi() const { return false; }
bool AmbrelAudioProcessor::producesMidi() const { return false; }
bool AmbrelAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* AmbrelAudioProcessor::createEditor()
{
    return new AmbrelAudioProcessorEditor (*this, parameterReferences);
}

bool AmbrelAudioProcessor::hasEditor() const { return true; }
int AmbrelAudioProcessor::getNumPrograms() { return 1; }
int AmbrelAudioProcessor::getCurrentProgram() { return 0; }
void AmbrelAudioProcessor::setCurrentProgram (int) {}
const juce::String AmbrelAudioProcessor::getProgramName (int) { return {}; }
void AmbrelAudioProcessor::changeProgramName (int, const juce::String&) {}

// Only the main buses are checked; the side-chain bus may be anything. Examples: mono in with
// stereo out passes; stereo in with mono out fails since 1 < 2; no output bus counts as 0 channels
// and fails.
bool AmbrelAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.inputBuses.isEmpty() || layouts.getMainInputChannels() < 1)
        return false;

    if (layouts.getMainInputChannels() > 2)
        return false;

    const int outputChannels = layouts.outputBuses.isEmpty() ? 0 : layouts.getMainOutputChannels();

    if (outputChannels > 2)
        return false;

    return outputChannels >= layouts.getMainInputChannels();
}

// The entry point the JUCE plugin wrappers call to create each instance.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new AmbrelAudioProcessor(); }
