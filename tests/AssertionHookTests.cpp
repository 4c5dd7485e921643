/*
 * Checks that a framework assertion records a non-fatal test failure and, with leak checking built
 * in, that one leaked object makes the exiting process end with code 1.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdlib>

#if JUCE_LOG_ASSERTIONS

namespace
{
// An empty type holding only the leak detector, so a single leaked instance is reported under this
// class name at exit.
struct LeakProbe
{
    JUCE_LEAK_DETECTOR (LeakProbe)
};
} // namespace

TEST (AssertionHook, FrameworkAssertionFailsTheRunningTest)
{
    EXPECT_NONFATAL_FAILURE (jassertfalse, "JUCE Assertion failure");
}

#if JUCE_CHECK_MEMORY_LEAKS
TEST (AssertionHook, LeakedObjectFailsTheProcessAtExit)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            new LeakProbe();
            std::exit (0);
        },
        ::testing::ExitedWithCode (1), "Leaked objects detected: 1 instance\\(s\\) of class LeakProbe");
}
#endif

#else

TEST (AssertionHook, FrameworkAssertionFailsTheRunningTest)
{
    GTEST_SKIP() << "built without the framework's assertions";
}

#endif
