// The framework's X11 declarations: only in this file, which is never batched with others.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "QueuedWindowEvents.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD
// Renamed in later versions of the framework.
#if __has_include(<juce_events/native/juce_linux_EventLoopInternal.h>)
#include <juce_events/native/juce_linux_EventLoopInternal.h>
#else
#include <juce_events/native/juce_EventLoopInternal_linux.h>
#endif
#endif

QueuedWindowEvents::QueuedWindowEvents()
{
#if JUCE_LINUX || JUCE_BSD
    // Each host idle call or so: a key waits no longer than the next frame.
    startTimer (15);
#endif
}

QueuedWindowEvents::~QueuedWindowEvents() { stopTimer(); }

void QueuedWindowEvents::timerCallback()
{
#if JUCE_LINUX || JUCE_BSD
    auto* windows = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windows != nullptr ? windows->getDisplay() : nullptr;

    if (display == nullptr)
        return;

    auto* x = juce::X11Symbols::getInstance();
    int connection = -1;

    {
        juce::XWindowSystemUtilities::ScopedXLock lock;

        // Only what Xlib holds already: no request, no read.
        if (x->xEventsQueued (display, QueuedAlready) == 0)
            return;

        connection = x->xConnectionNumber (display);
    }

    // The framework's own handler of the connection, as a readable socket would call it: it handles every queued
    // event. Nothing of this object is used after it (an event may close the last editor, and this with it).
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (connection);
#endif
}
