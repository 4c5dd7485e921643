#include "AttachedSliders.h"

#include "../../core/SharedTables.h"
#include "FineTuneSilder.h"
#include "SharedLookAndFeel.h"

namespace
{
juce::Colour fillColourOf (const juce::Slider& slider)
{
    return slider.isColourSpecified (juce::Slider::thumbColourId) ? slider.findColour (juce::Slider::thumbColourId)
                                                                  : mainHighlightColour;
}

void setUpAttachedSlider (juce::Component& owner, juce::Slider& slider, juce::Slider::SliderStyle style,
                          const juce::RangedAudioParameter& parameter)
{
    FineDrag::setUpRelativeDrag (slider, style);
    owner.addAndMakeVisible (slider);
    slider.setTextValueSuffix (" " + parameter.getLabel());
}
} // namespace

void FineTuneSilderVert::mouseDown (const juce::MouseEvent& e)
{
    FineDrag::press (*this, e, fineDrag, dragPixels[0], dragPixels[1]);
}

void FineTuneSilderVert::mouseDrag (const juce::MouseEvent& e)
{
    FineDrag::drag (*this, e, fineDrag, dragPixels[0], dragPixels[1]);
}

void FineTuneSilderVert::paint (juce::Graphics& g)
{
    const auto w = (float)getWidth();
    const auto h = (float)getHeight();
    const auto p = (float)valueToProportionOfLength (getValue());

    if (thumbSize > w)
        thumbSize = w;

    const auto cx = w / 2.0f;
    g.setColour (juce::Colour (LookAndFeelDrawing::trackDark));
    g.fillRoundedRectangle (cx - trackThickness / 2.0f, 0.0f, trackThickness, h, 3.0f);

    const auto f = (h - 6.0f) * p;
    g.setColour (fillColourOf (*this));
    g.fillRoundedRectangle (cx - fillThickness / 2.0f, h - f - 3.0f, fillThickness, f, 3.0f);

    LookAndFeelDrawing::drawThumb (g, {cx, (h - thumbSize) * (1.0f - p) + thumbSize / 2.0f}, thumbSize);
}

void FineTuneSilderBi::mouseDown (const juce::MouseEvent& e)
{
    FineDrag::press (*this, e, fineDrag, dragPixels[0], dragPixels[1]);
}

void FineTuneSilderBi::mouseDrag (const juce::MouseEvent& e)
{
    FineDrag::drag (*this, e, fineDrag, dragPixels[0], dragPixels[1]);
}

void FineTuneSilderBi::paint (juce::Graphics& g)
{
    const auto w = (float)getWidth();
    const auto h = (float)getHeight();
    const auto p = (float)valueToProportionOfLength (getValue());

    if (thumbSize > h)
        thumbSize = h;

    const auto cy = h / 2.0f;
    const auto thumbX = (w - thumbSize) * p + thumbSize / 2.0f;
    const auto fillStart = bipolar ? juce::jmin (w / 2.0f, thumbX) : 3.0f;
    const auto fillWidth = bipolar ? std::abs (thumbX - w / 2.0f) : (w - 6.0f) * p;

    g.setColour (juce::Colour (LookAndFeelDrawing::trackDark));
    g.fillRoundedRectangle (0.0f, cy - trackThickness / 2.0f, w, trackThickness, 3.0f);

    g.setColour (fillColourOf (*this));
    g.fillRect (fillStart, cy - fillThickness / 2.0f, fillWidth, fillThickness);

    LookAndFeelDrawing::drawThumb (g, {thumbX, cy}, thumbSize);
}

AttachedSliderVert::AttachedSliderVert (juce::RangedAudioParameter& parameter) : attachment (parameter, slider), gestureCloser (slider, parameter)
{
    setUpAttachedSlider (*this, slider, juce::Slider::RotaryVerticalDrag, parameter);
}

AttachedSliderBi::AttachedSliderBi (juce::RangedAudioParameter& parameter) : attachment (parameter, slider), gestureCloser (slider, parameter)
{
    setUpAttachedSlider (*this, slider, juce::Slider::RotaryHorizontalDrag, parameter);
}
