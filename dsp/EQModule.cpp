/*
 * Designs and runs a five-band equaliser whose coefficients are written in place into sets shared
 * by both channels of a band. The band designs below return unnormalised b and a values;
 * setBandCoefficients divides by a0, stores them and records whether the band is transparent.
 * process copies the input into inputCopy, and returns early when the previous block left every
 * band transparent and at rest. Otherwise it runs processGliding, one sample at a time, while any
 * band moves or fades, and processStatic, block by block, when none does. bandTransparent,
 * filterAtRest and unchanged carry state from one block into the next.
 */
#include "EQModule.h"

#include "AudioMath.h"
#include "Smoothing.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>

namespace
{
constexpr int lowBand = 0;
// Only bands 0 and 4 may change type; endIndex maps them to 0 and 1 for the fade arrays.
constexpr int highBand = (int)EQModule::numBands - 1;

// Below this magnitude a sample times a coefficient of magnitude at most 4 stays finite.
constexpr float passLimit = 0.25f * FLT_MAX;

// False when a sample reaches passLimit or is not a number.
bool allBelowPassLimit (const float* samples, int n) noexcept
{
    int outside = 0; // an int rather than a bool, so that the loop vectorises

    // The test is !(x < limit), so a NaN sample also counts as outside, because every comparison
    // with NaN is false.
    for (int i = 0; i < n; ++i)
        outside |= !(std::abs (samples[i]) < passLimit);

    return outside == 0;
}

// A transparent section with zero state computes x * 1 + 0 and the states x * a - x * a + 0 = 0 when
// every product is rounded on its own. Where the compiler fuses a product into the subtraction, the
// rounding error stays in the state instead, and no band may be left out.
bool transparentSectionsPassExactly()
{
    // b equals a here, so the section is transparent, and its feedback of -1.9 and 0.95 is large
    // enough that a fused product would leave a state big enough to change later outputs.
    juce::dsp::IIR::Filter<float> filter (
        new juce::dsp::IIR::Coefficients<float> (1.0f, -1.9f, 0.95f, 1.0f, -1.9f, 0.95f));
    // Mixed signs and magnitudes down to 3e-7, so that a rounding difference in any path shows in
    // some output.
    const float samples[] = {0.7f, 0.001f, -0.3f, 1.0e-5f, 0.123456f, -7.77e-4f, 0.5f, 3.0e-7f};
    float passed[std::size (samples)];
    std::copy (std::begin (samples), std::end (samples), passed);

    float* channels[] = {passed};
    juce::dsp::AudioBlock<float> block (channels, 1, std::size (samples));
    filter.process (juce::dsp::ProcessContextReplacing<float> (block));
    // Compares for exact float equality: one changed bit makes the build count as not exact.
    return std::equal (std::begin (samples), std::end (samples), passed);
}

// b0, b1, b2, a0, a1, a2 of one design, normalised by a0 when stored.
struct Design
{
    float b0, b1, b2, a0, a1, a2;
};

// amp is the square root of the linear gain. With amp = 1 the numerator equals the denominator, so
// a gain of 1 gives a transparent peak.
Design peak (float cosW, float sinW, float amp, float q) noexcept
{
    const float alpha = sinW / (2.0f * q);
    return {1.0f + alpha * amp, -2.0f * cosW, 1.0f - alpha * amp, 1.0f + alpha / amp, -2.0f * cosW, 1.0f - alpha / amp};
}

// With amp = 1, am = 0 and ap = 2, so b and a are both (2 + beta, -4 cosW, 2 - beta), a
// transparent shelf.
Design lowShelf (float cosW, float sinW, float amp, float q) noexcept
{
    const float beta = sinW * std::sqrt (amp) / q;
    const float ap = amp + 1.0f, am = amp - 1.0f;
    return {amp * (ap - am * cosW + beta), 2.0f * amp * (am - ap * cosW), amp * (ap - am * cosW - beta),
            ap + am * cosW + beta,         -2.0f * (am + ap * cosW),      ap + am * cosW - beta};
}

// Mirrors the low shelf with the signs of the cosW terms swapped; amp = 1 is again transparent.
Design highShelf (float cosW, float sinW, float amp, float q) noexcept
{
    const float beta = sinW * std::sqrt (amp) / q;
    const float ap = amp + 1.0f, am = amp - 1.0f;
    return {amp * (ap + am * cosW + beta), -2.0f * amp * (am + ap * cosW), amp * (ap + am * cosW - beta),
            ap - am * cosW + beta,         2.0f * (am - ap * cosW),        ap - am * cosW - beta};
}

// n is tan(pi f / fs). At f = fs / 4, n = 1 and after dividing by a0 = 2 this gives b = (0.5,
// -0.5) and a1 = 0.
Design firstOrderHighPass (float n) noexcept { return {1.0f, -1.0f, 0.0f, n + 1.0f, n - 1.0f, 0.0f}; }

// Same denominator as the high-pass. At n = 1 this gives b0 = b1 = 0.5, which passes DC at unit
// gain.
Design firstOrderLowPass (float n) noexcept { return {n, n, 0.0f, n + 1.0f, n - 1.0f, 0.0f}; }

// c already divides by the leading denominator term, so a0 is returned as 1 and the division by a0
// changes nothing.
Design secondOrderHighPass (float n, float q) noexcept
{
    const float c = 1.0f / (1.0f + n / q + n * n);
    return {c, -2.0f * c, c, 1.0f, 2.0f * c * (n * n - 1.0f), c * (1.0f - n / q + n * n)};
}

// setBandCoefficients passes 1 / n here, so n * n in this formula is the reciprocal of the
// high-pass one.
Design secondOrderLowPass (float n, float q) noexcept
{
    const float c = 1.0f / (1.0f + n / q + n * n);
    return {c, 2.0f * c, c, 1.0f, 2.0f * c * (1.0f - n * n), c * (1.0f - n / q + n * n)};
}
} // namespace

