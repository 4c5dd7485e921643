/*
 * Diffuses a stereo signal through a chain of eight-channel steps. IntegerDelayLine is a ring that
 * reports where a just-written run is read back, its delay earlier. DiffusionStep delays each
 * channel by its own whole number of samples, then mixes the eight with a sign-weighted Hadamard
 * butterfly. DiffuserHalfLengths copies up to two input channels into an eight-channel buffer,
 * runs its steps in order and blends the result with the dry signal through a dry/wet mixer. While
 * the amount stays at zero it stops running the lines; when the amount returns, it refills them
 * unheard before the wet signal ramps in.
 */
#include "Diffuser.h"

#include "CpuFeatures.h"
#include "VectorOps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace diffusion
{
// The ring holds the longest delay plus one run of writing.
IntegerDelayLine::IntegerDelayLine (int maximumDelayInSamples, int maximumRun)
    : maximumDelay (juce::jmax (0, maximumDelayInSamples)), size (maximumDelay + juce::jmax (1, maximumRun))
{
    buffer.assign ((size_t)size, 0.0f);
}

void IntegerDelayLine::reset() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    writePos = 0;
}

int IntegerDelayLine::write (const float* data, int n) noexcept
{
    jassert (n >= 0 && n <= getMaximumRun());
    // Out-of-range runs are clamped in builds without assertions, so a run never outgrows the
    // ring.
    n = juce::jlimit (0, getMaximumRun(), n);

    // The ring is a run longer than the longest delay, so the run never overwrites what it reads back.
    const int first = std::min (n, size - writePos);
    std::memcpy (buffer.data() + writePos, data, (size_t)first * sizeof (float));
    std::memcpy (buffer.data(), data + first, (size_t)(n - first) * sizeof (float));

    const int start = writePos - delay;
    writePos += n;

    if (writePos >= size)
        writePos -= size;

    // With size 10, writePos 2 and delay 5, the run is read from 7, wrapping.
    return start < 0 ? start + size : start;
}

namespace
{
// out[k] = gain[k] * (Hadamard mix of in[0..8))[k] for n samples, as butterflies: pairs, pairs of pairs,
// then quads. The inputs are the delay rings and the outputs the channels; they never overlap.
[[gnu::always_inline]] inline void mixRunBody (const float* const* in, float* const* out, const float* gain,
                                               int n) noexcept
{
    const float* __restrict x0 = in[0];
    const float* __restrict x1 = in[1];
    const float* __restrict x2 = in[2];
    const float* __restrict x3 = in[3];
    const float* __restrict x4 = in[4];
    const float* __restrict x5 = in[5];
    const float* __restrict x6 = in[6];
    const float* __restrict x7 = in[7];
    float* __restrict y0 = out[0];
    float* __restrict y1 = out[1];
    float* __restrict y2 = out[2];
    float* __restrict y3 = out[3];
    float* __restrict y4 = out[4];
    float* __restrict y5 = out[5];
    float* __restrict y6 = out[6];
    float* __restrict y7 = out[7];
    const float g0 = gain[0], g1 = gain[1], g2 = gain[2], g3 = gain[3];
    const float g4 = gain[4], g5 = gain[5], g6 = gain[6], g7 = gain[7];

#if defined(__clang__)
#pragma clang loop vectorize(assume_safety)
#elif defined(__GNUC__)
#pragma GCC ivdep
#endif
    // With all eight inputs at 1, only y0 is nonzero: 8 g0, which is sqrt 8 at the scale 1/sqrt 8;
    // the mix keeps the summed power of its inputs.
    for (int j = 0; j < n; ++j)
    {
        const float a0 = x0[j] + x1[j], a1 = x0[j] - x1[j], a2 = x2[j] + x3[j], a3 = x2[j] - x3[j];
        const float a4 = x4[j] + x5[j], a5 = x4[j] - x5[j], a6 = x6[j] + x7[j], a7 = x6[j] - x7[j];
        const float b0 = a0 + a2, b2 = a0 - a2, b1 = a1 + a3, b3 = a1 - a3;
        const float b4 = a4 + a6, b6 = a4 - a6, b5 = a5 + a7, b7 = a5 - a7;
        y0[j] = (b0 + b4) * g0;
        y4[j] = (b0 - b4) * g4;
        y1[j] = (b1 + b5) * g1;
        y5[j] = (b1 - b5) * g5;
        y2[j] = (b2 + b6) * g2;
        y6[j] = (b2 - b6) * g6;
        y3[j] = (b3 + b7) * g3;
        y7[j] = (b3 - b7) * g7;
    }
}

#if SORV_AVX2_PATHS
// The same arithmetic eight samples at a time (adds and multiplies only, so the same results).
__attribute__ ((target ("avx2"))) void mixRunAvx2 (const float* const* in, float* const* out, const float* gain,
                                                   int n) noexcept
{
    mixRunBody (in, out, gain, n);
}
#endif

void mixRun (const float* const* in, float* const* out, const float* gain, int n) noexcept
{
#if SORV_AVX2_PATHS
    // Chosen on each call from the flag set at start; both paths give the same results.
    if (cpufeatures::avx2Fma)
        return mixRunAvx2 (in, out, gain, n);
#endif
    mixRunBody (in, out, gain, n);
}
} // namespace

