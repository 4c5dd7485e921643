#include "../dsp/AudioMath.h"
#include "../dsp/PitchShiftDelay.h"
#include "SaturatingDelayRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

std::vector<float> renderSaturatingDelayWithStdTanh (float semitones);

// The fast tanh against the exact one over a dense sweep: the same curve (within 1e-6), odd, exactly +-1 once
// saturated, and safe on non-finite input.
TEST (DelaySaturation, FastTanhFollowsTanhEverywhere)
{
    double worst = 0.0;

    for (double x = -30.0; x <= 30.0; x += 1.0e-4)
    {
        const auto f = (float)x;
        worst = std::max (worst, std::abs ((double)audiomath::fastTanh (f) - std::tanh ((double)f)));
        ASSERT_EQ (audiomath::fastTanh (-f), -audiomath::fastTanh (f)) << f;
    }

    EXPECT_LE (worst, 1.0e-6);

    for (const float x : {9.0f, 12.5f, 1.0e30f, std::numeric_limits<float>::infinity()})
    {
        EXPECT_EQ (audiomath::fastTanh (x), 1.0f) << x;
        EXPECT_EQ (audiomath::fastTanh (-x), -1.0f) << x;
    }

    for (const float tiny : {0.0f, 1.0e-30f, std::numeric_limits<float>::denorm_min()})
        EXPECT_EQ (audiomath::fastTanh (tiny), tiny);

    EXPECT_EQ (audiomath::fastTanh (std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

// A delay at full feedback, its repeats pressed into the loop's saturation, sounds the same as one built with
// std::tanh. Without pitch the difference stays 100 dB below the output. With the pitch in the loop the
// stretcher turns any difference at its input, however small, into other phases (the samples then differ by
// some -37 dB; partials beat differently over a few ms) but not into another level: 100 ms windows stay
// within 0.1 dB.
TEST (DelaySaturation, SaturatingRepeatsMatchTheExactCurve)
{
    for (const float semitones : {0.0f, 7.0f})
    {
        SCOPED_TRACE (testing::Message() << semitones << " semitones");
        const auto fast = renderSaturatingDelay<PitchShiftDelay> (semitones);
        const auto exact = renderSaturatingDelayWithStdTanh (semitones);
        ASSERT_EQ (fast.size(), exact.size());

        double signal = 0.0, difference = 0.0;

        for (size_t i = 0; i < fast.size(); ++i)
        {
            signal += (double)exact[i] * exact[i];
            difference += ((double)fast[i] - exact[i]) * ((double)fast[i] - exact[i]);
        }

        // Loud enough that the loop saturates.
        EXPECT_GT (std::sqrt (signal / (double)fast.size()), 0.3);

        if (semitones == 0.0f)
        {
            EXPECT_LE (10.0 * std::log10 (std::max (difference, 1.0e-300) / signal), -100.0);
        }

        const size_t window = 4800;
        double worstDb = 0.0;

        for (size_t start = window; start + window <= fast.size(); start += window)
        {
            double a = 0.0, b = 0.0;

            for (size_t i = start; i < start + window; ++i)
                a += (double)fast[i] * fast[i], b += (double)exact[i] * exact[i];

            worstDb = std::max (worstDb, std::abs (10.0 * std::log10 ((a + 1.0e-30) / (b + 1.0e-30))));
        }

        EXPECT_LE (worstDb, 0.1);
    }
}
