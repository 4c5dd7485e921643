#pragma once

#include "RealFft.h"

#include <cstddef>
#include <memory>

// Convolution with an impulse segment that starts two blocks late, as a uniformly partitioned
// convolution whose work is spread over time: once a block of input is complete, its transform,
// the products with every partition and the inverse transform are done in small steps over the
// following block, in proportion to the samples that pass, and the result plays over the block
// after that. No latency is added and no call carries a whole block's work unless it is a block
// long itself.
// Per step: push() the input, then addOutput() the same number of samples, never crossing a block
// boundary (samplesToBoundary()). Splitting the two lets a caller's output overwrite its input.
class DeferredBlockConvolver
{
public:
    // blockSize: a power of two >= 1; segment: the impulse from sample 2 * blockSize on
    // (segmentLength samples of it). Allocates; never call while processing may run.
    void init (int blockSize, const float* segment, size_t segmentLength);
    void reset() noexcept;

    bool isSilent() const noexcept { return numSegments == 0; }
    size_t samplesToBoundary() const noexcept { return block - position; }

    void push (const float* in, size_t length) noexcept;

    // out += the segment's output over length samples, then does the share of the pending block's
    // work that is due by the new position.
    void addOutput (float* out, size_t length) noexcept;

private:
    float* irSegment (size_t index) noexcept { return irSpectra.data() + index * stride; }
    float* inputSlot (size_t index) noexcept { return inputSpectra.data() + index * stride; }
    void runSteps (size_t count) noexcept;
    void startNextBlock() noexcept;

    size_t block = 0;
    size_t numSegments = 0;
    size_t numBins = 0;
    size_t stride = 0;
    size_t position = 0;    // samples of the current block received so far
    size_t currentSlot = 0; // input spectrum slot of the block being worked on
    size_t totalSteps = 0;  // forward transform, groups of partition products, inverse transform
    size_t stepsDone = 0;

    std::unique_ptr<RealFft> fft;
    AlignedFloats irSpectra;    // numSegments spectra, scaled by 1 / fft size
    AlignedFloats inputSpectra; // ring of numSegments input spectra, newest at currentSlot
    AlignedFloats input;        // the block being collected
    AlignedFloats window;       // the two blocks before it, transformed in the first step
    AlignedFloats accumulator;
    AlignedFloats nextOutput; // the inverse transform being prepared (its second half is used)
    AlignedFloats output;     // playing over the current block, from sample block on
};
