/*
 * Builds test signals (sines, constants, joined pieces), pushes them through a prepared
 * ProcessorHarness in fixed-size blocks, and measures the result. render is the only function that
 * touches the processor. It copies each block of the input and side-chain signals into a buffer
 * from the harness, runs beforeBlock, calls process, and copies the first two output channels back
 * out. The measuring helpers work on the rendered signals afterwards and keep no state.
 */
#pragma once

#include "ProcessorFixture.h"

#include <cmath>
#include <functional>
#include <vector>

// Renders whole signals through a prepared processor and measures what comes out.
namespace sorvtest
{
using Signal = std::vector<float>;

inline Signal sine (double hz, float amplitude, int numSamples, double sampleRate = 48000.0)
{
    Signal s ((size_t)numSamples);

    for (int i = 0; i < numSamples; ++i)
        s[(size_t)i] = amplitude * (float)std::sin (juce::MathConstants<double>::twoPi * hz * i / sampleRate);

    return s;
}

inline Signal constant (float value, int numSamples) { return Signal ((size_t)numSamples, value); }

inline Signal concat (Signal a, const Signal& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

struct StereoOut
{
    Signal left, right;
};

// Feeds left/right (and the side-chain channels, when the layout has them) through processBlock in
// blocks of blockSize; beforeBlock(start) runs before each block, e.g. to move a play head.
inline StereoOut render (ProcessorHarness& h, const Signal& left, const Signal& right, int blockSize,
                         const Signal& sideLeft = {}, const Signal& sideRight = {},
                         const std::function<void (int)>& beforeBlock = {})
{
    // The output is sized from left. Right and any non-empty side-chain signals are read at the
    // same indices, so each must be at least as long as left.
    StereoOut out{Signal (left.size()), Signal (left.size())};
    const int total = (int)left.size();
    const int mainIn = h.layout.mainInput;

    for (int start = 0; start < total; start += blockSize)
    {
        // The last block may be shorter: 100 samples at blockSize 64 run as 64 then 36.
        const int n = juce::jmin (blockSize, total - start);
        auto buffer = h.makeBuffer (n);

        for (int i = 0; i < n; ++i)
        {
            const auto k = (size_t)(start + i);
            buffer.setSample (0, i, left[k]);

            // With a mono main input, only left is fed and right is ignored.
            if (mainIn > 1)
                buffer.setSample (1, i, right[k]);

            // Side-chain channels sit right after the main input channels in the buffer, starting
            // at index mainIn.
            if (h.layout.sideChain > 0 && !sideLeft.empty())
                buffer.setSample (mainIn, i, sideLeft[k]);

            if (h.layout.sideChain > 1 && !sideRight.empty())
                buffer.setSample (mainIn + 1, i, sideRight[k]);
        }

        if (beforeBlock)
            beforeBlock (start);

        h.process (buffer);

        for (int i = 0; i < n; ++i)
        {
            out.left[(size_t)(start + i)] = buffer.getSample (0, i);
            // With a mono main output, channel 0 is copied into both left and right.
            out.right[(size_t)(start + i)] = buffer.getSample (h.layout.mainOutput > 1 ? 1 : 0, i);
        }
    }

    return out;
}

inline StereoOut render (ProcessorHarness& h, const Signal& both, int blockSize)
{
    return render (h, both, both, blockSize);
}

// Amplitude of a sinusoid of frequency hz in s[start, start + length), by least squares on sin and cos.
inline double toneAmplitude (const Signal& s, double hz, int start, int length, double sampleRate = 48000.0)
{
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;

    for (int i = start; i < start + length; ++i)
    {
        const double w = juce::MathConstants<double>::twoPi * hz * i / sampleRate;
        const double si = std::sin (w), ci = std::cos (w), y = s[(size_t)i];
        ss += si * si;
        cc += ci * ci;
        sc += si * ci;
        ys += y * si;
        yc += y * ci;
    }

    // det is zero for an empty window or when hz is 0 (every sine term is 0), and the amplitude
    // then comes out non-finite.
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    // a and b are the sine and cosine weights, so their magnitude gives the amplitude whatever the
    // phase.
    return std::sqrt (a * a + b * b);
}

inline double rms (const Signal& s, int start, int length)
{
    double sum = 0;

    for (int i = start; i < start + length; ++i)
        sum += (double)s[(size_t)i] * s[(size_t)i];

    // jmax keeps an empty window from dividing by zero; it gives 0.
    return std::sqrt (sum / juce::jmax (1, length));
}

// A ratio of 0.5 gives about -6.02 dB, and a ratio of 0 gives negative infinity.
inline double decibels (double ratio) { return 20.0 * std::log10 (ratio); }

inline bool allFinite (const Signal& s)
{
    for (const float x : s)
        if (!std::isfinite (x))
            return false;

    return true;
}
} // namespace sorvtest
