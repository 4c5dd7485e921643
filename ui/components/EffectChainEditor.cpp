/*
 * Lays the effect links out in a row of equal slots and lets the user select, solo and reorder
 * them by dragging. The constructor binds each link's power button and slider to processor
 * parameters through attach. linkAtSlot and slotOfLink map slots to links and back; a drag updates
 * slotOfLink live and slides displaced links, and mouse up rebuilds linkAtSlot and sends it to the
 * processor with requestChainOrder. Solo goes to processor.soloIndex, and selection is reported
 * through onLinkSelected.
 */
#include "EffectChainEditor.h"

#include "UiHelpers.h"

#include "core/EffectOrder.h"
#include "core/SharedTables.h"
#include "processor/PluginProcessor.h"

#include <BinaryData.h>

namespace
{
// Link indices are EffectType values.
constexpr int mixIndex = static_cast<int> (EffectType::mix);
constexpr int outputIndex = static_cast<int> (EffectType::output);

const juce::String moduleMixTip{"MIX :  Blends between the dry and the processed signal for this module."};
} // namespace

EffectChainEditor::EffectChainEditor (AmbrelAudioProcessor& processorToUse) : processor (processorToUse)
{
    // Links are indexed in creation order, which the EffectType lookups below depend on; each
    // module solo button toggles its own index.
    for (int i = 0; i < numModuleLinks; ++i)
    {
        auto* link = links.add (new EffectChainLink (linkNames[i], EffectChainLink::moduleLink));
        link->soloButton.onClick = [this, i] { solo (i); };
    }

    // The mix link gets no solo handler.
    links.add (new EffectChainLink ("Mix", EffectChainLink::mixLink));
    auto* output = links.add (new EffectChainLink ("Output", EffectChainLink::outputLink));
    output->soloButton.onClick = [this] { solo (outputIndex); };

    // Only the gate and compressor show a meter; the compressor's floor is -36 dB.
    links[static_cast<int> (EffectType::gate)]->smallMeter.setVisible (true);
    auto& compMeter = links[static_cast<int> (EffectType::compressor)]->smallMeter;
    compMeter.setVisible (true);
    compMeter.minDb = -36.0f;

    auto& p = processor.parameterReferences;
    // Indices 0 to 4 must follow the module links' creation order.
    attach (0, &p.eqOnOff, &p.eqAmount,
            "AMOUNT :  Scales all of the EQ bands to easily reduce the overall "
            "intensity of the EQ effect.",
            BinaryData::eqModuleIconOn_svg, BinaryData::eqModuleIconOn_svgSize, BinaryData::eqModuleIconOff_svg,
            BinaryData::eqModuleIconOff_svgSize);
    attach (1, &p.gateOnOff, &p.gateRatio, "RATIO :  Sets the intensity of the gate.", BinaryData::gateModuleIconOn_svg,
            BinaryData::gateModuleIconOn_svgSize, BinaryData::gateModuleIconOff_svg,
            BinaryData::gateModuleIconOff_svgSize);
    attach (2, &p.convOnOff, &p.convMix, moduleMixTip, BinaryData::convModuleIconOn_svg,
            BinaryData::convModuleIconOn_svgSize, BinaryData::convModuleIconOff_svg,
            BinaryData::convModuleIconOff_svgSize);
    attach (3, &p.dlyOnOff, &p.dlyMix, moduleMixTip, BinaryData::delayModuleIconOn_svg,
            BinaryData::delayModuleIconOn_svgSize, BinaryData::delayModuleIconOff_svg,
            BinaryData::delayModuleIconOff_svgSize);
    attach (4, &p.compOnOff, &p.compMix, moduleMixTip, BinaryData::compModuleIconOn_svg,
            BinaryData::compModuleIconOn_svgSize, BinaryData::compModuleIconOff_svg,
            BinaryData::compModuleIconOff_svgSize);
    // The mix link has a slider only: no power button, tooltip or icons.
    attach (mixIndex, nullptr, &p.dryWetMix, {}, nullptr, 0, nullptr, 0);
    attach (outputIndex, &p.outFXOnOff, nullptr, {}, BinaryData::outputModuleIconOn_svg,
            BinaryData::outputModuleIconOn_svgSize, BinaryData::outputModuleIconOff_svg,
            BinaryData::outputModuleIconOff_svgSize);
    // The output link also binds its reverb toggle.
    output->reverbAttachment =
        std::make_unique<juce::ButtonParameterAttachment> (p.outVerbOnOff, output->reverbButton, nullptr);

    for (auto* link : links)
        addAndMakeVisible (link);

    // Solo is read from the processor so a reopened editor shows the current state.
    soloLink = processor.soloIndex.load();
    showSolo();
    updateLinkSelection();
}