EQModule::EQModule()
{
    // A function-local static, so the probe runs once per process at the first construction, and
    // every later instance copies its result.
    static const bool exact = transparentSectionsPassExactly();
    transparentBandsPassExactly = exact;

    for (size_t b = 0; b < numBands; ++b)
    {
        bandFrequency[b].setCurrentAndTargetValue (500.0f);
        bandGain[b].setCurrentAndTargetValue (1.0f);
        bandQ[b].setCurrentAndTargetValue (1.0f);

        // One second-order set per band, shared by both channels and never replaced.
        juce::dsp::IIR::Coefficients<float>::Ptr shared = new juce::dsp::IIR::Coefficients<float> (1, 0, 0, 1, 0, 0);

        for (size_t c = 0; c < 2; ++c)
        {
            // Both channel filters point to the same set, so one write to the raw coefficients
            // changes both channels.
            bandFilters[2 * b + c].coefficients = shared;
            bandFilters[2 * b + c].reset();
        }

        // Gain 1 at construction makes the shelf end bands and the peak bands transparent designs.
        setBandCoefficients ((int)b, 500.0f, 1.0f, 1.0f, bandType[b]);
    }

    // The two fading pairs, low band e = 0 and high band e = 1, each get their own shared set, at
    // indices 2e and 2e + 1.
    for (size_t e = 0; e < 2; ++e)
    {
        juce::dsp::IIR::Coefficients<float>::Ptr shared = new juce::dsp::IIR::Coefficients<float> (1, 0, 0, 1, 0, 0);

        for (size_t c = 0; c < 2; ++c)
        {
            fadingFilters[2 * e + c].coefficients = shared;
            fadingFilters[2 * e + c].reset();
        }

        // A fade weight held at 1 is not smoothing, so bandFades stays false until a type switch
        // starts a ramp.
        typeFade[e].setCurrentAndTargetValue (1.0f);
    }
}

void EQModule::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    sampleRate = processSpec.sampleRate;
    sampleRateFloat = (float)sampleRate;
    sampleRateReciprocal = 1.0f / sampleRateFloat;

    for (auto& filter : bandFilters)
        filter.prepare (processSpec);

    for (auto& filter : fadingFilters)
        filter.prepare (processSpec);

    // A maximumBlockSize of 0 still gives one sample. process clamps numSamples to this length.
    const int length = (int)juce::jmax ((juce::uint32)1, processSpec.maximumBlockSize);

    // Resizes only when the shape differs, so calling prepare again with the same spec does not
    // reallocate.
    if (inputCopy.getNumChannels() != 2 || inputCopy.getNumSamples() != length)
        inputCopy.setSize (2, length);

    inputCopy.clear();
    // reset redesigns every band at the new rate and clears all states.
    reset();
}

