/*
 * Tests the EQ page's presets menu by building it with eqpresets::createMenu, running its item
 * actions directly and reading the processor's EQ parameters back. The fixture owns a processor, a
 * curve editor and an EQPage on that processor's parameter references. Each test first sets the
 * five bands to known values through the host, then checks what an action changed and what it left
 * alone. Knobs pass values on asynchronously, so every action is followed by a short run of the
 * message loop before anything is read.
 */
#include "UiTestSupport.h"

#include "processor/PluginProcessor.h"
#include "ui/editor/EQPage.h"
#include "ui/editor/EQPresetsMenu.h"

#include <cmath>
#include <memory>

using namespace UiTest;

namespace
{
// Lets queued asynchronous updates arrive before the test reads any parameter.
void runMenuMessages (int milliseconds = 30)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// A parameter holds a normalised value; these turn the current and default values back into its
// own range, such as hertz or decibels.
float valueOf (const juce::RangedAudioParameter& p) { return p.convertFrom0to1 (p.getValue()); }
float defaultOf (const juce::RangedAudioParameter& p) { return p.convertFrom0to1 (p.getDefaultValue()); }

struct EqSlot
{
    float frequency, cutGain;
};

class EQPresetsMenuTest : public UiFixture
{
protected:
    // Gives the curve editor and page real sizes, then lets pending messages run so every test
    // starts from a settled page.
    EQPresetsMenuTest()
    {
        curve.setBounds (0, 0, 944, 178);
        page->setBounds (0, 0, 944, 300);
        runMenuMessages();
    }

    // Runs the action of the menu item with this text, as the menu does after it closes.
    void choose (const juce::String& text)
    {
        const auto menu = eqpresets::createMenu (*page);
        bool found = false;

        // Every item with matching text runs, so a repeated text would run twice; found only
        // records that at least one item matched.
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().text == text)
            {
                it.getItem().action();
                found = true;
            }

        ASSERT_TRUE (found) << text;
        runMenuMessages(); // the knobs pass their values on asynchronously
    }

    // Fills the first slots of the resonance list with the given entries, unbypassed, and bypasses
    // every remaining slot; at most ResoKiller::numResonances entries may be passed.
    void setResonances (std::initializer_list<EqSlot> active, float pitchRatio = 1.0f)
    {
        auto& reso = processor.resoKiller;
        int j = 0;

        for (const auto& slot : active)
        {
            reso.resonanceFreq[j] = slot.frequency;
            reso.resonanceGain[j] = slot.cutGain;
            reso.resonanceBypass[j] = false;
            ++j;
        }

        for (; j < ResoKiller::numResonances; ++j)
            reso.resonanceBypass[j] = true;

        reso.pitchRatio = pitchRatio;
    }

    struct Band
    {
        juce::RangedAudioParameter &freq, &q, &gain;
    };

    // Index 0 is the low band and 4 the high band; b must lie in 0..4.
    Band band (int b) const
    {
        const Band bands[]{{params.eqLowFreq, params.eqLowQ, params.eqLowGain},
                           {params.eqLowMidFreq, params.eqLowMidQ, params.eqLowMidGain},
                           {params.eqMidFreq, params.eqMidQ, params.eqMidGain},
                           {params.eqHighMidFreq, params.eqHighMidQ, params.eqHighMidGain},
                           {params.eqHighFreq, params.eqHighQ, params.eqHighGain}};
        return bands[b];
    }

    // Q the tuned bands should get: 3·log10(f/20000·99+1)+2, so 20000 Hz gives 8 and 800 Hz gives
    // about 3·log10(4.96)+2 ≈ 4.09.
    static float qFor (float frequency) { return 3.0f * std::log10 (frequency / 20000.0f * 99.0f + 1.0f) + 2.0f; }

    void expectBand (int b, float frequency, float q, float gainDb)
    {
        SCOPED_TRACE (b);
        // The frequency tolerance is relative (0.01 %); the Q and gain tolerances are absolute.
        EXPECT_NEAR (valueOf (band (b).freq), frequency, frequency * 1.0e-4f);
        EXPECT_NEAR (valueOf (band (b).q), q, 1.0e-3f);
        EXPECT_NEAR (valueOf (band (b).gain), gainDb, 1.0e-2f);
    }

