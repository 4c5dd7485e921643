/*
 * Runs only the convolution slot of a real processor, using test-access hooks: each block is
 * copied into the processor's work buffer, processed, and copied back out. Tests set the section's
 * amounts and parameters directly, prepare the processor, and compare its output with exact
 * numbers or with analytic or standalone-module references. One group covers timing: pre-delay in
 * milliseconds or as a note value, and the order of pre-delay, convolution and the fixed gain of
 * 2. Another covers stereo width per band, against a mid/side model built on a 1 kHz first-order
 * split. The rest cover state: switching off, mix 0 and solo; the convolver being flushed while
 * away; empty blocks; non-finite settings; and no allocation during processing.
 */
#include "../processor/PluginProcessor.h"
#include "AllocationCounter.h"
#include "ProcessorTestAccess.h"
#include "ToneBlocks.h"
#include "dsp/Smoothing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace
{
using Signal = std::vector<float>;

// Drives the convolution section of a real processor on its work buffer, block by block.
class ConvolutionSection : public ::testing::Test
{
protected:
    std::unique_ptr<AmbrelAudioProcessor> processor = std::make_unique<AmbrelAudioProcessor>();
    int blockSize = 512;

    // A fresh processor drops every ramp, delay line and convolver tail left by earlier renders.
    void recreate() { processor = std::make_unique<AmbrelAudioProcessor>(); }

    void setParameter (const char* id, float value)
    {
        auto* parameter = SorvProcessorTestAccess::valueTreeState (*processor).getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        // The parameter takes a normalized 0–1 value, so the plain value is converted first; an
        // unknown id fails the assert and returns before this line.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // Neutral amounts: only pre-delay, the gain of 2 and the width remain.
    void setNeutral()
    {
        processor->convDiffusionAmt = 0.0f;
        processor->convLushAmount = 0.0f;
        processor->resoDampAmount = 0.0f;
        processor->convStereoWidth = 1.0f;
        processor->convStereoWidthLow = 1.0f;
        processor->convGain = 0.0f;
        processor->convolutionSettings.bpmSync = false;
        processor->convolutionSettings.preDelayFree = 0.0f;
        // On, and fully wet, so the output carries only the processed path.
        setParameter ("convOnOff", 1.0f);
        setParameter ("convMix", 100.0f);
    }

    // Applies the group and prepares the section, so every ramp starts settled.
    void prepare (double rate, int block)
    {
        blockSize = block;
        // Set before updateConvFXParameters so that times derived from the rate use the new one.
        processor->preparedSampleRate = (float)rate;
        processor->updateConvFXParameters();
        processor->prepareToPlay (rate, block);
    }

    // Renders left and right through the section; k = 1 is a mono host layout.
    void render (const Signal& left, const Signal& right, Signal& outLeft, Signal& outRight, int k = 2)
    {
        // Both outputs take the left input's length; right must be at least as long.
        outLeft.assign (left.size(), 0.0f);
        outRight.assign (left.size(), 0.0f);

        for (size_t start = 0; start < left.size(); start += (size_t)blockSize)
        {
            // The last block can be short: 12000 samples at 512 gives 23 full blocks and one of
            // 224.
            const int n = (int)std::min ((size_t)blockSize, left.size() - start);
            renderBlock (left.data() + start, right.data() + start, outLeft.data() + start, outRight.data() + start, n,
                         k);
        }
    }

    void renderBlock (const float* left, const float* right, float* outLeft, float* outRight, int n, int k = 2)
    {
        renderBlockThrough (*processor, left, right, outLeft, outRight, n, k);
    }

    static void renderBlockThrough (AmbrelAudioProcessor& p, const float* left, const float* right, float* outLeft,
                                    float* outRight, int n, int k = 2)
    {
        // Applies pending setting changes before the slot runs, as the tests raise convFXDirty
        // after changing amounts.
        if (p.convFXDirty.load())
            p.updateConvFXParameters();

        auto& work = SorvProcessorTestAccess::workBuffer (p);
        // Clearing leaves zeros in any channel or sample past the copied input.
        work.clear();
        work.copyFrom (0, 0, left, n);
        work.copyFrom (1, 0, right, n);
        // k tells the slot how many channels the host layout carries; at 1 the right channel is
        // still copied in and read back.
        SorvProcessorTestAccess::blockSignals (p).processedChannels = k;
        SorvProcessorTestAccess::processChainSlot (p, EffectType::convolution, n);
        std::copy_n (work.getReadPointer (0), n, outLeft);
        std::copy_n (work.getReadPointer (1), n, outRight);
    }

    // Renders a stereo block in place.
    static void renderInPlace (AmbrelAudioProcessor& p, juce::AudioBuffer<float>& block)
    {
        const int n = block.getNumSamples();
        // In-place use works because the input is copied into the work buffer before any output is
        // written back.
        renderBlockThrough (p, block.getReadPointer (0), block.getReadPointer (1), block.getWritePointer (0),
                            block.getWritePointer (1), n);
    }

    void renderSilence (int samples)
    {
        Signal zeros ((size_t)samples, 0.0f), l, r;
        render (zeros, zeros, l, r);
    }

    static Signal noise (int length, int seed, float level = 0.5f)
    {
        juce::Random random (seed);
        Signal x ((size_t)length);

        for (auto& v : x)
            v = level * (random.nextFloat() * 2.0f - 1.0f);

        return x;
    }
};

//==============================================================================
struct PreDelayCase
{
    // Expected is the delay in samples, where the left impulse must peak.
    double rate;
    bool synced;
    int index;
    float freeMs;
    float bpm;
    int expected;
};

// Expected samples are time × rate: 250 ms × 44.1 kHz = 11025; a quarter note at 120 BPM is 0.5 s,
// or 24000 samples at 48 kHz; the line holds 96000 samples (2 s at 48 kHz), so 5000 ms and 192000
// are both cut to it; "1/1" at 240 BPM is 1 s, or 48000.
const PreDelayCase preDelayCases[] = {
    {44100.0, false, 0, 250.0f, 120.0f, 11025},  // free 250 ms
    {48000.0, false, 0, 5000.0f, 120.0f, 96000}, // free, limited to the line
    {48000.0, true, 11, 0.0f, 120.0f, 24000},    // "1/4" at 120 BPM
    {48000.0, true, 14, 0.0f, 60.0f, 96000},     // "1/1" at 60 BPM would be 192000
    {48000.0, true, 0, 300.0f, 120.0f, 0},       // "off"
    {48000.0, true, 99, 0.0f, 240.0f, 48000},    // index past the table: "1/1"
    {48000.0, true, -4, 300.0f, 120.0f, 0},      // negative index: "off"
};

TEST_F (ConvolutionSection, PreDelayTable)
{
    for (const auto& c : preDelayCases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, synced " << c.synced << ", index " << c.index << ", free "
                                         << c.freeMs << " ms, " << c.bpm << " BPM");
        setNeutral();
        processor->convolutionSettings.bpmSync = c.synced;
        processor->convolutionSettings.preDelay = c.index;
        processor->convolutionSettings.preDelayFree = c.freeMs;
        processor->hostBpm = c.bpm;
        prepare (c.rate, 512);

        // The 2048 extra samples keep the delayed impulse well inside the render.
        const int length = c.expected + 2048;
        Signal left ((size_t)length, 0.0f), right ((size_t)length, 0.0f), outLeft, outRight;
        // Left 1 and right 0.5 come out as 2 and 1 after the gain of 2.
        left[0] = 1.0f;
        right[0] = 0.5f;
        render (left, right, outLeft, outRight);

        // The peak is found by magnitude, so a negative spike would also count.
        const auto peak = std::max_element (outLeft.begin(), outLeft.end(),
                                            [] (float a, float b) { return std::abs (a) < std::abs (b); });
        EXPECT_EQ ((int)std::distance (outLeft.begin(), peak), c.expected);
        // The section's gain at 0 dB is 2.
        EXPECT_NEAR (*peak, 2.0f, 1.0e-3f);
        EXPECT_NEAR (outRight[(size_t)c.expected], 1.0f, 1.0e-3f);
    }
}

TEST_F (ConvolutionSection, FreePreDelayKeepsItsTimeAtANewRate)
{
    setNeutral();
    processor->convolutionSettings.preDelayFree = 100.0f;
    prepare (48000.0, 512);
    // Prepared at 48 kHz first, then at 96 kHz: 100 ms must become 9600 samples there, not 4800
    // carried over from the first rate.
    processor->prepareToPlay (96000.0, 512);

    Signal impulse (12000, 0.0f), outLeft, outRight;
    impulse[0] = 1.0f;
    render (impulse, impulse, outLeft, outRight);

    EXPECT_NEAR (outLeft[9600], 2.0f, 1.0e-3f);
    EXPECT_NEAR (outLeft[4800], 0.0f, 1.0e-6f);
}

TEST_F (ConvolutionSection, MonoLayoutPreDelaysOnlyTheFirstChannel)
{
    setNeutral();
    processor->convolutionSettings.preDelayFree = 10.0f;
    prepare (48000.0, 256);

    Signal impulse (2048, 0.0f), outLeft, outRight;
    impulse[0] = 1.0f;
    // With k = 1 only channel 0 is delayed, by 10 ms = 480 samples; the right channel comes out at
    // once, at gain 2.
    render (impulse, impulse, outLeft, outRight, 1);

    EXPECT_NEAR (outLeft[480], 2.0f, 1.0e-3f);
    EXPECT_NEAR (outRight[0], 2.0f, 1.0e-3f);
    EXPECT_NEAR (outLeft[0], 0.0f, 1.0e-3f);
}

//==============================================================================
namespace
{
// Complex amplitude of x at frequency f over a whole number of periods.
std::complex<double> amplitudeAt (const Signal& x, size_t start, size_t length, double f, double rate)
{
    // Correlates x with a complex exponential at f, taking the phase from the absolute sample
    // index, so windows of the input and of the output compare in phase; scaling by 2 / length
    // turns a sine of amplitude A into magnitude A.
    std::complex<double> sum;

    for (size_t i = 0; i < length; ++i)
    {
        const double phase = juce::MathConstants<double>::twoPi * f * (double)(start + i) / rate;
        sum += (double)x[start + i] * std::polar (1.0, -phase);
    }

    return sum * 2.0 / (double)length;
}

// Response of the first-order low-pass split (bilinear, pre-warped at 1 kHz).
std::complex<double> splitLowPass (double f, double rate)
{
    // g = tan(π · 1000 / rate) and H = g(1 + z⁻¹) / ((1 + g) − (1 − g)z⁻¹): at DC z⁻¹ = 1 gives 2g
    // / 2g = 1, and at Nyquist z⁻¹ = −1 gives 0.
    const double g = std::tan (juce::MathConstants<double>::pi * 1000.0 / rate);
    const auto zInv = std::polar (1.0, -juce::MathConstants<double>::twoPi * f / rate);
    return g * (1.0 + zInv) / ((1.0 + g) - (1.0 - g) * zInv);
}

// Mid and side gains of a band at width 0, 1 or 2.
std::pair<double, double> bandGains (float width)
{
    // Width 0 keeps only the mid, 1 leaves both parts alone, and any other value gets the width-2
    // gains: no mid, side × 1.5.
    if (width == 0.0f)
        return {1.0, 0.0};
    if (width == 1.0f)
        return {1.0, 1.0};
    return {0.0, 1.5};
}
} // namespace

TEST_F (ConvolutionSection, WidthTableActsPerBand)
{
    constexpr double rate = 48000.0;
    const double lowTone = 100.0, highTone = 5000.0;

    const int length = 24000;
    Signal left ((size_t)length), right ((size_t)length);

    for (int i = 0; i < length; ++i)
    {
        const double t = (double)i / rate;
        const double low = std::sin (juce::MathConstants<double>::twoPi * lowTone * t);
        const double high = std::sin (juce::MathConstants<double>::twoPi * highTone * t);
        // The channels are chosen so both tones carry mid and side: at 100 Hz mid 0.3 and side
        // 0.2, at 5 kHz mid 0.05 and side 0.25.
        left[(size_t)i] = (float)(0.5 * low + 0.3 * high);
        right[(size_t)i] = (float)(0.1 * low - 0.2 * high);
    }

    // Measured over the last 0.1 s, after the 0.1 s width ramp.
    const size_t start = 12000, window = 4800;

    for (float lowWidth : {0.0f, 1.0f, 2.0f})
    {
        for (float highWidth : {0.0f, 1.0f, 2.0f})
        {
            SCOPED_TRACE (testing::Message() << "low " << lowWidth << ", high " << highWidth);
            setNeutral();
            processor->convStereoWidthLow = lowWidth;
            processor->convStereoWidth = highWidth;
            prepare (rate, 512);

            Signal outLeft, outRight;
            render (left, right, outLeft, outRight);

            const auto [midLow, sideLow] = bandGains (lowWidth);
            const auto [midHigh, sideHigh] = bandGains (highWidth);

            for (double f : {lowTone, highTone})
            {
                const auto lp = splitLowPass (f, rate);
                // The high band is the complement of the low one, so the two bands sum back to the
                // input at every frequency.
                const auto hp = 1.0 - lp;
                const auto inMid =
                    0.5 * (amplitudeAt (left, start, window, f, rate) + amplitudeAt (right, start, window, f, rate));
                const auto inSide =
                    0.5 * (amplitudeAt (left, start, window, f, rate) - amplitudeAt (right, start, window, f, rate));
                const auto outL = amplitudeAt (outLeft, start, window, f, rate) * 0.5; // undo the gain of 2
                const auto outR = amplitudeAt (outRight, start, window, f, rate) * 0.5;

                // The mid heard is the input mid passed through each band times that band's mid
                // gain, summed; the side is built the same way with the side gains.
                const auto expectedMid = inMid * (lp * midLow + hp * midHigh);
                const auto expectedSide = inSide * (lp * sideLow + hp * sideHigh);

                EXPECT_NEAR (std::abs (0.5 * (outL + outR) - expectedMid), 0.0, 2.0e-3) << f << " Hz mid";
                EXPECT_NEAR (std::abs (0.5 * (outL - outR) - expectedSide), 0.0, 2.0e-3) << f << " Hz side";
            }

            // Equal widths on both bands: exact relations on the whole signal.
            if (lowWidth == highWidth)
            {
                for (size_t i = start; i < start + window; ++i)
                {
                    const float mid = left[i] + right[i]; // times the gain of 2, halved
                    // Side here is L − R; with the gain of 2, width 2 gives 2 × 1.5 × (L − R) / 2
                    // = 1.5 × (L − R) on the left and its negative on the right.
                    const float side = left[i] - right[i];

                    if (lowWidth == 0.0f)
                    {
                        ASSERT_NEAR (outLeft[i], outRight[i], 1.0e-6f) << i;
                        ASSERT_NEAR (outLeft[i], mid, 1.0e-5f) << i;
                    }
                    else if (lowWidth == 1.0f)
                    {
                        ASSERT_NEAR (outLeft[i], 2.0f * left[i], 1.0e-5f) << i;
                        ASSERT_NEAR (outRight[i], 2.0f * right[i], 1.0e-5f) << i;
                    }
                    else
                    {
                        ASSERT_NEAR (outLeft[i], 1.5f * side, 1.0e-5f) << i;
                        ASSERT_NEAR (outRight[i], -1.5f * side, 1.0e-5f) << i;
                    }
                }
            }
        }
    }
}

// Both widths at unity give back the input and nothing runs. Moved away again, the widths glide out of
// unity with no click, and then the section sounds as one that stayed at those widths.
TEST_F (ConvolutionSection, UnityWidthPassesTheInputAndComesBackAsIfItHadRun)
{
    constexpr int rate = 48000, block = 256;
    const auto setWidths = [] (AmbrelAudioProcessor& p, float high, float low)
    {
        p.convStereoWidth = high;
        p.convStereoWidthLow = low;
        p.convFXDirty = true;
    };

    setNeutral();
    setWidths (*processor, 1.6f, 0.4f);
    prepare (rate, block);
    // running keeps widths 1.6 and 0.4 throughout; switched is a fresh twin whose widths go to
    // unity at offFrom and come back at onFrom.
    auto running = std::move (processor);
    recreate();
    setNeutral();
    setWidths (*processor, 1.6f, 0.4f);
    prepare (rate, block);
    auto& switched = *processor;

    juce::AudioBuffer<float> a (2, block), b (2, block), passThrough (2, block);
    // At 256 samples per block: off at 25600, on at 76800, end at 128000.
    const int offFrom = 100 * block, onFrom = offFrom + 200 * block, end = onFrom + 200 * block;
    // The widths glide for 0.1 s.
    SwitchComparison compare{offFrom + rate / 10 + block, onFrom, rate / 2, onFrom + rate / 5};

    for (int start = 0; start < end; start += block)
    {
        if (start == offFrom || start == onFrom)
            setWidths (switched, start == offFrom ? 1.0f : 1.6f, start == offFrom ? 1.0f : 0.4f);

        // A low and a high tone, each in one channel: both bands carry mid and side.
        fillToneBlock (a, start, rate, {110.0, 1500.0}, {0.5, 0.4});
        b.makeCopyOf (a);
        passThrough.makeCopyOf (a);
        // Reference for what unity widths should give: the input times 2.
        passThrough.applyGain (2.0f); // the section's gain at 0 dB

        renderInPlace (switched, a);
        renderInPlace (*running, b);
        compare.add (start, passThrough, a, b);
    }

    EXPECT_EQ (compare.worstWhileOff, 0.0);
    EXPECT_LT (compare.switchedCurve, 1.5 * std::max (compare.passThroughCurve, compare.runningCurve));
    EXPECT_GT (compare.runningLevel, 0.5);
    EXPECT_LT (compare.worstAfter, 1.0e-6);
}

//==============================================================================
namespace
{
void setEverythingOn (AmbrelAudioProcessor& p)
{
    p.convDiffusionAmt = 1.0f;
    p.convLushAmount = 1.0f;
    p.resoDampAmount = 2.0f;
    p.convStereoWidth = 1.5f;
    p.convStereoWidthLow = 0.5f;
    p.convolutionSettings.bpmSync = false;
    p.convolutionSettings.preDelayFree = 100.0f;

    for (int r = 0; r < ResoKiller::numResonances; ++r)
    {
        p.resoKiller.resonanceFreq[r] = 300.0f * (float)(r + 1);
        p.resoKiller.resonanceGain[r] = 0.3f;
        p.resoKiller.resonanceBypass[r] = false;
    }

    // Raised so the new resonance set is applied along with the other changes.
    p.resoKiller.resonancesChanged = true;
}
} // namespace

TEST_F (ConvolutionSection, SwitchingOffAndOnLeavesNoOldTail)
{
    setNeutral();
    setEverythingOn (*processor);
    prepare (48000.0, 512);

    const auto input = noise (48000, 1);
    Signal outLeft, outRight;
    render (input, input, outLeft, outRight);
    // The last sample must be non-zero, so there is a tail that switching off has to drop.
    ASSERT_GT (std::abs (outLeft.back()) + std::abs (outRight.back()), 0.0f);

    setParameter ("convOnOff", 0.0f);
    const auto zeros = Signal (512, 0.0f);
    Signal l (512), r (512);

    // The mixer's 50 ms ramp toward dry runs out within five blocks; from then on the buffer passes untouched.
    for (int block = 0; block < 5; ++block)
    {
        EXPECT_TRUE (SorvProcessorTestAccess::convActive (*processor)) << block;
        renderBlock (input.data(), input.data(), l.data(), r.data(), 512);
    }

    EXPECT_FALSE (SorvProcessorTestAccess::convActive (*processor));
    renderBlock (input.data(), input.data(), l.data(), r.data(), 512);
    // Compares the left output with the input exactly, sample for sample.
    EXPECT_TRUE (std::equal (l.begin(), l.end(), input.begin()));

    setParameter ("convOnOff", 1.0f);
    Signal silence (48000, 0.0f);
    // Back on, one second of silence must stay exactly zero: nothing stored before the switch-off
    // survives.
    render (silence, silence, outLeft, outRight);

    for (size_t i = 0; i < silence.size(); ++i)
    {
        ASSERT_EQ (outLeft[i], 0.0f) << i;
        ASSERT_EQ (outRight[i], 0.0f) << i;
    }
}

TEST_F (ConvolutionSection, MixZeroGoesInactiveOnceItsRampRanOut)
{
    setNeutral();
    setEverythingOn (*processor);
    setParameter ("convMix", 50.0f);
    prepare (48000.0, 512);

    const auto input = noise (512 * 16, 2);
    Signal l (512), r (512);

    for (int block = 0; block < 8; ++block)
        renderBlock (input.data() + block * 512, input.data() + block * 512, l.data(), r.data(), 512);

    // The ramp toward dry (50 ms) spans five blocks, then the section stops and the input passes untouched.
    setParameter ("convMix", 0.0f);

    // Blocks 8 to 12 still carry part of the wet signal while the ramp runs.
    for (int block = 8; block < 13; ++block)
    {
        renderBlock (input.data() + block * 512, input.data() + block * 512, l.data(), r.data(), 512);
        EXPECT_FALSE (std::equal (l.begin(), l.end(), input.begin() + block * 512)) << block;
    }

    // From block 13, both channels equal the input exactly.
    for (int block = 13; block < 16; ++block)
    {
        renderBlock (input.data() + block * 512, input.data() + block * 512, l.data(), r.data(), 512);
        EXPECT_TRUE (std::equal (l.begin(), l.end(), input.begin() + block * 512)) << block;
        EXPECT_TRUE (std::equal (r.begin(), r.end(), input.begin() + block * 512)) << block;
    }

    // A mix of 0 from the start never processes.
    AmbrelAudioProcessor fresh;
    EXPECT_FALSE (SorvProcessorTestAccess::convActive (fresh));
}

TEST_F (ConvolutionSection, GainFloorSilencesBeforeTheMix)
{
    for (float mix : {100.0f, 50.0f})
    {
        SCOPED_TRACE (mix);
        setNeutral();
        setEverythingOn (*processor);
        processor->convGain = -100.0f;
        setParameter ("convMix", mix);
        prepare (48000.0, 512);

        const auto input = noise (4096, 3);
        Signal outLeft, outRight;
        render (input, input, outLeft, outRight);

        // Only the dry path of the sine 3 dB rule remains.
        const float dryGain = (float)std::sin (0.5 * juce::MathConstants<double>::pi * (1.0 - mix * 0.01));

        for (size_t i = 0; i < input.size(); ++i)
        {
            ASSERT_NEAR (outLeft[i], dryGain * input[i], 1.0e-6f) << i;
            ASSERT_NEAR (outRight[i], dryGain * input[i], 1.0e-6f) << i;
        }
    }
}

TEST_F (ConvolutionSection, SoloElsewherePassesUntouched)
{
    setNeutral();
    setEverythingOn (*processor);
    prepare (48000.0, 512);
    // Another section is soloed: this one stays active but hands the input back exactly.
    SorvProcessorTestAccess::activeSoloIndex (*processor) = (int)EffectType::delay;

    const auto input = noise (2048, 4);
    Signal outLeft, outRight;
    render (input, input, outLeft, outRight);
    EXPECT_EQ (outLeft, input);
    EXPECT_TRUE (SorvProcessorTestAccess::convActive (*processor));

    SorvProcessorTestAccess::activeSoloIndex (*processor) = (int)EffectType::convolution;
    render (input, input, outLeft, outRight);
    EXPECT_NE (outLeft, input);
}

TEST_F (ConvolutionSection, LevelFollowerPublishesTheRunningPeak)
{
    setNeutral();
    prepare (48000.0, 512);

    // Half a second of constant 0.4 lets the follower settle on that level.
    Signal constant (24000, 0.4f), outLeft, outRight;
    render (constant, constant, outLeft, outRight);
    EXPECT_NEAR (processor->convInputLevel.load(), 0.4f, 1.0e-3f);

    // Silence lets the follower fall, but the published value is the largest since the last reset.
    renderSilence (24000);
    EXPECT_NEAR (processor->convInputLevel.load(), 0.4f, 1.0e-3f);
    // processSample on zero input reads where the follower has fallen to; the call itself also
    // moves it one more sample.
    EXPECT_LT (SorvProcessorTestAccess::inputLevelFollower (*processor).processSample (0, 0.0f), 0.2f);
}

TEST_F (ConvolutionSection, ZeroSampleBlocksAdvanceNothing)
{
    const auto input = noise (512 * 6, 5);
    Signal reference[2], withEmpty[2];

    for (int pass = 0; pass < 2; ++pass)
    {
        recreate();
        setNeutral();
        setEverythingOn (*processor);
        prepare (48000.0, 512);

        // Pass 0 is the reference; pass 1 slips an empty block in before each real block.
        auto& out = pass == 0 ? reference : withEmpty;
        out[0].assign (input.size(), 0.0f);
        out[1].assign (input.size(), 0.0f);

        for (size_t start = 0; start < input.size(); start += 512)
        {
            if (pass == 1)
            {
                // One-element arrays give valid pointers for an empty block.
                float dummy[1]{};
                renderBlock (dummy, dummy, dummy, dummy, 0);
            }

            renderBlock (input.data() + start, input.data() + start, out[0].data() + start, out[1].data() + start, 512);
        }
    }

    // The mixers' ramps are settled, so an empty block leaves the output sample for sample the same.
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR (reference[0][i], withEmpty[0][i], 1.0e-6f) << i;
}

TEST_F (ConvolutionSection, NonFiniteSettingsNeverReachTheOutput)
{
    setNeutral();
    setEverythingOn (*processor);
    processor->convStereoWidth = std::numeric_limits<float>::quiet_NaN();
    processor->convStereoWidthLow = std::numeric_limits<float>::infinity();
    processor->convDiffusionAmt = std::numeric_limits<float>::quiet_NaN();
    processor->convLushAmount = std::numeric_limits<float>::infinity();
    processor->resoDampAmount = std::numeric_limits<float>::quiet_NaN();
    processor->convGain = std::numeric_limits<float>::quiet_NaN();
    processor->convolutionSettings.preDelayFree = std::numeric_limits<float>::quiet_NaN();
    processor->resoKiller.resonanceGain[1] = std::numeric_limits<float>::quiet_NaN();
    processor->resoKiller.resonanceFreq[2] = std::numeric_limits<float>::infinity();
    prepare (48000.0, 512);

    const auto input = noise (8192, 6);
    Signal outLeft, outRight;
    render (input, input, outLeft, outRight);

    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_TRUE (std::isfinite (outLeft[i]) && std::isfinite (outRight[i])) << i;

    // A synced pre-delay with no usable host tempo keeps its last value.
    processor->convolutionSettings.bpmSync = true;
    processor->convolutionSettings.preDelay = 11;
    // A tempo of 0 gives no usable note length; the update is called directly, as convFXDirty is
    // not raised here.
    processor->hostBpm = 0.0f;
    processor->updateConvFXParameters();
    render (input, input, outLeft, outRight);

    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_TRUE (std::isfinite (outLeft[i]) && std::isfinite (outRight[i])) << i;
}

TEST_F (ConvolutionSection, NoAllocationWhileProcessing)
{
    setNeutral();
    setEverythingOn (*processor);
    prepare (48000.0, 512);

    const auto input = noise (512, 7);
    Signal l (512), r (512);

    for (int block = 0; block < 40; ++block)
    {
        // Ramps, rebuilds and the switch-on resets all happen inside the counted scope.
        if (block == 10)
            setParameter ("convOnOff", 0.0f);
        if (block == 14)
            setParameter ("convOnOff", 1.0f);
        if (block % 7 == 0)
        {
            // Every 7th block (0, 7, 14 and so on) changes amounts and raises both flags, so
            // rebuilds happen during counted blocks; block 10 switches off and 14 back on.
            processor->resoDampAmount = (float)(block % 3);
            processor->convStereoWidth = (float)(block % 3);
            processor->convGain = (float)-block;
            processor->convFXDirty = true;
            processor->resoKiller.resonancesChanged = true;
        }

        // Constructed after the parameter changes, so only the render is counted.
        ScopedAllocationCounter counter;
        renderBlock (input.data(), input.data(), l.data(), r.data(), 512);
        ASSERT_EQ (counter.count(), 0u) << "block " << block;
    }
}
} // namespace

