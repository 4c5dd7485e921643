#include "RealFft.h"

#include <fftw3.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define SORV_FFT_SSE 1
#endif

#include "../CpuFeatures.h"

#if SORV_AVX2_PATHS
#include <immintrin.h>
#endif

namespace
{
// Arrays from half a huge page on (the spectra of the far and long stages) are laid out on huge pages
// where the system offers them: touching them for the first time then costs one page fault per 2 MB
// instead of per 4 kB, and streaming through them misses the TLB far less often.
constexpr size_t hugePageBytes = size_t{2} << 20;

size_t alignmentFor (size_t numFloats) noexcept
{
    return numFloats * sizeof (float) >= hugePageBytes / 2 ? hugePageBytes : AlignedFloats::alignment;
}

// Arrays from this size on are zeroed in two halves side by side: the first touch of fresh memory costs
// a page fault per page, which two threads take in about half the time.
constexpr size_t sideBySideClearBytes = size_t{8} << 20;

void clearBytes (void* data, size_t bytes)
{
    auto* bytePtr = static_cast<char*> (data);

    if (bytes < sideBySideClearBytes)
    {
        std::memset (bytePtr, 0, bytes);
        return;
    }

    const size_t half = bytes / 2 / hugePageBytes * hugePageBytes;
    std::thread helper;

    try
    {
        helper = std::thread ([bytePtr, half] { std::memset (bytePtr, 0, half); });
    }
    catch (const std::system_error&)
    {
        std::memset (bytePtr, 0, half);
    }

    std::memset (bytePtr + half, 0, bytes - half);

    if (helper.joinable())
        helper.join();
}
} // namespace

AlignedFloats::AlignedFloats (size_t numFloats) : count (numFloats)
{
    if (numFloats > 0)
    {
        const auto align = alignmentFor (numFloats);
        const auto bytes = (numFloats * sizeof (float) + align - 1) / align * align;
        ptr = static_cast<float*> (::operator new (bytes, std::align_val_t (align)));

#if defined(MADV_HUGEPAGE)
        if (align == hugePageBytes)
            madvise (ptr, bytes, MADV_HUGEPAGE);
#endif

        clearBytes (ptr, bytes);
    }
}

AlignedFloats::~AlignedFloats()
{
    if (ptr != nullptr)
        ::operator delete (ptr, std::align_val_t (alignmentFor (count)));
}

AlignedFloats::AlignedFloats (AlignedFloats&& other) noexcept
    : ptr (std::exchange (other.ptr, nullptr)), count (std::exchange (other.count, 0))
{
}

AlignedFloats& AlignedFloats::operator= (AlignedFloats&& other) noexcept
{
    if (this != &other)
    {
        AlignedFloats old (std::move (*this));
        ptr = std::exchange (other.ptr, nullptr);
        count = std::exchange (other.count, 0);
    }
    return *this;
}

void AlignedFloats::clear() noexcept
{
    if (ptr != nullptr)
        std::memset (ptr, 0, count * sizeof (float));
}

std::mutex& fftwPlannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

namespace
{
// A real transform of size N runs as a complex one of size M = N / 2 on the even samples as real and
// the odd ones as imaginary parts, with one pass that splits the two spectra apart (and one that joins
// them before the inverse). FFTW's estimated complex plans run this faster than its estimated real
// ones at every size the convolvers use, and an estimated plan is made at once and is the same on
// every run.
struct PlanPair
{
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
    const float* twiddles = nullptr; // e^(-2 pi i k / N) for k <= M / 2, as (re, im) pairs
};

// Plans live until the process ends; there is one pair per FFT size ever used.
class PlanCache
{
public:
    ~PlanCache()
    {
        const std::lock_guard<std::mutex> lock (fftwPlannerMutex());
        for (auto& entry : plans)
        {
            fftwf_destroy_plan (entry.second.pair.forward);
            fftwf_destroy_plan (entry.second.pair.inverse);
        }
    }

