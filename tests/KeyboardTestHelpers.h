#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Key presses delivered through a window as the window system delivers them: to the focused component, then up
// through its parents, Tab moving the focus.
namespace keytest
{
inline void pump (int ms = 20) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

// Puts the component on screen as a window and waits until that window holds the keyboard focus.
inline bool showFocused (juce::Component& window)
{
    if (!window.isOnDesktop())
        window.addToDesktop (0);

    window.setVisible (true);

    for (int attempt = 0; attempt < 150; ++attempt)
    {
        if (auto* peer = window.getPeer())
        {
            if (peer->isFocused())
            {
                pump (60); // the window's focus callbacks
                return true;
            }

            peer->grabFocus();
        }

        pump();
    }

    return false;
}

// Shows the window again and gives it the keyboard back, as when a menu's window that held the keyboard closes.
// A server without a window manager may never report that focus change to the window; it is then reported here
// as the window system would.
inline bool showRefocused (juce::Component& window)
{
    if (!showFocused (window))
        return false;

    if (auto* peer = window.getPeer(); peer != nullptr && !window.hasKeyboardFocus (true))
        peer->handleFocusGain();

    pump (60); // the focus callbacks
    return true;
}

// Tests share one display, so another test's window can take the keyboard between two presses; the window
// gets it back first, as it would when the user clicks it again. No events run between that and the press.
inline void regainFocusIfTaken (juce::Component& window)
{
    if (auto* peer = window.getPeer(); peer != nullptr && !peer->isFocused())
        showRefocused (window);
}

inline bool press (juce::Component& window, const juce::KeyPress& key)
{
    pump (0);
    regainFocusIfTaken (window);
    auto* peer = window.getPeer();
    const bool used = peer != nullptr && peer->handleKeyPress (key);
    pump();
    return used;
}

inline void type (juce::Component& window, const juce::String& text)
{
    for (auto c : text)
        press (window, juce::KeyPress ((int)c, {}, c));
}
} // namespace keytest
