/*
 * Tests the effect chain strip, a row of seven links that a real processor supplies with order,
 * solo and on/off state. The fixture builds a strip at 774 by 125 from the processor's current
 * order with link 2 selected. Tests drive it through the press, drag and release helpers, run the
 * message loop so slide animations can finish, and render components to images to check pixels.
 * Each new order is checked in two places: in the processor's atomic order array and in the order
 * written to saved state.
 */
#include "MouseTestHelpers.h"

#include "core/SharedTables.h"
#include "core/StateDocument.h"
#include "processor/PluginProcessor.h"
#include "ui/components/EffectChainEditor.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

using namespace sorvtest;

namespace
{
using Order = std::array<int, numEffectTypes>;

// The identity order, with link 6 (output) in the last slot. Every test starts from this order.
constexpr Order defaultOrder{0, 1, 2, 3, 4, 5, 6};
const juce::Colour idleOutline{0xff484e5f};
const juce::Colour greyedOut{0xff6f6f71};

// The strip is declared after the processor, so it is destroyed first and never outlives the
// processor it reads.
struct ChainEditorTest : public ::testing::Test
{
    ChainEditorTest() { makeStrip(); }

    void makeStrip()
    {
        // The old strip is destroyed before the new one is built, so two editors never exist on
        // one processor at the same time.
        strip.reset();
        strip = std::make_unique<EffectChainEditor> (processor);
        strip->setSize (774, 125);
        // Takes the processor's current order, so a strip rebuilt after requestChainOrder or a
        // solo change shows that state. Then link 2 (convolution) is selected.
        strip->setLinkOrder (processor.effectOrder);
        strip->selectedIndex = 2;
        strip->updateLinkSelection();
    }

    Order processorOrder() const
    {
        Order order{};

        // Reads each atomic entry with load(), as the message thread does while audio could write
        // it.
        for (int i = 0; i < numEffectTypes; ++i)
            order[(size_t)i] = processor.effectOrder[i].load();

        return order;
    }

    // The order a host would store now, with no audio callback having run.
    Order savedOrder()
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        auto document = statedoc::readHostCarrier (state.getData(), (int)state.getSize());

        // A failed read, or a document with no order, gives a zero-filled order. That never equals
        // a case's expected order, which is a permutation, so the comparison fails.
        if (document == nullptr)
            return {};

        return statedoc::takeEffectOrder (*document).value_or (Order{});
    }

    // Centres of 110 px slots at the fixture's width of 774. For example, slot 3 gives x = 55 +
    // 330 = 385.
    static juce::Point<float> slotCentre (int slot) { return {55.0f + 110.0f * (float)slot, 40.0f}; }

    // Waits for the animator to bring a link to a rectangle; false when it does
    // not arrive in time.
    static bool arrives (juce::Component& link, juce::Rectangle<int> target)
    {
        // Polls for up to 150 rounds of runMessageLoop (20) and stops as soon as the bounds match.
        for (int waited = 0; waited < 3000 && link.getBounds() != target; waited += 20)
            runMessageLoop (20);

        return link.getBounds() == target;
    }

    // links is indexed by effect type, not by slot; linkAtSlot and slotOfLink map between the two.
    EffectChainLink& link (EffectType type) { return *strip->links[static_cast<int> (type)]; }

    AmbrelAudioProcessor processor;
    std::unique_ptr<EffectChainEditor> strip;
};
} // namespace

