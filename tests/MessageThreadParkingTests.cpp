#include "core/MessageThreadParking.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#if JUCE_LINUX || JUCE_BSD

namespace juce
{
// The framework's own: dispatches what is pending, false when nothing was.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using Clock = std::chrono::steady_clock;

// The loop the framework runs on an LV2 plug-in's message thread, counting its rounds.
class PluginMessageThread final : public juce::Thread
{
public:
    PluginMessageThread() : juce::Thread ("JUCE Plugin Message Thread") {}

    void run() override
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        started = true;

        while (!threadShouldExit())
        {
            ++rounds;

            if (!juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
        }
    }

    std::atomic<bool> started{false};
    std::atomic<int> rounds{0};
};

template <typename Condition>
bool waitFor (Condition condition, int milliseconds)
{
    const auto end = Clock::now() + std::chrono::milliseconds (milliseconds);

    while (!condition())
    {
        if (Clock::now() > end)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}

struct TimerCount final : juce::Timer
{
    void timerCallback() override { ++ticks; }
    std::atomic<int> ticks{0};
};
} // namespace

// Parked, the thread stays asleep while nothing happens, yet messages and timers arrive as before
// and a request to stop ends it.
TEST (MessageThreadParking, ParkedThreadWakesForMessagesTimersAndStop)
{
    juce::ScopedJuceInitialiser_GUI juce;
    PluginMessageThread thread;
    thread.startThread();
    ASSERT_TRUE (waitFor ([&] { return thread.started.load(); }, 5000));

    const int before = thread.rounds.load();
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    EXPECT_GT (thread.rounds.load() - before, 50) << "the loop is expected to poll before parking";

    MessageThreadParking::install();
    MessageThreadParking::install();
    std::this_thread::sleep_for (std::chrono::milliseconds (100));

    const int parked = thread.rounds.load();
    std::this_thread::sleep_for (std::chrono::milliseconds (1000));
    EXPECT_LT (thread.rounds.load() - parked, 10) << "rounds in one second while parked";

    std::atomic<bool> delivered{false};
    juce::MessageManager::callAsync ([&] { delivered = true; });
    ASSERT_TRUE (waitFor ([&] { return delivered.load(); }, 2000));

    TimerCount timer;
    juce::MessageManager::callAsync ([&] { timer.startTimer (20); });
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    juce::MessageManager::callAsync ([&] { timer.stopTimer(); });
    EXPECT_TRUE (waitFor ([&] { return !timer.isTimerRunning(); }, 2000));
    EXPECT_GT (timer.ticks.load(), 10);

    EXPECT_TRUE (thread.stopThread (2000));
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}

// Another thread that runs the queue until nothing is pending (a host's idle call) is never held,
// and the framework's thread parks again once it runs the queue in its place.
TEST (MessageThreadParking, HostThreadDrivingTheQueueIsNeverHeld)
{
    juce::ScopedJuceInitialiser_GUI juce;
    MessageThreadParking::install();

    std::atomic<bool> delivered{false};
    juce::MessageManager::callAsync ([&] { delivered = true; });

    int dispatched = 0;
    while (juce::dispatchNextMessageOnSystemQueue (true) && dispatched < 1000)
        ++dispatched;

    EXPECT_TRUE (delivered.load());
    EXPECT_LT (dispatched, 1000) << "the host's loop never ran dry";

    PluginMessageThread thread;
    thread.startThread();
    ASSERT_TRUE (waitFor ([&] { return thread.started.load(); }, 5000));

    // Polling until the parking's timer finds the framework's thread running the queue.
    std::this_thread::sleep_for (std::chrono::milliseconds (1500));
    const int parked = thread.rounds.load();
    std::this_thread::sleep_for (std::chrono::milliseconds (1000));
    EXPECT_LT (thread.rounds.load() - parked, 10) << "rounds in one second once parked again";
    EXPECT_TRUE (thread.stopThread (2000));
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}

#endif
