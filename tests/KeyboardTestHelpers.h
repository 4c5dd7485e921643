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

inline bool press (juce::Component& window, const juce::KeyPress& key)
{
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
