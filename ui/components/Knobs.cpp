#include "Knobs.h"

#include "../../core/SharedTables.h"
#include "FineTuneSilder.h"
#include "SharedLookAndFeel.h"
#include "UiHelpers.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>

ModKnob::ModKnob() : arcColour (mainHighlightColour)
{
    FineDrag::setUpRelativeDrag (*this, juce::Slider::RotaryVerticalDrag);
}

void ModKnob::mouseDown (const juce::MouseEvent& e)
{
    FineDrag::press (*this, e, fineDrag, dragPixels[0], dragPixels[1]);
}

void ModKnob::mouseDrag (const juce::MouseEvent& e)
{
    FineDrag::drag (*this, e, fineDrag, dragPixels[0], dragPixels[1]);
}

namespace
{
constexpr float knobDesignSize = 83.0f, bodyInset = 6.0f, ringInset = 2.0f;

float ringThicknessFor (float side) { return juce::jmax (2.0f, 3.0f * (side / knobDesignSize * 0.75f + 0.25f)); }
} // namespace

float ModKnob::innerRadiusFor (float side, float editorScale)
{
    return juce::jmax (0.0f, side * 0.5f - (bodyInset + ringInset) * editorScale - ringThicknessFor (side));
}

float ModKnob::roomInsideRing (float side, float editorScale, float dy, float h)
{
    // Digits and units stand in the middle 70 % of their font's height.
    const auto r = innerRadiusFor (side, editorScale);
    const auto d = std::abs (dy) + 0.35f * h;
    return r > d ? juce::jmax (0.0f, 2.0f * std::sqrt (r * r - d * d) - 2.0f) : 0.0f;
}

void ModKnob::resized()
{
    const auto side = (float)juce::jmin (getWidth(), getHeight());
    const juce::Rectangle<float> square (((float)getWidth() - side) / 2.0f, ((float)getHeight() - side) / 2.0f, side,
                                         side);

    // The disc's and the ring's insets follow the editor's scale (6 and 2 px at full size).
    const auto scale = editorScaleOf (*this);
    knobScale = side / designSize * 0.75f + 0.25f;
    ringThickness = ringThicknessFor (side);
    bodyArea = square.reduced (bodyInset * scale);
    bodyBounds = juce::Rectangle<int>::leftTopRightBottom (
        (int)std::nearbyint (bodyArea.getX()), (int)std::nearbyint (bodyArea.getY()),
        (int)std::nearbyint (bodyArea.getRight()), (int)std::nearbyint (bodyArea.getBottom()));
    ringArea = bodyArea.reduced (ringInset * scale);
}

void ModKnob::paint (juce::Graphics& g)
{
    const auto rotary = getRotaryParameters();
    const auto p = (float)valueToProportionOfLength (getValue());
    const auto fromAngle = centredArc ? juce::MathConstants<float>::twoPi : rotary.startAngleRadians;
    const auto toAngle = rotary.startAngleRadians + p * (rotary.endAngleRadians - rotary.startAngleRadians);

    g.setColour (bodyColour);
    g.fillEllipse (bodyArea);
    LookAndFeelDrawing::drawKnobRing (g, ringArea, bodyBounds.toFloat().getCentre(), ringThickness, fromAngle, toAngle,
                                      arcColour);
}

double ModKnob::snapValue (double v, DragMode)
{
    if (!snapEnabled || fineDrag || v <= 0.0 || snapPoints.isEmpty())
        return v;

    for (const auto point : snapPoints)
    {
        if (v - 15.0 < point && point < v + 15.0)
            return point;

        if (point >= v)
            break;
    }

    return v;
}

namespace KnobText
{
juce::String number (double value, int decimals)
{
    // A value that prints as zero never shows a minus sign.
    const auto step = decimals > 0 ? std::pow (10.0, -decimals) : 0.0;

    if (value == 0.0 || (decimals > 0 && std::abs (value) < 0.5 * step))
        value = 0.0;

    std::ostringstream stream;
    stream.imbue (std::locale::classic());

    if (decimals > 0)
        stream << std::fixed << std::setprecision (decimals);

    stream << value;
    return stream.str();
}

double roundedTo (double value, int decimals)
{
    const auto factor = std::pow (10.0, decimals);
    return std::round (value * factor) / factor;
}

double wholeBelow (double value) { return std::floor (value + wholeTolerance); }

double highToneCurve (double v) { return 8.1758 * std::pow (2.0, (v * 0.01 * 55.0196 + 83.2131) / 12.0); }

double lowToneCurve (double v) { return 8.1758 * std::pow (2.0, (v * 0.01 * 91.7263 + 3.4868) / 12.0); }

// Each range is chosen by the value as it would be printed, so 99.99 reads "100", not "100.0".
std::pair<juce::String, juce::String> fourRanges (double f)
{
    if (roundedTo (f, 1) < 100.0)
        return {number (f, 1), "Hz"};

    // Values from 99.95 print as 100 here, as they would with one decimal.
    if (wholeBelow (f) < 1000.0)
        return {number (std::max (100.0, wholeBelow (f)), 0), "Hz"};

    if (roundedTo (f / 1000.0, 2) < 10.0)
        return {number (f / 1000.0, 2), "kHz"};

    return {number (f / 1000.0, 1), "kHz"};
}

std::pair<juce::String, juce::String> twoRanges (double f)
{
    if (roundedTo (f, 1) < 1000.0)
        return {number (f, 1), "Hz"};

    return {number (f / 1000.0, 2), "kHz"};
}

std::pair<juce::String, juce::String> shortForm (const juce::String& text, const juce::String& unit)
{
    const auto f = text.getDoubleValue();

    if (unit != "Hz" || !(f >= 1000.0))
        return {text, unit};

    return {number (f / 1000.0, roundedTo (f / 1000.0, 2) < 10.0 ? 2 : 1), "kHz"};
}
} // namespace KnobText

