/*
 * Fixed table of the plug-in's host parameters, one row per parameter in the order the host must
 * see them, giving identifier, display name, kind, range, step, skew, default, unit and group. The
 * anonymous namespace gives every translation unit that includes this header its own private copy
 * of the enum, struct and array, so several test files can include it without clashing at link
 * time. Toggles and choices are stored in the same float fields as continuous values, so the kind
 * decides how those numbers are read.
 */
#pragma once

// Every host parameter as the plug-in must present it, in order.
namespace
{
// Says how the host treats the value; the kind does not follow from the step alone: dlyPitch steps
// by 1 over -12 to 12 yet is real, and choices also step by 1.
enum class Kind
{
    // A numeric value over start..end; most real rows have interval 0, while the input and output
    // gain rows step by 0.01.
    real,
    // A two-state switch; every toggle row runs 0 to 1 in steps of 1 with skew 1, and all but
    // outToneMode default to 1.
    toggle,
    // An index starting at 0 in steps of 1, so end is the last index: gateSideChain with end 4 has
    // five entries, dlyTempoTime with end 13 has fourteen.
    choice
};

// One row of the table; the array is aggregate-initialised in declaration order, so the field
// order here must match every brace list below.
struct Expected
{
    // Stable key of the parameter, distinct from the text shown; for example dlyTime is shown as
    // Delay Time Ms.
    const char* id;
    // Text the host displays; the rows of a section mostly share a prefix such as Gate or EQ.
    const char* name;
    // Selects how start, end and interval are to be read, as described on Kind.
    Kind kind;
    // Range, step, skew and default in the parameter's own unit. Skew is 1 on linear rows, below 1
    // (0.3 to 0.5) on frequency, time, ratio and Q rows, and above 1 (1.5 or 2.0) on rows such as
    // input gain, thresholds, makeup and clipping headroom. In each row the default lies inside
    // start..end, e.g. gateRatio defaults to its end value 100.
    float start, end, interval, skew, defaultValue;
    // Unit text, empty for toggles, choices and unitless values such as ratios, Q and dlyPitch;
    // dlyHighCut counts in kHz, so its 0.5 to 18 means 500 Hz to 18 kHz.
    const char* unit;
    // Section name; the seven groups main, convolution, gate, compressor, delay, EQ and output
    // each occupy one contiguous run of rows, in that order.
    const char* group;
};

// The host's parameter list, in order.
const Expected expectedParameters[] = {
    {"effectEnabled", "On/Off", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, "", "main"},
    {"inputGain", "Input", Kind::real, -60.0f, 12.0f, 0.01f, 1.5f, 0.0f, "dB", "main"},
    {"outputGain", "Output", Kind::real, -60.0f, 12.0f, 0.01f, 1.5f, 0.0f, "dB", "main"},
    {"dryWetMix", "Mix", Kind::real, 0.0f, 100.0f, 0.0f, 1.0f, 50.0f, "%", "main"},
    {"convOnOff", "Convolution On/Off", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, "", "convolution"},
    {"convMix", "Convolution Mix", Kind::real, 0.0f, 100.0f, 0.0f, 1.0f, 50.0f, "%", "convolution"},
    {"gateOnOff", "Gate On/Off", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, "", "gate"},
    {"gateSideChain", "Gate Sidechain Mode", Kind::choice, 0.0f, 4.0f, 1.0f, 1.0f, 0.0f, "", "gate"},
    {"gateSideChainRate", "Gate Sidechain Rate", Kind::choice, 0.0f, 13.0f, 1.0f, 1.0f, 6.0f, "", "gate"},
    {"gateSideChainWidth", "Gate Sidechain Width", Kind::real, 1.0f, 99.0f, 0.0f, 1.0f, 50.0f, "%", "gate"},
    {"gateSideChainHP", "Gate Sidechain HP", Kind::real, 20.0f, 2000.0f, 0.0f, 0.5f, 100.0f, "Hz", "gate"},
    {"gateSideChainLP", "Gate Sidechain LP", Kind::real, 500.0f, 20000.0f, 0.0f, 0.5f, 12000.0f, "Hz", "gate"},
    {"gateThreshold", "Gate Threshold", Kind::real, -72.0f, 0.0f, 0.0f, 2.0f, -12.0f, "dB", "gate"},
    {"gateRatio", "Gate Ratio", Kind::real, 1.0f, 100.0f, 0.0f, 0.33f, 100.0f, "", "gate"},
    {"gateAttack", "Gate Attack", Kind::real, 0.1f, 1000.0f, 0.0f, 0.5f, 25.0f, "ms", "gate"},
    {"gateRelease", "Gate Release", Kind::real, 0.1f, 2000.0f, 0.0f, 0.5f, 500.0f, "ms", "gate"},
    {"compOnOff", "Comp On/Off", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, "", "compressor"},
    {"compSideChain", "Comp Sidechain Mode", Kind::choice, 0.0f, 2.0f, 1.0f, 1.0f, 0.0f, "", "compressor"},
    {"compSideChainHP", "Comp Sidechain HP", Kind::real, 20.0f, 2000.0f, 0.0f, 0.5f, 100.0f, "Hz", "compressor"},
    {"compSideChainLP", "Comp Sidechain LP", Kind::real, 500.0f, 20000.0f, 0.0f, 0.5f, 12000.0f, "Hz", "compressor"},
    {"compThreshold", "Comp Threshold", Kind::real, -60.0f, 0.0f, 0.0f, 2.0f, -12.0f, "dB", "compressor"},
    {"compRatio", "Comp Ratio", Kind::real, 1.0f, 20.0f, 0.0f, 0.5f, 4.0f, "", "compressor"},
    {"compAttack", "Comp Attack", Kind::real, 0.1f, 100.0f, 0.0f, 0.5f, 25.0f, "ms", "compressor"},
    {"compRelease", "Comp Release", Kind::real, 0.1f, 1000.0f, 0.0f, 0.5f, 500.0f, "ms", "compressor"},
    {"compMakeup", "Comp Makeup", Kind::real, -24.0f, 24.0f, 0.0f, 2.0f, 0.0f, "dB", "compressor"},
    {"compMix", "Comp Mix", Kind::real, 0.0f, 100.0f, 0.0f, 1.0f, 100.0f, "%", "compressor"},
    {"dlyOnOff", "Delay On/Off", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, "", "delay"},
    {"dlySync", "Delay Tempo Sync", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, "", "delay"},
    {"dlyTempoTime", "Delay Time Sync", Kind::choice, 0.0f, 13.0f, 1.0f, 1.0f, 1.0f, "", "delay"},
    {"dlyTime", "Delay Time Ms", Kind::real, 100.0f, 1000.0f, 0.0f, 1.0f, 500.0f, "ms", "delay"},
    {"dlyTimeWidth", "Delay Width", Kind::real, -100.0f, 100.0f, 0.0f, 1.0f, 0.0f, "%", "delay"},
    {"dlyMode", "Delay Mode", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, "", "delay"},
    {"dlyQuality", "Delay Quality", Kind::real, 0.0f, 100.0f, 0.0f, 1.0f, 100.0f, "%", "delay"},
    {"dlyFeedback", "Delay Feedback", Kind::real, 0.0f, 110.0f, 0.0f, 1.0f, 25.0f, "%", "delay"},
    {"dlyPitch", "Delay Pitch", Kind::real, -12.0f, 12.0f, 1.0f, 1.0f, 0.0f, "", "delay"},
    {"dlyPitchFbk", "Delay Pitch Fback", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, "", "delay"},
    {"dlyModRate", "Delay Mod Rate", Kind::real, 0.1f, 20.0f, 0.0f, 0.5f, 1.0f, "Hz", "delay"},
    {"dlyModAmount", "Delay Mod Amount", Kind::real, 0.0f, 100.0f, 0.0f, 1.0f, 10.0f, "%", "delay"},
    {"dlyLowCut", "Delay Low Cut", Kind::real, 20.0f, 1000.0f, 0.0f, 0.5f, 60.0f, "Hz", "delay"},
    {"dlyHighCut", "Delay High Cut", Kind::real, 0.5f, 18.0f, 0.0f, 0.5f, 10.0f, "kHz", "delay"},
    {"dlyMix", "Delay Mix", Kind::real, 0.0f, 100.0f, 0.0f, 1.0f, 33.3f, "%", "delay"},
    {"eqOnOff", "EQ On/Off", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, "", "EQ"},
    {"eqAmount", "EQ Amount", Kind::real, 0.0f, 100.0f, 0.0f, 1.0f, 100.0f, "%", "EQ"},
    {"eqLowOnOff", "EQ Low On/Off", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, "", "EQ"},
    {"eqLowMode", "EQ Low Mode", Kind::choice, 0.0f, 2.0f, 1.0f, 1.0f, 0.0f, "", "EQ"},
    {"eqLowFreq", "EQ Low Frequency", Kind::real, 20.0f, 20000.0f, 0.0f, 0.3f, 100.0f, "Hz", "EQ"},
    {"eqLowGain", "EQ Low Gain", Kind::real, -24.0f, 24.0f, 0.0f, 1.0f, 0.0f, "dB", "EQ"},
    {"eqLowQ", "EQ Low Q", Kind::real, 0.1f, 10.0f, 0.0f, 0.5f, 1.0f, "", "EQ"},
    {"eqLowMidOnOff", "EQ Band 1 On/Off", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, "", "EQ"},
    {"eqLowMidFreq", "EQ Band 1 Frequency", Kind::real, 20.0f, 20000.0f, 0.0f, 0.3f, 300.0f, "Hz", "EQ"},
    {"eqLowMidGain", "EQ Band 1 Gain", Kind::real, -24.0f, 24.0f, 0.0f, 1.0f, 0.0f, "dB", "EQ"},
    {"eqLowMidQ", "EQ Band 1 Q", Kind::real, 0.1f, 10.0f, 0.0f, 0.5f, 1.0f, "", "EQ"},
    {"eqMidOnOff", "EQ Band 2 On/Off", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, "", "EQ"},
    {"eqMidFreq", "EQ Band 2 Frequency", Kind::real, 20.0f, 20000.0f, 0.0f, 0.3f, 750.0f, "Hz", "EQ"},
    {"eqMidGain", "EQ Band 2 Gain", Kind::real, -24.0f, 24.0f, 0.0f, 1.0f, 0.0f, "dB", "EQ"},
    {"eqMidQ", "EQ Band 2 Q", Kind::real, 0.1f, 10.0f, 0.0f, 0.5f, 1.0f, "", "EQ"},
    {"eqHighMidOnOff", "EQ Band 3 On/Off", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, "", "EQ"},
    {"eqHighMidFreq", "EQ Band 3 Frequency", Kind::real, 20.0f, 20000.0f, 0.0f, 0.3f, 2000.0f, "Hz", "EQ"},
    {"eqHighMidGain", "EQ Band 3 Gain", Kind::real, -24.0f, 24.0f, 0.0f, 1.0f, 0.0f, "dB", "EQ"},
    {"eqHighMidQ", "EQ Band 3 Q", Kind::real, 0.1f, 10.0f, 0.0f, 0.5f, 1.0f, "", "EQ"},
    {"eqHighOnOff", "EQ High On/Off", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, "", "EQ"},
    {"eqHighMode", "EQ High Mode", Kind::choice, 0.0f, 2.0f, 1.0f, 1.0f, 0.0f, "", "EQ"},
    {"eqHighFreq", "EQ High Frequency", Kind::real, 20.0f, 20000.0f, 0.0f, 0.3f, 7500.0f, "Hz", "EQ"},
    {"eqHighGain", "EQ High Gain", Kind::real, -24.0f, 24.0f, 0.0f, 1.0f, 0.0f, "dB", "EQ"},
    {"eqHighQ", "EQ High Q", Kind::real, 0.1f, 10.0f, 0.0f, 0.5f, 1.0f, "", "EQ"},
    {"outFXOnOff", "Output Master On/Off", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, "", "output"},
    {"outClipOnOff", "Output Clip On/Off", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, "", "output"},
    {"outClipMode", "Output Clipping Mode", Kind::choice, 0.0f, 5.0f, 1.0f, 1.0f, 1.0f, "", "output"},
    {"outClipHeadroom", "Clipping Threshold", Kind::real, -12.0f, 0.0f, 0.0f, 2.0f, 0.0f, "dB", "output"},
    {"outVerbOnOff", "Reverb On/Off", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, "", "output"},
    {"outVerbTone", "Reverb Tone", Kind::real, -100.0f, 100.0f, 0.0f, 1.0f, 0.0f, "%", "output"},
    {"outVerbMix", "Reverb Mix", Kind::real, 0.0f, 100.0f, 0.0f, 1.0f, 0.0f, "%", "output"},
    {"outToneOnOff", "Tone On/Off", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, "", "output"},
    {"outToneMode", "Tone Mode", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, "", "output"},
    {"outToneHigh", "Tone High", Kind::real, 0.0f, 100.0f, 0.0f, 1.0f, 50.0f, "%", "output"},
    {"outToneLow", "Tone Low", Kind::real, 0.0f, 100.0f, 0.0f, 1.0f, 50.0f, "%", "output"},
};
} // namespace
