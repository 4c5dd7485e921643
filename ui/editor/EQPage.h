#pragma once

#include "../../core/ParameterReferences.h"
#include "../../dsp/ResoKiller.h"
#include "../components/AttachedControls.h"
#include "../components/AttachedSliders.h"
#include "../components/ControlBackground.h"
#include "../components/CurveEditor.h"
#include "../components/Knobs.h"
#include "../components/LowHighModeSlector.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The equaliser tab: five band columns (switch, title, FREQ, Q and GAIN knobs, a mode selector on the end
// bands) and the AMOUNT slider. Keeps the curve editor's bands and handles in step with its controls.
class EQPage : public juce::Component
{
public:
    EQPage (const ParameterReferences& parameterRefs, CurveEditor& curveEditorToUse, ResoKiller& resoKillerToUse);
    ~EQPage() override;

    void paint (juce::Graphics&) override {}
    void resized() override;

    // Copies one band's controls (0 LOW ... 4 HIGH) into the curve editor and moves its handle there.
    void updateEditor (int band);

    static constexpr int bandCount = 5;

    ControlBackground background;
    float scale = 1.0f;
    juce::OwnedArray<MainKnob> knobs; // band b: 3b FREQ, 3b + 1 Q, 3b + 2 GAIN
    juce::OwnedArray<AttachedPowerButton> powerButtons;
    juce::OwnedArray<juce::Label> bandLabels;
    LowHighModeSlector lowModeSelector;
    LowHighModeSlector highModeSelector;
    std::unique_ptr<juce::ComboBoxParameterAttachment> lowModeAttachment;
    std::unique_ptr<juce::ComboBoxParameterAttachment> highModeAttachment;
    AttachedSliderVert amountSlider;
    juce::Label amountLabel;
    CurveEditor& curveEditor;
    ResoKiller& resoKiller;
    juce::StringArray bandNames;
    juce::DrawableRectangle dividers[bandCount];

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EQPage)
};