TEST_F (ChainEditorTest, LayoutScalesSlotsAndLinksWithTheWidth)
{
    struct Case
    {
        int width, slotWidth, linkWidth, linkHeight;
    };

    // The slot width is the width divided by seven, truncated: 774 / 7 gives 110, 387 gives 55 and
    // 1548 gives 221.
    for (const auto& c : {Case{774, 110, 96, 86}, Case{387, 55, 48, 43}, Case{1548, 221, 192, 172}})
    {
        SCOPED_TRACE (c.width);
        // The height is the link height plus 39, so the link height follows the width. For
        // example, 125 - 39 = 86.
        strip->setSize (c.width, c.linkHeight + 39);
        EXPECT_EQ (strip->slotWidth, c.slotWidth);

        for (int slot = 0; slot < numEffectTypes; ++slot)
        {
            const auto bounds = strip->slotBounds[slot];
            EXPECT_EQ (bounds.getWidth(), c.linkWidth);
            EXPECT_EQ (bounds.getHeight(), c.linkHeight);
            // Slot 3 at 774 px has its centre at 3 * 110 + 55 = 385, the same x that slotCentre
            // (3) gives.
            EXPECT_EQ (bounds.getCentreX(), slot * c.slotWidth + c.slotWidth / 2);
            // Whatever link sits in a slot fills that slot's bounds exactly once no drag is
            // active.
            EXPECT_EQ (strip->links[strip->linkAtSlot[slot]]->getBounds(), bounds);
        }
    }

    // A 96 px link: 24 px bottom strip, 18 px icons, 17 px name font.
    strip->setSize (774, 125);
    auto& gate = link (EffectType::gate);
    ASSERT_EQ (gate.getWidth(), 96);
    EXPECT_EQ (gate.powerButton.getBounds(), juce::Rectangle<int> (4, 4, 18, 18));
    EXPECT_EQ (gate.soloButton.getBounds(), juce::Rectangle<int> (4, 40, 18, 18));
    EXPECT_EQ (gate.mixSlider.getBounds(), juce::Rectangle<int> (0, 73, 96, 13));
    EXPECT_FLOAT_EQ (gate.nameLabel.getFont().getHeight(), 17.0f);
    EXPECT_EQ (gate.bodyArea, juce::Rectangle<float> (1.0f, 1.0f, 94.0f, 60.0f));
    EXPECT_EQ (gate.smallMeter.getBounds(), juce::Rectangle<int> (87, 7, 4, 48));
    ASSERT_NE (gate.onImage, nullptr);
    // The icon is only required to lie inside this area, so its exact size can change.
    EXPECT_TRUE (juce::Rectangle<int> (27, 26, 54, 28).contains (gate.onImage->getBoundsInParent()));

    auto& output = link (EffectType::output);
    // The output link splits its 24 px bottom strip: the reverb label takes the first 66 px and
    // the button the last 30.
    EXPECT_EQ (output.reverbButton.getBounds(), juce::Rectangle<int> (66, 62, 30, 24));
    EXPECT_EQ (output.reverbLabel.getBounds(), juce::Rectangle<int> (0, 62, 66, 24));
    EXPECT_FLOAT_EQ (output.reverbLabel.getFont().getHeight(), 15.0f);
    EXPECT_FLOAT_EQ (link (EffectType::mix).nameLabel.getFont().getHeight(), 15.0f);
    // The mix link has no slider, so its name fills the whole bottom strip.
    EXPECT_EQ (link (EffectType::mix).nameLabel.getBounds(), juce::Rectangle<int> (0, 62, 96, 24));
}

