/*
 * Checks the processor's parameters against the expectedParameters table: order, IDs, names,
 * units, range types, skew midpoints, snapping, defaults and text conversion in both directions,
 * also under a comma-decimal numeric locale. It also checks that changing a parameter raises only
 * its own group's dirty flag, and that refreshing clears every flag and applies the main group's
 * values. Each test builds its own AmbrelAudioProcessor and reaches private state through
 * SorvProcessorTestAccess. The table is indexed in the same order as getParameters(), so a
 * reordered layout fails these tests.
 */
#include "ExpectedParameters.h"
#include "ProcessorTestAccess.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace
{
// Calls made through this base-class reference dispatch virtually to the derived getText and
// getValueForText, using the base class's access rules and overload set.
const juce::AudioProcessorParameter& asParameter (const juce::AudioProcessorParameter& parameter) { return parameter; }

// getValue is normalised to 0..1; convertFrom0to1 maps it back to the parameter's own unit through
// its range and skew.
float plainValue (juce::RangedAudioParameter& parameter) { return parameter.convertFrom0to1 (parameter.getValue()); }
} // namespace

TEST (Parameters, EveryParameterMatchesItsDefinitionInOrder)
{
    AmbrelAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    // ASSERT rather than EXPECT, so a size mismatch stops the test before expectedParameters[i] is
    // read out of bounds.
    ASSERT_EQ (parameters.size(), (int)std::size (expectedParameters));

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& e = expectedParameters[i];
        SCOPED_TRACE (e.id);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (ranged, nullptr);

        EXPECT_EQ (ranged->getParameterID(), juce::String (e.id));
        EXPECT_EQ (ranged->getVersionHint(), 1);
        // A maximum length of 100 keeps a long name from being truncated before the comparison.
        EXPECT_EQ (ranged->getName (100), juce::String (e.name));
        EXPECT_EQ (ranged->getLabel(), juce::String (e.unit));
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());

        const auto& range = ranged->getNormalisableRange();

        switch (e.kind)
        {
        case Kind::real:
            // A real parameter must be a value-tree-state parameter with a continuous range that
            // matches the table field for field.
            EXPECT_NE (dynamic_cast<juce::AudioProcessorValueTreeState::Parameter*> (ranged), nullptr);
            EXPECT_FALSE (ranged->isDiscrete());
            EXPECT_FLOAT_EQ (range.start, e.start);
            EXPECT_FLOAT_EQ (range.end, e.end);
            EXPECT_FLOAT_EQ (range.interval, e.interval);
            EXPECT_FLOAT_EQ (range.skew, e.skew);
            // With symmetricSkew false, the skew runs from the range start rather than mirroring
            // around the centre.
            EXPECT_FALSE (range.symmetricSkew);
            break;
        case Kind::toggle:
            EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (ranged), nullptr);
            break;
        case Kind::choice:
        {
            auto* choice = dynamic_cast<juce::AudioParameterChoice*> (ranged);
            ASSERT_NE (choice, nullptr);
            // For a choice, e.end holds the last choice index, so an end of 2 means three choices.
            EXPECT_EQ (choice->choices.size(), (int)e.end + 1);
            break;
        }
        }

        // The tolerance grows with magnitude to allow for float rounding of large values: a
        // default of 12000 gets 1.0e-4 + 0.012 = 0.0121.
        const float tolerance = 1.0e-4f + 1.0e-6f * std::abs (e.defaultValue);
        EXPECT_NEAR (plainValue (*ranged), e.defaultValue, tolerance);
        // Both the current value and the reported default must map back to the table's default.
        EXPECT_NEAR (ranged->convertFrom0to1 (ranged->getDefaultValue()), e.defaultValue, tolerance);
    }
}

TEST (Parameters, ReferencesPointAtTheHostParameters)
{
    AmbrelAudioProcessor processor;
    const auto& refs = processor.parameterReferences;
    const auto& parameters = processor.getParameters();

    // The members of parameterReferences must be the very objects the host sees, at fixed indices
    // in the layout.
    EXPECT_EQ (parameters.getFirst(), &refs.effectEnabled);
    EXPECT_EQ (parameters[12], &refs.gateThreshold);
    EXPECT_EQ (parameters[44], &refs.eqLowMode);
    EXPECT_EQ (parameters.getLast(), &refs.outToneLow);
    EXPECT_EQ (SorvProcessorTestAccess::valueTreeState (processor).getParameter ("dlyPitch"), &refs.dlyPitch);
}