namespace
{
juce::AudioBuffer<float> twoTapImpulse (int secondTap)
{
    juce::AudioBuffer<float> impulse (2, secondTap + 1);
    impulse.clear();

    for (int c = 0; c < 2; ++c)
    {
        impulse.setSample (c, 0, 0.5f);
        impulse.setSample (c, secondTap, 0.25f);
    }

    return impulse;
}
} // namespace

TEST_F (ConvolutionSection, ConvolvesAfterPreDelayAndBeforeTheGain)
{
    setNeutral();
    processor->convolutionSettings.preDelayFree = 10.0f; // 480 samples
    prepare (48000.0, 512);

    auto impulse = twoTapImpulse (700);
    SorvProcessorTestAccess::mainConvolver (*processor).loadImpulseResponse (impulse);
    processor->impulseFileFound = true;

    Signal input (4096, 0.0f), outLeft, outRight;
    input[10] = 1.0f;
    render (input, input, outLeft, outRight);

    for (size_t i = 0; i < input.size(); ++i)
    {
        // Input at 10, plus the 480-sample pre-delay, puts the first tap at 490 and the second at
        // 490 + 700 = 1190.
        const float expected = i == 490 ? 1.0f : i == 1190 ? 0.5f : 0.0f;
        ASSERT_NEAR (outLeft[i], expected, 1.0e-5f) << i;
        ASSERT_NEAR (outRight[i], expected, 1.0e-5f) << i;
    }
}

