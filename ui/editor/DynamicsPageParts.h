#pragma once

#include "../components/AttachedControls.h"
#include "../components/ControlBackground.h"
#include "../components/FFTDisplay.h"
#include "../components/Knobs.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <initializer_list>

// What the gate and compressor pages share: their knob rows, detector combo, display panel and the frame of
// their layout (panel, margins and the display in the right third).
namespace dynamicspage
{
struct KnobRow
{
    juce::RangedAudioParameter& parameter;
    const char* title;
    const char* help;
};

// The page's panel and divider, then the knobs (name below, text size 15) and the detector combo.
void build (juce::Component& page, ControlBackground& background, juce::DrawableRectangle& divider,
            juce::OwnedArray<MainKnob>& knobs, std::initializer_list<KnobRow> knobRows, AttachedCombo& combo,
            const char* comboHelp);

// The framed gradient panel and the history display above it.
void addDisplay (juce::Component& page, GradientBackground& displayBackground, juce::Component& display);

struct Frame
{
    int m, W1, H1, hT, hB;
};

// Panel over the page, the display in the right third of the inner area (one pixel inside its panel), the
// combo's scale; returns the inner area's measures.
Frame layOutFrame (juce::Component& page, float scale, ControlBackground& background,
                   GradientBackground& displayBackground, juce::Component& display, AttachedCombo& combo);
} // namespace dynamicspage
