/*
 * Defines the label lists, the beat-length factors that pair index by index with three of those
 * lists, the effect-type enumeration and the colours. Each variable is inline, so every
 * translation unit that includes the header shares one object of each.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

// Label lists (also the items of the choice parameters), beat-length tables and the palette.
// Indices are stored in presets and host state, so the order of every list is fixed.

enum class EffectType : int
{
    eq = 0,
    gate = 1,
    convolution = 2,
    delay = 3,
    compressor = 4,
    mix = 5,
    output = 6
};

// Must equal the number of EffectType enumerators; nothing checks this, so adding a type means
// changing both.
constexpr int numEffectTypes = 7;

inline const juce::StringArray gateSideChainModeNames{"Internal", "Dry Signal", "Tempo", "Tempo (off-beat)",
                                                      "External"};

inline const juce::StringArray compSideChainModeNames{"Internal", "Dry Signal", "External"};

// Runs from longest to shortest; gateRateFactor at the same index gives the length, e.g. index 5,
// "1/4T", is 2/3 of a beat.
inline const juce::StringArray gateRateLabel{"1/1",  "1/2",  "3/8",  "1/4",  "3/16",  "1/4T", "1/8",
                                             "3/32", "1/8T", "1/16", "3/64", "1/16T", "1/32", "1/32T"};

// The gate list in reverse, shortest first, paired with pitchDelayFactor by index.
inline const juce::StringArray pitchDelayRateLabel{"1/32T", "1/32", "1/16T", "3/64", "1/16", "1/8T", "3/32",
                                                   "1/8",   "1/4T", "3/16",  "1/4",  "3/8",  "1/2",  "1/1"};

// The pitch-delay list with "off" in front, so each rate sits one index later and preDelayFactor
// starts with -1.
inline const juce::StringArray preDelayRateLabel{"off", "1/32T", "1/32", "1/16T", "3/64", "1/16", "1/8T", "3/32",
                                                 "1/8", "1/4T",  "3/16", "1/4",   "3/8",  "1/2",  "1/1"};

inline const juce::StringArray clippingModeNames{"Saturation",    "Soft Clip",    "Hard Clip",
                                                 "HQ Saturation", "HQ Soft Clip", "HQ Hard Clip"};

inline const juce::StringArray reverbNames{"Plate",   "Spring",      "Ambience",    "Studio",
                                           "Library", "Sound Stage", "Concert Hall"};

inline const juce::StringArray eqModeNames{"Shelf", "Filter 6dB", "Filter 12dB"};

// Lengths in quarter-note beats: a/b lasts 4a/b, a triplet two thirds of that.
inline constexpr std::array<float, 14> gateRateFactor{4.0f,        2.0f,        1.5f,   1.0f,        0.75f,
                                                      2.0f / 3.0f, 0.5f,        0.375f, 1.0f / 3.0f, 0.25f,
                                                      0.1875f,     1.0f / 6.0f, 0.125f, 1.0f / 12.0f};

// Index 9 is "3/16" here and gives 4 × 3/16 = 0.75 beats.
inline constexpr std::array<float, 14> pitchDelayFactor{1.0f / 12.0f, 0.125f, 1.0f / 6.0f, 0.1875f,     0.25f,
                                                        1.0f / 3.0f,  0.375f, 0.5f,        2.0f / 3.0f, 0.75f,
                                                        1.0f,         1.5f,   2.0f,        4.0f};

// -1 marks "off": no pre-delay.
inline constexpr std::array<float, 15> preDelayFactor{-1.0f, 1.0f / 12.0f, 0.125f, 1.0f / 6.0f, 0.1875f,
                                                      0.25f, 1.0f / 3.0f,  0.375f, 0.5f,        2.0f / 3.0f,
                                                      0.75f, 1.0f,         1.5f,   2.0f,        4.0f};

inline const juce::Colour mainHighlightColour{0xff96bbef};
inline const juce::Colour secondHighlightColour{0xff507cb9};
inline const juce::Colour intenseColour{0xff203cb2};
inline const juce::Colour variationColour{0xffc71585};
// Derived at static initialisation: halfway between two colours, then brightened by 0.1.
inline const juce::Colour knobRingColour =
    juce::Colour (0xff282828).interpolatedWith (juce::Colour (0xff1c2039), 0.5f).brighter (0.1f);
inline const juce::Colour lightOutlineColour{0xff1e2328};