TEST_F (ConvolutionSection, ConvolverRunsOnSilenceWhileTheSectionIsAway)
{
    for (bool bySolo : {false, true})
    {
        SCOPED_TRACE (bySolo ? "soloed away" : "switched off");
        recreate();
        setNeutral();
        prepare (48000.0, 512);

        auto impulse = twoTapImpulse (1500);
        SorvProcessorTestAccess::mainConvolver (*processor).loadImpulseResponse (impulse);
        processor->impulseFileFound = true;

        Signal in (512, 0.0f), silence (512, 0.0f), l (512), r (512);
        in[0] = 1.0f;
        renderBlock (in.data(), in.data(), l.data(), r.data(), 512);
        // The first tap answers at once, at 0.5 × 2.
        EXPECT_NEAR (l[0], 1.0f, 1.0e-5f);

        if (bySolo)
            SorvProcessorTestAccess::activeSoloIndex (*processor) = (int)EffectType::compressor;
        else
            setParameter ("convOnOff", 0.0f);

        // Away for blocks 1 to 3 (the switched-off section processes block 1 as its last).
        for (int block = 1; block < 4; ++block)
            renderBlock (silence.data(), silence.data(), l.data(), r.data(), 512);

        SorvProcessorTestAccess::activeSoloIndex (*processor) = -1;
        setParameter ("convOnOff", 1.0f);

        // The tap at 1500 fell into the time away; nothing of it is heard later.
        for (int block = 4; block < 10; ++block)
        {
            renderBlock (silence.data(), silence.data(), l.data(), r.data(), 512);
            EXPECT_LT (juce::FloatVectorOperations::findMaximum (l.data(), 512), 1.0e-6f) << block;
        }
    }
}

