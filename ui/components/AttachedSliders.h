#pragma once

#include "FineTuneSilder.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

// A hand-drawn vertical bar that fills upward, with the Shift fine drag.
class FineTuneSilderVert : public juce::Slider
{
public:
    FineTuneSilderVert() = default;
    ~FineTuneSilderVert() override = default;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    int dragPixels[2]{250, 2000};
    bool fineDrag = false;
    float thumbSize = 13.0f; // lowered for good to the slider's width when that is smaller
    float trackThickness = 7.0f;
    float fillThickness = 3.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FineTuneSilderVert)
};

// A hand-drawn horizontal bar that fills from its left end or, when bipolar, outward from its centre.
class FineTuneSilderBi : public juce::Slider
{
public:
    FineTuneSilderBi() = default;
    ~FineTuneSilderBi() override = default;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    int dragPixels[2]{250, 2000};
    bool fineDrag = false;
    float thumbSize = 13.0f; // lowered for good to the slider's height when that is smaller
    float trackThickness = 7.0f;
    float fillThickness = 3.0f;
    bool bipolar = true;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FineTuneSilderBi)
};

// The vertical slider bound to its parameter, filling the component.
class AttachedSliderVert : public juce::Component
{
public:
    explicit AttachedSliderVert (juce::RangedAudioParameter& parameter);
    ~AttachedSliderVert() override = default;

    void resized() override { slider.setBounds (getLocalBounds()); }

    FineTuneSilderVert slider;
    juce::SliderParameterAttachment attachment;
    DragGestureCloser gestureCloser;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AttachedSliderVert)
};

// The horizontal slider bound to its parameter, filling the component.
class AttachedSliderBi : public juce::Component
{
public:
    explicit AttachedSliderBi (juce::RangedAudioParameter& parameter);
    ~AttachedSliderBi() override = default;

    void resized() override { slider.setBounds (getLocalBounds()); }

    FineTuneSilderBi slider;
    juce::SliderParameterAttachment attachment;
    DragGestureCloser gestureCloser;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AttachedSliderBi)
};
