#pragma once

#include "PendingFocus.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// Keeps the keyboard of a window where the user points, and the keyboard and the pixels right around its popup
// menus. A click moves the keyboard to what was clicked or, when that takes no keys, to the window itself, so no
// key acts on a control the user did not point at last. A menu is a window of its own: clicking an item hands it
// the window system's focus, and when the window gets the focus back the framework returns it to the control that
// held it before the menu, whatever the chosen item gave it to meanwhile. While menus are open this stand-in holds
// the window's focus instead; when the focus comes back it passes it on to the component the user's last action
// meant (the window's KeyboardDestination). A closed menu's area is repainted at once, also through an OpenGL
// context, not only when the window system's exposure arrives (which can wait in the event queue until the next
// input).
class MenuFocusKeeper : public juce::Component,
                        private juce::ComponentListener,
                        private juce::FocusChangeListener,
                        private juce::KeyListener
{
public:
    // Lies in window, which also reports its clicks to it; window adds it as a child. The window takes the
    // keyboard itself when nothing else clicked does.
    MenuFocusKeeper (juce::Component& window, KeyboardDestination& destination);
    ~MenuFocusKeeper() override;

    // Every menu window that the window's look-and-feel prepares.
    void menuOpened (juce::Component& menuWindow);
    // Stops following the open menus (the window is going).
    void forgetMenus();
    // The window calls it when the keyboard has left it and its children.
    void windowLostKeyboard();

    using juce::Component::keyPressed;
    void focusGained (FocusChangeType cause) override;
    void mouseDown (const juce::MouseEvent& event) override;

private:
    void componentVisibilityChanged (juce::Component& component) override;
    void componentBeingDeleted (juce::Component& component) override;
    void globalFocusChanged (juce::Component* focused) override;
    // Tab moves the focus where the user means it.
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    void menuClosed (juce::Component& menuWindow);
    void hold (bool shouldHold);
    void passFocusOn();
    juce::Component* focusTarget() const;

    juce::Component& window;
    KeyboardDestination& destination;
    std::vector<juce::Component*> menus;
    bool holding = false;
    bool tabbing = false;
    juce::uint32 lastPressMs = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MenuFocusKeeper)
};