TEST_F (ConvolutionSection, AwayEngineStopsOnceFlushedAndALoadWakesItUntilTheOldPairFaded)
{
    setNeutral();
    prepare (48000.0, 512);

    auto first = twoTapImpulse (1500);
    SorvProcessorTestAccess::mainConvolver (*processor).loadImpulseResponse (first);
    processor->impulseFileFound = true;

    const auto input = noise (512, 8);
    Signal silence (512, 0.0f), l (512), r (512);

    for (int block = 0; block < 4; ++block)
        renderBlock (input.data(), input.data(), l.data(), r.data(), 512);

    setParameter ("convOnOff", 0.0f);

    // After the mixer's fade to dry, fed silence (several blocks of it per block) for the impulse, the
    // engine's deferred tail and one more block, then left alone.
    auto renderUntilFlushed = [&]
    {
        // Cap on the loop: the flush length plus the mixer fade, in blocks, plus 3 spare blocks,
        // so a run that never flushes still ends.
        const int limit =
            (SorvProcessorTestAccess::mainConvolver (*processor).getSamplesToFlush() + mixerFadeSamples (48000.0)) /
                512 +
            3;
        int blocks = 0;

        do
        {
            renderBlock (silence.data(), silence.data(), l.data(), r.data(), 512);
            ++blocks;
        } while (SorvProcessorTestAccess::mainConvolverSilenceRemaining (*processor) > 0 && blocks <= limit);

        // Each rendered block feeds several blocks of silence, so flushing takes at least
        // samplesToFlush / (512 × that count) blocks.
        EXPECT_GT (blocks, SorvProcessorTestAccess::mainConvolver (*processor).getSamplesToFlush() /
                                   (512 * SorvProcessorTestAccess::silenceBlocksPerBlock()) -
                               1);
        EXPECT_LE (SorvProcessorTestAccess::mainConvolverSilenceRemaining (*processor), 0);
    };

    renderUntilFlushed();

    // A load while away wakes the engine again.
    auto second = twoTapImpulse (700);
    SorvProcessorTestAccess::mainConvolver (*processor).loadImpulseResponse (second);
    renderBlock (silence.data(), silence.data(), l.data(), r.data(), 512);
    // One block after the load, the engine has silence left to feed again.
    EXPECT_GT (SorvProcessorTestAccess::mainConvolverSilenceRemaining (*processor), 0);
    renderUntilFlushed();

    // Back on: only the new impulse answers, nothing of the noise or of the old taps. The click comes
    // once the section has taken its input in (its fade in lasts 50 ms, five blocks).
    setParameter ("convOnOff", 1.0f);
    Signal click (512, 0.0f);
    click[0] = 1.0f;
    Signal out;

    for (int block = 0; block < 8; ++block)
    {
        // The click goes in on the left at block 5, after the 2560 samples of fade-in.
        renderBlock (block == 5 ? click.data() : silence.data(), silence.data(), l.data(), r.data(), 512);
        out.insert (out.end(), l.begin(), l.end());
    }

    const size_t clickAt = 5 * 512;

    for (size_t i = 0; i < out.size(); ++i)
    {
        // Only the new taps may sound: at the click and 700 samples later.
        if (i == clickAt || i == clickAt + 700)
            continue;

        ASSERT_LT (std::abs (out[i]), 1.0e-5f) << i;
    }

    // The new impulse's second tap has to be clearly present, where the old one at 1500 must not
    // be.
    EXPECT_GT (out[clickAt + 700], 0.1f);
}

