/*
 * Tests the EQ, gate and compressor pages, together with the CurveEditor that the EQ page drives,
 * against a real processor's parameters. The fixture's layOut() applies a scale and bounds the way
 * the editor does. The layout tests then pin the rectangles at the design size, at three scales
 * and at sizes below the margins. A table of every control checks its help text, its display of
 * host values, a full-range 250-pixel drag in one gesture, and a double-click back to the default.
 * The remaining tests cover EQ parameters moving the curve handles, the gate's key pair following
 * the source however it changes, and the compressor showing all eight knobs.
 */
#include "UiTestSupport.h"

#include "processor/PluginProcessor.h"
#include "ui/editor/CompressorPage.h"
#include "ui/editor/EQPage.h"
#include "ui/editor/GatePage.h"

#include <cmath>
#include <functional>
#include <memory>

using namespace UiTest;

namespace
{
// Runs the message loop for the given time, 20 ms by default, so that queued notifications are
// delivered.
void runMessages (int milliseconds = 20) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

// The three pages as the editor builds and scales them.
class PagesTest : public UiFixture
{
protected:
    // The curve editor gets a real size at construction, so its plot dimensions and handle
    // positions are meaningful in the tests.
    PagesTest() { curve.setBounds (0, 0, 944, 178); }

    // What the editor's layout does before it sizes a page.
    template <typename Page>
    static void layOut (Page& page, float s, juce::Rectangle<int> bounds)
    {
        page.scale = s;

        for (auto* knob : page.knobs)
        {
            knob->scale = s;
            knob->setTextSize (knob->textSize);
        }

        if constexpr (std::is_same_v<Page, EQPage>)
            for (auto* power : page.powerButtons)
                power->scale = s;

        page.setBounds (bounds);
    }

    // Declaration order matters: curve must be built before eq, because the EQ page is constructed
    // with a reference to it.
    AmbrelAudioProcessor processor;
    const AmbrelAudioProcessor::ParameterReferences& params = processor.parameterReferences;
    CurveEditor curve{params};
    EQPage eq{params, curve, processor.resoKiller};
    GatePage gate{params};
    CompressorPage comp{params};
};

// Walks the whole child tree. Each failure names its path, for example "eq/" followed by the child
// names, so a failing nested component can be found.
void expectNoNegativeBounds (juce::Component& component, const juce::String& path)
{
    for (auto* child : component.getChildren())
    {
        const auto name = path + "/" + child->getName();
        EXPECT_GE (child->getWidth(), 0) << name;
        EXPECT_GE (child->getHeight(), 0) << name;
        expectNoNegativeBounds (*child, name);
    }
}

// Scales a design pixel value and rounds it to the nearest integer under the default rounding
// mode. For example, r(15, 0.5) is nearbyint(7.5) = 8, and r(814, 0.5) is 407.
int r (float v, float s) { return (int)std::nearbyint (v * s); }
} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Layout

