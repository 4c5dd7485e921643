#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Where the keyboard of one editor window belongs: the component that the user's last action there meant to hold
// it (what a click or Tab gave the focus to, or what a window that opened asked for). A window that gets its focus
// back from the window system returns it there rather than to the control that held it before. The editor is one;
// its components find it among their parents, so two editors never steer each other.
class KeyboardDestination
{
public:
    virtual ~KeyboardDestination() = default;

    void intend (juce::Component& component) { meant = &component; }
    juce::Component* intended() const { return meant.getComponent(); }

    // The destination a component belongs to: itself or its nearest parent that is one; nullptr outside an editor.
    static KeyboardDestination* of (juce::Component& component);

private:
    juce::Component::SafePointer<juce::Component> meant;
};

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
    // Returns the focus to the component the user's last action meant before give (the control that opened the
    // window), when it still can take it; called when the window that took the focus closes.
    void giveBack();
    bool isPending() const noexcept { return listening; }

private:
    void globalFocusChanged (juce::Component* focused) override;
    bool tryTarget();

    juce::Component::SafePointer<juce::Component> target;
    juce::Component::SafePointer<juce::Component> previous;
    bool listening = false;

    JUCE_DECLARE_NON_COPYABLE (PendingFocus)
};