TEST_F (ChainEditorTest, DraggingReordersTheChain)
{
    struct Case
    {
        const char* name;
        int pressSlot;
        std::vector<float> dragX;
        Order order;
        // Whether the processor's effectOrderChanged flag ends up set.
        bool published;
        // The strip's selectedIndex after release.
        int selected;
    };

    const auto x = [] (int slot) { return slotCentre (slot).x; };
    // Dragging through each slot in turn shifts the links it passes one place right. A single jump
    // swaps only the two links. A drag from the output slot leaves everything as it was.
    const Case cases[]{
        {"delay through every slot to the front", 3, {x (2), x (1), x (0)}, {3, 0, 1, 2, 4, 5, 6}, true, 3},
        {"delay in one jump to the front", 3, {x (0)}, {3, 1, 2, 0, 4, 5, 6}, true, 3},
        {"past the last movable slot", 0, {770.0f}, {5, 1, 2, 3, 4, 0, 6}, true, 0},
        {"never onto the output slot", 4, {x (6)}, {0, 1, 2, 3, 5, 4, 6}, true, 4},
        {"the output link stays", 6, {x (0)}, defaultOrder, false, 6},
        {"the mix link moves but is not selected", 5, {x (4), x (3)}, {0, 1, 2, 5, 3, 4, 6}, true, 2},
        {"a press without movement", 2, {}, defaultOrder, true, 2},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from the default order in a fresh strip, with the flag cleared so only
        // this case's publish is seen.
        processor.requestChainOrder (defaultOrder.data());
        makeStrip();
        processor.effectOrderChanged = false;

        const auto start = slotCentre (c.pressSlot);
        press (*strip, start);
        auto last = start;

        for (auto dx : c.dragX)
        {
            last = {dx, start.y};
            drag (*strip, start, last);
            // The output slot (6) is exempt; its dragging state is not checked while the pointer
            // moves.
            EXPECT_TRUE (strip->dragging || c.pressSlot == 6);
        }

        if (c.pressSlot < 6 && !c.dragX.empty())
        {
            // The dragged link's centre follows the pointer but is clamped to 55..605, the centres
            // of slots 0 and 5. For example, x = 770 gives 605, so the link never covers the
            // output slot at 715.
            EXPECT_EQ (strip->links[strip->draggedLink]->getBounds().getCentreX(), juce::jlimit (55, 605, (int)last.x));
        }

        release (*strip, start, last);

        EXPECT_EQ (processorOrder(), c.order);
        // The saved state must already hold the new order, before any audio callback has run.
        EXPECT_EQ (savedOrder(), c.order);
        EXPECT_EQ (processor.effectOrderChanged.load(), c.published);
        EXPECT_EQ (strip->selectedIndex, c.selected);
        EXPECT_FALSE (strip->dragging);
        EXPECT_FALSE (link (EffectType::mix).selected);

        // After release, linkAtSlot equals the expected order entry by entry.
        for (int slot = 0; slot < numEffectTypes; ++slot)
            EXPECT_EQ (strip->linkAtSlot[slot], c.order[(size_t)slot]);
    }
}

TEST_F (ChainEditorTest, DisplacedLinksSlideIntoTheirSlots)
{
    // In the default order, convolution sits in slot 2 and delay in slot 3.
    auto& conv = link (EffectType::convolution);
    auto& delay = link (EffectType::delay);
    const auto convTarget = strip->slotBounds[3];

    press (*strip, slotCentre (3));
    drag (*strip, slotCentre (3), slotCentre (2));
    // Right after the drag, convolution has not reached slot 3 yet; it slides there instead of
    // jumping.
    EXPECT_NE (conv.getBounds(), convTarget);
    EXPECT_TRUE (arrives (conv, convTarget));

    // x = 250 lies inside slot 2 (220..330), so delay drops there and animates into place.
    release (*strip, slotCentre (3), {250.0f, 40.0f});
    EXPECT_TRUE (arrives (delay, strip->slotBounds[2]));
    EXPECT_EQ (processorOrder(), (Order{0, 1, 3, 2, 4, 5, 6}));
}

// Has no expectations. It passes if the slide still pending after the strip is destroyed does not
// crash during the next 300 ms of message loop.
TEST_F (ChainEditorTest, ClosingDuringASlideIsSafe)
{
    press (*strip, slotCentre (0));
    drag (*strip, slotCentre (0), slotCentre (1));
    drag (*strip, slotCentre (0), slotCentre (2));
    release (*strip, slotCentre (0), slotCentre (2));
    runMessageLoop (30);
    strip.reset();
    runMessageLoop (300);
}

