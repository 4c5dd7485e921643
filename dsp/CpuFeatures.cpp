/*
 * Decides once, during static initialisation, whether the processor supports both AVX2 and FMA.
 */
#include "CpuFeatures.h"

#if SORV_AVX2_PATHS
namespace cpufeatures
{
namespace
{
bool processorHasAvx2Fma() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}
} // namespace

const bool avx2Fma = processorHasAvx2Fma();
} // namespace cpufeatures
#endif
