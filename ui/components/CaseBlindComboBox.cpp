/*
 * Finds the item a combo box shows even when its text differs from that item's only in letter
 * case, and steps arrow-key selection from that item, past disabled ones.
 */
#include "CaseBlindComboBox.h"

int CaseBlindComboBox::shownItemIndex() const
{
    // A real selection wins; the text search runs only when the framework reports none.
    if (const int selected = getSelectedItemIndex(); selected >= 0)
        return selected;

    const auto text = getText();

    for (int i = 0; i < getNumItems(); ++i)
        if (getItemText (i).equalsIgnoreCase (text))
            return i;

    return -1;
}

bool CaseBlindComboBox::keyPressed (const juce::KeyPress& key)
{
    // Up and left step back, down and right forward; every other key goes to the base class.
    const int step = key == juce::KeyPress::upKey || key == juce::KeyPress::leftKey      ? -1
                     : key == juce::KeyPress::downKey || key == juce::KeyPress::rightKey ? 1
                                                                                         : 0;

    if (step == 0)
        return juce::ComboBox::keyPressed (key);

    // Disabled items are stepped over; the ends stay where they are.
    for (int i = shownItemIndex() + step; juce::isPositiveAndBelow (i, getNumItems()); i += step)
    {
        if (isItemEnabled (getItemId (i)))
        {
            setSelectedItemIndex (i);
            break;
        }
    }

    return true;
}
