#pragma once

// The test programs' common start: every test gets its own HOME and XDG folders, so no test touches
// a real user folder, and the framework's assertion and leak reports fail the test or the process.
// `runTests` sets up what the program needs and runs the tests, returning their status.
int runTestProgram (int argc, char** argv, int (*runTests) (int& argc, char** argv));
