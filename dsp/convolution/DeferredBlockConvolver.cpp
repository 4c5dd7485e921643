#include "DeferredBlockConvolver.h"

#include "SpectrumOps.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace
{
// Partition products per step, done in one pass over the accumulator.
constexpr size_t productsPerStep = 4;
} // namespace

void DeferredBlockConvolver::init (int blockSize, const float* segment, size_t segmentLength)
{
    assert (blockSize >= 1 && (blockSize & (blockSize - 1)) == 0);

    block = (size_t)blockSize;
    const size_t length = segment != nullptr ? segmentLength : 0;

    fft = length > 0 ? std::make_unique<RealFft> (2 * blockSize) : nullptr;
    PartitionSpectra partitions;

    if (fft != nullptr)
        partitions.build (*fft, block, segment, length);

    numSegments = partitions.numSegments;
    stride = partitions.stride;
    irSpectra = std::move (partitions.spectra);
    numBins = block + 1;
    totalSteps = numSegments > 0 ? 2 + (numSegments + productsPerStep - 1) / productsPerStep : 0;

    const size_t blockFloats = numSegments > 0 ? block : 0;
    inputSpectra = AlignedFloats (numSegments * stride);
    input = AlignedFloats (blockFloats);
    window = AlignedFloats (2 * blockFloats);
    accumulator = AlignedFloats (stride);
    nextOutput = AlignedFloats (2 * blockFloats);
    output = AlignedFloats (2 * blockFloats);

    // The arrays start zeroed: only the positions are set as reset() sets them.
    position = 0;
    currentSlot = 0;
    stepsDone = totalSteps;
}

void DeferredBlockConvolver::reset() noexcept
{
    inputSpectra.clear();
    input.clear();
    window.clear();
    nextOutput.clear();
    output.clear();
    position = 0;
    currentSlot = 0;
    stepsDone = totalSteps; // nothing pending: the first block plays silence
}

void DeferredBlockConvolver::push (const float* in, size_t length) noexcept
{
    assert (length <= block - position);
    spectrum::copyFinite (input.data() + position, in, length);
}

void DeferredBlockConvolver::addOutput (float* out, size_t length) noexcept
{
    assert (length <= block - position);
    const float* src = output.data() + block + position;

    for (size_t i = 0; i < length; ++i)
        out[i] += src[i];

    position += length;

    // Steps due by now, rounded up: the last one is done by the end of the block.
    runSteps ((totalSteps * position + block - 1) / block);

    if (position == block)
        startNextBlock();
}

void DeferredBlockConvolver::runSteps (size_t count) noexcept
{
    const size_t products = totalSteps - 2;

    for (; stepsDone < count; ++stepsDone)
    {
        if (stepsDone == 0)
        {
            fft->forward (window.data(), inputSlot (currentSlot));
            std::memset (accumulator.data(), 0, stride * sizeof (float));
        }
        else if (stepsDone <= products)
        {
            // Partition k meets the input k blocks before the newest.
            const size_t j = productsPerStep * (stepsDone - 1);
            const size_t groupSize = std::min (productsPerStep, numSegments - j);
            const float* ir[productsPerStep]{};
            const float* in[productsPerStep]{};

            for (size_t k = 0; k < groupSize; ++k)
            {
                ir[k] = irSegment (j + k);
                in[k] = inputSlot ((currentSlot + numSegments - j - k) % numSegments);
            }

            spectrum::multiplyAddGroup (accumulator.data(), ir, in, groupSize, numBins);
        }
        else
        {
            fft->inverse (accumulator.data(), nextOutput.data());
        }
    }
}

void DeferredBlockConvolver::startNextBlock() noexcept
{
    position = 0;

    if (numSegments == 0)
        return;

    runSteps (totalSteps);
    output.swapWith (nextOutput);

    // The completed block joins the one before it as the next transform's window.
    std::memcpy (window.data(), window.data() + block, block * sizeof (float));
    std::memcpy (window.data() + block, input.data(), block * sizeof (float));
    currentSlot = (currentSlot + 1) % numSegments;
    stepsDone = 0;
}
