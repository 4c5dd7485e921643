#include "MessageThreadParking.h"

#include <juce_events/juce_events.h>

#if JUCE_LINUX || JUCE_BSD

#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <atomic>
#include <memory>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace
{
// The name the framework gives the thread that runs an LV2 plug-in's message queue.
constexpr const char* frameworkMessageThreadName = "JUCE Plugin Message Thread";

// A bound on one park: a descriptor registered while the thread is parked is watched from the next.
constexpr int parkTimeoutMs = 500;

bool onFrameworkMessageThread()
{
    const auto* thread = juce::Thread::getCurrentThread();
    return thread != nullptr && thread->getThreadName() == frameworkMessageThreadName;
}

void drain (int fd)
{
    eventfd_t value = 0;
    [[maybe_unused]] const auto got = eventfd_read (fd, &value);
}

// The gate descriptor is readable while parking is armed, so the framework's loop calls park() on
// every round; park() then blocks until another of the queue's descriptors is ready.
struct Gate final : juce::Thread::Listener, juce::Timer
{
    ~Gate() override
    {
        stopTimer();

        if (gate >= 0)
            close (gate);
        if (wake >= 0)
            close (wake);
    }

    bool valid() const noexcept { return gate >= 0 && wake >= 0; }

    void park()
    {
        if (closing.load())
        {
            drain (gate);
            return;
        }

        if (!onFrameworkMessageThread())
        {
            // A host thread runs the queue until nothing is pending: it must find the gate closed.
            drain (gate);
            startTimer (1000);
            return;
        }

        auto* thread = juce::Thread::getCurrentThread();
        thread->addListener (this);
        drain (wake);

        if (!thread->threadShouldExit() && !closing.load())
        {
            fds.clear();
            fds.push_back ({wake, POLLIN, 0});

            for (const int fd : juce::LinuxEventLoopInternal::getRegisteredFds())
                if (fd != gate)
                    fds.push_back ({fd, POLLIN, 0});

            poll (fds.data(), (nfds_t)fds.size(), parkTimeoutMs);
        }

        thread->removeListener (this);
    }

    void stop()
    {
        closing.store (true);
        stopTimer();
        eventfd_write (wake, 1);
    }

    void exitSignalSent() override { eventfd_write (wake, 1); }

    // Parking resumes once the framework's thread runs the queue again.
    void timerCallback() override
    {
        if (onFrameworkMessageThread() && !closing.load())
        {
            stopTimer();
            eventfd_write (gate, 1);
        }
    }

    const int gate = eventfd (1, EFD_CLOEXEC | EFD_NONBLOCK);
    const int wake = eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::atomic<bool> closing{false};
    std::vector<pollfd> fds;
};

// Lives from the first install until the framework shuts down, just before its queue goes.
struct Installation final : juce::DeletedAtShutdown
{
    Installation()
    {
        if (!gate->valid())
            return;

        // The queue keeps the gate alive in the callback until it is unregistered and has returned.
        juce::LinuxEventLoop::registerFdCallback (gate->gate, [g = gate] (int) { g->park(); });
        registered = true;
    }

    ~Installation() override
    {
        gate->stop();

        if (registered)
            juce::LinuxEventLoop::unregisterFdCallback (gate->gate);

        clearSingletonInstance();
    }

    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    bool registered = false;

    JUCE_DECLARE_SINGLETON (Installation, false)
};

JUCE_IMPLEMENT_SINGLETON (Installation)
} // namespace

void MessageThreadParking::install() { Installation::getInstance(); }

#else

void MessageThreadParking::install() {}

#endif