TEST_F (PagesTest, EqLayoutAtTheDesignExample)
{
    // 944 x 300 is the design example at scale 1; the rectangles below are exact pixel
    // expectations at that size.
    layOut (eq, 1.0f, {0, 0, 944, 300});

    EXPECT_EQ (eq.amountLabel.getBounds(), juce::Rectangle<int> (859, 15, 75, 20));
    EXPECT_EQ (eq.amountSlider.getBounds(), juce::Rectangle<int> (864, 40, 65, 240));

    // LOW column.
    EXPECT_EQ (eq.knobs[0]->getBounds(), juce::Rectangle<int> (0, 35, 150, 83));
    EXPECT_EQ (eq.knobs[1]->getBounds(), juce::Rectangle<int> (0, 118, 150, 83));
    EXPECT_EQ (eq.knobs[2]->getBounds(), juce::Rectangle<int> (0, 201, 150, 84));
    EXPECT_EQ (eq.powerButtons[0]->getBounds(), juce::Rectangle<int> (36, 15, 20, 20));
    EXPECT_EQ (eq.bandLabels[0]->getBounds(), juce::Rectangle<int> (56, 15, 62, 20));
    EXPECT_EQ (eq.lowModeSelector.getBounds(), juce::Rectangle<int> (118, 15, 62, 20));
    // The first divider sits at the right edge of the LOW mode selector: 118 + 62 = 180.
    EXPECT_FLOAT_EQ (eq.dividers[0].getRectangle().topLeft.x, 180.0f);

    // BAND 1 column.
    EXPECT_EQ (eq.powerButtons[1]->getBounds(), juce::Rectangle<int> (217, 15, 20, 20));
    EXPECT_EQ (eq.bandLabels[1]->getBounds(), juce::Rectangle<int> (237, 15, 75, 20));

    // Five columns of 167 pixels from x = 15: the last 4 pixels of the 839-pixel band area stay empty.
    EXPECT_EQ (eq.highModeSelector.getRight(), 15 + 5 * 167 - 2);
    EXPECT_FLOAT_EQ (eq.dividers[4].getRectangle().topLeft.x, 15.0f + 5 * 167 - 2);
    EXPECT_EQ (eq.amountLabel.getX() - (15 + 5 * 167), 4 + 5);

    // Titles in the bold title font at the scale; LOW and HIGH titles centred, the middle ones left.
    EXPECT_FLOAT_EQ (eq.bandLabels[2]->getFont().getHeight(), 18.0f);
    EXPECT_TRUE (eq.bandLabels[2]->getFont().isBold());
    EXPECT_EQ (eq.bandLabels[0]->getJustificationType(), juce::Justification::centred);
    EXPECT_EQ (eq.bandLabels[2]->getJustificationType(), juce::Justification::centredLeft);
}

TEST_F (PagesTest, EveryPageAtEveryScaleAndTooSmallHasNoNegativeRectangle)
{
    for (const auto s : {0.5f, 1.0f, 2.0f})
    {
        // The margin at each scale: m is 8, 15 and 30. The sizes include 2m - 1, one pixel less
        // than both margins together, so an unclamped inner area would come out one pixel
        // negative.
        const auto m = r (15.0f, s);
        const juce::Rectangle<int> sizes[]{{0, 0, r (814.0f, s), r (255.0f, s)},
                                           {0, 0, 2 * m - 1, 2 * m - 1},
                                           {0, 0, 2 * m - 1, r (255.0f, s)},
                                           {0, 0, r (814.0f, s), 1},
                                           {0, 0, 0, 0}};

        for (const auto& bounds : sizes)
        {
            SCOPED_TRACE (juce::String (s) + " " + bounds.toString());
            layOut (eq, s, bounds);
            layOut (gate, s, bounds);
            layOut (comp, s, bounds);
            expectNoNegativeBounds (eq, "eq");
            expectNoNegativeBounds (gate, "gate");
            expectNoNegativeBounds (comp, "comp");

            for (auto* page : {static_cast<juce::Component*> (&eq), static_cast<juce::Component*> (&gate),
                               static_cast<juce::Component*> (&comp)})
                EXPECT_EQ (page->getChildComponent (0)->getBounds(), bounds); // the panel first, over all

            // The dynamics displays: one third of the inner width, one pixel inside their panels.
            const auto W1 = juce::jmax (0, bounds.getWidth() - 2 * m);
            const auto H1 = juce::jmax (0, bounds.getHeight() - 2 * m);

            for (auto [panel, display] :
                 {std::pair<juce::Component*, juce::Component*>{&gate.gateDisplayBackground, &gate.gateDisplay},
                  {&comp.compDisplayBackground, &comp.compDisplay}})
            {
                // The display panel takes the last third of the inner width. With W1 = 784, W1 / 3
                // = 261, so the panel starts at 15 + 784 - 261 = 538.
                EXPECT_EQ (panel->getBounds(), juce::Rectangle<int> (m + W1 - W1 / 3, m, W1 / 3, H1));
                // The display sits one pixel inside its panel on each side, so it is two pixels
                // smaller; that size is again clamped at zero.
                EXPECT_EQ (display->getBounds(),
                           juce::Rectangle<int> (panel->getX() + 1, panel->getY() + 1, juce::jmax (0, W1 / 3 - 2),
                                                 juce::jmax (0, H1 - 2)));
            }
        }
    }
}

