#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A combo box whose arrow keys step from the item it shows, even when the shown text is that item's text in
// other letters (the boxes show their items in capitals, which the framework then takes for no item at all).
class CaseBlindComboBox : public juce::ComboBox
{
public:
    using juce::ComboBox::ComboBox;
    ~CaseBlindComboBox() override = default;

    bool keyPressed (const juce::KeyPress& key) override;

    // Index of the item the box shows, matched without regard to letter case, or -1.
    int shownItemIndex() const;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CaseBlindComboBox)
};
