#pragma once

#include "FineTuneSilder.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// A gain-reduction bar hanging from the top: empty at maxDb, full at minDb and
// below.
class SmallMeter : public juce::Component
{
public:
    SmallMeter();

    void paint (juce::Graphics& g) override;

    // The bar's height inside a meter of inner height innerHeight.
    float barHeight (float innerHeight) const noexcept;

    float minDb = -60.0f;
    float maxDb = 0.0f;
    float levelDb = 0.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SmallMeter)
};

// One element of the effect-chain strip: a panel with the effect's icon and
// name, its switch, its mix or amount slider, its solo button and, for the gate
// and the compressor, a gain-reduction meter.
class EffectChainLink : public juce::Component
{
public:
    enum chainLinkStyle
    {
        moduleLink = 0,
        mixLink = 1,
        outputLink = 2
    };

    EffectChainLink (const juce::String& name, chainLinkStyle styleToUse);
    ~EffectChainLink() override;

    void setName (const juce::String& newName) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    // Keeps copies of the on and off drawings of the effect's icon; both are
    // required.
    void setImages (const juce::Drawable* on, const juce::Drawable* off);
    void updateColours();
    void setSelected (bool shouldBeSelected);

    const float designWidth = 96.0f;
    juce::Rectangle<float> bodyArea;
    juce::String linkName;
    bool selected = false;
    bool effectOn = true;

    FineTuneSilder mixSlider;
    std::unique_ptr<juce::SliderParameterAttachment> mixAttachment;
    juce::DrawableButton powerButton{"button", juce::DrawableButton::ImageFitted};
    std::unique_ptr<juce::ButtonParameterAttachment> powerAttachment;
    juce::DrawableButton reverbButton{"button2", juce::DrawableButton::ImageFitted};
    std::unique_ptr<juce::ButtonParameterAttachment> reverbAttachment;
    juce::DrawableButton soloButton{"soloButton", juce::DrawableButton::ImageFitted};
    juce::Label nameLabel;
    juce::Label reverbLabel{"VERB", "REVERB"};
    SmallMeter smallMeter;
    std::unique_ptr<juce::Drawable> onImage, offImage;

    juce::ColourGradient idleGradient;
    const juce::Colour idleColourA{0xff1a1c23}, idleColourB{0xff0d0f12};
    juce::ColourGradient activeGradient;
    const juce::Colour activeColourA{0xaa131e4e}, activeColourB{0xcc4b1863};
    juce::ColourGradient bypassedGradient;
    const chainLinkStyle style;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectChainLink)
};
