/*
 * Holds the setup and layout steps that the gate and compressor pages share. build adds the panel,
 * divider, knobs and detector combo. addDisplay adds the outlined gradient panel with the display
 * on top. layOutFrame sizes the panel and the display and returns the margins and band heights for
 * the page to place its own knobs.
 */
#include "DynamicsPageParts.h"

#include "../../core/SharedTables.h"
#include "PageLayoutHelpers.h"

namespace dynamicspage
{
void build (juce::Component& page, ControlBackground& background, juce::DrawableRectangle& divider,
            juce::OwnedArray<MainKnob>& knobs, std::initializer_list<KnobRow> knobRows, AttachedCombo& combo,
            const char* comboHelp)
{
    page.addAndMakeVisible (background);
    pagelayout::setUpDivider (page, divider);

    // Two passes pair knob k with row k, so the knob array must be empty on entry. Otherwise the
    // tooltips land on earlier knobs.
    for (const auto& row : knobRows)
        knobs.add (new MainKnob (row.parameter, row.title, false));

    int k = 0;

    for (const auto& row : knobRows)
        knobs[k++]->knob.setTooltip (row.help);

    for (auto* knob : knobs)
    {
        knob->setTextSize (15.0f);
        page.addAndMakeVisible (knob);
    }

    combo.comboBox.setColour (juce::ComboBox::outlineColourId, lightOutlineColour);
    combo.comboBox.setTooltip (comboHelp);
    page.addAndMakeVisible (combo);
}

void addDisplay (juce::Component& page, GradientBackground& displayBackground, juce::Component& display)
{
    displayBackground.outlineColour = juce::Colours::white.withAlpha ((juce::uint8)0x40);
    displayBackground.cornerRadius = 5.0f;
    displayBackground.drawOutline = true;
    page.addAndMakeVisible (displayBackground);
    page.addAndMakeVisible (display);
}

Frame layOutFrame (juce::Component& page, float scale, ControlBackground& background,
                   GradientBackground& displayBackground, juce::Component& display, AttachedCombo& combo)
{
    const auto W = page.getWidth();
    const auto H = page.getHeight();
    background.setBounds (0, 0, W, H);

    Frame f;
    f.m = pagelayout::scaled (15.0f, scale);
    f.W1 = juce::jmax (0, W - 2 * f.m);
    f.H1 = juce::jmax (0, H - 2 * f.m);
    // The inner height is halved with the odd pixel going to the bottom band. For H1 = 201: hT =
    // 100, hB = 101.
    f.hT = f.H1 / 2;
    f.hB = f.H1 - f.hT;

    // For W1 = 300, the display takes x from m + 200 to m + 300; the page lays out its knobs in
    // the first two thirds.
    const auto third = f.W1 / 3;
    const juce::Rectangle<int> right (f.m + f.W1 - third, f.m, third, f.H1);
    displayBackground.setBounds (right);
    display.setBounds (right.getX() + 1, right.getY() + 1, juce::jmax (0, third - 2), juce::jmax (0, f.H1 - 2));

    combo.scale = scale;
    return f;
}
} // namespace dynamicspage
