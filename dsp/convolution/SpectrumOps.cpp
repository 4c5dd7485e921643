/*
 * AVX2 and FMA versions of the spectrum multiply-accumulates, built only when SORV_AVX2_PATHS is
 * set and reached through the dispatchers in SpectrumOps.h when cpufeatures::avx2Fma holds. Each
 * loop handles four complex values per 256-bit register and hands the leftover values to the
 * portable SSE or scalar versions.
 */
#include "SpectrumOps.h"

#if SORV_AVX2_PATHS
#include <immintrin.h>

namespace spectrum::detail
{
namespace
{
// Four complex values per register: the real lanes get ar*br - ai*bi, the imaginary ones ar*bi + ai*br.
__attribute__ ((target ("avx2,fma"))) inline __m256 product (__m256 a, __m256 b) noexcept
{
    // moveldup copies each ar into both lanes of its pair, and movehdup does the same for ai. The
    // 0xB1 permute turns (br, bi) into (bi, br), and fmaddsub then subtracts in the even (real)
    // lanes and adds in the odd ones.
    const __m256 bSwapped = _mm256_permute_ps (b, 0xB1);
    return _mm256_fmaddsub_ps (_mm256_moveldup_ps (a), b, _mm256_mul_ps (_mm256_movehdup_ps (a), bSwapped));
}
} // namespace

__attribute__ ((target ("avx2,fma"))) void multiplyAddAvx2 (float* acc, const float* a, const float* b,
                                                            size_t numComplex) noexcept
{
    size_t i = 0;

    // Only whole groups of four run here. For example, 1025 bins give 1024 vectorised and one left
    // for the portable call.
    for (; i + 4 <= numComplex; i += 4)
    {
        const __m256 p = product (_mm256_loadu_ps (a + 2 * i), _mm256_loadu_ps (b + 2 * i));
        _mm256_storeu_ps (acc + 2 * i, _mm256_add_ps (_mm256_loadu_ps (acc + 2 * i), p));
    }

    multiplyAddPortable (acc + 2 * i, a + 2 * i, b + 2 * i, numComplex - i);
}

__attribute__ ((target ("avx2,fma"))) void multiplyAdd2Avx2 (float* acc, const float* a, const float* b, const float* c,
                                                             const float* d, size_t numComplex) noexcept
{
    size_t i = 0;

    for (; i + 4 <= numComplex; i += 4)
    {
        const __m256 p = product (_mm256_loadu_ps (a + 2 * i), _mm256_loadu_ps (b + 2 * i));
        const __m256 q = product (_mm256_loadu_ps (c + 2 * i), _mm256_loadu_ps (d + 2 * i));
        // Both products are summed before touching acc, so each group costs one load and one store
        // of the accumulator.
        _mm256_storeu_ps (acc + 2 * i, _mm256_add_ps (_mm256_loadu_ps (acc + 2 * i), _mm256_add_ps (p, q)));
    }

    multiplyAdd2Portable (acc + 2 * i, a + 2 * i, b + 2 * i, c + 2 * i, d + 2 * i, numComplex - i);
}
__attribute__ ((target ("avx2,fma"))) void multiplyAdd4Avx2 (float* acc, const float* const* a, const float* const* b,
                                                             size_t numComplex) noexcept
{
    const float *a0 = a[0], *a1 = a[1], *a2 = a[2], *a3 = a[3];
    const float *b0 = b[0], *b1 = b[1], *b2 = b[2], *b3 = b[3];
    size_t i = 0;

    for (; i + 4 <= numComplex; i += 4)
    {
        const size_t k = 2 * i;
        const __m256 p = _mm256_add_ps (product (_mm256_loadu_ps (a0 + k), _mm256_loadu_ps (b0 + k)),
                                        product (_mm256_loadu_ps (a1 + k), _mm256_loadu_ps (b1 + k)));
        const __m256 q = _mm256_add_ps (product (_mm256_loadu_ps (a2 + k), _mm256_loadu_ps (b2 + k)),
                                        product (_mm256_loadu_ps (a3 + k), _mm256_loadu_ps (b3 + k)));
        _mm256_storeu_ps (acc + k, _mm256_add_ps (_mm256_loadu_ps (acc + k), _mm256_add_ps (p, q)));
    }

    const size_t k = 2 * i;
    // The fewer than four values left over go to the portable code as two pairs of products.
    multiplyAdd2Portable (acc + k, a0 + k, b0 + k, a1 + k, b1 + k, numComplex - i);
    multiplyAdd2Portable (acc + k, a2 + k, b2 + k, a3 + k, b3 + k, numComplex - i);
}
} // namespace spectrum::detail
#endif
