/*
 * Builds the windowed-sinc tables that PitchResampler reads, and runs its history and
 * interpolation. prepare() takes one table set for the whole process and sizes the history.
 * setSemitones() picks a kernel and speed and clears the state. push() then calls write() for each
 * input and read() for each output whose whole kernel span has been written. Each kernel holds one
 * row per fractional phase, and read() blends two neighbouring rows.
 */
#include "PitchResampler.h"

#include <algorithm>
#include <cmath>

namespace
{
// Power series of the modified Bessel function I0. Each term is the previous one times (x / 2k)^2,
// summed until a term falls under 1e-12 of the total, or after 39 terms.
double besselI0 (double x) noexcept
{
    double sum = 1.0, term = 1.0;

    for (int k = 1; k < 40; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;

        if (term < sum * 1.0e-12)
            break;
    }

    return sum;
}

constexpr double kaiserBeta = 9.0; // about -90 dB side lobes
} // namespace

PitchResampler::Kernels PitchResampler::buildKernels()
{
    Kernels built;
    const double pi = 3.14159265358979323846;
    const double windowNorm = besselI0 (kaiserBeta);

    // Example: st = +12 gives step 2, cutoff 0.23 and 32 half taps (64 taps). Every downward shift
    // keeps 16 half taps and cutoff 0.46.
    for (int st = lowestSemitone; st <= highestSemitone; ++st)
    {
        auto& k = built[(size_t)(st - lowestSemitone)];
        const double step = std::pow (2.0, st / 12.0);
        const double slower = std::max (1.0, step);
        // Cut-off in cycles per input sample, under the lower of the two Nyquist limits.
        const double cutoff = 0.46 / slower;
        k.halfTaps = (int)std::ceil (baseHalfTaps * slower);
        const int taps = 2 * k.halfTaps;
        // phases + 1 rows: the row at fraction 1 lets read() interpolate above phase 255.
        k.coefficients.assign ((size_t)((phases + 1) * taps), 0.0f);

        for (int p = 0; p <= phases; ++p)
        {
            const double fraction = (double)p / phases;
            float* row = k.coefficients.data() + (size_t)(p * taps);
            double sum = 0.0;

            // Tap j weighs input m - halfTaps + 1 + j for an output at m + fraction.
            for (int j = 0; j < taps; ++j)
            {
                const double u = (double)(j - k.halfTaps + 1) - fraction;
                const double x = u / (double)k.halfTaps;
                // The window is zero from |u| = halfTaps outward, so the end taps vanish at
                // fractions 0 and 1.
                const double window =
                    std::abs (x) < 1.0 ? besselI0 (kaiserBeta * std::sqrt (1.0 - x * x)) / windowNorm : 0.0;
                const double arg = 2.0 * pi * cutoff * u;
                const double sinc = std::abs (arg) < 1.0e-12 ? 1.0 : std::sin (arg) / arg;
                const double g = 2.0 * cutoff * sinc * window;
                row[j] = (float)g;
                sum += g;
            }

            // Unity gain at DC at every phase.
            for (int j = 0; j < taps; ++j)
                row[j] = (float)(row[j] / sum);
        }
    }

    return built;
}

void PitchResampler::prepare()
{
    // The kernels depend on the pitch only, not on the rate.
    static const Kernels shared = buildKernels();
    kernels = &shared;

    for (auto& channel : history)
        if (channel.size() != (size_t)(2 * historySize))
            channel.assign ((size_t)(2 * historySize), 0.0f);

    setSemitones (0);
}

void PitchResampler::setSemitones (int semitones) noexcept
{
    if (kernels == nullptr)
        return;

    const int st = std::clamp (semitones, lowestSemitone, highestSemitone);
    kernel = &(*kernels)[(size_t)(st - lowestSemitone)];
    halfTaps = kernel->halfTaps;
    speed = std::pow (2.0, st / 12.0);
    reset();
}

void PitchResampler::reset() noexcept
{
    for (auto& channel : history)
        std::fill (channel.begin(), channel.end(), 0.0f);

    writeIndex = 0;
    written = 0;
    position = 0.0;
}

void PitchResampler::write (float left, float right) noexcept
{
    if (history[0].empty())
        return;

    // The doubled store lets read() take up to 64 consecutive floats from any start below
    // historySize without wrapping.
    history[0][(size_t)writeIndex] = history[0][(size_t)(writeIndex + historySize)] = left;
    history[1][(size_t)writeIndex] = history[1][(size_t)(writeIndex + historySize)] = right;
    writeIndex = (writeIndex + 1) & (historySize - 1);
    ++written;
}

void PitchResampler::read (float& left, float& right) const noexcept
{
    if (kernel == nullptr || kernel->coefficients.empty())
        return;

    const auto m = (long long)std::floor (position);
    const double scaled = (position - (double)m) * phases;
    const int p = std::min ((int)scaled, phases - 1);
    const auto alpha = (float)(scaled - p);
    const int taps = 2 * halfTaps;
    const float* a = kernel->coefficients.data() + (size_t)(p * taps);
    const float* b = a + taps;

    // The oldest input the kernel needs, m - halfTaps + 1, sits (written - 1) - that behind the newest.
    const auto back = (int)((written - 1) - (m - halfTaps + 1));
    const int start = (writeIndex - 1 - back + 2 * historySize) & (historySize - 1);
    const float* l = history[0].data() + start;
    const float* r = history[1].data() + start;

    float sumL = 0.0f, sumR = 0.0f;

    for (int j = 0; j < taps; ++j)
    {
        const float c = a[j] + alpha * (b[j] - a[j]);
        sumL += c * l[j];
        sumR += c * r[j];
    }

    left = sumL;
    right = sumR;
}
