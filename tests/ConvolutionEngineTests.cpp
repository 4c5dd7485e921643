/*
 * Tests a two-stage partitioned convolver, a threaded wrapper around it and an engine that
 * crossfades between pairs of convolvers. Each result is checked against a double-precision direct
 * convolution. The helpers build seeded noise inputs and decaying impulses, feed them through in
 * chosen call patterns, and measure the worst deviation relative to the impulse's norm. The thread
 * tests hold the engine's lock from the test thread to force the block-while-loading path, and
 * they run loads beside paced audio blocks. Other tests count allocations during processing, time
 * how long destruction takes, and read the scheduling class of the tail threads.
 */
#include "dsp/ROVUConvolution.h"
#include "dsp/ThreadedConvolver.h"
#include "dsp/convolution/SpectrumOps.h"
#include "dsp/convolution/TwoStageConvolver.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using Signal = std::vector<float>;

Signal noise (size_t length, unsigned seed, float amplitude = 1.0f)
{
    // The same seed always gives the same signal, so a test can rebuild an input or impulse
    // instead of storing it.
    std::mt19937 rng (seed);
    // Samples are uniform in [-amplitude, amplitude]. The bursts helper passes 0.5 to keep its
    // sums small.
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    Signal s (length);
    for (auto& v : s)
        v = dist (rng);
    return s;
}

// A reverb-like impulse: noise under an exponential decay, never quiet enough to be trimmed.
Signal decayingNoise (size_t length, unsigned seed)
{
    // The envelope falls from 1.0 at the first sample to 0.05 + 0.95·e^-4 ≈ 0.067 at the last.
    // Halfway it is 0.05 + 0.95·e^-2 ≈ 0.179.
    auto s = noise (length, seed);
    for (size_t i = 0; i < length; ++i)
        s[i] *= 0.05f + 0.95f * std::exp (-4.0f * (float)i / (float)length);
    return s;
}

// Direct time-domain convolution in double precision, over the nonzero input samples only.
std::vector<double> directConvolution (const Signal& x, const Signal& h)
{
    // The output is cut to the input's length, like render's output, so the two compare sample for
    // sample and any tail past the input is dropped.
    std::vector<double> y (x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n)
    {
        // Skipping zero samples makes the cost the number of nonzero inputs times the impulse
        // length. This is what keeps the sparse burst inputs cheap against impulses of hundreds of
        // thousands of samples.
        if (x[n] == 0.0f)
            continue;
        const double xn = x[n];
        // The count is clamped so that n + k stays inside the output. A sample near the end only
        // adds the start of the impulse.
        const size_t count = std::min (h.size(), x.size() - n);
        for (size_t k = 0; k < count; ++k)
            y[n + k] += xn * (double)h[k];
    }
    return y;
}

// The Euclidean norm of the impulse scales the error measures, so long loud impulses and short
// quiet ones share one tolerance.
double norm (const Signal& h)
{
    double sum = 0.0;
    for (auto v : h)
        sum += (double)v * v;
    return std::sqrt (sum);
}

// varying: single samples, short calls and calls over several blocks of every stage, in random turns.
enum class Calls
{
    constant,
    random,
    single,
    varying
};

// Gives the pattern's name for failure messages.
const char* name (Calls calls)
{
    switch (calls)
    {
    case Calls::constant:
        return "constant";
    case Calls::random:
        return "random";
    case Calls::single:
        return "single";
    case Calls::varying:
        return "varying";
    }
    // Reached only for a value outside the four enumerators. It gives the function a return on
    // every path.
    return "";
}

// Feeds x through the convolver in calls of the given pattern.
Signal render (TwoStageConvolver& convolver, const Signal& x, Calls calls, size_t maxCall, unsigned seed)
{
    // The output has the input's length. Each call writes exactly the span it reads, so the output
    // is fully covered once pos reaches the end.
    Signal y (x.size());
    std::mt19937 rng (seed);
    // Random call lengths run from 1 to maxCall inclusive.
    std::uniform_int_distribution<size_t> randomLength (1, maxCall);
    // Long calls run from maxCall to 4·maxCall + 3000. For maxCall 300 that is up to 4200 samples,
    // enough to cross several blocks of every stage in one call.
    std::uniform_int_distribution<size_t> longLength (maxCall, 4 * maxCall + 3000);

    for (size_t pos = 0; pos < x.size();)
    {
        // Single-sample calls keep this default of 1.
        size_t n = 1;

        if (calls == Calls::constant)
            n = maxCall;
        else if (calls == Calls::random)
            n = randomLength (rng);
        else if (calls == Calls::varying)
            n = std::array<size_t, 3>{1, randomLength (rng), longLength (rng)}[rng() % 3];

        // The last call is clamped to what is left of the input.
        n = std::min (n, x.size() - pos);
        convolver.process (x.data() + pos, y.data() + pos, n);
        pos += n;
    }
    return y;
}

// Largest deviation from the reference, relative to the impulse's energy.
double relativeError (const Signal& y, const std::vector<double>& reference, const Signal& h)
{
    // Takes the largest absolute deviation over all samples, not an average, so one misplaced
    // block fails the test.
    double worst = 0.0;
    for (size_t i = 0; i < y.size(); ++i)
        worst = std::max (worst, std::abs ((double)y[i] - reference[i]));
    // The floor keeps an all-zero impulse from dividing by zero. Its norm is 0, so the raw
    // deviation is scaled up by 1e30 and must itself be essentially zero.
    return worst / std::max (norm (h), 1.0e-30);
}

// Shared by all equivalence checks: the worst deviation may be at most 5e-6 of the impulse's norm.
constexpr double tolerance = 5.0e-6;

