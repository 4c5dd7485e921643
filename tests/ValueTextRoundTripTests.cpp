#include "UiTestSupport.h"

#include "processor/PluginProcessor.h"
#include "ui/components/Knobs.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

using namespace UiTest;

// Every value text a knob shows for a value restored from its parameter's normalised form (as a host sets
// it) reads the whole number that was set, in every text mode over the mode's whole range.
namespace
{
class ValueTextRoundTripTest : public UiFixture
{
protected:
    AmbrelAudioProcessor processor;
    const AmbrelAudioProcessor::ParameterReferences& params = processor.parameterReferences;
};

struct Expectation
{
    double value; // in the knob's units, before the round trip
    juce::String text;
    juce::String unit;
};

// n / 10^decimals written with integer arithmetic only, never "-0.0".
juce::String fixedText (long long n, int decimals)
{
    long long divisor = 1;

    for (int i = 0; i < decimals; ++i)
        divisor *= 10;

    const auto magnitude = n < 0 ? -n : n;
    auto text = juce::String (n < 0 ? "-" : "") + juce::String (magnitude / divisor);

    if (decimals > 0)
        text << "." << juce::String (magnitude % divisor).paddedLeft ('0', decimals);

    return text;
}

// A parameter set to value the way a host does it: the normalised value, then the listeners.
void setAsHost (juce::RangedAudioParameter& parameter, double value)
{
    const auto normalised = parameter.convertTo0to1 ((float)value);
    parameter.setValue (normalised);
    parameter.sendValueChangedMessageToListeners (normalised);
}

// The frequencies a text shows, range by range: whole steps of stepHz from first to last, printed as the step
// count with decimals places in unit.
struct FrequencyRange
{
    long long first, last;
    double stepHz;
    int decimals;
    const char* unit;
};

// The four-range text: tenths of Hz below 100 Hz, whole Hz below 1 kHz, 10 Hz below 10 kHz, then 100 Hz.
const std::vector<FrequencyRange> fourRangeSteps{
    {0, 999, 0.1, 1, "Hz"}, {100, 999, 1.0, 0, "Hz"}, {100, 999, 10.0, 2, "kHz"}, {100, 240, 100.0, 1, "kHz"}};

// The two-range text: tenths of Hz below 1 kHz, then 10 Hz steps.
const std::vector<FrequencyRange> twoRangeSteps{{0, 9999, 0.1, 1, "Hz"}, {100, 2400, 10.0, 2, "kHz"}};

// Every frequency of the ranges that lies in [from, to], set through valueOf (the knob's value for it).
template <typename Mapping>
void addFrequencies (std::vector<Expectation>& out, const std::vector<FrequencyRange>& ranges, double from, double to,
                     Mapping valueOf)
{
    for (const auto& range : ranges)
        for (auto k = range.first; k <= range.last; ++k)
        {
            const auto f = (double)k * range.stepHz;

            if (f >= from - 1.0e-9 && f <= to + 1.0e-9)
                out.push_back ({valueOf (f), fixedText (k, range.decimals), range.unit});
        }
}

// Percent for a tone-curve frequency: the inverse of 8.1758 × 2^((p × 0.01 × span + offset) / 12).
double percentForLowTone (double f) { return (12.0 * std::log2 (f / 8.1758) - 3.4868) / 91.7263 * 100.0; }

double percentForHighTone (double f) { return (12.0 * std::log2 (f / 8.1758) - 83.2131) / 55.0196 * 100.0; }

// Decibels in tenths from -12.0 to 12.0, shown by modes 0 and 1 from a percentage.
void addDecibelsFromPercent (std::vector<Expectation>& out)
{
    for (long long d = -120; d <= 120; ++d)
        out.push_back ({((double)d / 10.0 + 12.0) / 24.0 * 100.0, fixedText (d, 1), "dB"});
}

struct ModeCase
{
    const char* name;
    int mode;
    std::vector<Expectation> expectations;
};

template <typename Assembly>
void expectTexts (Assembly& assembly, const ModeCase& c, const std::function<void (double)>& setValue)
{
    assembly.useValueTextMode = c.mode != -2;
    assembly.valueTextMode = c.mode;
    int failures = 0;

    for (const auto& e : c.expectations)
    {
        setValue (e.value);
        assembly.setValueText();
        // A text that would not show legibly at the smallest editor size takes its unit's short form at every size
        // ("1004.9 Hz" as "1.00 kHz"), rounded from the text meant.
        const std::pair<juce::String, juce::String> shown{
            assembly.valueLabel.getText(), assembly.unit.isEmpty() ? juce::String() : assembly.unitLabel.getText()};
        const bool same = shown == std::make_pair (e.text, e.unit) || shown == KnobText::shortForm (e.text, e.unit);
        EXPECT_TRUE (same) << c.name << ": set " << e.value << ", expected \"" << e.text << " " << e.unit
                           << "\", shown \"" << shown.first << " " << shown.second << "\"";

        if (!same && ++failures > 10)
            break;
    }

    EXPECT_GT (c.expectations.size(), 20u) << c.name;
}
} // namespace

