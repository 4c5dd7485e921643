/*
 * Modulated delay: LFOs 0 to 2 run at the fast rate and 3 to 5 at the slow rate, and on each
 * sample every fast LFO plus its slow partner sets one delay time in modulationBuffer. Each of up
 * to two channels writes its input into a ring of up to 120 ms and replaces it with two
 * interpolated taps, which the dry/wet mixer blends with the pushed dry input. prepare sizes the
 * rings and buffers and must run before process, while update moves parameter targets into the
 * smoothers. After more than 50 ms at zero amount, process only keeps the LFOs, depth and rings
 * advancing.
 */
#include "MovementModule.h"

#include "AudioMath.h"

#include "Smoothing.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
constexpr float twoPi = juce::MathConstants<float>::twoPi;
constexpr float halfPi = juce::MathConstants<float>::halfPi;

// sin x for |x| < 2 pi: the nearest whole turn taken off, folded into [0, pi / 2] by the sine's
// symmetries, then its Taylor series to x^11. Arithmetic only, no comparisons, so a loop of it
// vectorises.
inline float sine (float x) noexcept
{
    constexpr float roundingShift = 12582912.0f; // 1.5 * 2^23: adding it rounds to a whole number
    // Adding and removing the shift rounds to the nearest turn: x = 5 gives 0.80 turns, rounded to
    // 1, which leaves x at about -1.28.
    const float turns = (x * (1.0f / twoPi) + roundingShift) - roundingShift;
    x -= turns * twoPi;
    // Maps |x| in [0, pi] to y in [0, pi / 2] with the same sine: |x| = 2.5 gives y of about 0.64,
    // and sin 0.64 is about sin 2.5.
    const float y = halfPi - std::abs (std::abs (x) - halfPi);
    const float y2 = y * y;
    const float series =
        y * (1.0f +
             y2 * (-1.0f / 6.0f + y2 * (1.0f / 120.0f + y2 * (-1.0f / 5040.0f +
                                                              y2 * (1.0f / 362880.0f + y2 * (-1.0f / 39916800.0f))))));
    return std::copysign (series, x);
}
} // namespace

float MovementModule::Lfo::processSample() noexcept
{
    float output = 0.0f;
    processBlock (&output, 1);
    return output;
}

void MovementModule::Lfo::processBlock (float* output, int numSamples) noexcept
{
    // The arguments first: the phase advances as it always did, by the same float steps.
    advance (output, numSamples);

    // Arguments lie in [-pi, pi) plus an offset of at most about pi / 3, which stays inside the
    // sine's range.
    for (int i = 0; i < numSamples; ++i)
        output[i] = sine (output[i]);
}

void MovementModule::Lfo::skip (int numSamples) noexcept { advance (nullptr, numSamples); }

void MovementModule::Lfo::advance (float* arguments, int numSamples) noexcept
{
    // When the rate is not gliding, the step is computed once; otherwise each sample takes the
    // smoother's next value, so the smoother advances one step per sample.
    const bool steady = !frequency.isSmoothing();
    const float steadyStep = twoPi * frequency.getTargetValue() / sampleRate;

    for (int i = 0; i < numSamples; ++i)
    {
        if (arguments != nullptr)
            arguments[i] = (phase - pi) + offset;

        phase += steady ? steadyStep : twoPi * frequency.getNextValue() / sampleRate;

        while (phase >= twoPi)
            phase -= twoPi;
    }
}

MovementModule::MovementModule()
{
    for (size_t i = 0; i < lfos.size(); ++i)
    {
        // i % 3 gives -1, 0 and 1, so the three fast LFOs and the three slow ones are each spread
        // by 0.333 pi, and LFO j shares its offset with LFO j + 3.
        lfos[i].offset = (float)((int)(i % 3) - 1) * juce::MathConstants<float>::pi * 0.333f;
    }

    mixer.setMixingRule (juce::dsp::DryWetMixingRule::linear);
}

