#pragma once

#include "../../core/ParameterReferences.h"
#include "../components/AttachedControls.h"
#include "../components/ControlBackground.h"
#include "../components/FFTDisplay.h"
#include "../components/HistoryDisplays.h"
#include "../components/Knobs.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The compressor's tab: detector source with its HP and LP filter knobs, a three-column grid of the dynamics
// knobs, and the compressor's level and gain history on the right.
class CompressorPage : public juce::Component
{
public:
    explicit CompressorPage (const ParameterReferences& parameterRefs);
    ~CompressorPage() override = default;

    void paint (juce::Graphics&) override {}
    void resized() override;

    enum KnobIndex
    {
        threshold,
        ratio,
        attack,
        release,
        makeup,
        mix,
        highPass,
        lowPass
    };

    float scale = 1.0f;
    ControlBackground background;
    juce::DrawableRectangle divider;
    juce::OwnedArray<MainKnob> knobs;
    AttachedCombo detectorCombo;
    GradientBackground compDisplayBackground;
    CompDisplay compDisplay;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompressorPage)
};