// Gives the smallest power of two not below n. For example 50 gives 64, 1000 gives 1024, 5000
// gives 8192, and 0 gives 1.
size_t roundUp (size_t n)
{
    size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

// Picks impulse lengths just around the head and tail block boundaries, plus a length of several
// tail blocks. For head 16 and tail 16 the candidates 1, 15, 17, 15, 17, 31, 33, 97 reduce to 1,
// 15, 17, 31, 33, 97. When head is 1, head - 1 is 0 and the n > 0 test drops it.
std::vector<size_t> lengthsFor (size_t head, size_t tail)
{
    std::vector<size_t> lengths;
    for (size_t n : {(size_t)1, head - 1, head + 1, tail - 1, tail + 1, 2 * tail - 1, 2 * tail + 1, 5 * tail + 17})
        if (n > 0 && std::find (lengths.begin(), lengths.end(), n) == lengths.end())
            lengths.push_back (n);
    return lengths;
}

// One configuration to pass to init. The two sizes may come in either order and need not be powers
// of two.
struct BlockPair
{
    size_t head, tail; // as given to init; rounded to powers of two, smaller first
};

// Builds the failure message that names the configuration under test.
std::string describe (const BlockPair& pair, size_t length, Calls calls)
{
    return "blocks " + std::to_string (pair.head) + "/" + std::to_string (pair.tail) + ", impulse length " +
           std::to_string (length) + ", calls " + name (calls);
}

// Checks each pair against direct convolution for every impulse length and call pattern.
// inputFor builds the input for an impulse length and rounded tail. Returns the most near parts that
// one of the convolvers checked had.
template <typename InputFor>
size_t expectEquivalence (const std::vector<BlockPair>& pairs, InputFor inputFor, size_t singleCallLimit)
{
    // The tail is taken from the first pair. Every other pair's larger rounded size must match it,
    // which is checked below, so one input and one reference serve all pairs.
    const size_t tail = std::max (roundUp (pairs.front().head), roundUp (pairs.front().tail));
    // Collects the union of the boundary lengths of all pairs, without duplicates. Each pair is
    // then also checked at the other pairs' boundaries.
    std::vector<size_t> lengths;
    for (const auto& pair : pairs)
        for (size_t n : lengthsFor (std::min (roundUp (pair.head), roundUp (pair.tail)), tail))
            if (std::find (lengths.begin(), lengths.end(), n) == lengths.end())
                lengths.push_back (n);

    // Records the most near stages any convolver reported, so a caller can require chains of
    // several near parts.
    size_t mostNearStages = 0;

    for (size_t length : lengths)
    {
        // The impulse is seeded by its length, so every pair and pattern at a given length
        // convolves the same impulse.
        const auto h = decayingNoise (length, (unsigned)length);
        const auto x = inputFor (length, tail);
        // Computed once per length and reused for every pair and call pattern. This is the
        // dominant cost of the check.
        const auto reference = directConvolution (x, h);

        for (const auto& pair : pairs)
        {
            // The head is the smaller of the two rounded sizes, whichever order the pair gives
            // them in. For example {64, 32} gives head 32 with tail 64.
            const size_t head = std::min (roundUp (pair.head), roundUp (pair.tail));
            EXPECT_EQ (std::max (roundUp (pair.head), roundUp (pair.tail)), tail);

            // Tail offsets put the far part's boundaries half a tail block away, and off the near part's.
            const std::pair<Calls, size_t> patterns[] = {
                {Calls::constant, 0}, {Calls::random, tail / 2}, {Calls::single, 0}, {Calls::varying, tail / 2 + 37}};

            for (const auto& [calls, tailOffset] : patterns)
            {
                // Single-sample calls run only for heads up to singleCallLimit. A large head at
                // one sample per call would make the run very long.
                if (calls == Calls::single && head > singleCallLimit)
                    continue;

                TwoStageConvolver convolver;
                // The pair is passed as given, unrounded and possibly reversed, so init's own
                // rounding and ordering is under test too. A nonzero tailOffset shifts where the
                // tail blocks start.
                convolver.init (pair.head, pair.tail, h.data(), h.size(), tailOffset);
                EXPECT_EQ (convolver.getHeadBlockSize(), head);
                EXPECT_EQ (convolver.getTailBlockSize(), tail);
                mostNearStages = std::max (mostNearStages, convolver.getNumNearStages());

                // The call length comes from the unrounded sizes. For {50, 40} it is 40, which
                // leaves a remainder on every rounded block of 64.
                const size_t maxCall = std::min (pair.head, pair.tail);
                const bool variable = calls == Calls::random || calls == Calls::varying;
                // Random and varying patterns get at least 300 per call. For {1, 16} that means
                // calls of up to 300 samples instead of 1, long enough to span several tail
                // blocks.
                const auto y = render (convolver, x, calls, variable ? std::max<size_t> (maxCall, 300) : maxCall,
                                       (unsigned)(length + head));
                EXPECT_LT (relativeError (y, reference, h), tolerance)
                    << describe (pair, length, calls) << ", tail offset " << tailOffset;
            }
        }
    }
    return mostNearStages;
}

// Dense noise input over the whole run: every block of every stage carries signal.
Signal denseInput (size_t length, size_t tail) { return noise (length + 3 * tail + 100, 7); }

// Realistic block sizes with an input cheap enough to check directly: a noise burst across the
// first tail boundary, and single impulses before it and after the second tail block.
Signal burstInput (size_t length, size_t tail, unsigned seed = 11)
{
    // The size is 2·tail + 77 + length + 16, so the response of the last impulse, at 2·tail + 77,
    // fits entirely with 16 samples to spare.
    Signal x (2 * tail + 77 + length + 16, 0.0f);
    const auto burst = noise (1400, seed);
    // The 1400-sample burst starts 700 samples before the first tail boundary, so it straddles it
    // evenly. With tail 8192 it covers samples 7492 to 8891. The placement requires a tail of at
    // least 700.
    std::copy (burst.begin(), burst.end(), x.begin() + (std::ptrdiff_t) (tail - 700));
    x[31] = 0.8f;
    x[2 * tail + 77] = -0.6f;
    return x;
}
} // namespace

//==============================================================================
// The spectrum products on every path this processor can run, against double precision: lengths that
// leave every remainder of the vector width, from offset pointers.
TEST (SpectrumProducts, MatchDoublePrecisionOnEveryPath)
{
    using Single = void (*) (float*, const float*, const float*, size_t);
    using Double = void (*) (float*, const float*, const float*, const float*, const float*, size_t);
    using Quad = void (*) (float*, const float* const*, const float* const*, size_t);
    // Holds one implementation of each product width, so the portable and AVX2 sets are run
    // through the same checks.
    struct Path
    {
        Single single;
        Double pair;
        Quad four;
    };
    // Without AVX2 the four products take two passes of the portable pair.
    const Quad portableFour = [] (float* acc, const float* const* a, const float* const* b, size_t n)
    {
        spectrum::detail::multiplyAdd2Portable (acc, a[0], b[0], a[1], b[1], n);
        spectrum::detail::multiplyAdd2Portable (acc, a[2], b[2], a[3], b[3], n);
    };
    std::vector<Path> paths{
        {spectrum::detail::multiplyAddPortable, spectrum::detail::multiplyAdd2Portable, portableFour}};
#if SORV_AVX2_PATHS
    // AVX2 routines join the list only when built in and when the processor reports AVX2 with FMA.
    // Otherwise only the portable path is tested.
    if (cpufeatures::avx2Fma)
        paths.push_back ({spectrum::detail::multiplyAddAvx2, spectrum::detail::multiplyAdd2Avx2,
                          spectrum::detail::multiplyAdd4Avx2});
#endif

    for (const auto& path : paths)
        for (const size_t n : std::vector<size_t>{0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 257, 1025})
        {
            std::vector<Signal> x;
            // Each signal holds n interleaved complex values (re, im) after one leading float.
            // Reading from offset 1 makes the data misaligned.
            for (unsigned seed = 1; seed <= 8; ++seed)
                x.push_back (noise (2 * n + 1, seed));
            // The accumulator starts from noise instead of zeros, so the test can tell that the
            // routines add to it rather than overwrite it.
            const auto start = noise (2 * n + 1, 9);
            const float* const a[4] = {x[0].data() + 1, x[2].data() + 1, x[4].data() + 1, x[6].data() + 1};
            const float* const b[4] = {x[1].data() + 1, x[3].data() + 1, x[5].data() + 1, x[7].data() + 1};

            auto one = start, two = start, four = start;
            path.single (one.data() + 1, a[0], b[0], n);
            path.pair (two.data() + 1, a[0], b[0], a[1], b[1], n);
            path.four (four.data() + 1, a, b, n);

            // Element 0 lies before the offset output pointer and must stay untouched, which shows
            // no routine writes before its start.
            EXPECT_EQ (one[0], start[0]);
            EXPECT_EQ (two[0], start[0]);
            EXPECT_EQ (four[0], start[0]);

            for (size_t i = 0; i < n; ++i)
            {
                // Real part of the complex product of input pair k: for (a + ib)(c + id) it is ac
                // − bd.
                const auto re = [&] (int k)
                {
                    const Signal &u = x[(size_t)(2 * k)], &v = x[(size_t)(2 * k + 1)];
                    return (double)u[2 * i + 1] * v[2 * i + 1] - (double)u[2 * i + 2] * v[2 * i + 2];
                };
                // Imaginary part of the same product: ad + bc.
                const auto im = [&] (int k)
                {
                    const Signal &u = x[(size_t)(2 * k)], &v = x[(size_t)(2 * k + 1)];
                    return (double)u[2 * i + 1] * v[2 * i + 2] + (double)u[2 * i + 2] * v[2 * i + 1];
                };

                // ASSERT stops at the first wrong bin, so a broken path reports one failure
                // instead of thousands.
                ASSERT_NEAR (one[2 * i + 1], start[2 * i + 1] + re (0), 1.0e-6) << n << " " << i;
                ASSERT_NEAR (one[2 * i + 2], start[2 * i + 2] + im (0), 1.0e-6) << n << " " << i;
                ASSERT_NEAR (two[2 * i + 1], start[2 * i + 1] + re (0) + re (1), 1.0e-6) << n << " " << i;
                ASSERT_NEAR (two[2 * i + 2], start[2 * i + 2] + im (0) + im (1), 1.0e-6) << n << " " << i;
                ASSERT_NEAR (four[2 * i + 1], start[2 * i + 1] + re (0) + re (1) + re (2) + re (3), 1.0e-6)
                    << n << " " << i;
                ASSERT_NEAR (four[2 * i + 2], start[2 * i + 2] + im (0) + im (1) + im (2) + im (3), 1.0e-6)
                    << n << " " << i;
            }
        }
}

