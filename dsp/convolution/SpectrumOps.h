#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define SORV_SPECTRUM_SSE 1
#endif

#include "../CpuFeatures.h"

// Vector helpers on interleaved complex spectra (re, im, re, im, ...).
namespace spectrum
{
namespace detail
{
#if SORV_AVX2_PATHS
void multiplyAddAvx2 (float* acc, const float* a, const float* b, size_t numComplex) noexcept;
void multiplyAdd2Avx2 (float* acc, const float* a, const float* b, const float* c, const float* d,
                       size_t numComplex) noexcept;
void multiplyAdd4Avx2 (float* acc, const float* const* a, const float* const* b, size_t numComplex) noexcept;
#endif

// acc[i] += a[i] * b[i] over numComplex complex values, with SSE where the target has it.
inline void multiplyAddPortable (float* acc, const float* a, const float* b, size_t numComplex) noexcept
{
    size_t i = 0;

#if SORV_SPECTRUM_SSE
    // Two complex values per register: re = ar*br - ai*bi, im = ar*bi + ai*br.
    const __m128 negateReal = _mm_set_ps (0.0f, -0.0f, 0.0f, -0.0f);

    for (; i + 2 <= numComplex; i += 2)
    {
        const __m128 va = _mm_loadu_ps (a + 2 * i);
        const __m128 vb = _mm_loadu_ps (b + 2 * i);
        const __m128 aRe = _mm_shuffle_ps (va, va, _MM_SHUFFLE (2, 2, 0, 0));
        const __m128 aIm = _mm_shuffle_ps (va, va, _MM_SHUFFLE (3, 3, 1, 1));
        const __m128 bSwapped = _mm_shuffle_ps (vb, vb, _MM_SHUFFLE (2, 3, 0, 1));
        const __m128 product = _mm_add_ps (_mm_mul_ps (aRe, vb), _mm_xor_ps (_mm_mul_ps (aIm, bSwapped), negateReal));
        _mm_storeu_ps (acc + 2 * i, _mm_add_ps (_mm_loadu_ps (acc + 2 * i), product));
    }
#endif

    for (; i < numComplex; ++i)
    {
        const float ar = a[2 * i], ai = a[2 * i + 1];
        const float br = b[2 * i], bi = b[2 * i + 1];
        acc[2 * i] += ar * br - ai * bi;
        acc[2 * i + 1] += ar * bi + ai * br;
    }
}

// acc[i] += a[i] * b[i] + c[i] * d[i], with SSE where the target has it.
inline void multiplyAdd2Portable (float* acc, const float* a, const float* b, const float* c, const float* d,
                                  size_t numComplex) noexcept
{
    size_t i = 0;

#if SORV_SPECTRUM_SSE
    const __m128 negateReal = _mm_set_ps (0.0f, -0.0f, 0.0f, -0.0f);

    for (; i + 2 <= numComplex; i += 2)
    {
        const __m128 va = _mm_loadu_ps (a + 2 * i);
        const __m128 vb = _mm_loadu_ps (b + 2 * i);
        const __m128 vc = _mm_loadu_ps (c + 2 * i);
        const __m128 vd = _mm_loadu_ps (d + 2 * i);
        const __m128 re = _mm_add_ps (_mm_mul_ps (_mm_shuffle_ps (va, va, _MM_SHUFFLE (2, 2, 0, 0)), vb),
                                      _mm_mul_ps (_mm_shuffle_ps (vc, vc, _MM_SHUFFLE (2, 2, 0, 0)), vd));
        const __m128 im = _mm_add_ps (_mm_mul_ps (_mm_shuffle_ps (va, va, _MM_SHUFFLE (3, 3, 1, 1)),
                                                  _mm_shuffle_ps (vb, vb, _MM_SHUFFLE (2, 3, 0, 1))),
                                      _mm_mul_ps (_mm_shuffle_ps (vc, vc, _MM_SHUFFLE (3, 3, 1, 1)),
                                                  _mm_shuffle_ps (vd, vd, _MM_SHUFFLE (2, 3, 0, 1))));
        const __m128 sum = _mm_add_ps (re, _mm_xor_ps (im, negateReal));
        _mm_storeu_ps (acc + 2 * i, _mm_add_ps (_mm_loadu_ps (acc + 2 * i), sum));
    }
#endif

    for (; i < numComplex; ++i)
    {
        const float ar = a[2 * i], ai = a[2 * i + 1];
        const float br = b[2 * i], bi = b[2 * i + 1];
        const float cr = c[2 * i], ci = c[2 * i + 1];
        const float dr = d[2 * i], di = d[2 * i + 1];
        acc[2 * i] += ar * br - ai * bi + cr * dr - ci * di;
        acc[2 * i + 1] += ar * bi + ai * br + cr * di + ci * dr;
    }
}
} // namespace detail

// acc[i] += a[i] * b[i] over numComplex complex values.
inline void multiplyAdd (float* acc, const float* a, const float* b, size_t numComplex) noexcept
{
#if SORV_AVX2_PATHS
    if (cpufeatures::avx2Fma)
        return detail::multiplyAddAvx2 (acc, a, b, numComplex);
#endif
    detail::multiplyAddPortable (acc, a, b, numComplex);
}

// acc[i] += a[i] * b[i] + c[i] * d[i]: two products per pass over the accumulator.
inline void multiplyAdd2 (float* acc, const float* a, const float* b, const float* c, const float* d,
                          size_t numComplex) noexcept
{
#if SORV_AVX2_PATHS
    if (cpufeatures::avx2Fma)
        return detail::multiplyAdd2Avx2 (acc, a, b, c, d, numComplex);
#endif
    detail::multiplyAdd2Portable (acc, a, b, c, d, numComplex);
}

// acc[i] += the sum over k < 4 of a[k][i] * b[k][i]: four products per pass over the accumulator.
inline void multiplyAdd4 (float* acc, const float* const* a, const float* const* b, size_t numComplex) noexcept
{
#if SORV_AVX2_PATHS
    if (cpufeatures::avx2Fma)
        return detail::multiplyAdd4Avx2 (acc, a, b, numComplex);
#endif
    detail::multiplyAdd2Portable (acc, a[0], b[0], a[1], b[1], numComplex);
    detail::multiplyAdd2Portable (acc, a[2], b[2], a[3], b[3], numComplex);
}

// acc[i] += the sum over k < count of a[k][i] * b[k][i], for a group of one to four products: four in one pass,
// fewer as a pair and a single.
inline void multiplyAddGroup (float* acc, const float* const* a, const float* const* b, size_t count,
                              size_t numComplex) noexcept
{
    if (count >= 4)
        return multiplyAdd4 (acc, a, b, numComplex);

    size_t k = 0;

    if (count >= 2)
    {
        multiplyAdd2 (acc, a[0], b[0], a[1], b[1], numComplex);
        k = 2;
    }

    if (k < count)
        multiplyAdd (acc, a[k], b[k], numComplex);
}

// dst <- src with every NaN or infinity replaced by 0.
inline void copyFinite (float* dst, const float* src, size_t n) noexcept
{
    for (size_t i = 0; i < n; ++i)
    {
        const float v = src[i];
        dst[i] = std::fabs (v) <= FLT_MAX ? v : 0.0f;
    }
}
} // namespace spectrum
