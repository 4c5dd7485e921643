/*
 * Builds every plug-in parameter into a value-tree-state layout, keeps a typed reference to each,
 * and supplies the text conversions they display and parse with. Three helpers create a
 * continuous, switch or choice parameter, move it into the layout and return a reference to it.
 * Continuous parameters all print through valueToTextFunction and parse through
 * textToValueFunction, with kilohertz parsing chosen by their unit label. Switches parse through
 * switchTextToValue using their own on and off words.
 */
#include "ParameterReferences.h"

#include "SharedTables.h"

#include <cfloat>
#include <charconv>
#include <cmath>

namespace
{
using Parameter = juce::AudioProcessorValueTreeState::Parameter;

// The reference is taken before the move because the unique_ptr is empty afterwards; the object
// itself does not move, so the reference stays valid for as long as the parameter object lives.
template <typename ParameterType>
ParameterType& append (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                       std::unique_ptr<ParameterType> parameter)
{
    auto& reference = *parameter;
    layout.add (std::move (parameter));
    return reference;
}

Parameter& addFloat (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const char* id, const char* name,
                     juce::NormalisableRange<float> range, float defaultValue, const char* unit)
{
    using Attributes = juce::AudioProcessorValueTreeStateParameterAttributes;
    // The kilohertz flag is worked out once per parameter and is true only for a label exactly
    // "kHz", as on dlyHighCut, where typing "800 Hz" then gives 0.8.
    const auto attributes =
        Attributes()
            .withLabel (unit)
            .withStringFromValueFunction ([] (float value, int)
                                          { return ParameterReferences::valueToTextFunction (value); })
            .withValueFromStringFunction ([kilohertz = juce::String (unit) == "kHz"] (const juce::String& text)
                                          { return ParameterReferences::textToValueFunction (text, kilohertz); });

    // Every parameter ID carries version hint 1.
    return append (layout,
                   std::make_unique<Parameter> (juce::ParameterID{id, 1}, name, range, defaultValue, attributes));
}

juce::AudioParameterBool& addSwitch (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const char* id,
                                     const char* name, bool defaultValue, const char* onText = "On",
                                     const char* offText = "Off")
{
    // The texts are copied into juce::String values and captured by value, so the lambdas do not
    // depend on the char pointers outliving this call.
    const juce::String on (onText), off (offText);
    const auto attributes =
        juce::AudioParameterBoolAttributes()
            .withStringFromValueFunction ([on, off] (bool value, int) { return value ? on : off; })
            .withValueFromStringFunction ([on, off] (const juce::String& text)
                                          { return ParameterReferences::switchTextToValue (text, on, off); });

    return append (
        layout, std::make_unique<juce::AudioParameterBool> (juce::ParameterID{id, 1}, name, defaultValue, attributes));
}

juce::AudioParameterChoice& addChoice (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const char* id,
                                       const char* name, const juce::StringArray& items, int defaultIndex)
{
    return append (layout,
                   std::make_unique<juce::AudioParameterChoice> (juce::ParameterID{id, 1}, name, items, defaultIndex));
}
} // namespace