//==============================================================================
void DiffusionStep::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    delayLines.clear();
    delayLines.reserve ((size_t)numChannels);

    const double lengthInSamples = processSpec.sampleRate * delayMsRange * 0.001;
    for (int i = 0; i < numChannels; ++i)
    {
        // Default rounding mode: to nearest, ties to even.
        delaySamples[i] = (int)std::nearbyint ((double)i * 0.5 * lengthInSamples * 0.125);

        delayLines.emplace_back (delaySamples[i] + 1, (int)processSpec.maximumBlockSize);
    }
}

void DiffusionStep::reset() noexcept
{
    // Only the preparation changes the list, never while audio runs.
    for (auto& line : delayLines)
        line.reset();
}

void DiffusionStep::process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    // A count of 0 or less means the whole buffer.
    const int m = numSamples > 0 ? numSamples : buffer.getNumSamples();

    if (m <= 0 || buffer.getNumChannels() < numChannels || (int)delayLines.size() < numChannels)
    {
        jassertfalse;
        return;
    }

    float* ch[numChannels];
    float gain[numChannels];
    constexpr float scale = 0.35355338f; // 1 / sqrt (8)

    for (int i = 0; i < numChannels; ++i)
    {
        ch[i] = buffer.getWritePointer (i);
        // A flipped channel gets a negative scale, which leaves the power of the mix unchanged.
        gain[i] = flipPolarity[i] ? -scale : scale;
    }

    // The list only changes in prepare(), which never overlaps processing.
    IntegerDelayLine* const lines = delayLines.data();
    int maximumRun = m;

    for (int i = 0; i < numChannels; ++i)
    {
        // Delays are set on every block, from the values prepare computed.
        lines[i].setDelay (delaySamples[i]);
        // Runs are limited by the smallest ring, so longer blocks are split.
        maximumRun = std::min (maximumRun, lines[i].getMaximumRun());
    }

    for (int start = 0; start < m;)
    {
        const int n = std::min (m - start, maximumRun);
        int readPos[numChannels];

        // Every line takes its input before any mixing, since the mix writes its outputs over
        // those same channels.
        for (int i = 0; i < numChannels; ++i)
            readPos[i] = lines[i].write (ch[i] + start, n);

        // Pieces in which no channel's read position wraps.
        for (int done = 0; done < n;)
        {
            // A piece ends where any channel's read position would wrap.
            int run = n - done;

            for (int i = 0; i < numChannels; ++i)
                run = std::min (run, lines[i].getSize() - readPos[i]);

            const float* in[numChannels];
            float* out[numChannels];

            for (int i = 0; i < numChannels; ++i)
            {
                in[i] = lines[i].data() + readPos[i];
                out[i] = ch[i] + start + done;
                readPos[i] += run;

                if (readPos[i] == lines[i].getSize())
                    readPos[i] = 0;
            }

            mixRun (in, out, gain, run);
            done += run;
        }

        start += n;
    }

    // Keeps the last output sample of each channel of the block.
    for (int k = 0; k < numChannels; ++k)
        mixed[k] = ch[k][m - 1];
}

//==============================================================================
DiffuserHalfLengths::DiffuserHalfLengths()
{
    struct Config
    {
        double lengthMs;
        std::initializer_list<int> flipped;
    };

    // Each step is half as long as the one before and has its own set of flipped channels.
    const Config configs[] = {{250.0, {0, 2, 4, 6}}, {125.0, {0, 3, 6}}, {62.5, {0, 4}},
                              {31.25, {0, 5}},       {15.625, {0, 6}},   {7.8125, {0, 7}}};

    for (size_t s = 0; s < steps.size(); ++s)
    {
        steps[s].delayMsRange = configs[s].lengthMs;

        for (int channel : configs[s].flipped)
            steps[s].flipPolarity[channel] = true;
    }

    mixer.setMixingRule (juce::dsp::DryWetMixingRule::sin6dB);
}

