#pragma once

#include "convolution/RealFft.h"

#include <juce_dsp/juce_dsp.h>

#include <mutex>

namespace planner_safe_fft_detail
{
struct PlannerLock
{
    std::unique_lock<std::mutex> lock{fftwPlannerMutex()};
};
} // namespace planner_safe_fft_detail

// A juce::dsp::FFT that makes and frees its plans under the planner mutex the convolvers plan under: its engine
// is FFTW, whose planner is not thread-safe, and the framework guards it with a lock of its own. Transforms
// take no lock.
class PlannerSafeFft : private planner_safe_fft_detail::PlannerLock, public juce::dsp::FFT
{
public:
    explicit PlannerSafeFft (int order) : juce::dsp::FFT (order) { lock.unlock(); }
    // Bases are destroyed after this body, the framework's transform before the lock.
    ~PlannerSafeFft() { lock.lock(); }

    PlannerSafeFft (const PlannerSafeFft&) = delete;
    PlannerSafeFft& operator= (const PlannerSafeFft&) = delete;
};