    // 5000 Hz, Q 4 and -9 dB on every band differ from both the defaults and any tuned value, so
    // anything an action leaves untouched stands out.
    void scrambleBands()
    {
        for (int b = 0; b < 5; ++b)
        {
            hostSets (band (b).freq, 5000.0f);
            hostSets (band (b).q, 4.0f);
            hostSets (band (b).gain, -9.0f);
        }
    }

    AmbrelAudioProcessor processor;
    const AmbrelAudioProcessor::ParameterReferences& params = processor.parameterReferences;
    CurveEditor curve{params};
    std::unique_ptr<EQPage> page = std::make_unique<EQPage> (params, curve, processor.resoKiller);
};
} // namespace

TEST_F (EQPresetsMenuTest, MenuHoldsExactlyTheTwoActions)
{
    const auto menu = eqpresets::createMenu (*page);
    juce::StringArray texts;

    // Walks into submenus too; a separator, a tick or a submenu fails, and the texts must be
    // exactly these two, in this order.
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        const auto& item = it.getItem();
        EXPECT_FALSE (item.isSeparator || item.isTicked || item.subMenu != nullptr);
        texts.add (item.text);
    }

    EXPECT_EQ (texts, juce::StringArray ({"Reset", "Get IR Resonances"}));
}

TEST_F (EQPresetsMenuTest, ResetGivesDefaultsOrOpensEndFilters)
{
    // Low and high mode indices; a non-zero mode on an end band means Reset should open that
    // filter rather than restore the band's default.
    const struct
    {
        int lowMode, highMode;
    } cases[]{{0, 0}, {1, 0}, {2, 2}, {0, 1}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.lowMode) + " " + juce::String (c.highMode));
        scrambleBands();
        hostSets (params.eqLowMode, (float)c.lowMode);
        hostSets (params.eqHighMode, (float)c.highMode);
        hostSets (params.eqMidOnOff, 0.0f);
        hostSets (params.eqAmount, 40.0f);
        // Reset must set the knobs without any begin or end gesture.
        GestureCounter gestures (params.eqMidFreq);

        choose ("Reset");

        for (int b = 0; b < 5; ++b)
        {
            // An end band in filter mode opens to 20 Hz (low) or 19000 Hz (high) at Q 0.707, while
            // its gain still returns to its default.
            const auto filterMode = (b == 0 && c.lowMode != 0) || (b == 4 && c.highMode != 0);
            const auto openFrequency = b == 0 ? 20.0f : 19000.0f;
            expectBand (b, filterMode ? openFrequency : defaultOf (band (b).freq),
                        filterMode ? 0.707f : defaultOf (band (b).q), defaultOf (band (b).gain));
        }

        // Only the knobs: switches, modes and AMOUNT stay.
        EXPECT_EQ (params.eqLowMode.getIndex(), c.lowMode);
        EXPECT_EQ (params.eqHighMode.getIndex(), c.highMode);
        EXPECT_FALSE (params.eqMidOnOff.get());
        EXPECT_NEAR (valueOf (params.eqAmount), 40.0f, 1.0e-3f);
        EXPECT_EQ (gestures.begins + gestures.ends, 0);

        // The page's handler followed: the curve editor holds the reset band.
        EXPECT_NEAR (curve.bands[2].frequency, defaultOf (params.eqMidFreq), 0.01f);
        // Restores the mid switch after this case.
        hostSets (params.eqMidOnOff, 1.0f);
    }
}

