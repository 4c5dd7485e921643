#include "MenuFocusKeeper.h"

#include "PendingFocus.h"

#include <algorithm>

MenuFocusKeeper::MenuFocusKeeper (juce::Component& windowToKeep) : window (windowToKeep)
{
    // Never in the way of a click, and only takes the focus while holding it.
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
    window.addMouseListener (this, true);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

MenuFocusKeeper::~MenuFocusKeeper()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    window.removeMouseListener (this);
    forgetMenus();
}

void MenuFocusKeeper::forgetMenus()
{
    for (auto* menu : menus)
        menu->removeComponentListener (this);

    menus.clear();
    hold (false);
}

void MenuFocusKeeper::hold (bool shouldHold)
{
    holding = shouldHold;
    setWantsKeyboardFocus (shouldHold);
}

void MenuFocusKeeper::menuOpened (juce::Component& menuWindow)
{
    if (std::find (menus.begin(), menus.end(), &menuWindow) != menus.end())
        return;

    menuWindow.addComponentListener (this);
    menus.push_back (&menuWindow);

    if (menus.size() > 1)
        return;

    // The window remembers whoever holds its focus when a click on an item takes the focus away: this.
    if (!window.isShowing())
        return;

    hold (true);
    grabKeyboardFocus();

    if (!hasKeyboardFocus (false))
        hold (false);
}

void MenuFocusKeeper::componentVisibilityChanged (juce::Component& component)
{
    if (!component.isVisible())
        menuClosed (component);
}

void MenuFocusKeeper::componentBeingDeleted (juce::Component& component) { menuClosed (component); }

void MenuFocusKeeper::menuClosed (juce::Component& menuWindow)
{
    const auto it = std::find (menus.begin(), menus.end(), &menuWindow);

    if (it == menus.end())
        return;

    menus.erase (it);
    menuWindow.removeComponentListener (this);

    // The pixels under the menu, painted anew from what the window shows: the window's own (its frame and the
    // window around it too), and through the window a context that renders it with OpenGL.
    const auto area = menuWindow.getScreenBounds();

    if (auto* peer = window.getPeer())
        peer->repaint (peer->getComponent().getLocalArea (nullptr, area));

    window.repaint (window.getLocalArea (nullptr, area));

    if (!menus.empty() || !holding)
        return;

    if (hasKeyboardFocus (false))
    {
        // Closed from the keyboard: the window kept its focus all along.
        passFocusOn();
        return;
    }

    // A click on an item took the window's focus; the window takes it back, and the focus comes back here.
    if (auto* peer = window.getPeer(); peer != nullptr && !peer->isFocused())
        peer->grabFocus();
}

void MenuFocusKeeper::focusGained (FocusChangeType)
{
    if (holding && menus.empty())
        passFocusOn();
}

juce::Component* MenuFocusKeeper::focusTarget() const
{
    auto* target = PendingFocus::intended();

    if (target != nullptr && target != this && window.isParentOf (target) && target->isShowing() &&
        target->getWantsKeyboardFocus())
        return target;

    return nullptr;
}

void MenuFocusKeeper::passFocusOn()
{
    hold (false);

    if (auto* target = focusTarget())
        target->grabKeyboardFocus();
    else if (hasKeyboardFocus (false))
        giveAwayKeyboardFocus();
}

void MenuFocusKeeper::mouseDown (const juce::MouseEvent&)
{
    // After the click has given the focus to the control under it.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();

    if (focused != nullptr && focused != this && window.isParentOf (focused))
        PendingFocus::intend (*focused);
}

void MenuFocusKeeper::globalFocusChanged (juce::Component* focused)
{
    // Tab and the controls' own focus moves; never a focus this passes on or holds meanwhile.
    if (!holding && focused != nullptr && focused != this && window.isParentOf (focused))
        PendingFocus::intend (*focused);
}