TEST_F (ValueTextRoundTripTest, MainKnobModesShowTheWholeNumberSetThroughTheParameter)
{
    const auto identity = [] (double f) { return f; };
    std::vector<ModeCase> cases;

    cases.push_back ({"mode 2 (EQ frequency)", 2, {}});
    addFrequencies (cases.back().expectations, fourRangeSteps, 20.0, 20000.0, identity);
    // The defaults the issue saw read a hair low.
    for (const auto& [f, text, unit] : {std::tuple{750.0, "750", "Hz"}, {1000.0, "1.00", "kHz"}, {100.0, "100", "Hz"}})
        cases.back().expectations.push_back ({f, text, unit});

    cases.push_back ({"mode 0 (dB from percent)", 0, {}});
    addDecibelsFromPercent (cases.back().expectations);
    cases.push_back ({"mode 1 (dB from percent)", 1, {}});
    addDecibelsFromPercent (cases.back().expectations);

    cases.push_back ({"mode 3 (high tone curve)", 3, {}});
    addFrequencies (cases.back().expectations, twoRangeSteps, KnobText::highToneCurve (0.0),
                    KnobText::highToneCurve (100.0), percentForHighTone);
    cases.push_back ({"mode 4 (low tone curve)", 4, {}});
    addFrequencies (cases.back().expectations, fourRangeSteps, KnobText::lowToneCurve (0.0),
                    KnobText::lowToneCurve (100.0), percentForLowTone);

    MainKnob frequencyKnob (params.eqLowFreq, {}, false);
    MainKnob toneKnob (params.outToneLow, {}, false);

    for (const auto& c : cases)
    {
        auto& knob = c.mode == 2 ? frequencyKnob : toneKnob;
        auto& parameter = c.mode == 2 ? params.eqLowFreq : params.outToneLow;
        expectTexts (knob, c, [&] (double v) { setAsHost (parameter, v); });
    }
}

// Without a text mode a knob shows its parameter's own text: one decimal, never "-0.0", for every float
// parameter over its whole range (tenths, thinned to at most about 4000 per parameter).
TEST_F (ValueTextRoundTripTest, ParameterTextsShowTheTenthSetThroughTheParameter)
{
    int tested = 0;

    for (auto* p : processor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (p);

        if (parameter == nullptr)
            continue;

        const auto& range = parameter->getNormalisableRange();
        const auto first = (long long)std::ceil (range.start * 10.0f - 1.0e-3f);
        const auto last = (long long)std::floor (range.end * 10.0f + 1.0e-3f);
        // A stepped parameter is set in its steps (in tenths).
        const auto step =
            range.interval > 0.0f ? juce::jmax (1ll, (long long)std::llround (range.interval * 10.0f)) : 1ll;
        const auto stride = juce::jmax (step, (last - first) / 4000 / step * step);

        const auto name = parameter->getName (100);
        ModeCase c{name.toRawUTF8(), -2, {}};

        for (auto t = first; t <= last; t += stride)
            c.expectations.push_back ({(double)t / 10.0, fixedText (t, 1), parameter->getLabel()});

        c.expectations.push_back ({-0.01, "0.0", parameter->getLabel()});

        if (range.start > -0.01f || range.end < 0.0f)
            c.expectations.pop_back();

        MainKnob knob (*parameter, {}, false);
        expectTexts (knob, c, [&] (double v) { setAsHost (*parameter, v); });
        ++tested;
    }

    EXPECT_GT (tested, 30);
}