void EQModule::setBandParameters (int band, float freq, float gain, float q) noexcept
{
    if (!juce::isPositiveAndBelow (band, (int)numBands))
        return;

    const auto b = (size_t)band;
    // Set even when the new targets equal the old ones, so the next block does not take the
    // pass-through shortcut.
    unchanged = false;
    setSmoothedTarget (bandFrequency[b], juce::jlimit (20.0f, 0.48f * sampleRateFloat, freq));
    // A gain of 0 is accepted here; setBandCoefficients floors it at 1e-15 before the square root.
    setSmoothedTarget (bandGain[b], juce::jlimit (0.0f, maxGain, gain));
    setSmoothedTarget (bandQ[b], juce::jlimit (0.01f, 20.0f, q));
}

void EQModule::setBandType (int band, int type) noexcept
{
    // The type is compared with the last requested type, not the applied one. The bounds check
    // comes first, so the array index is always 0 or 4.
    if ((band != lowBand && band != highBand) || type == bandType[(size_t)band])
        return;

    bandType[(size_t)band] = type;
    // bandMoves reads this flag, so the next process call runs processGliding and glideBand
    // applies the type.
    bandTypeChanged[(size_t)band] = true;
    unchanged = false;
}

void EQModule::setBandCoefficients (int band, float freq, float gain, float q, int type) noexcept
{
    if (!juce::isPositiveAndBelow (band, (int)numBands))
        return;

    unchanged = false;
    const float fs = sampleRateFloat;
    freq = audiomath::clampCutoff (freq, sampleRate, 2.0f);
    q = juce::jmax (0.01f, audiomath::finiteOr (q, 0.707f));
    const float w = juce::MathConstants<float>::twoPi * freq / fs;
    // Gain 4 gives amp = 2. Gain 0 becomes 1e-15, so amp is about 3.2e-8, and alpha / amp and the
    // shelf terms stay finite.
    const float amp = std::sqrt (juce::jmax (audiomath::finiteOr (gain, 1.0f), 1.0e-15f));
    const bool endBand = band == lowBand || band == highBand;
    // Any type on an inner band, and peaking on an end band, falls through to the peak design.
    const bool filterType = endBand && (type == filter6dB || type == filter12dB);
    // n is computed only for the pass designs, so the tangent is not evaluated for peaks and
    // shelves.
    const float n = filterType ? std::tan (juce::MathConstants<float>::pi * freq / fs) : 0.0f;

    Design d;

    // Example: band 0 with filter12dB takes secondOrderHighPass (n, q); band 4 with filter12dB
    // takes secondOrderLowPass (1 / n, q).
    if (endBand && type == shelf)
        d = band == lowBand ? lowShelf (std::cos (w), std::sin (w), amp, q)
                            : highShelf (std::cos (w), std::sin (w), amp, q);
    else if (filterType && type == filter6dB)
        d = band == lowBand ? firstOrderHighPass (n) : firstOrderLowPass (n);
    else if (filterType)
        d = band == lowBand ? secondOrderHighPass (n, q) : secondOrderLowPass (1.0f / n, q);
    else
        d = peak (std::cos (w), std::sin (w), amp, q);

    // Writes through the left filter's pointer. After a swap in glideBand, this is the set taken
    // over from the fading pair.
    auto* raw = bandFilters[2 * (size_t)band].coefficients->getRawCoefficients();
    const float a0Inverse = 1.0f / d.a0;
    raw[0] = d.b0 * a0Inverse;
    raw[1] = d.b1 * a0Inverse;
    raw[2] = d.b2 * a0Inverse;
    raw[3] = d.a1 * a0Inverse;
    raw[4] = d.a2 * a0Inverse;
    // The equalities are tested on the stored, rounded values, so a design that is transparent on
    // paper counts only if rounding kept it so. The bound of 4 is the one passLimit assumes.
    bandTransparent[(size_t)band] = raw[0] == 1.0f && raw[1] == raw[3] && raw[2] == raw[4] &&
                                    std::abs (raw[3]) <= 4.0f && std::abs (raw[4]) <= 4.0f;

    if (endBand)
    {
        auto& applied = band == lowBand ? lowAppliedType : highAppliedType;

        // applied still holds the old type when glideBand calls this after its swap, so the
        // filters that were just taken over are cleared here and marked at rest.
        if (applied != type)
        {
            applied = type;
            for (size_t c = 0; c < 2; ++c)
            {
                bandFilters[2 * (size_t)band + c].reset();
                filterAtRest[2 * (size_t)band + c] = true;
            }
        }
    }
}