    PlanPair get (int size)
    {
        const std::lock_guard<std::mutex> lock (fftwPlannerMutex());

        if (auto found = plans.find (size); found != plans.end())
            return found->second.pair;

        const int half = size / 2;

        // Planning arrays are aligned like every array the plans will run on.
        AlignedFloats a ((size_t)half * 2);
        AlignedFloats b ((size_t)half * 2);
        auto* ca = reinterpret_cast<fftwf_complex*> (a.data());
        auto* cb = reinterpret_cast<fftwf_complex*> (b.data());

        Entry entry;
        entry.twiddles = AlignedFloats ((size_t)(half / 2 + 1) * 2);

        for (int k = 0; k <= half / 2; ++k)
        {
            const double angle = -2.0 * 3.14159265358979323846 * (double)k / (double)size;
            entry.twiddles.data()[2 * k] = (float)std::cos (angle);
            entry.twiddles.data()[2 * k + 1] = (float)std::sin (angle);
        }

        entry.pair.forward = fftwf_plan_dft_1d (half, ca, cb, FFTW_FORWARD, FFTW_ESTIMATE);
        entry.pair.inverse = fftwf_plan_dft_1d (half, ca, cb, FFTW_BACKWARD, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
        entry.pair.twiddles = entry.twiddles.data();
        assert (entry.pair.forward != nullptr && entry.pair.inverse != nullptr);

        const PlanPair pair = entry.pair;
        plans.emplace (size, std::move (entry));
        return pair;
    }

private:
    struct Entry
    {
        PlanPair pair;
        AlignedFloats twiddles;
    };

    std::map<int, Entry> plans;
};

PlanCache& planCache()
{
    static PlanCache cache;
    return cache;
}
} // namespace

RealFft::RealFft (int fftSize) : size (fftSize)
{
    assert (size >= 2 && (size & (size - 1)) == 0);
    const auto pair = planCache().get (size);
    forwardPlan = pair.forward;
    inversePlan = pair.inverse;
    twiddles = pair.twiddles;
}

namespace
{
// Both passes work on the pairs k, M - k for 0 < k <= M / 2. With a = X[k], b = conj X[M - k], v the
// twiddle w^k (or its conjugate) and c a rotation i r:
//   s = alpha (a + b),  u = c v (a - b),  X[k] <- s + u,  X[M - k] <- conj (s - u).
struct PairStep
{
    bool conjugateTwiddle;
    float alpha;
    float r;
};

#if SORV_AVX2_PATHS
__attribute__ ((target ("avx2,fma"))) inline __m256 reverseFour (__m256 v) noexcept
{
    const __m256 halvesSwapped = _mm256_permute2f128_ps (v, v, 1);
    return _mm256_shuffle_ps (halvesSwapped, halvesSwapped, _MM_SHUFFLE (1, 0, 3, 2));
}

// Four complex values per register, while k .. k + 3 and their partners lie apart; returns the first k
// left.
__attribute__ ((target ("avx2,fma"))) size_t pairStepsAvx2 (float* x, const float* w, size_t m, size_t k,
                                                            const PairStep& step) noexcept
{
    const __m256 negImag = _mm256_set_ps (-0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f);
    const __m256 twiddleSigns = step.conjugateTwiddle ? negImag : _mm256_setzero_ps();
    const __m256 alpha = _mm256_set1_ps (step.alpha);
    const __m256 rotation = _mm256_set_ps (step.r, -step.r, step.r, -step.r, step.r, -step.r, step.r, -step.r);

    for (; 2 * k + 6 < m; k += 4)
    {
        float* partners = x + 2 * (m - k - 3);
        const __m256 a = _mm256_loadu_ps (x + 2 * k);
        const __m256 b = _mm256_xor_ps (reverseFour (_mm256_loadu_ps (partners)), negImag);
        const __m256 s = _mm256_mul_ps (alpha, _mm256_add_ps (a, b));
        const __m256 d = _mm256_sub_ps (a, b);
        const __m256 v = _mm256_xor_ps (_mm256_loadu_ps (w + 2 * k), twiddleSigns);
        const __m256 t = _mm256_fmaddsub_ps (_mm256_moveldup_ps (v), d,
                                             _mm256_mul_ps (_mm256_movehdup_ps (v), _mm256_permute_ps (d, 0xB1)));
        const __m256 u = _mm256_mul_ps (rotation, _mm256_permute_ps (t, 0xB1));
        _mm256_storeu_ps (x + 2 * k, _mm256_add_ps (s, u));
        _mm256_storeu_ps (partners, reverseFour (_mm256_xor_ps (_mm256_sub_ps (s, u), negImag)));
    }
    return k;
}
#endif

void pairSteps (float* x, const float* w, size_t m, const PairStep& step) noexcept
{
    size_t k = 1;

#if SORV_AVX2_PATHS
    if (cpufeatures::avx2Fma)
        k = pairStepsAvx2 (x, w, m, k, step);
#endif

#if SORV_FFT_SSE
    {
        // Two complex values per register, while k, k + 1 and their partners lie apart.
        const __m128 negImag = _mm_set_ps (-0.0f, 0.0f, -0.0f, 0.0f);
        const __m128 negReal = _mm_set_ps (0.0f, -0.0f, 0.0f, -0.0f);
        const __m128 twiddleSigns = step.conjugateTwiddle ? negImag : _mm_setzero_ps();
        const __m128 alpha = _mm_set1_ps (step.alpha);
        const __m128 rotation = _mm_set_ps (step.r, -step.r, step.r, -step.r);
        const auto swapParts = [] (__m128 v) { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 3, 0, 1)); };
        const auto reverse = [] (__m128 v) { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 0, 3, 2)); };

        for (; 2 * k + 2 < m; k += 2)
        {
            float* partners = x + 2 * (m - k - 1);
            const __m128 a = _mm_loadu_ps (x + 2 * k);
            const __m128 b = _mm_xor_ps (reverse (_mm_loadu_ps (partners)), negImag);
            const __m128 s = _mm_mul_ps (alpha, _mm_add_ps (a, b));
            const __m128 d = _mm_sub_ps (a, b);
            const __m128 v = _mm_xor_ps (_mm_loadu_ps (w + 2 * k), twiddleSigns);
            const __m128 vr = _mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 2, 0, 0));
            const __m128 vi = _mm_shuffle_ps (v, v, _MM_SHUFFLE (3, 3, 1, 1));
            const __m128 t = _mm_add_ps (_mm_mul_ps (vr, d), _mm_xor_ps (_mm_mul_ps (vi, swapParts (d)), negReal));
            const __m128 u = _mm_mul_ps (rotation, swapParts (t));
            _mm_storeu_ps (x + 2 * k, _mm_add_ps (s, u));
            _mm_storeu_ps (partners, reverse (_mm_xor_ps (_mm_sub_ps (s, u), negImag)));
        }
    }