// The convolution page keeps a BasicKnob's value in a float setting: its texts survive that rounding.
TEST_F (ValueTextRoundTripTest, BasicKnobModesShowTheWholeNumberSetThroughAFloatSetting)
{
    std::vector<ModeCase> cases;

    cases.push_back ({"basic mode 0", 0, {}});
    addDecibelsFromPercent (cases.back().expectations);

    cases.push_back ({"basic mode 2 (low tone curve)", 2, {}});
    addFrequencies (cases.back().expectations, twoRangeSteps, KnobText::lowToneCurve (0.0),
                    KnobText::lowToneCurve (100.0), percentForLowTone);
    cases.push_back ({"basic mode 3 (high tone curve)", 3, {}});
    addFrequencies (cases.back().expectations, twoRangeSteps, KnobText::highToneCurve (0.0),
                    KnobText::highToneCurve (100.0), percentForHighTone);

    cases.push_back ({"basic mode 4 (resonance dB)", 4, {}});
    for (long long d = 0; d <= 120; ++d)
        cases.back().expectations.push_back ({(double)d / 12.0 * 10.0, fixedText (-d, 1), "dB"});

    cases.push_back ({"basic other mode", -1, {}});
    for (long long h = 0; h <= 100; ++h)
        cases.back().expectations.push_back ({(double)h, fixedText (h, 2), "%"});

    BasicKnob knob ("Amount", 1, "%");
    knob.knob.setRange (0.0, 100.0);

    for (const auto& c : cases)
    {
        knob.unit = "%";
        expectTexts (knob, c, [&] (double v) { knob.knob.setValue ((double)(float)v, juce::dontSendNotification); });
    }
}

// A frequency text too wide for its knob takes the unit's short form before its font shrinks.
TEST (KnobTextShortForm, FrequenciesFrom1kHzReadInKilohertzAndOtherTextsStay)
{
    const struct
    {
        const char *text, *unit, *shortText, *shortUnit;
    } cases[] = {{"12000.0", "Hz", "12.0", "kHz"}, {"20000.0", "Hz", "20.0", "kHz"}, {"1500.0", "Hz", "1.50", "kHz"},
                 {"1000.0", "Hz", "1.00", "kHz"},  {"10000.0", "Hz", "10.0", "kHz"}, {"999.9", "Hz", "999.9", "Hz"},
                 {"-12.0", "dB", "-12.0", "dB"},   {"1500.0", "ms", "1500.0", "ms"}};

    for (const auto& c : cases)
    {
        const auto shown = KnobText::shortForm (c.text, c.unit);
        EXPECT_EQ (shown.first, c.shortText) << c.text << " " << c.unit;
        EXPECT_EQ (shown.second, c.shortUnit) << c.text << " " << c.unit;
    }
}

namespace
{
// Half the last shown digit of a value text in its unit, as a value in the parameter's own unit.
double precisionOf (const juce::String& text, double unitScale)
{
    const auto number = text.initialSectionContainingOnly ("+-0123456789.");
    const auto point = number.indexOfChar ('.');
    const int decimals = point < 0 ? 0 : number.length() - point - 1;
    return 0.5 * std::pow (10.0, -decimals) * unitScale;
}

// The values a parameter is tried at: both ends, its default and points between, or every choice.
std::vector<float> triedValues (const juce::RangedAudioParameter& parameter)
{
    if (parameter.getNumSteps() <= 32 && parameter.isDiscrete())
    {
        std::vector<float> steps;
        const int count = parameter.getNumSteps();

        for (int i = 0; i < count; ++i)
            steps.push_back (parameter.convertFrom0to1 ((float)i / (float)(count - 1)));

        return steps;
    }

    std::vector<float> values{parameter.convertFrom0to1 (parameter.getDefaultValue())};

    for (const float normalised : {0.0f, 0.013f, 0.25f, 0.5f, 0.618f, 0.77f, 0.999f, 1.0f})
        values.push_back (parameter.convertFrom0to1 (normalised));

    return values;
}

float readBack (juce::RangedAudioParameter& parameter, const juce::String& text)
{
    return parameter.convertFrom0to1 (parameter.getValueForText (text));
}
} // namespace

