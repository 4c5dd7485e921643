#pragma once

#include "FineTuneSilder.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

// A rotary slider drawn as a ring knob, dragged vertically (250 px for the full range, 2000 px with Shift),
// optionally snapping to a fixed list of values.
class ModKnob : public juce::Slider
{
public:
    ModKnob();
    ~ModKnob() override = default;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    double snapValue (double attemptedValue, DragMode dragMode) override;

    // The radius of the free disc inside the ring of a knob whose square has this side, in an editor of this
    // scale (the disc's and the ring's insets follow it).
    static float innerRadiusFor (float side, float editorScale);
    // The width a line of text of font height h, centred dy below the knob's centre (above when negative), has
    // inside that ring, 1 px clear of it on either end.
    static float roomInsideRing (float side, float editorScale, float dy, float h);

    bool centredArc = false; // the arc starts at the top (bipolar look)
    bool snapEnabled = false;
    juce::Rectangle<int> bodyBounds;
    juce::Rectangle<float> bodyArea;
    juce::Rectangle<float> ringArea;
    juce::Array<double> snapPoints{50.0, 66.67, 75.0, 100.0, 125.0, 133.33, 150.0, 166.67, 175.0, 200.0};
    int dragPixels[2]{250, 2000};
    float designSize = 83.0f;
    bool fineDrag = false;
    float knobScale = 1.0f;
    float ringThickness = 5.0f;
    juce::Colour bodyColour{0xa30d0d0d};
    juce::Colour arcColour;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModKnob)
};

// The value texts of the knob assemblies, shared by MainKnob and BasicKnob.
namespace KnobText
{
// Fixed-point with decimals > 0, else the general form with six significant digits; never locale-dependent,
// never "-0.0".
juce::String number (double value, int decimals);
// A value restored from a parameter's normalised form may lie a hair below the whole number that was set:
// rounding down first adds this tolerance (1e-3 of the shown unit).
constexpr double wholeTolerance = 1.0e-3;
double wholeBelow (double value);
double highToneCurve (double percent);
double lowToneCurve (double percent);
// "99.9"/"Hz", "523"/"Hz", "1.23"/"kHz", "12.3"/"kHz".
std::pair<juce::String, juce::String> fourRanges (double frequency);
// "999.9"/"Hz", "1.00"/"kHz".
std::pair<juce::String, juce::String> twoRanges (double frequency);
// The unit's short form of a text in Hz from 1 kHz: "12000.0"/"Hz" as "12.0"/"kHz", "1500.0" as "1.50"; any
// other text as it is.
std::pair<juce::String, juce::String> shortForm (const juce::String& text, const juce::String& unit);
} // namespace KnobText

// A knob bound to a host parameter, with its name below (or beside) it and its value and unit inside it.
class MainKnob : public juce::Component
{
public:
    MainKnob (juce::RangedAudioParameter& parameter, const juce::String& name, bool nameBeside);
    ~MainKnob() override;

    void paint (juce::Graphics&) override {}
    void resized() override;

    void setValueText();
    void setTextSize (float size);

    ModKnob knob;
    juce::Label nameLabel;
    juce::Label valueLabel;
    juce::Label unitLabel;
    juce::String name;
    juce::String unit;
    juce::SliderParameterAttachment attachment;
    DragGestureCloser gestureCloser;
    bool useValueTextMode = false;
    int valueTextMode = -1;
    float scale = 1.0f;
    float textSize = 13.0f;
    bool nameBeside;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainKnob)
};

// The same assembly without a host parameter: its owner sets range and value and reacts to drags.
class BasicKnob : public juce::Component
{
public:
    BasicKnob (const juce::String& name, int decimalPlaces, const juce::String& unit);
    ~BasicKnob() override;

    void paint (juce::Graphics&) override {}
    void resized() override;

    void setValueText();
    void setTextSize (float size);

    ModKnob knob;
    juce::Label nameLabel;
    juce::Label valueLabel;
    juce::Label unitLabel;
    juce::String name;
    juce::String unit;
    bool useValueTextMode = false;
    int valueTextMode = -1;
    int decimalPlaces;
    float scale = 1.0f;
    float textSize = 13.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BasicKnob)
};
