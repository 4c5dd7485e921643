#pragma once

#include "EffectChainLink.h"

#include "core/SharedTables.h"

#include <atomic>
#include <functional>

class AmbrelAudioProcessor;

// The strip of the seven chain links. Links 0 to 5 are reordered by dragging; a
// click selects a link (never the mix link); the solo buttons choose the one
// soloed element. The order and the solo go to the processor.
class EffectChainEditor : public juce::Component
{
public:
    explicit EffectChainEditor (AmbrelAudioProcessor& processorToUse);
    ~EffectChainEditor() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    void updateLinkSelection();

    // Takes the element of each slot; an order that is not a permutation with the
    // output last shows as the default order.
    void setLinkOrder (const int* order);
    void setLinkOrder (const std::atomic<int>* order);

    std::function<void()> onLinkSelected;

    const int numModuleLinks = 5;
    const int numLinks = numEffectTypes;
    const int animationMs = 250;
    int slotWidth = 96;
    int draggedLink = -1;
    int selectedIndex = 0;
    int targetSlot = -1;
    const int lastMovableSlot = 5;
    const int numMovableSlots = 6;
    int soloLink = -1;
    const float designWidth = 774.0f;
    float scale = 1.0f;
    const juce::StringArray linkNames{"EQ", "Gate", "Conv", "Delay", "Comp", "Mix", "Output"};
    juce::OwnedArray<EffectChainLink> links;
    juce::Array<juce::Rectangle<int>> slotBounds;
    int linkAtSlot[numEffectTypes]{0, 1, 2, 3, 4, 5, 6};
    int slotOfLink[numEffectTypes]{0, 1, 2, 3, 4, 5, 6};
    juce::ComponentAnimator animator;
    AmbrelAudioProcessor& processor;
    bool dragging = false;

private:
    std::unique_ptr<juce::MouseCursor> grabCursor;

    void solo (int link);
    juce::MouseCursor dragCursor();
    void showSolo();
    void attach (int link, juce::RangedAudioParameter* power, juce::RangedAudioParameter* slider,
                 const juce::String& sliderTip, const char* onIcon, int onSize, const char* offIcon, int offSize);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectChainEditor)
};
