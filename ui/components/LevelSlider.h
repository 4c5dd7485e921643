#pragma once

#include "FineTuneSilder.h"
#include "SharedLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

// Two-channel level meter: gradient bars, held peak marks and an optional threshold line. The editor's refresh
// ticks feed it the newest peaks. Without a backdrop it is buffered to an image; with one it is opaque.
class LevelMeter : public juce::Component
{
public:
    LevelMeter();
    ~LevelMeter() override = default;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Takes the peaks of both channels since the last call, `ticks` ticks of 60 Hz ago: a bar follows a rise at
    // once and falls by `decay` per tick; a peak mark holds for 60 ticks, then falls. Repaints only the rows that
    // moved; false when nothing shown moved by a pixel (or reached or left the floor).
    bool feed (float left, float right, float ticks = 1.0f);

    // The rows that differ from a former state (display levels, then peaks, of both channels): the whole width
    // between the lowest and highest bar top or peak mark that moved; empty when none moved.
    juce::Rectangle<int> areaChangedSince (const float shownBefore[4]) const;

    // What lies beneath the meter, at its size. With it the meter is opaque and not buffered: its face and outline
    // are drawn once per size into a picture, and a repaint copies what lies beneath and the face's rows and
    // paints only the bars and marks (blended as the buffered meter blends them).
    void setBackdrop (const juce::Image& image);

    float levels[2]{0.0f, 0.0f};
    float displayLevels[2]{0.0f, 0.0f};
    float peakLevels[2]{0.0f, 0.0f};
    float peakHoldTicks[2]{0.0f, 0.0f};
    float decay = 0.95f;
    juce::Rectangle<float> area;
    juce::Colour barColour;
    juce::Colour barBottomColour{0xff1e2c7f};
    juce::Colour overColour;
    juce::Colour backgroundColour;
    juce::Colour thresholdColour{0xa3a91506};
    bool showThreshold = false;
    float threshold = 1.0f;
    juce::ColourGradient gradient;

private:
    void paintFace (juce::Graphics& g) const;
    void paintBars (juce::Graphics& g) const;
    const juce::Image& ensureFace();

    juce::Image backdrop, face;
    // The levels and peaks as last repainted.
    float drawn[4]{0.0f, 0.0f, 0.0f, 0.0f};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeter)
};

// A vertical gain fader bound to its parameter, its name above it and a level meter behind it.
class LevelSlider : public juce::Component
{
public:
    LevelSlider (juce::RangedAudioParameter& parameter, const juce::String& name);
    ~LevelSlider() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // What lies beneath the fader in its window (the editor's background at its place). With it the fader is
    // opaque and paints it itself, and its meter is opaque on its part of it, so a meter frame paints nothing
    // beneath the meter.
    void setUnderlay (const juce::Image& image);

    // First, so that it outlives the slider and its value bubble.
    AltLnF altLookAndFeel;
    LevelMeter meter;
    FineTuneSilder slider;
    juce::SliderParameterAttachment attachment;
    DragGestureCloser gestureCloser;
    juce::Label nameLabel;
    float scale = 1.0f;

private:
    void updateMeterBackdrop();

    juce::Image underlay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelSlider)
};