TEST (Parameters, MidpointMappingsCatchAWrongSkew)
{
    AmbrelAudioProcessor processor;
    struct Case
    {
        const char* id;
        float normalised, plain, tolerance;
    };
    // Every case maps normalised 0.5 to its plain value, so a wrong skew moves the midpoint away
    // from it. eqLowFreq gets a looser tolerance because its value is near 2000.
    const Case cases[] = {
        {"gateSideChainHP", 0.5f, 515.0f, 0.01f}, {"gateThreshold", 0.5f, -21.088f, 0.01f},
        {"inputGain", 0.5f, -14.64f, 0.01f},      {"eqLowFreq", 0.5f, 2002.3f, 0.2f},
        {"gateRatio", 0.5f, 13.118f, 0.01f},      {"dlyHighCut", 0.5f, 4.875f, 0.001f},
        {"compMakeup", 0.5f, 9.941f, 0.001f},     {"dlyMix", 0.5f, 50.0f, 0.001f},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto* parameter = SorvProcessorTestAccess::valueTreeState (processor).getParameter (c.id);
        ASSERT_NE (parameter, nullptr);
        EXPECT_NEAR (parameter->convertFrom0to1 (c.normalised), c.plain, c.tolerance);
    }

    // The inverse direction is checked as well: 0 dB of inputGain must sit at 0.7607 normalised.
    EXPECT_NEAR (processor.parameterReferences.inputGain.convertTo0to1 (0.0f), 0.7607f, 1.0e-4f);
}

TEST (Parameters, SteppedParametersSnapToTheirInterval)
{
    AmbrelAudioProcessor processor;
    auto& refs = processor.parameterReferences;

    // 3.4 semitones must snap down to the whole step 3.
    refs.dlyPitch.setValueNotifyingHost (refs.dlyPitch.convertTo0to1 (3.4f));
    EXPECT_FLOAT_EQ (refs.dlyPitch.get(), 3.0f);

    // -6.004 dB must snap to -6.0 on inputGain's interval.
    refs.inputGain.setValueNotifyingHost (refs.inputGain.convertTo0to1 (-6.004f));
    EXPECT_NEAR (refs.inputGain.get(), -6.0f, 1.0e-4f);

    // Continuous parameters are not snapped.
    refs.dryWetMix.setValueNotifyingHost (refs.dryWetMix.convertTo0to1 (33.37f));
    EXPECT_NEAR (refs.dryWetMix.get(), 33.37f, 1.0e-3f);
}

TEST (Parameters, ValueTexts)
{
    AmbrelAudioProcessor processor;
    const auto& refs = processor.parameterReferences;

    // Default values are formatted with one decimal, for example dlyMix gives "33.3".
    EXPECT_EQ (refs.dlyMix.getCurrentValueAsText(), "33.3");
    EXPECT_EQ (refs.eqHighFreq.getCurrentValueAsText(), "7500.0");
    EXPECT_EQ (refs.gateThreshold.getCurrentValueAsText(), "-12.0");
    EXPECT_EQ (refs.gateSideChainLP.getCurrentValueAsText(), "12000.0");
    EXPECT_EQ (AmbrelAudioProcessor::ParameterReferences::valueToTextFunction (0.0f), "0.0");

    EXPECT_EQ (refs.dlyMode.getCurrentValueAsText(), "Digital");
    // getText(0.0f) names the choice at normalised 0, which here differs from the current default.
    EXPECT_EQ (asParameter (refs.dlyMode).getText (0.0f, 100), "Analogue");
    EXPECT_EQ (refs.outToneMode.getCurrentValueAsText(), "Shelves");
    EXPECT_EQ (asParameter (refs.outToneMode).getText (1.0f, 100), "Filters");
    EXPECT_EQ (refs.convOnOff.getCurrentValueAsText(), "On");
    EXPECT_EQ (asParameter (refs.convOnOff).getText (0.0f, 100), "Off");

    const juce::String choiceDefaults[] = {
        refs.gateSideChain.getCurrentChoiceName(), refs.gateSideChainRate.getCurrentChoiceName(),
        refs.compSideChain.getCurrentChoiceName(), refs.dlyTempoTime.getCurrentChoiceName(),
        refs.eqLowMode.getCurrentChoiceName(),     refs.eqHighMode.getCurrentChoiceName(),
        refs.outClipMode.getCurrentChoiceName()};
    // These strings are in the same order as choiceDefaults above.
    const juce::String expected[] = {"Internal", "1/8", "Internal", "1/32", "Shelf", "Shelf", "Soft Clip"};

    for (size_t i = 0; i < std::size (expected); ++i)
        EXPECT_EQ (choiceDefaults[i], expected[i]);
}

