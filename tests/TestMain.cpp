#include "TestMain.h"

#include "../tools/TemporaryHome.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>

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

// A program runs several tests one after another: each test gets a HOME of its own, as a process of its own
// would. A suite may generate a factory library into its data folder once: each test gets a copy of it.
class FolderPerTest final : public ::testing::EmptyTestEventListener
{
public:
    explicit FolderPerTest (std::string rootFolder) : root (std::move (rootFolder)) {}

private:
    void OnTestSuiteStart (const ::testing::TestSuite&) override
    {
        suiteFolder = makeFolder();
        setenv ("XDG_DATA_HOME", suiteFolder.c_str(), 1);
    }

    void OnTestStart (const ::testing::TestInfo&) override
    {
        testFolder = makeFolder();
        const auto data = testFolder + "/.local/share";
        std::filesystem::create_directories (data, ignored);
        std::filesystem::copy (suiteFolder, data, std::filesystem::copy_options::recursive, ignored);
        setenv ("HOME", testFolder.c_str(), 1);
        setenv ("XDG_CONFIG_HOME", (testFolder + "/.config").c_str(), 1);
        setenv ("XDG_DATA_HOME", data.c_str(), 1);
        setenv ("XDG_CACHE_HOME", (testFolder + "/.cache").c_str(), 1);
        unsetenv ("XDG_DOCUMENTS_DIR");
    }

    void OnTestEnd (const ::testing::TestInfo&) override { removeFolder (testFolder); }
    void OnTestSuiteEnd (const ::testing::TestSuite&) override { removeFolder (suiteFolder); }

    std::string makeFolder()
    {
        const auto folder = root + "/" + std::to_string (++count);
        std::filesystem::create_directories (folder, ignored);
        return folder;
    }

    void removeFolder (const std::string& folder) { std::filesystem::remove_all (folder, ignored); }

    std::string root, suiteFolder, testFolder;
    int count = 0;
    std::error_code ignored;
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

    ::testing::UnitTest::GetInstance()->listeners().Append (new FolderPerTest (root));

    const int result = runTests (argc, argv);

    std::error_code ignored;
    std::filesystem::remove_all (root, ignored);
    mainHasReturned = true;
    return assertedOutsideTests ? 1 : result;
}
