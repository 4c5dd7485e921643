#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <vector>

// An eighth-order Butterworth high-pass or low-pass (four biquads in double precision): what lies above or
// below a frequency.
inline std::vector<float> butterworthEighth (const std::vector<float>& x, double rate, double cutoff, bool highPass)
{
    std::vector<double> y (x.begin(), x.end());
    const double w = juce::MathConstants<double>::twoPi * cutoff / rate;

    for (const double q : {0.50980, 0.60134, 0.89998, 2.56292})
    {
        const double alpha = std::sin (w) / (2.0 * q), c = std::cos (w), a0 = 1.0 + alpha;
        const double b0 = (highPass ? 1.0 + c : 1.0 - c) / 2.0 / a0, b1 = highPass ? -2.0 * b0 : 2.0 * b0, b2 = b0;
        const double a1 = -2.0 * c / a0, a2 = (1.0 - alpha) / a0;
        double s1 = 0.0, s2 = 0.0;

        for (auto& v : y)
        {
            const double out = b0 * v + s1;
            s1 = b1 * v - a1 * out + s2;
            s2 = b2 * v - a2 * out;
            v = out;
        }
    }

    return std::vector<float> (y.begin(), y.end());
}

// One block of a steady two-channel test signal: a tone of frequency[c] and amplitude[c] in channel c,
// from sample `start` of the whole signal on.
inline void fillToneBlock (juce::AudioBuffer<float>& block, int start, double rate, const double (&frequency)[2],
                           const double (&amplitude)[2])
{
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            const double t = (double)(start + i) / rate;
            block.setSample (c, i,
                             (float)(amplitude[c] *
                                     std::sin (2.0 * juce::MathConstants<double>::pi * frequency[c] * t + (double)c)));
        }
}

// Follows a module switched away and back beside one left running on the same input, block by block:
// the largest difference from the expected pass-through while away (from offSettled until onFrom); the
// largest second difference of each output and of the pass-through over clickWindow samples from onFrom
// (a click stands far above a low tone's curvature); the largest difference between the two outputs,
// and the running one's level, from matchFrom on.
struct SwitchComparison
{
    SwitchComparison (int offSettledAt, int onAt, int clickSamples, int matchAt)
        : offSettled (offSettledAt), onFrom (onAt), clickWindow (clickSamples), matchFrom (matchAt)
    {
    }

    const int offSettled, onFrom, clickWindow, matchFrom;
    double worstWhileOff = 0.0, switchedCurve = 0.0, runningCurve = 0.0, passThroughCurve = 0.0;
    double worstAfter = 0.0, runningLevel = 0.0;

    // passThrough is what the switched module gives while away: its input, or the input scaled.
    void add (int start, const juce::AudioBuffer<float>& passThrough, const juce::AudioBuffer<float>& switched,
              const juce::AudioBuffer<float>& running)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < switched.getNumSamples(); ++i)
            {
                const int t = start + i;
                const float y = switched.getSample (c, i), r = running.getSample (c, i);
                const float samples[] = {y, r, passThrough.getSample (c, i)};
                double curve[3];

                for (int k = 0; k < 3; ++k)
                {
                    curve[k] = std::abs ((double)samples[k] - 2.0 * last[k][c][1] + last[k][c][0]);
                    last[k][c][0] = last[k][c][1];
                    last[k][c][1] = samples[k];
                }

                if (t >= offSettled && t < onFrom)
                    worstWhileOff = std::max (worstWhileOff, (double)std::abs (y - passThrough.getSample (c, i)));
                if (t >= onFrom && t < onFrom + clickWindow)
                {
                    switchedCurve = std::max (switchedCurve, curve[0]);
                    runningCurve = std::max (runningCurve, curve[1]);
                    passThroughCurve = std::max (passThroughCurve, curve[2]);
                }
                if (t >= matchFrom)
                {
                    worstAfter = std::max (worstAfter, (double)std::abs (y - r));
                    runningLevel = std::max (runningLevel, (double)std::abs (r));
                }
            }
    }

private:
    float last[3][2][2] = {}; // [switched, running, pass-through][channel][the two samples before]
};

// Feeds two-tone blocks of `block` samples, up to `end`, through a module switched off at offFrom and on
// again at onFrom (switchOn (false / true)) and through one left running, into the comparison. Returns the
// input's peak.
template <typename Module, typename SwitchOn>
double renderSwitchedBesideRunning (Module& switched, Module& running, SwitchComparison& compare, double rate,
                                    int block, int offFrom, int onFrom, int end, const double (&frequency)[2],
                                    SwitchOn switchOn)
{
    juce::AudioBuffer<float> a (2, block), b (2, block), input (2, block);
    double peak = 0.0;

    for (int start = 0; start < end; start += block)
    {
        if (start == offFrom || start == onFrom)
            switchOn (start == onFrom);

        fillToneBlock (a, start, rate, frequency, {0.5, 0.4});
        b.makeCopyOf (a);
        input.makeCopyOf (a);
        peak = std::max (peak, (double)input.getMagnitude (0, block));

        switched.process (a, block);
        running.process (b, block);
        compare.add (start, input, a, b);
    }

    return peak;
}