// Stops any slide still moving a link before the component goes away.
EffectChainEditor::~EffectChainEditor() { animator.cancelAllAnimations (false); }

void EffectChainEditor::attach (int link, juce::RangedAudioParameter* power, juce::RangedAudioParameter* slider,
                                const juce::String& sliderTip, const char* onIcon, int onSize, const char* offIcon,
                                int offSize)
{
    // A null parameter skips that attachment, an empty tip keeps the slider's tooltip, and icons
    // are set only when both are given.
    auto* l = links[link];

    if (power != nullptr)
        l->powerAttachment = std::make_unique<juce::ButtonParameterAttachment> (*power, l->powerButton, nullptr);

    if (slider != nullptr)
        l->mixAttachment = std::make_unique<juce::SliderParameterAttachment> (*slider, l->mixSlider, nullptr);

    if (sliderTip.isNotEmpty())
        l->mixSlider.setTooltip (sliderTip);

    if (onIcon != nullptr && offIcon != nullptr)
    {
        const auto on = uihelpers::drawableFrom (onIcon, onSize);
        const auto off = uihelpers::drawableFrom (offIcon, offSize);
        l->setImages (on.get(), off.get());
    }
}

// JUCE 7 decodes its X11 dragging-hand cursor from GIF data with an out-of-bounds read, so on Linux the
// strip draws a closed hand of its own.
juce::MouseCursor EffectChainEditor::dragCursor()
{
#if JUCE_LINUX
    // Built on the first drag and reused from grabCursor afterwards.
    if (grabCursor == nullptr)
    {
        // A 16x16 transparent image: palm and four fingers in white with a black outline, hotspot
        // at the centre.
        juce::Image image (juce::Image::ARGB, 16, 16, true);
        juce::Graphics g (image);
        juce::Path hand;
        hand.addRoundedRectangle (3.0f, 6.0f, 10.0f, 8.0f, 2.5f);

        for (int finger = 0; finger < 4; ++finger)
            hand.addRoundedRectangle (3.0f + 2.5f * (float)finger, 4.0f, 2.5f, 4.0f, 1.2f);

        g.setColour (juce::Colours::white);
        g.fillPath (hand);
        g.setColour (juce::Colours::black);
        g.strokePath (hand, juce::PathStrokeType (1.0f));
        grabCursor = std::make_unique<juce::MouseCursor> (image, 8, 8);
    }

    return *grabCursor;
#else
    return juce::MouseCursor::DraggingHandCursor;
#endif
}

//==============================================================================
void EffectChainEditor::updateLinkSelection()
{
    // Each link is told whether it is the selected one.
    for (int i = 0; i < links.size(); ++i)
        links[i]->setSelected (i == selectedIndex);

    repaint();
}

void EffectChainEditor::setLinkOrder (const int* order)
{
    // makeValid works on a copy, so the caller's array is left untouched.
    int checked[numEffectTypes];
    std::copy (order, order + numEffectTypes, checked);
    effectorder::makeValid (checked);

    for (int slot = 0; slot < numLinks; ++slot)
    {
        linkAtSlot[slot] = checked[slot];
        slotOfLink[checked[slot]] = slot;
    }

    updateLinkSelection();
    // resized moves every link to its new slot.
    resized();
}

void EffectChainEditor::setLinkOrder (const std::atomic<int>* order)
{
    int copy[numEffectTypes];

    // Each atomic is loaded into a plain array, then the int version does the work.
    for (int i = 0; i < numEffectTypes; ++i)
        copy[i] = order[i].load();

    setLinkOrder (copy);
}

