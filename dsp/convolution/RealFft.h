#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

// Zeroed float storage aligned for SIMD loads and for FFTW's new-array execute functions.
class AlignedFloats
{
public:
    AlignedFloats() = default;
    explicit AlignedFloats (size_t numFloats);
    ~AlignedFloats();

    AlignedFloats (AlignedFloats&& other) noexcept;
    AlignedFloats& operator= (AlignedFloats&& other) noexcept;
    AlignedFloats (const AlignedFloats&) = delete;
    AlignedFloats& operator= (const AlignedFloats&) = delete;

    float* data() noexcept { return ptr; }
    const float* data() const noexcept { return ptr; }
    size_t size() const noexcept { return count; }
    void clear() noexcept;
    void swapWith (AlignedFloats& other) noexcept
    {
        std::swap (ptr, other.ptr);
        std::swap (count, other.count);
    }

    static constexpr size_t alignment = 64;

private:
    float* ptr = nullptr;
    size_t count = 0;
};

// The one mutex that serialises every call into FFTW's planner in this process.
std::mutex& fftwPlannerMutex();

// Real FFT of a power-of-two size on FFTW single precision. Spectra use FFTW's interleaved layout:
// size / 2 + 1 complex values as (re, im) float pairs. Plans are made once per size and process
// (under the planner mutex) and shared; execution is thread-safe and allocation-free.
// Every array handed to forward/inverse must be aligned to AlignedFloats::alignment.
class RealFft
{
public:
    explicit RealFft (int size);

    int getSize() const noexcept { return size; }

    // spectrum <- DFT of in (size samples).
    void forward (const float* in, float* spectrum) const noexcept;

    // out <- unscaled inverse DFT of spectrum (the result is size times the signal). Destroys spectrum.
    void inverse (float* spectrum, float* out) const noexcept;

private:
    int size;
    void* forwardPlan;
    void* inversePlan;
    const float* twiddles;
};

// Impulse partitions as spectra, the layout both partitioned convolvers share: each block of
// blockSize samples zero-padded to twice its size, scaled by 1 / (2 blockSize) and transformed,
// stored stride floats apart. Allocates; the fft must be of size 2 blockSize.
struct PartitionSpectra
{
    void build (const RealFft& fft, size_t blockSize, const float* ir, size_t irLength);

    float* segment (size_t index) noexcept { return spectra.data() + index * stride; }

    size_t numSegments = 0;
    size_t stride = 0; // floats between two spectra, keeps each one aligned
    AlignedFloats spectra;
};