void EQModule::reset() noexcept
{
    const int steps = parameterGlideSamples (sampleRate);

    for (auto& fade : typeFade)
    {
        fade.reset ((int)std::floor (switchFadeSeconds * sampleRate));
        fade.setCurrentAndTargetValue (1.0f);
    }

    for (size_t b = 0; b < numBands; ++b)
    {
        bandFrequency[b].reset (steps);
        bandGain[b].reset (steps);
        bandQ[b].reset (steps);
        // Resetting a linear smoother with a step count snaps its current value to the target, so
        // each band is designed at its target values.
        setBandCoefficients ((int)b, bandFrequency[b].getTargetValue(), bandGain[b].getTargetValue(),
                             bandQ[b].getTargetValue(), bandType[b]);
        bandFilters[2 * b].reset();
        bandFilters[2 * b + 1].reset();
    }

    // Every state was just cleared, so each filter is known to be exactly zero.
    filterAtRest.fill (true);
}

bool EQModule::bandFades (size_t band) const noexcept
{
    const int e = endIndex (band);
    // Only the end bands fade, and only while their weight ramps.
    return e >= 0 && typeFade[(size_t)e].isSmoothing();
}

bool EQModule::bandMoves (size_t band) const noexcept
{
    return bandTypeChanged[band] || bandFrequency[band].isSmoothing() || bandGain[band].isSmoothing() ||
           bandQ[band].isSmoothing() || bandFades (band);
}

void EQModule::glideBand (size_t band) noexcept
{
    const int e = endIndex (band);

    // A new type: the band's filters, with their coefficient set, play on as the fading ones; the
    // band takes over the idle pair and its set for the new design.
    if (bandTypeChanged[band] && e >= 0 && bandType[band] != (e == 0 ? lowAppliedType : highAppliedType))
    {
        // Each filter carries its coefficient pointer and its state, so the old design goes on
        // unchanged in fadingFilters.
        for (size_t c = 0; c < 2; ++c)
            std::swap (bandFilters[2 * band + c], fadingFilters[2 * (size_t)e + c]);

        startSwitchFade (typeFade[(size_t)e]);
    }

    // One smoother step per call. processGliding calls this once per sample, so the coefficients
    // change at every sample.
    const float freq = bandFrequency[band].getNextValue();
    const float gain = bandGain[band].getNextValue();
    const float q = bandQ[band].getNextValue();
    setBandCoefficients ((int)band, freq, gain, q, bandType[band]);
    bandTypeChanged[band] = false;
}

void EQModule::process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const int channels = juce::jmin (2, buffer.getNumChannels());
    numSamples = juce::jmin (numSamples, buffer.getNumSamples(), inputCopy.getNumSamples());

    // Mono and empty blocks are left as they are, and inputCopy keeps the previous block.
    if (channels < 2 || numSamples <= 0)
        return;

    for (int c = 0; c < 2; ++c)
    {
        // A buffer flagged as cleared is copied as zeros without reading its samples.
        if (buffer.hasBeenCleared())
            inputCopy.clear (c, 0, numSamples);
        else
            inputCopy.copyFrom (c, 0, buffer, c, 0, numSamples);
    }

    // Checked after the copy, so inputBlock still shows this block when the filters are left out.
    if (passesUnchanged (buffer, numSamples))
        return;

    bool gliding = false;

    for (size_t b = 0; b < numBands; ++b)
        gliding = gliding || bandMoves (b);

    if (gliding)
        processGliding (buffer, numSamples);
    else
        processStatic (buffer, numSamples);

    // Filters already known to be at rest hold exact zeros; only the others need tiny state values
    // flushed.
    for (size_t f = 0; f < bandFilters.size(); ++f)
        if (!filterAtRest[f])
            bandFilters[f].snapToZero();

    const auto isSet = [] (bool flag) { return flag; };
    // processGliding clears filterAtRest, so a block that glides never sets this flag, and a later
    // static block must show rest again first.
    unchanged = transparentBandsPassExactly && !gliding &&
                std::all_of (bandTransparent.begin(), bandTransparent.end(), isSet) &&
                std::all_of (filterAtRest.begin(), filterAtRest.end(), isSet);
}

