#pragma once

#include <atomic>

// The impulse render settings the editor writes and the audio thread hands to the render.
struct ConvolutionSettings
{
    std::atomic<bool> bpmSync{true};
    std::atomic<bool> reverse{false};
    std::atomic<float> sourceBpm{120.0f};
    std::atomic<double> size{1.0};
    std::atomic<double> pitch{0.0};
    std::atomic<float> start{0.0f};
    std::atomic<float> end{1.0f};
    std::atomic<float> fadeIn{0.0f};
    std::atomic<float> fadeOut{0.0f};
    std::atomic<int> preDelay{0};
    std::atomic<float> preDelayFree{25.0f};
};