// What a host shows for a parameter (its text, alone or with its unit) and what the editor shows for a
// frequency ("2.00 kHz") read back as the value shown, never as a non-finite number.
TEST_F (ValueTextRoundTripTest, EveryParameterReadsBackTheTextsItShows)
{
    for (auto* p : processor.getParameters())
    {
        auto& parameter = *dynamic_cast<juce::RangedAudioParameter*> (p);
        SCOPED_TRACE (parameter.getParameterID().toStdString());
        const auto unit = parameter.getLabel();

        for (const float value : triedValues (parameter))
        {
            const auto text = parameter.getText (parameter.convertTo0to1 (value), 1024);

            // A text, and how far below and above the value it may read back: half its last digit when
            // rounded; whole hertz are rounded down (from 99.95 Hz up they read 100).
            struct Form
            {
                juce::String text;
                double below, above;
            };

            const auto rounded = precisionOf (text, 1.0);
            std::vector<Form> forms{{text, rounded, rounded}};

            if (unit.isNotEmpty())
                forms.push_back ({text + " " + unit, rounded, rounded});

            if (unit == "Hz")
            {
                const auto [number, shownUnit] = KnobText::fourRanges (value);
                const auto shown = precisionOf (number, shownUnit == "kHz" ? 1000.0 : 1.0);
                const bool wholeHertz = shownUnit == "Hz" && !number.containsChar ('.');
                forms.push_back ({number + " " + shownUnit, wholeHertz ? 1.0 : shown, wholeHertz ? 0.05 : shown});
            }

            const auto tolerance = 1.0e-3 + 1.0e-5 * std::max (1.0, std::abs ((double)value));

            for (const auto& form : forms)
            {
                const auto back = readBack (parameter, form.text);
                ASSERT_TRUE (std::isfinite (back)) << form.text;
                EXPECT_GE (back, value - form.below - tolerance) << "\"" << form.text << "\"";
                EXPECT_LE (back, value + form.above + tolerance) << "\"" << form.text << "\"";
            }
        }
    }
}

// Texts as a user types them into a host's field.
TEST_F (ValueTextRoundTripTest, TypedTextsWithUnitsGiveTheValueMeant)
{
    const struct
    {
        juce::RangedAudioParameter& parameter;
        const char* text;
        float value;
    } cases[]{
        {params.eqMidFreq, "2.00 kHz", 2000.0f}, {params.eqMidFreq, "1 kHz", 1000.0f},
        {params.eqMidFreq, "12k", 12000.0f},     {params.eqMidFreq, "1.5K", 1500.0f},
        {params.eqMidFreq, " 750 Hz", 750.0f},   {params.eqMidFreq, "480", 480.0f},
        {params.eqMidFreq, "inf kHz", 20000.0f}, {params.dlyHighCut, "10 kHz", 10.0f},
        {params.dlyHighCut, "7.5k", 7.5f},       {params.dlyHighCut, "500 Hz", 0.5f},
        {params.dlyHighCut, "12", 12.0f},        {params.gateThreshold, "-6.5dB", -6.5f},
        {params.dryWetMix, "25 %", 25.0f},       {params.gateAttack, "12.5 ms", 12.5f},
        {params.dlyPitch, "-7 st", -7.0f},       {params.dlyMode, "digital", 1.0f},
        {params.dlyMode, "Analogue", 0.0f},      {params.outToneMode, "FILTERS", 1.0f},
        {params.outToneMode, "Shelves", 0.0f},   {params.convOnOff, "off", 0.0f},
        {params.convOnOff, "On", 1.0f},          {params.outClipMode, "Soft Clip", 1.0f},
    };

    for (const auto& c : cases)
        EXPECT_NEAR (readBack (c.parameter, c.text), c.value, 1.0e-3f * std::max (1.0f, std::abs (c.value)))
            << c.parameter.getParameterID() << " \"" << c.text << "\"";
}
