#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The part of the rendered impulse that is used, as fractions of the stretched impulse.
struct ImpulseSegment
{
    float start = 0.0f;
    float end = 1.0f;
    float fadeIn = 0.0f;  // fraction of half the segment
    float fadeOut = 0.0f; // fraction of half the segment
    bool reverse = false;
};

struct ShapedImpulse
{
    juce::AudioBuffer<float> buffer; // two channels, trimmed and normalised
    int segmentLength = 0;           // samples cut from the stretched impulse, before trimming
};

namespace impulse_shaping
{
// Samples below this magnitude at the end of both channels are trimmed (-96 dBFS).
constexpr float trimThreshold = 1.5848932e-5f;
// The louder channel ends with this root-sum-square.
constexpr double targetLevel = 0.125;

// Cuts [start, end) of the stretched impulse (the mirrored range, played backwards, when reversed),
// applies the fades, trims trailing silence and normalises the energy.
ShapedImpulse shapeImpulse (const juce::AudioBuffer<float>& stretched, const ImpulseSegment& segment);

// The steps of shapeImpulse, in place on a two-channel segment.
void applyFades (juce::AudioBuffer<float>& segment, float fadeIn, float fadeOut);
void trimTrailingSilence (juce::AudioBuffer<float>& segment);
void normaliseEnergy (juce::AudioBuffer<float>& segment);
} // namespace impulse_shaping