namespace
{
juce::String decibelsFromPercent (double v) { return KnobText::number (v * 0.01 * 24.0 - 12.0, 1); }

void applyKnobFonts (juce::Label& nameLabel, juce::Label& valueLabel, juce::Label& unitLabel, float height)
{
    uihelpers::setFontIfDifferent (nameLabel, juce::Font (height, juce::Font::bold));
    uihelpers::setFontIfDifferent (valueLabel, juce::Font (height));
    uihelpers::setFontIfDifferent (unitLabel, juce::Font (height));
}

// The width a label's text has: its room inside its margins and, inside a knob, inside the ring at the line's
// height (the value above the unit, or alone in the middle).
float textRoom (const juce::Label& label, const ModKnob& knob, float scale, float dy, float h)
{
    auto room = (float)label.getBorderSize().subtractedFrom (label.getLocalBounds()).getWidth();
    const auto side = (float)juce::jmin (knob.getWidth(), knob.getHeight());

    if (side > 0.0f)
        room = juce::jmin (room, ModKnob::roomInsideRing (side, scale, dy, h));

    return room;
}

// The height a text of this font height takes in this room: its own, or smaller so that it fits.
float fittedHeight (const juce::String& text, float height, float room)
{
    const auto needed = juce::Font (height).getStringWidthFloat (text);
    return room > 0.0f && needed > room ? height * 0.97f * room / needed : height;
}

// A label's font: the assembly's text height, or smaller when the text would not fit its room, so that no digit
// is ever cut or hidden by the ring.
void fitFont (juce::Label& label, float height, float room)
{
    uihelpers::setFontIfDifferent (label, juce::Font (fittedHeight (label.getText(), height, room)));
}

// Vertical places of the value and unit lines from the knob's centre, for text of height h.
float valueLineOffset (bool withUnit, float h) { return withUnit ? -0.5f * h : 0.0f; }
float unitLineOffset (float h) { return 0.5f * h; }

// The smallest font height at which glyphs stay legible.
constexpr float smallestTextHeight = 6.0f;

// Inside a knob the value and unit labels keep clear of the ring by 14 px, and their text of the labels' sides
// by 5 px, at full size; both scale with the editor.
constexpr float innerLabelInset = 14.0f, innerLabelMargin = 5.0f;

// The side of the knob's square in an assembly of this size, as the assemblies lay it out (the name below it, or
// beside it).
float knobSideIn (float width, float height, bool nameBeside, float textHeight)
{
    if (nameBeside)
        return juce::jmin (width - std::floor (width / 2.0f), height);

    const auto nameH = std::floor (textHeight + 2.0f);
    return juce::jmax (0.0f, juce::jmin (width - 6.0f, height - juce::jmin (height, nameH) - 6.0f));
}

// Whether a text in the long form shows legibly in this knob at the smallest editor size (half): then it shows in
// the long form at every size, else in the short form at every size.
bool longFormFitsAtHalfSize (const ModKnob& knob, const juce::String& text, bool withUnit, bool nameBeside,
                             float height, float scale)
{
    const auto* assembly = knob.getParentComponent();

    if (assembly == nullptr || knob.getWidth() <= 0 || scale <= 0.0f)
        return true;

    // The assembly and its fonts scale with the editor; the layout's pixel insets do not.
    const auto halfScale = juce::jmin (scale, 0.5f);
    const auto half = halfScale / scale;
    const auto halfHeight = height * half;
    const auto side =
        knobSideIn ((float)assembly->getWidth() * half, (float)assembly->getHeight() * half, nameBeside, halfHeight);
    const auto labelRoom = side - 2.0f * (float)juce::roundToInt (innerLabelInset * halfScale) -
                           2.0f * std::floor (innerLabelMargin * halfScale);
    const auto room = juce::jmin (
        labelRoom, ModKnob::roomInsideRing (side, halfScale, valueLineOffset (withUnit, halfHeight), halfHeight));
    // With a tenth to spare, so that layout rounding at one size or another never flips the decision.
    return fittedHeight (text, halfHeight, room) >= 1.1f * juce::jmin (halfHeight, smallestTextHeight);
}

// A text whose long form would not show legibly at half size takes its unit's short form ("12000.0 Hz" as
// "12.0 kHz") at every size, so a knob reads alike however large the window is.
void showValueText (const ModKnob& knob, juce::Label& valueLabel, juce::Label& unitLabel, const juce::String& text,
                    const juce::String& unit, float height, float scale, bool nameBeside = false)
{
    const bool withUnit = unit.isNotEmpty();
    const auto shown = longFormFitsAtHalfSize (knob, text, withUnit, nameBeside, height, scale)
                           ? std::make_pair (text, unit)
                           : KnobText::shortForm (text, unit);
    valueLabel.setText (shown.first, juce::dontSendNotification);
    fitFont (valueLabel, height, textRoom (valueLabel, knob, scale, valueLineOffset (withUnit, height), height));

    if (shown.second.isNotEmpty())
    {
        unitLabel.setText (shown.second, juce::dontSendNotification);
        fitFont (unitLabel, height, textRoom (unitLabel, knob, scale, unitLineOffset (height), height));
    }
}

// Value and unit inside the knob, below one another; the value alone when there is no unit.
void layoutInnerLabels (const juce::Rectangle<int>& knobBounds, juce::Label& valueLabel, juce::Label& unitLabel,
                        const juce::String& unit, float scale, float h)
{
    const auto inner = knobBounds.reduced (juce::jmax (0, juce::roundToInt (innerLabelInset * scale)));
    // The sides' margins scale too, or they would take the text's room at half size. The text is centred in the
    // label's whole height, which holds the font.
    const auto margin = (int)(innerLabelMargin * scale);
    const juce::BorderSize<int> margins (0, margin, 0, margin);

    for (auto* label : {&valueLabel, &unitLabel})
        if (label->getBorderSize() != margins)
            label->setBorderSize (margins);

    if (unit.isEmpty())
    {
        valueLabel.setBounds (inner);
        return;
    }

    const auto block = (int)((h + 1.0f) * 2.0f);
    const auto valueH = juce::jmin (block, (int)(h + 2.0f));
    valueLabel.setBounds (inner.getX(), inner.getY() + (inner.getHeight() - block) / 2, inner.getWidth(), valueH);
    unitLabel.setBounds (inner.getX(), valueLabel.getBottom(), inner.getWidth(), block - valueH);
}

// The name in the assembly's bold font, narrowed or lowered where its box is too small to hold it whole.
void fitNameFont (juce::Label& nameLabel, float height)
{
    uihelpers::setFontIfDifferent (nameLabel, uihelpers::fittedFont (nameLabel, juce::Font (height, juce::Font::bold)));
}

// The knob square (or one pixel longer) above the name.
void layoutNameBelow (juce::Component& owner, ModKnob& knob, juce::Label& nameLabel, float textHeight)
{
    const auto w = owner.getWidth();
    const auto h = owner.getHeight();
    const auto nameH = (int)(textHeight + 2.0f);

    juce::Rectangle<int> area (3, 3, juce::jmax (0, w - 6), juce::jmax (0, h - juce::jmin (h, nameH) - 6));
    const auto half = std::abs (area.getWidth() - area.getHeight()) / 2;

    if (area.getWidth() > area.getHeight())
        area = area.withTrimmedLeft (half).withTrimmedRight (half);
    else
        area = area.withTrimmedTop (half).withTrimmedBottom (half);

    knob.setBounds (area);
    nameLabel.setBounds (area.getX(), area.getBottom(), area.getWidth(), nameH);
    fitNameFont (nameLabel, textHeight);
}

// Last steps of both assemblies' construction: value text, callbacks, fonts, children, size.
template <typename Assembly>
void finishAssembly (Assembly& assembly)
{
    assembly.setValueText();
    assembly.knob.onValueChange = [&assembly] { assembly.setValueText(); };
    assembly.setTextSize (13.0f);

    assembly.addAndMakeVisible (assembly.knob);
    assembly.addAndMakeVisible (assembly.valueLabel);
    assembly.addAndMakeVisible (assembly.nameLabel);
    assembly.setSize (100, 100);
}

template <typename Assembly>
void setAssemblyTextSize (Assembly& assembly, float size)
{
    assembly.textSize = size;
    applyKnobFonts (assembly.nameLabel, assembly.valueLabel, assembly.unitLabel, assembly.textSize * assembly.scale);
    assembly.resized();
}

void setUpLabels (juce::Label& valueLabel, juce::Label& unitLabel)
{
    valueLabel.setJustificationType (juce::Justification::centred);
    valueLabel.setInterceptsMouseClicks (false, false);
    unitLabel.setJustificationType (juce::Justification::centred);
    unitLabel.setInterceptsMouseClicks (false, false);
}
} // namespace

