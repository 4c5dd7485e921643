#include "MenuFocusKeeper.h"

#include "PendingFocus.h"

#include <algorithm>
#include <utility>

MenuFocusKeeper::MenuFocusKeeper (juce::Component& windowToKeep, KeyboardDestination& keyboardDestination)
    : window (windowToKeep), destination (keyboardDestination)
{
    // Never in the way of a click. It takes the focus (Tab passes it by), so that the window system's focus coming
    // back to the window after it held it comes back here, and goes on from here at once.
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (false);
    window.addMouseListener (this, true);
    window.addKeyListener (this);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

MenuFocusKeeper::~MenuFocusKeeper()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    window.removeMouseListener (this);
    window.removeKeyListener (this);
    forgetMenus();
}

void MenuFocusKeeper::forgetMenus()
{
    for (auto* menu : menus)
        menu->removeComponentListener (this);

    menus.clear();
    holding = false;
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

    holding = true;
    grabKeyboardFocus();

    if (!hasKeyboardFocus (false))
        holding = false;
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
    if (!holding)
    {
        passFocusOn();
        return;
    }

    if (holding && menus.empty())
        passFocusOn();
}

juce::Component* MenuFocusKeeper::focusTarget() const
{
    auto* target = destination.intended();

    if (target != nullptr && target != this && (target == &window || window.isParentOf (target)) &&
        target->isShowing() && target->getWantsKeyboardFocus())
        return target;

    return nullptr;
}

void MenuFocusKeeper::passFocusOn()
{
    holding = false;

    if (auto* target = focusTarget())
        target->grabKeyboardFocus();
    else if (hasKeyboardFocus (false) && window.getWantsKeyboardFocus())
        window.grabKeyboardFocus();
    else if (hasKeyboardFocus (false))
        giveAwayKeyboardFocus();
}

void MenuFocusKeeper::mouseDown (const juce::MouseEvent& event)
{
    // A window inside another program's window under a window manager: the manager hands the window system's focus
    // to the outer window on every click, and the framework takes it back only for a control that changes focus.
    // Take it for this window, so the keys come here rather than through the host.
    lastPressMs = juce::Time::getMillisecondCounter();

    if (auto* peer = window.getPeer(); peer != nullptr && window.isShowing() && !peer->isFocused())
        peer->grabFocus();

    // After the framework has handled the click: what was clicked, or its nearest parent that takes keys (a box's
    // text field, a table), keeps the keyboard; anything else hands it to the window, also when the framework
    // gave it to some other control on the way.
    juce::Component* clicked = nullptr;

    for (auto* c = event.originalComponent; c != nullptr && c != &window; c = c->getParentComponent())
    {
        if (c->getWantsKeyboardFocus() && c->isEnabled())
        {
            clicked = c;
            break;
        }
    }

    if (clicked != nullptr && clicked->isShowing())
    {
        if (!clicked->hasKeyboardFocus (true))
            clicked->grabKeyboardFocus();
    }
    else if (window.isShowing() && !window.hasKeyboardFocus (false))
    {
        window.grabKeyboardFocus();
    }

    auto* focused = juce::Component::getCurrentlyFocusedComponent();

    if (focused != nullptr && focused != this && (focused == &window || window.isParentOf (focused)))
        destination.intend (*focused);
}

void MenuFocusKeeper::windowLostKeyboard()
{
    // The window system gave the focus away (no component holds it) just after a click in the window or its menus,
    // the pointer still on them: a window manager that focuses a host's outer window on each click (the framework
    // would then also hide the open menus, the process no longer being in front). The window takes it back; the
    // framework then returns the keyboard to what the click gave it to. Never from a menu's own window.
    auto* peer = window.getPeer();

    if (peer == nullptr || juce::Component::getCurrentlyFocusedComponent() != nullptr || !window.isShowing() ||
        juce::Time::getMillisecondCounter() - lastPressMs > 2000)
        return;

    const auto pointer = juce::Desktop::getMousePosition();
    bool pointed = window.getScreenBounds().contains (pointer);

    for (auto* menu : menus)
    {
        if (auto* menuPeer = menu->getPeer(); menuPeer != nullptr && menuPeer->isFocused())
            return;

        pointed = pointed || menu->getScreenBounds().contains (pointer);
    }

    if (pointed && !peer->isFocused())
        peer->grabFocus();
}

bool MenuFocusKeeper::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    if (key.isKeyCode (juce::KeyPress::tabKey))
        tabbing = true;

    return false;
}

void MenuFocusKeeper::globalFocusChanged (juce::Component* focused)
{
    const bool tabbed = std::exchange (tabbing, false);

    if (focused == nullptr || focused == this)
        return;

    // The window system's focus coming back to the window returns it to the control that held it when it left,
    // though the user has meant another since (and the framework's click, Tab or a window's request may have given
    // it there already), or, when that control no longer takes it, to the window around this one. While menus are
    // open it stays here.
    const bool inWindow = focused == &window || window.isParentOf (focused);

    if (!inWindow && !focused->isParentOf (&window))
        return;

    if (holding)
    {
        if (isShowing())
            grabKeyboardFocus();

        return;
    }

    auto* meant = focusTarget();

    if (!tabbed && meant != nullptr && meant != focused && (meant == &window || !meant->isParentOf (focused)))
    {
        meant->grabKeyboardFocus();
        return;
    }

    if (inWindow)
        destination.intend (*focused);
}