TEST (Parameters, ParsedTextsAreFiniteAndLandInTheRange)
{
    using Refs = AmbrelAudioProcessor::ParameterReferences;
    struct Case
    {
        const char* text;
        float value;
    };
    // The parser skips leading spaces, reads a leading number and ignores trailing unit text. Text
    // with no number, an empty string and "nan" all give 0, and exponents are accepted.
    const Case cases[] = {
        {"250 ms", 250.0f}, {"   -6.5dB", -6.5f}, {"abc", 0.0f},    {"", 0.0f},
        {"nan", 0.0f},      {"1e3", 1000.0f},     {"+2.25", 2.25f},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_FLOAT_EQ (Refs::textToValueFunction (c.text), c.value);
    }

    // Infinite or overflowing input must come back finite. Only finiteness is checked, not the
    // value.
    for (const char* text : {"inf", "-inf", "1e400", "-1e400", "NaN", "infinity"})
    {
        SCOPED_TRACE (text);
        EXPECT_TRUE (std::isfinite (Refs::textToValueFunction (text)));
    }

    AmbrelAudioProcessor processor;
    auto& refs = processor.parameterReferences;

    // After parsing, the value is held inside the range: "abc" gives 0, which lands on
    // gateSideChainHP's 20; "inf" lands on 2000; "-inf" lands on 20; and "hello" lands on
    // gateAttack's 0.1.
    const struct
    {
        juce::RangedAudioParameter& parameter;
        const char* text;
        float expected;
    } parsed[] = {
        {refs.gateSideChainHP, "abc", 20.0f},   {refs.gateAttack, "hello", 0.1f},
        {refs.gateSideChainHP, "inf", 2000.0f}, {refs.gateSideChainHP, "-inf", 20.0f},
        {refs.dlyFeedback, "110", 110.0f},      {refs.dlyFeedback, "nan", 0.0f},
    };

    for (const auto& c : parsed)
    {
        SCOPED_TRACE (juce::String (c.parameter.getParameterID()) + " " + c.text);
        // getValueForText returns a normalised value, which is converted back to plain units
        // below.
        const float normalised = c.parameter.getValueForText (c.text);
        EXPECT_TRUE (std::isfinite (normalised));
        EXPECT_NEAR (c.parameter.convertFrom0to1 (normalised), c.expected, 1.0e-3f);
    }
}

TEST (ParameterGroups, EachChangeRaisesExactlyItsGroupFlag)
{
    AmbrelAudioProcessor processor;
    // The keys must equal the group strings in expectedParameters, because each flag is compared
    // against e.group by name.
    std::map<juce::String, std::atomic<bool>*> flags{
        {"main", &SorvProcessorTestAccess::mainDirty (processor)},
        {"gate", &SorvProcessorTestAccess::gateDirty (processor)},
        {"compressor", &SorvProcessorTestAccess::compDirty (processor)},
        {"delay", &SorvProcessorTestAccess::delayDirty (processor)},
        {"convolution", &processor.convFXDirty},
        {"output", &SorvProcessorTestAccess::outputDirty (processor)},
        {"EQ", &SorvProcessorTestAccess::eqDirty (processor)},
    };

    const auto& parameters = processor.getParameters();

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& e = expectedParameters[i];
        SCOPED_TRACE (e.id);

        // All flags are cleared before each change, so only the flags that this one change raised
        // are seen.
        for (auto& [name, flag] : flags)
            flag->store (false);

        auto* parameter = parameters[i];
        const float current = parameter->getValue();
        // The value is moved to the far end so it always changes: 0.7 goes to 0, and 0.3 or
        // exactly 0.5 goes to 1.
        parameter->setValueNotifyingHost (current > 0.5f ? 0.0f : 1.0f);

        for (auto& [name, flag] : flags)
            EXPECT_EQ (flag->load(), name == e.group) << "group " << name;
    }
}

TEST (ParameterGroups, UpdatesClearTheirFlagAndAllDirtyAppliesEveryGroup)
{
    AmbrelAudioProcessor processor;
    // A freshly constructed processor starts with allDirty set.
    EXPECT_TRUE (SorvProcessorTestAccess::allDirty (processor).load());

    SorvProcessorTestAccess::gateDirty (processor) = true;
    SorvProcessorTestAccess::eqDirty (processor) = true;
    // One refresh must clear allDirty as well as the two group flags raised by hand.
    SorvProcessorTestAccess::refreshDirtyParameters (processor);

    for (auto* flag :
         {&SorvProcessorTestAccess::allDirty (processor), &SorvProcessorTestAccess::mainDirty (processor),
          &SorvProcessorTestAccess::gateDirty (processor), &SorvProcessorTestAccess::compDirty (processor),
          &SorvProcessorTestAccess::delayDirty (processor), &processor.convFXDirty,
          &SorvProcessorTestAccess::outputDirty (processor), &SorvProcessorTestAccess::eqDirty (processor)})
        EXPECT_FALSE (flag->load());
}

