// Measures the partitioned convolution stages alone: CPU time per second of audio of one channel, for
// the stage layouts a 5 s impulse at 48 kHz gets, so that the price of each stage's products and
// transforms can be compared.
//
//   ConvolutionStageBench [--seconds S]

#include "BenchSupport.h"
#include "dsp/convolution/DeferredBlockConvolver.h"
#include "dsp/convolution/TwoStageConvolver.h"
#include "dsp/convolution/UniformConvolver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;

// The result is uniform noise in -0.5..0.5 under the envelope exp(-decay*i/length). Decay 3 ends
// near 0.05 of the start level, and decay 0 leaves it flat. A fixed seed keeps runs repeatable.
std::vector<float> noise (size_t length, unsigned seed, float decay)
{
    std::vector<float> v (length);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    for (size_t i = 0; i < length; ++i)
        v[i] = dist (rng) * std::exp (-decay * (float)i / (float)length);
    return v;
}

// Runs process (in, out, n) over seconds of audio in calls of chunk samples; returns CPU seconds per
// second of audio (the median of three runs).
template <typename Process>
double measure (Process&& process, size_t chunk, double seconds)
{
    // One second of flat noise serves as input. Reading wraps to its start whenever the next chunk
    // would run past the end.
    const auto input = noise ((size_t)sampleRate, 7, 0.0f);
    std::vector<float> out (chunk);
    // The call count is truncated, for example 20 s in chunks of 8192 gives 117 calls. The divisor
    // below uses calls*chunk, so only the audio actually processed counts.
    const size_t calls = (size_t)(seconds * sampleRate) / chunk;
    double runs[3];

    for (double& r : runs)
    {
        size_t pos = 0;
        const double start = benchsupport::threadCpuSeconds();
        for (size_t c = 0; c < calls; ++c)
        {
            if (pos + chunk > input.size())
                pos = 0;
            process (input.data() + pos, out.data(), chunk);
            pos += chunk;
        }
        r = (benchsupport::threadCpuSeconds() - start) / ((double)(calls * chunk) / sampleRate);
    }

    // Taking the middle of three sorted runs keeps one disturbed run from setting the figure.
    std::sort (runs, runs + 3);
    return runs[1];
}

void uniform (const char* name, size_t block, size_t length, size_t chunk, double seconds)
{
    const auto ir = noise (length, 1, 3.0f);
    UniformConvolver c;
    c.init ((int)block, ir.data(), ir.size());
    const double cpu =
        measure ([&] (const float* in, float* out, size_t n) { c.process (in, out, n); }, chunk, seconds);
    // CPU seconds per second of audio are multiplied by 1000 to print milliseconds per second.
    std::printf ("%-34s %7zu %9zu %6zu %12.3f\n", name, block, length, chunk, 1.0e3 * cpu);
}

// The deferred convolver is fed in steps that stop at its block boundary: each step pushes input,
// then calls addOutput on the same span. The output is cleared first, before any addOutput call.
void deferred (const char* name, size_t block, size_t length, size_t chunk, double seconds)
{
    const auto ir = noise (length, 1, 3.0f);
    DeferredBlockConvolver c;
    c.init ((int)block, ir.data(), ir.size());
    const double cpu = measure (
        [&] (const float* in, float* out, size_t n)
        {
            std::memset (out, 0, n * sizeof (float));
            for (size_t done = 0; done < n;)
            {
                const size_t step = std::min (n - done, c.samplesToBoundary());
                c.push (in + done, step);
                c.addOutput (out + done, step);
                done += step;
            }
        },
        chunk, seconds);
    std::printf ("%-34s %7zu %9zu %6zu %12.3f\n", name, block, length, chunk, 1.0e3 * cpu);
}

// The complete two-stage convolver is called in chunks of head samples. The row prints tail in the
// block column, head in the call column, and the near-stage block sizes it chose, or "none".
void whole (size_t head, size_t tail, size_t length, double seconds)
{
    const auto ir = noise (length, 1, 3.0f);
    TwoStageConvolver c;
    c.init (head, tail, ir.data(), ir.size());
    const double cpu = measure ([&] (const float* in, float* out, size_t n) { c.process (in, out, n); }, head, seconds);
    std::string nearBlocks;
    for (size_t i = 0; i < c.getNumNearStages(); ++i)
        nearBlocks += " " + std::to_string (c.getNearBlockSize (i));
    std::printf ("%-34s %7zu %9zu %6zu %12.3f  near:%s\n", "all stages, one thread", tail, length, head, 1.0e3 * cpu,
                 nearBlocks.empty() ? " none" : nearBlocks.c_str());
}
} // namespace

int main (int argc, char** argv)
{
    double seconds = 20.0;
    // Arguments are read in pairs and only --seconds is recognised. atof gives 0 for text that is
    // not a number.
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string (argv[i]) == "--seconds")
            seconds = std::atof (argv[i + 1]);

    // 5 s at 48 kHz is 240000 samples.
    const size_t length = (size_t)(5.0 * sampleRate);
    std::printf (
        "One channel, 5 s impulse at %.0f Hz: CPU ms per second of audio (median of three runs of %.0f s).\n\n",
        sampleRate, seconds);
    std::printf ("%-34s %7s %9s %6s %12s\n", "stage", "block", "length", "call", "cpu ms/s");

    for (size_t tail : {size_t (8192), size_t (16384)})
        uniform ("far (uniform)", tail, length - 2 * tail, tail, seconds);

    for (size_t n : {size_t (1024), size_t (2048), size_t (8192), size_t (16384), size_t (32768)})
        uniform ("one partition", n, n, n, seconds);
    uniform ("far before a long stage", 8192, 65536, 8192, seconds);
    // This gives 240000 - 16384 - 65536 = 158080 samples here, and 190848 on the next line.
    deferred ("long (deferred)", 32768, length - 16384 - 65536, 8192, seconds);
    deferred ("long (deferred)", 16384, length - 16384 - 32768, 8192, seconds);

    for (size_t split : {size_t (1024), size_t (2048)})
        for (size_t tail : {size_t (8192), size_t (16384)})
            deferred ("near (deferred)", split, 2 * tail - 2 * split, 64, seconds);

    for (size_t head : {size_t (64), size_t (128), size_t (256), size_t (512)})
        uniform ("head (uniform)", head, head < 256 ? 2048 : 4096, head, seconds);

    for (size_t head : {size_t (64), size_t (128), size_t (256), size_t (512)})
        for (size_t tail : {size_t (8192), size_t (16384)})
            whole (head, tail, length, seconds);
    return 0;
}
