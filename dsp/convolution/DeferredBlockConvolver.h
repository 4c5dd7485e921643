#pragma once

#include "RealFft.h"
#include "UniformConvolver.h"

#include <cstddef>

// Convolution with an impulse segment that starts one block late. Input is collected a block at a
// time; a complete block is convolved at once and its output plays over the following block, so
// no latency is added. The work comes in one burst per block.
// Per step: push() the input, then addOutput() the same number of samples, never crossing a block
// boundary (samplesToBoundary()). Splitting the two lets a caller's output overwrite its input.
class DeferredBlockConvolver
{
public:
    // segment: the impulse from sample blockSize on (segmentLength samples of it).
    void init (int blockSize, const float* segment, size_t segmentLength);
    void reset() noexcept;

    bool isSilent() const noexcept { return convolver.isSilent(); }
    size_t samplesToBoundary() const noexcept { return block - position; }

    void push (const float* in, size_t length) noexcept;

    // out += the segment's output over length samples; convolves the block once it is complete.
    void addOutput (float* out, size_t length) noexcept;

private:
    UniformConvolver convolver;
    AlignedFloats input, output;
    size_t block = 0;
    size_t position = 0;
};