// The real transform against a direct one in double precision, at sizes that leave each of its passes
// (the four-value steps and the single values around the middle) with nothing, one or several values to
// do; and the inverse of the forward transform gives the signal back, scaled by the size.
TEST (RealFft, MatchesTheDirectTransformAndInvertsIt)
{
    const double pi = 3.14159265358979323846;

    for (const int size : {2, 4, 8, 16, 32, 64, 128, 1024, 2048})
    {
        const RealFft fft (size);
        // A real transform of size n gives n/2 + 1 bins, stored as interleaved re/im pairs. Size 8
        // gives 5 bins in 10 floats, including the imaginary slots of the DC and Nyquist bins.
        const size_t n = (size_t)size, bins = n / 2 + 1;
        const auto x = noise (n, (unsigned)size);
        AlignedFloats in (n), spectrumOut (2 * bins), back (n);
        std::copy (x.begin(), x.end(), in.data());
        fft.forward (in.data(), spectrumOut.data());

        double worst = 0.0, scale = 0.0;
        for (size_t k = 0; k < bins; ++k)
        {
            double re = 0.0, im = 0.0;
            for (size_t t = 0; t < n; ++t)
            {
                // Reducing k·t modulo n before scaling keeps the angle in [0, 2π). This avoids the
                // precision loss of large angles at size 2048.
                const double angle = -2.0 * pi * (double)((k * t) % n) / (double)n;
                re += (double)x[t] * std::cos (angle);
                im += (double)x[t] * std::sin (angle);
            }
            worst = std::max (
                {worst, std::abs (spectrumOut.data()[2 * k] - re), std::abs (spectrumOut.data()[2 * k + 1] - im)});
            scale = std::max ({scale, std::abs (re), std::abs (im)});
        }
        // The error is judged against the largest spectral component, since bin magnitudes grow
        // with the size.
        EXPECT_LT (worst, 1.0e-6 * scale) << size;
        // The input is left as it was.
        EXPECT_TRUE (std::equal (x.begin(), x.end(), in.data())) << size;

        // The inverse is unscaled, so a round trip returns n times the input, which is divided out
        // below.
        fft.inverse (spectrumOut.data(), back.data());
        double roundTrip = 0.0;
        for (size_t t = 0; t < n; ++t)
            roundTrip = std::max (roundTrip, std::abs ((double)back.data()[t] / (double)n - (double)x[t]));
        EXPECT_LT (roundTrip, 1.0e-6) << size;
    }
}

TEST (TwoStageConvolver, MatchesDirectConvolutionForSmallBlocksOnDenseNoise)
{
    // Small tails put many tail blocks and background steps into a short run.
    expectEquivalence ({{1, 16}, {4, 16}, {16, 16}}, denseInput, 64);
    // {3, 64} rounds to head 4 with tail 64, {64, 32} to head 32 with tail 64, and {50, 40} rounds
    // both sizes to 64.
    expectEquivalence ({{3, 64}, {64, 32}, {50, 40}}, denseInput, 64);
    // {64, 1000} rounds 1000 up to 1024. {300, 1024} gives head 512, above the single-call limit,
    // so its single-sample pattern is skipped.
    expectEquivalence ({{1, 1024}, {16, 1024}, {64, 1000}, {300, 1024}}, denseInput, 64);
}

TEST (TwoStageConvolver, MatchesDirectConvolutionWithTailBlock8192)
{
    // Chains of several near parts among them.
    const size_t mostNearStages = expectEquivalence (
        {{1, 8192}, {64, 8192}, {512, 8192}, {100, 5000}},
        [] (size_t length, size_t tail) { return burstInput (length, tail); }, 64);
    // At least one configuration must have built two or more near stages, so the chained near
    // parts are really exercised.
    EXPECT_GE (mostNearStages, 2u);
}

TEST (TwoStageConvolver, MatchesDirectConvolutionWithTailBlock16384)
{
    // {16384, 6000} rounds to head 8192 with tail 16384. Heads of 256 and above skip the
    // single-sample pattern.
    expectEquivalence (
        {{256, 16384}, {512, 16384}, {8192, 16384}, {16384, 6000}},
        [] (size_t length, size_t tail) { return burstInput (length, tail); }, 64);
}

namespace
{
// Error energy against the reference's, in dB.
double errorDecibels (const Signal& y, const std::vector<double>& reference)
{
    // Sums squared error and squared reference over the whole output.
    double error = 0.0, signal = 0.0;
    for (size_t i = 0; i < y.size(); ++i)
    {
        error += ((double)y[i] - reference[i]) * ((double)y[i] - reference[i]);
        signal += reference[i] * reference[i];
    }
    // The floors keep log10 finite when error or reference is exactly zero. A ratio of 1e-12 gives
    // -120 dB, the bar used below.
    return 10.0 * std::log10 (std::max (error, 1.0e-300) / std::max (signal, 1.0e-300));
}

// Noise bursts across the first boundaries of every stage up to the long one, and single impulses:
// sparse enough to check directly against an impulse of hundreds of thousands of samples.
Signal longStageInput (size_t length, size_t tail, size_t longBlock)
{
    // Only one tail block longer than the impulse, so the output ends before the response of late
    // input has fully decayed.
    Signal x (length + tail, 0.0f);
    // Burst starts: the very beginning, half a tail block in, 300 samples before the long block
    // (so its 600 samples cross that boundary), and half a tail block past three long blocks.
    const size_t starts[] = {0, tail - tail / 2, longBlock - 300, 3 * longBlock + tail / 2};
    unsigned seed = 21;

    for (const size_t start : starts)
    {
        const auto burst = noise (600, seed++);
        // A burst that would run past the end is left out rather than truncated. This matters for
        // the shorter impulses, where 3·longBlock may lie beyond the input.
        if (start + burst.size() <= x.size())
            std::copy (burst.begin(), burst.end(), x.begin() + (std::ptrdiff_t)start);
    }

    // Single impulses just after the first tail block, just after two long blocks and at the
    // middle. Any that fall outside are skipped.
    for (const size_t at : {tail + 5, 2 * longBlock + 3, length / 2})
        if (at < x.size())
            x[at] = 0.7f;

    return x;
}
} // namespace

// Impulses long enough for the long stage, at several block sizes: the output stays exact however
// the calls are cut, wherever the tail blocks start.
TEST (TwoStageConvolver, LongImpulsesMatchDirectConvolution)
{
    // Each case gives the host and tail sizes plus an impulse long enough to need the long stage.
    struct Case
    {
        size_t head, tail, length;
    };

    for (const auto& c : {Case{1, 256, 30000}, Case{32, 256, 40000}, Case{64, 512, 80000}, Case{128, 512, 60000},
                          Case{64, 8192, 400000}})
    {
        const auto h = decayingNoise (c.length, (unsigned)c.length);

        // This convolver only reports the long block size used to place the input. Its output is
        // never checked.
        TwoStageConvolver probe;
        probe.init (c.head, c.tail, h.data(), h.size());
        const size_t longBlock = probe.getLongBlockSize();
        // A zero long block would mean no long stage was built, and the input positions would then
        // be meaningless.
        ASSERT_GT (longBlock, 0u) << c.length;

        const auto x = longStageInput (c.length, c.tail, longBlock);
        const auto reference = directConvolution (x, h);

        for (const auto& [calls, tailOffset] :
             {std::pair{Calls::constant, (size_t)0}, std::pair{Calls::varying, c.tail / 2 + 37}})
        {
            TwoStageConvolver convolver;
            convolver.init (c.head, c.tail, h.data(), h.size(), tailOffset);
            // Constant calls use the head size, at least 1. Varying calls use at least 300, so
            // some calls span many blocks.
            const auto y = render (convolver, x, calls, std::max<size_t> (c.head, calls == Calls::constant ? 1 : 300),
                                   (unsigned)c.length);
            const auto what = "blocks " + std::to_string (c.head) + "/" + std::to_string (c.tail) + ", length " +
                              std::to_string (c.length) + ", calls " + name (calls);
            // Both the energy ratio and the worst single sample are checked. A few large errors
            // could pass the first, and a broad small error could pass the second.
            EXPECT_LT (errorDecibels (y, reference), -120.0) << what;
            EXPECT_LT (relativeError (y, reference, h), tolerance) << what;
        }
    }
}

// A 60 s impulse at 48 kHz with the processor's smallest and largest blocks: once loaded, the calls
// allocate nothing, background steps included.
TEST (TwoStageConvolver, LongImpulseProcessingAllocatesNothing)
{
    // 60 · 48000 = 2,880,000 samples.
    const auto h = decayingNoise (60 * 48000, 5);
    const auto x = noise (3 * 65536, 6);

    for (const size_t block : {(size_t)32, (size_t)2048})
    {
        TwoStageConvolver convolver;
        // The tail is max(2·block, 8192). That is 8192 for both block sizes, since 2·2048 is only
        // 4096.
        convolver.init (block, std::max<size_t> (2 * block, 8192), h.data(), h.size());
        ASSERT_GT (convolver.getLongBlockSize(), 0u);
        Signal y (x.size());

        // The counter is created after init, so only the process calls are measured, including any
        // background steps they trigger.
        const ScopedAllocationCounter allocations;
        // Only whole blocks are processed. 3·65536 samples divide evenly by both 32 and 2048.
        for (size_t pos = 0; pos + block <= x.size(); pos += block)
            convolver.process (x.data() + pos, y.data() + pos, block);
        EXPECT_EQ (allocations.count(), 0u) << block;
        // Beyond allocation, the output must stay finite over the whole run.
        EXPECT_TRUE (std::all_of (y.begin(), y.end(), [] (float v) { return std::isfinite (v); }));
    }
}

