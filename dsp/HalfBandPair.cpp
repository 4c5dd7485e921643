/*
 * Runs a half-band polyphase IIR filter pair, one sample pair at a time, for each channel. design
 * turns the framework's allpass structure into one flat list of coefficients: first the direct
 * path, then the delayed path, with per-channel states. down turns two high-rate samples into one
 * low-rate sample, and up turns one low-rate sample into two high-rate samples. The constructor
 * builds a reference framework oversampler with the same filter parameters to get the pair's
 * latency.
 */
#include "HalfBandPair.h"

#include <juce_dsp/juce_dsp.h>

namespace
{
// The delay's first oversampling stage: interpolation 0.05 / -90 dB, decimation 0.06 / -75 dB.
constexpr float upWidth = 0.05f, upStopband = -90.0f, downWidth = 0.06f, downStopband = -75.0f;

// One allpass section per coefficient, in place.
inline float allpasses (const float* coefficients, float* state, int from, int to, float input) noexcept
{
    // Each section computes y = a x + s and then s = x - a y. With a = 0.5, s = 0 and x = 1, y is
    // 0.5 and s becomes 0.75.
    for (int n = from; n < to; ++n)
    {
        const float alpha = coefficients[n];
        const float output = alpha * input + state[n];
        state[n] = input - alpha * output;
        input = output;
    }

    return input;
}
} // namespace

HalfBandPair::Chain HalfBandPair::design (float transitionWidth, float stopbandDb)
{
    const auto structure =
        juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (transitionWidth, stopbandDb);
    Chain chain;

    // directStages records where the direct path ends in the flat list, so down and up can run the
    // two paths separately.
    for (int i = 0; i < structure.directPath.size(); ++i)
        chain.coefficients.push_back (structure.directPath.getObjectPointer (i)->coefficients[0]);

    chain.directStages = (int)chain.coefficients.size();

    // The delayed path's first section is the pure delay.
    for (int i = 1; i < structure.delayedPath.size(); ++i)
        chain.coefficients.push_back (structure.delayedPath.getObjectPointer (i)->coefficients[0]);

    // Each channel's state has one entry per section of both paths.
    for (auto& state : chain.state)
        state.assign (chain.coefficients.size(), 0.0f);

    return chain;
}

HalfBandPair::HalfBandPair() : downChain (design (downWidth, downStopband)), upChain (design (upWidth, upStopband))
{
    // The framework reports the same pair's delay at the lower rate; one more sample because the
    // interpolated pair is read one sample after the decimated pair is complete.
    juce::dsp::Oversampling<float> reference (numChannels);
    reference.clearOversamplingStages();
    reference.addOversamplingStage (juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, upWidth, upStopband,
                                    downWidth, downStopband);
    // A reference latency of L samples at the lower rate gives 2L + 1 at the higher rate; for
    // example, L = 2 gives 5.
    latency = 2.0 * (double)reference.getLatencyInSamples() + 1.0;
}

void HalfBandPair::snapToZero() noexcept
{
    for (auto* chain : {&downChain, &upChain})
        for (auto& state : chain->state)
            for (auto& s : state)
                juce::dsp::util::snapToZero (s);

    // delayedDown holds a path output between calls, so it is flushed along with the section
    // states.
    for (auto& d : delayedDown)
        juce::dsp::util::snapToZero (d);
}

void HalfBandPair::reset() noexcept
{
    for (auto* chain : {&downChain, &upChain})
        for (auto& state : chain->state)
            std::fill (state.begin(), state.end(), 0.0f);

    delayedDown.fill (0.0f);
}

float HalfBandPair::down (int channel, float earlier, float later) noexcept
{
    const int stages = (int)downChain.coefficients.size();
    const float* coefficients = downChain.coefficients.data();
    float* state = downChain.state[(size_t)channel].data();

    const float direct = allpasses (coefficients, state, 0, downChain.directStages, earlier);
    // The later sample goes through the delayed path, and the earlier sample through the direct
    // path.
    const float delayed = allpasses (coefficients, state, downChain.directStages, stages, later);
    // Averages this call's direct output with the delayed output saved by the previous call, which
    // is what the delayed path's pure delay section becomes.
    const float output = 0.5f * (delayedDown[(size_t)channel] + direct);
    delayedDown[(size_t)channel] = delayed;
    return output;
}

void HalfBandPair::up (int channel, float input, float& earlier, float& later) noexcept
{
    const int stages = (int)upChain.coefficients.size();
    const float* coefficients = upChain.coefficients.data();
    float* state = upChain.state[(size_t)channel].data();

    // Both paths take the same input. The direct path gives the earlier output sample and the
    // delayed path the later one.
    earlier = allpasses (coefficients, state, 0, upChain.directStages, input);
    later = allpasses (coefficients, state, upChain.directStages, stages, input);
}