void EffectChainEditor::showSolo()
{
    // dontSendNotification keeps this from calling back into solo through onClick.
    for (int i = 0; i < links.size(); ++i)
        links[i]->soloButton.setToggleState (i == soloLink, juce::dontSendNotification);
}

void EffectChainEditor::solo (int link)
{
    // Clicking the soloed link again clears solo to -1; clicking another moves it.
    soloLink = soloLink == link ? -1 : link;
    showSolo();
    processor.soloIndex.exchange (soloLink);
}

//==============================================================================
void EffectChainEditor::mouseDown (const juce::MouseEvent& event)
{
    // Converted to this component because the press may arrive from a child link.
    const auto position = event.getEventRelativeTo (this).getPosition();
    draggedLink = -1;

    for (int i = 0; i < links.size(); ++i)
    {
        if (links[i]->getBounds().contains (position))
        {
            draggedLink = i;
            break;
        }
    }

    // The mix link can be dragged but is never selected.
    if (draggedLink >= 0 && draggedLink != mixIndex)
    {
        selectedIndex = draggedLink;
        updateLinkSelection();

        if (onLinkSelected)
            onLinkSelected();

        repaint();
    }
}

void EffectChainEditor::mouseDrag (const juce::MouseEvent& event)
{
    // No drag for a press on empty space or a link past lastMovableSlot, before layout, or at zero
    // width.
    if (draggedLink < 0 || draggedLink > lastMovableSlot || slotBounds.size() < numLinks || getWidth() <= 0)
        return;

    // The first move switches the cursor and the paint to the dashed slot outlines.
    if (!dragging)
    {
        setMouseCursor (dragCursor());
        dragging = true;
        repaint();
    }

    // Keeps the link's centre between the first and last movable slots' centres: with slotWidth
    // 100 and six movable slots, 50 to 550.
    const auto x =
        juce::jlimit (slotWidth / 2, numMovableSlots * slotWidth - slotWidth / 2, event.getEventRelativeTo (this).x);
    // Pointer x over width picks the slot: 250 of 700 with seven links gives slot 2.
    const auto target = juce::jlimit (0, lastMovableSlot, x * numLinks / getWidth());

    if (target != targetSlot)
    {
        targetSlot = target;
        repaint();
    }

    auto* dragged = links[draggedLink];

    // The mix link looks selected only while dragged.
    if (draggedLink == mixIndex)
        dragged->setSelected (true);

    const auto oldSlot = slotOfLink[draggedLink];

    // The link in the target slot swaps into the dragged link's old slot and slides there, so each
    // step exchanges two slots.
    if (oldSlot != target)
    {
        for (int k = 0; k < numLinks; ++k)
        {
            if (k != draggedLink && slotOfLink[k] == target)
            {
                slotOfLink[k] = oldSlot;
                animator.animateComponent (links[k], slotBounds[oldSlot], 1.0f, animationMs, false, 1.0, 1.0);
            }
        }

        slotOfLink[draggedLink] = target;
    }

    // A slide still running from an earlier release would pull the link away from
    // the pointer.
    animator.cancelAnimation (dragged, false);
    // The dragged link follows the pointer horizontally and keeps its height.
    dragged->setCentrePosition (x, dragged->getBounds().getCentreY());
}

void EffectChainEditor::mouseUp (const juce::MouseEvent&)
{
    if (draggedLink < 0 || draggedLink > lastMovableSlot)
        return;

    auto* dragged = links[draggedLink];

    // The release slides the link into its slot in half the usual time.
    if (slotBounds.size() >= numLinks)
        animator.animateComponent (dragged, slotBounds[slotOfLink[draggedLink]], 1.0f, animationMs / 2, false, 1.0,
                                   1.0);

    if (draggedLink == mixIndex)
        dragged->setSelected (false);

    // linkAtSlot is rebuilt from slotOfLink before the processor receives the order.
    for (int i = 0; i < numLinks; ++i)
        linkAtSlot[slotOfLink[i]] = i;

    processor.requestChainOrder (linkAtSlot);

    draggedLink = -1;
    setMouseCursor (juce::MouseCursor::NormalCursor);
    dragging = false;
    repaint();
}