#endif

    for (; 2 * k <= m; ++k)
    {
        const size_t j = m - k;
        const float ar = x[2 * k], ai = x[2 * k + 1];
        const float br = x[2 * j], bi = -x[2 * j + 1];
        const float sr = step.alpha * (ar + br), si = step.alpha * (ai + bi);
        const float dr = ar - br, di = ai - bi;
        const float vr = w[2 * k], vi = step.conjugateTwiddle ? -w[2 * k + 1] : w[2 * k + 1];
        const float tr = vr * dr - vi * di, ti = vr * di + vi * dr;
        const float ur = -step.r * ti, ui = step.r * tr;
        x[2 * k] = sr + ur;
        x[2 * k + 1] = si + ui;
        x[2 * j] = sr - ur;
        x[2 * j + 1] = ui - si;
    }
}

// Z holds the complex transform of z[n] = x[2n] + i x[2n + 1], M values; on return X[0..M] holds the
// transform of x. With E and O the transforms of the even and odd samples,
//   E[k] = (Z[k] + conj Z[M - k]) / 2,  O[k] = (Z[k] - conj Z[M - k]) / 2i,  X[k] = E[k] + w^k O[k],
// and X[M - k] = conj (E[k] - w^k O[k]).
void splitSpectra (float* x, const float* w, size_t m) noexcept
{
    const float re0 = x[0], im0 = x[1];
    x[0] = re0 + im0;
    x[1] = 0.0f;
    x[2 * m] = re0 - im0;
    x[2 * m + 1] = 0.0f;

    pairSteps (x, w, m, {false, 0.5f, -0.5f});
}

// The inverse of splitSpectra, scaled by 2 so that the complex inverse gives N times the signal: with
// s = X[k] + conj X[M - k] and d = conj (w^k) (X[k] - conj X[M - k]),
//   Z[k] = s + i d,  Z[M - k] = conj (s - i d).
void joinSpectra (float* x, const float* w, size_t m) noexcept
{
    const float first = x[0], last = x[2 * m];
    x[0] = first + last;
    x[1] = first - last;

    pairSteps (x, w, m, {true, 1.0f, 1.0f});
}
} // namespace

void RealFft::forward (const float* in, float* spectrum) const noexcept
{
    fftwf_execute_dft (static_cast<fftwf_plan> (forwardPlan),
                       reinterpret_cast<fftwf_complex*> (const_cast<float*> (in)),
                       reinterpret_cast<fftwf_complex*> (spectrum));
    splitSpectra (spectrum, twiddles, (size_t)size / 2);
}

void RealFft::inverse (float* spectrum, float* out) const noexcept
{
    joinSpectra (spectrum, twiddles, (size_t)size / 2);
    fftwf_execute_dft (static_cast<fftwf_plan> (inversePlan), reinterpret_cast<fftwf_complex*> (spectrum),
                       reinterpret_cast<fftwf_complex*> (out));
}

void PartitionSpectra::build (const RealFft& fft, size_t blockSize, const float* ir, size_t irLength)
{
    const size_t floatsPerLine = AlignedFloats::alignment / sizeof (float);
    const size_t fftSize = 2 * blockSize;
    numSegments = (irLength + blockSize - 1) / blockSize;
    stride = ((fftSize / 2 + 1) * 2 + floatsPerLine - 1) / floatsPerLine * floatsPerLine;
    spectra = AlignedFloats (numSegments * stride);

    AlignedFloats window (fftSize);
    const float scale = 1.0f / (float)fftSize;

    for (size_t s = 0; s < numSegments; ++s)
    {
        const size_t start = s * blockSize;
        const size_t count = std::min (blockSize, irLength - start);

        for (size_t i = 0; i < count; ++i)
            window.data()[i] = ir[start + i] * scale;

        std::fill (window.data() + count, window.data() + fftSize, 0.0f);
        fft.forward (window.data(), segment (s));
    }
}