bool EQModule::passesUnchanged (const juce::AudioBuffer<float>& buffer, int numSamples) const noexcept
{
    const int n = juce::jmin (numSamples, buffer.getNumSamples());

    // Large samples are excluded because, above a quarter of FLT_MAX, x times a1 can overflow, and
    // then x a1 - x a1 is NaN rather than 0.
    return unchanged && buffer.getNumChannels() >= 2 && n > 0 && allBelowPassLimit (buffer.getReadPointer (0), n) &&
           allBelowPassLimit (buffer.getReadPointer (1), n);
}

void EQModule::processStatic (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        float* data = buffer.getWritePointer (c);
        float* channel[] = {data};
        juce::dsp::AudioBlock<float> block (channel, 1, (size_t)numSamples);
        juce::dsp::ProcessContextReplacing<float> context (block);
        int belowLimit = -1; // for the samples as they stand: 1 yes, 0 no, -1 not examined

        for (size_t b = 0; b < numBands; ++b)
        {
            const size_t f = 2 * b + (size_t)c;

            // A band is left out only if this build passes transparent sections exactly, its
            // coefficients are transparent and this channel's state is zero. The limit check is
            // done once and reused until a band writes the data.
            if (transparentBandsPassExactly && bandTransparent[b] && filterAtRest[f])
            {
                if (belowLimit < 0)
                    belowLimit = allBelowPassLimit (data, numSamples) ? 1 : 0;

                if (belowLimit == 1)
                    continue;
            }

            // The last two inputs are saved before filtering. numSamples is at least 1 here, so
            // the last index is valid.
            const float lastTwo[] = {numSamples >= 2 ? data[numSamples - 2] : 0.0f, data[numSamples - 1]};
            bandFilters[f].process (context);
            // The data may have changed, so the next band that could be left out must check it
            // again.
            belowLimit = -1;

            // A transparent section that passed two samples in a row unchanged holds zero state: the
            // first leaves a1 x - a1 x + s2 = s2 and 0 behind, the second, x + s2 = x, then 0 and 0.
            filterAtRest[f] = bandTransparent[b] && numSamples >= 2 && allBelowPassLimit (lastTwo, 2) &&
                              data[numSamples - 2] == lastTwo[0] && data[numSamples - 1] == lastTwo[1];
        }
    }
}

void EQModule::processGliding (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    // Both channels run sample by sample on the same coefficient sets, so a glide never tilts the image.
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    for (int i = 0; i < numSamples; ++i)
    {
        // Bands are redesigned before the sample is filtered, so every sample uses its own
        // coefficients.
        for (size_t b = 0; b < numBands; ++b)
            if (bandMoves (b))
                glideBand (b);

        float l = left[i], r = right[i];

        for (size_t b = 0; b < numBands; ++b)
        {
            // Bands run in series: each band filters the previous band's output.
            const float newL = bandFilters[2 * b].processSample (l);
            const float newR = bandFilters[2 * b + 1].processSample (r);

            if (bandFades (b))
            {
                const auto e = (size_t)endIndex (b);
                // The weight blends old and new outputs: w = 0.25, old 0.8, new 0.4 give 0.8 +
                // 0.25 × (0.4 - 0.8) = 0.7.
                const float w = typeFade[e].getNextValue();
                // The old filters run only while their band fades, so their state goes on from
                // before the type change.
                const float oldL = fadingFilters[2 * e].processSample (l);
                const float oldR = fadingFilters[2 * e + 1].processSample (r);
                l = oldL + w * (newL - oldL);
                r = oldR + w * (newR - oldR);
            }
            else
            {
                l = newL;
                r = newR;
            }
        }

        left[i] = l;
        right[i] = r;
    }

    // The states after a glide are not checked, so the next static block runs every band.
    filterAtRest.fill (false);
}