namespace
{
// Diffuser, movement, convolver and the gain of 2, run as standalone modules in the given order.
Signal renderReferenceChain (const Signal& left, const Signal& right, juce::AudioBuffer<float> impulse,
                             bool diffuserFirst, Signal& outRight)
{
    // Same rate and block as the section's runs, so the modules see identical framing.
    const juce::dsp::ProcessSpec setup{48000.0, 512, 2};
    diffusion::DiffuserHalfLengths diffuser;
    diffuser.setAmount (1.0f);
    diffuser.prepare (setup);
    diffuser.setAmount (1.0f);
    diffuser.reset();

    MovementModule movement;
    movement.amount = 1.0f;
    movement.update();
    movement.prepare (setup);

    ROVUConvolver convolver;
    convolver.prepare (setup);
    convolver.loadImpulseResponse (impulse);

    Signal outLeft (left.size());
    outRight.assign (left.size(), 0.0f);
    juce::AudioBuffer<float> work (2, 512);

    // Copies 512 samples per block, so both inputs must be a multiple of 512 long, as the 16384
    // used below is.
    for (size_t start = 0; start < left.size(); start += 512)
    {
        work.copyFrom (0, 0, left.data() + start, 512);
        work.copyFrom (1, 0, right.data() + start, 512);

        if (diffuserFirst)
        {
            diffuser.process (work, 512);
            movement.process (work, 512);
        }
        else
        {
            movement.process (work, 512);
            diffuser.process (work, 512);
        }

        convolver.process (work, 512);
        work.applyGain (2.0f);
        std::copy_n (work.getReadPointer (0), 512, outLeft.data() + start);
        std::copy_n (work.getReadPointer (1), 512, outRight.data() + start);
    }

    return outLeft;
}

float largestDifference (const Signal& a, const Signal& b)
{
    float worst = 0.0f;

    // Walks a's length, so b must be at least as long.
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max (worst, std::abs (a[i] - b[i]));

    return worst;
}
} // namespace