void DiffuserHalfLengths::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    const int length = (int)processSpec.maximumBlockSize;

    multiChannelBuffer.clear();

    // Resized only when its shape differs; the clear above runs in any case.
    if (multiChannelBuffer.getNumChannels() != DiffusionStep::numChannels ||
        multiChannelBuffer.getNumSamples() != length)
        multiChannelBuffer.setSize (DiffusionStep::numChannels, length, false, true, false);

    for (auto& step : steps)
        step.prepare (processSpec);

    mixer.prepare (processSpec);
    // 50 ms: at 48 kHz, 2400 samples of zero amount before the lines stop.
    rampSamples = (int)(0.05 * processSpec.sampleRate);
    longestPath = 0;

    // The sum of each step's longest delay: at 48 kHz, 5250 + 2625 + 1312 + 656 + 328 + 164 =
    // 10335 samples, with 1312.5 rounding to even.
    for (const auto& step : steps)
        longestPath += step.delaySamples[DiffusionStep::numChannels - 1];
}

void DiffuserHalfLengths::reset() noexcept
{
    for (auto& step : steps)
        step.reset();

    mixer.reset();
}

void DiffuserHalfLengths::setAmount (float amount) noexcept
{
    // NaN and infinities count as 0.
    wetProportion = std::isfinite (amount) ? juce::jlimit (0.0f, 1.0f, amount) : 0.0f;

    if (wetProportion > 0.0f)
        dryOnlySamples = 0;

    // While the lines are stale or refilling, the new amount waits; the end of the refill applies
    // it.
    if (!linesStale && refillRemaining <= 0)
        setMixerWet (wetProportion);
}

void DiffuserHalfLengths::setMixerWet (float wet) noexcept
{
    // Only a changed value reaches the mixer.
    if (wet != mixerWet)
    {
        mixerWet = wet;
        mixer.setWetMixProportion (wet);
    }
}

void DiffuserHalfLengths::process (juce::AudioBuffer<float>& workBuffer, int numSamples) noexcept
{
    // The mixer leaves the input as it is once its ramp to a zero amount is over.
    if (wetProportion <= 0.0f)
    {
        // After more than rampSamples of zero amount, the lines are marked stale and every later
        // block returns here at once, with the input left as it is.
        if (dryOnlySamples > rampSamples || linesStale)
        {
            linesStale = true;
            refillRemaining = 0;
            return;
        }

        // Until then the lines keep running, so the mixer's ramp to dry has a wet signal to fade
        // from.
        dryOnlySamples += juce::jmax (0, numSamples);
    }
    else if (linesStale)
    {
        // Their contents date from before they stopped, so they are cleared and then refilled for
        // the longest path before being heard.
        for (auto& step : steps)
            step.reset();

        linesStale = false;
        refillRemaining = longestPath;
    }

    if (refillRemaining > 0)
    {
        // The lines take the input unheard; the wet ramps in from the block after.
        const int m = juce::jmin (numSamples, workBuffer.getNumSamples(), multiChannelBuffer.getNumSamples());
        multiChannelBuffer.clear();

        // Only the first two channels carry input; the other six start as silence.
        for (int c = 0; c < juce::jmin (workBuffer.getNumChannels(), 2) && m >= 1; ++c)
            multiChannelBuffer.copyFrom (c, 0, workBuffer, c, 0, m);

        for (auto& step : steps)
            if (m >= 1)
                step.process (multiChannelBuffer, m);

        // A 512-sample block takes 10335 down to 9823; the refill ends with the block that brings
        // it to zero or below.
        refillRemaining -= juce::jmax (0, m);

        if (refillRemaining <= 0)
            setMixerWet (wetProportion);

        return;
    }

    multiChannelBuffer.clear();

    juce::dsp::AudioBlock<float> block (workBuffer);
    // The dry copy is taken before the block is overwritten by the wet signal.
    mixer.pushDrySamples (block);

    // A 0-sample block advances no delay line; only the mixer sees the (silent) block.
    const int m = juce::jmin (numSamples, workBuffer.getNumSamples(), multiChannelBuffer.getNumSamples());
    const int channels = juce::jmin (workBuffer.getNumChannels(), 2);

    if (channels >= 1 && m >= 1)
    {
        for (int c = 0; c < channels; ++c)
            multiChannelBuffer.copyFrom (c, 0, workBuffer, c, 0, m);

        for (auto& step : steps)
            step.process (multiChannelBuffer, m);

        // Only the channels that carried input take back their diffused result.
        for (int c = 0; c < channels; ++c)
            workBuffer.copyFrom (c, 0, multiChannelBuffer, c, 0, m);
    }

    // Every channel of the block, including any beyond the two diffused, goes through
    // vec::multiply with -2 before the mixer takes it as wet.
    for (int c = 0; c < workBuffer.getNumChannels(); ++c)
        vec::multiply (workBuffer.getWritePointer (c), -2.0f, workBuffer.getNumSamples());

    // Blends this wet block with the dry copy pushed above, at the mixer's current proportion.
    mixer.mixWetSamples (block);
}
} // namespace diffusion