TEST (ParameterGroups, MainGroupAppliesMasterSwitchGainsAndMix)
{
    AmbrelAudioProcessor processor;
    auto& refs = processor.parameterReferences;

    refs.effectEnabled.setValueNotifyingHost (0.0f);
    refs.inputGain.setValueNotifyingHost (refs.inputGain.convertTo0to1 (-60.0f));
    refs.outputGain.setValueNotifyingHost (refs.outputGain.convertTo0to1 (6.0f));
    SorvProcessorTestAccess::refreshDirtyParameters (processor);

    EXPECT_FALSE (SorvProcessorTestAccess::masterEnabled (processor));
    // -60 dB becomes a linear target of 10^(-60/20) = 0.001.
    EXPECT_NEAR (SorvProcessorTestAccess::inputGainSmoothed (processor).getTargetValue(), 0.001f, 1.0e-6f);
    // +6 dB becomes 10^(6/20) ≈ 1.99526.
    EXPECT_NEAR (SorvProcessorTestAccess::outputGainSmoothed (processor).getTargetValue(), 1.99526f, 1.0e-4f);

    // Switching the effect back on must reach masterEnabled again after the next refresh.
    refs.effectEnabled.setValueNotifyingHost (1.0f);
    SorvProcessorTestAccess::refreshDirtyParameters (processor);
    EXPECT_TRUE (SorvProcessorTestAccess::masterEnabled (processor));
}

namespace
{
// Switches LC_NUMERIC to a locale with a decimal comma for its lifetime: an installed German one,
// else one built into a temporary folder. locale is empty when neither can be had.
struct CommaDecimalLocale
{
    // An installed German locale is tried first. Otherwise a locale source defining only
    // LC_NUMERIC with a comma is compiled by localedef into the folder, and LOCPATH is pointed
    // there so setlocale can find it. The command's status is ignored because use() checks the
    // result anyway.
    CommaDecimalLocale()
    {
        if (use ("de_DE.UTF-8"))
            return;

        folder.createDirectory();
        const auto source = folder.getChildFile ("comma.src");
        source.replaceWithText ("LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n");
        const auto command = "localedef -c -i '" + source.getFullPathName() + "' -f UTF-8 '" +
                             folder.getChildFile ("xx_COMMA.UTF-8").getFullPathName() + "' >/dev/null 2>&1";
        [[maybe_unused]] const int status = std::system (command.toRawUTF8());
        setenv ("LOCPATH", folder.getFullPathName().toRawUTF8(), 1);
        use ("xx_COMMA.UTF-8");
    }

    // Restores the "C" numeric locale and removes LOCPATH, whichever path the constructor took.
    ~CommaDecimalLocale()
    {
        std::setlocale (LC_NUMERIC, "C");
        unsetenv ("LOCPATH");
        folder.deleteRecursively();
    }

    // A name is accepted only if printf really formats 6.5 as "6,5". Otherwise the numeric locale
    // is set back to "C", so a failed attempt changes nothing.
    bool use (const char* name)
    {
        if (std::setlocale (LC_NUMERIC, name) == nullptr)
            return false;

        char text[16];
        std::snprintf (text, sizeof (text), "%.1f", 6.5);

        if (juce::String (text) == "6,5")
            locale = name;
        else
            std::setlocale (LC_NUMERIC, "C");

        return locale.isNotEmpty();
    }

    // The folder name is chosen so it does not yet exist under the home directory; it is created
    // only on the localedef path.
    juce::File folder{juce::File ("~").getNonexistentChildFile ("sorv-locale", {})};
    juce::String locale;
};
} // namespace

TEST (Parameters, ValueTextsDoNotDependOnTheNumericLocale)
{
    // The processor is built before the locale is switched, so only the conversions below run
    // under the comma locale.
    AmbrelAudioProcessor processor;
    auto& threshold = processor.parameterReferences.gateThreshold;

    CommaDecimalLocale comma;

    if (comma.locale.isEmpty())
        GTEST_SKIP() << "no locale with a decimal comma could be set or built";

    // Formatting must still use a point even though printf now writes a comma.
    EXPECT_EQ (AmbrelAudioProcessor::ParameterReferences::valueToTextFunction (-6.5f), "-6.5");

    threshold.setValueNotifyingHost (threshold.convertTo0to1 (-6.5f));
    const auto text = threshold.getCurrentValueAsText();
    EXPECT_EQ (text, "-6.5");
    // Parsing the produced text must round-trip to the same plain value.
    EXPECT_FLOAT_EQ (threshold.convertFrom0to1 (asParameter (threshold).getValueForText (text)), -6.5f);
}
