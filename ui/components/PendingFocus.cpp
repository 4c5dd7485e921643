/*
 * Keeps each editor's keyboard intention and retries a focus grab until it lands. give records the
 * intention on the target's KeyboardDestination and tries at once. If that fails, it listens to
 * desktop focus changes and retries on each one inside the target's window, until a try succeeds
 * or cancel detaches the listener. giveBack returns the keyboard to the intention that give
 * replaced.
 */
#include "PendingFocus.h"

KeyboardDestination* KeyboardDestination::of (juce::Component& component)
{
    if (auto* destination = dynamic_cast<KeyboardDestination*> (&component))
        return destination;

    return component.findParentComponentOfClass<KeyboardDestination>();
}

PendingFocus::~PendingFocus() { cancel(); }

void PendingFocus::give (juce::Component& component)
{
    if (auto* destination = KeyboardDestination::of (component))
    {
        // Repeated gives to the same component, or from within it, leave previous at the earlier
        // control.
        if (auto* before = destination->intended(); before != &component && !component.isParentOf (before))
            previous = before;

        destination->intend (component);
    }

    target = &component;

    if (tryTarget())
    {
        cancel();
        return;
    }

    // The flag keeps the listener registered only once, however often give is called.
    if (!listening)
    {
        juce::Desktop::getInstance().addFocusChangeListener (this);
        listening = true;
    }
}

void PendingFocus::cancel()
{
    if (listening)
        juce::Desktop::getInstance().removeFocusChangeListener (this);

    listening = false;
    target = nullptr;
}

void PendingFocus::giveBack()
{
    cancel();
    // Cleared before use, so a second giveBack does nothing.
    auto* control = previous.getComponent();
    previous = nullptr;

    if (control != nullptr && control->isShowing() && control->getWantsKeyboardFocus())
    {
        if (auto* destination = KeyboardDestination::of (*control))
            destination->intend (*control);

        control->grabKeyboardFocus();
    }
}

bool PendingFocus::tryTarget()
{
    if (target == nullptr)
        return false;

    if (target->isShowing())
        target->grabKeyboardFocus();

    return target->hasKeyboardFocus (true);
}

void PendingFocus::globalFocusChanged (juce::Component* focused)
{
    if (target == nullptr)
    {
        cancel();
        return;
    }

    // Only a change inside the target's own window: never pull the focus from another window.
    if (focused == nullptr || focused->getTopLevelComponent() != target->getTopLevelComponent())
        return;

    if (tryTarget())
        cancel();
}
