#include "TestMain.h"

#include "../tools/TemporaryHome.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace
{
std::atomic<bool> mainHasReturned{false};
std::atomic<bool> assertedOutsideTests{false};
std::atomic<bool> exitCheckHasRun{false};

// Turns the framework's assertion reports (and the leak reports at exit, which end in one) into failures:
// inside a test the test fails, before or after the tests the process exits with status 1.
class AssertionLogger final : public juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        std::cerr << message << std::endl;

        if (!message.startsWith ("JUCE Assertion failure"))
            return;

        // Leak reports arrive while the process exits, even when a test calls exit().
        const bool leakReport = message.contains ("LeakedObjectDetector");

        if (!leakReport && !mainHasReturned && ::testing::UnitTest::GetInstance()->current_test_info() != nullptr)
        {
            ADD_FAILURE() << message;
            return;
        }

        assertedOutsideTests = true;

        if (exitCheckHasRun)
            std::_Exit (1);
    }
};

// Registered first, so it runs after the leak detectors' reports of objects made during the run.
void exitIfAssertedOutsideTests()
{
    exitCheckHasRun = true;

    if (assertedOutsideTests)
        std::_Exit (1);
}
} // namespace

int runTestProgram (int argc, char** argv, int (*runTests) (int& argc, char** argv))
{
    std::atexit (exitIfAssertedOutsideTests);
    // Never deleted: leak reports arrive after main returns.
    juce::Logger::setCurrentLogger (new AssertionLogger());

    const std::string root = useTemporaryHome ("sorv-test-home");

    if (root.empty())
        return 1;

    const int result = runTests (argc, argv);

    std::error_code ignored;
    std::filesystem::remove_all (root, ignored);
    mainHasReturned = true;
    return assertedOutsideTests ? 1 : result;
}