TEST (TwoStageConvolver, DropsTrailingSamplesBelowOneMillionth)
{
    Signal h = decayingNoise (300, 3);
    h.push_back (1.0e-6f);             // kept: not below the threshold
    h.insert (h.end(), 1000, 9.0e-7f); // dropped

    TwoStageConvolver convolver;
    convolver.init (64, 256, h.data(), h.size());
    // The 300 impulse samples plus the one at exactly 1e-6 remain, so the reported length is 301.
    EXPECT_EQ (convolver.getImpulseLength(), 301u);

    // DC input: the dropped samples would add 9e-4 to the settled output.
    const Signal x (4000, 1.0f);
    const auto y = render (convolver, x, Calls::constant, 64, 1);
    const Signal kept (h.begin(), h.begin() + 301);
    // Compared against the 301 kept samples. The 1000 dropped ones would have added 1000 · 9e-7 =
    // 9e-4 once the DC output settled.
    EXPECT_LT (relativeError (y, directConvolution (x, kept), kept), tolerance);
}

TEST (TwoStageConvolver, IsSilentWhenNothingOfTheImpulseRemains)
{
    const Signal zeros (5000, 0.0f);
    // Every sample is 5e-7, below the one-millionth threshold, so all of them are dropped, the
    // same as the zeros.
    const Signal quiet (5000, 5.0e-7f);
    const auto x = noise (20000, 5);

    for (const auto* h : {&zeros, &quiet})
    {
        TwoStageConvolver convolver;
        convolver.init (64, 1024, h->data(), h->size());
        // Nothing of either impulse remains, so its length is 0.
        EXPECT_EQ (convolver.getImpulseLength(), 0u);

        auto y = render (convolver, x, Calls::random, 300, 2);
        // Both the maximum and the minimum must be exactly zero. Any residue at all, even
        // denormal, fails.
        EXPECT_EQ (*std::max_element (y.begin(), y.end()), 0.0f);
        EXPECT_EQ (*std::min_element (y.begin(), y.end()), 0.0f);
    }
}

TEST (TwoStageConvolver, ProcessesInPlace)
{
    const auto h = decayingNoise (5000, 9);
    const auto x = noise (20000, 10);

    TwoStageConvolver apart, inPlace;
    apart.init (64, 512, h.data(), h.size());
    inPlace.init (64, 512, h.data(), h.size());

    // Both convolvers get the same impulse and 100-sample calls, so their outputs must be
    // bit-identical.
    const auto expected = render (apart, x, Calls::constant, 100, 0);
    Signal y = x;
    for (size_t pos = 0; pos < y.size(); pos += 100)
        inPlace.process (y.data() + pos, y.data() + pos, std::min<size_t> (100, y.size() - pos));

    // Exact equality: reading and writing the same buffer must not change a single bit compared
    // with separate buffers.
    EXPECT_EQ (y, expected);
}

TEST (TwoStageConvolver, ResetForgetsAllInput)
{
    const auto h = decayingNoise (3000, 12);
    TwoStageConvolver convolver;
    convolver.init (32, 256, h.data(), h.size());

    // Leaves noise throughout the convolver's buffers and partial blocks before the reset.
    render (convolver, noise (5000, 13), Calls::random, 200, 3);
    convolver.reset();

    Signal unit (4000, 0.0f);
    unit[0] = 1.0f;
    // After the reset, the unit impulse must yield h alone, with no trace of the earlier noise.
    const auto y = render (convolver, unit, Calls::constant, 32, 0);
    EXPECT_LT (relativeError (y, directConvolution (unit, h), h), tolerance);
}

TEST (TwoStageConvolver, NonFiniteSamplesNeverReachTheOutput)
{
    auto h = decayingNoise (3000, 14);
    // A NaN inside the impulse, and an infinity and a NaN in the input.
    h[100] = std::numeric_limits<float>::quiet_NaN();
    auto x = noise (10000, 15);
    x[500] = std::numeric_limits<float>::infinity();
    x[2600] = std::numeric_limits<float>::quiet_NaN();

    TwoStageConvolver convolver;
    convolver.init (64, 256, h.data(), h.size());
    const auto y = render (convolver, x, Calls::constant, 64, 0);

    // The bad samples count as zeros.
    h[100] = 0.0f;
    x[500] = x[2600] = 0.0f;
    EXPECT_LT (relativeError (y, directConvolution (x, h), h), tolerance);
}

//==============================================================================
namespace
{
juce::AudioBuffer<float> toBuffer (const std::vector<Signal>& channels)
{
    // The channel count and length come from the signal list, taking the first channel's length.
    // All channels are expected to be that long.
    juce::AudioBuffer<float> buffer ((int)channels.size(), (int)channels.front().size());
    for (size_t ch = 0; ch < channels.size(); ++ch)
        buffer.copyFrom ((int)ch, 0, channels[ch].data(), (int)channels[ch].size());
    return buffer;
}

Signal renderThreaded (ThreadedConvolver& convolver, const Signal& x, size_t block)
{
    Signal y (x.size());
    // The last call is shortened to what remains of the input.
    for (size_t pos = 0; pos < x.size(); pos += block)
        convolver.process (x.data() + pos, y.data() + pos, std::min (block, x.size() - pos));
    return y;
}
} // namespace

TEST (ThreadedConvolverThreads, TailOnItsThreadMatchesDirectConvolution)
{
    // 9000 samples make about 17 tail blocks of 512.
    const auto h = decayingNoise (9000, 20); // many tail blocks past 2 x 512
    const auto x = noise (30000, 21);
    // Only h, the buffer's second channel, is the reference. A match shows the load used channel 1
    // and not the noise in channel 0.
    auto impulse = toBuffer ({noise (9000, 99), h});

    ThreadedConvolver convolver (64, 512, 1);
    // Before any load the state is loading. After the load it must be active, with the thread
    // running.
    EXPECT_EQ (convolver.state.load(), ConvolverState::loading);
    EXPECT_EQ (convolver.getThreadName(), "ConvolverBackgroundThread");

    convolver.loadImpulseResponse (impulse, 1, impulse.getNumSamples());
    EXPECT_EQ (convolver.state.load(), ConvolverState::active);
    EXPECT_TRUE (convolver.isThreadRunning());

    EXPECT_LT (relativeError (renderThreaded (convolver, x, 64), directConvolution (x, h), h), tolerance);
}

TEST (ThreadedConvolverThreads, TailIsComputedInlineWhenItsThreadIsNotRunning)
{
    const auto h = decayingNoise (5000, 22);
    const auto x = noise (20000, 23);
    auto impulse = toBuffer ({h});

    ThreadedConvolver convolver (32, 256, 0);
    convolver.loadImpulseResponse (impulse, 0, impulse.getNumSamples());
    // Stopping the thread leaves the tail to be computed on the calling thread during process. The
    // output must still be exact.
    convolver.stopThread (1000);
    ASSERT_FALSE (convolver.isThreadRunning());

    EXPECT_LT (relativeError (renderThreaded (convolver, x, 32), directConvolution (x, h), h), tolerance);
}

TEST (ThreadedConvolverThreads, SilentImpulseStillBecomesActive)
{
    juce::AudioBuffer<float> impulse (1, 3000);
    // An all-zero impulse.
    impulse.clear();

    ThreadedConvolver convolver (64, 8192, 0);
    convolver.loadImpulseResponse (impulse, 0, 3000);
    // A silent impulse still reaches the active state, and then produces pure silence.
    EXPECT_EQ (convolver.state.load(), ConvolverState::active);

    const auto y = renderThreaded (convolver, noise (20000, 24), 64);
    EXPECT_EQ (*std::max_element (y.begin(), y.end()), 0.0f);
    EXPECT_EQ (*std::min_element (y.begin(), y.end()), 0.0f);
}

TEST (ThreadedConvolverThreads, DeletingWhileATailStepRunsWaitsForItWithinTheStopLimit)
{
    // A long tail makes each background step take a while.
    auto impulse = toBuffer ({decayingNoise (48000 * 20, 25)});
    const auto x = noise (8192, 26);

    for (bool busy : {false, true})
    {
        auto convolver = std::make_unique<ThreadedConvolver> (512, 8192, 0);
        convolver->loadImpulseResponse (impulse, 0, impulse.getNumSamples());

        Signal y (x.size());
        if (busy)
            convolver->process (x.data(), y.data(), x.size()); // completes a tail block: a step starts

        const auto start = std::chrono::steady_clock::now();
        // Destroying the convolver stops its thread. The elapsed time shows whether the thread
        // ended on its own.
        convolver.reset();
        const auto elapsed = std::chrono::steady_clock::now() - start;

        // Past 1000 ms the thread would have been killed instead of ending by itself.
        EXPECT_LT (elapsed, std::chrono::milliseconds (1000)) << (busy ? "busy" : "idle");
    }
}