// Members initialise in the header's declaration order whatever the order of this list, so
// parameters enter the layout in the header's order. Each range reads start, end, interval, skew,
// and normalised position p maps to start + (end - start) * p^(1/skew). With skew 0.5, the 20 to
// 2000 Hz side-chain filters put p = 0.5 at 515 Hz. With skew 2, gateThreshold's -72 to 0 dB puts
// it near -21.1 dB. An interval of 0 is continuous, inputGain's 0.01 snaps to hundredths, and
// dlyPitch's 1 snaps to whole steps.
ParameterReferences::ParameterReferences (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
    : effectEnabled (addSwitch (layout, "effectEnabled", "On/Off", true))
    , inputGain (addFloat (layout, "inputGain", "Input", {-60.0f, 12.0f, 0.01f, 1.5f}, 0.0f, "dB"))
    , outputGain (addFloat (layout, "outputGain", "Output", {-60.0f, 12.0f, 0.01f, 1.5f}, 0.0f, "dB"))
    , dryWetMix (addFloat (layout, "dryWetMix", "Mix", {0.0f, 100.0f, 0.0f, 1.0f}, 50.0f, "%"))
    , convOnOff (addSwitch (layout, "convOnOff", "Convolution On/Off", true))
    , convMix (addFloat (layout, "convMix", "Convolution Mix", {0.0f, 100.0f, 0.0f, 1.0f}, 50.0f, "%"))
    , gateOnOff (addSwitch (layout, "gateOnOff", "Gate On/Off", true))
    , gateSideChain (addChoice (layout, "gateSideChain", "Gate Sidechain Mode", gateSideChainModeNames, 0))
    , gateSideChainRate (addChoice (layout, "gateSideChainRate", "Gate Sidechain Rate", gateRateLabel, 6))
    , gateSideChainWidth (
          addFloat (layout, "gateSideChainWidth", "Gate Sidechain Width", {1.0f, 99.0f, 0.0f, 1.0f}, 50.0f, "%"))
    , gateSideChainHP (
          addFloat (layout, "gateSideChainHP", "Gate Sidechain HP", {20.0f, 2000.0f, 0.0f, 0.5f}, 100.0f, "Hz"))
    , gateSideChainLP (
          addFloat (layout, "gateSideChainLP", "Gate Sidechain LP", {500.0f, 20000.0f, 0.0f, 0.5f}, 12000.0f, "Hz"))
    , gateThreshold (addFloat (layout, "gateThreshold", "Gate Threshold", {-72.0f, 0.0f, 0.0f, 2.0f}, -12.0f, "dB"))
    , gateRatio (addFloat (layout, "gateRatio", "Gate Ratio", {1.0f, 100.0f, 0.0f, 0.33f}, 100.0f, ""))
    , gateAttack (addFloat (layout, "gateAttack", "Gate Attack", {0.1f, 1000.0f, 0.0f, 0.5f}, 25.0f, "ms"))
    , gateRelease (addFloat (layout, "gateRelease", "Gate Release", {0.1f, 2000.0f, 0.0f, 0.5f}, 500.0f, "ms"))
    , compOnOff (addSwitch (layout, "compOnOff", "Comp On/Off", true))
    , compSideChain (addChoice (layout, "compSideChain", "Comp Sidechain Mode", compSideChainModeNames, 0))
    , compSideChainHP (
          addFloat (layout, "compSideChainHP", "Comp Sidechain HP", {20.0f, 2000.0f, 0.0f, 0.5f}, 100.0f, "Hz"))
    , compSideChainLP (
          addFloat (layout, "compSideChainLP", "Comp Sidechain LP", {500.0f, 20000.0f, 0.0f, 0.5f}, 12000.0f, "Hz"))
    , compThreshold (addFloat (layout, "compThreshold", "Comp Threshold", {-60.0f, 0.0f, 0.0f, 2.0f}, -12.0f, "dB"))
    , compRatio (addFloat (layout, "compRatio", "Comp Ratio", {1.0f, 20.0f, 0.0f, 0.5f}, 4.0f, ""))
    , compAttack (addFloat (layout, "compAttack", "Comp Attack", {0.1f, 100.0f, 0.0f, 0.5f}, 25.0f, "ms"))
    , compRelease (addFloat (layout, "compRelease", "Comp Release", {0.1f, 1000.0f, 0.0f, 0.5f}, 500.0f, "ms"))
    , compMakeup (addFloat (layout, "compMakeup", "Comp Makeup", {-24.0f, 24.0f, 0.0f, 2.0f}, 0.0f, "dB"))
    , compMix (addFloat (layout, "compMix", "Comp Mix", {0.0f, 100.0f, 0.0f, 1.0f}, 100.0f, "%"))
    , dlyOnOff (addSwitch (layout, "dlyOnOff", "Delay On/Off", true))
    , dlySync (addSwitch (layout, "dlySync", "Delay Tempo Sync", true))
    , dlyTempoTime (addChoice (layout, "dlyTempoTime", "Delay Time Sync", pitchDelayRateLabel, 1))
    , dlyTime (addFloat (layout, "dlyTime", "Delay Time Ms", {100.0f, 1000.0f, 0.0f, 1.0f}, 500.0f, "ms"))
    , dlyTimeWidth (addFloat (layout, "dlyTimeWidth", "Delay Width", {-100.0f, 100.0f, 0.0f, 1.0f}, 0.0f, "%"))
    , dlyMode (addSwitch (layout, "dlyMode", "Delay Mode", true, "Digital", "Analogue"))
    , dlyQuality (addFloat (layout, "dlyQuality", "Delay Quality", {0.0f, 100.0f, 0.0f, 1.0f}, 100.0f, "%"))
    , dlyFeedback (addFloat (layout, "dlyFeedback", "Delay Feedback", {0.0f, 110.0f, 0.0f, 1.0f}, 25.0f, "%"))
    , dlyPitch (addFloat (layout, "dlyPitch", "Delay Pitch", {-12.0f, 12.0f, 1.0f, 1.0f}, 0.0f, ""))
    , dlyPitchFbk (addSwitch (layout, "dlyPitchFbk", "Delay Pitch Fback", true))
    , dlyModRate (addFloat (layout, "dlyModRate", "Delay Mod Rate", {0.1f, 20.0f, 0.0f, 0.5f}, 1.0f, "Hz"))
    , dlyModAmount (addFloat (layout, "dlyModAmount", "Delay Mod Amount", {0.0f, 100.0f, 0.0f, 1.0f}, 10.0f, "%"))
    , dlyLowCut (addFloat (layout, "dlyLowCut", "Delay Low Cut", {20.0f, 1000.0f, 0.0f, 0.5f}, 60.0f, "Hz"))
    , dlyHighCut (addFloat (layout, "dlyHighCut", "Delay High Cut", {0.5f, 18.0f, 0.0f, 0.5f}, 10.0f, "kHz"))
    , dlyMix (addFloat (layout, "dlyMix", "Delay Mix", {0.0f, 100.0f, 0.0f, 1.0f}, 33.3f, "%"))
    , eqOnOff (addSwitch (layout, "eqOnOff", "EQ On/Off", true))
    , eqAmount (addFloat (layout, "eqAmount", "EQ Amount", {0.0f, 100.0f, 0.0f, 1.0f}, 100.0f, "%"))
    , eqLowOnOff (addSwitch (layout, "eqLowOnOff", "EQ Low On/Off", true))
    , eqLowMode (addChoice (layout, "eqLowMode", "EQ Low Mode", eqModeNames, 0))
    , eqLowFreq (addFloat (layout, "eqLowFreq", "EQ Low Frequency", {20.0f, 20000.0f, 0.0f, 0.3f}, 100.0f, "Hz"))
    , eqLowGain (addFloat (layout, "eqLowGain", "EQ Low Gain", {-24.0f, 24.0f, 0.0f, 1.0f}, 0.0f, "dB"))
    , eqLowQ (addFloat (layout, "eqLowQ", "EQ Low Q", {0.1f, 10.0f, 0.0f, 0.5f}, 1.0f, ""))
    , eqLowMidOnOff (addSwitch (layout, "eqLowMidOnOff", "EQ Band 1 On/Off", true))
    , eqLowMidFreq (
          addFloat (layout, "eqLowMidFreq", "EQ Band 1 Frequency", {20.0f, 20000.0f, 0.0f, 0.3f}, 300.0f, "Hz"))
    , eqLowMidGain (addFloat (layout, "eqLowMidGain", "EQ Band 1 Gain", {-24.0f, 24.0f, 0.0f, 1.0f}, 0.0f, "dB"))
    , eqLowMidQ (addFloat (layout, "eqLowMidQ", "EQ Band 1 Q", {0.1f, 10.0f, 0.0f, 0.5f}, 1.0f, ""))
    , eqMidOnOff (addSwitch (layout, "eqMidOnOff", "EQ Band 2 On/Off", true))
    , eqMidFreq (addFloat (layout, "eqMidFreq", "EQ Band 2 Frequency", {20.0f, 20000.0f, 0.0f, 0.3f}, 750.0f, "Hz"))
    , eqMidGain (addFloat (layout, "eqMidGain", "EQ Band 2 Gain", {-24.0f, 24.0f, 0.0f, 1.0f}, 0.0f, "dB"))
    , eqMidQ (addFloat (layout, "eqMidQ", "EQ Band 2 Q", {0.1f, 10.0f, 0.0f, 0.5f}, 1.0f, ""))
    , eqHighMidOnOff (addSwitch (layout, "eqHighMidOnOff", "EQ Band 3 On/Off", true))
    , eqHighMidFreq (
          addFloat (layout, "eqHighMidFreq", "EQ Band 3 Frequency", {20.0f, 20000.0f, 0.0f, 0.3f}, 2000.0f, "Hz"))
    , eqHighMidGain (addFloat (layout, "eqHighMidGain", "EQ Band 3 Gain", {-24.0f, 24.0f, 0.0f, 1.0f}, 0.0f, "dB"))
    , eqHighMidQ (addFloat (layout, "eqHighMidQ", "EQ Band 3 Q", {0.1f, 10.0f, 0.0f, 0.5f}, 1.0f, ""))
    , eqHighOnOff (addSwitch (layout, "eqHighOnOff", "EQ High On/Off", true))
    , eqHighMode (addChoice (layout, "eqHighMode", "EQ High Mode", eqModeNames, 0))
    , eqHighFreq (addFloat (layout, "eqHighFreq", "EQ High Frequency", {20.0f, 20000.0f, 0.0f, 0.3f}, 7500.0f, "Hz"))
    , eqHighGain (addFloat (layout, "eqHighGain", "EQ High Gain", {-24.0f, 24.0f, 0.0f, 1.0f}, 0.0f, "dB"))
    , eqHighQ (addFloat (layout, "eqHighQ", "EQ High Q", {0.1f, 10.0f, 0.0f, 0.5f}, 1.0f, ""))
    , outFXOnOff (addSwitch (layout, "outFXOnOff", "Output Master On/Off", true))
    , outClipOnOff (addSwitch (layout, "outClipOnOff", "Output Clip On/Off", true))
    , outClipMode (addChoice (layout, "outClipMode", "Output Clipping Mode", clippingModeNames, 1))
    , outClipHeadroom (
          addFloat (layout, "outClipHeadroom", "Clipping Threshold", {-12.0f, 0.0f, 0.0f, 2.0f}, 0.0f, "dB"))
    , outVerbOnOff (addSwitch (layout, "outVerbOnOff", "Reverb On/Off", true))
    , outVerbTone (addFloat (layout, "outVerbTone", "Reverb Tone", {-100.0f, 100.0f, 0.0f, 1.0f}, 0.0f, "%"))
    , outVerbMix (addFloat (layout, "outVerbMix", "Reverb Mix", {0.0f, 100.0f, 0.0f, 1.0f}, 0.0f, "%"))
    , outToneOnOff (addSwitch (layout, "outToneOnOff", "Tone On/Off", true))
    , outToneMode (addSwitch (layout, "outToneMode", "Tone Mode", false, "Filters", "Shelves"))
    , outToneHigh (addFloat (layout, "outToneHigh", "Tone High", {0.0f, 100.0f, 0.0f, 1.0f}, 50.0f, "%"))
    , outToneLow (addFloat (layout, "outToneLow", "Tone Low", {0.0f, 100.0f, 0.0f, 1.0f}, 50.0f, "%"))
{
}

// The 0.05 cut-off is where one fixed decimal rounds to zero: -0.04 becomes 0.0 and prints "0.0",
// while -12.0f prints "-12.0" and 33.3f prints "33.3".
juce::String ParameterReferences::valueToTextFunction (float value)
{
    // Written without the C locale, so the decimal separator is always a point.
    // A value that prints as zero never shows a minus sign.
    const auto shown = std::abs ((double)value) < 0.05 ? 0.0 : (double)value;
    char text[64];
    // Even FLT_MAX in fixed notation with one decimal needs 42 characters including its sign, so
    // the 64-byte buffer always holds the result.
    const auto result = std::to_chars (text, text + sizeof (text), shown, std::chars_format::fixed, 1);
    // to_chars writes no terminator, so the length is taken from result.ptr.
    return juce::String (text, (size_t)(result.ptr - text));
}

// Traced: "12k" on a Hz parameter reads 12, finds 'k' and gives 12000. "750hz" on a kHz parameter
// gives 0.75, and "2.00 kHz" on a kHz parameter stays 2.
float ParameterReferences::textToValueFunction (const juce::String& text, bool countsKilohertz)
{
    auto position = text.getCharPointer();
    // readDoubleValue advances position past the number it reads, leaving it at whatever unit text
    // follows.
    double value = juce::CharacterFunctions::readDoubleValue (position);

    // A NaN reading gives 0 instead of reaching the parameter as NaN.
    if (std::isnan (value))
        return 0.0f;

    // Skipping whitespace lets "2.00 kHz" reach its 'k' as well as "12k".
    position = position.findEndOfWhitespace();
    const auto next = juce::CharacterFunctions::toLowerCase (*position);

    if (next == 'k')
    {
        // On a kHz parameter "k" names its own unit, so the number stays as typed.
        if (!countsKilohertz)
            value *= 1000.0;
    }
    else if (countsKilohertz && next == 'h' && juce::CharacterFunctions::toLowerCase (position[1]) == 'z')
    {
        // Reached only for "hz" in any case after the number on a kHz parameter; position[1] reads
        // at most the terminator when 'h' ends the text.
        value /= 1000.0;
    }

    // Clamping to float's finite range before the cast makes an entry such as "1e40" give FLT_MAX
    // rather than infinity.
    return (float)juce::jlimit ((double)-FLT_MAX, (double)FLT_MAX, value);
}

// Tries the switch's own texts first, then the fixed words, then an integer reading. For dlyMode,
// "analogue" gives false and "yes" gives true. "2" and "-1" give true, while an unmatched word
// such as "maybe" reads as 0 and gives false, as does empty text.
bool ParameterReferences::switchTextToValue (const juce::String& text, const juce::String& onText,
                                             const juce::String& offText)
{
    // Trimming lets " Digital " match its own text.
    const auto word = text.trim();

    if (word.equalsIgnoreCase (onText))
        return true;

    if (word.equalsIgnoreCase (offText))
        return false;

    for (const char* on : {"on", "yes", "true"})
        if (word.equalsIgnoreCase (on))
            return true;

    for (const char* off : {"off", "no", "false"})
        if (word.equalsIgnoreCase (off))
            return false;

    // getIntValue reads a leading integer, so "3 dB" gives true and "0" false.
    return word.getIntValue() != 0;
}
