#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// Keeps the keyboard and the pixels of a window right around its popup menus. A menu is a window of its own:
// clicking an item hands it the window system's focus, and when the window gets the focus back the framework
// returns it to the control that held it before the menu, whatever the chosen item gave it to meanwhile. While
// menus are open this stand-in holds the window's focus instead; when the focus comes back it passes it on to the
// component the user's last action meant (PendingFocus::intended). A closed menu's area is repainted at once, also
// through an OpenGL context, not only when the window system's exposure arrives (which can wait in the event queue
// until the next input).
class MenuFocusKeeper : public juce::Component, private juce::ComponentListener, private juce::FocusChangeListener
{
public:
    // Lies in window, which also reports its clicks to it; window adds it as a child.
    explicit MenuFocusKeeper (juce::Component& window);
    ~MenuFocusKeeper() override;

    // Every menu window that the window's look-and-feel prepares.
    void menuOpened (juce::Component& menuWindow);
    int openMenus() const noexcept { return (int)menus.size(); }
    // Stops following the open menus (the window is going).
    void forgetMenus();
    // Holds the focus for the window until the window system gives the window its focus back.
    bool isHolding() const noexcept { return holding; }

    void focusGained (FocusChangeType cause) override;
    void mouseDown (const juce::MouseEvent& event) override;

private:
    void componentVisibilityChanged (juce::Component& component) override;
    void componentBeingDeleted (juce::Component& component) override;
    void globalFocusChanged (juce::Component* focused) override;
    void menuClosed (juce::Component& menuWindow);
    void hold (bool shouldHold);
    void passFocusOn();
    juce::Component* focusTarget() const;

    juce::Component& window;
    std::vector<juce::Component*> menus;
    bool holding = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MenuFocusKeeper)
};