void MovementModule::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    const double fs = processSpec.sampleRate;

    mixer.prepare (processSpec);
    sampleRate = fs;

    // Delays up to 120 ms.
    ringSize = juce::jmax (4, (int)std::ceil (fs * 120.0 / 1000.0) + 1);

    for (auto& ring : rings)
        ring.assign ((size_t)ringSize, 0.0f);

    for (auto& lfo : lfos)
    {
        lfo.sampleRate = (float)fs;
        lfo.phase = 0.0f;
        lfo.frequency.reset ((int)std::floor (0.05 * fs));
        audiomath::snapRamp (lfo.frequency);
    }

    const int length = (int)processSpec.maximumBlockSize;

    if (modulationBuffer.getNumChannels() != 4 || modulationBuffer.getNumSamples() != length)
        modulationBuffer.setSize (4, length);

    if (lfoBuffer.getNumChannels() != (int)lfos.size() || lfoBuffer.getNumSamples() != length)
        lfoBuffer.setSize ((int)lfos.size(), length);

    update();
    reset();
    reset();
}

void MovementModule::update() noexcept
{
    for (size_t i = 0; i < lfos.size(); ++i)
        setSmoothedTarget (lfos[i].frequency, i < 3 ? fastRate : slowRate);

    setSmoothedTarget (depthScale, depthScaleTarget);
    // A non-finite amount counts as zero; other values are clamped to 0..1.
    wetProportion = std::isfinite (amount) ? juce::jlimit (0.0f, 1.0f, amount) : 0.0f;
    mixer.setWetMixProportion (wetProportion);

    // A nonzero amount restarts the count, so the next zero again waits for the full ramp.
    if (wetProportion > 0.0f)
        dryOnlySamples = 0;
}

void MovementModule::reset() noexcept
{
    mixer.reset();

    for (auto& lfo : lfos)
    {
        lfo.phase = 0.0f;

        if (lfo.sampleRate > 0.0f)
        {
            lfo.frequency.reset ((int)std::floor (0.05f * lfo.sampleRate));
            audiomath::snapRamp (lfo.frequency);
        }
    }

    for (auto& ring : rings)
        std::fill (ring.begin(), ring.end(), 0.0f);

    ringWritePos = {};

    depthScale.reset ((int)std::floor (0.05 * sampleRate));
    audiomath::snapRamp (depthScale);
}

void MovementModule::process (juce::AudioBuffer<float>& workBuffer, int numSamples) noexcept
{
    juce::dsp::AudioBlock<float> block (workBuffer);
    // m is bounded by every buffer, so a block longer than prepare's maximum is processed only up
    // to that maximum.
    const int m = juce::jmin (numSamples, workBuffer.getNumSamples(), modulationBuffer.getNumSamples(),
                              lfoBuffer.getNumSamples());

    modulationBuffer.clear();

    // The mixer's ramp lasts 50 ms; after it a zero amount leaves the input as it is.
    if (wetProportion <= 0.0f)
    {
        // At 48 kHz this means more than 2400 samples at zero amount. The input then passes
        // unchanged while the state keeps moving, so a later nonzero amount finds the rings
        // holding recent input.
        if (dryOnlySamples > (int)(0.05 * sampleRate))
        {
            keepStateWithoutOutput (workBuffer, m);
            return;
        }

        dryOnlySamples += juce::jmax (0, m);
    }

    // With non-negative depths and with the waves and s within [-1, 1], the delay swings between
    // about 0 and twice the summed depths, never below one sample: depths of 2 and 3 ms at 48 kHz
    // centre it on 240 samples.
    const float base = fastDepthMs + slowDepthMs;
    const float q = (float)(sampleRate * 0.001);

    if (m > 0)
    {
        float* mod0 = modulationBuffer.getWritePointer (0);
        float* mod1 = modulationBuffer.getWritePointer (1);
        float* mod2 = modulationBuffer.getWritePointer (2);
        float* mod3 = modulationBuffer.getWritePointer (3);
        const float* wave[6];

        for (size_t j = 0; j < lfos.size(); ++j)
        {
            lfos[j].processBlock (lfoBuffer.getWritePointer ((int)j), m);
            wave[j] = lfoBuffer.getReadPointer ((int)j);
        }

        for (int i = 0; i < m; ++i)
        {
            const float s = depthScale.getNextValue();
            float tap[3];

            for (size_t j = 0; j < 3; ++j)
            {
                const float a = wave[j][i] * fastDepthMs * s;
                const float b = wave[j + 3][i] * slowDepthMs * s;
                tap[j] = std::max (1.0f, (a + b + base) * q);
            }

            // Channel 0 reads taps 0 and 1, and channel 1 reads taps 2 and 0; the shared tap links
            // the two sides.
            mod0[i] = tap[0];
            mod1[i] = tap[1];
            mod2[i] = tap[2];
            mod3[i] = tap[0];
        }
    }

    mixer.pushDrySamples (block);

    const int channels = juce::jmin (2, workBuffer.getNumChannels());

    // A ring not sized to ringSize, as before prepare has run, stops the loop and leaves that
    // channel's samples unchanged.
    for (int c = 0; c < channels && m > 0 && ringSize == (int)rings[(size_t)c].size(); ++c)
    {
        float* ring = rings[(size_t)c].data();
        const int size = ringSize;
        const float limit = (float)(size - 1);
        const float* delayA = modulationBuffer.getReadPointer (2 * c);
        const float* delayB = modulationBuffer.getReadPointer (2 * c + 1);
        float* data = workBuffer.getWritePointer (c);
        int w = ringWritePos[(size_t)c];

        // The sample delayed by d: linear between the samples d and d + 1 back from the newest.
        const auto tap = [ring, size, limit] (int newest, float delay) noexcept
        {
            // A delay of 10.25 with newest 3 and size 5761 gives i1 = -7, which wraps to 5754, and
            // i2 = 5753, so the result is ring[5754] + 0.25 x (ring[5753] - ring[5754]).
            const float d = juce::jlimit (0.0f, limit, delay);
            const int whole = (int)std::floor (d);
            const float fraction = d - (float)whole;
            int i1 = newest - whole;
            i1 += i1 < 0 ? size : 0;
            const int i2 = i1 == 0 ? size - 1 : i1 - 1;
            return ring[i1] + fraction * (ring[i2] - ring[i1]);
        };

        for (int i = 0; i < m; ++i)
        {
            // The input is written before the taps read, so a delay of 0 returns the current
            // sample.
            w = w + 1 == size ? 0 : w + 1;
            ring[w] = data[i];
            data[i] = tap (w, delayA[i]) + tap (w, delayB[i]);
        }

        ringWritePos[(size_t)c] = w;
    }

    mixer.mixWetSamples (block);
}