TEST_F (ChainEditorTest, BadOrdersShowAsTheDefaultOrder)
{
    // Each case should be rejected as a whole and fall back to the identity order.
    const Order cases[]{
        {0, 1, 2, 3, 4, 6, 5}, // output not last
        {0, 0, 2, 3, 4, 5, 6}, // a repeated entry
        {0, 1, 2, 3, 4, 7, 6}, // out of range
        {-1, 1, 2, 3, 4, 5, 6},
    };

    for (const auto& order : cases)
    {
        strip->setLinkOrder (order.data());

        for (int slot = 0; slot < numEffectTypes; ++slot)
        {
            EXPECT_EQ (strip->linkAtSlot[slot], slot);
            // slotOfLink is the inverse of linkAtSlot, so for the identity order both map each
            // index to itself.
            EXPECT_EQ (strip->slotOfLink[slot], slot);
            EXPECT_EQ (strip->links[slot]->getBounds(), strip->slotBounds[slot]);
        }
    }

    const Order good{4, 3, 2, 1, 0, 5, 6};
    strip->setLinkOrder (good.data());
    EXPECT_EQ (link (EffectType::compressor).getBounds(), strip->slotBounds[0]);
    // slotOfLink[0] is the slot of link 0. In the reversed order that is slot 4.
    EXPECT_EQ (strip->slotOfLink[0], 4);
}

TEST_F (ChainEditorTest, SoloLightsOneButtonAndReachesTheProcessor)
{
    struct Step
    {
        EffectType pressed;
        int soloIndex;
    };

    // Pressing gate again clears the solo (-1). Pressing eq while output is soloed moves the solo
    // to eq, not adding a second one.
    const Step steps[]{{EffectType::gate, 1},
                       {EffectType::gate, -1},
                       {EffectType::gate, 1},
                       {EffectType::output, 6},
                       {EffectType::eq, 0}};

    for (const auto& step : steps)
    {
        link (step.pressed).soloButton.triggerClick();
        runMessageLoop (20);

        // The solo reaches the processor's soloIndex within one 20 ms round of the message loop.
        EXPECT_EQ (processor.soloIndex.load(), step.soloIndex);

        for (int i = 0; i < numEffectTypes; ++i)
            EXPECT_EQ (strip->links[i]->soloButton.getToggleState(), i == step.soloIndex) << i;
    }

    // A strip built while a solo is active shows it.
    processor.soloIndex = 3;
    // The new strip reads soloIndex when it is built.
    makeStrip();

    for (int i = 0; i < numEffectTypes; ++i)
        EXPECT_EQ (strip->links[i]->soloButton.getToggleState(), i == 3) << i;
}

TEST_F (ChainEditorTest, LinkPanelsShowSelectionAndSwitchState)
{
    auto& conv = link (EffectType::convolution); // selected by the fixture
    auto& gate = link (EffectType::gate);
    auto& mix = link (EffectType::mix);

    // The outline's top edge, and the panel at the centre of its radial fill.
    const auto outlineOf = [] (EffectChainLink& l) { return renderOwn (l).getPixelAt (48, 0); };
    // Each lambda renders the link on its own and samples one pixel.
    const auto fillOf = [] (EffectChainLink& l) { return renderOwn (l).getPixelAt (52, 31); };

    EXPECT_TRUE (sameRgb (outlineOf (conv), mainHighlightColour));
    EXPECT_TRUE (sameRgb (outlineOf (gate), idleOutline));

    EXPECT_TRUE (sameRgb (fillOf (conv), juce::Colour (0xaa131e4e)));
    const auto idle = fillOf (gate);
    EXPECT_TRUE (idle.getRed() >= 0x0d && idle.getRed() <= 0x1a && idle.getBlue() >= 0x12 && idle.getBlue() <= 0x23)
        << idle.toDisplayString (true);

    processor.parameterReferences.convOnOff.setValueNotifyingHost (0.0f);
    // Switching convolution off blends its selected fill halfway toward a second colour.
    EXPECT_TRUE (sameRgb (fillOf (conv), juce::Colour (0xaa131e4e).interpolatedWith (juce::Colour (0xff1a1c23), 0.5f)));

    // The mix link has an outline only while it is selected (while dragged).
    EXPECT_EQ (outlineOf (mix).getAlpha(), 0);
    mix.setSelected (true);
    EXPECT_TRUE (sameRgb (outlineOf (mix), juce::Colours::grey));
    // Even while selected, the mix link draws no fill at this point.
    EXPECT_EQ (fillOf (mix).getAlpha(), 0);

    // Selection hides the module slider and the output's reverb switch.
    EXPECT_FALSE (conv.mixSlider.isVisible());
    EXPECT_TRUE (gate.mixSlider.isVisible());
    // Selecting the output (6) deselects convolution, which brings its slider back.
    strip->selectedIndex = 6;
    strip->updateLinkSelection();
    EXPECT_TRUE (conv.mixSlider.isVisible());
    EXPECT_FALSE (link (EffectType::output).reverbButton.isVisible());
    EXPECT_FALSE (link (EffectType::output).reverbLabel.isVisible());
}

