#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Stand-in about screen until the real one lands.
class AboutScreen : public juce::Component
{
public:
    AboutScreen() = default;

    void mouseDown (const juce::MouseEvent&) override { setVisible (false); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
    void resized() override { scale = (float) getHeight() / designHeight; }

    float scale = 1.0f;
    float designHeight = 720.0f;
};
