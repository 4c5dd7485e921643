#include "dsp/Smoothing.h"

#include <gtest/gtest.h>

#include <limits>

TEST (Smoothing, NearlyEqualTargetsDoNotRestartTheRamp)
{
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> value (1.0f);
    value.reset (100);

    setSmoothedTarget (value, 0.5f);
    for (int i = 0; i < 50; ++i)
        value.getNextValue();
    const float halfway = value.getCurrentValue();
    ASSERT_NEAR (halfway, 0.75f, 1.0e-4f);

    // A target within float tolerance of the current target keeps the ramp going.
    setSmoothedTarget (value, 0.5f * (1.0f + 0.5f * std::numeric_limits<float>::epsilon()));
    EXPECT_EQ (value.getCurrentValue(), halfway);
    for (int i = 0; i < 50; ++i)
        value.getNextValue();
    EXPECT_FALSE (value.isSmoothing());
    EXPECT_FLOAT_EQ (value.getCurrentValue(), 0.5f);

    // Non-finite targets are ignored; a real change ramps again.
    setSmoothedTarget (value, std::numeric_limits<float>::quiet_NaN());
    setSmoothedTarget (value, std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ (value.getTargetValue(), 0.5f);
    setSmoothedTarget (value, 0.0f);
    EXPECT_TRUE (value.isSmoothing());
    EXPECT_FLOAT_EQ (value.getTargetValue(), 0.0f);

    // Gains that differ only below FLT_MIN count as equal.
    setSmoothedTarget (value, std::numeric_limits<float>::denorm_min());
    EXPECT_FLOAT_EQ (value.getTargetValue(), 0.0f);
}
