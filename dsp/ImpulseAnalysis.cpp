/*
 * Computes the spectrogram picture and the resonance candidates of an impulse response. analyse
 * folds the channels to mono, windows overlapping frames and takes their magnitude spectra. It
 * keeps a running peak and mean per bin, and samples each frame at the picture's row frequencies
 * into dB levels. detectWith then walks a logarithmic grid over a blend of the peak and mean
 * spectra to find rises, and slotsFor maps the kept candidates onto damper slots. valueAt
 * interpolates between bins for both the picture rows and the grid.
 */
#include "ImpulseAnalysis.h"
#include "PlannerSafeFft.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace impulse_analysis
{
float rowFrequency (int row) noexcept
{
    // Rows are spaced quadratically from 50 Hz: row 0 is 50 Hz, row 76 is 0.25 × 18000 + 50 = 4550
    // Hz, and the top row, 151, is about 17814 Hz.
    const auto x = (float)row / (float)pictureRows;
    return x * x * 18000.0f + 50.0f;
}

float gridFrequency (int k) noexcept { return 27.5f * std::pow (2.0f, 9.4f * (float)k / (float)gridPoints); }

float valueAt (const float* spectrum, float frequency, double sampleRate) noexcept
{
    // Converts the frequency to a fractional bin. At 48 kHz, 1000 Hz gives 21.33, so bins 21 and
    // 22 are mixed 2:1. A value at or above 512, or NaN, clamps to 511 with fraction 0, so the
    // wrapped neighbour gets no weight; negative values clamp to bin 0.
    auto b = frequency * (float)frameSize / (float)sampleRate;

    if (!(b < (float)numBins))
        b = (float)(numBins - 1);

    b = std::max (0.0f, b);
    const auto lower = (int)b;
    const auto fraction = b - (float)lower;
    const auto upper = (lower + 1) % numBins;
    return spectrum[lower] + fraction * (spectrum[upper] - spectrum[lower]);
}

juce::uint8 Result::alphaAt (int column, int row) const noexcept
{
    const auto range = maximumDb - minimumDb;

    // With no levels, the range stays at its initial 0 − 1 = −1 and everything is drawn opaque.
    if (!(range > 0.0f))
        return 255;

    // Places the level in the picture's dB range and inverts it: the loudest level gives 0, the
    // quietest gives 255.
    const auto a = 1.0f - (levelAt (column, row) - minimumDb) / range;

    if (a <= 0.0f)
        return 0;

    if (a >= 1.0f)
        return 255;

    return (juce::uint8)juce::roundToInt (a * 255.0f);
}

namespace
{
// One channel: channel 0, or the sum of the first two renormalised to peak 1.
std::vector<float> monoSignal (const juce::AudioBuffer<float>& impulse)
{
    const auto n = impulse.getNumSamples();
    std::vector<float> mono (impulse.getReadPointer (0), impulse.getReadPointer (0) + n);

    // A single channel is used as it is. Only the summed pair is renormalised, and a silent sum is
    // left at zero.
    if (impulse.getNumChannels() >= 2)
    {
        const auto* right = impulse.getReadPointer (1);
        float peak = 0.0f;

        for (int i = 0; i < n; ++i)
        {
            mono[(size_t)i] += right[i];
            peak = std::max (peak, std::abs (mono[(size_t)i]));
        }

        if (peak > 0.0f)
            for (auto& x : mono)
                x /= peak;
    }

    return mono;
}

std::vector<Candidate> detectWith (const Result& result, double sampleRate)
{
    const auto& peak = result.peakSpectrum;
    const auto& average = result.averageSpectrum;
    const auto pMax = *std::max_element (peak.begin(), peak.end());
    const auto aMax = *std::max_element (average.begin(), average.end());

    // Silence (or no frame at all) has no prominence to measure.
    if (!(pMax > 0.0f) || !(aMax > 0.0f) || !std::isfinite (pMax) || !std::isfinite (aMax))
        return {};

    // r scales the mean spectrum to the peak spectrum's maximum so that both weigh equally in v,
    // and g brings the peak's maximum to 1.
    const auto r = pMax / aMax;
    const auto g = 1.0f / pMax;

    std::array<float, gridPoints> fastTrack{}, slowTrack{};
    std::vector<int> candidateIndices;
    std::vector<Candidate> candidates;
    float fast = 0.0f, slow = 0.0f, riseFrequency = 27.5f;
    int steps = 0;
    bool rising = false;

    for (int k = 0; k < gridPoints; ++k)
    {
        const auto f = gridFrequency (k);
        const auto p = valueAt (peak.data(), f, sampleRate);
        const auto a = valueAt (average.data(), f, sampleRate);
        const auto v = std::max (0.0f, (p + a * r) * 0.5f * g);

        if (k == 0)
        {
            fast = v;
            slow = v;
        }
        else
        {
            // fast follows a rise halfway and marks it. After a rise it holds for twelve points;
            // on the thirteenth point without a new rise, the last rising frequency becomes a
            // candidate, recorded at that later index. From then on fast decays by 5% per point.
            if (v > fast)
            {
                fast = 0.5f * fast + 0.5f * v;
                steps = 0;
                rising = true;
                riseFrequency = f;
            }
            else if (steps > 11)
            {
                if (rising)
                {
                    candidateIndices.push_back (k);
                    candidates.push_back ({riseFrequency, noRatio});
                    rising = false;
                }

                fast = 0.95f * fast + 0.05f * v;
            }
            else
            {
                ++steps;
            }

            // slow follows fast upward at 2% per point and downward at 8%, so it lags behind a
            // peak.
            slow = fast > slow ? 0.98f * slow + 0.02f * fast : 0.92f * slow + 0.08f * fast;
        }

        fastTrack[(size_t)k] = fast;
        slowTrack[(size_t)k] = slow;
    }

    for (size_t i = 0; i < candidates.size(); ++i)
    {
        const auto c = candidateIndices[i];

        // Prominence compares fast at the candidate's index with slow thirteen points later. A
        // candidate too close to the top of the grid, or one where slow is 0, keeps noRatio.
        if (c + 13 < gridPoints && slowTrack[(size_t)(c + 13)] > 0.0f)
            candidates[i].ratio = fastTrack[(size_t)c] / slowTrack[(size_t)(c + 13)];
    }

    // Keep the five most prominent; candidates without a ratio go first.
    while (candidates.size() > (size_t)maxResonances)
    {
        // noRatio is negative, so those candidates hold the smallest ratios. Erasing keeps the
        // rest in grid order, which rises in frequency.
        const auto weakest =
            std::min_element (candidates.begin(), candidates.end(),
                              [] (const Candidate& x, const Candidate& y) { return x.ratio < y.ratio; });
        candidates.erase (weakest);
    }

    return candidates;
}
} // namespace

Result analyse (const juce::AudioBuffer<float>& impulse, double sampleRate, bool detectResonances)
{
    Result result;
    const auto n = impulse.getNumSamples();

    if (n <= 0 || impulse.getNumChannels() <= 0 || impulse.hasBeenCleared() || !(sampleRate > 0.0))
        return result;

    result.analysed = true;
    const auto mono = monoSignal (impulse);
    // One frame per full hop: 48000 samples give 93 frames. Fewer than 512 samples give none, and
    // the spectra then stay zero.
    const auto numFrames = n / hopSize;
    result.columns = numFrames;
    result.levels.reserve ((size_t)numFrames * (size_t)pictureRows);

    PlannerSafeFft fft (10);
    juce::dsp::WindowingFunction<float> window ((size_t)frameSize, juce::dsp::WindowingFunction<float>::blackmanHarris,
                                                true);
    // Twice the frame size, since the frequency-only transform needs the extra room.
    std::array<float, 2 * frameSize> buffer{};
    std::array<float, pictureRows> rowBins{};

    for (int r = 0; r < pictureRows; ++r)
        rowBins[(size_t)r] = rowFrequency (r);

    for (int frame = 0; frame < numFrames; ++frame)
    {
        // Frame k covers samples 512 (k - 1) ... 512 (k + 1) - 1; the first starts with 512 zeros.
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        // The last frame ends at numFrames × 512, so no frame reads past the signal.
        const auto first = (frame - 1) * hopSize;
        const auto begin = std::max (0, first);
        std::copy (mono.begin() + begin, mono.begin() + first + frameSize, buffer.begin() + (begin - first));

        window.multiplyWithWindowingTable (buffer.data(), (size_t)frameSize);
        fft.performFrequencyOnlyForwardTransform (buffer.data(), false);

        const auto j = (float)(frame + 1);

        for (int k = 0; k < numBins; ++k)
        {
            // Scales each magnitude by the frame size and writes it back, so the rows below read
            // the scaled values.
            const auto m = buffer[(size_t)k] / (float)frameSize;
            buffer[(size_t)k] = m;
            result.peakSpectrum[(size_t)k] = std::max (result.peakSpectrum[(size_t)k], m);
            // Keeps a running mean in which, after frame j, each frame weighs 1/j; at frame 1 (j =
            // 2) the first two frames count equally.
            result.averageSpectrum[(size_t)k] =
                frame == 0 ? m : result.averageSpectrum[(size_t)k] * (1.0f - 1.0f / j) + m / j;
        }

        for (int r = 0; r < pictureRows; ++r)
        {
            const auto v = valueAt (buffer.data(), rowBins[(size_t)r], sampleRate);
            // Floors zero magnitude, and anything quieter than −100 dB, at −100.
            const auto level = v > 0.0f ? std::max (-100.0f, 20.0f * std::log10 (v)) : -100.0f;
            result.levels.push_back (level);
            result.minimumDb = std::min (result.minimumDb, level);
            result.maximumDb = std::max (result.maximumDb, level);
        }
    }

    if (detectResonances)
        result.resonances = detectWith (result, sampleRate);

    return result;
}

std::array<Slot, maxResonances> slotsFor (const std::vector<Candidate>& resonances, float damperSampleRate,
                                          const std::array<float, maxResonances>& previousFrequencies)
{
    std::array<Slot, maxResonances> slots;
    const auto limit = 0.49f * damperSampleRate;

    for (size_t s = 0; s < slots.size(); ++s)
    {
        // A slot keeps its earlier frequency, bypassed at gain 1, unless candidate s qualifies.
        // Slots follow candidate positions, so a candidate without a ratio leaves its slot
        // bypassed instead of moving later candidates down. At 44.1 kHz the upper limit is 21609
        // Hz.
        slots[s].frequency = previousFrequencies[s];

        if (s < resonances.size() && resonances[s].hasRatio() && resonances[s].frequency > 20.0f &&
            resonances[s].frequency < limit)
            slots[s] = {resonances[s].frequency, resonances[s].gain(), false};
    }

    return slots;
}
} // namespace impulse_analysis
