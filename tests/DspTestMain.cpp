#include "TestMain.h"

#include <gtest/gtest.h>

// The audio modules' tests need nothing of the framework set up.
int main (int argc, char** argv)
{
    return runTestProgram (argc, argv,
                           [] (int& count, char** arguments)
                           {
                               ::testing::InitGoogleTest (&count, arguments);
                               return RUN_ALL_TESTS();
                           });
}