TEST_F (ConvolutionSection, DiffusesThenMovesThenConvolvesLikeTheModulesInThatOrder)
{
    setNeutral();
    processor->convDiffusionAmt = 1.0f;
    processor->convLushAmount = 1.0f;
    prepare (48000.0, 512);

    juce::AudioBuffer<float> impulse (2, 300);
    juce::Random random (12);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < impulse.getNumSamples(); ++i)
            impulse.setSample (c, i, 0.4f * (random.nextFloat() - 0.5f) * std::exp (-0.02f * (float)i));

    SorvProcessorTestAccess::mainConvolver (*processor).loadImpulseResponse (impulse);
    processor->impulseFileFound = true;

    // Different seeds per channel give the diffuser and the movement a real stereo input.
    const auto left = noise (16384, 3, 0.25f), right = noise (16384, 5, 0.25f);
    Signal outLeft, outRight, referenceRight, swappedRight;
    render (left, right, outLeft, outRight);

    const auto referenceLeft = renderReferenceChain (left, right, impulse, true, referenceRight);
    const auto swappedLeft = renderReferenceChain (left, right, impulse, false, swappedRight);

    // The section must match the diffuser-first chain within 1e-4 on both channels.
    EXPECT_LT (largestDifference (outLeft, referenceLeft), 1.0e-4f);
    EXPECT_LT (largestDifference (outRight, referenceRight), 1.0e-4f);
    // The order is audible: the swapped chain is far from the section's output.
    EXPECT_GT (largestDifference (outLeft, swappedLeft), 1.0e-2f);
}