//==============================================================================
namespace
{
// Gives tests the engine's lock, to hold it the way a load does.
struct EngineProbe : public ROVUConvolver
{
    // Exposes the lock guarding the convolver list, so tests can hold it from another thread.
    const juce::CriticalSection& lock() const { return convolvers.getLock(); }
};

juce::dsp::ProcessSpec specFor (int maxBlock, int channels = 2)
{
    // The sample rate is 48 kHz. At that rate the 1440-sample crossfade expected below lasts 30
    // ms.
    return {48000.0, (juce::uint32)maxBlock, (juce::uint32)channels};
}

// With one nonzero sample, the convolution is the input times the gain. The crossfade tests can
// then predict their output sample by sample.
juce::AudioBuffer<float> unitImpulse (float gain = 1.0f, int length = 1)
{
    juce::AudioBuffer<float> impulse (1, length);
    impulse.clear();
    impulse.setSample (0, 0, gain);
    return impulse;
}

// Two channels of zeros, used as a pair that fades to silence.
juce::AudioBuffer<float> silentImpulse()
{
    juce::AudioBuffer<float> impulse (2, 100);
    impulse.clear();
    return impulse;
}

// Largest absolute difference of the first n samples of one channel from an expected array.
float maxDifference (const juce::AudioBuffer<float>& a, int chA, const float* expected, int n)
{
    float worst = 0.0f;
    for (int i = 0; i < n; ++i)
        worst = std::max (worst, std::abs (a.getSample (chA, i) - expected[i]));
    return worst;
}

// Largest magnitude over all channels within the first numSamples.
float peak (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    float p = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        p = std::max (p, buffer.getMagnitude (ch, 0, numSamples));
    return p;
}

// Runs the engine block by block over a stereo signal and returns the output.
std::vector<Signal> renderEngine (ROVUConvolver& engine, const std::vector<Signal>& input, int block,
                                  const std::function<void (size_t)>& beforeBlock = {})
{
    // The output starts as a copy of the input, only for its shape. Every sample is overwritten
    // below.
    auto output = input;
    juce::AudioBuffer<float> buffer ((int)input.size(), block);

    for (size_t pos = 0; pos < input.front().size(); pos += (size_t)block)
    {
        // The last block may be shorter. The buffer keeps its full size, and n tells the engine
        // how much is valid.
        const int n = (int)std::min ((size_t)block, input.front().size() - pos);
        // Called before the block's input is copied, so a test can load an impulse exactly at a
        // block boundary.
        if (beforeBlock)
            beforeBlock (pos);
        for (size_t ch = 0; ch < input.size(); ++ch)
            buffer.copyFrom ((int)ch, 0, input[ch].data() + pos, n);
        engine.process (buffer, n);
        for (size_t ch = 0; ch < input.size(); ++ch)
            std::copy (buffer.getReadPointer ((int)ch), buffer.getReadPointer ((int)ch) + n,
                       output[ch].begin() + (std::ptrdiff_t)pos);
    }
    return output;
}
} // namespace

TEST (ConvolutionEngine, BlockSizesFollowTheMaximumHostBlock)
{
    struct Case
    {
        int maxBlock, head, tail;
    };
    // The table expects the head at the host block rounded to a power of two (at least 1). The
    // tail stays 16384 until the head reaches it, then doubles it: 6000 gives 8192 and 16384, and
    // 10000 gives 16384 and 32768.
    for (const auto& c :
         {Case{0, 1, 16384}, Case{1, 1, 16384}, Case{128, 128, 16384}, Case{256, 256, 16384}, Case{512, 512, 16384},
          Case{4096, 4096, 16384}, Case{6000, 8192, 16384}, Case{10000, 16384, 32768}})
    {
        ROVUConvolver engine;
        engine.prepare (specFor (c.maxBlock));
        EXPECT_EQ (engine.getHeadBlockSize(), c.head) << c.maxBlock;
        EXPECT_EQ (engine.getTailBlockSize(), c.tail) << c.maxBlock;
    }
}

TEST (ConvolutionEngine, DoesNothingBeforePrepare)
{
    ROVUConvolver engine;
    auto impulse = unitImpulse (0.5f);
    // A load before prepare creates no convolvers.
    engine.loadImpulseResponse (impulse);
    EXPECT_EQ (engine.getNumConvolvers(), 0);

    const auto x = noise (256, 30);
    auto buffer = toBuffer ({x, x});
    // With 0 samples and no prepare, the buffer must come back unchanged. Channel 1 is compared
    // bit for bit with x.
    engine.process (buffer, 0);
    EXPECT_EQ (maxDifference (buffer, 1, x.data(), 256), 0.0f);
}

TEST (ConvolutionEngine, SilenceBufferIsZeroedBeforeItIsConvolved)
{
    ROVUConvolver engine;
    engine.prepare (specFor (256));
    auto impulse = unitImpulse (0.5f);
    engine.loadImpulseResponse (impulse);

    // Whatever was left in it (here DC), the engine hears silence: the output holds nothing.
    for (const int n : {256, 100})
    {
        for (int ch = 0; ch < engine.silenceBuffer.getNumChannels(); ++ch)
            juce::FloatVectorOperations::fill (engine.silenceBuffer.getWritePointer (ch), 1.0f, n);

        engine.process (engine.silenceBuffer, n);
        // The result must be zero: the engine clears this buffer before convolving it, both for a
        // full block and for a shorter one.
        EXPECT_EQ (peak (engine.silenceBuffer, n), 0.0f) << n;
    }
}

TEST (ConvolutionEngine, IsSilentWithoutImpulseAndIgnoresEmptyOnes)
{
    ROVUConvolver engine;
    engine.prepare (specFor (256));

    juce::AudioBuffer<float> empty (2, 0);
    // An impulse with zero samples creates no convolvers.
    engine.loadImpulseResponse (empty);
    EXPECT_EQ (engine.getNumConvolvers(), 0);

    auto buffer = toBuffer ({noise (256, 31), noise (256, 32)});
    engine.process (buffer, 256);
    // With no impulse loaded, the engine outputs silence rather than passing the input through.
    EXPECT_EQ (peak (buffer, 256), 0.0f);
}

TEST (ConvolutionEngine, ConvolvesEachChannelWithItsOwnImpulseChannel)
{
    // 20000 samples reach the background stage of an 8192 tail.
    const int length = 20000; // reaches the background stage of a 8192 tail
    const auto hLeft = decayingNoise (length, 33);
    const auto hRight = decayingNoise (length, 34);
    const std::vector<Signal> x{burstInput (length, 8192, 35), burstInput (length, 8192, 36)};

    ROVUConvolver engine;
    engine.prepare (specFor (128));
    auto impulse = toBuffer ({hLeft, hRight});
    engine.loadImpulseResponse (impulse);
    // One active convolver per impulse channel.
    EXPECT_EQ (engine.getNumConvolversInState (ConvolverState::active), 2);

    const auto y = renderEngine (engine, x, 128);
    EXPECT_LT (relativeError (y[0], directConvolution (x[0], hLeft), hLeft), tolerance);
    EXPECT_LT (relativeError (y[1], directConvolution (x[1], hRight), hRight), tolerance);
}

TEST (ConvolutionEngine, MonoImpulseFeedsBothChannels)
{
    const auto h = decayingNoise (3000, 37);
    const std::vector<Signal> x{noise (12000, 38), noise (12000, 39)};

    ROVUConvolver engine;
    engine.prepare (specFor (100));
    // A one-channel impulse. Both output channels must be its convolution with their own input.
    auto impulse = toBuffer ({h});
    engine.loadImpulseResponse (impulse);

    const auto y = renderEngine (engine, x, 100);
    EXPECT_LT (relativeError (y[0], directConvolution (x[0], h), h), tolerance);
    EXPECT_LT (relativeError (y[1], directConvolution (x[1], h), h), tolerance);
}