void MovementModule::keepStateWithoutOutput (juce::AudioBuffer<float>& workBuffer, int numSamples) noexcept
{
    // The buffer is only read here, so the output stays the dry input.
    skipLfos (numSamples);
    depthScale.skip (numSamples);

    const int channels = juce::jmin (2, workBuffer.getNumChannels());

    for (int c = 0; c < channels && numSamples > 0 && ringSize == (int)rings[(size_t)c].size(); ++c)
    {
        // The same writes as a sample at a time: each sample one place after the last.
        float* ring = rings[(size_t)c].data();
        const float* data = workBuffer.getReadPointer (c);
        int w = ringWritePos[(size_t)c] + 1 == ringSize ? 0 : ringWritePos[(size_t)c] + 1;

        for (int done = 0; done < numSamples;)
        {
            // Copies up to the ring's end, then wraps: with size 5761, a first write at 5700 and
            // 200 samples, it copies 61 samples and then 139 from index 0.
            const int run = juce::jmin (numSamples - done, ringSize - w);
            std::copy_n (data + done, run, ring + w);
            done += run;
            w = w + run == ringSize ? 0 : w + run;
        }

        // Stored as the last index written, as the per-sample path leaves it; a position of 0
        // steps back to ringSize - 1.
        ringWritePos[(size_t)c] = w == 0 ? ringSize - 1 : w - 1;
    }
}

void MovementModule::skipLfos (int numSamples) noexcept
{
    constexpr size_t count = std::tuple_size_v<decltype (lfos)>;
    float phases[count], steps[count];

    for (size_t j = 0; j < count; ++j)
    {
        const auto& lfo = lfos[j];
        steps[j] = twoPi * lfo.frequency.getTargetValue() / lfo.sampleRate;

        // A step of a turn or more, or a gliding rate, takes each LFO's own path.
        if (lfo.frequency.isSmoothing() || !(steps[j] >= 0.0f && steps[j] < twoPi) || !(lfo.phase < twoPi))
        {
            for (auto& each : lfos)
                each.skip (numSamples);

            return;
        }

        phases[j] = lfo.phase;
    }

    // Side by side, the six phases step as they would one at a time: below a turn, one wrap is enough.
    for (int i = 0; i < numSamples; ++i)
        for (size_t j = 0; j < count; ++j)
        {
            const float next = phases[j] + steps[j];
            // Phase and step are each below a turn, so their sum is below two turns and one
            // subtraction wraps it.
            phases[j] = next >= twoPi ? next - twoPi : next;
        }

    for (size_t j = 0; j < count; ++j)
        lfos[j].phase = phases[j];
}
