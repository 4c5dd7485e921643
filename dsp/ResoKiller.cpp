/*
 * Damps listed resonances with a bank of peaking cuts, one filter per resonance and channel, each
 * centred at its stored frequency times the pitch ratio. The constructor installs pass-through
 * coefficient storage once, and later rebuilds overwrite it in place. process glides the amount
 * toward half its set value and does nothing once that glide has settled at zero. On leaving rest
 * it clears the filter states, and it rebuilds coefficients sample by sample while the list has
 * changed or the amount is still gliding.
 */
#include "ResoKiller.h"

#include "AudioMath.h"

#include "Smoothing.h"

#include <cmath>

ResoKiller::ResoKiller()
{
    for (int k = 0; k < numResonances; ++k)
    {
        // Defaults are spaced 2400 Hz apart (k = 0 gives 2400 Hz, k = 4 gives 12000 Hz), bypassed
        // at unity gain until a list is written.
        resonanceFreq[k].store ((float)(k + 1) * 48000.0f / 20.0f);
        resonanceGain[k].store (1.0f);
        resonanceBypass[k].store (true);
    }

    // Second-order pass-through storage, installed once; rebuilds only overwrite its values.
    for (auto* filters : {filtersLeft, filtersRight})
    {
        for (int k = 0; k < numResonances; ++k)
        {
            // b0 = a0 = 1 and all else 0, an identity filter whose storage writePeakCoefficients
            // later overwrites.
            filters[k].coefficients = new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
            filters[k].reset();
        }
    }
}

void ResoKiller::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    for (int k = 0; k < numResonances; ++k)
    {
        filtersLeft[k].prepare (processSpec);
        filtersRight[k].prepare (processSpec);
    }

    sampleRate = processSpec.sampleRate;
    sampleRateFloat.store ((float)processSpec.sampleRate);

    amountSmoothed.reset (parameterGlideSamples (processSpec.sampleRate));
    audiomath::snapRamp (amountSmoothed);
}

void ResoKiller::resetFilters() noexcept
{
    for (int k = 0; k < numResonances; ++k)
    {
        filtersLeft[k].reset();
        filtersRight[k].reset();
    }
}

void ResoKiller::writePeakCoefficients (juce::dsp::IIR::Filter<float>& filter, float cosOmega, float alpha,
                                        float gainFactor) noexcept
{
    // A is the square root of the linear gain; the floor keeps alpha / A finite if the gain
    // reaches 0.
    const float A = std::sqrt (std::max (1.0e-15f, gainFactor));
    const float alphaTimesA = alpha * A;
    const float alphaOverA = alpha / A;
    const float a0 = 1.0f + alphaOverA;
    const float c2 = -2.0f * cosOmega;

    // Five stored values in the order b0, b1, b2, a1, a2, each already divided by a0.
    float* c = filter.coefficients->coefficients.getRawDataPointer();
    c[0] = (1.0f + alphaTimesA) / a0;
    c[1] = c2 / a0;
    c[2] = (1.0f - alphaTimesA) / a0;
    c[3] = c2 / a0;
    c[4] = (1.0f - alphaOverA) / a0;
}

void ResoKiller::process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    // A count larger than the buffer is clamped to the buffer's length.
    const int m = numSamples > 0 ? juce::jmin (numSamples, buffer.getNumSamples()) : buffer.getNumSamples();
    const int channels = buffer.getNumChannels();

    if (channels < 1)
        return;

    setSmoothedTarget (amountSmoothed, amount * 0.5f);

    if (amountSmoothed.getTargetValue() <= 0.0f && !amountSmoothed.isSmoothing())
    {
        resting = true;
        return;
    }

    // Back from rest the filters start clean, not from states left over from before it.
    if (resting)
    {
        resetFilters();
        resting = false;
    }

    // The exchange clears the flag, so one change triggers one block of rebuilds. A gliding amount
    // changes every gain, so it rebuilds too.
    const bool rebuild = resonancesChanged.exchange (false, std::memory_order_acq_rel) || amountSmoothed.isSmoothing();
    const float p = pitchRatio.load (std::memory_order_relaxed);
    const float fs = (float)sampleRate;

    // The list is taken once per block; a list written meanwhile is seen in full at the next rebuild.
    float gain[numResonances];
    bool bypass[numResonances];
    float cosOmega[numResonances];
    float alpha[numResonances];

    for (int r = 0; r < numResonances; ++r)
    {
        const float g = resonanceGain[r].load (std::memory_order_relaxed);
        // A non-finite gain counts as unity, meaning no cut.
        gain[r] = std::isfinite (g) ? g : 1.0f;
        bypass[r] = resonanceBypass[r].load (std::memory_order_relaxed);

        if (rebuild)
        {
            // Designs at or above half the rate would be unstable: keep the cut below 0.49 fs.
            float f = resonanceFreq[r].load (std::memory_order_relaxed) * p;
            // With fs = 48000, a 30 kHz target clamps to 23520 Hz; a non-finite one falls to 2 Hz.
            f = std::isfinite (f) ? juce::jlimit (2.0f, 0.49f * fs, f) : 2.0f;

            const float omega = juce::MathConstants<float>::twoPi * f / fs;
            cosOmega[r] = std::cos (omega);
            alpha[r] = std::sin (omega) / (2.0f * filterQ);
        }
    }

    float* left = buffer.getWritePointer (0);
    float* right = channels > 1 ? buffer.getWritePointer (1) : nullptr;

    for (int i = 0; i < m; ++i)
    {
        for (int r = 0; r < numResonances; ++r)
        {
            const float a = amountSmoothed.getNextValue();
            // Worked example: gain 0.2 at a = 0.5 gives 1 - 0.8 * 0.5 = 0.6. Gains above 1 clamp
            // to 1 and pass unfiltered, and the floor limits a cut to -60 dB.
            float g = 1.0f - (1.0f - gain[r]) * a;
            g = std::min (g, 1.0f);

            if (g < 0.001f)
                g = 0.001f;

            if (rebuild)
            {
                writePeakCoefficients (filtersLeft[r], cosOmega[r], alpha[r], g);
                writePeakCoefficients (filtersRight[r], cosOmega[r], alpha[r], g);
            }

            // A skipped filter keeps its old state while others run.
            if (!bypass[r] && g < 1.0f)
            {
                left[i] = filtersLeft[r].processSample (left[i]);

                if (right != nullptr)
                    right[i] = filtersRight[r].processSample (right[i]);
            }
        }
    }

    if (rebuild)
    {
        for (int r = 0; r < numResonances; ++r)
        {
            // Rebuilt blocks end by flushing tiny filter states to zero.
            filtersLeft[r].snapToZero();
            filtersRight[r].snapToZero();
        }
    }
}
