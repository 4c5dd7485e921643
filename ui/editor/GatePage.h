#pragma once

#include "../../core/ParameterReferences.h"
#include "../components/AttachedControls.h"
#include "../components/ControlBackground.h"
#include "../components/FFTDisplay.h"
#include "../components/HistoryDisplays.h"
#include "../components/Knobs.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The noise gate's tab: detector source, threshold/ratio/attack/release, the key's RATE and WIDTH (tempo
// sources) or HP and LP (the others) in one place, and the gate's level history on the right.
class GatePage : public juce::Component
{
public:
    explicit GatePage (const ParameterReferences& parameterRefs);
    ~GatePage() override;

    void paint (juce::Graphics&) override {}
    void resized() override;

    enum KnobIndex
    {
        threshold,
        ratio,
        attack,
        release,
        rate,
        width,
        highPass,
        lowPass
    };

    float scale = 1.0f;
    ControlBackground background;
    juce::DrawableRectangle divider;
    juce::OwnedArray<MainKnob> knobs;
    AttachedCombo detectorCombo;
    GradientBackground gateDisplayBackground;
    GateDisplay gateDisplay;

private:
    void applyKeyVisibility();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GatePage)
};
