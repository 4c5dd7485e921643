#pragma once

#include <juce_events/juce_events.h>

// Hands the framework the window-system events that wait in Xlib's own queue. The framework reads its X connection
// when the connection's socket has data, but Xlib also reads events into its queue while it waits for something
// else (a repaint waiting for its completion, a query of the pointer or the focus). An event read that way (a key,
// a button's release) then waits for the next byte on the socket, which after the last key or click of a gesture
// may not come: a host that runs the editor from its idle calls never shows the keystroke. Shared by every editor of
// the process, as the connection is; nothing on other window systems.
class QueuedWindowEvents : private juce::Timer
{
public:
    QueuedWindowEvents();
    ~QueuedWindowEvents() override;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE (QueuedWindowEvents)
};
