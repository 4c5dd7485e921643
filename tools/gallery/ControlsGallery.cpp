/*
 * Registers the plugin's knobs, faders, sliders, buttons, combo boxes and a tooltip face with the
 * gallery, each at a fixed base size with named states. Attached controls get their states from
 * parameterState, which sets a parameter to a normalised value through GalleryContext::set;
 * unattached controls are set directly with setValue or with dontSendNotification so no listeners
 * fire. Where a control has a scale field, the scale function passed with it writes that field,
 * and the knobs also reapply a text size of 13 afterwards. The tooltip face is the one control
 * given no base size, since its size comes from the look-and-feel.
 */
#include "Gallery.h"

#include "ui/components/AttachedControls.h"
#include "ui/components/AttachedSliders.h"
#include "ui/components/BasicTextButton.h"
#include "ui/components/Knobs.h"
#include "ui/components/LevelSlider.h"
#include "ui/components/LowHighModeSlector.h"

namespace
{
// A tip window's face, drawn by the look-and-feel in force.
class TooltipFace : public juce::Component
{
public:
    // Draws the tip text with the current look-and-feel's tooltip drawing at the component's own
    // size, so the face can be shown without opening a tip window.
    void paint (juce::Graphics& g) override { getLookAndFeel().drawTooltip (g, tip, getWidth(), getHeight()); }

    // Sample tip text; its length decides the size the Combos page gives this face.
    juce::String tip{"MIX :  Blends between the dry and the processed signal."};
};

// Builds a named state that sets the given parameter to a normalised value; the parameter is
// captured by reference, so it must outlive the returned state.
GalleryContext::State parameterState (const char* name, juce::RangedAudioParameter& parameter, float normalised)
{
    return {name, [&parameter, normalised] { GalleryContext::set (parameter, normalised); }};
}
} // namespace

SORV_GALLERY_PAGE (Knobs)
{
    auto& p = gallery.parameters();
    MainKnob knob (p.dlyMix, {}, false);
    // Sets scale first and then reapplies text size 13, the same order the page scaling helpers
    // use for each knob.
    const auto knobScale = [&] (float scale)
    {
        knob.scale = scale;
        knob.setTextSize (13.0f);
    };
    gallery.shoot ("MainKnob", knob, {100, 100}, knobScale,
                   {parameterState ("off", p.dlyMix, 0.0f), parameterState ("on", p.dlyMix, 0.7f),
                    parameterState ("selected", p.dlyMix, 1.0f)});

    // A knob with its label beside it at 160 by 70, with centredArc set on the inner knob. Its off
    // state is 0.5, the middle of the normalised range, and selected goes below it to 0.2.
    MainKnob beside (p.eqLowGain, "Gain", true);
    beside.knob.centredArc = true;
    gallery.shoot ("MainKnobCentredBeside", beside, {160, 70},
                   [&] (float scale)
                   {
                       beside.scale = scale;
                       beside.setTextSize (13.0f);
                   },
                   {parameterState ("off", p.eqLowGain, 0.5f), parameterState ("on", p.eqLowGain, 0.8f),
                    parameterState ("selected", p.eqLowGain, 0.2f)});

    MainKnob tone (p.outToneLow, "Low", false);
    // Both value text fields are set before setValueText builds the shown text.
    tone.useValueTextMode = true;
    tone.valueTextMode = 4;
    tone.setValueText();
    gallery.shoot ("MainKnobToneFrequency", tone, {100, 100},
                   [&] (float scale)
                   {
                       tone.scale = scale;
                       tone.setTextSize (13.0f);
                   },
                   {parameterState ("off", p.outToneLow, 0.0f), parameterState ("on", p.outToneLow, 1.0f)});

    // An unattached knob: its 0.5 to 2 range and snapping are set on the inner slider, and its
    // states call setValue directly with 0.5 and 1.5.
    BasicKnob size ("Size", 2, "x");
    size.knob.setRange (0.5, 2.0);
    size.knob.snapEnabled = true;
    gallery.shoot ("BasicKnob", size, {100, 100},
                   [&] (float scale)
                   {
                       size.scale = scale;
                       size.setTextSize (13.0f);
                   },
                   {{"off", [&] { size.knob.setValue (0.5); }}, {"on", [&] { size.knob.setValue (1.5); }}});
}

