#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The Shift fine drag of the project's sliders: pressing picks the drag sensitivity (pixels for the full
// range) from the Shift state; a change of the Shift state mid-drag restarts the drag from the pointer's
// present position, so the value goes on without a jump and the change gesture ends and begins again.
namespace FineDrag
{
// A slider without text box whose drags move the value relative to where they began (no velocity mode,
// no key to swap modes); a click does not jump.
inline void setUpRelativeDrag (juce::Slider& slider, juce::Slider::SliderStyle style)
{
    slider.setSliderStyle (style);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 1, 1);
    slider.setVelocityModeParameters (1.0, 1, 0.0, false, juce::ModifierKeys::noModifiers);
}

inline void press (juce::Slider& slider, const juce::MouseEvent& e, bool& fine, int normalPixels, int finePixels)
{
    fine = e.mods.isShiftDown();
    slider.setMouseDragSensitivity (fine ? finePixels : normalPixels);
    slider.juce::Slider::mouseDown (e);
}

inline void drag (juce::Slider& slider, const juce::MouseEvent& e, bool& fine, int normalPixels, int finePixels)
{
    if (!slider.isEnabled())
        return;

    if (e.mods.isShiftDown() != fine)
        press (slider, e, fine, normalPixels, finePixels);
    else
        slider.juce::Slider::mouseDrag (e);
}
} // namespace FineDrag

// Ends the change gesture of a slider destroyed mid-drag. Declared after the slider's parameter attachment,
// so it goes first and the host sees the gesture end while the attachment is still there.
class DragGestureCloser : private juce::Slider::Listener
{
public:
    DragGestureCloser (juce::Slider& sliderToWatch, juce::AudioProcessorParameter& parameterOfSlider)
        : slider (sliderToWatch), parameter (parameterOfSlider)
    {
        slider.addListener (this);
    }

    ~DragGestureCloser() override
    {
        slider.removeListener (this);

        if (dragging)
            parameter.endChangeGesture();
    }

private:
    void sliderValueChanged (juce::Slider*) override {}
    void sliderDragStarted (juce::Slider*) override { dragging = true; }
    void sliderDragEnded (juce::Slider*) override { dragging = false; }

    juce::Slider& slider;
    juce::AudioProcessorParameter& parameter;
    bool dragging = false;

    JUCE_DECLARE_NON_COPYABLE (DragGestureCloser)
};

// The framework slider with the Shift fine drag; its look comes from the look-and-feel and its style.
class FineTuneSilder : public juce::Slider
{
public:
    FineTuneSilder() = default;
    ~FineTuneSilder() override = default;

    void mouseDown (const juce::MouseEvent& e) override
    {
        FineDrag::press (*this, e, fineDragActive, normalDragPixels, fineDragPixels);
    }

    void mouseDrag (const juce::MouseEvent& e) override
    {
        FineDrag::drag (*this, e, fineDragActive, normalDragPixels, fineDragPixels);
    }

    int normalDragPixels = 250;
    int fineDragPixels = 2000;
    bool fineDragActive = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FineTuneSilder)
};