TEST_F (ChainEditorTest, SwitchingAnEffectOffByAutomationGreysItsLink)
{
    auto& delay = link (EffectType::delay);
    ASSERT_TRUE (delay.effectOn);
    // The icon area is clipped to the link so the scan stays inside the rendered image.
    const auto iconPixel = [&delay]
    {
        const auto image = render (delay);
        const auto area = delay.onImage->getBoundsInParent().getIntersection (delay.getLocalBounds());

        // The most opaque pixel of the icon area stands for the icon's stroke
        // colour.
        juce::Colour strongest;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt (x, y).getBrightness() > strongest.getBrightness())
                    strongest = image.getPixelAt (x, y);

        return strongest;
    };

    // Blue while on, grey once off.
    const auto on = iconPixel();
    EXPECT_GT ((int)on.getBlue() - (int)on.getRed(), 50) << on.toDisplayString (true);

    // No message loop runs between the parameter change and the checks. The link is expected to
    // follow the automation synchronously.
    processor.parameterReferences.dlyOnOff.setValueNotifyingHost (0.0f);

    EXPECT_FALSE (delay.effectOn);
    EXPECT_EQ (delay.nameLabel.findColour (juce::Label::textColourId), greyedOut);
    EXPECT_EQ (delay.mixSlider.findColour (juce::Slider::thumbColourId), greyedOut);
    EXPECT_FALSE (delay.onImage->isVisible());
    EXPECT_TRUE (delay.offImage->isVisible());
    const auto off = iconPixel();
    EXPECT_LT (std::abs ((int)off.getBlue() - (int)off.getRed()), 8) << off.toDisplayString (true);
    // Besides being near-neutral, the off icon must stay bright enough to be seen.
    EXPECT_GT (off.getRed(), 0x40);

    processor.parameterReferences.dlyOnOff.setValueNotifyingHost (1.0f);
    EXPECT_EQ (delay.nameLabel.findColour (juce::Label::textColourId), mainHighlightColour);
}

TEST_F (ChainEditorTest, SmallMeterBarsHangFromTheTop)
{
    struct Case
    {
        float minDb, levelDb, fraction;
    };

    // The compressor's meter spans -36 dB; lower levels keep it full.
    const Case cases[]{{-60.0f, 0.0f, 0.0f},    {-60.0f, -36.0f, 0.84f}, {-60.0f, -60.0f, 1.0f}, {-36.0f, 0.0f, 0.0f},
                       {-36.0f, -18.0f, 0.75f}, {-36.0f, -36.0f, 1.0f},  {-36.0f, -60.0f, 1.0f}, {-60.0f, 6.0f, 0.0f}};

    SmallMeter meter;
    meter.setSize (4, 50);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.minDb) + " " + juce::String (c.levelDb));
        meter.minDb = c.minDb;
        meter.levelDb = c.levelDb;
        const auto image = renderOwn (meter);

        // The bar is measured in the meter's 48 inner rows (1..48). For example, fraction 0.75
        // gives bar 36, and 0.0 leaves no row lit.
        const int bar = juce::roundToInt (48.0f * c.fraction);

        for (int y = 1; y < 49; ++y)
        {
            const bool lit = sameRgb (image.getPixelAt (2, y), mainHighlightColour, 8);
            if (y < bar || y > bar + 1) // the edge rows are partly covered
            {
                // Rows from the top down to the bar are lit; rows below it are not.
                EXPECT_EQ (lit, y <= bar) << y;
            }
        }
    }

    EXPECT_TRUE (link (EffectType::gate).smallMeter.isVisible());
    EXPECT_TRUE (link (EffectType::compressor).smallMeter.isVisible());
    // Only the gate and compressor links show a meter.
    EXPECT_FALSE (link (EffectType::delay).smallMeter.isVisible());
    EXPECT_FLOAT_EQ (link (EffectType::compressor).smallMeter.minDb, -36.0f);
}

