#include "DeferredBlockConvolver.h"

#include "SpectrumOps.h"

#include <cassert>

void DeferredBlockConvolver::init (int blockSize, const float* segment, size_t segmentLength)
{
    convolver.init (blockSize, segment, segment != nullptr ? segmentLength : 0);
    block = (size_t) blockSize;
    position = 0;

    const size_t bufferSize = convolver.isSilent() ? 0 : block;
    input = AlignedFloats (bufferSize);
    output = AlignedFloats (bufferSize);
}

void DeferredBlockConvolver::reset() noexcept
{
    convolver.reset();
    input.clear();
    output.clear();
    position = 0;
}

void DeferredBlockConvolver::push (const float* in, size_t length) noexcept
{
    assert (length <= block - position);
    spectrum::copyFinite (input.data() + position, in, length);
}

void DeferredBlockConvolver::addOutput (float* out, size_t length) noexcept
{
    assert (length <= block - position);
    const float* src = output.data() + position;

    for (size_t i = 0; i < length; ++i)
        out[i] += src[i];

    position += length;

    if (position == block)
    {
        position = 0;
        convolver.process (input.data(), output.data(), block);
    }
}