TEST (ConvolutionEngine, ProcessesTheWholeBufferWhenNumSamplesIsZero)
{
    ROVUConvolver engine;
    engine.prepare (specFor (64));
    auto impulse = unitImpulse (0.5f);
    engine.loadImpulseResponse (impulse);

    const auto x = noise (64, 40);
    auto buffer = toBuffer ({x, x});
    // A count of 0 means the whole 64-sample buffer, so every sample is scaled by 0.5.
    engine.process (buffer, 0);

    Signal half (64);
    std::transform (x.begin(), x.end(), half.begin(), [] (float v) { return 0.5f * v; });
    EXPECT_LT (maxDifference (buffer, 0, half.data(), 64), 1.0e-6f);
    EXPECT_LT (maxDifference (buffer, 1, half.data(), 64), 1.0e-6f);
}

// Sparse noise, bursts of 1500 samples every 6000: the direct convolution stays cheap.
Signal bursts (size_t length, unsigned seed)
{
    // Only samples where i % 6000 < 1500 stay nonzero, a quarter of them, which directConvolution
    // then skips.
    auto x = noise (length, seed, 0.5f);
    for (size_t i = 0; i < length; ++i)
        if (i % 6000 >= 1500)
            x[i] = 0.0f;
    return x;
}

// The gain of the pair coming in at sample k of a crossfade of the given length; the pair going out
// has 1 minus it.
double incomingGain (size_t k, int length)
{
    // A raised-cosine ramp that starts one step in. For a length of 1440, k = 0 gives almost 0, k
    // = 719 gives level 0.5 and so gain 0.5, and k ≥ 1439 gives 1.
    const double level = std::min (1.0, (double)(k + 1) / (double)length);
    return 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * level);
}

// x convolved with a until swapAt, then crossfaded into x convolved with b, both with all of x.
std::vector<double> swappedConvolution (const Signal& x, const Signal& a, const Signal& b, size_t swapAt, int fade)
{
    // Both convolutions run over the whole input, so the new pair is expected to sound as if it
    // had heard all earlier input.
    auto y = directConvolution (x, a);
    const auto yb = directConvolution (x, b);
    for (size_t i = swapAt; i < y.size(); ++i)
    {
        const double g = incomingGain (i - swapAt, fade);
        y[i] = (1.0 - g) * y[i] + g * yb[i];
    }
    return y;
}

TEST (ConvolutionEngine, ReplacedImpulseCrossfadesIntoTheNewOneAsIfItHadAlwaysRun)
{
    struct Case
    {
        int block;
        size_t impulseLength; // 34000 reaches the background stage of a 16384 tail
        size_t swapAt;        // a block boundary
    };

    // Each swap point is a multiple of its block: 20480 = 40 · 512, 40000 = 625 · 64 and 12000 =
    // 120 · 100.
    for (const auto& c : {Case{512, 3000, 20480}, Case{64, 34000, 40000}, Case{100, 5000, 12000}})
    {
        SCOPED_TRACE (c.block);
        const size_t length = c.swapAt + 20000;
        const std::vector<Signal> x{bursts (length, 60), bursts (length, 61)};
        const std::vector<Signal> a{decayingNoise (c.impulseLength, 62), decayingNoise (c.impulseLength, 63)};
        const std::vector<Signal> b{decayingNoise (c.impulseLength, 64), decayingNoise (c.impulseLength, 65)};

        ROVUConvolver engine;
        engine.prepare (specFor (c.block));
        auto first = toBuffer (a);
        auto second = toBuffer (b);
        engine.loadImpulseResponse (first);

        const auto y = renderEngine (engine, x, c.block,
                                     [&] (size_t pos)
                                     {
                                         // The second response is loaded before the block that
                                         // starts at swapAt, so the crossfade begins at that
                                         // sample.
                                         if (pos == c.swapAt)
                                             engine.loadImpulseResponse (second);
                                     });

        const int fade = engine.getCrossfadeLength();
        // 1440 samples, 30 ms at the prepared 48 kHz.
        EXPECT_EQ (fade, 1440);

        for (size_t ch = 0; ch < 2; ++ch)
            EXPECT_LT (relativeError (y[ch], swappedConvolution (x[ch], a[ch], b[ch], c.swapAt, fade), b[ch]),
                       tolerance)
                << ch;

        // After the fade, the old pair is done and the new pair is active, two convolvers each.
        EXPECT_EQ (engine.getNumConvolversInState (ConvolverState::done), 2);
        EXPECT_EQ (engine.getNumConvolversInState (ConvolverState::active), 2);
    }
}

TEST (ConvolutionEngine, SameResponseLoadedAgainKeepsThePairThatPlaysIt)
{
    const int n = 256;
    const auto h = decayingNoise (4000, 66);
    const std::vector<Signal> x{bursts (30000, 67), bursts (30000, 68)};

    ROVUConvolver engine;
    engine.prepare (specFor (n));
    auto impulse = toBuffer ({h});
    engine.loadImpulseResponse (impulse);

    const auto y = renderEngine (engine, x, n,
                                 [&] (size_t pos)
                                 {
                                     if (pos == 10240)
                                     {
                                         auto copy = toBuffer ({h});
                                         // A fresh buffer with the same contents, not the same
                                         // object. The engine still recognises it and keeps the
                                         // pair already playing.
                                         engine.loadImpulseResponse (copy);
                                     }
                                 });

    // Both loads are counted, yet there are still only two convolvers and the output is h
    // throughout with no crossfade.
    EXPECT_EQ (engine.getLoadCount(), 2u);
    EXPECT_EQ (engine.getNumConvolvers(), 2);
    EXPECT_LT (relativeError (y[0], directConvolution (x[0], h), h), tolerance);
}

TEST (ConvolutionEngine, LoadsBeforeABlockCrossfadeIntoTheLastAndTheNextLoadDeletesTheRest)
{
    const int n = 128;
    ROVUConvolver engine;
    engine.prepare (specFor (n));

    auto a = unitImpulse (1.0f);
    auto b = unitImpulse (0.5f);
    auto c = unitImpulse (0.25f);
    engine.loadImpulseResponse (a);
    engine.loadImpulseResponse (b);
    engine.loadImpulseResponse (c);

    // The first plays at once; the second was never heard and gives way to the third.
    EXPECT_EQ (engine.getNumConvolvers(), 6);
    EXPECT_EQ (engine.getNumConvolversInState (ConvolverState::active), 2);
    EXPECT_EQ (engine.getNumConvolversInState (ConvolverState::done), 2);
    EXPECT_EQ (engine.getNumConvolversInState (ConvolverState::entering), 2);

    const int fade = engine.getCrossfadeLength();
    const auto x = noise ((size_t)(fade + 4 * n), 42);
    const auto y = renderEngine (engine, {x, x}, n);

    for (size_t i = 0; i < x.size(); ++i)
    {
        const double g = incomingGain (i, fade);
        // A unit impulse ignores history, so the expected output is (1 − g) times a's gain 1 plus
        // g times c's 0.25, times x.
        ASSERT_NEAR (y[1][i], ((1.0 - g) + 0.25 * g) * x[i], 1.0e-5) << i;
    }

    // After the fade, a is done as well, which makes four done convolvers.
    EXPECT_EQ (engine.getNumConvolversInState (ConvolverState::done), 4);

    auto d = unitImpulse (0.125f);
    engine.loadImpulseResponse (d);
    // The next load deletes the four done convolvers, leaving c active and d entering.
    EXPECT_EQ (engine.getNumConvolvers(), 4);
    EXPECT_EQ (engine.getNumConvolversInState (ConvolverState::active), 2);
    EXPECT_EQ (engine.getNumConvolversInState (ConvolverState::entering), 2);
}

TEST (ConvolutionEngine, MonoBufferRunsTheLeftConvolverAndStillRetiresTheRight)
{
    const int n = 64;
    ROVUConvolver engine;
    engine.prepare (specFor (n));

    auto a = unitImpulse (2.0f);
    auto b = silentImpulse();
    // The second load is silent, so the output is a's gain 2 fading out.
    engine.loadImpulseResponse (a);
    engine.loadImpulseResponse (b);

    const int fade = engine.getCrossfadeLength();
    const auto x = noise ((size_t)(fade + n), 43);
    // A one-channel buffer, so only the left convolvers process.
    const auto y = renderEngine (engine, {x}, n);

    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR (y[0][i], 2.0 * (1.0 - incomingGain (i, fade)) * x[i], 1.0e-5) << i;

    // The right convolver of the old pair never ran, yet it is retired as done along with the
    // left.
    EXPECT_EQ (engine.getNumConvolversInState (ConvolverState::done), 2);
}

