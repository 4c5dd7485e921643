#pragma once

#include "PendingFocus.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// Keeps the keyboard of a window where the user points, and the keyboard and the pixels right around its popup
// menus. A click moves the keyboard to what was clicked or, when that takes no keys, to the window itself, so no
// key acts on a control the user did not point at last; what the user meant (a click, Tab, a window that opened)
// is the window's KeyboardDestination. When the window system's focus comes back, the framework returns the
// keyboard to the control that held it when it left, whatever the user meant since: a menu's window took it, or a
// window manager gave it to a host's outer window on a click. This stand-in then passes it on to the destination:
// it holds the focus while menus are open, takes the restored focus at once when it was the one that held it, and
// otherwise moves a restored focus on when it sees the change. A window inside a host's window takes the window
// system's focus back after a click in it. A closed menu's area is repainted at once, also through an OpenGL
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