//==============================================================================
void EffectChainEditor::resized()
{
    // Links are 96x86 at scale 1, scaled by the width's ratio to designWidth.
    scale = (float)getWidth() / designWidth;
    slotWidth = getWidth() / numLinks;

    // Slot rectangles are rebuilt, so slides still aiming at the old ones are stopped.
    animator.cancelAllAnimations (false);
    slotBounds.clear();

    const int linkW = juce::roundToInt (96.0f * scale), linkH = juce::roundToInt (86.0f * scale);
    const int rowHeight = juce::jmin (getHeight(), linkH);

    for (int slot = 0; slot < numLinks; ++slot)
    {
        const int cellX = slot * slotWidth;
        const int cellWidth = juce::jlimit (0, slotWidth, getWidth() - cellX);
        // Each link is centred in its cell and in the row: slotWidth 100 with linkW 96 leaves 2 px
        // each side.
        const juce::Rectangle<int> bounds (cellX + (cellWidth - linkW) / 2, (rowHeight - linkH) / 2, linkW, linkH);
        slotBounds.add (bounds);
        links[linkAtSlot[slot]]->setBounds (bounds);
    }
}

void EffectChainEditor::paint (juce::Graphics& g)
{
    // Nothing is drawn before the first layout.
    if (slotBounds.isEmpty())
        return;

    const auto r = [this] (float v) { return juce::roundToInt (v * scale); };

    // While dragging, only dashed outlines of the movable slots are drawn, the target lighter,
    // each shortened by 24 * scale at the bottom.
    if (dragging)
    {
        const float dashes[]{2.0f, 2.0f};

        for (int slot = 0; slot < numMovableSlots; ++slot)
        {
            const auto bounds = slotBounds[slot].toFloat();
            const auto height = bounds.getHeight() - juce::jmin (bounds.getHeight(), 24.0f * scale);

            juce::Path outline, dashed;
            outline.addRoundedRectangle (bounds.getX(), bounds.getY(), bounds.getWidth(), height, 6.0f, 1.0f);
            // Dashes of 2 px on and 2 px off.
            juce::PathStrokeType (1.0f).createDashedStroke (dashed, outline, dashes, 2);

            g.setColour (slot == targetSlot ? juce::Colours::lightgrey : juce::Colour (0xff6f6f71));
            g.fillPath (dashed);
        }

        return;
    }

    // Connectors run between neighbouring slots, 12 * scale above the row's centre.
    const auto& first = slotBounds.getReference (0);
    const int y = first.getY() + first.getHeight() / 2 - r (12.0f);
    g.setColour (juce::Colour (0xff6f6f71));

    for (int slot = 0; slot < numLinks - 1; ++slot)
    {
        int x = slotBounds[slot].getRight();
        int width = slotBounds[slot + 1].getX() - x;

        // A gap beside the mix link is shifted to run 12 * scale into the mix link and stop 6 *
        // scale short of the other link.
        if (linkAtSlot[slot] == mixIndex)
        {
            x -= r (12.0f);
            width += r (6.0f);
        }
        else if (linkAtSlot[slot + 1] == mixIndex)
        {
            x += r (6.0f);
            width += r (6.0f);
        }

        g.fillRect (x, y, width, 1);
    }

    if (selectedIndex >= 0 && selectedIndex < numLinks)
    {
        const auto x = (float)slotBounds[slotOfLink[selectedIndex]].getCentreX();
        const auto y0 = (float)(first.getBottom() - r (24.0f));
        const auto length = (float)r (45.0f);

        g.setGradientFill (juce::ColourGradient (mainHighlightColour.withAlpha ((juce::uint8)0xd9), x, y0,
                                                 mainHighlightColour.withAlpha ((juce::uint8)0x54), x, y0 + length,
                                                 false));
        g.fillRect (juce::Rectangle<float> (x, y0, 1.0f, length));
    }
}