TEST (ConvolutionEngine, BlockLongerThanPreparedIsProcessedWhole)
{
    ROVUConvolver engine;
    engine.prepare (specFor (64));
    auto impulse = toBuffer ({decayingNoise (1000, 44)});
    engine.loadImpulseResponse (impulse);

    const std::vector<Signal> x{noise (3000, 45), noise (3000, 46)};
    // 1000-sample blocks against a 64-sample preparation.
    const auto y = renderEngine (engine, x, 1000);
    // The reference is read back from the impulse buffer actually loaded.
    const Signal h (impulse.getReadPointer (0), impulse.getReadPointer (0) + 1000);
    EXPECT_LT (relativeError (y[0], directConvolution (x[0], h), h), tolerance);
}

TEST (ConvolutionEngineThreads, BlockWhileALoadHoldsTheLockPlaysTheNewestPairOrSilence)
{
    const int n = 128;
    EngineProbe engine;
    engine.prepare (specFor (n));
    const auto x = noise ((size_t)n, 47);

    // Holds the engine's lock while another thread processes a block. If process waited for the
    // lock, join would never return, since the lock is released only after it.
    auto processWhileLocked = [&]
    {
        auto buffer = toBuffer ({x, x});
        const juce::ScopedLock held (engine.lock());
        std::thread audio ([&] { engine.process (buffer, n); });
        audio.join();
        return buffer;
    };

    auto before = processWhileLocked();
    // Before any load there is no pair to play, so the locked block is silent.
    EXPECT_EQ (peak (before, n), 0.0f) << "no pair to fall back on";

    auto left = toBuffer ({decayingNoise (500, 48)});
    auto impulse = juce::AudioBuffer<float> (2, 500);
    impulse.copyFrom (0, 0, left, 0, 0, 500);
    impulse.clear (1, 0, 500);
    // The right channel is a single 0.75 sample, so its expected output is 0.75 times the block.
    impulse.setSample (1, 0, 0.75f);
    engine.loadImpulseResponse (impulse);

    // The new pair starts with the block the engine heard before it, as if it had always run.
    auto during = processWhileLocked();
    Signal h (left.getReadPointer (0), left.getReadPointer (0) + 500);
    // The engine heard x in the first block, so the new pair's history is x followed by x. Its
    // output for this block is samples n to 2n − 1 of that convolution.
    Signal twice (x);
    twice.insert (twice.end(), x.begin(), x.end());
    const auto expectedLeft = directConvolution (twice, h);
    for (int i = 0; i < n; ++i)
    {
        ASSERT_NEAR (during.getSample (0, i), expectedLeft[(size_t)(n + i)], 1.0e-4) << i;
        ASSERT_NEAR (during.getSample (1, i), 0.75f * x[(size_t)i], 1.0e-5) << i;
    }
}

// A second load while the first one's crossfade runs, and blocks played while a load holds the lock:
// whatever plays fades out as one mixture, each pair keeping its share of it, under the newest pair,
// and a block on the fallback path carries every fade on where it stands.
TEST (ConvolutionEngineThreads, OverlappingSwapsAndLockedBlocksCrossfadeFromWhatPlays)
{
    const int n = 128;
    // b loads at 1280 and c at 1792, 512 samples into b's 1440-sample fade.
    const size_t secondAt = 10 * n, thirdAt = 14 * n;

    // Blocks played under the lock: the very first, one in b's fade, and two in c's fade.
    for (const size_t lockedAt : {(size_t)0, 12 * (size_t)n, 15 * (size_t)n, 16 * (size_t)n})
    {
        SCOPED_TRACE (lockedAt);
        EngineProbe engine;
        engine.prepare (specFor (n));
        const int fade = engine.getCrossfadeLength();
        auto a = unitImpulse (1.0f);
        auto b = unitImpulse (0.5f);
        auto c = unitImpulse (0.25f);
        engine.loadImpulseResponse (a);

        // The run rounds thirdAt + fade down to whole blocks and adds four more. With fade 1440
        // that is 3200 + 512 = 3712 samples.
        const size_t length = (thirdAt + (size_t)fade) / (size_t)n * (size_t)n + 4 * (size_t)n;
        const auto x = noise (length, 49);
        juce::AudioBuffer<float> buffer (2, n);
        Signal y (length);

        for (size_t pos = 0; pos < length; pos += (size_t)n)
        {
            if (pos == secondAt)
                engine.loadImpulseResponse (b);

            if (pos == thirdAt)
                engine.loadImpulseResponse (c);

            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, x.data() + pos, n);

            if (pos == lockedAt)
            {
                const juce::ScopedLock held (engine.lock());
                std::thread audio ([&] { engine.process (buffer, n); });
                audio.join();
            }
            else
            {
                engine.process (buffer, n);
            }

            // Only the right channel is recorded. The left gets the same input and the same unit
            // impulses.
            std::copy_n (buffer.getReadPointer (1), n, y.begin() + (std::ptrdiff_t)pos);
        }

        // b comes in over a from secondAt; from thirdAt the mixture of the two, as it stood, goes under c.
        const double bShare = incomingGain (thirdAt - secondAt - 1, fade);
        double worst = 0.0;
        size_t worstAt = 0;

        for (size_t i = 0; i < length; ++i)
        {
            double gain = 1.0;

            if (i >= thirdAt)
            {
                const double g = incomingGain (i - thirdAt, fade);
                // The frozen mixture of a (gain 1) and b (gain 0.5) fades out as one, while c
                // (gain 0.25) comes in.
                gain = (1.0 - g) * ((1.0 - bShare) + 0.5 * bShare) + 0.25 * g;
            }
            else if (i >= secondAt)
            {
                const double g = incomingGain (i - secondAt, fade);
                gain = (1.0 - g) + 0.5 * g;
            }

            // The locked blocks are judged by the same curve, so their fades must carry on without
            // a jump.
            if (const double error = std::abs (y[i] - gain * x[i]); error > worst)
            {
                worst = error;
                worstAt = i;
            }
        }

        EXPECT_LT (worst, 1.0e-5) << "at sample " << worstAt;
    }
}

// One output sample of the direct convolution of x with h.
double directAt (const Signal& x, const Signal& h, size_t i)
{
    // Cost is min(i + 1, h.size()) products, so checking a window is cheap even deep into a long
    // input.
    double sum = 0.0;
    for (size_t k = 0; k <= i && k < h.size(); ++k)
        sum += (double)h[k] * x[i - k];
    return sum;
}

TEST (ConvolutionEngineThreads, SwapWhileAudioRunsAllocatesNothingAndEndsOnTheNewResponse)
{
    const int n = 128;
    // Blocks go on until the new pair has taken over, however long the load takes on a slow build;
    // a window before the load and one after the takeover are checked against direct convolution.
    const size_t maxLength = 480000, loadAt = 24576, window = 4096;
    const std::vector<Signal> x{bursts (maxLength, 70), bursts (maxLength, 71)};
    const auto a = decayingNoise (20000, 72);
    const auto b = decayingNoise (20000, 73);

    ROVUConvolver engine;
    engine.prepare (specFor (n));
    auto first = toBuffer ({a});
    auto second = toBuffer ({b});
    engine.loadImpulseResponse (first);

    // The load runs while blocks go on at four times real time, so the new pair has input to catch up.
    std::atomic<bool> loaded{false};
    std::thread loader;
    size_t settledFrom = 0, allocations = 0, pos = 0;
    juce::AudioBuffer<float> buffer (2, n);
    std::vector<Signal> y (2, Signal (maxLength));
    const auto start = std::chrono::steady_clock::now();

    // Runs until a full window after the takeover, or until the input ends if the takeover never
    // comes.
    for (; pos + (size_t)n <= maxLength && (settledFrom == 0 || pos < settledFrom + window); pos += (size_t)n)
    {
        if (pos == loadAt)
            loader = std::thread (
                [&]
                {
                    engine.loadImpulseResponse (second);
                    loaded = true;
                });

        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, x[(size_t)ch].data() + pos, n);

        {
            // Only the process call is inside the counter's scope. The loader thread's allocations
            // are not counted.
            const ScopedAllocationCounter counter;
            engine.process (buffer, n);
            allocations += counter.count();
        }

        for (int ch = 0; ch < 2; ++ch)
            std::copy_n (buffer.getReadPointer (ch), n, y[(size_t)ch].begin() + (std::ptrdiff_t)pos);

        // Settled once the load has returned and the old pair's two convolvers are done. Checking
        // starts at the next block.
        if (settledFrom == 0 && loaded.load() && engine.getNumConvolversInState (ConvolverState::done) == 2)
            settledFrom = pos + (size_t)n;

        // Each block waits for its real-time deadline divided by four. 128 samples at 48 kHz take
        // 2.67 ms, so a block is due every 0.67 ms.
        std::this_thread::sleep_until (
            start + std::chrono::microseconds ((long long)((double)(pos + (size_t)n) * 1.0e6 / 48000.0 / 4.0)));
    }

    // Joined before the checks. The loop cannot end before settling unless the input runs out.
    loader.join();
    EXPECT_EQ (allocations, 0u);
    ASSERT_GT (settledFrom, 0u) << "the new pair never took over";
    ASSERT_GE (pos, settledFrom + window);

    for (size_t ch = 0; ch < 2; ++ch)
    {
        double worstBefore = 0.0, worstAfter = 0.0;

        // The window before the load covers samples 20480 to 24575 and must be a's response alone.
        for (size_t i = loadAt - window; i < loadAt; ++i)
            worstBefore = std::max (worstBefore, std::abs ((double)y[ch][i] - directAt (x[ch], a, i)));
        for (size_t i = settledFrom; i < settledFrom + window; ++i)
            worstAfter = std::max (worstAfter, std::abs ((double)y[ch][i] - directAt (x[ch], b, i)));

        EXPECT_LT (worstBefore / norm (a), tolerance) << ch;
        EXPECT_LT (worstAfter / norm (b), tolerance) << ch << ", from sample " << settledFrom;
    }
}

