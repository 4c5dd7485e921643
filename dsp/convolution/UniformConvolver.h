#pragma once

#include "RealFft.h"

#include <cstddef>
#include <memory>

// Zero-latency convolution with a uniformly partitioned impulse response.
// The impulse is cut into segments of one block; each call transforms the previous block and the
// part of the current block received so far (zero-padded), multiplies it with the first segment
// and adds the contribution of all older blocks, computed once when a block starts. Calls of any
// length are exact; the cost of a call is one forward and one inverse FFT of twice the block.
class UniformConvolver
{
public:
    UniformConvolver() = default;

    // blockSize: a power of two >= 1. Allocates; never call while process() may run.
    void init (int blockSize, const float* ir, size_t irLength);

    // out <- in convolved with the impulse (out may equal in). Allocation- and lock-free.
    void process (const float* in, float* out, size_t length) noexcept;

    // Forgets all input; the impulse is kept.
    void reset() noexcept;

    bool isSilent() const noexcept { return numSegments == 0; }

private:
    float* irSegment (int index) noexcept { return irSpectra.data() + (size_t)index * stride; }
    float* inputSlot (int index) noexcept { return inputSpectra.data() + (size_t)index * stride; }
    void sumOlderBlocks() noexcept;

    int blockSize = 0;
    int numSegments = 0;
    int numBins = 0;
    size_t stride = 0;   // floats between two spectra, keeps each one aligned
    size_t position = 0; // samples of the current block received so far
    int currentSlot = 0; // input spectrum slot of the current block

    std::unique_ptr<RealFft> fft;
    AlignedFloats irSpectra;    // numSegments spectra, scaled by 1 / fft size
    AlignedFloats inputSpectra; // ring of numSegments input spectra, newest at currentSlot
    AlignedFloats window;       // previous block, then the current block zero-padded
    AlignedFloats olderSum;     // contribution of all blocks before the current one
    AlignedFloats accumulator;
    AlignedFloats timeOutput;
};
