/*
 * Declares one reference per plug-in parameter, bound to the objects the constructor creates in
 * the layout it is given, plus the static text conversions those parameters use. A caller builds a
 * layout, constructs this struct on it, and then reaches each parameter through its named member.
 * Switches are AudioParameterBool, menus AudioParameterChoice, and every continuous control is a
 * value-tree-state Parameter sharing one display and parsing pair.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Every parameter of the plug-in, declared once in the layout and reachable by name.
struct ParameterReferences
{
    // Adds every parameter to the layout and binds each member to the new object; as the members
    // are references, the parameter objects must outlive this struct.
    explicit ParameterReferences (juce::AudioProcessorValueTreeState::ParameterLayout& layout);

    // Gives one fixed decimal with a point separator and never "-0.0"; the unit appears separately
    // as the parameter's label, so 500.0f shows "500.0" beside "ms".
    static juce::String valueToTextFunction (float value);
    // Reads the leading number; a "k" after it ("2.00 kHz", "12k") gives thousands, other unit words are
    // ignored. For a parameter counted in kHz, "k" names its own unit and a bare "Hz" gives thousandths.
    static float textToValueFunction (const juce::String& text, bool countsKilohertz = false);
    // A switch reads its own on and off texts (any case) besides JUCE's on/off words and numbers.
    static bool switchTextToValue (const juce::String& text, const juce::String& onText, const juce::String& offText);

    // Declaration order here sets construction order and therefore the layout's parameter order,
    // so moving a member reorders the layout.
    juce::AudioParameterBool& effectEnabled;
    juce::AudioProcessorValueTreeState::Parameter& inputGain;
    juce::AudioProcessorValueTreeState::Parameter& outputGain;
    juce::AudioProcessorValueTreeState::Parameter& dryWetMix;
    juce::AudioParameterBool& convOnOff;
    juce::AudioProcessorValueTreeState::Parameter& convMix;
    juce::AudioParameterBool& gateOnOff;
    // Choice members hold an index into the item list given at construction, and their defaults
    // there are indexes, not values.
    juce::AudioParameterChoice& gateSideChain;
    juce::AudioParameterChoice& gateSideChainRate;
    juce::AudioProcessorValueTreeState::Parameter& gateSideChainWidth;
    juce::AudioProcessorValueTreeState::Parameter& gateSideChainHP;
    juce::AudioProcessorValueTreeState::Parameter& gateSideChainLP;
    juce::AudioProcessorValueTreeState::Parameter& gateThreshold;
    juce::AudioProcessorValueTreeState::Parameter& gateRatio;
    juce::AudioProcessorValueTreeState::Parameter& gateAttack;
    juce::AudioProcessorValueTreeState::Parameter& gateRelease;
    juce::AudioParameterBool& compOnOff;
    juce::AudioParameterChoice& compSideChain;
    juce::AudioProcessorValueTreeState::Parameter& compSideChainHP;
    juce::AudioProcessorValueTreeState::Parameter& compSideChainLP;
    juce::AudioProcessorValueTreeState::Parameter& compThreshold;
    juce::AudioProcessorValueTreeState::Parameter& compRatio;
    juce::AudioProcessorValueTreeState::Parameter& compAttack;
    juce::AudioProcessorValueTreeState::Parameter& compRelease;
    juce::AudioProcessorValueTreeState::Parameter& compMakeup;
    juce::AudioProcessorValueTreeState::Parameter& compMix;
    juce::AudioParameterBool& dlyOnOff;
    juce::AudioParameterBool& dlySync;
    juce::AudioParameterChoice& dlyTempoTime;
    juce::AudioProcessorValueTreeState::Parameter& dlyTime;
    juce::AudioProcessorValueTreeState::Parameter& dlyTimeWidth;
    // True shows "Digital" and false "Analogue"; it defaults to true.
    juce::AudioParameterBool& dlyMode;
    juce::AudioProcessorValueTreeState::Parameter& dlyQuality;
    juce::AudioProcessorValueTreeState::Parameter& dlyFeedback;
    juce::AudioProcessorValueTreeState::Parameter& dlyPitch;
    juce::AudioParameterBool& dlyPitchFbk;
    juce::AudioProcessorValueTreeState::Parameter& dlyModRate;
    juce::AudioProcessorValueTreeState::Parameter& dlyModAmount;
    juce::AudioProcessorValueTreeState::Parameter& dlyLowCut;
    // The only parameter labelled "kHz", so it alone parses a bare "Hz" as thousandths.
    juce::AudioProcessorValueTreeState::Parameter& dlyHighCut;
    juce::AudioProcessorValueTreeState::Parameter& dlyMix;
    juce::AudioParameterBool& eqOnOff;
    juce::AudioProcessorValueTreeState::Parameter& eqAmount;
    juce::AudioParameterBool& eqLowOnOff;
    juce::AudioParameterChoice& eqLowMode;
    juce::AudioProcessorValueTreeState::Parameter& eqLowFreq;
    juce::AudioProcessorValueTreeState::Parameter& eqLowGain;
    juce::AudioProcessorValueTreeState::Parameter& eqLowQ;
    juce::AudioParameterBool& eqLowMidOnOff;
    juce::AudioProcessorValueTreeState::Parameter& eqLowMidFreq;
    juce::AudioProcessorValueTreeState::Parameter& eqLowMidGain;
    juce::AudioProcessorValueTreeState::Parameter& eqLowMidQ;
    juce::AudioParameterBool& eqMidOnOff;
    juce::AudioProcessorValueTreeState::Parameter& eqMidFreq;
    juce::AudioProcessorValueTreeState::Parameter& eqMidGain;
    juce::AudioProcessorValueTreeState::Parameter& eqMidQ;
    juce::AudioParameterBool& eqHighMidOnOff;
    juce::AudioProcessorValueTreeState::Parameter& eqHighMidFreq;
    juce::AudioProcessorValueTreeState::Parameter& eqHighMidGain;
    juce::AudioProcessorValueTreeState::Parameter& eqHighMidQ;
    juce::AudioParameterBool& eqHighOnOff;
    juce::AudioParameterChoice& eqHighMode;
    juce::AudioProcessorValueTreeState::Parameter& eqHighFreq;
    juce::AudioProcessorValueTreeState::Parameter& eqHighGain;
    juce::AudioProcessorValueTreeState::Parameter& eqHighQ;
    juce::AudioParameterBool& outFXOnOff;
    juce::AudioParameterBool& outClipOnOff;
    juce::AudioParameterChoice& outClipMode;
    juce::AudioProcessorValueTreeState::Parameter& outClipHeadroom;
    juce::AudioParameterBool& outVerbOnOff;
    juce::AudioProcessorValueTreeState::Parameter& outVerbTone;
    juce::AudioProcessorValueTreeState::Parameter& outVerbMix;
    juce::AudioParameterBool& outToneOnOff;
    // True shows "Filters" and false "Shelves"; its default is false, so it starts on "Shelves".
    juce::AudioParameterBool& outToneMode;
    juce::AudioProcessorValueTreeState::Parameter& outToneHigh;
    juce::AudioProcessorValueTreeState::Parameter& outToneLow;
};