MainKnob::MainKnob (juce::RangedAudioParameter& parameter, const juce::String& nameText, bool isNameBeside)
    : name ((nameText.isEmpty() ? parameter.getName (100) : nameText).toUpperCase())
    , unit (parameter.getLabel())
    , attachment (parameter, knob)
    , gestureCloser (knob, parameter)
    , nameBeside (isNameBeside)
{
    nameLabel.setText (name, juce::dontSendNotification);
    nameLabel.setJustificationType (nameBeside ? juce::Justification::centredRight : juce::Justification::centredTop);
    setUpLabels (valueLabel, unitLabel);

    if (unit.isNotEmpty())
    {
        unitLabel.setText (unit, juce::dontSendNotification);
        addAndMakeVisible (unitLabel);
    }

    finishAssembly (*this);
}

MainKnob::~MainKnob() = default;

void MainKnob::setValueText()
{
    const auto v = knob.getValue();

    if (!useValueTextMode)
    {
        showValueText (knob, valueLabel, unitLabel, knob.getTextFromValue (v), unit, textSize * scale, scale,
                       nameBeside);
        return;
    }

    std::pair<juce::String, juce::String> text;

    switch (valueTextMode)
    {
    case 0:
    case 1:
        text = {decibelsFromPercent (v), "dB"};
        break;
    case 2:
        text = KnobText::fourRanges (v);
        break;
    case 3:
        text = KnobText::twoRanges (KnobText::highToneCurve (v));
        break;
    case 4:
        text = KnobText::fourRanges (KnobText::lowToneCurve (v));
        break;
    default:
        text = {knob.getTextFromValue (v), unit};
        break;
    }

    unit = text.second;
    showValueText (knob, valueLabel, unitLabel, text.first, unit, textSize * scale, scale, nameBeside);
}