TEST_F (EQPresetsMenuTest, ImpulseResonancesTuneTheMiddleBands)
{
    const auto band1Default = defaultOf (params.eqLowMidFreq), band2Default = defaultOf (params.eqMidFreq),
               band3Default = defaultOf (params.eqHighMidFreq);

    struct Expected
    {
        float frequency, gainDb;
        float pitchedFrequency = 0.0f; // before the knob's range limits it, when it does
    };

    // Expected gains are 20·log10 of twice the slot's cut gain, so 0.1 gives 20·log10 0.2 ≈ -14
    // dB. The 4000 Hz slot at 0.01 expects -24 dB rather than 20·log10 0.02 ≈ -34 dB.
    const struct Case
    {
        const char* name;
        std::initializer_list<EqSlot> slots;
        float pitch;
        Expected bands[3];
    } cases[]{
        {"all bypassed", {}, 1.0f, {{band1Default, 0.0f}, {band2Default, 0.0f}, {band3Default, 0.0f}}},
        {"two resonances",
         {{800.0f, 0.1f}, {3000.0f, 0.2f}},
         1.0f,
         {{800.0f, 20.0f * std::log10 (0.2f)}, {band3Default, 0.0f}, {3000.0f, 20.0f * std::log10 (0.4f)}}},
        {"five: the two largest cut gains go, the lower slot first on a tie",
         {{500.0f, 0.3f}, {900.0f, 0.05f}, {1500.0f, 0.3f}, {4000.0f, 0.01f}, {6000.0f, 0.3f}},
         1.0f,
         {{900.0f, 20.0f * std::log10 (0.1f)}, {4000.0f, -24.0f}, {6000.0f, 20.0f * std::log10 (0.6f)}}},
        {"pitch ratio 2 doubles, clamped at the maximum",
         {{800.0f, 0.1f}, {12000.0f, 0.2f}},
         2.0f,
         {{1600.0f, 20.0f * std::log10 (0.2f)},
          {2.0f * band3Default, 0.0f},
          {20000.0f, 20.0f * std::log10 (0.4f), 24000.0f}}},
        {"a repeated frequency resets its band",
         {{700.0f, 0.1f}, {700.0f, 0.1f}, {5000.0f, 0.1f}},
         1.0f,
         {{700.0f, 20.0f * std::log10 (0.2f)}, {band2Default, 0.0f}, {5000.0f, 20.0f * std::log10 (0.2f)}}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        scrambleBands();
        setResonances (c.slots, c.pitch);
        // Switched off so the test can check that the action leaves it off.
        hostSets (params.eqLowMidOnOff, 0.0f);

        choose ("Get IR Resonances");

        for (int i = 0; i < 3; ++i)
        {
            const auto& e = c.bands[i];
            // Only the repeated-frequency case expects band 2 at its default Q. Every other band
            // expects qFor of its frequency before clamping, which is 24000 Hz rather than 20000
            // Hz in the pitch case.
            const bool resetBand = std::string (c.name).find ("repeated") != std::string::npos && i == 1;
            const auto q = resetBand ? defaultOf (band (i + 1).q)
                                     : qFor (e.pitchedFrequency > 0.0f ? e.pitchedFrequency : e.frequency);
            expectBand (i + 1, e.frequency, q, e.gainDb);
        }

        // The end bands, the switches and the resonance list stay.
        expectBand (0, 5000.0f, 4.0f, -9.0f);
        expectBand (4, 5000.0f, 4.0f, -9.0f);
        EXPECT_FALSE (params.eqLowMidOnOff.get());
        hostSets (params.eqLowMidOnOff, 1.0f);
    }

    // After every case the first slot still holds the last case's 700 Hz, so the action does not
    // rewrite the resonance list.
    EXPECT_FLOAT_EQ (processor.resoKiller.resonanceFreq[0].load(), 700.0f);
}

TEST_F (EQPresetsMenuTest, AnActionAfterThePageIsGoneDoesNothing)
{
    scrambleBands();
    const auto menu = eqpresets::createMenu (*page);
    // The menu and its actions outlive the page; running them must not crash and must not change
    // the scrambled parameters.
    page.reset();

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        it.getItem().action();

    runMenuMessages();
    EXPECT_NEAR (valueOf (params.eqMidFreq), 5000.0f, 0.5f);
    EXPECT_NEAR (valueOf (params.eqMidGain), -9.0f, 1.0e-3f);
}