SORV_GALLERY_PAGE (Faders)
{
    auto& p = gallery.parameters();
    LevelSlider fader (p.outputGain, {});
    const auto faderScale = [&] (float scale)
    {
        fader.scale = scale;
        fader.nameLabel.setFont (juce::Font (16.0f * scale, juce::Font::bold));
    };
    // Returns a function instead of acting at once; it captures the fader by reference and the
    // three values by copy, so it can run after levels returns. Channel 1 is drawn at 80 percent
    // of channel 0's display level and 90 percent of its peak, e.g. display 0.6 and peak 0.75 give
    // 0.48 and 0.675. The threshold is fixed at 0.85 and shown only when asked.
    const auto levels = [&] (float display, float peak, bool threshold)
    {
        return [&fader, display, peak, threshold]
        {
            fader.meter.displayLevels[0] = display;
            fader.meter.displayLevels[1] = display * 0.8f;
            fader.meter.peakLevels[0] = peak;
            fader.meter.peakLevels[1] = peak * 0.9f;
            fader.meter.showThreshold = threshold;
            fader.meter.threshold = 0.85f;
            fader.meter.repaint();
        };
    };
    gallery.shoot ("LevelSlider", fader, {90, 364}, faderScale,
                   {{"off",
                     [&]
                     {
                         GalleryContext::set (p.outputGain, 0.0f);
                         levels (0.0f, 0.0f, false)();
                     }},
                    {"on",
                     [&]
                     {
                         // convertTo0to1 maps the plain value 0 into the parameter's normalised
                         // range, so this state puts the gain at 0 in its own units.
                         GalleryContext::set (p.outputGain, p.outputGain.convertTo0to1 (0.0f));
                         levels (0.6f, 0.75f, false)();
                     }},
                    {"selected", [&]
                     {
                         GalleryContext::set (p.outputGain, 1.0f);
                         levels (0.9f, 0.98f, true)();
                     }}});

    AttachedSliderVert vert (p.eqAmount);
    gallery.shoot ("AttachedSliderVert", vert, {20, 160}, {},
                   {parameterState ("off", p.eqAmount, 0.0f), parameterState ("on", p.eqAmount, 0.65f),
                    parameterState ("selected", p.eqAmount, 1.0f)});

    // The bipolar slider's off state is 0.5, the middle of the normalised range, with on at 0.85
    // and selected at 0.1 on the other side.
    AttachedSliderBi bi (p.dlyTimeWidth);
    gallery.shoot ("AttachedSliderBi", bi, {160, 20}, {},
                   {parameterState ("off", p.dlyTimeWidth, 0.5f), parameterState ("on", p.dlyTimeWidth, 0.85f),
                    parameterState ("selected", p.dlyTimeWidth, 0.1f)});

    // The look-and-feel's bar and small knob, as the chain links use them.
    FineTuneSilder bar;
    // This bar and the small knob below share one class and differ only in slider style,
    // horizontal drag against vertical drag; both get no text box and a 0 to 1 range.
    bar.setSliderStyle (juce::Slider::RotaryHorizontalDrag);
    bar.setTextBoxStyle (juce::Slider::NoTextBox, true, 1, 1);
    bar.setRange (0.0, 1.0);
    gallery.shoot ("FineTuneSilderBar", bar, {120, 13}, {},
                   {{"off", [&] { bar.setValue (0.0); }}, {"on", [&] { bar.setValue (0.6); }}});

    FineTuneSilder small;
    small.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    small.setTextBoxStyle (juce::Slider::NoTextBox, true, 1, 1);
    small.setRange (0.0, 1.0);
    gallery.shoot ("FineTuneSilderKnob", small, {40, 40}, {},
                   {{"off", [&] { small.setValue (0.0); }}, {"on", [&] { small.setValue (0.6); }}});

    // A stock linear slider on -1 to 1, so its selected state can use a negative value, -0.8.
    juce::Slider linear (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    linear.setRange (-1.0, 1.0);
    gallery.shoot ("LinearBipolar", linear, {120, 16}, {},
                   {{"off", [&] { linear.setValue (0.0); }},
                    {"on", [&] { linear.setValue (0.6); }},
                    {"selected", [&] { linear.setValue (-0.8); }}});
}

SORV_GALLERY_PAGE (Buttons)
{
    auto& p = gallery.parameters();

    AttachedTextButton text (p.dlyPitchFbk, ">> FBK");
    gallery.shoot ("AttachedTextButton", text, {80, 24},
                   [&] (float scale)
                   {
                       // Rebuilds the size-15 font at the current scale and copies it to the inner
                       // button so both draw at the same size.
                       text.font = juce::Font (15.0f * scale);
                       text.button.font = text.font;
                   },
                   {parameterState ("off", p.dlyPitchFbk, 0.0f), parameterState ("on", p.dlyPitchFbk, 1.0f)});

    BasicTextButton inverted;
    inverted.setButtonText ("ANALOGUE");
    // Unattached, so its states toggle it with dontSendNotification and its scale function
    // rebuilds a bold size-15 font.
    inverted.inverted = true;
    gallery.shoot ("BasicTextButtonInverted", inverted, {100, 24},
                   [&] (float scale) { inverted.font = juce::Font (15.0f * scale, juce::Font::bold); },
                   {{"off", [&] { inverted.setToggleState (false, juce::dontSendNotification); }},
                    {"on", [&] { inverted.setToggleState (true, juce::dontSendNotification); }}});

    // A stock button: off is the enabled look and selected is the disabled one.
    juce::TextButton framed ("SAVE");
    gallery.shoot ("TextButtonBackground", framed, {80, 30}, {},
                   {{"off", [&] { framed.setEnabled (true); }}, {"selected", [&] { framed.setEnabled (false); }}});

    // The bool argument is false here and true for the two-sided toggle below; the label text is
    // set by hand.
    AttachedToggle toggle (p.dlySync, false);
    toggle.label.setText ("SYNC", juce::dontSendNotification);
    gallery.shoot ("AttachedToggle", toggle, {50, 50}, [&] (float scale) { toggle.scale = scale; },
                   {parameterState ("off", p.dlySync, 0.0f), parameterState ("on", p.dlySync, 1.0f)});

    AttachedToggle twoSided (p.dlyMode, true);
    twoSided.setShowLabel (false);
    gallery.shoot ("AttachedToggleTwoSided", twoSided, {50, 25}, [&] (float scale) { twoSided.scale = scale; },
                   {parameterState ("off", p.dlyMode, 0.0f), parameterState ("on", p.dlyMode, 1.0f)});

    // The button text is cleared and the same words go into the label, which sits beside the
    // button, right-justified with a 7 pixel right border.
    BasicSwitch basicSwitch ("TEMPO SYNC");
    basicSwitch.button.setButtonText ({});
    basicSwitch.label.setText ("TEMPO SYNC", juce::dontSendNotification);
    basicSwitch.label.setJustificationType (juce::Justification::centredRight);
    basicSwitch.label.setBorderSize ({0, 0, 0, 7});
    basicSwitch.labelBeside = true;
    gallery.shoot ("BasicSwitchBeside", basicSwitch, {180, 30}, [&] (float scale) { basicSwitch.scale = scale; },
                   {{"off", [&] { basicSwitch.button.setToggleState (false, juce::dontSendNotification); }},
                    {"on", [&] { basicSwitch.button.setToggleState (true, juce::dontSendNotification); }}});

    AttachedPowerButton power (p.outClipOnOff);
    gallery.shoot ("AttachedPowerButton", power, {20, 20}, [&] (float scale) { power.scale = scale; },
                   {parameterState ("off", p.outClipOnOff, 0.0f), parameterState ("on", p.outClipOnOff, 1.0f)});
}

SORV_GALLERY_PAGE (Combos)
{
    auto& p = gallery.parameters();

    AttachedCombo combo (p.gateSideChain, "Detector Source");
    gallery.shoot ("AttachedCombo", combo, {200, 80}, [&] (float scale) { combo.scale = scale; },
                   {parameterState ("off", p.gateSideChain, 0.0f), parameterState ("on", p.gateSideChain, 0.75f)});

    BasicCombo reverb ("Type");
    // Item IDs start at 1, so ID 6 selects the sixth reverb name; an empty state list is passed.
    reverb.comboBox.addItemList (reverbNames, 1);
    reverb.comboBox.setSelectedId (6, juce::dontSendNotification);
    gallery.shoot ("BasicCombo", reverb, {200, 80}, [&] (float scale) { reverb.scale = scale; }, {});

    // Each mode adds Low or High to one name stem, and each selector lives only for its pass of
    // the loop; the states pick item indexes 0, 1 and 2.
    for (const auto mode : {LowHighModeSlector::SelectorMode::low, LowHighModeSlector::SelectorMode::high})
    {
        LowHighModeSlector selector (mode);
        juce::String name ("LowHighModeSlector");
        name << (mode == LowHighModeSlector::SelectorMode::low ? "Low" : "High");
        gallery.shoot (name, selector, {30, 20}, {},
                       {{"shelf", [&] { selector.setSelectedItemIndex (0, juce::dontSendNotification); }},
                        {"gentle", [&] { selector.setSelectedItemIndex (1, juce::dontSendNotification); }},
                        {"steep", [&] { selector.setSelectedItemIndex (2, juce::dontSendNotification); }}});
    }

    // Sized as the tip window is, by the look-and-feel at each scale.
    TooltipFace tooltip;
    // Asks the look-and-feel for the tip's bounds inside a 4000 square area at the origin, so the
    // size depends on the text and the look-and-feel only; the scale argument is unused.
    const auto sizeToTip = [&] (float)
    {
        const auto bounds = tooltip.getLookAndFeel().getTooltipBounds (tooltip.tip, {}, {0, 0, 4000, 4000});
        tooltip.setSize (bounds.getWidth(), bounds.getHeight());
    };
    // The base size is empty; sizeToTip sets the size the face gets.
    gallery.shoot ("Tooltip", tooltip, {}, sizeToTip, {});
}