TEST (ConvolutionEngineThreads, LoaderAndAudioThreadRunTogether)
{
    const int block = 128;
    const double sampleRate = 48000.0;
    // 30 s at 48 kHz is 1,440,000 samples, or 11250 blocks of 128.
    const int totalBlocks = (int)(30.0 * sampleRate) / block;

    EngineProbe engine;
    engine.prepare (specFor (block));

    std::atomic<bool> finished{false};
    std::atomic<int> loads{0};

    // Loads random impulses, mono or stereo, short or past the background stage.
    std::thread loader (
        [&]
        {
            std::mt19937 rng (50);
            std::uniform_int_distribution<int> lengthDist (1, 30000);
            while (!finished.load())
            {
                const int channels = 1 + (int)(rng() % 2);
                juce::AudioBuffer<float> impulse (channels, lengthDist (rng));
                for (int ch = 0; ch < channels; ++ch)
                {
                    const auto h = decayingNoise ((size_t)impulse.getNumSamples(), (unsigned)rng());
                    impulse.copyFrom (ch, 0, h.data(), (int)h.size());
                    // Scaled to 0.01, which keeps the output of the noise input small.
                    impulse.applyGain (ch, 0, impulse.getNumSamples(), 0.01f);
                }
                engine.loadImpulseResponse (impulse);
                ++loads;
                // Waits 1 to 4 ms between loads.
                std::this_thread::sleep_for (std::chrono::milliseconds (1 + rng() % 4));
            }
        });

    // Holds the lock now and then, as a long load would, so the audio thread's try-lock fails.
    std::thread blocker (
        [&]
        {
            while (!finished.load())
            {
                {
                    const juce::ScopedLock held (engine.lock());
                    // Holds the lock for 500 µs in about every 2.5 ms, so some audio blocks meet a
                    // held lock.
                    std::this_thread::sleep_for (std::chrono::microseconds (500));
                }
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });

    // 30 s of noise at about ten times real time.
    juce::AudioBuffer<float> buffer (2, block);
    std::mt19937 rng (51);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    float worst = 0.0f;
    bool finite = true;
    const auto start = std::chrono::steady_clock::now();

    for (int b = 0; b < totalBlocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                buffer.setSample (ch, i, dist (rng));

        engine.process (buffer, block);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
            {
                const float v = buffer.getSample (ch, i);
                finite = finite && std::isfinite (v);
                worst = std::max (worst, std::abs (v));
            }

        // b · block · 1e5 / rate µs is a tenth of real time. A 128-sample block is due every 267
        // µs instead of 2667.
        const auto due = start + std::chrono::microseconds ((long long)(b * block * 1.0e5 / sampleRate));
        std::this_thread::sleep_until (due);
    }

    finished.store (true);
    loader.join();
    blocker.join();

    EXPECT_TRUE (finite);
    EXPECT_LT (worst, 50.0f); // each impulse sums to well below this in absolute value
    // At least ten loads must happen during the run, so the swaps really overlap the audio.
    EXPECT_GE (loads.load(), 10);
}

TEST (ConvolutionEngineThreads, DestroyingWhileBackgroundStepsRunReturnsPromptly)
{
    const int block = 512;
    auto engine = std::make_unique<ROVUConvolver>();
    engine->prepare (specFor (block));

    // Each channel is 480,000 samples long, so background steps are slow.
    auto impulse = toBuffer ({decayingNoise (48000 * 10, 52), decayingNoise (48000 * 10, 53)});
    engine->loadImpulseResponse (impulse);
    // The same buffer twice: the second load keeps the playing pair rather than adding one.
    engine->loadImpulseResponse (impulse);

    // Ends exactly on a tail block, so the active pair's background steps have just started.
    auto buffer = toBuffer ({noise (8192, 54), noise (8192, 55)});
    for (int pos = 0; pos < 8192; pos += block)
    {
        // A view onto the shared buffer starting at pos, so each block reads its own part without
        // copying.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, pos, block);
        engine->process (view, block);
    }

    const auto start = std::chrono::steady_clock::now();
    // Destroys the engine and its convolvers. This must return within a second even while tail
    // steps are running.
    engine.reset();
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (1000));
}

namespace
{
std::vector<int> threadsOfThisProcess()
{
    std::vector<int> ids;

    // On Linux each entry of /proc/self/task is a directory named by a thread id.
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        ids.push_back (task.getFileName().getIntValue());

    // Sorted so that set_difference can find the new threads.
    std::sort (ids.begin(), ids.end());
    return ids;
}
} // namespace

// The tail's threads keep up beside busy processes: real-time just below an audio thread that is
// real-time, normal scheduling beside one that is not; never a class below normal.
TEST (ConvolutionEngineThreads, TailThreadsRunJustBelowTheAudioThread)
{
    auto impulse = toBuffer ({decayingNoise (48000, 56), decayingNoise (48000, 57)});
    const auto input = noise (256, 58);

    // A first load starts whatever it starts once per process.
    {
        ROVUConvolver first;
        first.prepare (specFor (256));
        first.loadImpulseResponse (impulse);
    }

    for (const bool realtime : {false, true})
    {
        const auto before = threadsOfThisProcess();
        ROVUConvolver engine;
        engine.prepare (specFor (256));
        engine.loadImpulseResponse (impulse);

        // The pair's two threads; a helper of the load may take a moment to vanish.
        std::vector<int> workers;

        // Retries every 5 ms for up to about 1 s until exactly two new threads remain.
        for (int attempt = 0; attempt < 200 && (attempt == 0 || workers.size() != 2); ++attempt)
        {
            if (attempt > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (5));

            const auto after = threadsOfThisProcess();
            workers.clear();
            std::set_difference (after.begin(), after.end(), before.begin(), before.end(),
                                 std::back_inserter (workers));
        }

        ASSERT_EQ (workers.size(), 2u);

        bool granted = true;
        std::thread audio (
            [&]
            {
                if (realtime)
                {
                    sched_param param{};
                    // The audio thread asks for SCHED_FIFO at priority 40. The tail threads are
                    // expected below that.
                    param.sched_priority = 40;
                    granted = pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) == 0;
                }

                // Four tail blocks: both threads have been woken for a step.
                juce::AudioBuffer<float> block (2, 256);

                // 4 · 16384 / 256 = 256 blocks, or 65536 samples: four tail blocks of the 16384
                // tail used for a 256 host block.
                for (int i = 0; i < 4 * 16384 / 256; ++i)
                {
                    for (int c = 0; c < 2; ++c)
                        block.copyFrom (c, 0, input.data(), 256);

                    engine.process (block, 256);
                }
            });
        audio.join();

        // Without rights to real-time scheduling, the real-time case has nothing to check.
        if (realtime && !granted)
            continue; // no real-time rights here

        for (const int id : workers)
        {
            sched_param param{};
            // The reset-on-fork flag is masked out so the plain policy can be compared.
            const int policy = sched_getscheduler (id) & ~SCHED_RESET_ON_FORK;
            ASSERT_EQ (sched_getparam (id, &param), 0);

            if (realtime)
            {
                EXPECT_EQ (policy, SCHED_FIFO);
                EXPECT_GE (param.sched_priority, 1);
                // Real-time, but strictly below the audio thread's priority of 40.
                EXPECT_LT (param.sched_priority, 40);
            }
            else
            {
                // Beside a normal audio thread, the tail threads use normal scheduling.
                EXPECT_EQ (policy, SCHED_OTHER);
            }
        }
    }
}
