#include "Diffuser.h"

#include "VectorOps.h"

#include <algorithm>
#include <cmath>

namespace diffusion
{
IntegerDelayLine::IntegerDelayLine (int maximumDelayInSamples)
    : buffer ((size_t) juce::jmax (0, maximumDelayInSamples) + 1, 0.0f), size ((int) buffer.size())
{
}

void IntegerDelayLine::reset() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    writePos = 0;
}

void IntegerDelayLine::process (float* data, int n) noexcept
{
    float* ring = buffer.data();
    int done = 0;

    while (done < n)
    {
        int readPos = writePos - delay;

        if (readPos < 0)
            readPos += size;

        // A run in which neither position wraps; a sample written in it may be read later in it.
        const int run = std::min ({ n - done, size - writePos, size - readPos });
        float* w = ring + writePos;
        const float* r = ring + readPos;
        float* d = data + done;

        for (int j = 0; j < run; ++j)
        {
            w[j] = d[j];
            d[j] = r[j];
        }

        done += run;
        writePos += run;

        if (writePos == size)
            writePos = 0;
    }
}

//==============================================================================
void DiffusionStep::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    const juce::ScopedLock lock (delayLines.getLock());
    delayLines.clear();

    const double lengthInSamples = processSpec.sampleRate * delayMsRange * 0.001;
    for (int i = 0; i < numChannels; ++i)
    {
        // Default rounding mode: to nearest, ties to even.
        delaySamples[i] = (int) std::nearbyint ((double) i * 0.5 * lengthInSamples * 0.125);

        delayLines.add (new IntegerDelayLine (delaySamples[i] + 1));
    }
}

void DiffusionStep::reset() noexcept
{
    // Only the preparation changes the list, never while audio runs, so no lock is needed here.
    for (auto* line : delayLines)
        line->reset();
}

void DiffusionStep::process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const int m = numSamples > 0 ? numSamples : buffer.getNumSamples();

    if (m <= 0 || buffer.getNumChannels() < numChannels || delayLines.size() < numChannels)
    {
        jassertfalse;
        return;
    }

    float* ch[numChannels];

    for (int i = 0; i < numChannels; ++i)
        ch[i] = buffer.getWritePointer (i);

    // The list is read without its lock: it only changes in prepare(), which never overlaps processing.
    auto* const* lines = delayLines.begin();

    for (int i = 0; i < numChannels; ++i)
    {
        lines[i]->setDelay (delaySamples[i]);
        lines[i]->process (ch[i], m);
    }

    // Hadamard mix as butterflies over whole channels: pairs, pairs of pairs, then quads.
    for (int h = 1; h < numChannels; h <<= 1)
    {
        for (int i = 0; i < numChannels; ++i)
        {
            if ((i & h) != 0)
                continue;

            float* __restrict a = ch[i];
            float* __restrict b = ch[i + h];

            for (int j = 0; j < m; ++j)
            {
                const float x = a[j];
                const float y = b[j];
                a[j] = x + y;
                b[j] = x - y;
            }
        }
    }

    constexpr float scale = 0.35355338f; // 1 / sqrt (8)

    for (int k = 0; k < numChannels; ++k)
    {
        vec::multiply (ch[k], flipPolarity[k] ? -scale : scale, m);
        mixed[k] = ch[k][m - 1];
    }
}

//==============================================================================
DiffuserHalfLengths::DiffuserHalfLengths()
{
    struct Config
    {
        double lengthMs;
        std::initializer_list<int> flipped;
    };

    const Config configs[] = { { 250.0, { 0, 2, 4, 6 } }, { 125.0, { 0, 3, 6 } }, { 62.5, { 0, 4 } },
                               { 31.25, { 0, 5 } },       { 15.625, { 0, 6 } },   { 7.8125, { 0, 7 } } };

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
    const int length = (int) processSpec.maximumBlockSize;

    multiChannelBuffer.clear();

    if (multiChannelBuffer.getNumChannels() != DiffusionStep::numChannels || multiChannelBuffer.getNumSamples() != length)
        multiChannelBuffer.setSize (DiffusionStep::numChannels, length, false, true, false);

    for (auto& step : steps)
        step.prepare (processSpec);

    mixer.prepare (processSpec);
}

void DiffuserHalfLengths::reset() noexcept
{
    for (auto& step : steps)
        step.reset();

    mixer.reset();
}

void DiffuserHalfLengths::setAmount (float amount) noexcept
{
    mixer.setWetMixProportion (std::isfinite (amount) ? juce::jlimit (0.0f, 1.0f, amount) : 0.0f);
}

void DiffuserHalfLengths::process (juce::AudioBuffer<float>& workBuffer, int numSamples) noexcept
{
    multiChannelBuffer.clear();

    juce::dsp::AudioBlock<float> block (workBuffer);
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

        for (int c = 0; c < channels; ++c)
            workBuffer.copyFrom (c, 0, multiChannelBuffer, c, 0, m);
    }

    for (int c = 0; c < workBuffer.getNumChannels(); ++c)
        vec::multiply (workBuffer.getWritePointer (c), -2.0f, workBuffer.getNumSamples());

    mixer.mixWetSamples (block);
}
} // namespace diffusion
