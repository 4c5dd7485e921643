#pragma once

// The hottest loops have a second build for AVX2 and FMA where the compiler can make one; it runs on
// processors that have both, chosen once at start.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define SORV_AVX2_PATHS 1

namespace cpufeatures
{
extern const bool avx2Fma;
}
#endif