void MainKnob::setTextSize (float size) { setAssemblyTextSize (*this, size); }

void MainKnob::resized()
{
    if (nameBeside)
    {
        const auto w = getWidth();
        const auto h = getHeight();
        nameLabel.setBounds (0, 0, w / 2, h);
        knob.setBounds (w / 2, 0, juce::jmin (w - w / 2, h), h);
        fitNameFont (nameLabel, textSize * scale);
    }
    else
    {
        layoutNameBelow (*this, knob, nameLabel, textSize * scale);
    }

    layoutInnerLabels (knob.getBounds(), valueLabel, unitLabel, unit, scale, textSize * scale);
    // Whether the full text fits depends on the new size.
    setValueText();
}

BasicKnob::BasicKnob (const juce::String& nameText, int decimals, const juce::String& unitText)
    : name (nameText.toUpperCase()), unit (unitText), decimalPlaces (decimals)
{
    nameLabel.setText (name, juce::dontSendNotification);
    nameLabel.setJustificationType (juce::Justification::centredTop);
    setUpLabels (valueLabel, unitLabel);

    addChildComponent (unitLabel);
    unitLabel.setVisible (unit.isNotEmpty());
    unitLabel.setText (unit, juce::dontSendNotification);

    finishAssembly (*this);
}

BasicKnob::~BasicKnob() = default;

void BasicKnob::setValueText()
{
    const auto v = knob.getValue();

    if (!useValueTextMode)
    {
        showValueText (knob, valueLabel, unitLabel, KnobText::number ((float)v, decimalPlaces), unit, textSize * scale,
                       scale);
        return;
    }

    std::pair<juce::String, juce::String> text;

    switch (valueTextMode)
    {
    case 0:
    case 1:
        text = {decibelsFromPercent (v), "dB"};
        break;
    case 2:
        text = KnobText::twoRanges (KnobText::lowToneCurve (v));
        break;
    case 3:
        text = KnobText::twoRanges (KnobText::highToneCurve (v));
        break;
    case 4:
        text = {KnobText::number (v * 0.01 * -12.0, 1), "dB"};
        break;
    default:
        text = {KnobText::number ((float)(v * 0.01), 2), unit};
        break;
    }

    unit = text.second;
    showValueText (knob, valueLabel, unitLabel, text.first, unit, textSize * scale, scale);
}

void BasicKnob::setTextSize (float size) { setAssemblyTextSize (*this, size); }

void BasicKnob::resized()
{
    layoutNameBelow (*this, knob, nameLabel, textSize * scale);
    layoutInnerLabels (knob.getBounds(), valueLabel, unitLabel, unit, scale, textSize * scale);
    // Whether the full text fits depends on the new size.
    setValueText();
}