TEST_F (ChainEditorTest, StripDrawsConnectorsMarkerAndDropSlots)
{
    const Order order{0, 1, 2, 3, 4, 5, 6};
    strip->setLinkOrder (order.data());

    // Connectors 12 px above the links' middle; around the mix link they reach
    // into its slot.
    const auto image = renderOwn (*strip);
    // The links are 86 px high, so their middle is row 43 and the connectors sit at row 31.
    const int y = 43 - 12;
    // x = 110 is the boundary between slots 0 and 1. The connector there is exactly one row thick.
    EXPECT_EQ (image.getPixelAt (110, y), greyedOut);
    EXPECT_EQ (image.getPixelAt (110, y + 1).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (547, y).getAlpha(),
               0);                                    // 6 px clear of the compressor
    EXPECT_EQ (image.getPixelAt (560, y), greyedOut); // into the mix slot
    EXPECT_EQ (image.getPixelAt (645, y), greyedOut);
    EXPECT_EQ (image.getPixelAt (664, y).getAlpha(), 0); // 6 px clear of the output

    // The selection marker under the selected link fades downward.
    const auto top = image.getPixelAt (275, 62), bottom = image.getPixelAt (275, 106);
    EXPECT_TRUE (sameRgb (top, mainHighlightColour));
    EXPECT_GT (top.getAlpha(), bottom.getAlpha());
    // The marker is one pixel wide.
    EXPECT_EQ (image.getPixelAt (276, 62).getAlpha(), 0);

    // While dragging: dashed slot outlines only, the target in light grey.
    press (*strip, slotCentre (3));
    drag (*strip, slotCentre (3), slotCentre (1));
    const auto dragImage = renderOwn (*strip);
    // Connectors disappear while a link is dragged.
    EXPECT_EQ (dragImage.getPixelAt (110, y).getAlpha(), 0);

    // Counts clear pixels and pixels matching the colour down one column. Both counts above 10
    // mean the line is dashed rather than solid or missing.
    const auto dashesOf = [&dragImage] (int x, juce::Colour colour)
    {
        int lit = 0, clear = 0;

        for (int row = 8; row < 54; ++row)
        {
            const auto pixel = dragImage.getPixelAt (x, row);

            if (pixel.getAlpha() == 0)
                ++clear;
            else if (sameRgb (pixel, colour, 4))
                ++lit;
        }

        return std::make_pair (lit, clear);
    };

    // x = 117 is the left edge of slot 1's link bounds (centre 165 minus 48), which is the drop
    // target. x = 227 is the same edge for slot 2.
    const auto target = dashesOf (117, juce::Colours::lightgrey);
    const auto other = dashesOf (227, greyedOut);
    EXPECT_GT (target.first, 10);
    EXPECT_GT (target.second, 10);
    EXPECT_GT (other.first, 10);
    EXPECT_GT (other.second, 10);
    // x = 667 is the left edge of the output slot (715 - 48).
    EXPECT_EQ (dragImage.getPixelAt (667, 30).getAlpha(),
               0); // no outline for the output slot

    // Ends the drag so the strip is not destroyed mid-gesture.
    release (*strip, slotCentre (3), slotCentre (1));
}
