#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Scrolling graph of the gate's input and output levels (square-root amplitude, 1 at the top edge).
// Index 0 is the newest entry, drawn at the left edge.
class GateDisplay : public juce::Component
{
public:
    GateDisplay() = default;

    void paint (juce::Graphics& g) override;

    // Scrolls in one tick's input and output levels (as the processor publishes them) and repaints when that
    // changed the graph; false when it did not.
    bool push (float inputLevel, float outputLevel);

    int historySize = 256;
    float historyScale = 255.0f;
    float inputHistory[256]{};
    float outputHistory[256]{};

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GateDisplay)
};

// The compressor's input and output levels and its gain, smoothed from right to left.
class CompDisplay : public juce::Component
{
public:
    // Entries not yet filled mean no reduction: gain 1.
    CompDisplay() { std::fill (std::begin (gainHistory), std::end (gainHistory), 1.0f); }

    void paint (juce::Graphics& g) override;

    // As GateDisplay::push, with the tick's smallest gain as well.
    bool push (float inputLevel, float outputLevel, float gain);

    int historySize = 256;
    float historyScale = 255.0f;
    float inputHistory[256]{};
    float outputHistory[256]{};
    float gainHistory[256];

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompDisplay)
};
