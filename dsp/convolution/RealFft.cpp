#include "RealFft.h"

#include <fftw3.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <map>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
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
struct PlanPair
{
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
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
            fftwf_destroy_plan (entry.second.forward);
            fftwf_destroy_plan (entry.second.inverse);
        }
    }

    PlanPair get (int size)
    {
        const std::lock_guard<std::mutex> lock (fftwPlannerMutex());

        if (auto found = plans.find (size); found != plans.end())
            return found->second;

        // Planning arrays are aligned like every array the plans will run on.
        AlignedFloats real ((size_t)size);
        AlignedFloats complex ((size_t)(size / 2 + 1) * 2);
        auto* spectrum = reinterpret_cast<fftwf_complex*> (complex.data());

        PlanPair pair;
        pair.forward = fftwf_plan_dft_r2c_1d (size, real.data(), spectrum, FFTW_ESTIMATE);
        pair.inverse = fftwf_plan_dft_c2r_1d (size, spectrum, real.data(), FFTW_ESTIMATE);
        assert (pair.forward != nullptr && pair.inverse != nullptr);

        plans.emplace (size, pair);
        return pair;
    }

private:
    std::map<int, PlanPair> plans;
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
}

void RealFft::forward (const float* in, float* spectrum) const noexcept
{
    fftwf_execute_dft_r2c (static_cast<fftwf_plan> (forwardPlan), const_cast<float*> (in),
                           reinterpret_cast<fftwf_complex*> (spectrum));
}

void RealFft::inverse (float* spectrum, float* out) const noexcept
{
    fftwf_execute_dft_c2r (static_cast<fftwf_plan> (inversePlan), reinterpret_cast<fftwf_complex*> (spectrum), out);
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
