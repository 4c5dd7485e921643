#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Gives a component the keyboard focus now or, when its window cannot take the focus yet (a popup menu that has
// just closed still holds it, and the window then hands the focus back to the button that opened the menu), at
// the next focus change inside that window.
class PendingFocus : private juce::FocusChangeListener
{
public:
    PendingFocus() = default;
    ~PendingFocus() override;

    void give (juce::Component& target);
    void cancel();
    bool isPending() const noexcept { return listening; }

private:
    void globalFocusChanged (juce::Component* focused) override;
    bool tryTarget();

    juce::Component::SafePointer<juce::Component> target;
    bool listening = false;

    JUCE_DECLARE_NON_COPYABLE (PendingFocus)
};
