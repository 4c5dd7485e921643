/*
 * Drives cleared blocks through the processor, pausing between them, until the reverb loader is
 * idle and the index it last took equals the chosen `reverbImpulseIndex`, or until the timeout
 * passes.
 */
#pragma once

#include "ProcessorFixture.h"
#include "ProcessorTestAccess.h"

#include <chrono>
#include <thread>

namespace sorvtest
{
// Processes silent blocks until the reverb loader has loaded the chosen built-in impulse.
inline void waitForReverbLoad (ProcessorHarness& harness, double timeoutSeconds = 120.0)
{
    auto& processor = *harness.processor;
    auto buffer = harness.makeBuffer (harness.maxBlock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (timeoutSeconds);

    for (;;)
    {
        buffer.clear();
        harness.process (buffer);

        // Both checks are needed: the index can already match while its load is still running, and
        // an idle loader may not yet have taken a newer choice.
        if (!SorvProcessorTestAccess::reverbLoader (processor).isLoading() &&
            (int)SorvProcessorTestAccess::loadedReverbIndex (processor) == processor.reverbImpulseIndex.load())
            return;

        if (std::chrono::steady_clock::now() > deadline)
        {
            // Records a non-fatal failure and returns, so the calling test goes on and its own
            // expectations still report.
            ADD_FAILURE() << "the reverb loader did not finish";
            return;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}
} // namespace sorvtest