TEST_F (PagesTest, DynamicsGrids)
{
    // Gate: key pair in one place in the left quarter, two columns of dynamics knobs.
    layOut (gate, 1.0f, {0, 0, 814, 255});
    // The HP/LP pair and the RATE/WIDTH pair occupy the same rectangles, because only one of the
    // two pairs is shown at a time.
    EXPECT_EQ (gate.knobs[GatePage::highPass]->getBounds(), gate.knobs[GatePage::rate]->getBounds());
    EXPECT_EQ (gate.knobs[GatePage::lowPass]->getBounds(), gate.knobs[GatePage::width]->getBounds());
    // W1 = 784, L = 196: the combo inset by 12 on both sides.
    EXPECT_EQ (gate.detectorCombo.getBounds(), juce::Rectangle<int> (27, 15 + 112 / 4, 172, 112 - 112 / 4));
    EXPECT_EQ (gate.knobs[GatePage::threshold]->getX(), gate.knobs[GatePage::ratio]->getX());
    EXPECT_EQ (gate.knobs[GatePage::attack]->getX(), gate.knobs[GatePage::release]->getX());
    EXPECT_EQ (gate.knobs[GatePage::attack]->getX(), gate.knobs[GatePage::threshold]->getRight());

    // Compressor: the third column is never wider than the first, whatever the inner width modulo 3.
    for (int W = 700; W < 712; ++W)
    {
        SCOPED_TRACE (W);
        layOut (comp, 1.0f, {0, 0, W, 255});
        const auto first = comp.knobs[CompressorPage::threshold]->getWidth();
        const auto third = comp.knobs[CompressorPage::makeup]->getWidth();
        EXPECT_LE (third, first);
        EXPECT_EQ (comp.knobs[CompressorPage::mix]->getBounds().getX(), comp.knobs[CompressorPage::makeup]->getX());
        // The detector combo takes two ninths of the inner width, truncated. For example, at W =
        // 700 this is 1340 / 9 = 148.
        EXPECT_EQ (comp.detectorCombo.getWidth(), (2 * (W - 30)) / 9); // no inset
        EXPECT_EQ (comp.knobs[CompressorPage::highPass]->getX(), 15);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Every control: shows the parameter, sweeps its range in one 250-pixel drag gesture, double-click default, help

namespace
{
enum class Kind
{
    slider,
    button,
    combo
};

// One row of the control table. control and parameter point into the fixture's pages and
// processor, so a row is valid only while the fixture lives.
struct ControlCase
{
    juce::String name;
    Kind kind;
    juce::Component* control;
    juce::RangedAudioParameter* parameter;
    juce::String help;
};

// The three help texts in the order FREQ, Q, GAIN, which each band's knobs repeat; the EQ loop
// picks a text with k % 3.
const juce::String eqHelp[]{
    "FREQ :  Sets the central frequency of the band.",
    "Q :  Sets the Quality (Q) factor for the band. Higher values give a narrower bandwidth.",
    "GAIN :  Sets the gain factor for the band (i.e. how much the band should boost or cut the given frequency).",
};
const juce::String hpHelp = "HP :  Sets the cutoff frequency of the high-pass filter on the detection signal "
                            "(sidechain).";
const juce::String lpHelp = "LP :  Sets the cutoff frequency of the low-pass filter on the detection signal "
                            "(sidechain).";
} // namespace

TEST_F (PagesTest, EveryControlFollowsItsParameterDragsDefaultsAndExplainsItself)
{
    layOut (eq, 1.0f, {0, 0, 944, 300});
    layOut (gate, 1.0f, {0, 0, 814, 255});
    layOut (comp, 1.0f, {0, 0, 814, 255});

    std::vector<ControlCase> cases;
    // The order matches eq.knobs: for each of the five bands from LOW to HIGH, frequency then Q
    // then gain, 15 knobs in all.
    juce::RangedAudioParameter* eqKnobParameters[]{
        &params.eqLowFreq,    &params.eqLowQ,        &params.eqLowGain,  &params.eqLowMidFreq, &params.eqLowMidQ,
        &params.eqLowMidGain, &params.eqMidFreq,     &params.eqMidQ,     &params.eqMidGain,    &params.eqHighMidFreq,
        &params.eqHighMidQ,   &params.eqHighMidGain, &params.eqHighFreq, &params.eqHighQ,      &params.eqHighGain};

    for (int k = 0; k < 15; ++k)
        cases.push_back (
            {"eq knob " + juce::String (k), Kind::slider, &eq.knobs[k]->knob, eqKnobParameters[k], eqHelp[k % 3]});

    juce::RangedAudioParameter* switches[]{&params.eqLowOnOff, &params.eqLowMidOnOff, &params.eqMidOnOff,
                                           &params.eqHighMidOnOff, &params.eqHighOnOff};

    for (int b = 0; b < 5; ++b)
        cases.push_back ({"eq switch " + juce::String (b), Kind::button, &eq.powerButtons[b]->button, switches[b],
                          "BAND ON/OFF :  Toggles the band on or off."});

    const juce::String modeHelp =
        "MODE :  Selects the mode of the band. Choose between a shelf or two different filter types.";
    cases.push_back ({"low mode", Kind::combo, &eq.lowModeSelector, &params.eqLowMode, modeHelp});
    cases.push_back ({"high mode", Kind::combo, &eq.highModeSelector, &params.eqHighMode, modeHelp});
    cases.push_back ({"amount", Kind::slider, &eq.amountSlider.slider, &params.eqAmount,
                      "AMOUNT :  Scales all of the EQ bands to easily reduce the overall intensity of the EQ effect."});

    // The order follows GatePage::knobs. Index k must match the page's own knob index, because the
    // loop pairs them directly.
    const std::pair<juce::RangedAudioParameter*, juce::String> gateKnobs[]{
        {&params.gateThreshold, "THRESHOLD :  Sets the point the input level must pass in order to open the gate."},
        {&params.gateRatio, "RATIO :  Ratio of the input level to output level. In other words: this sets the "
                            "intensity of the gate."},
        {&params.gateAttack, "ATTACK :  Sets the time it takes for the gate to react to the input signal increasing "
                             "in level."},
        {&params.gateRelease, "RELEASE :  Sets the time it takes for the gate to react to the input signal "
                              "decreasing in level."},
        {&params.gateSideChainRate, "RATE :  Sets the rate of the LFO."},
        {&params.gateSideChainWidth, "WIDTH :  Sets the width of the LFO."},
        {&params.gateSideChainHP, hpHelp},
        {&params.gateSideChainLP, lpHelp}};

    for (int k = 0; k < 8; ++k)
        cases.push_back ({"gate knob " + juce::String (k), Kind::slider, &gate.knobs[k]->knob, gateKnobs[k].first,
                          gateKnobs[k].second});

    cases.push_back ({"gate source", Kind::combo, &gate.detectorCombo.comboBox, &params.gateSideChain,
                      "DETECTOR SOURCE :  Selects which signal the level detection part of the effect should listen "
                      "to. This is also known as the KEY or SIDECHAIN. The TEMPO options will select an internal "
                      "LFO as the source."});

    // The order follows CompressorPage::knobs, in the same way as the gate table.
    const std::pair<juce::RangedAudioParameter*, juce::String> compKnobs[]{
        {&params.compThreshold, "THRESHOLD :  Sets the point the input level must pass in order to activate the "
                                "compression."},
        {&params.compRatio, "RATIO :  Ratio of the input level to output level. In other words: this sets the "
                            "amount of compression."},
        {&params.compAttack, "ATTACK :  Sets the time it takes for the compressor to react to the input signal "
                             "increasing in level."},
        {&params.compRelease, "RELEASE :  Sets the time it takes for the compressor to react to the input signal "
                              "decreasing in level."},
        {&params.compMakeup, "MAKEUP :  Since the compressor reduces the overall level of the signal, this control "
                             "can be used to compensate and increase the level of the processed signal."},
        {&params.compMix, "MIX :  Blends between the input signal and the processed signal."},
        {&params.compSideChainHP, hpHelp},
        {&params.compSideChainLP, lpHelp}};

    for (int k = 0; k < 8; ++k)
        cases.push_back ({"comp knob " + juce::String (k), Kind::slider, &comp.knobs[k]->knob, compKnobs[k].first,
                          compKnobs[k].second});

    cases.push_back ({"comp source", Kind::combo, &comp.detectorCombo.comboBox, &params.compSideChain,
                      "DETECTOR SOURCE :  Selects which signal the level detection part of the effect should listen "
                      "to. This is also known as the KEY or SIDECHAIN."});

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& p = *c.parameter;
        EXPECT_EQ (dynamic_cast<juce::SettableTooltipClient*> (c.control)->getTooltip(), c.help);

        switch (c.kind)
        {
        case Kind::slider:
        {
            auto& slider = *dynamic_cast<juce::Slider*> (c.control);
            // The drag below starts at the slider's centre, so a slider of zero height would make
            // the gesture meaningless; this stops the test instead.
            ASSERT_GT (slider.getHeight(), 0);

            p.setValueNotifyingHost (0.3f);
            // The tolerance is 0.1% of the slider's own range, so it scales between Hz, dB and
            // ratio parameters alike.
            EXPECT_NEAR (slider.getValue(), p.convertFrom0to1 (p.getValue()),
                         1.0e-3 * (slider.getMaximum() - slider.getMinimum()));

            // The parameter starts at 0, and the counter is attached after that, so only the
            // drag's gestures are counted. The two moves, 100 pixels and then 250 pixels up in one
            // press, must reach the top of the range.
            p.setValueNotifyingHost (0.0f);
            GestureCounter gestures (p);
            const juce::Point<float> from (slider.getWidth() * 0.5f, slider.getHeight() * 0.5f);
            drag (slider, from,
                  {{from.translated (0.0f, -100.0f), pressed}, {from.translated (0.0f, -250.0f), pressed}});
            EXPECT_NEAR (p.getValue(), 1.0f, 1.0e-3f);
            EXPECT_EQ (gestures.begins, 1);
            EXPECT_EQ (gestures.ends, 1);

            // A mouse event with a click count of 2, sent straight to the slider, must put the
            // parameter back to its default value.
            slider.mouseDoubleClick (mouseEvent (slider, from, pressed, from, 2));
            EXPECT_FLOAT_EQ (p.getValue(), p.getDefaultValue());
            break;
        }
        case Kind::button:
        {
            auto& button = *dynamic_cast<juce::Button*> (c.control);
            p.setValueNotifyingHost (0.0f);
            EXPECT_FALSE (button.getToggleState());
            p.setValueNotifyingHost (1.0f);
            EXPECT_TRUE (button.getToggleState());

            GestureCounter gestures (p);
            button.triggerClick();
            runMessages();
            // The parameter was on at 1.0, so a single click must write 0 inside one gesture.
            EXPECT_EQ (p.getValue(), 0.0f);
            EXPECT_EQ (gestures.begins, 1);
            EXPECT_EQ (gestures.ends, 1);
            break;
        }
        case Kind::combo:
        {
            auto& box = *dynamic_cast<juce::ComboBox*> (c.control);
            const auto last = box.getNumItems() - 1;
            // hostSets is given the plain index here, just as elsewhere it is given dB and Hz
            // values.
            hostSets (p, (float)last);
            // The boxes show their choices in capitals, so the text is compared without regard to
            // case.
            EXPECT_TRUE (box.getText().equalsIgnoreCase (box.getItemText (last))) << box.getText();

            GestureCounter gestures (p);
            box.setSelectedItemIndex (1, juce::sendNotificationSync);
            // The written value is turned back into a plain index and rounded, so index 1 must
            // arrive as choice 1.
            EXPECT_EQ (juce::roundToInt (p.convertFrom0to1 (p.getValue())), 1);
            EXPECT_EQ (gestures.begins, 1);
            EXPECT_EQ (gestures.ends, 1);
            // Puts the parameter back on its first choice before the next row.
            hostSets (p, 0.0f);
            break;
        }
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// EQ page → curve editor

TEST_F (PagesTest, HandlesFollowFrequencyGainAndEndBandQ)
{
    layOut (eq, 1.0f, {0, 0, 944, 300});
    runMessages(); // the selectors' first pending notifications
    // The handle y-coordinates run from 0 at the top to plotH at the bottom.
    const auto plotH = curve.plotHeight;
    const auto centreY = [this] (int band) { return curve.handles[(size_t)band].getCentreY(); };
    const auto centreX = [this] (int band) { return curve.handles[(size_t)band].getCentreX(); };

    // Shelf and middle bands by gain: +24 dB top, 0 dB middle, -24 dB bottom.
    for (auto [mode, band] : {std::pair<float, int>{0.0f, 0}, {0.0f, 2}, {0.0f, 4}})
    {
        SCOPED_TRACE (band);
        juce::RangedAudioParameter* gains[]{&params.eqLowGain, &params.eqLowMidGain, &params.eqMidGain,
                                            &params.eqHighMidGain, &params.eqHighGain};
        hostSets (band == 0 ? params.eqLowMode : params.eqHighMode, mode);
        hostSets (*gains[band], 24.0f);
        EXPECT_EQ (centreY (band), 0);
        hostSets (*gains[band], 0.0f);
        // 0 dB maps to half the plot height, rounded the same way the editor is expected to round
        // it.
        EXPECT_EQ (centreY (band), (int)std::nearbyint (0.5f * (float)plotH));
        hostSets (*gains[band], -24.0f);
        EXPECT_EQ (centreY (band), plotH);
        EXPECT_EQ (curve.bands[(size_t)band].mode, 0);
        // The curve band stores linear gain: -24 dB gives 10^(-1.2), which is about 0.063.
        EXPECT_NEAR (curve.bands[(size_t)band].gain, std::pow (10.0f, -24.0f / 20.0f), 1.0e-6f);
    }

    // LOW in "Filter 12dB": Q 0.1 on the bottom edge, Q 10 on the top; "Filter 6dB" on the middle line.
    hostSets (params.eqLowMode, 2.0f);
    EXPECT_EQ (curve.bands[0].mode, 2);
    hostSets (params.eqLowQ, 0.1f);
    EXPECT_EQ (centreY (0), plotH);
    hostSets (params.eqLowQ, 10.0f);
    EXPECT_EQ (centreY (0), 0);
    hostSets (params.eqLowQ, 0.1f + 9.9f / 8.0f); // a cube-root axis: an eighth of the range is half-way up
    EXPECT_NEAR (centreY (0), plotH / 2, 1);
    // In mode 1 the handle stays on the middle line even with a gain of 12 dB, so neither gain nor
    // Q moves it.
    hostSets (params.eqLowMode, 1.0f);
    hostSets (params.eqLowGain, 12.0f);
    EXPECT_EQ (centreY (0), plotH / 2);

    // Frequency on the log axis: 20 Hz at x = 0, 20 * 2^4.95 in the middle.
    hostSets (params.eqLowFreq, 20.0f);
    EXPECT_EQ (centreX (0), 0);
    hostSets (params.eqHighMidFreq, 20.0f * std::exp2 (4.95f));
    EXPECT_NEAR (centreX (3), curve.plotWidth / 2, 1);
    EXPECT_NEAR (curve.bands[3].frequency, 20.0f * std::exp2 (4.95f), 0.5f);

    // Switching a band off keeps its handle and only clears enabled.
    const auto before = curve.handles[3];
    hostSets (params.eqHighMidOnOff, 0.0f);
    EXPECT_FALSE (curve.bands[3].enabled);
    EXPECT_EQ (curve.handles[3], before);
    hostSets (params.eqHighMidOnOff, 1.0f);
    EXPECT_TRUE (curve.bands[3].enabled);

    // A hover on a band switch updates that band.
    curve.bands[2].frequency = 5000.0f;
    curve.handles[2].setPosition (400, 10);
    eq.powerButtons[2]->button.setState (juce::Button::buttonOver);
    EXPECT_FLOAT_EQ (curve.bands[2].frequency, params.eqMidFreq.get());
    EXPECT_EQ (centreY (2), plotH);
    eq.powerButtons[2]->button.setState (juce::Button::buttonNormal);
}

TEST_F (PagesTest, TurningAGainKnobUpdatesItsTextThenTheCurve)
{
    layOut (eq, 1.0f, {0, 0, 944, 300});
    // Index 8 is the third knob of the third band, whose gain is eqMidGain. -6 dB shows as "-6.0"
    // and reaches the curve as about 0.501 linear.
    auto& knob = *eq.knobs[8]; // BAND 2 GAIN
    knob.knob.setValue (-6.0, juce::sendNotificationSync);
    EXPECT_EQ (knob.valueLabel.getText(), "-6.0");
    EXPECT_NEAR (curve.bands[2].gain, std::pow (10.0f, -6.0f / 20.0f), 1.0e-6f);
    EXPECT_NEAR (params.eqMidGain.get(), -6.0f, 1.0e-4f);

    // FREQ knobs in the Hz/kHz format.
    eq.knobs[6]->knob.setValue (1234.0, juce::sendNotificationSync);
    EXPECT_EQ (eq.knobs[6]->valueLabel.getText(), "1.23");
    EXPECT_EQ (eq.knobs[6]->unitLabel.getText(), "kHz");
    // Gain knobs draw their arc from the centre, while Q knobs do not.
    EXPECT_TRUE (eq.knobs[2]->knob.centredArc);
    EXPECT_FALSE (eq.knobs[1]->knob.centredArc);
}

// ---------------------------------------------------------------------------------------------------------------
// Gate key and compressor filters

TEST_F (PagesTest, GateKeyPairFollowsTheSourceHoweverItChanges)
{
    // Sources 2 and 3 are the tempo sources, which show RATE and WIDTH instead of HP and LP.
    const struct
    {
        int source;
        bool tempo;
    } sources[]{{0, false}, {1, false}, {2, true}, {3, true}, {4, false}};

    // Checks along the way that exactly one pair is visible and that both knobs of a pair agree,
    // then reports whether the tempo pair is the one shown.
    const auto tempoShown = [this]
    {
        const bool rate = gate.knobs[GatePage::rate]->isVisible(), width = gate.knobs[GatePage::width]->isVisible();
        const bool hp = gate.knobs[GatePage::highPass]->isVisible(), lp = gate.knobs[GatePage::lowPass]->isVisible();
        EXPECT_EQ (rate, width);
        EXPECT_EQ (hp, lp);
        EXPECT_NE (rate, hp); // exactly one pair
        return rate;
    };

    for (const auto& c : sources)
    {
        SCOPED_TRACE (c.source);
        const auto name = gateSideChainModeNames[c.source];

        // Chosen by the user.
        hostSets (params.gateSideChain, c.source == 0 ? 1.0f : 0.0f);
        gate.detectorCombo.comboBox.setSelectedItemIndex (c.source, juce::sendNotificationSync);
        EXPECT_EQ (tempoShown(), c.tempo);
        EXPECT_EQ (gate.detectorCombo.comboBox.getText(), name.toUpperCase());
        EXPECT_EQ (params.gateSideChain.getIndex(), c.source); // the capitals never change the parameter

        // Automated.
        hostSets (params.gateSideChain, c.source == 2 ? 0.0f : 2.0f);
        hostSets (params.gateSideChain, (float)c.source);
        EXPECT_EQ (tempoShown(), c.tempo);
        EXPECT_EQ (gate.detectorCombo.comboBox.getText(), name.toUpperCase());
        EXPECT_EQ (params.gateSideChain.getIndex(), c.source);

        // Loaded with a host state.
        juce::MemoryBlock state;
        // The state is saved holding c.source, then the parameter is moved away, so that restoring
        // the state is itself a change.
        processor.getStateInformation (state);
        hostSets (params.gateSideChain, c.source == 2 ? 0.0f : 2.0f);
        processor.setStateInformation (state.getData(), (int)state.getSize());
        runMessages();
        EXPECT_EQ (params.gateSideChain.getIndex(), c.source);
        EXPECT_EQ (tempoShown(), c.tempo);

        // Right after construction, before any change notification.
        GatePage fresh (params);
        EXPECT_EQ (fresh.knobs[GatePage::rate]->isVisible(), c.tempo);
        EXPECT_EQ (fresh.knobs[GatePage::highPass]->isVisible(), !c.tempo);
    }
}

TEST_F (PagesTest, CompressorShowsAllEightKnobsForEverySource)
{
    for (int source = 0; source < 3; ++source)
    {
        comp.detectorCombo.comboBox.setSelectedItemIndex (source, juce::sendNotificationSync);
        // The host then overrides the user's choice with the next source, (source + 1) % 3. The
        // box text must follow the host value, while all eight knobs stay visible.
        hostSets (params.compSideChain, (float)((source + 1) % 3));

        for (auto* knob : comp.knobs)
            EXPECT_TRUE (knob->isVisible()) << source << " " << knob->name;

        EXPECT_EQ (comp.detectorCombo.comboBox.getText(), compSideChainModeNames[(source + 1) % 3].toUpperCase());
    }
}
